// --help and --version on every program, run as a user would: each answers on
// standard output with exit status 0 and nothing on standard error, before it
// starts anything. They run with no display and no sound server: a receiver
// that created its window or connected first would fail there. The options
// the usage names are all in the program's manual page.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/program_info.h"
#include "tests/tools/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using quillon::testing::ReadWholeFile;
using quillon::testing::RunResult;
using quillon::testing::RunShell;

struct Program {
  const char* Name;
  const char* Path;
};

// Every installed program.
const Program Programs[] = {
    {"quillon-decoder", QUILLON_DECODER},
    {"quillon-analyze", QUILLON_ANALYZE},
    {"quillon-gen", QUILLON_GEN},
    {"quillon-monitor", QUILLON_MONITOR},
};

// No display of any kind, Qt told to use X (which then has none to reach), no
// sound server to be found, a private home and runtime folder, a time limit.
std::string Surroundings(const fs::path& dir, const std::string& limit = "timeout -k 5 30 ") {
  fs::create_directories(dir / "runtime");
  fs::create_directories(dir / "home");
  return "cd '" + dir.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb" +
         " PULSE_SERVER=unix:" + (dir / "no-server").string() +
         " XDG_RUNTIME_DIR=" + (dir / "runtime").string() + " HOME=" + (dir / "home").string() +
         " XDG_CONFIG_HOME=" + (dir / "home/config").string() + " " + limit;
}

class ProgramInfo : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillon-info-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  RunResult Run(const std::string& arguments, const std::string& redirect = "") {
    return RunShell(Surroundings(dir_) + "'" + GetParam().Path + "' " + arguments + " " + redirect,
                    dir_);
  }

  fs::path dir_;
};

TEST_P(ProgramInfo, VersionPrintsTheNameAndTheProjectVersion) {
  const std::string expected = std::string(GetParam().Name) + " " + QUILLON_PROJECT_VERSION + "\n";
  for (const char* arguments : {"--version", "-V"}) {
    SCOPED_TRACE(arguments);
    const RunResult run = Run(arguments);
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Out, expected);
    EXPECT_EQ(run.Err, "");
  }
  // The same string as the program reports from its code.
  EXPECT_STREQ(quillon::ProjectVersion(), QUILLON_PROJECT_VERSION);
}

TEST_P(ProgramInfo, HelpPrintsTheUsageAndEveryOptionIsInTheManualPage) {
  const RunResult run = Run("--help");
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out.rfind(std::string("usage: ") + GetParam().Name, 0), 0u) << run.Out;
  EXPECT_NE(run.Out.find("--version"), std::string::npos) << run.Out;
  EXPECT_EQ(Run("-h").Out, run.Out);

  const std::string page =
      ReadWholeFile(fs::path(QUILLON_MAN_DIR) / (std::string(GetParam().Name) + ".1"));
  ASSERT_FALSE(page.empty());
  static const std::regex option(R"(--[a-z][a-z0-9-]*)");
  std::set<std::string> options;
  for (std::sregex_iterator it(run.Out.begin(), run.Out.end(), option), end; it != end; ++it) {
    options.insert(it->str());
  }
  EXPECT_GE(options.size(), 2u);
  for (const std::string& name : options) {
    std::string troff;
    for (char c : name) troff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(troff), std::string::npos) << name << " is not in " << GetParam().Name
                                                   << ".1";
  }
}

TEST_P(ProgramInfo, AnOutputThatCannotBeWrittenIsAFailure) {
  const RunResult run = Run("--version", ">/dev/full");
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_NE(run.Err.find("cannot write to standard output"), std::string::npos) << run.Err;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramInfo, ::testing::ValuesIn(Programs),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           std::string name = info.param.Name;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// The surroundings above really keep the receiver from starting: without an
// answer to give, it fails for want of a display instead of exiting 0.
TEST(ProgramInfoSurroundings, TheReceiverCannotStartThere) {
  char pattern[] = "/tmp/quillon-info-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const RunResult run = RunShell(Surroundings(dir) + "'" + QUILLON_DECODER + "'", dir);
  fs::remove_all(dir);
  EXPECT_NE(run.ExitStatus, 0);
  EXPECT_NE(run.Err.find("display"), std::string::npos) << run.Err;
}

// Qt's own options reach the toolkit: told to use the offscreen platform, the
// receiver starts in the same surroundings and runs until it is stopped.
TEST(ProgramInfoSurroundings, TheToolkitsOwnOptionsStillWork) {
  char pattern[] = "/tmp/quillon-info-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const RunResult run = RunShell(Surroundings(dir, "timeout -k 5 4 ") + "'" + QUILLON_DECODER +
                                     "' -platform offscreen",
                                 dir);
  fs::remove_all(dir);
  EXPECT_EQ(run.ExitStatus, 124) << run.Err;  // still running when the time ran out
  EXPECT_EQ(run.Err.find("display"), std::string::npos) << run.Err;
}

// Which argument asks for what: the receiver looks through all of them up to "--".
TEST(ProgramInfoOptions, FoundAmongTheArguments) {
  using quillon::InfoOption;
  struct Case {
    std::vector<const char*> Args;
    InfoOption Expected;
  };
  const Case cases[] = {
      {{"prog"}, InfoOption::None},
      {{"prog", "--help"}, InfoOption::Help},
      {{"prog", "-h"}, InfoOption::Help},
      {{"prog", "--version"}, InfoOption::Version},
      {{"prog", "-V"}, InfoOption::Version},
      {{"prog", "-platform", "offscreen", "--version"}, InfoOption::Version},
      {{"prog", "--version", "--help"}, InfoOption::Version},
      {{"prog", "--", "--help"}, InfoOption::None},
      {{"prog", "--helpme", "-v", "-help", "--Version", "help"}, InfoOption::None},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    std::string shown;
    for (const char* a : c.Args) {
      argv.push_back(const_cast<char*>(a));
      shown += std::string(a) + " ";
    }
    argv.push_back(nullptr);
    EXPECT_EQ(quillon::FindInfoOption(static_cast<int>(c.Args.size()), argv.data()), c.Expected)
        << shown;
  }
}

}  // namespace
