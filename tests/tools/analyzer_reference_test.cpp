// The analyzer's outputs stay what they were, byte for byte: over a table of
// generated recordings (the four formats, frequency control off, hold and on,
// manual steps, a 48 kHz floating-point file, standard input, a recording cut
// short, one without audio, a full output), the exit status and digests of the
// table, standard error, the symbols and the picture are compared with those
// the analyzer gave before its outputs were reshaped.
//
// The expected digests were made by running this test with
// QUILLON_ANALYZE_UNDER_TEST naming quillon-analyze built from commit a724457,
// the last before that change (a failure prints the digests the analyzer gave).
// The picture's digests hold for the fonts and Qt of the build machine's Debian
// release. The recordings are checked first: when the generator changes, its
// digests fail here, and the expected outputs must be made again with an
// analyzer known to be right.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/tools/sound_files.h"
#include "tests/tools/tool_runner.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;

// 64-bit FNV-1a, as 16 hex digits.
std::string Digest(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char ch : bytes) {
    hash ^= static_cast<uint8_t>(ch);
    hash *= 0x100000001b3ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

const char* Analyzer() {
  const char* other = std::getenv("QUILLON_ANALYZE_UNDER_TEST");
  return other != nullptr && other[0] != '\0' ? other : QUILLON_ANALYZE;
}

class AnalyzerReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillon-reference-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // In the folder, so that the names in messages and in the picture's title are
  // the same in every run.
  RunResult Shell(const std::string& command) const {
    return RunShell("cd '" + dir_.string() + "' && " + command, dir_);
  }
  std::string Read(const char* name) const {
    return fs::exists(dir_ / name) ? ReadWholeFile(dir_ / name) : std::string("-");
  }

  fs::path dir_;
};

TEST_F(AnalyzerReferenceTest, OutputsAndStatusesAreAsBefore) {
  struct Recording {
    const char* name;
    const char* generator;  // quillon-gen's options
    const char* digest;
  };
  const Recording recordings[] = {
      {"iq.wav", "--seconds 3 --offset 300 --esn0 20 --seed 3", "184adb1544813cd4"},
      {"qi.wav", "--seconds 3 --format qi --offset -150 --seed 4", "54a7596a82117cc3"},
      {"ifl.wav", "--seconds 3 --format if-left --offset 200 --esn0 15 --seed 5",
       "169a2e3045fc6e8f"},
      {"ifr.flac", "--seconds 3 --format if-right --offset -80 --seed 6", "803dd7133f26207f"},
  };
  for (const Recording& r : recordings) {
    const RunResult made =
        Shell(Tool(QUILLON_GEN, std::string(r.generator) + " " + r.name) + " >/dev/null");
    ASSERT_EQ(made.ExitStatus, 0) << made.Err;
    EXPECT_EQ(Digest(Read(r.name)), r.digest) << r.name << ": the generator's output changed";
  }
  // The first recording at 48 kHz in 32-bit floating point (resampled by the analyzer),
  // one without audio, and one whose header declares more than it holds.
  int channels = 0;
  const std::vector<short> iq = ReadShortSamples((dir_ / "iq.wav").string(), &channels);
  ASSERT_EQ(channels, 2);
  WriteSoundFile((dir_ / "f48.wav").string(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2,
                 ToFullScale(iq));
  WriteSoundFile((dir_ / "empty.wav").string(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 45000, 2,
                 std::vector<short>());
  ASSERT_EQ(Shell("head -c 200000 iq.wav > cut.wav").ExitStatus, 0);

  struct Case {
    std::string command;  // the analyzer's arguments and redirections
    int status;
    const char* digests;  // table (standard output), standard error, symbols, picture
  };
  const Case cases[] = {
      {"iq.wav", 0, "4ebdfb8429381765 78f913da18566d8c af63a04c86018698 af63a04c86018698"},
      {"--afc off iq.wav", 0,
       "5f669d4211cc3e34 5246df2139db381a af63a04c86018698 af63a04c86018698"},
      {"--afc hold --step -300 iq.wav", 0,
       "12fafb64150e1064 df5e230a09eeb082 af63a04c86018698 af63a04c86018698"},
      {"--afc off --step -300 --symbols s.bin iq.wav", 0,
       "12fafb64150e1064 df5e230a09eeb082 34f08ce562700bb1 af63a04c86018698"},
      {"--format qi --symbols s.bin --plot p.png qi.wav", 0,
       "b22069aa4717bb8c b3220c714ff68b2c 55d18a59223ee5d0 b34d77f9bef38d0c"},
      {"--format if-left ifl.wav", 0,
       "6aa58855aeee9ea4 f282b0f0e9dfdee5 af63a04c86018698 af63a04c86018698"},
      {"--format if-right --afc hold --step 80 ifr.flac", 0,
       "9e76a8f48bf7f7b7 4a1d8c0229e08289 af63a04c86018698 af63a04c86018698"},
      {"--plot p.png f48.wav", 0,
       "1da2f8f0612d0db8 4bbeab9453c06888 af63a04c86018698 80b68a516fc03190"},
      {"--symbols s.bin - < iq.wav", 0,
       "4ebdfb8429381765 347bb4e9bfdbfefb 841121f3661b8229 af63a04c86018698"},
      {"--format qi --symbols - - < qi.wav", 0,
       "55d18a59223ee5d0 347bb4e9bfdbfefb af63a04c86018698 af63a04c86018698"},
      {"empty.wav", 2, "cbf29ce484222325 69bfb42f9b56363d af63a04c86018698 af63a04c86018698"},
      {"--symbols s.bin cut.wav", 0,
       "8762af5fafc2f037 ae583ca2e90da421 b1a0eb81ff8ee386 af63a04c86018698"},
      {"iq.wav > /dev/full", 1,
       "cbf29ce484222325 3231e6690633f777 af63a04c86018698 af63a04c86018698"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove(dir_ / "s.bin");
    fs::remove(dir_ / "p.png");
    // Standard input through a pipe, as a receiving program gives it.
    std::string command = c.command;
    const std::size_t redirect = command.find("- < ");
    if (redirect != std::string::npos) {
      command = "cat " + command.substr(redirect + 4) + " | " +
                Tool(Analyzer(), command.substr(0, redirect + 1));
    } else {
      command = Tool(Analyzer(), command);
    }
    const RunResult run = Shell(command);
    EXPECT_EQ(run.ExitStatus, c.status) << run.Err;
    const std::string digests = Digest(run.Out) + " " + Digest(run.Err) + " " +
                                Digest(Read("s.bin")) + " " + Digest(Read("p.png"));
    EXPECT_EQ(digests, c.digests) << run.Err;
  }
}

}  // namespace
}  // namespace quillon::testing
