/*
 * Recognises the help and version options and prints their answers. A caller classifies its
 * arguments first and hands the result to AnswerInfoOption, whose return value serves as the exit
 * status.
 */
#include "app/program_info.h"

#include <cerrno>
#include <cstring>

namespace quillon {

const char* ProjectVersion() { return QUILLON_VERSION; }

InfoOption ClassifyInfoOption(const char* arg) {
  if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return InfoOption::Help;
  if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0) {
    return InfoOption::Version;
  }
  return InfoOption::None;
}

InfoOption FindInfoOption(int argc, char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    // Arguments after "--" are operands, so a later -h does not count as an option.
    if (std::strcmp(argv[i], "--") == 0) break;
    const InfoOption option = ClassifyInfoOption(argv[i]);
    if (option != InfoOption::None) return option;
  }
  return InfoOption::None;
}

int AnswerInfoOption(InfoOption option, const char* programName,
                     void (*printUsage)(std::FILE* out)) {
  if (option == InfoOption::Help) {
    printUsage(stdout);
  } else if (option == InfoOption::Version) {
    std::printf("%s %s\n", programName, ProjectVersion());
  }
  // Buffered output may fail only when flushed, while ferror also catches an earlier failure.
  // errno is cleared first so that a stale code is not printed as the cause.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", programName,
                 errno != 0 ? std::strerror(errno) : "write error");
    return 1;
  }
  return 0;
}

}  // namespace quillon
