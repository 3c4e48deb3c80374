#pragma once
// The station's records as JSON: one object per block, event and summary, the
// same objects on standard output (--json), on the broker and behind /status.
// Every string goes through the JSON library; bytes that are not UTF-8 (a
// device name may hold anything) become U+FFFD, so a line always parses.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/output_sink.h"

namespace quillon {

// {"type":"block","time":…,"block":…,"offset_estimate_hz":…, …}: the row's
// columns as numbers. Written into `text` without allocating (only numbers and
// the time, which needs no escaping); returns the length, newline excluded.
int FormatBlockJson(char* text, std::size_t size, const BlockRecord& block);

// {"type":"event","time":…,"event":"no-input", and each field by its name}.
nlohmann::ordered_json EventJson(const EventRecord& event);

// {"type":"summary","time":…,"blocks":…,"no_input_s":…,"both_sync_pct":…, …};
// the means are null when no block came.
nlohmann::ordered_json SummaryJson(const SummaryFigures& summary);

// One line of text, never throwing on bytes that are not UTF-8.
std::string JsonText(const nlohmann::ordered_json& value);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

}  // namespace quillon
