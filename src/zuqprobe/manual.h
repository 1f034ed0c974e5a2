// The installed manual pages, English and Chinese, built from the tool's option table so that
// they list exactly the options the program reads. Each page explains each option with the text
// kept here under its long name (the Chinese page after the option's help text); an option
// without one cannot be explained.
#ifndef ZUQPROBE_MANUAL_H_
#define ZUQPROBE_MANUAL_H_

#include <string>
#include <vector>

namespace zuqprobe {

enum class ManualLanguage { kEnglish, kChinese };

// The first long name of every declared option (the parser's own ones included) that has no
// English description. Empty when the English page is complete.
std::vector<std::string> optionsWithoutEnglish();

// The same for the Chinese explanations.
std::vector<std::string> optionsWithoutChinese();

// The manual page of zuqprobe in `language`, as troff text in UTF-8. In the English page an
// option without an English description keeps its Chinese help text.
std::string manualPage(ManualLanguage language);

}  // namespace zuqprobe

#endif  // ZUQPROBE_MANUAL_H_
