// Recordings as users have them: every container and encoding, floating point,
// other sample rates, mono, by name and on standard input. Made by quillon-gen,
// libsndfile and sox, analyzed by quillon-analyze as a subprocess.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tests/tools/sound_files.h"
#include "tests/tools/tool_runner.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;

class RecordingFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillon-formats-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  RunResult Shell(const std::string& command) const { return RunShell(command, dir_); }
  RunResult Analyze(const std::string& arguments) const {
    return Shell(Tool(QUILLON_ANALYZE, arguments));
  }
  // The reference: a generated 45000 Hz 16-bit stereo WAV and its table.
  void MakeReference(const std::string& genArguments, const std::string& format) {
    reference_ = Path("reference.wav");
    const RunResult gen =
        Shell(Tool(QUILLON_GEN, genArguments + " --format " + format + " " + reference_));
    ASSERT_EQ(gen.ExitStatus, 0) << gen.Err;
    const RunResult run = Analyze("--format " + format + " " + reference_);
    ASSERT_EQ(run.ExitStatus, 0) << run.Err;
    referenceTable_ = run.Out;
    ASSERT_GT(CountLines(referenceTable_), 4);
  }

  fs::path dir_;
  std::string reference_, referenceTable_;
};

// The same 16-bit samples in every container and width: integer encodings give the
// 16-bit values back exactly, floating point holds exact multiples of 1/32768.
TEST_F(RecordingFormatsTest, EveryContainerAndEncoding_GivesTheRowsOf16BitByNameAndOnStdin) {
  MakeReference("--seconds 2 --offset 400 --phase 70 --esn0 25", "if-left");
  const std::vector<short> samples = ReadShortSamples(reference_);
  ASSERT_EQ(samples.size(), 2u * 90000u);

  struct Case {
    const char* name;
    int format;
    bool floatingPoint;
  };
  const Case cases[] = {
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
      {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false},
      {"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, false},
      {"float32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true},
      {"float64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, true},
      {"extensible-float.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, true},
      {"pcm16.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, false},
      {"float32.rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, true},
      {"pcm24.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, false},
      {"float64.w64", SF_FORMAT_W64 | SF_FORMAT_DOUBLE, true},
      {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
      {"pcm24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
      {"pcm16.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, false},
      {"float32.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, true},
      {"pcm32.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, false},
      {"float32.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, true},
      {"float32.au", SF_FORMAT_AU | SF_FORMAT_FLOAT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.floatingPoint) {
      WriteSoundFile(Path(c.name), c.format, 45000, 2, ToFullScale(samples));
    } else {
      WriteSoundFile(Path(c.name), c.format, 45000, 2, samples);
    }
    std::string file = "'";  // (GCC 12 warns falsely about "'" + std::string here)
    file += Path(c.name) + "'";
    const std::string commands[] = {
        Tool(QUILLON_ANALYZE, "--format if-left " + file),
        Tool(QUILLON_ANALYZE, "--format if-left - < " + file),                // a regular file
        "cat " + file + " | " + Tool(QUILLON_ANALYZE, "--format if-left -"),  // a pipe
    };
    for (const std::string& command : commands) {
      SCOPED_TRACE(command);
      const RunResult run = Shell(command);
      EXPECT_EQ(run.ExitStatus, 0) << run.Err;
      EXPECT_EQ(run.Out, referenceTable_);
      EXPECT_NE(run.Err.find("12 blocks"), std::string::npos) << run.Err;
      EXPECT_EQ(run.Err.find("clipped") != std::string::npos, c.floatingPoint) << run.Err;
      if (c.floatingPoint) {
        EXPECT_NE(run.Err.find("; 0 samples clipped"), std::string::npos);
      }
    }
  }
}

// Floating-point values are rounded to the nearest 16-bit step, not truncated, and those
// beyond full scale are clipped and counted; a NaN reads as 0 and is counted apart.
TEST_F(RecordingFormatsTest, FloatingPoint_IsRoundedClippedAndCounted) {
  MakeReference("--seconds 1.2 --offset -250 --phase 20 --esn0 30", "iq");
  std::vector<short> expected = ReadShortSamples(reference_);
  ASSERT_EQ(expected.size(), 2u * 54000u);
  std::vector<double> values(expected.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // 0.3 of a step towards zero or away from it: only rounding to the nearest step
    // gives the 16-bit value back, truncation would not.
    const double fraction = i % 2 == 0 ? 0.3 : -0.3;
    values[i] = (expected[i] + fraction) / 32768.0;
  }
  values[1000] = 1.5;
  expected[1000] = 32767;
  values[1001] = -4.0;
  expected[1001] = -32768;
  values[2000] = 32767.7 / 32768.0;  // rounds to 32768: beyond the range
  expected[2000] = 32767;
  values[3000] = -32768.4 / 32768.0;  // rounds to -32768: inside
  expected[3000] = -32768;
  values[4000] = std::numeric_limits<double>::quiet_NaN();
  expected[4000] = 0;
  values[5000] = std::numeric_limits<double>::infinity();
  expected[5000] = 32767;

  WriteSoundFile(Path("expected.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 45000, 2, expected);
  WriteSoundFile(Path("values.wav"), SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 45000, 2, values);
  const RunResult want = Analyze(Path("expected.wav"));
  ASSERT_EQ(want.ExitStatus, 0) << want.Err;
  for (const std::string& arguments : {Path("values.wav"), "- < '" + Path("values.wav") + "'"}) {
    SCOPED_TRACE(arguments);
    const RunResult run = Analyze(arguments);
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Out, want.Out);
    EXPECT_NE(run.Err.find("; 4 samples clipped to 16 bits"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("; 1 samples were not numbers"), std::string::npos) << run.Err;
  }
}

// The 48000 Hz and 96000 Hz versions of a recording (made by sox) agree with the
// original: from the fourth block on the sync count is equal on at least 95 % of the
// blocks and the offset estimate within 3 Hz on every block; the mean quality lies
// within 5 points. Noise keeps some blocks from finding both words.
TEST_F(RecordingFormatsTest, OtherRates_AgreeWithThe45000HzOriginal) {
  MakeReference("--seconds 10 --offset -700 --phase 20 --esn0 9 --amplitude 0.15 --seed 3",
                "if-left");
  bool ok = false;
  const std::vector<AnalyzerRow> original = ParseTable(referenceTable_, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(original.size(), 62u);
  int originalSyncs = 0;
  for (const AnalyzerRow& row : original) originalSyncs += row.SyncCount;
  ASSERT_GT(originalSyncs, 20);   // the signal is found ...
  ASSERT_LT(originalSyncs, 118);  // ... but not in every burst

  for (const char* rate : {"48000", "96000"}) {
    SCOPED_TRACE(rate);
    const std::string resampled = Path(std::string("rate") + rate + ".wav");
    const RunResult sox = Shell("sox -D '" + reference_ + "' -r " + rate + " '" + resampled + "'");
    ASSERT_EQ(sox.ExitStatus, 0) << sox.Err;
    const RunResult run = Analyze("--format if-left " + resampled);
    ASSERT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_NE(run.Err.find(std::string("resampled from ") + rate + " Hz to 45000 Hz"),
              std::string::npos)
        << run.Err;
    const std::vector<AnalyzerRow> rows = ParseTable(run.Out, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), original.size());
    int equalSyncCounts = 0, compared = 0;
    double qualityDifference = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      qualityDifference += rows[i].Quality - original[i].Quality;
      if (i < 3) continue;
      ++compared;
      equalSyncCounts += rows[i].SyncCount == original[i].SyncCount;
      EXPECT_NEAR(rows[i].OffsetEstimateHz, original[i].OffsetEstimateHz, 3) << "block " << i;
    }
    EXPECT_GE(equalSyncCounts, 0.95 * compared);
    EXPECT_LE(std::fabs(qualityDifference / static_cast<double>(rows.size())), 5.0);
    std::printf("[ figures  ] %s Hz: sync count equal on %d of %d blocks, mean quality %+.2f\n",
                rate, equalSyncCounts, compared,
                qualityDifference / static_cast<double>(rows.size()));

    // Resampled on standard input, streamed block by block: the same rows.
    const RunResult piped = Shell("sox -D '" + reference_ + "' -r " + rate + " -t wav - | " +
                                  Tool(QUILLON_ANALYZE, "--format if-left -"));
    EXPECT_EQ(piped.ExitStatus, 0) << piped.Err;
    EXPECT_EQ(piped.Out, run.Out);
  }
}

TEST_F(RecordingFormatsTest, MonoRecording_IsTheLeftIfChannelAndRefusedByIqFormats) {
  MakeReference("--seconds 2 --offset 250 --phase 70", "if-left");
  int channels = 0;
  const std::vector<short> stereo = ReadShortSamples(reference_, &channels);
  ASSERT_EQ(channels, 2);
  std::vector<short> left(stereo.size() / 2);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];
  WriteSoundFile(Path("mono.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 45000, 1, left);

  for (const std::string& arguments : {Path("mono.flac"), "- < '" + Path("mono.flac") + "'"}) {
    const RunResult run = Analyze("--format if-left " + arguments);
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Out, referenceTable_);
    EXPECT_NE(run.Err.find("mono, read as the IF in the left channel"), std::string::npos);
  }
  const RunResult piped =
      Shell("cat '" + Path("mono.flac") + "' | " + Tool(QUILLON_ANALYZE, "--format 2 -"));
  EXPECT_EQ(piped.ExitStatus, 0) << piped.Err;
  EXPECT_EQ(piped.Out, referenceTable_);

  for (const char* format : {"iq", "qi", "if-right"}) {
    SCOPED_TRACE(format);
    const RunResult run = Analyze(std::string("--format ") + format + " " + Path("mono.flac"));
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(CountLines(run.Err), 1) << run.Err;
    EXPECT_NE(
        run.Err.find(std::string("is mono (1 channel); --format ") + format + " needs 2 channels"),
        std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("--format if-left"), std::string::npos) << run.Err;
  }
}

// A stream from a receiving program: each row leaves as soon as its block has arrived,
// long before the input ends.
TEST_F(RecordingFormatsTest, StreamedStdin_RowsLeaveAsTheirBlocksArrive) {
  MakeReference("--seconds 2 --offset 300 --phase 70", "if-left");
  const std::string bytes = ReadWholeFile(reference_);
  ASSERT_EQ(bytes.compare(36, 4, "data"), 0);  // the plain 44-byte header
  const std::string rows = Path("rows.tsv");
  const std::string command =
      Tool(QUILLON_ANALYZE, "--format if-left -") + " > '" + rows + "' 2>/dev/null";
  std::FILE* analyzer = popen(command.c_str(), "w");
  ASSERT_NE(analyzer, nullptr);
  const std::size_t threeBlocks = 44 + 3 * 7200 * 4;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, threeBlocks, analyzer), threeBlocks);
  std::fflush(analyzer);
  int lines = 0;
  for (int tenths = 0; tenths < 300 && lines < 4; ++tenths) {
    usleep(100000);
    lines = CountLines(ReadWholeFile(rows));
  }
  EXPECT_EQ(lines, 4);  // the header and three rows, while the input is still open
  const std::size_t rest = bytes.size() - threeBlocks;
  EXPECT_EQ(std::fwrite(bytes.data() + threeBlocks, 1, rest, analyzer), rest);
  const int status = pclose(analyzer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadWholeFile(rows), referenceTable_);
}

// MPEG audio on standard input is copied to a file first, so that it behaves as by name.
TEST_F(RecordingFormatsTest, Mp3OnStdin_GivesTheRowsOfTheFileByName) {
  MakeReference("--seconds 2 --offset 300 --phase 70", "if-left");
  const RunResult sox = Shell("sox -D '" + reference_ + "' -r 48000 '" + Path("r48.wav") + "'");
  ASSERT_EQ(sox.ExitStatus, 0) << sox.Err;
  std::vector<short> samples = ReadShortSamples(Path("r48.wav"));
  WriteSoundFile(Path("signal.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 2, samples);
  const RunResult byName = Analyze("--format if-left " + Path("signal.mp3"));
  ASSERT_EQ(byName.ExitStatus, 0) << byName.Err;
  EXPECT_GT(CountLines(byName.Out), 10);
  const RunResult piped =
      Shell("cat '" + Path("signal.mp3") + "' | " + Tool(QUILLON_ANALYZE, "--format if-left -"));
  EXPECT_EQ(piped.ExitStatus, 0) << piped.Err;
  EXPECT_EQ(piped.Out, byName.Out);
}

}  // namespace
}  // namespace quillon::testing
