#pragma once
// The gaps of a recording of the input: where the input stopped arriving
// while the recording ran (the sound server went away, the device was
// unplugged) and for how long. The frames stay exactly as received; the gaps
// are told in the WAV file's comment (a LIST INFO chunk, which libsndfile
// reads and writes), so that quillon-analyze can say where time is missing.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

struct RecordingGap {
  int64_t Frame = 0;         // the gap lies before this frame of the recording
  int64_t Milliseconds = 0;  // the time missing there
};

// The comment that tells the gaps: "quillon input gaps (frame/ms): 14400/5000
// 28800/12000", in the order of the frames.
std::string FormatRecordingGaps(std::span<const RecordingGap> gaps);

// The gaps a comment of FormatRecordingGaps tells; nothing for any other
// comment. Stops at the first entry that does not parse, is not in order or
// is out of range, and takes at most MaxRecordingGaps entries.
std::vector<RecordingGap> ParseRecordingGaps(std::string_view comment);

inline constexpr std::size_t MaxRecordingGaps = 100000;

}  // namespace quillon
