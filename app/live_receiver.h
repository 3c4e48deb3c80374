#pragma once
// The live receiver as every live front end drives it: one start, one tick,
// one follow of the devices and the server, one answer to "when must I wake
// next", one stop. The window's timers and quillon-monitor's poll loop only
// call these and show or forward what they return; the chain, the rings, the
// input watch and the device following underneath are the core's
// (app/app_core.h, app/named_input.h).
//
// What differs between front ends is passed in as the device policy:
//   SavedDevices  the settings file's saved names with the window's list
//                 rules; the settings dialog changes them (ChangeDevices), a
//                 stop saves the file. The front end follows once a second.
//   WaitedInput   one input by name, taken when listed and waited for while it
//                 is not; the capture alone; nothing saved. Step() follows by
//                 itself and holds back a "no input" until the first block had
//                 its allowance.
// Works over any WaveBackend (audio/wave_audio.h).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app_core.h"
#include "app/app_globals.h"
#include "app/named_input.h"
#include "app/receiver_chain.h"
#include "settings/settings_file.h"

namespace quillon {

// The window's policy: the devices the settings file names.
struct SavedDevices {};

// One input by name (empty: the first real input), waited for while absent.
struct WaitedInput {
  std::string Wanted;
  ChainOptions Chain;
  // The first block after the capture opens may take longer than the input
  // watch's second: a sound server that has just started delivers its first
  // one some 1.7 s after the stream is ready. A no-input in that time is held
  // back until this long has passed without a block, and never said when a
  // block comes first.
  int64_t FirstBlockAllowanceMs = 3000;
};

using DevicePolicy = std::variant<SavedDevices, WaitedInput>;

// What a start gives the front end to show.
struct LiveStart {
  LoadedSettings Loaded;              // SavedDevices: the file as loaded
  std::vector<InputReport> Reports;   // WaitedInput: started, waiting, server-lost
};

// A report of Step() with the time of the input watch's clock it holds for.
struct TimedReport {
  InputReport Report;
  int64_t AtMs = 0;
};

// What one Step() did, in a caller's record that is reused: after the first
// steps it allocates nothing unless there is something to report.
struct LiveStep {
  bool Ticked = false;  // the tick ran: Tick holds its result
  TickResult Tick;
  std::vector<TimedReport> Reports;  // in the order they happened
};

class LiveReceiver {
 public:
  // How often a waited-for input's server and list are looked at. While
  // blocks arrive the look follows a block's tick; the receiver wakes for it
  // by itself only once no block has come for FollowWithoutBlocksMs (two
  // blocks and a half), so that a running capture costs no wake-ups beyond
  // its blocks.
  static constexpr int FollowEveryMs = 250;
  static constexpr int FollowWithoutBlocksMs = 400;
  // Timer1's interval, while the tick polls (priming, or a block waiting).
  static constexpr int PollTickMs = 10;

  // `g` must have its sound layer attached (AttachReceiver) before Start.
  LiveReceiver(AppGlobals& g, DevicePolicy policy);

  // Asks the sound layer for the wake-up, builds the chain and opens the
  // input (SavedDevices: both devices the file names; WaitedInput: the input
  // when listed). Allocates.
  LiveStart Start();

  // The descriptor to poll for reading (-1: none, the tick polls at
  // PollTickMs), and the call that takes its wake-up before the tick.
  int WakeFd() const { return wakeFd_; }
  void TakeWake();

  // One processing tick (app/app_core.h: Tick). Its SleepMs is when the
  // window's timer must fire next. Allocates nothing.
  const TickResult& Tick();

  // SavedDevices: new device lists, when the sound layer has them; the
  // streams follow the saved devices. Cheap when nothing changed.
  std::optional<DeviceLists> FollowDevices();

  // SavedDevices: the settings dialog's pick of other devices (app/app_core.h:
  // ChangeDevices): the file saved, reloaded, both devices opened again.
  DeviceChangeResult ChangeDevices(const WindowPlacement& placement,
                                   const DeviceSelection& devices);

  // WaitedInput: everything due now in one call, after a wake of WaitMs(): the
  // tick while the input is open, a held no-input that fell due, the follow of
  // the server and the list when due. Returns at once after a fatal tick
  // (out.Tick.Error), before its reports.
  void Step(bool woken, LiveStep& out);
  // WaitedInput: how long the front end may sleep (ms, >= 0) before Step()
  // must run, unless WakeFd() becomes readable first.
  int64_t WaitMs() const;

  // WaitedInput: whether the input counts as silent for what it reports:
  // not open, or no block for a second and no no-input held back.
  bool Silent() const;
  const NamedInput& Input() const { return input_; }

  // SavedDevices: finishes a recording, closes both devices, stops the tick for
  // good, saves the settings (with `placement`), waits 100 ms; false with
  // `error` when the save failed. WaitedInput: closes the capture for good.
  bool Stop(const WindowPlacement& placement, std::string& error);
  void Stop();

 private:
  bool Waited() const { return std::holds_alternative<WaitedInput>(policy_); }
  void Follow(int64_t now, LiveStep& out);
  void Report(const InputReport& report, int64_t at, LiveStep& out);

  AppGlobals& g_;
  DevicePolicy policy_;
  int wakeFd_ = -1;
  TickResult tick_;
  // WaitedInput's state: the input, the capture's opening until its first
  // block (-1 once one came), a no-input held back meanwhile (-1: none), the
  // next look at the server and the list, and the last tick's sleep.
  NamedInput input_;
  int64_t openedMs_ = -1;
  int64_t heldNoInputMs_ = -1;
  int64_t nextFollowMs_ = 0;
  int sleepMs_ = 0;
};

}  // namespace quillon
