#pragma once
// --help and --version, answered the same way by every program of the project:
// looked for before anything else starts, printed to standard output, exit 0.
// Plain C++, no Qt, so that the receiver can answer before its toolkit, its
// windows or its sound connection exist.

#include <cstdio>

namespace quillon {

// The project's version, as the receiver's version box shows it.
const char* ProjectVersion();

enum class InfoOption { None, Help, Version };

// --help and -h ask for the usage, --version and -V for the version.
InfoOption ClassifyInfoOption(const char* arg);

// The first of the two among argv[1..argc-1], up to a "--". For a program whose
// options take no values (the receiver); a program with valued options asks
// ClassifyInfoOption of each option where its own parser meets it, so that an
// option's value is never taken for one.
InfoOption FindInfoOption(int argc, char* const* argv);

// Prints the answer on standard output: the usage through `printUsage`, or
// "NAME VERSION". Returns the exit status: 0, or 1 (with a line on standard
// error) when standard output could not be written.
int AnswerInfoOption(InfoOption option, const char* programName,
                     void (*printUsage)(std::FILE* out));

}  // namespace quillon
