#pragma once
// The outputs of one run: every sink is given the same records, in the order
// the sinks were added. A new output is one more sink here; the loop that
// runs the chain does not change.

#include <vector>

#include "tools/output_sink.h"

namespace quillon {

class SinkList {
 public:
  // `sink` stays the caller's and must outlive the list's use.
  void Add(OutputSink& sink) { sinks_.push_back(&sink); }
  bool Empty() const { return sinks_.empty(); }

  // Each gives the record to every sink in turn and returns the first sink
  // that failed (the ones after it are not given the record), nullptr when
  // none did.
  OutputSink* Begin() {
    return Each([](OutputSink& sink) { return sink.Begin(); });
  }
  OutputSink* Block(const BlockRecord& block) {
    return Each([&](OutputSink& sink) { return sink.Block(block); });
  }
  OutputSink* Event(const EventRecord& event) {
    return Each([&](OutputSink& sink) { return sink.Event(event); });
  }
  OutputSink* Summary(const SummaryFigures& summary) {
    return Each([&](OutputSink& sink) { return sink.Summary(summary); });
  }
  OutputSink* Flush() {
    return Each([](OutputSink& sink) { return sink.Flush(); });
  }
  OutputSink* End() {
    return Each([](OutputSink& sink) { return sink.End(); });
  }

 private:
  template <typename Give>
  OutputSink* Each(const Give& give) {
    for (OutputSink* sink : sinks_) {
      if (!give(*sink)) return sink;
    }
    return nullptr;
  }

  std::vector<OutputSink*> sinks_;
};

}  // namespace quillon
