// Standard input that needs seeking is copied to a temporary file: within the
// stated limit it reads like the file itself, beyond it the refusal says why, and
// the copy never stays behind in the temporary directory.

#include "tools/recording_input.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dsp/front_end.h"
#include "tests/tools/sound_files.h"
#include "tests/tools/tool_runner.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // the feeding thread may meet a closed pipe
    char pattern[] = "/tmp/quillon-spool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "tmp");
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) oldTmpdir_ = old;
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (oldTmpdir_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    }
    fs::remove_all(dir_);
  }
  bool TemporaryDirectoryEmpty() const { return fs::is_empty(dir_ / "tmp"); }

  // A FLAC recording of 3 blocks of noise-like samples (so that it does not compress away).
  std::string MakeFlac() const {
    std::vector<short> samples(2 * 3 * 7200);
    uint32_t state = 99;
    for (short& sample : samples) {
      state = state * 1664525u + 1013904223u;
      sample = static_cast<short>(state >> 18);
    }
    const std::string path = (dir_ / "noise.flac").string();
    WriteSoundFile(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 45000, 2, samples);
    return ReadWholeFile(path);
  }

  fs::path dir_;
  std::string oldTmpdir_;
};

// Feeds `bytes` through a pipe from another thread, as a program upstream would.
struct PipeFeeder {
  int ReadEnd = -1;
  std::thread Writer;
  explicit PipeFeeder(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    ReadEnd = fds[0];
    Writer = std::thread([fd = fds[1], bytes] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
      }
      close(fd);
    });
  }
  ~PipeFeeder() {
    close(ReadEnd);
    Writer.join();
  }
};

TEST_F(SpoolTest, WithinTheLimit_ReadsLikeTheFileAndLeavesNothingBehind) {
  const std::string flac = MakeFlac();
  PipeFeeder feeder(flac);
  RecordingInput input;
  RecordingOpenOptions options;
  options.StandardInput = feeder.ReadEnd;
  options.SpoolLimitBytes = static_cast<int64_t>(flac.size());  // exactly at the limit
  std::string error;
  ASSERT_TRUE(input.Open("-", options, error)) << error;
  EXPECT_TRUE(TemporaryDirectoryEmpty());  // unlinked while still in use
  EXPECT_EQ(input.Facts().Frames, 3 * 7200);

  const std::vector<short> expected = ReadShortSamples((dir_ / "noise.flac").string());
  std::vector<short> got;
  for (;;) {
    const int16_t* block = nullptr;
    const int64_t frames = input.Next(block);
    got.insert(got.end(), block, block + 2 * frames);
    if (frames < 7200) break;
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(input.ReadError(), "");
}

TEST_F(SpoolTest, BeyondTheLimit_IsRefusedNamingTheFormatAndTheLimit) {
  const std::string flac = MakeFlac();
  PipeFeeder feeder(flac);
  RecordingInput input;
  RecordingOpenOptions options;
  options.StandardInput = feeder.ReadEnd;
  options.SpoolLimitBytes = static_cast<int64_t>(flac.size()) - 1;
  std::string error;
  EXPECT_FALSE(input.Open("-", options, error));
  EXPECT_NE(error.find("is FLAC, which is read by seeking"), std::string::npos) << error;
  EXPECT_NE(error.find("longer than the limit"), std::string::npos) << error;
  EXPECT_NE(error.find("give the recording by file name"), std::string::npos) << error;
  EXPECT_TRUE(TemporaryDirectoryEmpty());
}

TEST_F(SpoolTest, NoTemporaryDirectory_IsSaidSo) {
  setenv("TMPDIR", (dir_ / "absent").c_str(), 1);
  PipeFeeder feeder(MakeFlac());
  RecordingInput input;
  RecordingOpenOptions options;
  options.StandardInput = feeder.ReadEnd;
  std::string error;
  EXPECT_FALSE(input.Open("-", options, error));
  EXPECT_NE(error.find("no temporary file for it could be made in " + (dir_ / "absent").string()),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace quillon::testing
