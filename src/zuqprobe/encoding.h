// The code page of text written to the log file: GBK when the console uses code page 936,
// otherwise UTF-8 as is. Console output is never converted.
#ifndef ZUQPROBE_ENCODING_H_
#define ZUQPROBE_ENCODING_H_

#include <string>

namespace zuqprobe {

// Asks the code-page command `cmd` (always "chcp" on Windows) for the console's code page:
// "gbk" when it cannot be run, ends with a non-zero status, or names 936 anywhere in its
// standard output; "utf-8" otherwise.
std::string winChangeStrEncode(const std::string& cmd);

// The log file's encoding, "gbk" or "utf-8", as the console stands now: on Windows by
// winChangeStrEncode("chcp"), elsewhere from the user's locale (those systems have no chcp). The
// driver asks once and keeps the answer for the whole run.
std::string consoleEncoding();

// The UTF-8 `text` as it is to be written to a log in `encoding`: GBK bytes for "gbk" (characters
// GBK lacks become the byte 0x1A), otherwise unchanged.
std::string changeStrEncode(const std::string& text, const std::string& encoding);

}  // namespace zuqprobe

#endif  // ZUQPROBE_ENCODING_H_
