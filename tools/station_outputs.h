#pragma once
// The monitor's station outputs (--json, --http, --mqtt, the service manager's
// notifications), owned together and given to the monitor's outputs as one
// sink: each of them gets every block, event and summary, in the order added.

#include <memory>
#include <string>
#include <vector>

#include "tools/output_sink.h"

namespace quillon {

class StationOutputs : public OutputSink {
 public:
  void Add(std::unique_ptr<OutputSink> sink) { sinks_.push_back(std::move(sink)); }
  bool Empty() const { return sinks_.empty(); }
  // Keeps what the sinks share for as long as they run.
  void Keep(std::shared_ptr<void> shared) { kept_.push_back(std::move(shared)); }

  // Each gives the record to every sink; false when one failed (asked by
  // FailureErrno/FailureMessage).
  bool Block(const BlockRecord& block) override;
  bool Event(const EventRecord& event) override;
  bool Summary(const SummaryFigures& summary) override;
  bool End() override;
  int FailureErrno() const override { return failed_ != nullptr ? failed_->FailureErrno() : 0; }
  std::string FailureMessage() const override {
    return failed_ != nullptr ? failed_->FailureMessage() : std::string();
  }

 private:
  template <typename Call>
  bool Each(const Call& call) {
    for (const auto& sink : sinks_) {
      if (!call(*sink)) {
        failed_ = sink.get();
        return false;
      }
    }
    return true;
  }

  std::vector<std::shared_ptr<void>> kept_;  // destroyed after the sinks
  std::vector<std::unique_ptr<OutputSink>> sinks_;
  OutputSink* failed_ = nullptr;
};

}  // namespace quillon
