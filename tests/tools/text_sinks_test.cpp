// The tools' tab-separated outputs as sinks: the block table with and without
// its time column, the summary rows, the event lines, a stream that fails, and
// the list that gives every sink the same records.

#include "tools/text_sinks.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/monitor_rows.h"
#include "tools/sink_list.h"

namespace quillon {
namespace {

// A stream into memory; Text() closes it and gives what was written.
class MemoryStream {
 public:
  MemoryStream() : out_(open_memstream(&text_, &size_)) {}
  ~MemoryStream() {
    if (out_ != nullptr) std::fclose(out_);
    std::free(text_);
  }
  std::FILE* Out() const { return out_; }
  std::string Text() {
    std::fclose(out_);
    out_ = nullptr;
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* out_;
};

long Columns(const std::string& line) { return std::count(line.begin(), line.end(), '\t') + 1; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

TEST(TextSinks, TheBlockTableSpellsTheColumnsOnceWithOrWithoutTheTime) {
  BlockResult row;
  row.OffsetEstimateHz = -301;
  row.CorrectionHz = -300;
  row.SyncCount = 2;
  row.QualityPercent = 100;
  row.SignalLevel = 87;
  row.SamplePhase = 5;
  row.SyncOffset = -12;
  row.CarrierPhase = 3;
  const SampleBuffers* noBuffers = nullptr;
  struct Case {
    BlockTableSink::Time time;
    const char* stamp;
    std::string text;
  };
  const Case cases[] = {
      // The analyzer's table: no time, even when the record has one.
      {BlockTableSink::Time::Without, "2026-12-17T14:23:09.042Z",
       "block\toffset_estimate_hz\tblock_offset_hz\tsync_count\tquality\tsignal_level\t"
       "sample_phase\tsync_offset\tcarrier_phase\n"
       "41\t-301\t-300\t2\t100\t87\t5\t-12\t3\n"},
      // The monitor's rows: the same columns after the time.
      {BlockTableSink::Time::Leading, "2026-12-17T14:23:09.042Z",
       "time\tblock\toffset_estimate_hz\tblock_offset_hz\tsync_count\tquality\tsignal_level\t"
       "sample_phase\tsync_offset\tcarrier_phase\n"
       "2026-12-17T14:23:09.042Z\t41\t-301\t-300\t2\t100\t87\t5\t-12\t3\n"},
  };
  for (const Case& c : cases) {
    MemoryStream stream;
    BlockTableSink table(stream.Out(), "the table", "memory", c.time);
    EXPECT_TRUE(table.Begin());
    EXPECT_TRUE(table.Block({41, c.stamp, &row, noBuffers}));
    EXPECT_TRUE(table.Flush());
    const std::string text = stream.Text();
    EXPECT_EQ(text, c.text);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Columns(lines[0]), Columns(lines[1]));
  }
}

TEST(TextSinks, SummaryRowsHaveTheHeadersColumnsWithAndWithoutBlocks) {
  SummaryFigures figures;
  figures.Time = "T";
  figures.Blocks = 4;
  figures.SilentSeconds = 2.5;
  figures.BothSyncPercent = 75;
  figures.MeanQuality = 82.5;
  figures.LowestQuality = 40;
  figures.MeanLevel = 75;
  figures.MeanOffsetEstimateHz = -295;
  figures.MeanCorrectionHz = -297.5;
  SummaryFigures empty;
  empty.Time = "U";
  empty.SilentSeconds = 60;

  MemoryStream stream;
  SummaryRowsSink rows(stream.Out(), "the summary", "memory");
  EXPECT_TRUE(rows.Begin());
  EXPECT_TRUE(rows.Summary(figures));
  EXPECT_TRUE(rows.Summary(empty));
  const std::vector<std::string> lines = Lines(stream.Text());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "time\tblocks\tno_input_s\tboth_sync_pct\tmean_quality\tmin_quality\tmean_level\t"
            "mean_offset_estimate_hz\tmean_correction_hz");
  EXPECT_EQ(lines[1], "T\t4\t2.5\t75.0\t82.5\t40\t75.0\t-295.0\t-297.5");
  EXPECT_EQ(lines[2], "U\t0\t60.0\t\t\t\t\t\t");
  EXPECT_EQ(Columns(lines[1]), Columns(lines[0]));
  EXPECT_EQ(Columns(lines[2]), Columns(lines[0]));
}

TEST(TextSinks, EventLinesEscapeTheFieldsAndLabelTheOnesThatSaySo) {
  struct Case {
    const char* word;
    std::vector<EventField> fields;
    const char* line;
  };
  const std::string tabbed = "usb\tradio\n";
  const std::string rate = "slow\t95%";
  const Case cases[] = {
      {"no-input", {}, "T\tno-input\n"},
      {"started",
       {{"device", tabbed}, {"format", "if-left"}},
       "T\tstarted\tusb\\tradio\\n\tif-left\n"},
      {"started", {{"device", ""}, {"format", "iq"}}, "T\tstarted\t\tiq\n"},
      {"waiting",
       {{"wanted", "a real input"}, {"inputs", "mic\\1, line", true}},
       "T\twaiting\ta real input\tinputs: mic\\\\1, line\n"},
      // One field as it comes, its tab escaped like any other.
      {"device-gone", {{"detail", rate}}, "T\tdevice-gone\tslow\\t95%\n"},
  };
  for (const Case& c : cases) {
    MemoryStream stream;
    EventLinesSink events(stream.Out());
    EXPECT_TRUE(events.Event({"T", c.word, c.fields}));
    EXPECT_EQ(stream.Text(), c.line);
  }
}

// What the monitor says of its input, as event lines: each report's fields.
TEST(TextSinks, InputReportsGiveTheirEventsFields) {
  struct Case {
    InputReport report;
    const char* wanted;
    const char* line;
  };
  const Case cases[] = {
      {{InputEvent::Started, "rx\tin"}, "", "T\tstarted\trx\\tin\tif-left\n"},
      {{InputEvent::Waiting, "mic, line"}, "", "T\twaiting\ta real input\tinputs: mic, line\n"},
      {{InputEvent::Waiting, ""}, "rx_in", "T\twaiting\trx_in\tinputs: \n"},
      // The rate's state and figure are two fields, not one with a tab in it.
      {{InputEvent::Rate, "slow\t95%"}, "", "T\trate\tslow\t95%\n"},
      {{InputEvent::Rate, "real-time\t100%"}, "", "T\trate\treal-time\t100%\n"},
      {{InputEvent::DeviceGone, "rx_in"}, "", "T\tdevice-gone\trx_in\n"},
      {{InputEvent::NoInput, ""}, "", "T\tno-input\n"},
  };
  for (const Case& c : cases) {
    EventField fields[2] = {{"", {}}, {"", {}}};
    const int count = InputReportFields(c.report, "if-left", c.wanted, fields);
    MemoryStream stream;
    EventLinesSink events(stream.Out());
    EXPECT_TRUE(events.Event({"T", InputEventWord(c.report.Event),
                              std::span<const EventField>(fields, count)}));
    EXPECT_EQ(stream.Text(), c.line) << c.report.Detail;
  }
}

// A stream whose first write fails (the disc full for a moment) and whose later
// writes arrive.
class FlakyStream {
 public:
  FlakyStream() {
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
      auto& self = *static_cast<FlakyStream*>(cookie);
      if (self.failNext_) {
        self.failNext_ = false;
        errno = ENOSPC;
        return -1;
      }
      self.written_.append(data, size);
      return static_cast<ssize_t>(size);
    };
    out_ = fopencookie(this, "w", io);
  }
  ~FlakyStream() { std::fclose(out_); }
  std::FILE* Out() const { return out_; }
  const std::string& Written() const { return written_; }

 private:
  std::FILE* out_;
  bool failNext_ = true;
  std::string written_;
};

TEST(TextSinks, AFailedWriteIsKeptAndSaysWhatAndWhere) {
  FlakyStream stream;
  BlockResult row{};
  const SampleBuffers* noBuffers = nullptr;
  BlockTableSink rows(stream.Out(), "the rows", "standard output", BlockTableSink::Time::Leading);
  EXPECT_TRUE(rows.Begin());  // into the stream's buffer
  EXPECT_FALSE(rows.Flush());
  EXPECT_EQ(rows.FailureErrno(), ENOSPC);
  EXPECT_EQ(rows.FailureMessage(),
            "cannot write the rows to standard output: No space left on device");
  // The stream would take more now, but a table that lost its header is no table:
  // the first failure stands and nothing more is handed on.
  std::clearerr(stream.Out());
  EXPECT_FALSE(rows.Block({0, "T", &row, noBuffers}));
  EXPECT_FALSE(rows.Flush());
  EXPECT_EQ(rows.FailureErrno(), ENOSPC);
  EXPECT_EQ(stream.Written(), "");
}

// Counts what it is given; fails its blocks when told to.
class CountingSink : public OutputSink {
 public:
  explicit CountingSink(bool fail) : fail_(fail) {}
  bool Block(const BlockRecord&) override {
    ++blocks;
    return !fail_;
  }
  bool Summary(const SummaryFigures&) override {
    ++summaries;
    return true;
  }
  int blocks = 0, summaries = 0;

 private:
  bool fail_;
};

TEST(TextSinks, TheListGivesEverySinkTheRecordAndStopsAtTheFirstFailure) {
  CountingSink first(false), failing(true), last(false);
  SinkList list;
  list.Add(first);
  list.Add(failing);
  list.Add(last);
  const BlockResult row{};
  const SampleBuffers* noBuffers = nullptr;
  EXPECT_EQ(list.Summary(SummaryFigures{}), nullptr);
  EXPECT_EQ(list.Block({0, nullptr, &row, noBuffers}), &failing);
  EXPECT_EQ(first.summaries + failing.summaries + last.summaries, 3);
  EXPECT_EQ(first.blocks, 1);
  EXPECT_EQ(failing.blocks, 1);
  EXPECT_EQ(last.blocks, 0);
}

}  // namespace
}  // namespace quillon
