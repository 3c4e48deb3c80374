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
#include "devices/device_rules.h"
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

std::optional<std::string> SelectedName(const std::vector<std::string>& names, int position) {
  if (position < 0 || position >= static_cast<int>(names.size())) return std::nullopt;
  return names[static_cast<std::size_t>(position)];
}

// The name of device `id` of a list, or none when the list does not hold it.
std::optional<std::string> NameOf(const std::vector<std::string>& names, uint32_t id) {
  if (id >= names.size()) return std::nullopt;
  return names[id];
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

// TickResult::SleepMs, once the tick has processed what there was
// (LastProcessedCapture == CaptureNext).
int SleepAfterTick(const AppGlobals& g, int64_t now) {
  if (!g.BlocksAnnounced) return 0;
  const AudioRings& rings = *g.Rings;
  if (rings.CaptureQueued < 2) return 0;
  // Taken by the next tick; the wake-up for it may already have been drained.
  if (rings.CaptureHeaders[rings.CaptureNext].dwFlags.load() & WHDR_DONE) return 0;
  // A recording can still fail while the input is silent (its writer is
  // behind); the tick that reports it comes once a second.
  if (g.NoInput) return g.Recorder->Recording() ? static_cast<int>(NoInputAfterMs) : -1;
  const int64_t left = NoInputAfterMs - (now - g.LastCaptureMs);
  return static_cast<int>(std::clamp<int64_t>(left, 1, NoInputAfterMs));
}

}  // namespace

void OpenStreams(AppGlobals& g) {
  // The silence of the input is counted from here.
  g.LastCaptureMs = g.NowMs();
  if (g.Backend == nullptr) return;
  OpenCapture(*g.Rings, *g.Backend, g.InputDeviceId, g.Receiver.Chain.LastProcessedCapture);
  g.OpenedInputName = NameOf(g.InputDeviceNames, g.InputDeviceId);
  if (g.PlaybackOn) {
    OpenPlayback(*g.Rings, *g.Backend, g.OutputDeviceId);
    g.OpenedOutputName = NameOf(g.OutputDeviceNames, g.OutputDeviceId);
  }
  // The new rings are primed by the next ticks, which a sleeping tick would
  // not run before the input watch falls due.
  if (g.BlocksAnnounced) TickWake::Signal(&g.Wake);
}

void CloseStreams(AppGlobals& g) {
  if (g.Backend == nullptr) return;
  CloseCapture(*g.Rings, *g.Backend);
  if (g.PlaybackOn) ClosePlayback(*g.Rings, *g.Backend);
}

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
  g.Receiver.State.SyncHighlightOff = s.SyncHighlightOff ? 1 : 0;
  g.Receiver.Chain.AfcMode = static_cast<AfcMode>(s.AfcMode);
  // The conversion keeps the value read until the next processed block; the
  // front end then takes the format button, which is the first for any value
  // that names no format.
  g.Receiver.Chain.InputFormat = s.InputFormat;
  loaded.FormatButton = s.InputFormat >= 0 && s.InputFormat <= 3 ? s.InputFormat : 0;
  g.SelectedInputFormat = loaded.FormatButton;
  g.Receiver.State.PendingStepHz = s.PendingStepHz;
  g.Receiver.State.ScrambleValue = s.ScrambleValue;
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
  g.InputSelected = SelectSavedDevice(g.InputDeviceNames, s.InputDevice);
  g.OutputSelected = SelectSavedDevice(g.OutputDeviceNames, s.OutputDevice);
  // Only an empty list leaves the device number as it was.
  if (g.InputSelected >= 0) g.InputDeviceId = static_cast<uint32_t>(g.InputSelected);
  if (g.OutputSelected >= 0) g.OutputDeviceId = static_cast<uint32_t>(g.OutputSelected);
  loaded.InputSelected = g.InputSelected;
  loaded.OutputSelected = g.OutputSelected;

  SampleBuffers& buffers = *g.Receiver.Buffers;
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

void AttachReceiver(AppGlobals& g, const LiveReceiverSetup& setup) {
  g.Backend = setup.Backend;
  g.SettingsPath = setup.SettingsPath;
  g.DefaultRecordingFolder = setup.DefaultRecordingFolder;
  g.PlaybackOn = setup.Playback;
}

void DetachReceiver(AppGlobals& g) { g.Backend = nullptr; }

LoadedSettings StartUp(AppGlobals& g) {
  LoadedSettings loaded = LoadCoreSettings(g);
  g.ConstellationViewOn = loaded.File.ConstellationOn;
  // The chain starts as the file left it: its format, AFC mode and manual step.
  BuildReceiverChain(g.Receiver, ChainOptions{g.Receiver.Chain.InputFormat, g.Receiver.Chain.AfcMode,
                                              g.Receiver.State.PendingStepHz});
  OpenStreams(g);
  // A stored manual step (PendingStepHz) is applied by the first processed block.
  g.Receiver.State.AppliedOffsetHz = 0;
  g.Released = false;
  return loaded;
}

bool Shutdown(AppGlobals& g, const WindowPlacement& placement, std::string& error) {
  if (g.BlocksAnnounced && g.Backend != nullptr) g.Backend->ListenForCapture(nullptr, nullptr);
  g.BlocksAnnounced = false;
  StopRecording(g);
  CloseStreams(g);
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
  SampleBuffers& buffers = *g.Receiver.Buffers;
  ChainState& chain = g.Receiver.Chain;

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
  WatchInput(g, now, captured, result);

  // No block since the last shift, which RunBlock ends with: shifting again
  // would move the same values (see the declaration).
  if (chain.LastProcessedCapture == g.Rings->CaptureNext) {
    result.SleepMs = SleepAfterTick(g, now);
    return result;
  }

  try {
    if (g.Backend == nullptr) throw std::runtime_error("no sound layer");
    if (g.PlaybackOn) PlaybackStep(*g.Rings, *g.Backend, buffers.VoiceOut);
  } catch (const std::exception& e) {
    Fail(result.Error, FatalStep::Playback, PlaybackErrorMessage, e.what());
  } catch (...) {
    Fail(result.Error, FatalStep::Playback, PlaybackErrorMessage, nullptr);
  }

  CaptureBlock block;
  result.BlockCaptured = captured;
  if (captured) {
    block.Frames = g.Capture->Frames;
    // The recording gets exactly the frames the block call gets.
    g.Recorder->Push(block.Frames);
  }
  block.ConvertFormat = chain.InputFormat;
  block.FrontEndFormat = g.SelectedInputFormat;
  RunBlock(block, g.Rings->CaptureNext, buffers, g.Receiver.State, chain, g.Receiver.Setup, result.Block);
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
  if (g.Receiver.Chain.AfcMode == AfcMode::Off) {
    g.Receiver.Chain.AfcMode = AfcMode::On;
  } else {
    g.Receiver.State.AppliedOffsetHz = g.Receiver.State.ManualOffsetHz;
    g.Receiver.Chain.AfcMode = AfcMode::Off;
  }
  return g.Receiver.Chain.AfcMode;
}

void StepCorrection(AppGlobals& g, int stepHz) { g.Receiver.State.PendingStepHz += stepHz; }

void ResetCorrection(AppGlobals& g) {
  g.Receiver.State.AppliedOffsetHz = 0;
  g.Receiver.State.PendingStepHz = 0;
}

void SetSyncHighlight(AppGlobals& g, bool on) { g.Receiver.State.SyncHighlightOff = on ? 0 : 1; }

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
  CloseStreams(g);
  result.Loaded = LoadCoreSettings(g);
  OpenStreams(g);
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
    CloseStreams(g);
    OpenStreams(g);
    g.Receiver.Chain.LastProcessedCapture = g.Rings->CaptureNext;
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

// ---- What the windows show and keep

const char* SetVersionText(AppGlobals& g, const char* version) {
  std::snprintf(g.VersionText, sizeof g.VersionText, "%s", version != nullptr ? version : "");
  return g.VersionText;
}

int NextDisplayPhase(int phase) {
  ++phase;
  if (phase == 3) phase = 0;
  return phase;
}

int TakeDisplayPhase(AppGlobals& g) {
  const int phase = g.Receiver.Chain.DisplayPhase;
  g.Receiver.Chain.DisplayPhase = NextDisplayPhase(phase);
  return phase;
}

void SetScrambleValue(AppGlobals& g, int32_t value) { g.Receiver.State.ScrambleValue = value; }

void FixScrambleValue(AppGlobals& g, int32_t value) {
  g.Receiver.State.ScrambleValue = value;
  g.Receiver.State.ScrambleFixed = 1;
  g.Receiver.State.FixedScrambleValue = value;
  g.CurrentScrambleValue = 65535;
}

// ---- Recording the input

bool StartRecording(AppGlobals& g, std::time_t now, std::string& message) {
  std::string error;
  if (g.Recorder->Start(g.RecordingFolder, now, error)) return true;
  message = RecordingFailureMessage(g.Recorder->Path(), error);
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
