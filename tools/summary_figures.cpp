/*
 * Turns an interval's sums into seconds, a percentage and means; with no blocks those block
 * figures keep their initial values, which avoids dividing by zero.
 */
#include "tools/summary_figures.h"

#include <algorithm>

namespace quillon {

SummaryFigures MakeSummaryFigures(const IntervalSummary& summary, int64_t nowMs,
                                  const char* time) {
  SummaryFigures figures;
  figures.Time = time;
  figures.Blocks = summary.Blocks;
  int64_t silentMs = summary.SilentMs;
  // A SilentSinceMs of 0 or more marks a silence still open: SilentMs 2000, since 5000 and now
  // 6500 give 3500 ms, or 3.5 s. A clock behind the start adds nothing.
  if (summary.SilentSinceMs >= 0) silentMs += std::max<int64_t>(0, nowMs - summary.SilentSinceMs);
  figures.SilentSeconds = static_cast<double>(silentMs) / 1000.0;
  if (summary.Blocks > 0) {
    const double blocks = static_cast<double>(summary.Blocks);
    figures.BothSyncPercent = 100.0 * static_cast<double>(summary.BothSyncWords) / blocks;
    figures.MeanQuality = static_cast<double>(summary.QualitySum) / blocks;
    figures.LowestQuality = summary.LowestQuality;
    figures.MeanLevel = static_cast<double>(summary.LevelSum) / blocks;
    figures.MeanOffsetEstimateHz = static_cast<double>(summary.OffsetEstimateSum) / blocks;
    figures.MeanCorrectionHz = static_cast<double>(summary.CorrectionSum) / blocks;
  }
  return figures;
}

}  // namespace quillon
