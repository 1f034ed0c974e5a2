/*
 * Maps a codeset name to the tool's code page label, ignoring case.
 */
#include <cctype>

#include "platform/codepage.h"

namespace platform {

std::string codePageForCodeset(std::string_view codeset) {
  std::string upper;
  // The unsigned char cast keeps bytes above 0x7F valid for toupper.
  for (char c : codeset) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "GBK" || upper == "GB2312" || upper == "GB18030" || upper == "CP936") return "gbk";
  return "utf-8";
}

}  // namespace platform
