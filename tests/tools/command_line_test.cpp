// The three tools' command lines read the same way: a value as `--name=value`
// or `--name value`, "--" ending the options, the shared options' words, and a
// bad command line as one line on standard error with status 2.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;

class CommandLineToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillon-options-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // In the folder, with no settings file and no sound server to be found (the
  // monitor's --list-devices then ends with status 1 and says so).
  RunResult Run(const char* program, const std::string& arguments) const {
    return RunShell("cd '" + dir_.string() + "' && XDG_CONFIG_HOME='" + dir_.string() +
                        "' PULSE_SERVER=unix:'" + (dir_ / "no-server").string() + "' " +
                        Tool(program, arguments),
                    dir_);
  }

  fs::path dir_;
};

TEST_F(CommandLineToolTest, EveryProgramReadsItsOptionsTheSameWay) {
  // A recording named like an option, reached only after "--".
  const RunResult made = Run(QUILLON_GEN, "--seconds=2 --format=if-left --offset=300 -- -x.wav");
  ASSERT_EQ(made.ExitStatus, 0) << made.Err;
  ASSERT_TRUE(fs::exists(dir_ / "-x.wav"));

  struct Case {
    const char* program;
    std::string arguments;
    int status;
    std::string errPart;  // a part of standard error ("" for none)
  };
  const char* const analyze = QUILLON_ANALYZE;
  const char* const gen = QUILLON_GEN;
  const char* const monitor = QUILLON_MONITOR;
  const std::string noServer = "no sound server answered";
  const std::string badFormat = "unknown --format 'xy': use iq, qi, if-left, if-right or 0..3";
  std::vector<Case> cases = {
      // Accepted, before and after the operand (and in the other spelling, below).
      {analyze, "./-x.wav --format=if-left", 0, ""},
      {monitor, "--symbols=s.bin --list-devices --", 1, noServer},
      // "--" ends the options: what follows is an operand, whatever it looks like.
      {analyze, "-- -x.wav --help", 2, "more than one input file given"},
      {gen, "--seconds 1 -- --seed=3", 0, ""},
      {monitor, "--list-devices -- --help", 2, "unexpected argument '--help'"},
      {gen, "--seconds=0 d.wav", 2, "--seconds needs a number > 0"},
      {monitor, "--summary=0", 2, "--summary needs a whole number of seconds from 1"},
      // Unknown options (an abbreviation too), missing values, a value for a switch.
      {analyze, "--verbose=1 ./-x.wav", 2, "unknown option --verbose (try --help)"},
      {gen, "--see=3 e.wav", 2, "unknown option --see (try --help)"},
      {monitor, "--bogus", 2, "unknown option --bogus (try --help)"},
      {analyze, "--form iq ./-x.wav", 2, "unknown option --form"},
      {monitor, "--list-device", 2, "unknown option --list-device"},
      {analyze, "./-x.wav -q", 2, "unknown option -q"},
      {analyze, "./-x.wav --plot", 2, "option --plot needs a value"},
      {gen, "f.wav --seconds", 2, "option --seconds needs a value"},
      {monitor, "--summary", 2, "option --summary needs a value"},
      {monitor, "--list-devices=yes", 2, "option --list-devices takes no value"},
      {analyze, "--help=all", 2, "option --help takes no value"},
  };
  // Accepted in both spellings: as written (--name=value), and with each value as the
  // next word. "@" in a file name is the spelling, so that both runs can be compared.
  const Case spelled[] = {
      {analyze, "--format=if-left --afc=hold --step=-100 --symbols=s.bin -- -x.wav", 0, ""},
      {gen, "--seconds=1 --seed=7 --timing=3 --esn0=20 @.wav", 0, ""},
      {monitor, "--format=qi --afc=off --step=5 --summary=2 --device=x --list-devices", 1,
       noServer},
  };
  for (const Case& c : spelled) {
    std::string joined = c.arguments, apart = c.arguments;
    for (std::size_t at = 0; (at = apart.find("--", at)) != std::string::npos; at += 2) {
      const std::size_t equals = apart.find('=', at), space = apart.find(' ', at);
      if (equals != std::string::npos && equals < space) apart[equals] = ' ';
    }
    if (const std::size_t at = joined.find('@'); at != std::string::npos) {
      joined.replace(at, 1, "joined");
      apart.replace(apart.find('@'), 1, "apart");
    }
    cases.push_back({c.program, joined, c.status, c.errPart});
    cases.push_back({c.program, apart, c.status, c.errPart});
  }
  // The shared options' values, words and limits in every program that takes them.
  struct Program {
    const char* path;
    const char* operand;
    bool chain;  // takes --afc, --step, --raw and --shift besides --format
  };
  const Program programs[] = {
      {analyze, " ./-x.wav", true}, {gen, " c.wav", false}, {monitor, "", true}};
  struct Refused {
    const char* argument;
    std::string message;
    bool chainOnly;
  };
  const Refused refused[] = {
      {"--format=xy", badFormat, false},
      {"--afc=maybe", "unknown --afc 'maybe': use off, hold or on", true},
      {"--step=22501", "from -22500 to 22500, not '22501'", true},
      {"--raw=s24le:48000:2", "--raw: unknown encoding 's24le'", true},
      {"--raw=u8:0:2", "--raw: the rate needs a whole number of Hz from 1000", true},
      {"--shift=abc", "--shift needs a frequency in Hz, not 'abc'", true},
  };
  for (const Refused& r : refused) {
    for (const Program& program : programs) {
      if (r.chainOnly && !program.chain) continue;
      cases.push_back({program.path, std::string(r.argument) + program.operand, 2, r.message});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fs::path(c.program).filename()) + " " + c.arguments);
    const RunResult run = Run(c.program, c.arguments);
    EXPECT_EQ(run.ExitStatus, c.status) << run.Err;
    if (c.errPart.empty()) continue;
    EXPECT_NE(run.Err.find(c.errPart), std::string::npos) << run.Err;
    if (c.status == 2) {
      EXPECT_EQ(CountLines(run.Err), 1) << run.Err;
      EXPECT_EQ(run.Out, "");
    }
  }

  // The values were taken: both spellings give the same bytes, and not the defaults'.
  const RunResult joined = Run(QUILLON_ANALYZE, "--format=if-left --afc=hold --step=-100 -- -x.wav");
  const RunResult apart = Run(QUILLON_ANALYZE, "--format if-left --afc hold --step -100 -- -x.wav");
  const RunResult defaults = Run(QUILLON_ANALYZE, "-- -x.wav");
  EXPECT_EQ(joined.ExitStatus, 0) << joined.Err;
  EXPECT_EQ(joined.Out, apart.Out);
  EXPECT_NE(joined.Out, defaults.Out);
  EXPECT_EQ(CountLines(joined.Out), 1 + 12);  // the header and 2 s of blocks
  EXPECT_EQ(ReadWholeFile(dir_ / "joined.wav"), ReadWholeFile(dir_ / "apart.wav"));
  EXPECT_EQ(fs::file_size(dir_ / "joined.wav"), 44u + 45000u * 4u);
  EXPECT_TRUE(fs::exists(dir_ / "--seed=3"));
  EXPECT_FALSE(fs::exists(dir_ / "c.wav") || fs::exists(dir_ / "d.wav") ||
               fs::exists(dir_ / "e.wav") || fs::exists(dir_ / "f.wav"));
}

TEST_F(CommandLineToolTest, AFullStandardOutputEndsEveryToolWithStatusOneAndSaysWhat) {
  ASSERT_EQ(Run(QUILLON_GEN, "--seconds=1 x.wav").ExitStatus, 0);
  struct Case {
    const char* program;
    std::string arguments;
    std::string message;  // the whole of standard error
  };
  // The monitor writes its header before any input is there: no server is needed.
  const Case cases[] = {
      {QUILLON_ANALYZE, "x.wav",
       "quillon-analyze: cannot write the table to standard output: No space left on device\n"},
      {QUILLON_ANALYZE, "--symbols - x.wav",
       "quillon-analyze: cannot write the symbols to standard output: No space left on device\n"},
      {QUILLON_MONITOR, "",
       "quillon-monitor: cannot write the rows to standard output: No space left on device\n"},
      {QUILLON_MONITOR, "--summary=5",
       "quillon-monitor: cannot write the summary to standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fs::path(c.program).filename()) + " " + c.arguments);
    const RunResult run = Run(c.program, c.arguments + " > /dev/full");
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Err, c.message);
  }
}

}  // namespace
}  // namespace quillon::testing
