// Recordings made by quillon-gen, analyzed by quillon-analyze: both real
// programs, run as a user would run them.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;

constexpr int IfPathDelay = 11;  // samples: the IF channel filter's centre tap
// Blocks 0 and 1 are checked only for their number and for using their own estimate; of the 18
// rows, the last 16 must meet the steady figures.
constexpr int SettlingBlocks = 2;

class ToolTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a string
  // literal. A failed ASSERT here makes GoogleTest skip the test body, so no test runs with an
  // empty dir_.
  void SetUp() override {
    char pattern[] = "/tmp/quillon-tools-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const char* name) const { return (dir_ / name).string(); }

  RunResult Gen(const std::string& arguments) {
    return RunShell(Tool(QUILLON_GEN, arguments), dir_);
  }
  RunResult Analyze(const std::string& arguments) {
    return RunShell(Tool(QUILLON_ANALYZE, arguments), dir_);
  }

  // Runs the analyzer where success is expected and returns its rows. It checks with EXPECT
  // because GoogleTest's ASSERT macros need a function returning void; after a failure the rows
  // still come back, so callers ASSERT their number before indexing.
  std::vector<AnalyzerRow> AnalyzeOk(const std::string& arguments) {
    const RunResult run = Analyze(arguments);
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    bool ok = false;
    std::vector<AnalyzerRow> rows = ParseTable(run.Out, ok);
    EXPECT_TRUE(ok) << run.Out.substr(0, 300);
    return rows;
  }

  fs::path dir_;
};

// One recording to plant and find again: the same format string goes to both tools, and the
// offset, phase and timing are what the generator is told. "1", "2" and "3" are the numeric
// spellings of qi, if-left and if-right.
struct RoundTripCase {
  const char* name;
  const char* format;
  // Has to be kept in step with format by hand: true for if-left, if-right, 2 and 3. It decides
  // whether the filter delay is added to the expected sampling phase.
  bool intermediateFrequency;
  double offsetHz;
  double phaseDeg;
  int timing;
  const char* noise;  // extra generator arguments
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class RoundTripTest : public ToolTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, SteadyBlocksFindBothSyncWordsAndTheOffset) {
  const RoundTripCase& c = GetParam();
  const std::string wav = Path("signal.wav");
  const RunResult gen =
      Gen("--seconds 3 --format " + std::string(c.format) + " --offset " +
          std::to_string(c.offsetHz) + " --phase " + std::to_string(c.phaseDeg) + " --timing " +
          std::to_string(c.timing) + " --seed 7 " + c.noise + " " + wav);
  ASSERT_EQ(gen.ExitStatus, 0) << gen.Err;
  EXPECT_EQ(gen.Err, "");

  const RunResult run = Analyze("--format " + std::string(c.format) + " " + wav);
  ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  bool ok = false;
  const std::vector<AnalyzerRow> rows = ParseTable(run.Out, ok);
  ASSERT_TRUE(ok);
  // 3 s = 135000 frames: 18 whole blocks and 5400 frames left over.
  ASSERT_EQ(rows.size(), 18u);
  EXPECT_NE(run.Err.find("18 blocks"), std::string::npos) << run.Err;
  // 3.00 s is the whole recording, remainder included: the 18 blocks of 7200 frames alone would be
  // 129600 / 45000 = 2.88 s.
  EXPECT_NE(run.Err.find("3.00 s"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("5400 frames"), std::string::npos) << run.Err;

  // There are 8 samples per symbol, so a delay shows up modulo 8. IfRight with timing 4 gives (4 +
  // 11) % 8 = 7, and IfRightNoisy with timing 7 wraps to 18 % 8 = 2; the I/Q cases keep their
  // timing as it is.
  const int expectedPhase = (c.timing + (c.intermediateFrequency ? IfPathDelay : 0)) % 8;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    const AnalyzerRow& row = rows[i];
    EXPECT_EQ(row.Block, static_cast<long long>(i));
    EXPECT_EQ(row.BlockOffsetHz, row.OffsetEstimateHz);  // AFC on by default
    if (i < SettlingBlocks) continue;
    // A block is 7200 / 8 = 900 symbols, which is two bursts of 450 with one sync word each.
    EXPECT_EQ(row.SyncCount, 2);
    EXPECT_EQ(row.Quality, 100);
    // The estimate is the correction to apply, so its sign is opposite to the planted offset: QI
    // is generated at -512 Hz and must read between 510.5 and 513.5.
    EXPECT_NEAR(row.OffsetEstimateHz, -c.offsetHz, 1.5);
    EXPECT_EQ(row.SamplePhase, expectedPhase);
    EXPECT_GT(row.SignalLevel, 50);
    EXPECT_LE(row.SignalLevel, 100);
  }
}

// Phases stay clear of the angles at which the constellation sits on the axes
// after the front end (about 45 degrees for I/Q, 25 degrees for IF with this
// generator, repeating every 90): there the sampling-phase rule cannot settle.
INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTripTest,
    ::testing::Values(RoundTripCase{"IQ", "iq", false, 300.0, 20.0, 0, ""},
                      RoundTripCase{"QI", "qi", false, -512.0, 75.0, 3, ""},
                      RoundTripCase{"IfLeft", "if-left", true, 250.0, 70.0, 0, ""},
                      RoundTripCase{"IfRight", "if-right", true, -900.0, 150.0, 4, ""},
                      RoundTripCase{"IQNoisy", "iq", false, 731.0, 10.0, 6, "--esn0 25"},
                      RoundTripCase{"QINoisy", "1", false, 90.0, 110.0, 1, "--esn0 30"},
                      RoundTripCase{"IfLeftNoisy", "2", true, -300.0, 160.0, 2, "--esn0 25"},
                      RoundTripCase{"IfRightNoisy", "3", true, 1200.0, 60.0, 7, "--esn0 25"}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them
      // unique, hence IfLeft rather than if-left.
      return std::string(info.param.name);
    });

// Writes seconds of 45000 Hz stereo frames through libsndfile in the given container.
void WriteFrames(const std::string& path, int format, int rate, int channels,
                 const std::vector<short>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // sf_write_short counts single samples, not frames, so the interleaved vector's full size is
  // right for stereo.
  ASSERT_EQ(sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size())),
            static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

std::vector<short> ReadSamples(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return samples;
}

TEST_F(ToolTest, OtherContainersAndPipes_GiveTheSameTable) {
  const std::string wav = Path("signal.wav");
  ASSERT_EQ(Gen("--seconds 2 --format if-left --offset 400 --phase 70 " + wav).ExitStatus, 0);
  // 90000 frames make 12.5 blocks, hence 12 rows. This table is what the later runs must reproduce
  // byte for byte; their standard error is not compared with it.
  const RunResult reference = Analyze("--format if-left " + wav);
  ASSERT_EQ(reference.ExitStatus, 0) << reference.Err;
  ASSERT_EQ(CountLines(reference.Out), 13);  // header + 12 blocks

  const std::vector<short> samples = ReadSamples(wav);
  ASSERT_EQ(samples.size(), 2u * 90000u);
  struct Container {
    const char* name;
    int format;
  };
  // All four hold the same 16-bit values without loss: FLAC is lossless, and libsndfile puts a
  // short in the upper bits of a 24-bit sample, which keeps its size relative to full scale.
  const Container containers[] = {{"extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
                                  {"rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
                                  {"lossless.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                                  {"twentyfour.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24}};
  for (const Container& container : containers) {
    SCOPED_TRACE(container.name);
    WriteFrames(Path(container.name), container.format, 45000, 2, samples);
    const RunResult run = Analyze("--format if-left " + Path(container.name));
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Out, reference.Out);
  }

  // sox writing to a pipe declares a data size of 0x7FFFF000: read to the end.
  const RunResult soxPipe =
      RunShell("sox '" + wav + "' -t wav - | " + Tool(QUILLON_ANALYZE, "--format 2 -"), dir_);
  EXPECT_EQ(soxPipe.ExitStatus, 0) << soxPipe.Err;
  EXPECT_EQ(soxPipe.Out, reference.Out);
  EXPECT_NE(soxPipe.Err.find("standard input"), std::string::npos);

  const RunResult genPipe =
      RunShell(Tool(QUILLON_GEN, "--seconds 2 --format if-left --offset 400 --phase 70 -") + " | " +
                   Tool(QUILLON_ANALYZE, "--format if-left -"),
               dir_);
  EXPECT_EQ(genPipe.ExitStatus, 0) << genPipe.Err;
  EXPECT_EQ(genPipe.Out, reference.Out);
}

TEST_F(ToolTest, DataSizePastTheEnd_IsReadToTheEnd) {
  const std::string wav = Path("signal.wav");
  ASSERT_EQ(Gen("--seconds 1.2 --offset -200 --phase 20 " + wav).ExitStatus, 0);
  const RunResult reference = Analyze(wav);
  ASSERT_EQ(reference.ExitStatus, 0);

  // The generator's header is the plain 44-byte one: the data size sits at byte 40.
  std::string bytes = ReadWholeFile(wav);
  ASSERT_EQ(bytes.compare(36, 4, "data"), 0);
  // 0x7FFFF000 in little-endian order, far beyond the 54000 * 4 = 216000 bytes of samples that
  // follow.
  const unsigned char huge[4] = {0x00, 0xF0, 0xFF, 0x7F};
  bytes.replace(40, 4, reinterpret_cast<const char*>(huge), 4);
  const std::string patched = Path("patched.wav");
  {
    // The inner scope closes the stream, so the bytes have reached the file before a command opens
    // it.
    std::ofstream out(patched, std::ios::binary);
    out << bytes;
  }
  const std::string commands[] = {
      Tool(QUILLON_ANALYZE, "'" + patched + "'"),
      Tool(QUILLON_ANALYZE, "- < '" + patched + "'"),           // standard input, seekable
      "cat '" + patched + "' | " + Tool(QUILLON_ANALYZE, "-"),  // standard input, a pipe
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const RunResult run = RunShell(command, dir_);
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Out, reference.Out);
    // 1.2 s is 54000 frames, or 7.5 blocks, so 7 are whole.
    EXPECT_NE(run.Err.find("7 blocks"), std::string::npos) << run.Err;
  }
}

TEST_F(ToolTest, SilentRecording_GivesQualityAndLevelZero) {
  WriteFrames(Path("silence.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 45000, 2,
              std::vector<short>(2 * 45000, 0));
  for (const char* format : {"iq", "if-right"}) {
    SCOPED_TRACE(format);
    const std::vector<AnalyzerRow> rows =
        AnalyzeOk("--format " + std::string(format) + " " + Path("silence.wav"));
    // 45000 frames are 6.25 blocks, so 6 rows. Silence has nothing to settle on, so the first
    // blocks are checked like the rest.
    ASSERT_EQ(rows.size(), 6u);
    for (const AnalyzerRow& row : rows) {
      EXPECT_EQ(row.OffsetEstimateHz, 0);
      EXPECT_EQ(row.SyncCount, 0);
      EXPECT_EQ(row.Quality, 0);
      EXPECT_EQ(row.SignalLevel, 0);
    }
  }
}

TEST_F(ToolTest, AfcOptionsAndStep_SetTheCorrectionUsed) {
  const std::string wav = Path("signal.wav");
  ASSERT_EQ(Gen("--seconds 1 --offset 300 --phase 20 " + wav).ExitStatus, 0);
  struct Case {
    const char* options;
    int firstCorrection;  // block 0
    int laterCorrection;  // blocks 1 on
  };
  // With AFC off, block 0 is corrected by 0 and later blocks by the step itself, not by a growing
  // sum: --step 5 gives 0, 5, 5, 5, 5, 5. Here hold follows the same pattern. With AFC on the step
  // has no effect, and even block 0 uses its own estimate, -300.
  const Case cases[] = {{"--afc off", 0, 0},
                        {"--afc off --step 5", 0, 5},
                        {"--afc 0 --step -7", 0, -7},
                        {"--afc hold --step 3", 0, 3},
                        {"--afc on --step 2", -300, -300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::vector<AnalyzerRow> rows = AnalyzeOk(std::string(c.options) + " " + wav);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].BlockOffsetHz, c.firstCorrection);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].BlockOffsetHz, c.laterCorrection);
      EXPECT_EQ(rows[i].OffsetEstimateHz, -300);
    }
  }
}

TEST_F(ToolTest, Generator_IsReproducibleFromItsSeed) {
  const std::string args = "--seconds 0.5 --format if-right --offset 123.5 --esn0 20 ";
  ASSERT_EQ(Gen(args + "--seed 42 " + Path("a.wav")).ExitStatus, 0);
  ASSERT_EQ(Gen(args + "--seed 42 " + Path("b.wav")).ExitStatus, 0);
  ASSERT_EQ(Gen(args + "--seed 43 " + Path("c.wav")).ExitStatus, 0);
  const RunResult piped =
      RunShell(Tool(QUILLON_GEN, args + "--seed 42 -") + " > '" + Path("d.wav") + "'", dir_);
  ASSERT_EQ(piped.ExitStatus, 0) << piped.Err;
  const std::string a = ReadWholeFile(Path("a.wav"));
  // 44 header bytes plus 22500 frames of two 16-bit samples: 90044 bytes.
  EXPECT_EQ(a.size(), 44u + 4u * 22500u);
  EXPECT_EQ(a, ReadWholeFile(Path("b.wav")));
  EXPECT_EQ(a, ReadWholeFile(Path("d.wav")));
  // Without this a generator that ignored --seed would pass.
  EXPECT_NE(a, ReadWholeFile(Path("c.wav")));
}

}  // namespace
}  // namespace quillon::testing
