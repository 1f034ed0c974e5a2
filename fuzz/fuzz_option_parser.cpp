// Reads arbitrary argument vectors with the tool's option table and builds the log's masked
// command line from them.
//
// Input: the arguments, program path first, separated by NUL bytes. The byte 0x01 marks a
// secret: when exactly one argument holds it and the parsed id or key contains it, that argument
// is where the value came from, so the masked line must not show the byte anywhere. The byte
// 0xFF does the same for the password of a URL-like value (the download URL, the endpoint, the
// check address): when every 0xFF of the arguments lies in such passwords, neither the masked
// line nor the parser's own message may show one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zuq/shown_text.h"
#include "zuq/url.h"
#include "zuqprobe/cli.h"
#include "zuqprobe/option_parser.h"

namespace {

constexpr char kMark = '\x01';
constexpr char kPasswordMark = '\xFF';

std::vector<std::string> splitArgs(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  return args;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::vector<std::string> args = splitArgs(data, size);

  zuqprobe::zuqProbe p;
  const zuqprobe::OptionParser::Outcome out = zuqprobe::parseCommandLine(args, p);
  const std::string masked = zuqprobe::maskedCommandLine(args);

  // Parsing is a pure function of the arguments.
  zuqprobe::zuqProbe again;
  const zuqprobe::OptionParser::Outcome out2 = zuqprobe::parseCommandLine(args, again);
  check(out.exit == out2.exit && out.status == out2.status && out.output == out2.output,
        "parse is deterministic");
  check(p.accessKeySecret == again.accessKeySecret && p.accessKeyID == again.accessKeyID,
        "parsed values are deterministic");
  check(!out.exit || out.status == 0 || out.status == 1, "exit status is 0 or 1");

  // A value read from the arguments is an argument or the tail of one.
  auto fromArgs = [&](const std::string& v) {
    if (v.empty()) return true;
    return std::any_of(args.begin() + 1, args.end(), [&](const std::string& a) {
      return a.size() >= v.size() && a.compare(a.size() - v.size(), v.size(), v) == 0;
    });
  };
  if (!out.exit) {
    check(fromArgs(p.accessKeyID) && fromArgs(p.accessKeySecret) && fromArgs(p.endPoint),
          "values come from the arguments");
  }

  const auto marked = std::count_if(args.begin(), args.end(), [](const std::string& a) {
    return a.find(kMark) != std::string::npos;
  });
  if (!out.exit && marked == 1 &&
      (p.accessKeySecret.find(kMark) != std::string::npos ||
       p.accessKeyID.find(kMark) != std::string::npos)) {
    check(masked.find(kMark) == std::string::npos, "the id and the key are masked");
  }

  std::ptrdiff_t marksInArgs = 0;
  for (const auto& a : args) marksInArgs += std::count(a.begin(), a.end(), kPasswordMark);
  if (!out.exit && marksInArgs > 0) {
    std::ptrdiff_t inPasswords = 0;
    for (const std::string* value : {&p.url, &p.endPoint, &p.netChechIP}) {
      if (value->find('%') != std::string::npos) continue;
      zuq::Result<zuq::URL> u = zuq::ParseURL(*value);
      if (u.ok())
        inPasswords += std::count(u.value.Password.begin(), u.value.Password.end(), kPasswordMark);
    }
    if (inPasswords == marksInArgs) {
      check(masked.find(kPasswordMark) == std::string::npos, "a URL's password is masked");
    }
  }
  // A parser message quotes an argument at most: one that is a URL keeps its password hidden.
  // (The help text names the program from its path, which is no argument the user types.)
  if (out.exit && out.status == 1) {
    for (auto it = args.begin() + 1; it != args.end(); ++it) {
      const std::string& a = *it;
      const auto eq = a.find('=');
      zuq::Result<zuq::URL> u = zuq::ParseURL(eq == std::string::npos ? a : a.substr(eq + 1));
      if (!u.ok() || a.find('%') != std::string::npos) continue;
      const auto inPassword =
          std::count(u.value.Password.begin(), u.value.Password.end(), kPasswordMark);
      if (inPassword > 0 && inPassword == marksInArgs) {
        check(out.output.find(kPasswordMark) == std::string::npos,
              "a parser message hides a URL's password");
      }
    }
  }

  // A given id or key always leaves a mask; without one and without a URL password to hide,
  // every argument is shown as typed, each followed by two spaces.
  if (!out.exit && (!p.accessKeyID.empty() || !p.accessKeySecret.empty())) {
    check(masked.find("  ********  ") != std::string::npos, "a given secret is masked");
  }
  const bool urlPassword = std::any_of(
      args.begin(), args.end(), [](const std::string& a) { return zuq::MaskSecrets(a) != a; });
  if (masked.find("********") == std::string::npos && !urlPassword) {
    std::string plain;
    for (const auto& a : args) plain += a + "  ";
    check(masked == plain, "an unmasked line shows every argument");
  }
  return 0;
}
