// zuqprobe_manpage: writes the installed manual page of zuqprobe in one language. Run by the
// build; it fails when an option has no English description, so none can be added without one.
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
  const auto missing = optionsWithoutEnglish();
  if (!missing.empty()) {
    for (const auto& name : missing) {
      std::fprintf(stderr, "zuqprobe_manpage: option %s has no English description\n",
                   name.c_str());
    }
    return 1;
  }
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
