#pragma once
// --json: one JSON object per line on a stream (standard output) in place of
// the tab-separated rows, flushed per line so that a reader follows it live.

#include <cstdio>
#include <string>

#include "tools/output_sink.h"

namespace quillon {

class JsonLinesSink : public OutputSink {
 public:
  // `blocks`: a line per block (no --summary); `summaries`: a line per interval.
  JsonLinesSink(std::FILE* out, bool blocks, bool summaries)
      : out_(out), blocks_(blocks), summaries_(summaries) {}

  bool Block(const BlockRecord& block) override;
  bool Event(const EventRecord& event) override;
  bool Summary(const SummaryFigures& summary) override;
  int FailureErrno() const override { return errno_; }
  std::string FailureMessage() const override;

 private:
  bool Write(const char* text, std::size_t size);

  std::FILE* out_;
  bool blocks_, summaries_;
  int errno_ = 0;
  char line_[512] = {};
};

}  // namespace quillon
