/*
 * Converts input layouts between name and number; a name's index in the parser's table must match
 * its case in the switch.
 */
#include "tools/format_names.h"

#include <cstring>

namespace quillon {

int ParseFormatName(const char* text) {
  static constexpr const char* Names[] = {"iq", "qi", "if-left", "if-right"};
  for (int i = 0; i < 4; ++i) {
    if (std::strcmp(text, Names[i]) == 0) return i;
  }
  if (text[0] >= '0' && text[0] <= '3' && text[1] == '\0') return text[0] - '0';
  return -1;
}

const char* FormatName(int format) {
  switch (format) {
    case 1:
      return "qi";
    case 2:
      return "if-left";
    case 3:
      return "if-right";
    // Takes 0 and also any number outside 0..3, such as the parser's -1.
    default:
      return "iq";
  }
}

}  // namespace quillon
