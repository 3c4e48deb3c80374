#pragma once
// What the tools' outputs are given besides the blocks: the time stamps, the
// names in events, and the summary of an interval (of the monitor's
// --summary, or of the analyzer's whole recording). Plain C++, no Qt.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/block_chain.h"
#include "app/named_input.h"
#include "tools/output_sink.h"

namespace quillon {

// A wall-clock time as UTC, ISO 8601 with milliseconds:
// "2026-12-17T14:03:09.042Z". Writes at most `size` bytes, always terminated.
void FormatUtcTime(std::chrono::system_clock::time_point time, char* text, std::size_t size);

// A name (a device's, the wanted input's) as an event line carries it: a
// backslash, a tab, a line break and every other control byte written as an
// escape ("\\", "\t", "\n", "\r", "\xHH"), so that an event stays one line
// of tab-separated fields whatever the name holds. Other bytes pass as they are.
std::string EscapeEventText(std::string_view text);
// The same, appended to `to` (which keeps its room from one event to the next).
void AppendEscapedEventText(std::string& to, std::string_view text);

// One interval of a summary: what the blocks in it gave and how long nothing
// arrived. Times are milliseconds of a monotonic clock.
struct IntervalSummary {
  int64_t StartMs = 0;
  int64_t Blocks = 0;
  int64_t BothSyncWords = 0;  // blocks with sync count 2
  int64_t QualitySum = 0;
  int LowestQuality = 0;      // valid when Blocks > 0
  int64_t LevelSum = 0;
  int64_t OffsetEstimateSum = 0;
  int64_t CorrectionSum = 0;
  // The time without input: the stretches closed in this interval, and the
  // start of the one still open (-1: input is arriving).
  int64_t SilentMs = 0;
  int64_t SilentSinceMs = -1;
};

// Starts an interval at `nowMs`; `silent` whether the input counts as silent then.
void BeginInterval(IntervalSummary& summary, int64_t nowMs, bool silent);
void AddBlock(IntervalSummary& summary, const BlockResult& row);
// The input watch changed (nothing arrives / blocks again, or no device is open).
void SetSilent(IntervalSummary& summary, bool silent, int64_t nowMs);
// The figures of the interval up to `nowMs` (the seconds without input
// include a stretch still open then), as every output is given them; `time`
// is the interval's end as the outputs show it. The means are 0 when no block
// came.
SummaryFigures SummaryFiguresOf(const IntervalSummary& summary, int64_t nowMs, const char* time);

// The fields of an input report's event, as the event lines and the station's
// outputs carry them: started (device, format), waiting (the wanted input, or
// "a real input", and the inputs listed), rate (slow or real-time, and the rate
// in % of real time: two fields), any other the detail when there is one.
// `fields` points into `report`, `formatName` and `wanted`. Returns how many.
int InputReportFields(const InputReport& report, const char* formatName, std::string_view wanted,
                      EventField (&fields)[2]);

}  // namespace quillon
