// quillon-analyze on headerless samples (--raw) and on a channel picked out of
// a wide band (--shift), with sox as the writer of the raw encodings.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace quillon {
namespace {

using testing::ParseTable;
using testing::RunShell;
using testing::Tool;

namespace fs = std::filesystem;

class RawInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quillon-raw-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const {
    std::string quoted = "'";
    quoted += (dir_ / name).string();
    quoted += '\'';
    return quoted;
  }
  testing::RunResult Shell(const std::string& command) { return RunShell(command, dir_); }
  std::string Analyze(const std::string& arguments) { return Tool(QUILLON_ANALYZE, arguments); }

  // A generated recording, 45000 Hz stereo s16.
  void Generate(const std::string& name, const std::string& arguments) {
    const auto run = Shell(Tool(QUILLON_GEN, arguments + " " + Path(name)));
    ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  }

  fs::path dir_;
};

// Every block after the first two: both sync words and full quality.
void ExpectCleanRows(const std::string& table, std::size_t blocks) {
  bool ok = false;
  const auto rows = ParseTable(table, ok);
  ASSERT_TRUE(ok) << table.substr(0, 400);
  ASSERT_GE(rows.size(), blocks);
  for (std::size_t i = 2; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].SyncCount, 2) << "block " << i;
    EXPECT_EQ(rows[i].Quality, 100) << "block " << i;
  }
}

// Each encoding as sox writes it, from a file and from a pipe, gives the rows of
// the recording it was made from with a header: the same samples reach the chain
// (8-bit values centred and scaled by 256, floating point by 32768).
TEST_F(RawInputTest, EveryEncoding_GivesTheRowsOfTheSameSamplesWithAHeader) {
  Generate("g.wav", "--seconds 3");
  struct Case {
    const char* Raw;
    const char* SoxRaw;       // sox's output options for the headerless file
    const char* SoxReference; // and for the WAV with the same samples
  };
  const Case cases[] = {
      {"s16le:45000:2", "-e signed -b 16 -L", "-e signed -b 16"},
      {"s16be:45000:2", "-e signed -b 16 -B", "-e signed -b 16"},
      {"u8:45000:2", "-e unsigned -b 8", "-e unsigned -b 8"},
      {"s8:45000:2", "-e signed -b 8", "-e unsigned -b 8"},
      {"f32le:45000:2", "-e float -b 32 -L", "-e signed -b 16"},
      {"f32le:48000:2", "-r 48000 -e float -b 32 -L", "-r 48000 -e float -b 32"},
      {"s16le:96000:2", "-r 96000 -e signed -b 16 -L", "-r 96000 -e signed -b 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Raw);
    ASSERT_EQ(Shell(std::string("sox -D ") + Path("g.wav") + " -t raw " + c.SoxRaw + " " +
                    Path("g.raw") + " && sox -D " + Path("g.wav") + " -t wav " + c.SoxReference +
                    " " + Path("ref.wav"))
                  .ExitStatus,
              0);
    const auto reference = Shell(Analyze(Path("ref.wav")));
    ASSERT_EQ(reference.ExitStatus, 0) << reference.Err;
    ExpectCleanRows(reference.Out, 18);
    const auto file = Shell(Analyze(std::string("--raw ") + c.Raw + " " + Path("g.raw")));
    EXPECT_EQ(file.ExitStatus, 0) << file.Err;
    EXPECT_EQ(file.Out, reference.Out);
    const auto pipe =
        Shell("cat " + Path("g.raw") + " | " + Analyze(std::string("--raw=") + c.Raw + " -"));
    EXPECT_EQ(pipe.ExitStatus, 0) << pipe.Err;
    EXPECT_EQ(pipe.Out, reference.Out);
  }
}

// One channel is a real IF, read as --format if-left without being told: the
// rows of the same IF in the left channel of a stereo recording.
TEST_F(RawInputTest, OneChannel_IsReadAsAnIfInTheLeftChannel) {
  // (Phase 70: clear of the angles at which the IF front end cannot settle.)
  Generate("if.wav", "--seconds 3 --format if-left --phase 70");
  ASSERT_EQ(Shell("sox -D " + Path("if.wav") + " -t raw -e signed -b 16 -L " + Path("if.raw") +
                  " remix 1")
                .ExitStatus,
            0);
  const auto reference = Shell(Analyze("--format if-left " + Path("if.wav")));
  ASSERT_EQ(reference.ExitStatus, 0) << reference.Err;
  const auto run = Shell(Analyze("--raw s16le:45000:1 " + Path("if.raw")));
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(testing::CountLines(run.Out), 19);
  EXPECT_EQ(run.Out, reference.Out);
  ExpectCleanRows(run.Out, 18);
}

// A wide complex band at 180 kHz with two signals, one at +50 kHz and one at
// -40 kHz: --shift picks either out; without it neither reaches the chain.
TEST_F(RawInputTest, Shift_PicksTheChannelOutOfAWideBand) {
  constexpr int WideRate = 180000;
  Generate("a.wav", "--seconds 3 --seed 11");
  Generate("b.wav", "--seconds 3 --seed 12 --amplitude 0.2");
  for (const char* name : {"a", "b"}) {
    ASSERT_EQ(Shell("sox -D " + Path(std::string(name) + ".wav") + " -r " +
                    std::to_string(WideRate) + " -t raw -e float -b 32 -L " +
                    Path(std::string(name) + ".f32"))
                  .ExitStatus,
              0);
  }
  auto readFloats = [&](const char* name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::vector<float> values;
    float value = 0;
    while (in.read(reinterpret_cast<char*>(&value), sizeof value)) values.push_back(value);
    return values;
  };
  const std::vector<float> a = readFloats("a.f32"), b = readFloats("b.f32");
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 2u * WideRate);
  std::vector<float> wide(a.size());
  for (std::size_t n = 0; n < a.size() / 2; ++n) {
    const double t = static_cast<double>(n) / WideRate;
    const auto turnA = std::polar(1.0, 2 * M_PI * 50000 * t);
    const auto turnB = std::polar(1.0, 2 * M_PI * -40000 * t);
    const std::complex<double> sum = std::complex<double>(a[2 * n], a[2 * n + 1]) * turnA +
                                     std::complex<double>(b[2 * n], b[2 * n + 1]) * turnB;
    wide[2 * n] = static_cast<float>(sum.real());
    wide[2 * n + 1] = static_cast<float>(sum.imag());
  }
  {
    std::ofstream out(dir_ / "wide.f32", std::ios::binary);
    out.write(reinterpret_cast<const char*>(wide.data()),
              static_cast<std::streamsize>(wide.size() * sizeof(float)));
  }
  const std::string raw = "--raw f32le:" + std::to_string(WideRate) + ":2 ";
  for (const char* shift : {"50000", "-40000"}) {
    SCOPED_TRACE(shift);
    const auto run = Shell(Analyze(raw + "--shift " + shift + " " + Path("wide.f32")));
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    ExpectCleanRows(run.Out, 18);
  }
  // Q/I swaps the band's halves: the signal at +50 kHz lies at -50 kHz.
  {
    const auto swapped = Shell("sox -D -t raw -r " + std::to_string(WideRate) +
                               " -e float -b 32 -L -c 2 " + Path("wide.f32") +
                               " -t raw " + Path("wide-qi.f32") + " remix 2 1");
    ASSERT_EQ(swapped.ExitStatus, 0) << swapped.Err;
    const auto run = Shell(Analyze(raw + "--format qi --shift -50000 " + Path("wide-qi.f32")));
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    ExpectCleanRows(run.Out, 18);
  }
  const auto unshifted = Shell(Analyze(raw + Path("wide.f32")));
  bool ok = false;
  const auto rows = ParseTable(unshifted.Out, ok);
  ASSERT_TRUE(ok);
  for (const auto& row : rows) EXPECT_EQ(row.SyncCount, 0);
}

// Bad --raw and --shift values: status 2 and one line naming the problem.
TEST_F(RawInputTest, BadRawOrShift_IsRefusedInOneLine) {
  Generate("g.wav", "--seconds 1");
  ASSERT_EQ(Shell("sox -D " + Path("g.wav") + " -t raw -e signed -b 16 -L " + Path("g.raw"))
                .ExitStatus,
            0);
  struct Case {
    const char* Arguments;
    const char* Named;  // what the message must say
  };
  const Case cases[] = {
      {"--raw s24le:45000:2", "unknown encoding 's24le'"},
      {"--raw s16le:0:2", "not '0'"},
      {"--raw s16le:999:2", "not '999'"},
      {"--raw s16le:10000001:2", "not '10000001'"},
      {"--raw s16le:45000:3", "not '3'"},
      {"--raw s16le:45000", "ENCODING:RATE:CHANNELS"},
      {"--raw s16le:45000:2:1", "ENCODING:RATE:CHANNELS"},
      {"--raw s16le:45000:2 --format if-left --shift 1000", "--format if-left"},
      {"--raw s16le:45000:1 --shift 1000", "--format if-left"},
      {"--raw s16le:45000:2 --shift 22500", "below half its rate (22500 Hz)"},
      {"--raw s16le:45000:2 --shift -30000", "below half its rate"},
      {"--raw s16le:45000:2 --shift abc", "'abc'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arguments);
    const auto run = Shell(Analyze(std::string(c.Arguments) + " " + Path("g.raw")));
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(testing::CountLines(run.Err), 1) << run.Err;
    EXPECT_NE(run.Err.find(c.Named), std::string::npos) << run.Err;
    EXPECT_TRUE(run.Out.empty());
  }
}

}  // namespace
}  // namespace quillon
