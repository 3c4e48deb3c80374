#pragma once
// Running the command-line tools as subprocesses from the tests, in a private
// temporary directory, and reading the analyzer's table back.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quillon::testing {

struct RunResult {
  int ExitStatus = -1;  // -1 when the command did not exit normally
  std::string Out;
  std::string Err;
};

struct AnalyzerRow {
  long long Block;
  int OffsetEstimateHz, BlockOffsetHz, SyncCount, Quality, SignalLevel;
  int SamplePhase, SyncOffset, CarrierPhase;
};

inline constexpr const char* AnalyzerHeader =
    "block\toffset_estimate_hz\tblock_offset_hz\tsync_count\tquality\tsignal_level\t"
    "sample_phase\tsync_offset\tcarrier_phase";

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a shell command line with its standard output and error captured. Every
// program in it should be wrapped by Tool() so that a hang ends as a failure.
inline RunResult RunShell(const std::string& command, const std::filesystem::path& dir) {
  const auto outPath = dir / "run.out", errPath = dir / "run.err";
  const std::string full =
      "( " + command + " ) >'" + outPath.string() + "' 2>'" + errPath.string() + "'";
  const int status = std::system(full.c_str());
  RunResult result;
  if (status != -1 && WIFEXITED(status)) result.ExitStatus = WEXITSTATUS(status);
  result.Out = ReadWholeFile(outPath);
  result.Err = ReadWholeFile(errPath);
  return result;
}

// A program invocation under a time limit (exit status 124 when it is reached).
inline std::string Tool(const char* program, const std::string& arguments) {
  return std::string("timeout -k 5 60 '") + program + "' " + arguments;
}

inline int CountLines(const std::string& text) {
  int lines = 0;
  for (char ch : text) lines += ch == '\n';
  return lines;
}

// Parses the analyzer's table; an empty vector with ok = false when malformed.
inline std::vector<AnalyzerRow> ParseTable(const std::string& text, bool& ok) {
  std::vector<AnalyzerRow> rows;
  std::istringstream in(text);
  std::string line;
  ok = static_cast<bool>(std::getline(in, line)) && line == AnalyzerHeader;
  while (ok && std::getline(in, line)) {
    AnalyzerRow row{};
    char extra = 0;
    const int fields =
        std::sscanf(line.c_str(), "%lld\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d%c", &row.Block,
                    &row.OffsetEstimateHz, &row.BlockOffsetHz, &row.SyncCount, &row.Quality,
                    &row.SignalLevel, &row.SamplePhase, &row.SyncOffset, &row.CarrierPhase, &extra);
    ok = fields == 9;
    rows.push_back(row);
  }
  if (!ok) rows.clear();
  return rows;
}

}  // namespace quillon::testing
