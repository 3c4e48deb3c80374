#pragma once
// The tab-separated text outputs of the tools, each a sink on a stdio stream:
// the block table (the analyzer's table; the monitor's rows, the same columns
// after a leading time), the interval summary rows and the event lines. Every
// write and flush of the table and the summary is checked; the first failure
// is kept and every later call fails (a table that lost rows is no table).

#include <cstddef>
#include <cstdio>
#include <string>

#include "tools/output_sink.h"

namespace quillon {

// The columns of a processed block, spelled once for every table: the names,
// and the values in the same order, tab-separated, without a line end.
extern const char* const BlockColumnNames;
int FormatBlockColumns(char* text, std::size_t size, const BlockResult& row);

// Writing to a stream with every call checked.
class CheckedTextSink : public OutputSink {
 public:
  bool Flush() override;
  bool Failed() const { return errno_ != 0; }
  int FailureErrno() const override { return errno_; }
  // "cannot write the table to standard output: No space left on device".
  std::string FailureMessage() const override;

 protected:
  // `out` stays the caller's; `what` ("the table") and `name` ("standard output")
  // say what could not be written where.
  CheckedTextSink(std::FILE* out, const char* what, const char* name)
      : out_(out), what_(what), name_(name) {}
  bool Put(const char* text);
  bool Check(bool written);

  std::FILE* out_;

 private:
  const char* what_;
  const char* name_;
  int errno_ = 0;
};

// One row per block: the block number and its columns, after the record's
// time when the table has a time column.
class BlockTableSink : public CheckedTextSink {
 public:
  enum class Time { Without, Leading };
  BlockTableSink(std::FILE* out, const char* what, const char* name, Time time)
      : CheckedTextSink(out, what, name), time_(time) {}
  // The header line.
  bool Begin() override;
  bool Block(const BlockRecord& block) override;

 private:
  Time time_;
  char columns_[160];
};

// One row per summary interval: time, blocks, seconds without input, share of
// blocks with both sync words (%), mean and lowest quality, mean level, mean
// offset estimate and applied correction (Hz). The means are empty when no
// block came.
class SummaryRowsSink : public CheckedTextSink {
 public:
  SummaryRowsSink(std::FILE* out, const char* what, const char* name)
      : CheckedTextSink(out, what, name) {}
  bool Begin() override;
  bool Block(const BlockRecord&) override { return true; }
  bool Summary(const SummaryFigures& summary) override;
};

// One line per event, handed on at once: "time\tword" and a tab before each
// field, escaped (EscapeEventText) so that the line stays one line of fields
// whatever a name holds. A stream that cannot be written (standard error
// gone) does not end the run: the events are what it would have said.
class EventLinesSink : public OutputSink {
 public:
  explicit EventLinesSink(std::FILE* out) : out_(out) {}
  bool Block(const BlockRecord&) override { return true; }
  bool Event(const EventRecord& event) override;

 private:
  std::FILE* out_;
  std::string line_;
};

}  // namespace quillon
