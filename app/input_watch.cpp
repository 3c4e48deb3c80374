/*
 * Judges a capture stream by block arrival times alone, in two ways: how long ago the last block
 * came, and whether blocks drift behind a fixed schedule. The caller supplies the time of each
 * look and gets true only when a verdict flips, so it can report transitions without remembering
 * the previous state.
 */
#include "app/input_watch.h"

#include <algorithm>
#include <chrono>

namespace quillon {

int64_t SteadyClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void RestartInputWatch(InputWatch& watch) {
  watch.LastCaptureMs = watch.NowMs();
  RestartInputRate(watch.Rate);
}

bool WatchInput(InputWatch& watch, int64_t now, bool captured) {
  // A block is handled before the silence test, so one arriving 1500 ms after the last resets the
  // time without raising silence.
  if (captured) {
    watch.LastCaptureMs = now;
    const bool changed = watch.NoInput;
    watch.NoInput = false;
    return changed;
  }
  if (!watch.NoInput && now - watch.LastCaptureMs >= NoInputAfterMs) {
    watch.NoInput = true;
    return true;
  }
  return false;
}

int64_t InputWatchDueInMs(const InputWatch& watch, int64_t now) {
  if (watch.NoInput) return 0;
  // An overdue look yields 1, since 0 is kept for the already silent state: 1200 ms after a block,
  // 1000 - 1200 = -200 becomes 1.
  return std::clamp<int64_t>(NoInputAfterMs - (now - watch.LastCaptureMs), 1, NoInputAfterMs);
}

bool RestartInputRate(InputRateWatch& rate) {
  const bool changed = rate.Slow;
  rate = InputRateWatch{};
  return changed;
}

bool WatchInputRate(InputRateWatch& rate, int64_t now, bool captured) {
  if (!captured) return false;
  if (!rate.Anchored) {
    rate.Anchored = true;
    rate.AnchorMs = now;
    rate.Blocks = 0;
    rate.WindowStartMs = now;
    rate.LeastLateMs = 0;
    return false;
  }
  ++rate.Blocks;
  const int64_t late = now - (rate.AnchorMs + rate.Blocks * CaptureBlockMs);
  rate.LeastLateMs = std::min(rate.LeastLateMs, late);
  const int64_t elapsed = now - rate.WindowStartMs;
  if (elapsed < InputRateWindowMs) return false;

  const bool wasSlow = rate.Slow;
  if (rate.HaveBaseline) {
    const int64_t missing = rate.LeastLateMs - rate.BaselineLateMs;
    // With elapsed 10400 and missing 400, 40000 > 20800 makes it slow, and Percent becomes 10000 *
    // 100 / 10400 = 96.
    rate.Slow = missing * 100 > elapsed * (100 - SlowInputPercent);
    rate.Percent =
        static_cast<int>(std::clamp<int64_t>((elapsed - missing) * 100 / elapsed, 0, 999));
  }
  rate.HaveBaseline = true;
  rate.BaselineLateMs = rate.LeastLateMs;
  rate.WindowStartMs = now;
  rate.LeastLateMs = late;
  return rate.Slow != wasSlow;
}

}  // namespace quillon
