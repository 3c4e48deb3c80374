#pragma once
// A tool's complaint about its command line: one line on standard error,
// "NAME: what is wrong (try --help)", then the exit with the bad-usage status.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace quillon {

[[noreturn]] inline void ExitWithUsageError(const char* program, int status, const char* format,
                                            va_list args) {
  std::fprintf(stderr, "%s: ", program);
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, " (try --help)\n");
  std::exit(status);
}

}  // namespace quillon
