/*
 * Drives the capture for a front end under one of two policies. With SavedDevices the calls pass
 * on to the core; with WaitedInput, Step() runs the tick, turns its changes into timed reports,
 * releases a held no-input and follows the server. WaitMs() then works out the longest sleep from
 * the state Step() left. Start() must come first, since it sets the follow schedule both rely on.
 */
#include "app/live_receiver.h"

#include <algorithm>
#include <utility>

namespace quillon {

LiveReceiver::LiveReceiver(AppGlobals& g, DevicePolicy policy)
    : g_(g), policy_(std::move(policy)) {}

LiveStart LiveReceiver::Start() {
  LiveStart start;
  wakeFd_ = WakeTickOnBlocks(g_);
  if (!Waited()) {
    start.Loaded = StartUp(g_);
    return start;
  }
  const WaitedInput& waited = std::get<WaitedInput>(policy_);
  input_ = NamedInput{};
  input_.Wanted = waited.Wanted;
  start.Reports = StartNamedInput(g_, input_, waited.Chain);
  const int64_t now = g_.Watch.NowMs();
  if (input_.Opened) openedMs_ = now;
  heldNoInputMs_ = -1;
  sleepMs_ = 0;
  nextFollowMs_ = now + FollowEveryMs;
  return start;
}

void LiveReceiver::TakeWake() { TakeTickWake(g_); }

const TickResult& LiveReceiver::Tick() {
  tick_ = quillon::Tick(g_);
  return tick_;
}

std::optional<DeviceLists> LiveReceiver::FollowDevices() { return RefreshDevices(g_); }

DeviceChangeResult LiveReceiver::ChangeDevices(const WindowPlacement& placement,
                                               const DeviceSelection& devices) {
  return quillon::ChangeDevices(g_, placement, devices);
}

// Reports found by a tick or a follow pass through here, so a Started from a later follow begins a
// new first-block allowance. Start() returns its reports directly and therefore sets openedMs_
// itself.
void LiveReceiver::Report(const InputReport& report, int64_t at, LiveStep& out) {
  if (report.Event == InputEvent::Started) openedMs_ = at;
  out.Reports.push_back({report, at});
}

void LiveReceiver::Follow(int64_t now, LiveStep& out) {
  for (const InputReport& report : FollowNamedInput(g_, input_)) Report(report, now, out);
}

void LiveReceiver::Step(bool woken, LiveStep& out) {
  out.Ticked = false;
  // The caller reuses the record, so the previous step's results are cleared before the early
  // return below.
  out.Reports.clear();
  if (!Waited() || g_.Streams.Released) return;
  const int64_t allowanceMs = std::get<WaitedInput>(policy_).FirstBlockAllowanceMs;
  if (woken) TakeWake();

  if (input_.Opened) {
    out.Tick = quillon::Tick(g_);
    out.Ticked = true;
    const TickResult& tick = out.Tick;
    sleepMs_ = tick.SleepMs;
    // A fatal tick ends the step here: nothing is followed and nextFollowMs_ stays as it was.
    if (tick.Error.Step != FatalStep::None) return;
    if (const auto r = InputStateReport(tick)) {
      const int64_t at = g_.Watch.NowMs();
      // Opened at 0 with an allowance of 3000 ms, a silence noted at 1000 is held. A block at 1700
      // drops it; otherwise it is reported once 3000 is reached, still carrying the time 1000.
      if (tick.NoInput && openedMs_ >= 0 && at < openedMs_ + allowanceMs) {
        heldNoInputMs_ = at;  // said later if still no block
      } else if (!tick.NoInput && heldNoInputMs_ >= 0) {
        heldNoInputMs_ = -1;  // the first block came in time: nothing to say
      } else {
        // Blocks again after the server came back: that return is said first.
        if (!tick.NoInput && !input_.ServerUp) Follow(at, out);
        Report(*r, at, out);
      }
    }
    if (tick.BlockCaptured) openedMs_ = -1;
    if (const auto r = InputRateReport(tick)) Report(*r, g_.Watch.NowMs(), out);
  }

  const int64_t now = g_.Watch.NowMs();
  if (heldNoInputMs_ >= 0 && now >= openedMs_ + allowanceMs) {
    Report({InputEvent::NoInput, {}}, heldNoInputMs_, out);
    heldNoInputMs_ = openedMs_ = -1;
  }
  if (now >= nextFollowMs_) {
    const bool wasOpen = input_.Opened.has_value();
    Follow(now, out);
    // The new capture is primed by polling ticks.
    if (!wasOpen && input_.Opened) sleepMs_ = 0;
    nextFollowMs_ = now + FollowEveryMs;
  }
}

int64_t LiveReceiver::WaitMs() const {
  const int64_t now = g_.Watch.NowMs();
  int64_t followDue = nextFollowMs_;
  if (input_.Opened && !g_.Watch.NoInput) {
    // With the last block at 1000 and the follow due at 1100, the wake-up moves to 1400. Blocks
    // every 160 ms keep pushing it away, and the step they cause does the follow.
    followDue = std::max<int64_t>(followDue, g_.Watch.LastCaptureMs + FollowWithoutBlocksMs);
  }
  int64_t timeout = followDue - now;
  if (input_.Opened) {
    // 0: the tick polls; -1: it waits for the wake-up (the follow still comes).
    if (sleepMs_ == 0) {
      timeout = std::min<int64_t>(timeout, PollTickMs);
    } else if (sleepMs_ > 0) {
      timeout = std::min<int64_t>(timeout, sleepMs_);
    }
  }
  if (heldNoInputMs_ >= 0) {
    const int64_t allowanceMs = std::get<WaitedInput>(policy_).FirstBlockAllowanceMs;
    timeout = std::min(timeout, openedMs_ + allowanceMs - now);
  }
  // An overdue deadline gives 0, because poll() takes a negative timeout as waiting without limit.
  return std::max<int64_t>(timeout, 0);
}

bool LiveReceiver::Silent() const {
  return !input_.Opened || (g_.Watch.NoInput && heldNoInputMs_ < 0);
}

bool LiveReceiver::Stop(const WindowPlacement& placement, std::string& error) {
  if (Waited()) {
    Stop();
    return true;
  }
  return Shutdown(g_, placement, error);
}

void LiveReceiver::Stop() {
  if (Waited()) {
    StopNamedInput(g_);
    return;
  }
  StopRecording(g_);
  ReleaseSoundStreams(g_.Streams);
}

}  // namespace quillon
