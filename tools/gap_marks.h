#pragma once
// The gaps a recording of the receiver marks (app/recording_gaps.h), as
// quillon-analyze reports them: in the summary and on the plot's time axis.

#include <cstdint>
#include <string>
#include <vector>

#include "app/recording_gaps.h"

namespace quillon {

// A gap, placed in the analyzer's blocks of 7200 frames at 45000 Hz: it lies
// before block `Block` (within it when the recording was cut elsewhere than
// at a block's edge, or resampled).
struct BlockGap {
  int64_t Block = 0;
  int64_t Milliseconds = 0;
};

// The gaps marked in the recording at `path`, a regular file; nothing for
// standard input (its comment comes only after the audio), for a recording
// without marks and for anything libsndfile does not read. `sampleRateHz` is
// the recording's own rate, which the marks count frames in.
std::vector<BlockGap> ReadGapMarks(const char* path, int sampleRateHz);

// "; 2 gaps in the input: 5.00 s before block 2, 12.00 s before block 5"; ""
// without gaps.
std::string GapSummary(const std::vector<BlockGap>& gaps);

}  // namespace quillon
