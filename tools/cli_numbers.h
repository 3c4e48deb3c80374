#pragma once
// Strict parsing of numeric command-line values: the whole text must be the
// number, and floating-point values must be finite.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace quillon {

inline bool ParseDoubleArg(const char* text, double& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text, &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

inline bool ParseIntArg(const char* text, long long& value) {
  if (text == nullptr || *text == '\0') return false;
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
