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
void CaptureIntoHandOver(SoundStreams& streams) {
  if (streams.Backend == nullptr) throw std::runtime_error("no sound layer");
  TakeCaptureBlock(*streams.Rings, *streams.Backend, streams.Capture->Frames);
}

// The input watch's look at this tick: the gauges drop to 0 when the silence
// begins; the block that ends it brings its own meters.
void WatchInputForTick(InputWatch& watch, int64_t now, bool captured, TickResult& result) {
  result.InputStateChanged = WatchInput(watch, now, captured);
  if (result.InputStateChanged && watch.NoInput) {
    result.MetersChanged = true;
    result.Meters = MeterReadings{0, MeterColourFor(0), 0, MeterColourFor(0)};
  }
  result.NoInput = watch.NoInput;
  // A silence ends the rate's measurement; it starts again with the next block.
  const bool restarted = result.InputStateChanged && RestartInputRate(watch.Rate);
  result.InputRateChanged = WatchInputRate(watch.Rate, now, captured) || restarted;
  result.InputSlow = watch.Rate.Slow;
  result.InputRatePercent = watch.Rate.Percent;
}

// TickResult::SleepMs, once the tick has processed what there was
// (LastProcessedCapture == CaptureNext).
int SleepAfterTick(const AppGlobals& g, int64_t now) {
  if (!g.Streams.BlocksAnnounced) return 0;
  const AudioRings& rings = *g.Streams.Rings;
  if (rings.CaptureQueued < 2) return 0;
  // Taken by the next tick; the wake-up for it may already have been drained.
  if (rings.CaptureHeaders[rings.CaptureNext].dwFlags.load() & WHDR_DONE) return 0;
  // A recording can still fail while the input is silent (its writer is
  // behind, or is finishing the file after a failure); the tick that reports
  // it comes once a second until the failure has been taken.
  if (g.Watch.NoInput) {
    return InputRecordingAwaitsEnd(g.Recording) ? static_cast<int>(NoInputAfterMs) : -1;
  }
  return static_cast<int>(InputWatchDueInMs(g.Watch, now));
}

}  // namespace

void OpenStreams(AppGlobals& g) {
  // The silence of the input is counted from here.
  RestartInputWatch(g.Watch);
  if (g.Streams.Backend == nullptr) return;
  OpenSoundStreams(g.Streams, g.Devices.InputDeviceId, g.Devices.OutputDeviceId,
                   g.Receiver.Chain.LastProcessedCapture);
  NoteOpenedDevices(g.Devices, g.Streams.PlaybackOn);
}

void CloseStreams(AppGlobals& g) { CloseSoundStreams(g.Streams); }

// ---- Settings

ChainOptions StoredChainOptions(const Settings& settings) {
  ChainOptions options;
  options.InputFormat =
      settings.InputFormat >= 0 && settings.InputFormat <= 3 ? settings.InputFormat : 0;
  options.Afc = static_cast<AfcMode>(settings.AfcMode);
  options.PendingStepHz = settings.PendingStepHz;
  return options;
}

LoadedSettings LoadCoreSettings(AppGlobals& g) {
  LoadedSettings loaded;
  loaded.File = ReadSettings(g.SettingsPath);
  const Settings& s = loaded.File;

  g.Display.RunningSeconds = s.RunningTime;
  g.Receiver.State.SyncHighlightOff = s.SyncHighlightOff ? 1 : 0;
  g.Receiver.Chain.AfcMode = static_cast<AfcMode>(s.AfcMode);
  // The conversion keeps the value read until the next processed block; the
  // front end then takes the format button, which is the first for any value
  // that names no format.
  g.Receiver.Chain.InputFormat = s.InputFormat;
  loaded.FormatButton = StoredChainOptions(s).InputFormat;
  g.Display.SelectedInputFormat = loaded.FormatButton;
  g.Receiver.State.PendingStepHz = s.PendingStepHz;
  g.Receiver.State.ScrambleValue = s.ScrambleValue;
  SetRecordingFolder(g.Recording, s.RecordingFolder);

  LoadDevices(g.Devices, g.Streams.Backend, s.InputDevice, s.OutputDevice);
  loaded.InputDevices = g.Devices.InputDeviceNames;
  loaded.OutputDevices = g.Devices.OutputDeviceNames;
  loaded.InputSelected = g.Devices.InputSelected;
  loaded.OutputSelected = g.Devices.OutputSelected;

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
  keys.InputDevice = InputNameToSave(g.Devices);
  keys.OutputDevice = OutputNameToSave(g.Devices);
  if (g.Spectrum.KeepSection) {
    keys.Spectrum = placement.Spectrum.value_or(g.Spectrum.Stored);
    keys.Spectrum->Open = g.Spectrum.Open;
  }
  // A folder that cannot be made shows as the first key's write error.
  std::string folderError;
  PrepareSettingsFolder(g.SettingsPath, folderError);
  return WriteSettings(g.SettingsPath, keys, error);
}

// ---- Start-up and shutdown

void AttachReceiver(AppGlobals& g, const LiveReceiverSetup& setup) {
  AttachSoundLayer(g.Streams, setup.Backend, setup.Playback);
  g.SettingsPath = setup.SettingsPath;
  g.Recording.DefaultRecordingFolder = setup.DefaultRecordingFolder;
}

void DetachReceiver(AppGlobals& g) { AttachSoundLayer(g.Streams, nullptr, g.Streams.PlaybackOn); }

LoadedSettings StartUp(AppGlobals& g) {
  LoadedSettings loaded = LoadCoreSettings(g);
  g.Display.ConstellationViewOn = loaded.File.ConstellationOn;
  // The chain starts as the file left it: its format, AFC mode and manual step.
  BuildReceiverChain(g.Receiver, ChainOptions{g.Receiver.Chain.InputFormat, g.Receiver.Chain.AfcMode,
                                              g.Receiver.State.PendingStepHz});
  PrepareSpectrumView(g.Spectrum, g.Receiver, loaded.File);
  OpenStreams(g);
  // A stored manual step (PendingStepHz) is applied by the first processed block.
  g.Receiver.State.AppliedOffsetHz = 0;
  BeginSoundStreams(g.Streams);
  return loaded;
}

bool Shutdown(AppGlobals& g, const WindowPlacement& placement, std::string& error) {
  StopRecording(g);
  // The buffers stay allocated until the globals go (a late event must find
  // memory, not a dangling pointer); from here on no tick touches them.
  ReleaseSoundStreams(g.Streams);
  const bool saved = SaveCoreSettings(g, placement, error);
  std::this_thread::sleep_for(SettleTime);
  return saved;
}

// ---- The processing tick

TickResult Tick(AppGlobals& g) {
  TickResult result;
  if (g.Streams.Released) return result;
  SampleBuffers& buffers = *g.Receiver.Buffers;
  ChainState& chain = g.Receiver.Chain;

  const int captureBefore = g.Streams.Rings->CaptureNext;
  try {
    CaptureIntoHandOver(g.Streams);
  } catch (const std::exception& e) {
    Fail(result.Error, FatalStep::Capture, CaptureErrorMessage, e.what());
  } catch (...) {
    Fail(result.Error, FatalStep::Capture, CaptureErrorMessage, nullptr);
  }
  const bool captured = g.Streams.Rings->CaptureNext != captureBefore;
  const int64_t now = g.Watch.NowMs();
  const int64_t lastCaptureMs = g.Watch.LastCaptureMs;
  WatchInputForTick(g.Watch, now, captured, result);

  // No block since the last shift, which RunBlock ends with: shifting again
  // would move the same values (see the declaration).
  if (chain.LastProcessedCapture == g.Streams.Rings->CaptureNext) {
    result.SleepMs = SleepAfterTick(g, now);
    return result;
  }

  try {
    if (g.Streams.Backend == nullptr) throw std::runtime_error("no sound layer");
    if (g.Streams.PlaybackOn) PlaybackStep(*g.Streams.Rings, *g.Streams.Backend, buffers.VoiceOut);
  } catch (const std::exception& e) {
    Fail(result.Error, FatalStep::Playback, PlaybackErrorMessage, e.what());
  } catch (...) {
    Fail(result.Error, FatalStep::Playback, PlaybackErrorMessage, nullptr);
  }

  CaptureBlock block;
  result.BlockCaptured = captured;
  if (captured) {
    block.Frames = g.Streams.Capture->Frames;
    // The recording gets exactly the frames the block call gets, and a mark
    // where the input stopped for as long as the silence watch needs to see it.
    PushRecordedBlock(g.Recording, block.Frames, RecordingGapMs(g.Recording, lastCaptureMs, now));
  }
  block.ConvertFormat = chain.InputFormat;
  block.FrontEndFormat = g.Display.SelectedInputFormat;
  RunBlock(block, g.Streams.Rings->CaptureNext, buffers, g.Receiver.State, chain, g.Receiver.Setup, result.Block);
  result.BlockProcessed = true;
  result.SpectrumUpdated = StepSpectrumView(g.Spectrum, g.Receiver, result.Block);
  result.MetersChanged = true;
  result.Meters = MeterReadings{result.Block.QualityPercent, result.Block.QualityColour,
                                result.Block.SignalLevel, result.Block.SignalColour};
  if (result.Block.DemodulatorFailed) {
    Fail(result.Error, FatalStep::Signal, SignalErrorMessage, result.Block.DemodulatorFault);
  }
  result.SleepMs = SleepAfterTick(g, now);
  return result;
}

int WakeTickOnBlocks(AppGlobals& g) { return AnnounceBlocks(g.Streams); }

void TakeTickWake(AppGlobals& g) { g.Streams.Wake.Take(); }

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

void SetConstellationView(AppGlobals& g, bool on) { g.Display.ConstellationViewOn = on; }

void OpenSpectrum(AppGlobals& g) { OpenSpectrumView(g.Spectrum); }

void CloseSpectrum(AppGlobals& g) { CloseSpectrumView(g.Spectrum); }

bool SpectrumOpen(const AppGlobals& g) { return g.Spectrum.Open; }

const SpectrumResult& LatestSpectrum(const AppGlobals& g) {
  if (!g.Spectrum.Result) throw std::logic_error("LatestSpectrum: the receiver has not started");
  return *g.Spectrum.Result;
}

const SpectrumWindowSettings& StoredSpectrumWindow(const AppGlobals& g) { return g.Spectrum.Stored; }

void SetInputFormat(AppGlobals& g, int format) { g.Display.SelectedInputFormat = format; }

DeviceChangeResult ChangeDevices(AppGlobals& g, const WindowPlacement& placement,
                                 const DeviceSelection& devices) {
  DeviceChangeResult result;
  // The picks become the saved devices (a list with no pick keeps its name).
  PickDevices(g.Devices, devices.Input, devices.Output);
  result.Saved = SaveCoreSettings(g, placement, result.SaveError);
  std::this_thread::sleep_for(SettleTime);
  CloseStreams(g);
  result.Loaded = LoadCoreSettings(g);
  OpenStreams(g);
  return result;
}

// ---- The devices while the receiver runs

std::optional<DeviceLists> RefreshDevices(AppGlobals& g) {
  if (g.Streams.Backend == nullptr || g.Streams.Released) return std::nullopt;
  bool changed = false;
  const bool reopen = FollowDevices(g.Devices, *g.Streams.Backend, &changed);
  if (!changed) return std::nullopt;
  if (reopen) {
    // Both rings start again on their devices. This is no device change: the
    // chain goes on with its history, so the pass over the window that an
    // opening asks for is left out.
    CloseStreams(g);
    OpenStreams(g);
    g.Receiver.Chain.LastProcessedCapture = g.Streams.Rings->CaptureNext;
  }
  const DeviceChoice& d = g.Devices;
  return DeviceLists{d.InputDeviceNames, d.OutputDeviceNames, d.InputSelected, d.OutputSelected};
}

DeviceIndicators CurrentDeviceIndicators(const AppGlobals& g) {
  DeviceIndicators indicators;
  indicators.Input = ShownInputDevice(g.Devices);
  indicators.Output = ShownOutputDevice(g.Devices);
  indicators.NoInput = g.Watch.NoInput;
  indicators.SlowInput = g.Watch.Rate.Slow;
  indicators.InputRatePercent = g.Watch.Rate.Percent;
  return indicators;
}

int32_t CountSecond(AppGlobals& g) { return CountSecond(g.Display); }

// ---- What the windows show and keep

const char* SetVersionText(AppGlobals& g, const char* version) {
  return SetVersionText(g.Display, version);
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
  g.Display.CurrentScrambleValue = 65535;
}

// ---- Recording the input

bool StartRecording(AppGlobals& g, std::time_t now, std::string& message) {
  g.Recording.RecordingStartMs = g.Watch.NowMs();
  return StartInputRecording(g.Recording, now, message);
}

void StopRecording(AppGlobals& g) { StopInputRecording(g.Recording); }

bool Recording(const AppGlobals& g) { return InputRecordingRuns(g.Recording); }

std::optional<std::string> TakeRecordingFailure(AppGlobals& g) {
  return TakeInputRecordingFailure(g.Recording);
}

}  // namespace quillon
