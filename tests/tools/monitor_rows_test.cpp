// What the tools' outputs are given, without a sound server: the UTC time
// stamps, the escaped names, and the figures of a summary interval.

#include "tools/monitor_rows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/text_sinks.h"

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

// The summary row the figures of an interval give.
std::string SummaryRow(const IntervalSummary& summary, int64_t nowMs) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  SummaryRowsSink sink(out, "the summary", "memory");
  EXPECT_TRUE(sink.Summary(SummaryFiguresOf(summary, nowMs, "T")));
  std::fclose(out);
  std::string row(text, size);
  std::free(text);
  return row;
}

TEST(MonitorRows, TheSummaryCountsBlocksAndTheTimeWithoutInput) {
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
  EXPECT_EQ(SummaryRow(summary, 20000), "T\t4\t2.5\t75.0\t82.5\t40\t75.0\t-295.0\t-297.5\n");

  // An interval that begins silent and stays so: no means.
  BeginInterval(summary, 20000, true);
  SetSilent(summary, true, 21000);  // still silent: counted once
  EXPECT_EQ(SummaryRow(summary, 80000), "T\t0\t60.0\t\t\t\t\t\t\n");
}

}  // namespace
}  // namespace quillon
