#pragma once
// A one-line progress bar on standard error for long analyses: shown only when
// standard error is a terminal and the recording is known to last at least a
// minute, so that logs and pipes never receive it.

#include <cstdint>
#include <cstdio>

namespace quillon {

inline constexpr double ProgressMinimumSeconds = 60.0;

class ProgressBar {
 public:
  // `totalFrames` and `sampleRateHz` describe the recording at its own rate;
  // totalFrames < 0 (a stream of unknown length) shows no bar.
  ProgressBar(std::FILE* terminal, bool isTerminal, int64_t totalFrames, int sampleRateHz);

  bool Enabled() const { return enabled_; }
  // Redraws when the whole percentage changed.
  void Update(int64_t framesDone);
  // Erases the bar, so that the summary line starts on a clean line.
  void Clear();

 private:
  std::FILE* terminal_;
  bool enabled_;
  int64_t totalFrames_;
  int shownPercent_ = -1;
};

}  // namespace quillon
