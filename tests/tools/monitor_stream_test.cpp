// quillon-monitor on inputs without a sound server: standard input with and
// without a header, fed by real senders (cat, sox) through a shell pipe, and
// its refusals of bad --input and --raw values.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace quillon {
namespace {

using testing::RunShell;
using testing::Tool;

namespace fs = std::filesystem;

// "2026-12-17T14:03:09.042Z" as ms of the day, or -1.
int64_t DayMs(const std::string& stamp) {
  int hours = 0, minutes = 0, seconds = 0, ms = 0;
  if (std::sscanf(stamp.c_str(), "%*d-%*d-%*dT%d:%d:%d.%dZ", &hours, &minutes, &seconds, &ms) != 4) {
    return -1;
  }
  return ((hours * 60LL + minutes) * 60 + seconds) * 1000 + ms;
}

std::vector<std::vector<std::string>> Lines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream fieldsIn(line);
    std::string field;
    while (std::getline(fieldsIn, field, '\t')) fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

// The monitor's rows without their time column: the analyzer's table.
std::string WithoutTimes(const std::string& rows) {
  std::string table;
  for (const auto& fields : Lines(rows)) {
    for (std::size_t i = 1; i < fields.size(); ++i) table += fields[i] + (i + 1 < fields.size() ? "\t" : "\n");
  }
  return table;
}

class MonitorStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quillon-monitor-stream-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "config");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const {
    std::string quoted = "'";
    quoted += (dir_ / name).string();
    quoted += '\'';
    return quoted;
  }
  testing::RunResult Shell(const std::string& command) { return RunShell(command, dir_); }
  // The monitor with a settings folder of its own (no saved input or format).
  std::string Monitor(const std::string& arguments) {
    return "XDG_CONFIG_HOME=" + Path("config") + " " + Tool(QUILLON_MONITOR, arguments);
  }
  void Generate(const std::string& name, const std::string& arguments) {
    const auto run = Shell(Tool(QUILLON_GEN, arguments + " " + Path(name)));
    ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  }

  fs::path dir_;
};

// Standard input, headerless in several encodings and rates or a WAV: every
// whole block gives the analyzer's row of it, then end-of-input and status 0.
TEST_F(MonitorStreamTest, StandardInput_GivesTheAnalyzersRowsThenEndsWithStatus0) {
  Generate("g.wav", "--seconds 3");
  const auto reference = Shell(Tool(QUILLON_ANALYZE, Path("g.wav")));
  ASSERT_EQ(reference.ExitStatus, 0);
  struct Case {
    const char* Sender;  // writes g.wav's samples to standard output
    const char* Options;
    bool SameRows;       // the same samples at 45000 Hz: the same rows
  };
  const Case cases[] = {
      {"sox -D g.wav -t raw -e signed -b 16 -L -", "--raw s16le:45000:2", true},
      {"cat g.wav", "", true},
      {"sox -D g.wav -t wav -", "", true},
      {"sox -D g.wav -r 240000 -t raw -e unsigned -b 8 -", "--raw u8:240000:2", false},
      {"sox -D g.wav -r 48000 -t raw -e float -b 32 -L -", "--raw=f32le:48000:2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sender);
    const auto run = Shell("cd " + Path("") + " && " + c.Sender + " | " +
                           Monitor(std::string("--input - ") + c.Options));
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    const auto events = Lines(run.Err);
    ASSERT_EQ(events.size(), 2u) << run.Err;
    EXPECT_EQ(events[0][1], "started");
    EXPECT_EQ(events[1][1], "end-of-input");
    if (c.SameRows) {
      EXPECT_EQ(WithoutTimes(run.Out), reference.Out);
    }
    bool ok = false;
    const auto rows = testing::ParseTable(WithoutTimes(run.Out), ok);
    ASSERT_TRUE(ok) << run.Out;
    ASSERT_EQ(rows.size(), 18u);
    for (std::size_t i = 3; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].SyncCount, 2) << i;
      EXPECT_EQ(rows[i].Quality, 100) << i;
    }
  }
}

// With --summary the interval so far is written at the end.
TEST_F(MonitorStreamTest, StandardInputEnd_WritesTheSummarySoFar) {
  Generate("g.wav", "--seconds 2");
  const auto run = Shell("cat " + Path("g.wav") + " | " + Monitor("--input - --summary 60"));
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  const auto rows = Lines(run.Out);
  ASSERT_EQ(rows.size(), 2u) << run.Out;
  EXPECT_EQ(rows[1][1], "12");  // blocks in the interval
}

// A sender that stops for 5 s: no-input about a second after the last block,
// and rows again at once when it sends again.
TEST_F(MonitorStreamTest, SenderPausing_GivesNoInputThenRowsAgain) {
  Generate("g.wav", "--seconds 2");
  const auto run = Shell("(sox -D " + Path("g.wav") + " -t raw -e signed -b 16 -L -; sleep 5; date -u +%H:%M:%S.%3N >" +
                         Path("back") + "; sox -D " + Path("g.wav") +
                         " -t raw -e signed -b 16 -L -) | " +
                         Monitor("--input - --raw s16le:45000:2"));
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  const auto rows = Lines(run.Out);
  // 12 whole blocks and a part; the part completed by the second sending.
  ASSERT_EQ(rows.size(), 26u) << run.Out;
  const auto events = Lines(run.Err);
  ASSERT_EQ(events.size(), 4u) << run.Err;
  EXPECT_EQ(events[1][1], "no-input");
  EXPECT_EQ(events[2][1], "input-back");
  EXPECT_EQ(events[3][1], "end-of-input");
  const int64_t lastBefore = DayMs(rows[12][0]);
  const int64_t noInput = DayMs(events[1][0]);
  EXPECT_GE(noInput - lastBefore, 900);
  EXPECT_LE(noInput - lastBefore, 1500);
  int hours = 0, minutes = 0;
  double seconds = 0;
  ASSERT_EQ(std::sscanf(testing::ReadWholeFile(dir_ / "back").c_str(), "%d:%d:%lf", &hours,
                        &minutes, &seconds),
            3);
  const int64_t back = (hours * 60LL + minutes) * 60000 + static_cast<int64_t>(seconds * 1000);
  EXPECT_LE(DayMs(rows[13][0]) - back, 1500);
  EXPECT_LE(DayMs(events[2][0]) - back, 1500);
}

// A wide complex band from a pipe, the wanted signal at +50 kHz and another at
// -40 kHz: --shift gives the wanted one's clean rows.
TEST_F(MonitorStreamTest, ShiftedChannelFromAPipe_GivesCleanRows) {
  constexpr int Rate = 180000;
  std::vector<std::vector<float>> signals;
  for (const char* seed : {"5", "6"}) {
    Generate("s.wav", std::string("--seconds 3 --seed ") + seed);
    ASSERT_EQ(Shell("sox -D " + Path("s.wav") + " -r " + std::to_string(Rate) +
                    " -t raw -e float -b 32 -L " + Path("s.f32"))
                  .ExitStatus,
              0);
    const std::string bytes = testing::ReadWholeFile(dir_ / "s.f32");
    signals.emplace_back(bytes.size() / sizeof(float));
    std::memcpy(signals.back().data(), bytes.data(), signals.back().size() * sizeof(float));
  }
  ASSERT_EQ(signals[0].size(), signals[1].size());
  std::vector<float> wide(signals[0].size());
  const double places[] = {50000, -40000};
  for (std::size_t n = 0; n < wide.size() / 2; ++n) {
    std::complex<double> sum;
    for (int k = 0; k < 2; ++k) {
      sum += std::complex<double>(signals[k][2 * n], signals[k][2 * n + 1]) *
             std::polar(1.0, 2 * M_PI * places[k] * static_cast<double>(n) / Rate);
    }
    wide[2 * n] = static_cast<float>(sum.real());
    wide[2 * n + 1] = static_cast<float>(sum.imag());
  }
  {
    std::ofstream out(dir_ / "wide.f32", std::ios::binary);
    out.write(reinterpret_cast<const char*>(wide.data()),
              static_cast<std::streamsize>(wide.size() * sizeof(float)));
  }
  const auto run = Shell("cat " + Path("wide.f32") + " | " +
                         Monitor("--input - --raw f32le:180000:2 --shift 50000"));
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  bool ok = false;
  const auto rows = testing::ParseTable(WithoutTimes(run.Out), ok);
  ASSERT_TRUE(ok) << run.Out;
  ASSERT_GE(rows.size(), 16u);
  for (std::size_t i = 3; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].SyncCount, 2) << i;
    EXPECT_EQ(rows[i].Quality, 100) << i;
  }
}

// More than 0.1 % of 10 s of samples at full scale is said; a clean signal is not.
TEST_F(MonitorStreamTest, FullScaleSamples_AreSaidAsClipping) {
  Generate("g.wav", "--seconds 11");
  struct Case {
    const char* Effect;  // sox's effect on the way
    bool Clipping;
  };
  const Case cases[] = {{"vol 1", false}, {"vol 3", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Effect);
    const auto run = Shell("sox -D " + Path("g.wav") + " -t raw -e signed -b 16 -L - " + c.Effect +
                           " 2>/dev/null | " + Monitor("--input - --raw s16le:45000:2"));
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    const auto events = Lines(run.Err);
    ASSERT_EQ(events.size(), c.Clipping ? 3u : 2u) << run.Err;
    if (c.Clipping) {
      EXPECT_EQ(events[1][1], "clipping");
      EXPECT_NE(events[1][2].find("% of the samples of 10 s at full scale"), std::string::npos);
    }
    EXPECT_EQ(events.back()[1], "end-of-input");
  }
}

// Bad --input, --raw and input: status 2 and one line naming the problem.
TEST_F(MonitorStreamTest, BadInput_IsRefusedInOneLine) {
  ASSERT_EQ(Shell("head -c 100000 /dev/urandom >" + Path("junk")).ExitStatus, 0);
  struct Case {
    const char* Command;
    const char* Named;
  };
  const Case cases[] = {
      {"--input nowhere", "unknown source 'nowhere'"},
      {"--input udp:0", "not '0'"},
      {"--input udp:70000", "not '70000'"},
      {"--input tcp:localhost", "'localhost' is not HOST:PORT"},
      {"--input tcp:localhost:x", "not 'x'"},
      {"--input - --raw s16le:0:2", "not '0'"},
      {"--input - --raw s16le:45000:3", "not '3'"},
      {"--input - --raw mp3:45000:2", "unknown encoding 'mp3'"},
      {"--raw s16le:45000:2", "not the sound server"},
      {"--device x --input -", "give one"},
      {"--input - --raw s16le:45000:2 --format if-left --shift 100", "--format if-left"},
      {"--input - --raw s16le:45000:2 --shift 22500", "below half its rate"},
      {"--input -", "is not a recording"},
      {"--input rtl_tcp:localhost:1234", "needs --freq HZ"},
      {"--input - --freq 100000", "belong to --input rtl_tcp:"},
      {"--input rtl_tcp:localhost:1234 --freq 0", "not '0'"},
      {"--input rtl_tcp:localhost:1234 --freq 1e8", "not '1e8'"},
      {"--input rtl_tcp:localhost:1234 --freq 100000000 --rate 200000", "not '200000'"},
      {"--input rtl_tcp:localhost:1234 --freq 100000000 --gain loud", "not 'loud'"},
      {"--input rtl_tcp:localhost:1234 --freq 100000000 --ppm 5000", "not '5000'"},
      {"--input rtl_tcp:localhost:1234 --freq 100000000 --shift 1000", "no --raw or --shift"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command);
    const auto run = Shell("cat " + Path("junk") + " | " + Monitor(c.Command));
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(testing::CountLines(run.Err), 1) << run.Err;
    EXPECT_NE(run.Err.find(c.Named), std::string::npos) << run.Err;
    EXPECT_TRUE(run.Out.empty()) << run.Out;
  }
}

}  // namespace
}  // namespace quillon
