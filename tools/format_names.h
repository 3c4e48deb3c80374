#pragma once
// The input layouts' names on the command lines and in events: "iq", "qi",
// "if-left", "if-right", or their numbers 0..3.

namespace quillon {

// "iq", "qi", "if-left", "if-right" or "0".."3"; -1 when the text is none of these.
int ParseFormatName(const char* text);
const char* FormatName(int format);

}  // namespace quillon
