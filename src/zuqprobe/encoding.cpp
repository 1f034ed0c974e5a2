/*
 * Chooses the log's encoding and converts text for it. Windows asks the code-page command, other
 * systems read the locale. Only "gbk" changes the text.
 */
#include "zuqprobe/encoding.h"

#include "platform/codepage.h"
#include "platform/process.h"

namespace zuqprobe {

std::string winChangeStrEncode(const std::string& cmd) {
  platform::CommandResult r = platform::runCommand(cmd, {}, false);
  if (!r.started || r.exitStatus != 0) return "gbk";
  // The search is for "936" anywhere in the output, so "65936" also yields "gbk".
  return r.output.find("936") != std::string::npos ? "gbk" : "utf-8";
}

std::string consoleEncoding() {
  const std::string command = platform::codePageCommand();
  return command.empty() ? platform::localeCodePage() : winChangeStrEncode(command);
}

std::string changeStrEncode(const std::string& text, const std::string& encoding) {
  if (encoding == "gbk") return platform::utf8ToGbk(text);
  return text;
}

}  // namespace zuqprobe
