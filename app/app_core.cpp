#include "app/app_core.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include "audio/audio_rings.h"
#include "dsp/front_end.h"
#include "settings/device_names.h"
#include "settings/settings_path.h"

namespace quillon {

const char* const CaptureErrorMessage =
    "エラー：1-01-"
    "595\n入力デバイスがみつかりません。\n\nアプリは停止しました、OKを押すと終了します。\n"
    "エラーの原因がわかっている場合は原因を取り除いた後、\nアプリを起動してください。\n";
const char* const PlaybackErrorMessage =
    "エラー：1-02-"
    "660\n出力デバイスがみつかりません。\n\nアプリは停止しました、OKを押すと終了します。\n"
    "エラーの原因がわかっている場合は原因を取り除いた後、\nアプリを起動してください。\n";
const char* const SignalErrorMessage =
    "エラー：2-01-"
    "872\n不正な信号が入力されました。\n\nアプリは停止しました、OKを押すと終了します。\n"
    "エラーの原因がわかっている場合は原因を取り除いた後、\nアプリを起動してください。\n";

namespace {

// Every load restarts the processing from silence: this much of each sample
// array and of the voice output is cleared.
constexpr std::size_t ZeroedSamples = 50400;
constexpr std::size_t ZeroedVoiceBytes = 12800;
static_assert(ZeroedSamples <= SampleBufferLength && ZeroedVoiceBytes <= VoiceOutBytes);

constexpr auto SettleTime = std::chrono::milliseconds(100);

// Selects the device the saved name stands for. When none matches, the first
// one is selected and used: keeping an older number there would open another
// device than the one the list shows (or none, when that number has gone).
// Only an empty list leaves `deviceId` as it was. Returns the selected
// position, -1 for an empty list.
int SelectDevice(const std::vector<std::string>& names, const std::string& savedName,
                 uint32_t& deviceId) {
  if (names.empty()) return -1;
  const int match = FindSavedDevice(names, savedName);
  const int selected = match >= 0 ? match : 0;
  deviceId = static_cast<uint32_t>(selected);
  return selected;
}

std::optional<std::string> SelectedName(const std::vector<std::string>& names, int position) {
  if (position < 0 || position >= static_cast<int>(names.size())) return std::nullopt;
  return names[static_cast<std::size_t>(position)];
}

// The name of device `id` of a list, or none when the list does not hold it.
std::optional<std::string> NameOf(const std::vector<std::string>& names, uint32_t id) {
  if (id >= names.size()) return std::nullopt;
  return names[id];
}

void OpenDevices(AppGlobals& g) {
  // The silence of the input is counted from here.
  g.LastCaptureMs = g.NowMs();
  if (g.Backend == nullptr) return;
  OpenAudio(*g.Rings, *g.Backend, g.InputDeviceId, g.OutputDeviceId, g.Chain.LastProcessedCapture);
  g.OpenedInputName = NameOf(g.InputDeviceNames, g.InputDeviceId);
  g.OpenedOutputName = NameOf(g.OutputDeviceNames, g.OutputDeviceId);
  // The new rings are primed by the next ticks, which a sleeping tick would
  // not run before the input watch falls due.
  if (g.BlocksAnnounced) TickWake::Signal(&g.Wake);
}

void CloseDevices(AppGlobals& g) {
  if (g.Backend != nullptr) CloseAudio(*g.Rings, *g.Backend);
}

void Fail(FatalError& error, FatalStep step, const char* message, const char* reason) {
  if (error.Step != FatalStep::None) return;  // the first failure of the tick is reported
  error.Step = step;
  error.Message = message;
  std::snprintf(error.Reason, sizeof error.Reason, "%s",
                reason != nullptr && reason[0] != '\0' ? reason : "unknown fault");
}

// The capture ring copies a completed block's frames into the hand-over area
// as it queues the buffer again; the block call converts them with the format
// in force, as for a recording.
void CaptureIntoHandOver(AppGlobals& g) {
  if (g.Backend == nullptr) throw std::runtime_error("no sound layer");
  TakeCaptureBlock(*g.Rings, *g.Backend, g.Capture->Frames);
}

// Counts the silence of the input: NoInput once no capture block has arrived
// for NoInputAfterMs, until one does. The gauges drop to 0 when it begins;
// the block that ends it brings its own meters.
void WatchInput(AppGlobals& g, int64_t now, bool captured, TickResult& result) {
  if (captured) {
    g.LastCaptureMs = now;
    result.InputStateChanged = g.NoInput;
    g.NoInput = false;
  } else if (!g.NoInput && now - g.LastCaptureMs >= NoInputAfterMs) {
    g.NoInput = true;
    result.InputStateChanged = true;
    result.MetersChanged = true;
    result.Meters = MeterReadings{0, MeterColourFor(0), 0, MeterColourFor(0)};
  }
  result.NoInput = g.NoInput;
}

// The time missing from a running recording before the block that arrived at
// `now`, in ms: nothing unless the input stopped for NoInputAfterMs (from the
// previous block, or from the start of the recording), and less the block's
// own 160 ms.
int64_t RecordingGapMs(const AppGlobals& g, int64_t lastCaptureMs, int64_t now) {
  if (!g.Recorder->Recording()) return 0;
  const int64_t blockMs = int64_t{BlockFrames} * 1000 / SampleRateHz;
  const int64_t from = g.Recorder->QueuedBlocks() == 0
                           ? g.RecordingStartMs
                           : std::max(lastCaptureMs, g.RecordingStartMs);
  if (now - from < NoInputAfterMs) return 0;
  return std::max<int64_t>(0, now - from - blockMs);
}

// TickResult::SleepMs, once the tick has processed what there was
// (LastProcessedCapture == CaptureNext).
int SleepAfterTick(const AppGlobals& g, int64_t now) {
  if (!g.BlocksAnnounced) return 0;
  const AudioRings& rings = *g.Rings;
  if (rings.CaptureQueued < 2) return 0;
  // Taken by the next tick; the wake-up for it may already have been drained.
  if (rings.CaptureHeaders[rings.CaptureNext].dwFlags.load() & WHDR_DONE) return 0;
  // A recording can still fail while the input is silent (its writer is
  // behind, or is finishing the file after a failure); the tick that reports
  // it comes once a second until the failure has been taken.
  if (g.NoInput) return g.Recorder->AwaitingEnd() ? static_cast<int>(NoInputAfterMs) : -1;
  const int64_t left = NoInputAfterMs - (now - g.LastCaptureMs);
  return static_cast<int>(std::clamp<int64_t>(left, 1, NoInputAfterMs));
}

}  // namespace

int64_t SteadyClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- Settings

LoadedSettings LoadCoreSettings(AppGlobals& g) {
  LoadedSettings loaded;
  loaded.File = ReadSettings(g.SettingsPath);
  const Settings& s = loaded.File;

  g.RunningSeconds = s.RunningTime;
  g.State.SyncHighlightOff = s.SyncHighlightOff ? 1 : 0;
  g.Chain.AfcMode = static_cast<AfcMode>(s.AfcMode);
  // The conversion keeps the value read until the next processed block; the
  // front end then takes the format button, which is the first for any value
  // that names no format.
  g.Chain.InputFormat = s.InputFormat;
  loaded.FormatButton = s.InputFormat >= 0 && s.InputFormat <= 3 ? s.InputFormat : 0;
  g.SelectedInputFormat = loaded.FormatButton;
  g.State.PendingStepHz = s.PendingStepHz;
  g.State.ScrambleValue = s.ScrambleValue;
  g.RecordingFolder = s.RecordingFolder.empty() ? g.DefaultRecordingFolder : s.RecordingFolder;

  g.SavedInputName = s.InputDevice;
  g.SavedOutputName = s.OutputDevice;
  g.InputDeviceNames.clear();
  g.OutputDeviceNames.clear();
  if (g.Backend != nullptr) {
    // Read before the lists: a change while they are fetched is fetched again.
    g.DeviceListGeneration = g.Backend->DeviceListGeneration();
    g.InputDeviceNames = g.Backend->InputDeviceNames();
    g.OutputDeviceNames = g.Backend->OutputDeviceNames();
  }
  loaded.InputDevices = g.InputDeviceNames;
  loaded.OutputDevices = g.OutputDeviceNames;
  g.InputSelected = SelectDevice(g.InputDeviceNames, s.InputDevice, g.InputDeviceId);
  g.OutputSelected = SelectDevice(g.OutputDeviceNames, s.OutputDevice, g.OutputDeviceId);
  loaded.InputSelected = g.InputSelected;
  loaded.OutputSelected = g.OutputSelected;

  SampleBuffers& buffers = *g.Buffers;
  for (auto* samples : {&buffers.InputI, &buffers.InputQ, &buffers.WorkI, &buffers.WorkQ,
                        &buffers.BaseI, &buffers.BaseQ}) {
    std::fill_n(samples->begin(), ZeroedSamples, 0.0);
  }
  std::fill_n(buffers.VoiceOut.begin(), ZeroedVoiceBytes, uint8_t{0});
  return loaded;
}

bool SaveCoreSettings(AppGlobals& g, const WindowPlacement& placement, std::string& error) {
  SavedKeys keys;
  keys.Left = placement.Left;
  keys.Top = placement.Top;
  keys.Width = placement.Width;
  keys.Height = placement.Height;
  keys.Left2 = placement.Left2;
  keys.Top2 = placement.Top2;
  keys.InputDevice =
      NameToSave(g.InputDeviceNames, g.InputSelected, g.SavedInputName, DefaultInputDeviceName);
  keys.OutputDevice =
      NameToSave(g.OutputDeviceNames, g.OutputSelected, g.SavedOutputName, DefaultOutputDeviceName);
  // A folder that cannot be made shows as the first key's write error.
  std::string folderError;
  PrepareSettingsFolder(g.SettingsPath, folderError);
  return WriteSettings(g.SettingsPath, keys, error);
}

// ---- Start-up and shutdown

LoadedSettings StartUp(AppGlobals& g) {
  LoadedSettings loaded = LoadCoreSettings(g);
  g.ConstellationViewOn = loaded.File.ConstellationOn;
  BuildChainSetup(g.Setup);
  OpenDevices(g);
  // A stored manual step (PendingStepHz) is applied by the first processed block.
  g.State.AppliedOffsetHz = 0;
  g.Released = false;
  return loaded;
}

bool Shutdown(AppGlobals& g, const WindowPlacement& placement, std::string& error) {
  if (g.BlocksAnnounced && g.Backend != nullptr) g.Backend->ListenForCapture(nullptr, nullptr);
  g.BlocksAnnounced = false;
  StopRecording(g);
  CloseDevices(g);
  // The buffers stay allocated until the globals go (a late event must find
  // memory, not a dangling pointer); from here on no tick touches them.
  g.Released = true;
  const bool saved = SaveCoreSettings(g, placement, error);
  std::this_thread::sleep_for(SettleTime);
  return saved;
}

// ---- The processing tick

TickResult Tick(AppGlobals& g) {
  TickResult result;
  if (g.Released) return result;
  SampleBuffers& buffers = *g.Buffers;
  ChainState& chain = g.Chain;

  const int captureBefore = g.Rings->CaptureNext;
  try {
    CaptureIntoHandOver(g);
  } catch (const std::exception& e) {
    Fail(result.Error, FatalStep::Capture, CaptureErrorMessage, e.what());
  } catch (...) {
    Fail(result.Error, FatalStep::Capture, CaptureErrorMessage, nullptr);
  }
  const bool captured = g.Rings->CaptureNext != captureBefore;
  const int64_t now = g.NowMs();
  const int64_t lastCaptureMs = g.LastCaptureMs;
  WatchInput(g, now, captured, result);

  // No block since the last shift, which RunBlock ends with: shifting again
  // would move the same values (see the declaration).
  if (chain.LastProcessedCapture == g.Rings->CaptureNext) {
    result.SleepMs = SleepAfterTick(g, now);
    return result;
  }

  try {
    if (g.Backend == nullptr) throw std::runtime_error("no sound layer");
    PlaybackStep(*g.Rings, *g.Backend, buffers.VoiceOut);
  } catch (const std::exception& e) {
    Fail(result.Error, FatalStep::Playback, PlaybackErrorMessage, e.what());
  } catch (...) {
    Fail(result.Error, FatalStep::Playback, PlaybackErrorMessage, nullptr);
  }

  CaptureBlock block;
  if (captured) {
    block.Frames = g.Capture->Frames;
    // The recording gets exactly the frames the block call gets, and a mark
    // where the input stopped for as long as the silence watch needs to see it.
    g.Recorder->Push(block.Frames, RecordingGapMs(g, lastCaptureMs, now));
  }
  block.ConvertFormat = chain.InputFormat;
  block.FrontEndFormat = g.SelectedInputFormat;
  RunBlock(block, g.Rings->CaptureNext, buffers, g.State, chain, g.Setup, result.Block);
  result.BlockProcessed = true;
  result.MetersChanged = true;
  result.Meters = MeterReadings{result.Block.QualityPercent, result.Block.QualityColour,
                                result.Block.SignalLevel, result.Block.SignalColour};
  if (result.Block.DemodulatorFailed) {
    Fail(result.Error, FatalStep::Signal, SignalErrorMessage, result.Block.DemodulatorFault);
  }
  result.SleepMs = SleepAfterTick(g, now);
  return result;
}

int WakeTickOnBlocks(AppGlobals& g) {
  if (g.Backend == nullptr || !g.Wake.Open()) return -1;
  g.BlocksAnnounced = g.Backend->ListenForCapture(&TickWake::Signal, &g.Wake);
  return g.BlocksAnnounced ? g.Wake.Fd() : -1;
}

void TakeTickWake(AppGlobals& g) { g.Wake.Take(); }

// ---- Commands

AfcMode ToggleAfc(AppGlobals& g) {
  if (g.Chain.AfcMode == AfcMode::Off) {
    g.Chain.AfcMode = AfcMode::On;
  } else {
    g.State.AppliedOffsetHz = g.State.ManualOffsetHz;
    g.Chain.AfcMode = AfcMode::Off;
  }
  return g.Chain.AfcMode;
}

void StepCorrection(AppGlobals& g, int stepHz) { g.State.PendingStepHz += stepHz; }

void ResetCorrection(AppGlobals& g) {
  g.State.AppliedOffsetHz = 0;
  g.State.PendingStepHz = 0;
}

void SetSyncHighlight(AppGlobals& g, bool on) { g.State.SyncHighlightOff = on ? 0 : 1; }

void SetConstellationView(AppGlobals& g, bool on) { g.ConstellationViewOn = on; }

void SetInputFormat(AppGlobals& g, int format) { g.SelectedInputFormat = format; }

DeviceChangeResult ChangeDevices(AppGlobals& g, const WindowPlacement& placement,
                                 const DeviceSelection& devices) {
  DeviceChangeResult result;
  g.InputSelected = devices.Input;
  g.OutputSelected = devices.Output;
  // The picks become the saved devices (a list with no pick keeps its name).
  if (auto picked = NameOf(g.InputDeviceNames, static_cast<uint32_t>(devices.Input))) {
    g.SavedInputName = *picked;
  }
  if (auto picked = NameOf(g.OutputDeviceNames, static_cast<uint32_t>(devices.Output))) {
    g.SavedOutputName = *picked;
  }
  result.Saved = SaveCoreSettings(g, placement, result.SaveError);
  std::this_thread::sleep_for(SettleTime);
  CloseDevices(g);
  result.Loaded = LoadCoreSettings(g);
  OpenDevices(g);
  return result;
}

// ---- The devices while the receiver runs

std::optional<DeviceLists> RefreshDevices(AppGlobals& g) {
  if (g.Backend == nullptr || g.Released) return std::nullopt;
  const uint64_t generation = g.Backend->DeviceListGeneration();
  if (generation == g.DeviceListGeneration) return std::nullopt;
  g.DeviceListGeneration = generation;
  g.InputDeviceNames = g.Backend->InputDeviceNames();
  g.OutputDeviceNames = g.Backend->OutputDeviceNames();

  const DeviceFollow input =
      FollowSavedDevice(g.InputDeviceNames, g.SavedInputName, g.OpenedInputName);
  const DeviceFollow output =
      FollowSavedDevice(g.OutputDeviceNames, g.SavedOutputName, g.OpenedOutputName);
  g.InputSelected = input.Selected;
  g.OutputSelected = output.Selected;
  if (input.Selected >= 0) g.InputDeviceId = static_cast<uint32_t>(input.Selected);
  if (output.Selected >= 0) g.OutputDeviceId = static_cast<uint32_t>(output.Selected);
  if (input.Reopen || output.Reopen) {
    // Both rings start again on their devices. This is no device change: the
    // chain goes on with its history, so the pass over the window that an
    // opening asks for is left out.
    CloseDevices(g);
    OpenDevices(g);
    g.Chain.LastProcessedCapture = g.Rings->CaptureNext;
  }
  return DeviceLists{g.InputDeviceNames, g.OutputDeviceNames, g.InputSelected, g.OutputSelected};
}

DeviceIndicators CurrentDeviceIndicators(const AppGlobals& g) {
  DeviceIndicators indicators;
  const auto shown = [](const std::vector<std::string>& names, int selected,
                        const std::optional<std::string>& opened) {
    if (auto name = SelectedName(names, selected)) return *name;
    return opened.value_or(std::string());
  };
  indicators.Input = shown(g.InputDeviceNames, g.InputSelected, g.OpenedInputName);
  indicators.Output = shown(g.OutputDeviceNames, g.OutputSelected, g.OpenedOutputName);
  indicators.NoInput = g.NoInput;
  return indicators;
}

int32_t CountSecond(AppGlobals& g) {
  // Wraps like the 32-bit counter it is, instead of overflowing.
  g.RunningSeconds = static_cast<int32_t>(static_cast<uint32_t>(g.RunningSeconds) + 1u);
  return g.RunningSeconds;
}

// ---- Recording the input

bool StartRecording(AppGlobals& g, std::time_t now, std::string& message) {
  std::string error;
  g.RecordingStartMs = g.NowMs();
  if (g.Recorder->Start(g.RecordingFolder, now, error)) return true;
  message = RecordingStartFailureMessage(g.RecordingFolder, error);
  return false;
}

void StopRecording(AppGlobals& g) { g.Recorder->Stop(); }

bool Recording(const AppGlobals& g) { return g.Recorder->Recording(); }

std::optional<std::string> TakeRecordingFailure(AppGlobals& g) {
  std::string path, reason;
  if (!g.Recorder->TakeFailure(path, reason)) return std::nullopt;
  return RecordingFailureMessage(path, reason);
}

}  // namespace quillon
