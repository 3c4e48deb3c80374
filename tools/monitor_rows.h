#pragma once
// What quillon-monitor writes: the time stamps, the per-block rows (the
// analyzer's columns after a leading time), and the interval summary. Plain
// C++, no Qt.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/block_chain.h"

namespace quillon {

// A wall-clock time as UTC, ISO 8601 with milliseconds:
// "2026-12-17T14:03:09.042Z". Writes at most `size` bytes, always terminated.
void FormatUtcTime(std::chrono::system_clock::time_point time, char* text, std::size_t size);

// A name (a device's, the wanted input's) as an event line carries it: a
// backslash, a tab, a line break and every other control byte written as an
// escape ("\\", "\t", "\n", "\r", "\xHH"), so that an event stays one line
// of tab-separated fields whatever the name holds. Other bytes pass as they are.
std::string EscapeEventText(std::string_view text);

// The header and rows of the per-block table.
extern const char* const MonitorBlockHeader;
// One row, newline included: time, block number, then the analyzer's columns.
int FormatBlockRow(char* text, std::size_t size, const char* time, int64_t block,
                   const BlockResult& row);

// The header of the interval summary.
extern const char* const MonitorSummaryHeader;

// One interval of --summary: what the blocks in it gave and how long nothing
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
// The summary row for the interval up to `nowMs`, newline included: time,
// blocks, seconds without input, share of blocks with both sync words (%),
// mean and lowest quality, mean level, mean offset estimate and applied
// correction (Hz). The means are empty when no block came.
int FormatSummaryRow(char* text, std::size_t size, const char* time,
                     const IntervalSummary& summary, int64_t nowMs);

}  // namespace quillon
