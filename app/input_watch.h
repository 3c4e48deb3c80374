#pragma once
// The input watch: when the latest capture block arrived, and whether nothing
// has come for a second since. The tick feeds it; the windows and the monitor
// show what it says.

#include <cstdint>

namespace quillon {

// Milliseconds of a monotonic clock: what the watch measures the silence with.
int64_t SteadyClockMs();

// A second without a capture block, and the input counts as silent.
inline constexpr int64_t NoInputAfterMs = 1000;

struct InputWatch {
  // The clock (a test may put its own here), the time the latest capture block
  // arrived (or the streams opened), and whether no block has come for
  // NoInputAfterMs since.
  int64_t (*NowMs)() = SteadyClockMs;
  int64_t LastCaptureMs = 0;
  bool NoInput = false;
};

// The silence is counted from now (the streams have just opened).
void RestartInputWatch(InputWatch& watch);

// One look at `now`: a block arrived (`captured`), or not. Returns whether the
// state changed: silent once no block has come for NoInputAfterMs, until one
// does.
bool WatchInput(InputWatch& watch, int64_t now, bool captured);

// Milliseconds until the watch falls due (1..NoInputAfterMs) while blocks
// arrive; 0 once the input already counts as silent.
int64_t InputWatchDueInMs(const InputWatch& watch, int64_t now);

}  // namespace quillon
