#pragma once
// Strict parsing of numeric command-line values: the whole text must be the
// number, with no blank before or after it, and floating-point values must be
// finite.

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace quillon {

// Whether the text begins with a number's first character rather than a
// blank (which strtod and strtoll would skip) or nothing.
inline bool StartsLikeNumber(const char* text) {
  return text != nullptr && *text != '\0' && std::isspace(static_cast<unsigned char>(*text)) == 0;
}

inline bool ParseDoubleArg(const char* text, double& value) {
  if (!StartsLikeNumber(text)) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text, &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

inline bool ParseIntArg(const char* text, long long& value) {
  if (!StartsLikeNumber(text)) return false;
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno == ERANGE) return false;
  value = parsed;
  return true;
}

inline bool ParseUnsignedArg(const char* text, uint64_t& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;  // no sign, no blanks
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno == ERANGE) return false;
  value = parsed;
  return true;
}

}  // namespace quillon
