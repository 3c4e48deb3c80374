// What quillon-monitor writes, without a sound server: the UTC time stamps,
// the per-block row and the interval summary.

#include "tools/monitor_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace quillon {
namespace {

TEST(MonitorRows, TimesAreUtcWithMilliseconds) {
  using namespace std::chrono;
  struct Case {
    int64_t ms;  // since 1970-01-01 00:00 UTC
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {999, "1970-01-01T00:00:00.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1797519789042, "2026-12-17T15:03:09.042Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
  };
  for (const Case& c : cases) {
    char text[40];
    FormatUtcTime(system_clock::time_point(milliseconds(c.ms)), text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.ms;
  }
}

TEST(MonitorRows, ABlockRowIsTheAnalyzersAfterTheTime) {
  BlockResult row;
  row.OffsetEstimateHz = -301;
  row.CorrectionHz = -300;
  row.SyncCount = 2;
  row.QualityPercent = 100;
  row.SignalLevel = 87;
  row.SamplePhase = 5;
  row.SyncOffset = -12;
  row.CarrierPhase = 3;
  char text[200];
  FormatBlockRow(text, sizeof text, "2026-12-17T14:23:09.042Z", 41, row);
  EXPECT_STREQ(text, "2026-12-17T14:23:09.042Z\t41\t-301\t-300\t2\t100\t87\t5\t-12\t3\n");
  // As many columns as the header names.
  const auto columns = [](const std::string& line) {
    return std::count(line.begin(), line.end(), '\t') + 1;
  };
  EXPECT_EQ(columns(text), columns(MonitorBlockHeader));
}

TEST(MonitorRows, NamesInEventsAreEscapedToStayOneLineOfFields) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"alsa_input.usb-radio.analog-stereo", "alsa_input.usb-radio.analog-stereo"},
      {"a\tb\nc", "a\\tb\\nc"},
      {"cr\rlf\n", "cr\\rlf\\n"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0bell\a\x1b del\x7f", 15), "nul\\x00bell\\x07\\x1B del\\x7F"},
      {"Ünïcode ラジオ, comma", "Ünïcode ラジオ, comma"},
      {"\xff\xfe raw", "\xff\xfe raw"},
  };
  for (const Case& c : cases) {
    const std::string shown = EscapeEventText(c.name);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(shown.find_first_of(std::string("\t\n\r\0", 4)), std::string::npos) << shown;
  }
}

BlockResult Block(int sync, int quality, int level, int estimate, int correction) {
  BlockResult row;
  row.SyncCount = sync;
  row.QualityPercent = quality;
  row.SignalLevel = level;
  row.OffsetEstimateHz = estimate;
  row.CorrectionHz = correction;
  return row;
}

TEST(MonitorRows, TheSummaryCountsBlocksAndTheTimeWithoutInput) {
  char text[300];
  IntervalSummary summary;

  // Four blocks, one without both sync words; 2.5 s without input in two stretches,
  // the second still open at the end of the interval.
  BeginInterval(summary, 10000, false);
  AddBlock(summary, Block(2, 100, 80, -300, -300));
  AddBlock(summary, Block(2, 90, 70, -302, -300));
  SetSilent(summary, true, 11000);
  SetSilent(summary, false, 12000);
  AddBlock(summary, Block(1, 40, 60, -280, -290));
  AddBlock(summary, Block(2, 100, 90, -298, -300));
  SetSilent(summary, true, 18500);
  FormatSummaryRow(text, sizeof text, "T", summary, 20000);
  EXPECT_STREQ(text, "T\t4\t2.5\t75.0\t82.5\t40\t75.0\t-295.0\t-297.5\n");

  // An interval that begins silent and stays so: no means.
  BeginInterval(summary, 20000, true);
  SetSilent(summary, true, 21000);  // still silent: counted once
  FormatSummaryRow(text, sizeof text, "T", summary, 80000);
  EXPECT_STREQ(text, "T\t0\t60.0\t\t\t\t\t\t\n");

  const auto columns = [](const std::string& line) {
    return std::count(line.begin(), line.end(), '\t') + 1;
  };
  EXPECT_EQ(columns(text), columns(MonitorSummaryHeader));
}

}  // namespace
}  // namespace quillon
