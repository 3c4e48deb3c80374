#pragma once
// What the station's readers ask for at any time (/metrics, /status): the
// counters and the latest figures, kept by a sink on the receiver's thread
// under a short lock and copied out by the server's threads. The receiver
// never waits for a reader longer than a copy of a few numbers.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/output_sink.h"

namespace quillon {

struct StationSnapshot {
  std::string Version, Device, Format;
  int64_t Blocks = 0;
  int64_t SyncWords = 0;
  double NoInputSeconds = 0;  // the closed summary intervals' time without input
  bool InputUp = false;       // blocks arrive
  bool AnyBlock = false;      // the figures below are valid
  char BlockTime[40] = {};
  int64_t BlockNumber = 0;
  BlockResult Block;
  std::map<std::string, int64_t> Events;  // how many of each word
  nlohmann::ordered_json Summary;         // the latest, null before the first
  bool MqttUsed = false, MqttConnected = false;
};

class StationState {
 public:
  StationState(std::string version, std::string device, std::string format);

  void Block(const BlockRecord& block);
  void Event(const EventRecord& event);
  void Summary(const SummaryFigures& summary);
  void SetMqtt(bool used, bool connected);
  StationSnapshot Take() const;

 private:
  mutable std::mutex mutex_;
  StationSnapshot state_;
};

// The sink that keeps a StationState.
class StationStateSink : public OutputSink {
 public:
  explicit StationStateSink(StationState& state) : state_(state) {}
  bool Block(const BlockRecord& block) override {
    state_.Block(block);
    return true;
  }
  bool Event(const EventRecord& event) override {
    state_.Event(event);
    return true;
  }
  bool Summary(const SummaryFigures& summary) override {
    state_.Summary(summary);
    return true;
  }

 private:
  StationState& state_;
};

// GET /metrics: the OpenMetrics text of a snapshot.
std::string MetricsText(const StationSnapshot& state);
// GET /status: the snapshot as one JSON object.
nlohmann::ordered_json StatusJson(const StationSnapshot& state);

}  // namespace quillon
