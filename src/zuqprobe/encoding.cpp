#include "zuqprobe/encoding.h"

#include "platform/codepage.h"
#include "platform/process.h"

namespace zuqprobe {

std::string winChangeStrEncode(const std::string& cmd) {
  platform::CommandResult r = platform::runCommand(cmd, {}, false);
  if (!r.started || r.exitStatus != 0) return "gbk";
  return r.output.find("936") != std::string::npos ? "gbk" : "utf-8";
}

namespace {
std::string& decided() {
  static std::string encoding;  // "" until decided
  return encoding;
}
}  // namespace

std::string consoleEncoding() {
  if (decided().empty()) {
    const std::string command = platform::codePageCommand();
    decided() = command.empty() ? platform::localeCodePage() : winChangeStrEncode(command);
  }
  return decided();
}

void setConsoleEncoding(const std::string& encoding) { decided() = encoding; }

std::string changeStrEncode(const std::string& text) {
  if (consoleEncoding() == "gbk") return platform::utf8ToGbk(text);
  return text;
}

}  // namespace zuqprobe
