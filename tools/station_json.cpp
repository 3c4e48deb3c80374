#include "tools/station_json.h"

#include <cstdio>

namespace quillon {

int FormatBlockJson(char* text, std::size_t size, const BlockRecord& block) {
  const BlockResult& r = *block.Result;
  return std::snprintf(
      text, size,
      "{\"type\":\"block\",\"time\":\"%s\",\"block\":%lld,\"offset_estimate_hz\":%d,"
      "\"block_offset_hz\":%d,\"sync_count\":%d,\"quality\":%d,\"signal_level\":%d,"
      "\"sample_phase\":%d,\"sync_offset\":%d,\"carrier_phase\":%d}",
      block.Time != nullptr ? block.Time : "", static_cast<long long>(block.Number),
      r.OffsetEstimateHz, r.CorrectionHz, r.SyncCount, r.QualityPercent, r.SignalLevel,
      r.SamplePhase, r.SyncOffset, r.CarrierPhase);
}

nlohmann::ordered_json EventJson(const EventRecord& event) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["type"] = "event";
  object["time"] = event.Time != nullptr ? event.Time : "";
  object["event"] = event.Word != nullptr ? event.Word : "";
  for (const EventField& field : event.Fields) {
    object[field.Name] = std::string(field.Value);
  }
  return object;
}

nlohmann::ordered_json SummaryJson(const SummaryFigures& s) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["type"] = "summary";
  object["time"] = s.Time != nullptr ? s.Time : "";
  object["blocks"] = s.Blocks;
  object["no_input_s"] = s.SilentSeconds;
  const bool any = s.Blocks > 0;
  object["both_sync_pct"] = any ? nlohmann::ordered_json(s.BothSyncPercent) : nlohmann::ordered_json();
  object["mean_quality"] = any ? nlohmann::ordered_json(s.MeanQuality) : nlohmann::ordered_json();
  object["min_quality"] = any ? nlohmann::ordered_json(s.LowestQuality) : nlohmann::ordered_json();
  object["mean_level"] = any ? nlohmann::ordered_json(s.MeanLevel) : nlohmann::ordered_json();
  object["mean_offset_estimate_hz"] = any ? nlohmann::ordered_json(s.MeanOffsetEstimateHz) : nlohmann::ordered_json();
  object["mean_correction_hz"] = any ? nlohmann::ordered_json(s.MeanCorrectionHz) : nlohmann::ordered_json();
  return object;
}

std::string JsonText(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string ValidUtf8(const std::string& text) {
  return nlohmann::ordered_json::parse(JsonText(nlohmann::ordered_json(text))).get<std::string>();
}

}  // namespace quillon
