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

// The rate watch: whether the blocks arrive more slowly than the input makes
// them (one every CaptureBlockMs), with no silence long enough for the watch
// above: audio lost on the way, a server that falls behind. The blocks reach
// the tick late by a varying amount (a server that sends in bursts holds
// several back for half a second), so a rate counted between two arrivals is
// off by that much; what grows only when audio is missing is how late the
// blocks run at their best. So each block's lateness against the schedule of
// the first is taken, its least over a window of InputRateWindowMs, and the
// input counts as slow when that least has grown by more than the
// (100 - SlowInputPercent) % of the window since the window before. The first
// window gives the baseline: an input slow from the start is told after two.
inline constexpr int64_t CaptureBlockMs = 160;  // 7200 frames at 45000 Hz
inline constexpr int64_t InputRateWindowMs = 10000;
inline constexpr int SlowInputPercent = 98;

struct InputRateWatch {
  // Slow over the last whole window, and the rate it measured then, in % of
  // real time (100: nothing missing).
  bool Slow = false;
  int Percent = 100;

  // The measurement: the first block's arrival and the blocks since, the
  // current window's start, and the least lateness in it and in the one before.
  bool Anchored = false;
  bool HaveBaseline = false;
  int64_t AnchorMs = 0;
  int64_t Blocks = 0;
  int64_t WindowStartMs = 0;
  int64_t LeastLateMs = 0;
  int64_t BaselineLateMs = 0;
};

// The measurement starts again with the next block (the streams opened, the
// input came back after a silence); not slow meanwhile. Returns whether Slow
// changed.
bool RestartInputRate(InputRateWatch& rate);

// One look at `now`: whether a block arrived. Returns whether Slow changed
// (judged as a window closes).
bool WatchInputRate(InputRateWatch& rate, int64_t now, bool captured);

struct InputWatch {
  // The clock (a test may put its own here), the time the latest capture block
  // arrived (or the streams opened), and whether no block has come for
  // NoInputAfterMs since.
  int64_t (*NowMs)() = SteadyClockMs;
  int64_t LastCaptureMs = 0;
  bool NoInput = false;
  // The rate of the blocks while they flow; measured afresh after a silence.
  InputRateWatch Rate;
};

// The silence is counted from now (the streams have just opened), and the
// rate from the next block.
void RestartInputWatch(InputWatch& watch);

// One look at `now`: a block arrived (`captured`), or not. Returns whether the
// state changed: silent once no block has come for NoInputAfterMs, until one
// does.
bool WatchInput(InputWatch& watch, int64_t now, bool captured);

// Milliseconds until the watch falls due (1..NoInputAfterMs) while blocks
// arrive; 0 once the input already counts as silent.
int64_t InputWatchDueInMs(const InputWatch& watch, int64_t now);

}  // namespace quillon
