#pragma once
// The receiver without its windows: start-up, the processing tick and the
// commands, as plain calls on the receiver's globals. The windows call these
// and show what they return; quillon-analyze and the tests drive the same
// calls. Nothing here knows about a window.
//
// A new command goes here: one function that changes AppGlobals and returns
// what the caller needs to show.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "app/block_chain.h"
#include "settings/settings_file.h"

namespace quillon {

// The messages of the processing tick's three guarded steps.
extern const char* const CaptureErrorMessage;   // 1-01-595
extern const char* const PlaybackErrorMessage;  // 1-02-660
extern const char* const SignalErrorMessage;    // 2-01-872

// ---- Settings

// What a load of the settings file leaves for the windows to show.
struct LoadedSettings {
  Settings File;
  // The device lists (position = device number) and the selected positions;
  // -1 when a list is empty.
  std::vector<std::string> InputDevices;
  std::vector<std::string> OutputDevices;
  int InputSelected = -1;
  int OutputSelected = -1;
  int FormatButton = 0;  // the input-format button to check: FORMAT when 0..3, else 0
};

// The chain options the settings file gives: its input format (the first one
// for a value that names none), its AFC mode and its manual step.
ChainOptions StoredChainOptions(const Settings& settings);

// The windows' places, as the settings file keeps them.
struct WindowPlacement {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;  // main window, client size
  int32_t Left2 = 0, Top2 = 0;                       // settings dialog
  // The spectrum window's place, size and view choices (its OPEN is the
  // core's); without a value the ones read at start are kept.
  std::optional<SpectrumWindowSettings> Spectrum;
};

// The positions the user selected in the two device lists (-1: none).
struct DeviceSelection {
  int Input = -1;
  int Output = -1;
};

// Reads the whole settings file and applies what the receiver itself keeps:
// the running time, SyncHighlightOff, AfcMode, the input format, PendingStepHz,
// ScrambleValue, the device lists and the devices chosen by the saved names.
// Zeroes the start of the working buffers, so processing restarts from
// silence. Does not touch the sound devices.
LoadedSettings LoadCoreSettings(AppGlobals& g);

// Writes the eight keys: the placement and the names of the devices: the
// selected ones, or the saved names while their devices are absent (see
// NameToSave; a list with no selection keeps the name the file holds). Then the
// spectrum window's keys, when the file held them or the window has been
// opened (g.Spectrum.KeepSection): whether it is open, and its placement. The
// file's folder is made first when it is missing (the per-user folder, at the
// first save). Returns false with `error` naming the file when a key could not
// be written.
bool SaveCoreSettings(AppGlobals& g, const WindowPlacement& placement, std::string& error);

// ---- Start-up and shutdown

// What a live front end gives its receiver before start-up: the sound layer
// (owned by the caller; it must outlive the receiver's use of it, see
// DetachReceiver), the settings file, the folder recordings go to when the
// file names none, and whether a playback stream is opened beside the capture.
struct LiveReceiverSetup {
  WaveBackend* Backend = nullptr;
  std::string SettingsPath;
  std::string DefaultRecordingFolder;
  bool Playback = true;
};

// Attaches a live front end (the window's entry point, quillon-monitor). The
// chain is then built by LiveReceiver::Start (app/live_receiver.h), through
// StartUp or StartNamedInput (app/named_input.h) as its device policy says;
// the streams are opened there.
void AttachReceiver(AppGlobals& g, const LiveReceiverSetup& setup);
// Lets go of the sound layer, before it goes.
void DetachReceiver(AppGlobals& g);

// The start-up steps that show nothing: the settings loaded, the channel
// filter, tables and sync references built, the spectrum stage prepared (open
// when the file says so), both devices opened (a device that fails is reported
// by the tick), AppliedOffsetHz back to 0. Allocates.
LoadedSettings StartUp(AppGlobals& g);

// Finishes a running recording, closes both devices and stops the tick for
// good, saves the settings, then waits 100 ms. Returns whether the save
// succeeded (`error` says why not).
bool Shutdown(AppGlobals& g, const WindowPlacement& placement, std::string& error);

// Opens the capture stream on g.Devices.InputDeviceId and, unless g.Streams.PlaybackOn is
// false, the playback stream on g.Devices.OutputDeviceId; the rings start afresh and
// the input's silence is counted from now. CloseStreams closes what is open.
void OpenStreams(AppGlobals& g);
void CloseStreams(AppGlobals& g);

// ---- The devices while the receiver runs

// The device lists after a change, as the settings dialog shows them.
struct DeviceLists {
  std::vector<std::string> InputDevices;
  std::vector<std::string> OutputDevices;
  int InputSelected = -1;  // -1: no entry (the list is empty, or the device is absent)
  int OutputSelected = -1;
};

// When the sound layer's lists have changed since they were last fetched:
// fetches them and finds the saved devices again by their saved names, without
// a device change (nothing is saved or reloaded). A stream whose saved device
// has appeared moves to it; a stream whose device has gone stays pinned to it
// and waits (FollowSavedDevice). Returns the new lists, or nothing when they
// have not changed. Cheap when they have not: one counter read. Allocates
// otherwise.
std::optional<DeviceLists> RefreshDevices(AppGlobals& g);

// What the two device boxes show: the name of the device each stream is on
// (empty: no device of that kind), and whether nothing arrives from the input.
struct DeviceIndicators {
  std::string Input;
  std::string Output;
  bool NoInput = false;
  // The blocks have been arriving more slowly than real time (app/input_watch.h),
  // at this % of it.
  bool SlowInput = false;
  int InputRatePercent = 100;
};
DeviceIndicators CurrentDeviceIndicators(const AppGlobals& g);

// ---- The processing tick

// What the level and quality gauges show.
struct MeterReadings {
  int QualityPercent = 0;
  MeterColour QualityColour = MeterColour::Red;
  int SignalLevel = 0;
  MeterColour SignalColour = MeterColour::Red;
};

enum class FatalStep { None, Capture, Playback, Signal };

struct FatalError {
  FatalStep Step = FatalStep::None;
  const char* Message = nullptr;  // the numbered message to show
  char Reason[160] = {};          // what failed, for a log or a tool
};

struct TickResult {
  bool BlockProcessed = false;  // the chain ran: Block holds its result
  // The spectrum window is open and the stage ran over the block:
  // LatestSpectrum holds its row, line and markers.
  bool SpectrumUpdated = false;
  // The block came from the input; false for the pass over the window that
  // follows an opening of the streams.
  bool BlockCaptured = false;
  BlockResult Block;
  // The gauges changed: the processed block's meters, or 0 in the colour of 0
  // when the input has just gone silent.
  bool MetersChanged = false;
  MeterReadings Meters;
  // No capture block for NoInputAfterMs: nothing arrives from the input, until
  // a block does. InputStateChanged when this tick changed it.
  bool NoInput = false;
  bool InputStateChanged = false;
  // The blocks arrive more slowly than real time, at InputRatePercent of it
  // (app/input_watch.h); InputRateChanged when this tick changed InputSlow.
  bool InputSlow = false;
  int InputRatePercent = 100;
  bool InputRateChanged = false;
  // The first guarded step that failed in this tick. The rest of the tick still
  // ran; the caller stops the timers, shows Message and ends the program.
  FatalError Error;
  // How long the next tick can wait, unless the wake-up of WakeTickOnBlocks
  // comes first:
  //   0    at Timer1's interval: the capture ring is still being primed, a
  //        block is already waiting, or nothing wakes the tick (it polls);
  //   n>0  n ms: the input watch falls due then;
  //   -1   until the wake-up: the input already counts as silent (and no
  //        recording runs or has a failure left to report, which a tick must
  //        take: once a second then).
  int SleepMs = 0;
};

// One tick (Timer1: every 10 ms, or when woken; see SleepMs): polls the
// capture ring; when a block arrived (or the devices were just opened) feeds
// one playback block and runs the block call, which
// ends with the history shift. A tick without a block leaves the history as it
// is: the last shift already moved the newest block into the older half and
// nothing has written the newest half since, so shifting again would move the
// same values. A captured block also goes to a running recording. Watches the
// input for silence. Does nothing after Shutdown. Allocates nothing, waits for
// nothing.
TickResult Tick(AppGlobals& g);

// Lets the sound layer wake the tick when a capture block has arrived, so that
// the tick need not poll every 10 ms while nothing is due (see
// TickResult::SleepMs). Returns the descriptor to watch for reading: it
// becomes readable when a block has arrived and when the devices have been
// opened again. -1 when the sound layer cannot tell (the tick then polls at
// Timer1's interval, as without this call). Call it before StartUp; Shutdown
// ends the wake-ups.
int WakeTickOnBlocks(AppGlobals& g);
// Called when the descriptor is readable, before the tick runs. Never blocks.
void TakeTickWake(AppGlobals& g);

// ---- Commands (between ticks; the tick reads their effect at the next
// processed block)

// The AFC indicator: off becomes on; any other mode becomes off and brings the
// correction back to the last manual one. Returns the new mode.
AfcMode ToggleAfc(AppGlobals& g);

// ◀ and ▶: one step of stepHz (−1 or +1), added at the next processed block.
void StepCorrection(AppGlobals& g, int stepHz);

// A click on the correction: AppliedOffsetHz and PendingStepHz to 0;
// ManualOffsetHz stays.
void ResetCorrection(AppGlobals& g);

// The constellation's two options: emphasis of the sync symbols, and the view.
void SetSyncHighlight(AppGlobals& g, bool on);
void SetConstellationView(AppGlobals& g, bool on);

// The spectrum window: opened (its line starts afresh; from the next processed
// block on the stage runs and its keys are saved) or closed (the stage stops).
void OpenSpectrum(AppGlobals& g);
void CloseSpectrum(AppGlobals& g);
bool SpectrumOpen(const AppGlobals& g);
// The stage's latest result, for the window to draw. Valid after StartUp.
const SpectrumResult& LatestSpectrum(const AppGlobals& g);
// The place and view choices the settings file gave at start.
const SpectrumWindowSettings& StoredSpectrumWindow(const AppGlobals& g);

// The input format chosen in the settings dialog (0..3).
void SetInputFormat(AppGlobals& g, int format);

struct DeviceChangeResult {
  bool Saved = false;     // the save before the change succeeded
  std::string SaveError;  // why not
  LoadedSettings Loaded;  // the reloaded file, for the windows to show
};

// Another device picked in either list (`devices`: the positions now selected
// in both): save, wait 100 ms, close both devices, reload the whole settings
// file, reopen both devices on what the reload selected. A failed save does not
// stop it.
DeviceChangeResult ChangeDevices(AppGlobals& g, const WindowPlacement& placement,
                                 const DeviceSelection& devices);

// The running-time counter, once a second; returns the new count.
int32_t CountSecond(AppGlobals& g);

// ---- What the windows show and keep

// The program's version, as the windows show it; returns the text kept.
const char* SetVersionText(AppGlobals& g, const char* version);

// The burst the display tick draws next: 0, 1, 2, 0, ...
int NextDisplayPhase(int phase);
// The burst the display tick draws now (0..2); the next call gives the
// following one. A processed block restarts the cycle at 0.
int TakeDisplayPhase(AppGlobals& g);

// The scramble value the settings dialog's box gives.
void SetScrambleValue(AppGlobals& g, int32_t value);
// The dialog's fixed scramble: `value` becomes the scramble value and stays
// fixed; the value read from the signal starts again from none (65535).
void FixScrambleValue(AppGlobals& g, int32_t value);

// ---- Recording the input ("入力を録音")

// Starts recording every captured block into a new WAV file in
// g.Recording.RecordingFolder, named by the local time `now`; a missing folder is made
// (mode 0700). False when the folder or the file cannot be made: `message`
// then says that the recording could not be started, in which folder and why.
bool StartRecording(AppGlobals& g, std::time_t now, std::string& message);

// Ends the recording; the file is finished with a valid header.
void StopRecording(AppGlobals& g);

bool Recording(const AppGlobals& g);

// A recording that stopped by itself since the last call (its queue filled,
// the disk failed, the file reached the WAV size limit): the message that
// names the file and the reason, once. Reception is not affected. Cheap when
// nothing failed.
std::optional<std::string> TakeRecordingFailure(AppGlobals& g);

}  // namespace quillon
