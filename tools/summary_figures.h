#pragma once
// The figures of an interval summary, worked out once for every sink.

#include <cstdint>

#include "tools/monitor_rows.h"
#include "tools/output_sink.h"

namespace quillon {

// The interval of `summary` up to `nowMs`; `time` is its end as text.
SummaryFigures MakeSummaryFigures(const IntervalSummary& summary, int64_t nowMs, const char* time);

}  // namespace quillon
