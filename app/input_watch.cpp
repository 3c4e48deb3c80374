#include "app/input_watch.h"

#include <algorithm>
#include <chrono>

namespace quillon {

int64_t SteadyClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void RestartInputWatch(InputWatch& watch) { watch.LastCaptureMs = watch.NowMs(); }

bool WatchInput(InputWatch& watch, int64_t now, bool captured) {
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
  return std::clamp<int64_t>(NoInputAfterMs - (now - watch.LastCaptureMs), 1, NoInputAfterMs);
}

}  // namespace quillon
