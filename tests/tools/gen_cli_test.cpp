// quillon-gen's output as a user names it: the container its name asks for,
// "--" before a name that starts with a dash, a FIFO, a reader that goes
// away and a disk that fills up.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;

const std::string Signal = "--seconds 2 --format if-left --offset 250 --esn0 30 --seed 3 ";

class GenOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillon-gen-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  RunResult Gen(const std::string& arguments) const {
    return RunShell(Tool(QUILLON_GEN, arguments), dir_);
  }
  std::string Table(const std::string& path) const {
    const RunResult run = RunShell(Tool(QUILLON_ANALYZE, "--format if-left '" + path + "'"), dir_);
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    return run.Out;
  }
  // The names in the folder (temporary files included).
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name != "run.out" && name != "run.err") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// The name's extension picks the container; the samples are the same in each
// (the analyzer's table equals the WAV file's).
TEST_F(GenOutputTest, TheNameGivesTheContainer) {
  ASSERT_EQ(Gen(Signal + Path("reference.wav")).ExitStatus, 0);
  const std::string reference = Table(Path("reference.wav"));
  ASSERT_GT(CountLines(reference), 10);
  struct Case {
    const char* name;
    int major;
  };
  const Case cases[] = {
      {"o.wav", SF_FORMAT_WAV},       {"o.flac", SF_FORMAT_FLAC}, {"O.FLAC", SF_FORMAT_FLAC},
      {"o.aiff", SF_FORMAT_AIFF},     {"o.aif", SF_FORMAT_AIFF},  {"o.au", SF_FORMAT_AU},
      {"o.caf", SF_FORMAT_CAF},       {"o.w64", SF_FORMAT_W64},   {"o.rf64", SF_FORMAT_RF64},
      {"noextension", SF_FORMAT_WAV}, {"o.bin", SF_FORMAT_WAV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Gen(Signal + Path(c.name));
    ASSERT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    SF_INFO info{};
    SNDFILE* file = sf_open(Path(c.name).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_close(file);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.major);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(info.frames, 90000);
    EXPECT_EQ(Table(Path(c.name)), reference);
  }
  // A sound file's name that is not written here is refused, nothing made.
  for (const char* name : {"o.mp3", "o.ogg", "o.opus", "o.voc", "o.raw", "o.m4a"}) {
    SCOPED_TRACE(name);
    const RunResult run = Gen(Signal + Path(name));
    EXPECT_EQ(run.ExitStatus, 2) << run.Err;
    EXPECT_EQ(CountLines(run.Err), 1) << run.Err;
    EXPECT_NE(run.Err.find(".flac"), std::string::npos) << run.Err;
    EXPECT_FALSE(fs::exists(Path(name)));
  }
}

// Options end at "--"; a dash word before it is an option, never a name.
TEST_F(GenOutputTest, DoubleDashEndsTheOptions) {
  RunResult run =
      RunShell("cd '" + dir_.string() + "' && " + Tool(QUILLON_GEN, "--seconds 1 -- -x.wav"), dir_);
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_TRUE(fs::exists(dir_ / "-x.wav"));
  run = Gen("-s 1 " + Path("o.wav"));
  EXPECT_EQ(run.ExitStatus, 2);
  EXPECT_NE(run.Err.find("unknown option -s"), std::string::npos) << run.Err;
  run = Gen("--seconds 1 -- " + Path("a.wav") + " " + Path("b.wav"));
  EXPECT_EQ(run.ExitStatus, 2);
  EXPECT_NE(run.Err.find("more than one output file"), std::string::npos) << run.Err;
  EXPECT_TRUE(Names() == std::vector<std::string>{"-x.wav"});
}

// A FIFO gets the same bytes as a file, once a reader opens it; until then
// the generator says it waits.
TEST_F(GenOutputTest, AFifoIsWrittenOnceAReaderComes) {
  ASSERT_EQ(Gen(Signal + Path("file.wav")).ExitStatus, 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const RunResult run =
      RunShell("( " + Tool(QUILLON_GEN, Signal + Path("fifo")) + " 2>'" + Path("gen.err") +
                   "'; echo $? >'" + Path("gen.status") + "' ) & sleep 1; " + "timeout 60 cat '" +
                   Path("fifo") + "' >'" + Path("copy.wav") + "'; wait",
               dir_);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(ReadWholeFile(Path("gen.status")), "0\n") << ReadWholeFile(Path("gen.err"));
  EXPECT_NE(ReadWholeFile(Path("gen.err")).find("waiting for a reader"), std::string::npos)
      << ReadWholeFile(Path("gen.err"));
  EXPECT_TRUE(ReadWholeFile(Path("copy.wav")) == ReadWholeFile(Path("file.wav")));
  // A FIFO takes a WAV stream only.
  ASSERT_EQ(mkfifo(Path("fifo.flac").c_str(), 0600), 0);
  const RunResult flac = Gen(Signal + Path("fifo.flac"));
  EXPECT_EQ(flac.ExitStatus, 2) << flac.Err;
}

// A reader that goes away (`| head`) ends the generator quietly with status
// 1, not by SIGPIPE.
TEST_F(GenOutputTest, AReaderThatGoesAwayEndsItQuietly) {
  RunShell("{ " + Tool(QUILLON_GEN, "--seconds 60 -") + " 2>'" + Path("gen.err") + "'; echo $? >'" +
               Path("gen.status") + "'; } | head -c 1000 >/dev/null",
           dir_);
  EXPECT_EQ(ReadWholeFile(Path("gen.status")), "1\n");
  EXPECT_EQ(ReadWholeFile(Path("gen.err")), "");
}

// A write that fails midway (a disk that fills up; here the file-size limit
// and /dev/full stand in for it) is said with its reason, and leaves neither
// a partial file nor an empty one; a file already there stays as it was.
TEST_F(GenOutputTest, AFailedWriteIsSaidAndLeavesNoFile) {
  struct Case {
    std::string arguments, reason;
    int limitKiB;      // the largest file the run may write (its messages' file too)
    const char* file;  // made here, or none
    bool existing;     // a file of that name is there before
  };
  const Case cases[] = {
      {"--seconds 2 /dev/full", "No space left on device", 64, nullptr, false},
      {"--seconds 2 " + Path("o.wav"), "File too large", 64, "o.wav", false},
      {"--seconds 2 " + Path("o.wav"), "File too large", 64, "o.wav", true},
      {"--seconds 2 " + Path("o.flac"), "File too large", 64, "o.flac", false},
      // 0.1 s would fit in 64 KiB; in 4 KiB not even the header and the first block do.
      {"--seconds 0.1 " + Path("small.wav"), "File too large", 4, "small.wav", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments + (c.existing ? " over a file" : ""));
    if (c.file != nullptr) fs::remove(dir_ / c.file);
    if (c.existing) std::ofstream(dir_ / c.file) << "before";
    const std::string limit = "trap '' XFSZ; ulimit -f " + std::to_string(c.limitKiB) + "; ";
    const RunResult run = RunShell(limit + Tool(QUILLON_GEN, c.arguments), dir_);
    EXPECT_EQ(run.ExitStatus, 1) << run.Err;
    EXPECT_EQ(CountLines(run.Err), 1) << run.Err;
    EXPECT_NE(run.Err.find("write failed: " + c.reason), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("cannot create"), std::string::npos) << run.Err;
    if (c.file != nullptr) {
      if (c.existing) {
        EXPECT_EQ(ReadWholeFile(dir_ / c.file), "before");
      } else {
        EXPECT_FALSE(fs::exists(dir_ / c.file));
      }
    }
    for (const std::string& name : Names()) {
      EXPECT_EQ(name.find(".o."), std::string::npos) << "a temporary file left: " << name;
      EXPECT_EQ(name.find(".small."), std::string::npos) << "a temporary file left: " << name;
    }
  }
}

// A signal in the middle of a long recording leaves nothing behind either.
TEST_F(GenOutputTest, AnInterruptedWriteLeavesNoFile) {
  for (const char* signal : {"TERM", "INT", "HUP"}) {
    SCOPED_TRACE(signal);
    std::string command = "'";
    command += QUILLON_GEN;
    command += "' --seconds 3600 '" + Path("long.wav") + "' & sleep 0.5; kill -";
    command += signal;
    command += " $!; wait $!";
    RunShell(command, dir_);
    EXPECT_TRUE(Names().empty()) << Names().front();
  }
}

}  // namespace
}  // namespace quillon::testing
