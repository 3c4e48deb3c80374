/*
 * Passes each record to the owned sinks in order through Each, which stops at the first failure
 * and remembers that sink, so the failure queries can answer for it.
 */
#include "tools/station_outputs.h"

namespace quillon {

bool StationOutputs::Block(const BlockRecord& block) {
  return Each([&](OutputSink& sink) { return sink.Block(block); });
}
bool StationOutputs::Event(const EventRecord& event) {
  return Each([&](OutputSink& sink) { return sink.Event(event); });
}
bool StationOutputs::Summary(const SummaryFigures& summary) {
  return Each([&](OutputSink& sink) { return sink.Summary(summary); });
}
bool StationOutputs::End() {
  return Each([](OutputSink& sink) { return sink.End(); });
}

}  // namespace quillon
