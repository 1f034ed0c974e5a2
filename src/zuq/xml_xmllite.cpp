// XML decoding of the service's documents over XmlLite, the pull parser that comes with
// Windows. xmllite.dll is loaded when first needed (the cross toolchain has no import library
// for it); document type definitions are refused, so a document cannot pull in other content.
// windows.h first: the other system headers rely on its types.
// clang-format off
#include <windows.h>
// clang-format on
#include <objbase.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <cstdio>
#include <memory>

#include "platform/wide.h"
#include "zuq/xml.h"

namespace zuq {

namespace {

using CreateXmlReaderFn = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

CreateXmlReaderFn createXmlReader() {
  static CreateXmlReaderFn fn = [] {
    HMODULE lib = LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (lib == nullptr) return CreateXmlReaderFn(nullptr);
    return reinterpret_cast<CreateXmlReaderFn>(
        reinterpret_cast<void*>(GetProcAddress(lib, "CreateXmlReader")));
  }();
  return fn;
}

template <typename T>
struct ComRelease {
  void operator()(T* p) const {
    if (p != nullptr) p->Release();
  }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

std::string hresultText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

bool onlyWhiteSpace(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string localName(IXmlReader* reader) {
  const wchar_t* name = nullptr;
  UINT len = 0;
  if (FAILED(reader->GetLocalName(&name, &len)) || name == nullptr) return "";
  return platform::narrow(std::wstring_view(name, len));
}

}  // namespace

Error xmlUnmarshal(const std::string& body, const std::string& root,
                   const std::vector<XmlField>& fields) {
  if (onlyWhiteSpace(body)) return Error::Text("EOF");
  CreateXmlReaderFn create = createXmlReader();
  if (create == nullptr) return Error::Text("zuq: XML decoding failed: xmllite.dll not available");
  ComPtr<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                           static_cast<UINT>(body.size())));
  if (!stream) return Error::Text("zuq: XML decoding failed: out of memory");
  IXmlReader* raw = nullptr;
  if (FAILED(create(__uuidof(IXmlReader), reinterpret_cast<void**>(&raw), nullptr))) {
    return Error::Text("zuq: XML decoding failed: cannot create a reader");
  }
  ComPtr<IXmlReader> reader(raw);
  reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
  if (FAILED(reader->SetInput(stream.get()))) {
    return Error::Text("zuq: XML decoding failed: cannot read the document");
  }

  // The depth is counted here rather than asked of the reader: readers differ in the depth they
  // give an end tag.
  bool seenRoot = false;
  int open = 0;                          // elements open around the current node
  std::vector<const XmlField*> current;  // the fields the open child of the root fills
  bool inChild = false;
  std::string text;
  XmlNodeType type;
  HRESULT hr;
  while ((hr = reader->Read(&type)) == S_OK) {
    if (type == XmlNodeType_Element) {
      const bool empty = reader->IsEmptyElement();
      if (!seenRoot) {
        std::string name = localName(reader.get());
        if (name != root) {
          return Error::Text("expected element type <" + root + "> but have <" + name + ">");
        }
        seenRoot = true;
      } else if (open == 1) {
        std::string name = localName(reader.get());
        current.clear();
        for (const XmlField& f : fields) {
          if (f.element == name) current.push_back(&f);
        }
        text.clear();
        inChild = true;
        if (empty) {
          inChild = false;
          for (const XmlField* f : current) {
            if (Error err = setXmlField(*f, "")) return err;
          }
        }
      }
      if (!empty) ++open;
    } else if (type == XmlNodeType_EndElement) {
      --open;
      if (open == 1 && inChild) {
        inChild = false;
        for (const XmlField* f : current) {
          if (Error err = setXmlField(*f, text)) return err;
        }
      }
    } else if ((type == XmlNodeType_Text || type == XmlNodeType_CDATA ||
                type == XmlNodeType_Whitespace) &&
               inChild && open == 2) {
      const wchar_t* value = nullptr;
      UINT len = 0;
      if (SUCCEEDED(reader->GetValue(&value, &len)) && value != nullptr) {
        text += platform::narrow(std::wstring_view(value, len));
      }
    }
  }
  if (FAILED(hr)) {
    UINT line = 0, column = 0;
    reader->GetLineNumber(&line);
    reader->GetLinePosition(&column);
    return Error::Text("XML syntax error on line " + std::to_string(line) + ", column " +
                       std::to_string(column) + ": " + hresultText(hr));
  }
  if (!seenRoot) return Error::Text("EOF");
  return Error();
}

}  // namespace zuq
