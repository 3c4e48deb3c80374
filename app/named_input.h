#pragma once
// The receiver following one input by name, for a front end without a
// settings dialog (quillon-monitor): the capture alone, no playback stream;
// the input taken when it is listed and waited for while it is not (never
// another device in its place); the stream pinned to it by the sound layer,
// which reconnects it, and the server, for as long as it runs. The window's
// own choice and following (a saved name, the settings dialog) stay in
// app/app_core.h; both use the rules of devices/device_rules.h.
//
// The processing is the window's: Tick(g) runs the same chain on the same
// rings and watches the same silence; this adds what a log reports.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/app_globals.h"
#include "app/receiver_chain.h"
#include "devices/device_rules.h"

namespace quillon {

// What a log reports, one word each.
enum class InputEvent {
  Started,     // the capture opened on the input (Detail: its server name)
  NoInput,     // a second without a block
  InputBack,   // blocks again
  ServerLost,  // the sound server went away (or is not there at the start)
  ServerBack,
  DeviceGone,  // the input left the server's list (Detail: its server name)
  DeviceBack,
  Waiting,     // the wanted input is not listed (Detail: the inputs that are)
  Rate,        // the blocks arrive more slowly than real time, or keep it again
               // (Detail: "slow" or "real-time", a tab, the rate in % of real time)
};

// "started", "no-input", "input-back", "server-lost", "server-back",
// "device-gone", "device-back", "waiting", "rate".
const char* InputEventWord(InputEvent event);

struct InputReport {
  InputEvent Event;
  std::string Detail;
};

// The input being followed.
struct NamedInput {
  // A server name or a description as the settings file saves it; empty: the
  // first real input (ChooseNamedInput).
  std::string Wanted;
  // The device the capture was opened on; none while waiting for it.
  std::optional<SoundDevice> Opened;
  bool ServerUp = true;
  bool Listed = true;  // Opened is in the server's list
  bool Waiting = false;
  uint64_t ListGeneration = 0;
  bool ListFetched = false;
  std::vector<SoundDevice> Inputs;  // the latest list, in the lists' order
};

// Builds the chain with `options`, turns the playback stream off and takes
// the wanted input if it is listed (Started), or reports Waiting (and
// ServerLost when no server answered). Needs g.Streams.Backend. Allocates.
std::vector<InputReport> StartNamedInput(AppGlobals& g, NamedInput& input,
                                         const ChainOptions& options);

// Between ticks: follows the server and the input list. The wanted input
// appearing is taken (Started); the server going and coming, and the opened
// input leaving and coming back to the list, are reported. Cheap when nothing
// changed (two flag reads and a counter); allocates otherwise.
std::vector<InputReport> FollowNamedInput(AppGlobals& g, NamedInput& input);

// Closes the capture for good; no tick runs afterwards.
void StopNamedInput(AppGlobals& g);

// The tick's change of the input watch as a report, if any.
std::optional<InputReport> InputStateReport(const TickResult& tick);
// The tick's change of the input's rate (slow, or real-time again) as a
// report, if any. Allocates only when there is one.
std::optional<InputReport> InputRateReport(const TickResult& tick);

}  // namespace quillon
