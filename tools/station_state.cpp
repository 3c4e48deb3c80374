/*
 * Keeps running counters and the latest figures, and renders copies of them as OpenMetrics text or
 * JSON. The record methods change the state under one mutex and Take copies it whole under the
 * same mutex, so a reader sees no half-written block. MetricsText and StatusJson work on such a
 * copy without the lock, so slow formatting does not hold up the writers.
 */
#include "tools/station_state.h"

#include <cstdio>
#include <cstring>

#include "tools/station_json.h"

namespace quillon {

StationState::StationState(std::string version, std::string device, std::string format) {
  state_.Version = std::move(version);
  state_.Device = std::move(device);
  state_.Format = std::move(format);
}

void StationState::Block(const BlockRecord& block) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++state_.Blocks;
  state_.SyncWords += block.Result->SyncCount;
  // A block is itself proof of input, so the state recovers even without an "input-back" event.
  state_.InputUp = true;
  state_.AnyBlock = true;
  state_.BlockNumber = block.Number;
  state_.Block = *block.Result;
  // A longer time is cut to 39 characters and still terminated.
  std::snprintf(state_.BlockTime, sizeof state_.BlockTime, "%s",
                block.Time != nullptr ? block.Time : "");
}

void StationState::Event(const EventRecord& event) {
  // Built before the lock is taken, which keeps this allocation out of the locked part.
  const std::string word = event.Word != nullptr ? event.Word : "";
  const std::lock_guard<std::mutex> lock(mutex_);
  ++state_.Events[word];
  // Words not listed in these two branches leave InputUp as it was, so an unrelated event does not
  // change it.
  if (word == "no-input" || word == "server-lost" || word == "device-gone" || word == "waiting") {
    state_.InputUp = false;
  } else if (word == "input-back") {
    state_.InputUp = true;
  }
  if (word == "started") {
    // The constructor may be given an empty device; the name then comes from this event.
    for (const EventField& field : event.Fields) {
      if (std::strcmp(field.Name, "device") == 0) state_.Device = std::string(field.Value);
    }
  }
}

void StationState::Summary(const SummaryFigures& summary) {
  // The conversion to JSON runs before the lock; only the move happens under it.
  nlohmann::ordered_json object = SummaryJson(summary);
  const std::lock_guard<std::mutex> lock(mutex_);
  // Adds up, so each summary must cover only its own interval: 1.5 s and then 2 s give 3.5.
  state_.NoInputSeconds += summary.SilentSeconds;
  state_.Summary = std::move(object);
}

void StationState::SetMqtt(bool used, bool connected) {
  const std::lock_guard<std::mutex> lock(mutex_);
  state_.MqttUsed = used;
  state_.MqttConnected = connected;
}

StationSnapshot StationState::Take() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

namespace {

// A label value: UTF-8, with backslash, quote and line feed escaped.
std::string LabelValue(const std::string& text) {
  // Going byte by byte works in UTF-8: the bytes of multi-byte characters are 0x80 or more and
  // cannot match the three escaped ones. The value a"b becomes a\"b.
  std::string escaped;
  for (const char ch : ValidUtf8(text)) {
    if (ch == '\\') {
      escaped += "\\\\";
    } else if (ch == '"') {
      escaped += "\\\"";
    } else if (ch == '\n') {
      escaped += "\\n";
    } else {
      escaped += ch;
    }
  }
  return escaped;
}

void Family(std::string& text, const char* name, const char* type, const char* help) {
  text += "# TYPE ";
  text += name;
  text += ' ';
  text += type;
  text += "\n# HELP ";
  text += name;
  text += ' ';
  text += help;
  text += '\n';
}

void Sample(std::string& text, const char* name, double value) {
  char line[160];
  // 17 significant digits are enough to read back the same double.
  std::snprintf(line, sizeof line, "%s %.17g\n", name, value);
  text += line;
}

}  // namespace

std::string MetricsText(const StationSnapshot& s) {
  std::string text;
  // OpenMetrics names a counter family without the suffix and its sample with _total, so the two
  // names must differ.
  Family(text, "quillon_blocks", "counter", "Blocks processed.");
  Sample(text, "quillon_blocks_total", static_cast<double>(s.Blocks));
  Family(text, "quillon_sync_words", "counter", "Sync words found, summed over the blocks.");
  Sample(text, "quillon_sync_words_total", static_cast<double>(s.SyncWords));
  Family(text, "quillon_no_input_seconds", "counter",
         "Seconds without input, counted at the end of each summary interval.");
  Sample(text, "quillon_no_input_seconds_total", s.NoInputSeconds);
  Family(text, "quillon_events", "counter", "Events by their word.");
  for (const auto& [word, count] : s.Events) {
    text += "quillon_events_total{event=\"" + LabelValue(word) + "\"} " + std::to_string(count) +
            "\n";
  }
  Family(text, "quillon_input_up", "gauge", "1 while blocks arrive from the input, else 0.");
  Sample(text, "quillon_input_up", s.InputUp ? 1 : 0);
  // The latest block's figures, once there is one.
  Family(text, "quillon_quality", "gauge", "The latest block's quality in percent.");
  // Before the first block the family is declared without a sample; a 0 would look like a
  // measurement.
  if (s.AnyBlock) Sample(text, "quillon_quality", s.Block.QualityPercent);
  Family(text, "quillon_level", "gauge", "The latest block's signal level, 0 to 100.");
  if (s.AnyBlock) Sample(text, "quillon_level", s.Block.SignalLevel);
  Family(text, "quillon_offset_estimate_hz", "gauge", "The latest block's offset estimate in Hz.");
  if (s.AnyBlock) Sample(text, "quillon_offset_estimate_hz", s.Block.OffsetEstimateHz);
  Family(text, "quillon_correction_hz", "gauge",
         "The frequency correction applied to the latest block in Hz.");
  if (s.AnyBlock) Sample(text, "quillon_correction_hz", s.Block.CorrectionHz);
  if (s.MqttUsed) {
    Family(text, "quillon_mqtt_connected", "gauge", "1 while the broker is connected, else 0.");
    Sample(text, "quillon_mqtt_connected", s.MqttConnected ? 1 : 0);
  }
  Family(text, "quillon_station", "info", "The program's version, the input and its format.");
  // An info metric carries its content in the labels, and its value is always 1.
  text += "quillon_station_info{version=\"" + LabelValue(s.Version) + "\",device=\"" +
          LabelValue(s.Device) + "\",format=\"" + LabelValue(s.Format) + "\"} 1\n";
  // OpenMetrics requires this as the last line, which lets a reader notice text that was cut
  // short.
  text += "# EOF\n";
  return text;
}

nlohmann::ordered_json StatusJson(const StationSnapshot& s) {
  nlohmann::ordered_json status = nlohmann::ordered_json::object();
  status["version"] = s.Version;
  status["device"] = s.Device;
  status["format"] = s.Format;
  status["input"] = s.InputUp ? "up" : "down";
  status["blocks_total"] = s.Blocks;
  status["sync_words_total"] = s.SyncWords;
  status["no_input_seconds_total"] = s.NoInputSeconds;
  if (s.AnyBlock) {
    // A brace list of pairs whose first items are strings becomes a JSON object, not an array.
    status["block"] = {{"time", s.BlockTime},
                       {"block", s.BlockNumber},
                       {"offset_estimate_hz", s.Block.OffsetEstimateHz},
                       {"block_offset_hz", s.Block.CorrectionHz},
                       {"sync_count", s.Block.SyncCount},
                       {"quality", s.Block.QualityPercent},
                       {"signal_level", s.Block.SignalLevel}};
  } else {
    status["block"] = nullptr;
  }
  status["summary"] = s.Summary;
  // Set before the loop so that no events gives {} instead of a missing key.
  status["events_total"] = nlohmann::ordered_json::object();
  for (const auto& [word, count] : s.Events) status["events_total"][word] = count;
  if (s.MqttUsed) status["mqtt_connected"] = s.MqttConnected;
  return status;
}

}  // namespace quillon
