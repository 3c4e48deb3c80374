/*
 * Turns blocks, events and summaries into JSON. Blocks are formatted straight into the caller's
 * buffer by pairing column names with values in the same order; events and summaries become
 * objects that keep their keys in insertion order. JsonText turns those objects into text, and
 * ValidUtf8 reuses it to repair a plain string.
 */
#include "tools/station_json.h"

#include <cstdio>
#include <cstring>

#include "tools/text_sinks.h"

namespace quillon {

// The row's columns under the names the tab-separated table gives them, their
// values as the table writes them (whole numbers, so JSON numbers as they are).
int FormatBlockJson(char* text, std::size_t size, const BlockRecord& block) {
  const char* time = block.Time;
  const long long number = static_cast<long long>(block.Number);
  char values[160];
  FormatBlockColumns(values, sizeof values, *block.Result);
  int length = std::snprintf(text, size, "{\"type\":\"block\",\"time\":\"%s\",\"block\":%lld",
                             time != nullptr ? time : "", number);
  const char* name = BlockColumnNames;
  const char* value = values;
  // snprintf returns the length it wanted, so a result of `size` or more means the text was cut.
  // The loop then stops before size - length can wrap around, and the caller can tell truncation
  // by the same comparison.
  while (*name != '\0' && length >= 0 && static_cast<std::size_t>(length) < size) {
    const std::size_t nameLength = std::strcspn(name, "\t");
    const std::size_t valueLength = std::strcspn(value, "\t");
    // With names a, b and values 1, 2 the two passes append ,"a":1 and then ,"b":2.
    length += std::snprintf(text + length, size - static_cast<std::size_t>(length),
                            ",\"%.*s\":%.*s", static_cast<int>(nameLength), name,
                            static_cast<int>(valueLength), value);
    // Steps over a tab but not over the terminator, so the last name leaves the pointer at the end
    // and stops the loop.
    name += nameLength + (name[nameLength] == '\t' ? 1 : 0);
    value += valueLength + (value[valueLength] == '\t' ? 1 : 0);
  }
  if (length >= 0 && static_cast<std::size_t>(length) < size) {
    length += std::snprintf(text + length, size - static_cast<std::size_t>(length), "}");
  }
  return length;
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
  // A default-constructed JSON value is null; without blocks there is no measurement, and a 0
  // would read as one.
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
  // Indent -1 keeps the text on one line; the library's default strict handler would throw on
  // invalid bytes.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string ValidUtf8(const std::string& text) {
  // Serialising replaces the bad bytes, and parsing the result removes the quotes and escapes it
  // added.
  return nlohmann::ordered_json::parse(JsonText(nlohmann::ordered_json(text))).get<std::string>();
}

}  // namespace quillon
