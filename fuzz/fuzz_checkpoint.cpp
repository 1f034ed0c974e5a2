// Reads arbitrary bytes as a checkpoint file, and writes and reloads what was read.
//
// Input: the checkpoint file's text. What decodes is encoded again (the encoding must read back
// to the same bytes), then made to describe a real source file and dumped to a checkpoint file:
// the reloaded record must equal the dumped one and pass its validity check. The same record
// with bytes that are not UTF-8 in its object key must reload but never pass. Files live in a
// directory of this process under $TMPDIR, removed at exit.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zuq/io.h"
#include "zuq/checkpoint.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

struct Scratch {
  std::string dir, source, checkpoint;
  zuq::cpStat sourceStat;
};

Scratch* scratch = nullptr;

void removeScratch() {
  if (scratch == nullptr) return;
  std::error_code ec;
  std::filesystem::remove_all(scratch->dir, ec);
}

bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    const auto d = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
        (c == 0xF4 && d > 0x8F)) {
      return false;
    }
    i += len;
  }
  return true;
}

bool sameRecord(const zuq::uploadCheckpoint& a, const zuq::uploadCheckpoint& b) {
  if (a.Magic != b.Magic || a.MD5 != b.MD5 || a.FilePath != b.FilePath ||
      a.FileStat.Size != b.FileStat.Size || !(a.FileStat.LastModified == b.FileStat.LastModified) ||
      a.FileStat.MD5 != b.FileStat.MD5 || a.ObjectKey != b.ObjectKey || a.UploadID != b.UploadID ||
      a.Parts.size() != b.Parts.size()) {
    return false;
  }
  for (size_t i = 0; i < a.Parts.size(); ++i) {
    const auto &p = a.Parts[i], &q = b.Parts[i];
    if (!(p.Chunk == q.Chunk) || !(p.Part == q.Part) || p.IsCompleted != q.IsCompleted) {
      return false;
    }
  }
  return true;
}

// Dumps the record, reloads it, and checks the reload against the record and its validity.
void dumpAndReload(zuq::uploadCheckpoint cp, bool expectValid) {
  check(cp.dump(scratch->checkpoint).ok(), "dump writes the checkpoint");
  zuq::uploadCheckpoint back;
  check(back.load(scratch->checkpoint).ok(), "a dumped checkpoint loads");
  zuq::Result<bool> valid = back.isValid(scratch->source, cp.ObjectKey);
  check(valid.ok(), "the source file can be checked");
  check(valid.value == expectValid, "validity of a reloaded checkpoint");
  if (expectValid) check(sameRecord(cp, back), "a valid checkpoint reloads equal");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zuq-fuzz-cp-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  scratch = new Scratch{templ, templ + "/source.bin", templ + "/source.bin.cp", {}};
  std::atexit(removeScratch);
  {
    auto f = zuq::File::Create(scratch->source);
    check(f.ok(), "create the source file");
    const std::string bytes(300000, 'x');
    check(f.value->Write(bytes.data(), bytes.size()).ok(), "write the source file");
    check(f.value->Close().ok(), "close the source file");
  }
  auto f = zuq::File::Open(scratch->source);
  check(f.ok(), "open the source file");
  auto info = f.value->Stat();
  check(info.ok(), "stat the source file");
  scratch->sourceStat.Size = info.value.size;
  scratch->sourceStat.LastModified = zuq::localCpTime(info.value.modTimeNs);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  zuq::uploadCheckpoint cp;
  if (!zuq::decodeCheckpoint(text, cp).ok()) return 0;
  (void)cp.isValid(scratch->source, cp.ObjectKey);
  (void)cp.todoParts();

  // Encoding is stable: what it writes reads back and encodes to the same bytes.
  const std::string encoded = zuq::encodeCheckpoint(cp);
  zuq::uploadCheckpoint again;
  check(zuq::decodeCheckpoint(encoded, again).ok(), "an encoded checkpoint decodes");
  check(zuq::encodeCheckpoint(again) == encoded, "encoding reads back to the same bytes");

  // The record made to describe the source file: valid once dumped, and equal when reloaded.
  cp.Magic = zuq::uploadCpMagic;
  cp.FileStat = scratch->sourceStat;
  dumpAndReload(cp, true);

  // Bytes that are not UTF-8 survive the round trip only as replacement characters, so such a
  // record is never taken as valid.
  cp.ObjectKey.append(text, 0, 8);
  dumpAndReload(cp, validUtf8(cp.ObjectKey));
  return 0;
}
