#pragma once
// Where a run hands what it produces: each processed block, each event, each
// interval summary, and the end. The analyzer's table and plot, the monitor's
// rows and summary, the symbols, and the station's outputs are sinks; the loop
// that runs the chain gives every sink the same records and knows nothing of
// what a sink writes. A record is valid only during the call that gives it.
//
// Block and Event are called from the processing loop: a sink does no work
// there that can block (a network write is handed to its own thread) and
// allocates nothing per block once running.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/block_chain.h"
#include "app/receiver.h"

namespace quillon {

// One processed block.
struct BlockRecord {
  int64_t Number = 0;                    // 0, 1, 2, ... in the order processed
  const char* Time = nullptr;            // UTC, ISO 8601 with ms (live runs); nullptr in the analyzer
  const BlockResult* Result = nullptr;   // the block's figures
  const SampleBuffers* Buffers = nullptr;  // the block's symbols and constellation
};

// One named part of an event, as it is: a sink escapes it for its own format.
struct EventField {
  const char* Name;  // "device", "format", "detail", ...
  std::string_view Value;
  // A tab-separated line writes "Name: " before the value (where the value
  // alone would not say what it is).
  bool Labelled = false;
};

// One event ("no-input", "started", "rate", ...): the word and its fields in
// the order a tab-separated line writes them.
struct EventRecord {
  const char* Time = nullptr;  // UTC, ISO 8601 with ms
  const char* Word = nullptr;
  std::span<const EventField> Fields;
};

// The figures of one summary interval, computed once for every sink.
struct SummaryFigures {
  const char* Time = nullptr;  // the end of the interval, UTC, ISO 8601 with ms
  int64_t Blocks = 0;
  double SilentSeconds = 0;    // how long nothing arrived in the interval
  // The rest is valid only when Blocks > 0.
  double BothSyncPercent = 0;  // share of blocks with both sync words
  double MeanQuality = 0;
  int LowestQuality = 0;
  double MeanLevel = 0;
  double MeanOffsetEstimateHz = 0;
  double MeanCorrectionHz = 0;
  // How much signal the figures cover, where the run knows it (the analyzer:
  // the recording as read); 0 otherwise.
  double SignalSeconds = 0;
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Each returns false when the sink failed; the loop then stops and asks
  // FailureErrno/FailureMessage (EPIPE: the reader went away).
  // The run has input: a sink writes what precedes the records (a header).
  virtual bool Begin() { return true; }
  virtual bool Block(const BlockRecord& block) = 0;
  virtual bool Event(const EventRecord& /*event*/) { return true; }
  virtual bool Summary(const SummaryFigures& /*summary*/) { return true; }
  // Hands on what was written so far (each block of a live run, or of a
  // recording that arrives through a pipe; and once the records are over).
  virtual bool Flush() { return true; }
  // The run has ended (a signal, the end of the input): everything is handed on.
  virtual bool End() { return true; }
  virtual int FailureErrno() const { return 0; }
  virtual std::string FailureMessage() const { return {}; }
};

}  // namespace quillon
