// zuqprobe_manpage: writes the installed manual page of zuqprobe in one language. Run by the
// build; it fails when an option has no English description or no Chinese explanation, so none
// can be added without both.
//   zuqprobe_manpage en|zh_CN OUTPUT
#include <cstdio>
#include <fstream>
#include <string>

#include "zuqprobe/manual.h"

int main(int argc, char** argv) {
  using namespace zuqprobe;
  const std::string lang = argc == 3 ? argv[1] : "";
  if (lang != "en" && lang != "zh_CN") {
    std::fprintf(stderr, "usage: zuqprobe_manpage en|zh_CN OUTPUT\n");
    return 2;
  }
  bool complete = true;
  for (const auto& name : optionsWithoutEnglish()) {
    std::fprintf(stderr, "zuqprobe_manpage: option %s has no English description\n", name.c_str());
    complete = false;
  }
  for (const auto& name : optionsWithoutChinese()) {
    std::fprintf(stderr, "zuqprobe_manpage: option %s has no Chinese explanation\n", name.c_str());
    complete = false;
  }
  if (!complete) return 1;
  const std::string page =
      manualPage(lang == "en" ? ManualLanguage::kEnglish : ManualLanguage::kChinese);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << page;
  out.close();
  if (!out) {
    std::fprintf(stderr, "zuqprobe_manpage: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
