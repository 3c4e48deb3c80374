/*
 * Redraws one terminal line in place, using carriage returns without a newline; shownPercent_
 * links Update and Clear, with -1 meaning that no bar is on screen.
 */
#include "tools/progress_bar.h"

#include <algorithm>

namespace quillon {

namespace {
constexpr int BarWidth = 40;
constexpr int LineWidth = BarWidth + 8;  // "[" bar "] 100 %"
}  // namespace

ProgressBar::ProgressBar(std::FILE* terminal, bool isTerminal, int64_t totalFrames,
                         int sampleRateHz)
    : terminal_(terminal),
      enabled_(isTerminal && totalFrames > 0 && sampleRateHz > 0 &&
               static_cast<double>(totalFrames) >= ProgressMinimumSeconds * sampleRateHz),
      totalFrames_(totalFrames) {}

void ProgressBar::Update(int64_t framesDone) {
  if (!enabled_) return;
  const int percent =
      static_cast<int>(std::clamp<int64_t>(100 * framesDone / totalFrames_, 0, 100));
  if (percent == shownPercent_) return;
  shownPercent_ = percent;
  char bar[BarWidth + 1];
  // Rounds down: 99 % gives 99 * 40 / 100 = 39 cells, so only 100 % fills the bar.
  const int filled = percent * BarWidth / 100;
  for (int i = 0; i < BarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[BarWidth] = '\0';
  std::fprintf(terminal_, "\r[%s] %3d %%", bar, percent);
  std::fflush(terminal_);
}

void ProgressBar::Clear() {
  if (enabled_ && shownPercent_ >= 0) {
    std::fprintf(terminal_, "\r%*s\r", LineWidth, "");
    std::fflush(terminal_);
  }
  // Forgetting the percentage makes the next Update draw again, even at an unchanged value.
  shownPercent_ = -1;
}

}  // namespace quillon
