// The application core without any window: start-up, the tick with its fatal
// errors, and every command, over a scripted sound backend and a settings file
// in a private folder.

#include "app/app_core.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/recording_gaps.h"
#include "settings/ini_file.h"
#include "tests/settings/temp_folder.h"
#include "tests/support/scripted_wave_backend.h"
#include "tools/signal_gen.h"

namespace quillon {
namespace {

class AppCoreTest : public ::testing::Test {
 protected:
  AppCoreTest() {
    backend.inputNames = {"Line In", "Cable Output"};
    backend.outputNames = {"Speakers", "RX_Test_Sink"};
    g.Streams.Backend = &backend;
    g.SettingsPath = path;
  }

  // Start-up, then the two priming ticks: the first runs the chain over the
  // zero window, the second starts the capture.
  LoadedSettings StartAndPrime() {
    LoadedSettings loaded = StartUp(g);
    first = Tick(g);
    second = Tick(g);
    EXPECT_TRUE(backend.captureStarted);
    return loaded;
  }

  // One completed capture block, then the tick that processes it.
  TickResult Feed(const std::vector<int16_t>& frames) {
    EXPECT_TRUE(backend.CompleteCapture(frames));
    return Tick(g);
  }
  TickResult FeedSilence() { return Feed(std::vector<int16_t>(CaptureBlockSamples, 0)); }

  int CallCount(const std::string& call) const {
    return static_cast<int>(std::count(backend.calls.begin(), backend.calls.end(), call));
  }

  TempFolder folder;
  std::string path = folder.Path() + "/quillon-decoder.ini";
  ThrowingBackend backend;
  AppGlobals g;
  TickResult first, second;
};

TEST_F(AppCoreTest, StartUpWithoutASettingsFileOpensTheFirstDevicesAndTracks) {
  const LoadedSettings loaded = StartUp(g);
  EXPECT_EQ(g.Receiver.Chain.AfcMode, AfcMode::On);
  EXPECT_EQ(g.Receiver.Chain.InputFormat, 0);
  EXPECT_EQ(g.Display.SelectedInputFormat, 0);
  EXPECT_EQ(loaded.InputSelected, 0);
  EXPECT_EQ(loaded.OutputSelected, 0);
  EXPECT_EQ(loaded.InputDevices, backend.inputNames);
  EXPECT_EQ(CallCount("InOpen 0"), 1);
  EXPECT_EQ(CallCount("OutOpen 0"), 1);
  EXPECT_EQ(g.Receiver.Chain.LastProcessedCapture, 9);
  EXPECT_EQ(g.Receiver.Setup.Filter.ChannelTaps.size(), 23u);
  EXPECT_EQ(g.Receiver.State.ScrambleValue, 65535);
  EXPECT_TRUE(g.Display.ConstellationViewOn);
  EXPECT_FALSE(std::filesystem::exists(path)) << "start-up never creates the file";
}

TEST_F(AppCoreTest, FirstTickRunsTheChainOverZerosAndAppliesTheStoredStep) {
  WriteBytes(path, "[DEMOD]\nAFC1=0\nPRECFREQ=7\n");
  StartUp(g);
  g.Receiver.State.AppliedOffsetHz = 40;  // whatever came before, start-up set it back to 0
  StartUp(g);
  EXPECT_EQ(g.Receiver.State.AppliedOffsetHz, 0);
  EXPECT_EQ(g.Receiver.State.PendingStepHz, 7);

  const TickResult tick = Tick(g);
  EXPECT_TRUE(tick.BlockProcessed);
  EXPECT_FALSE(backend.captureStarted) << "the capture starts at the next tick";
  EXPECT_EQ(tick.Error.Step, FatalStep::None);
  EXPECT_EQ(tick.Block.OffsetEstimateHz, 0);
  EXPECT_EQ(tick.Block.QualityPercent, 0);
  EXPECT_EQ(tick.Block.SignalLevel, 0);
  EXPECT_EQ(tick.Block.AppliedOffsetHz, 7);
  EXPECT_EQ(g.Receiver.State.ManualOffsetHz, 7);
  EXPECT_EQ(g.Receiver.State.PendingStepHz, 0) << "applied once";
  EXPECT_EQ(backend.playbackWrites.size(), 1u);
  EXPECT_EQ(g.Receiver.Chain.LastProcessedCapture, 0);

  // The second tick only primes the ring.
  const TickResult priming = Tick(g);
  EXPECT_FALSE(priming.BlockProcessed);
  EXPECT_TRUE(backend.captureStarted);
  EXPECT_EQ(backend.playbackWrites.size(), 1u);
}

TEST_F(AppCoreTest, AfcToggleSwitchesOffFromAnyModeAndOnOnlyFromOff) {
  struct Case {
    int before;
    AfcMode after;
  };
  const Case cases[] = {{1, AfcMode::Off},
                        {0, AfcMode::On},
                        {2, AfcMode::Off},
                        {3, AfcMode::Off},
                        {-1, AfcMode::Off}};
  StartUp(g);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    g.Receiver.Chain.AfcMode = static_cast<AfcMode>(c.before);
    g.Receiver.State.ManualOffsetHz = 12;
    g.Receiver.State.AppliedOffsetHz = 40;
    EXPECT_EQ(ToggleAfc(g), c.after);
    EXPECT_EQ(g.Receiver.Chain.AfcMode, c.after);
    // Switching off brings back the last manual correction.
    EXPECT_EQ(g.Receiver.State.AppliedOffsetHz, c.after == AfcMode::Off ? 12 : 40);
  }
  // Hold, as only the settings file sets it: off first, then on.
  g.Receiver.Chain.AfcMode = AfcMode::Hold;
  EXPECT_EQ(ToggleAfc(g), AfcMode::Off);
  EXPECT_EQ(ToggleAfc(g), AfcMode::On);
}

TEST_F(AppCoreTest, FineTuningIsAppliedAtTheNextBlockAndCorrectsFromTheOneAfter) {
  WriteBytes(path, "[DEMOD]\nAFC1=0\n");
  StartAndPrime();
  StepCorrection(g, +1);
  EXPECT_EQ(g.Receiver.State.PendingStepHz, 1);
  EXPECT_FALSE(Tick(g).BlockProcessed);  // no new block: nothing applied
  EXPECT_EQ(g.Receiver.State.AppliedOffsetHz, 0);

  TickResult tick = FeedSilence();
  ASSERT_TRUE(tick.BlockProcessed);
  EXPECT_EQ(tick.Block.CorrectionHz, 0);
  EXPECT_EQ(tick.Block.AppliedOffsetHz, 1);
  EXPECT_EQ(g.Receiver.State.ManualOffsetHz, 1);
  EXPECT_EQ(g.Receiver.State.PendingStepHz, 0);
  tick = FeedSilence();
  EXPECT_EQ(tick.Block.CorrectionHz, 1);

  for (int i = 0; i < 5; ++i) StepCorrection(g, -1);
  tick = FeedSilence();
  EXPECT_EQ(tick.Block.AppliedOffsetHz, -4);
  EXPECT_EQ(FeedSilence().Block.CorrectionHz, -4);
}

TEST_F(AppCoreTest, ResetKeepsTheLastManualCorrectionForTheAfcSwitch) {
  WriteBytes(path, "[DEMOD]\nAFC1=0\n");
  StartAndPrime();
  for (int i = 0; i < 3; ++i) StepCorrection(g, +1);
  ASSERT_EQ(FeedSilence().Block.AppliedOffsetHz, 3);

  StepCorrection(g, +1);
  ResetCorrection(g);
  EXPECT_EQ(g.Receiver.State.AppliedOffsetHz, 0);
  EXPECT_EQ(g.Receiver.State.PendingStepHz, 0);
  EXPECT_EQ(g.Receiver.State.ManualOffsetHz, 3);
  EXPECT_EQ(FeedSilence().Block.CorrectionHz, 0);

  ToggleAfc(g);  // on
  ToggleAfc(g);  // off again: back to the last manual value, not 0
  EXPECT_EQ(g.Receiver.State.AppliedOffsetHz, 3);
  EXPECT_EQ(FeedSilence().Block.CorrectionHz, 3);
}

TEST_F(AppCoreTest, InputFormatReachesTheFrontEndOneBlockBeforeTheConversion) {
  StartAndPrime();
  std::vector<int16_t> frames(CaptureBlockSamples);
  for (int f = 0; f < BlockFrames; ++f) {
    frames[2 * f] = static_cast<int16_t>(f % 2 ? -32768 : 32767 - f);  // left
    frames[2 * f + 1] = static_cast<int16_t>(-3 * f);                  // right
  }
  const auto left = [&](int f) { return frames[2 * f] / 32768.0; };
  const auto right = [&](int f) { return frames[2 * f + 1] / 32768.0; };

  // Q/I chosen between two blocks: the next block is still converted as I/Q,
  // every sample exactly, while the front end already works in Q/I.
  SetInputFormat(g, 1);
  ASSERT_TRUE(Feed(frames).BlockProcessed);
  EXPECT_EQ(g.Receiver.Chain.InputFormat, 1);
  for (int f = 0; f < BlockFrames; ++f) {
    ASSERT_EQ(g.Receiver.Buffers->InputI[BlockFrames + f], left(f)) << f;
    ASSERT_EQ(g.Receiver.Buffers->InputQ[BlockFrames + f], right(f)) << f;
  }
  // The block after is converted as Q/I.
  ASSERT_TRUE(Feed(frames).BlockProcessed);
  for (int f = 0; f < BlockFrames; ++f) {
    ASSERT_EQ(g.Receiver.Buffers->InputI[BlockFrames + f], right(f)) << f;
    ASSERT_EQ(g.Receiver.Buffers->InputQ[BlockFrames + f], left(f)) << f;
  }

  // An IF format takes the IF path at once: the second mixer's output beyond
  // the window appears with the first block after the choice.
  SetInputFormat(g, 2);
  g.Receiver.Buffers->WorkI.fill(0.0);
  Feed(frames);
  EXPECT_EQ(g.Receiver.Chain.InputFormat, 2);
  EXPECT_NE(g.Receiver.Buffers->WorkI[WindowSamples + 5], 0.0);
}

TEST_F(AppCoreTest, AFormatOutsideTheButtonsIsUsedForOneConversionOnly) {
  // FORMAT=3 selects the fourth button; FORMAT=7 the first, while the value
  // read stays in force for the first conversion.
  struct Case {
    const char* file;
    int button;
  };
  for (const Case& c : {Case{"[DEMOD]\nFORMAT=3\n", 3}, Case{"[DEMOD]\nFORMAT=7\n", 0}}) {
    SCOPED_TRACE(c.file);
    WriteBytes(path, c.file);
    const LoadedSettings loaded = LoadCoreSettings(g);
    EXPECT_EQ(loaded.FormatButton, c.button);
    EXPECT_EQ(g.Display.SelectedInputFormat, c.button);
    EXPECT_EQ(g.Receiver.Chain.InputFormat, loaded.File.InputFormat);
  }
}

struct GuardedStepCase {
  const char* failing;  // empty: no sound layer at all
  FatalStep step;
  const char* reason;
};

void PrintTo(const GuardedStepCase& c, std::ostream* out) { *out << c.reason; }

class AppCoreGuardedStepTest : public AppCoreTest,
                               public ::testing::WithParamInterface<GuardedStepCase> {};

TEST_P(AppCoreGuardedStepTest, AFailingStepIsReportedWithItsMessageAndTheTickGoesOn) {
  const GuardedStepCase& c = GetParam();
  StartUp(g);
  if (c.failing[0] == '\0') {
    g.Streams.Backend = nullptr;
  } else {
    backend.throwing = {c.failing};
  }
  const TickResult tick = Tick(g);
  EXPECT_EQ(tick.Error.Step, c.step);
  EXPECT_STREQ(tick.Error.Message,
               c.step == FatalStep::Capture ? CaptureErrorMessage : PlaybackErrorMessage);
  EXPECT_STREQ(tick.Error.Reason, c.reason);
  // The rest of the tick still ran: the block was processed and recorded.
  EXPECT_TRUE(tick.BlockProcessed);
  EXPECT_EQ(g.Receiver.Chain.LastProcessedCapture, g.Streams.Rings->CaptureNext);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AppCoreGuardedStepTest,
    ::testing::Values(GuardedStepCase{"InAddBuffer", FatalStep::Capture, "InAddBuffer failed"},
                      GuardedStepCase{"OutWrite", FatalStep::Playback, "OutWrite failed"},
                      // Both steps fail; the first is reported.
                      GuardedStepCase{"", FatalStep::Capture, "no sound layer"}),
    [](const ::testing::TestParamInfo<GuardedStepCase>& info) {
      return std::string(info.param.failing[0] ? info.param.failing : "NoSoundLayer");
    });

TEST(AppCoreMessages, AreTheNumberedJapaneseTexts) {
  const char* const tail =
      "\n\nアプリは停止しました、OKを押すと終了します。\n"
      "エラーの原因がわかっている場合は原因を取り除いた後、\nアプリを起動してください。\n";
  EXPECT_EQ(std::string(CaptureErrorMessage),
            std::string("エラー：1-01-595\n入力デバイスがみつかりません。") + tail);
  EXPECT_EQ(std::string(PlaybackErrorMessage),
            std::string("エラー：1-02-660\n出力デバイスがみつかりません。") + tail);
  EXPECT_EQ(std::string(SignalErrorMessage),
            std::string("エラー：2-01-872\n不正な信号が入力されました。") + tail);
}

TEST_F(AppCoreTest, DeviceChangeSavesReopensAndReappliesTheWholeFile) {
  WriteBytes(path, "[INI]\nRUNNINGTIME=90061\n[DEMOD]\nAFC1=1\nFORMAT=2\nPRECFREQ=3\nSWPI=1\n");
  StartAndPrime();
  ASSERT_EQ(FeedSilence().Block.AppliedOffsetHz, 3);  // the stored step, applied once

  // What the user changed while the receiver ran.
  ToggleAfc(g);
  SetInputFormat(g, 3);
  SetSyncHighlight(g, true);
  CountSecond(g);
  g.Receiver.Buffers->WorkI[10] = 1.0;
  backend.calls.clear();

  const WindowPlacement placement{10, 20, 416, 300, 30, 40, std::nullopt};
  const auto start = std::chrono::steady_clock::now();
  const DeviceChangeResult change = ChangeDevices(g, placement, DeviceSelection{1, 1});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

  EXPECT_TRUE(change.Saved) << change.SaveError;
  IniFile ini(path);
  EXPECT_EQ(ini.ReadString("INI", "INPUTDEVICE", ""), "Cable Output");
  EXPECT_EQ(ini.ReadString("INI", "OUTPUTDEVICE", ""), "RX_Test_Sink");
  EXPECT_EQ(ini.ReadInteger("WINDOW", "TOP2", 0), 40);
  EXPECT_EQ(ini.ReadInteger("DEMOD", "PRECFREQ", 0), 3) << "other keys stay";
  const std::vector<std::string> expectedCalls = {"InStop", "InReset", "InClose", "OutReset",
                                                  "OutClose"};
  for (const std::string& call : expectedCalls) EXPECT_EQ(CallCount(call), 1) << call;
  EXPECT_EQ(CallCount("InOpen 1"), 1);
  EXPECT_EQ(CallCount("OutOpen 1"), 1);
  EXPECT_EQ(change.Loaded.InputSelected, 1);
  EXPECT_EQ(change.Loaded.OutputSelected, 1);

  // Everything the file holds comes back; the working buffers restart from zero.
  EXPECT_EQ(g.Receiver.Chain.AfcMode, AfcMode::Hold);
  EXPECT_EQ(g.Display.SelectedInputFormat, 2);
  EXPECT_EQ(g.Receiver.State.PendingStepHz, 3);
  EXPECT_EQ(g.Receiver.State.SyncHighlightOff, 1);
  EXPECT_EQ(g.Display.RunningSeconds, 90061);
  EXPECT_EQ(g.Receiver.Buffers->WorkI[10], 0.0);
  EXPECT_EQ(g.Receiver.Chain.LastProcessedCapture, 9);

  // The first tick after the reopening runs over the zero window and applies
  // PRECFREQ again, on top of the correction held.
  const int held = g.Receiver.State.AppliedOffsetHz;
  const TickResult tick = Tick(g);
  ASSERT_TRUE(tick.BlockProcessed);
  EXPECT_EQ(tick.Block.AppliedOffsetHz, held + 3);
  EXPECT_EQ(tick.Block.SignalLevel, 0);
}

TEST_F(AppCoreTest, DeviceChangeGoesOnWhenTheSaveFails) {
  StartAndPrime();
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
  DeviceChangeResult change;
  {
    Unprivileged asUser;
    change = ChangeDevices(g, WindowPlacement{}, DeviceSelection{0, 1});
  }
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
  EXPECT_FALSE(change.Saved);
  EXPECT_NE(change.SaveError.find(path), std::string::npos) << change.SaveError;
  // Reopened; the reload found no saved output name, so the first output again.
  EXPECT_EQ(CallCount("OutOpen 0"), 2);
  EXPECT_EQ(CallCount("InOpen 0"), 2);
  EXPECT_EQ(change.Loaded.OutputSelected, 0);
}

TEST_F(AppCoreTest, ShutdownClosesSavesAndStopsTheTick) {
  StartAndPrime();
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  g.Devices.InputDeviceNames.clear();  // no input device listed now: the saved name stays
  g.Devices.InputSelected = -1;
  g.Devices.OutputSelected = 1;
  EXPECT_TRUE(Shutdown(g, WindowPlacement{1, 2, 3, 4, 5, 6, std::nullopt}, error));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(CallCount("InClose"), 1);
  EXPECT_EQ(CallCount("OutClose"), 1);
  EXPECT_TRUE(g.Streams.Released);
  IniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("WINDOW", "LEFT", 0), 1);
  EXPECT_EQ(ini.ReadString("INI", "INPUTDEVICE", ""), "9") << "no selection: the default stays";
  EXPECT_EQ(ini.ReadString("INI", "OUTPUTDEVICE", ""), "RX_Test_Sink");

  // No tick touches the closed devices or the buffers.
  const std::size_t calls = backend.calls.size();
  backend.CompleteCapture(std::vector<int16_t>(CaptureBlockSamples, 5));
  const TickResult after = Tick(g);
  EXPECT_FALSE(after.BlockProcessed);
  EXPECT_EQ(backend.calls.size(), calls);
}

TEST_F(AppCoreTest, ConstellationOptionsAndTheRunningTime) {
  WriteBytes(path, "[DEMOD]\nCONSTE=0\n[INI]\nRUNNINGTIME=2147483647\n");
  StartUp(g);
  EXPECT_FALSE(g.Display.ConstellationViewOn);
  SetConstellationView(g, true);
  EXPECT_TRUE(g.Display.ConstellationViewOn);
  SetSyncHighlight(g, false);
  EXPECT_EQ(g.Receiver.State.SyncHighlightOff, 1);
  SetSyncHighlight(g, true);
  EXPECT_EQ(g.Receiver.State.SyncHighlightOff, 0);
  // The 32-bit counter wraps instead of overflowing.
  EXPECT_EQ(CountSecond(g), INT32_MIN);
}

// ---- The devices while the receiver runs

TEST_F(AppCoreTest, UnchangedListsAreNotFetchedAgain) {
  StartAndPrime();
  backend.calls.clear();
  EXPECT_FALSE(RefreshDevices(g).has_value());
  EXPECT_TRUE(backend.calls.empty());
}

TEST_F(AppCoreTest, TheSavedDeviceIsFoundAgainWhereverItNowStandsWithoutADeviceChange) {
  WriteBytes(path, "[INI]\nINPUTDEVICE=Cable Output\nOUTPUTDEVICE=RX_Test_Sink\n");
  StartAndPrime();
  ASSERT_EQ(g.Devices.InputSelected, 1);
  backend.calls.clear();

  backend.inputNames = {"Webcam", "Line In", "Cable Output"};
  ++backend.listGeneration;
  const std::optional<DeviceLists> lists = RefreshDevices(g);
  ASSERT_TRUE(lists.has_value());
  EXPECT_EQ(lists->InputDevices, backend.inputNames);
  EXPECT_EQ(lists->InputSelected, 2);
  EXPECT_EQ(lists->OutputSelected, 1);
  EXPECT_EQ(g.Devices.InputDeviceId, 2u);
  // The stream stays where it is: nothing closed or opened, nothing saved.
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"InputDeviceNames", "OutputDeviceNames"}));
  EXPECT_EQ(CurrentDeviceIndicators(g).Input, "Cable Output");
  EXPECT_EQ(IniFile(path).ReadString("WINDOW", "LEFT", "none"), "none");
  EXPECT_FALSE(RefreshDevices(g).has_value()) << "fetched once per change";
}

TEST_F(AppCoreTest, AChosenDeviceThatGoesStaysChosenAndIsSavedUnchanged) {
  WriteBytes(path, "[INI]\nINPUTDEVICE=Cable Output\nOUTPUTDEVICE=RX_Test_Sink\n");
  StartAndPrime();
  backend.calls.clear();

  backend.inputNames = {"Line In"};  // unplugged
  ++backend.listGeneration;
  ASSERT_TRUE(RefreshDevices(g).has_value());
  EXPECT_EQ(g.Devices.InputSelected, -1) << "the first device is not taken in its place";
  EXPECT_EQ(CallCount("InClose"), 0);
  EXPECT_EQ(CurrentDeviceIndicators(g).Input, "Cable Output");
  std::string error;
  ASSERT_TRUE(SaveCoreSettings(g, WindowPlacement{}, error)) << error;
  EXPECT_EQ(IniFile(path).ReadString("INI", "INPUTDEVICE", ""), "Cable Output");

  backend.inputNames = {"Line In", "Webcam", "Cable Output"};  // plugged back elsewhere
  ++backend.listGeneration;
  ASSERT_TRUE(RefreshDevices(g).has_value());
  EXPECT_EQ(g.Devices.InputSelected, 2);
  EXPECT_EQ(g.Devices.InputDeviceId, 2u);
  EXPECT_EQ(CallCount("InClose"), 0) << "the sound layer brings the stream back by itself";
}

TEST_F(AppCoreTest, ASavedDeviceThatAppearsTakesTheStreamOver) {
  WriteBytes(path, "[INI]\nINPUTDEVICE=USB Mic\nOUTPUTDEVICE=RX_Test_Sink\n");
  StartAndPrime();
  ASSERT_EQ(CallCount("InOpen 0"), 1) << "absent at start: the first device";
  ASSERT_EQ(FeedSilence().BlockProcessed, true);
  backend.calls.clear();

  backend.inputNames = {"Line In", "USB Mic", "Cable Output"};
  ++backend.listGeneration;
  ASSERT_TRUE(RefreshDevices(g).has_value());
  EXPECT_EQ(g.Devices.InputSelected, 1);
  EXPECT_EQ(CallCount("InClose"), 1);
  EXPECT_EQ(CallCount("InOpen 1"), 1);
  EXPECT_EQ(CallCount("OutOpen 1"), 1);
  EXPECT_EQ(CurrentDeviceIndicators(g).Input, "USB Mic");
  // No device change: the chain goes on without a pass over its window.
  EXPECT_FALSE(Tick(g).BlockProcessed);
  EXPECT_FALSE(Tick(g).BlockProcessed);
  EXPECT_TRUE(FeedSilence().BlockProcessed);
}

TEST_F(AppCoreTest, StartedWithoutDevicesTheStreamsGoWhereTheSavedNamesSayOnceTheyAppear) {
  WriteBytes(path, "[INI]\nINPUTDEVICE=Cable Output\n");
  backend.inputNames.clear();
  backend.outputNames.clear();
  const LoadedSettings loaded = StartUp(g);
  EXPECT_EQ(loaded.InputSelected, -1);
  EXPECT_EQ(CurrentDeviceIndicators(g).Input, "");
  backend.calls.clear();

  backend.inputNames = {"Line In", "Cable Output"};
  backend.outputNames = {"Speakers", "RX_Test_Sink"};
  ++backend.listGeneration;
  ASSERT_TRUE(RefreshDevices(g).has_value());
  EXPECT_EQ(CallCount("InOpen 1"), 1) << "the saved input";
  EXPECT_EQ(CallCount("OutOpen 0"), 1) << "no saved output: the first one";
  EXPECT_EQ(CurrentDeviceIndicators(g).Input, "Cable Output");
  EXPECT_EQ(CurrentDeviceIndicators(g).Output, "Speakers");
  std::string error;
  ASSERT_TRUE(SaveCoreSettings(g, WindowPlacement{}, error)) << error;
  EXPECT_EQ(IniFile(path).ReadString("INI", "OUTPUTDEVICE", ""), "Speakers");
}

// ---- The spectrum window's stage

// A complex tone at `hz` in the I/Q layout (left I, right Q), half of full scale.
std::vector<int16_t> ToneFrames(double hz) {
  std::vector<int16_t> frames(CaptureBlockSamples);
  for (int n = 0; n < CaptureBlockSamples / 2; ++n) {
    const double phase = 2.0 * 3.14159265358979323846 * hz * n / 45000.0;
    frames[2 * n] = static_cast<int16_t>(std::lround(16000.0 * std::cos(phase)));
    frames[2 * n + 1] = static_cast<int16_t>(std::lround(16000.0 * std::sin(phase)));
  }
  return frames;
}

int PeakBin(const std::array<float, SpectrumBins>& db) {
  return static_cast<int>(std::max_element(db.begin(), db.end()) - db.begin());
}

TEST_F(AppCoreTest, TheSpectrumRunsOnlyWhileItsWindowIsOpenAndFollowsTheBlock) {
  WriteBytes(path, "[DEMOD]\nAFC1=0\n");
  StartAndPrime();
  EXPECT_FALSE(SpectrumOpen(g));
  EXPECT_FALSE(first.SpectrumUpdated);
  EXPECT_FALSE(Feed(ToneFrames(3000.0)).SpectrumUpdated) << "closed: the stage does not run";
  EXPECT_EQ(LatestSpectrum(g).Blocks, 0u);

  OpenSpectrum(g);
  EXPECT_TRUE(SpectrumOpen(g));
  StepCorrection(g, +40);  // the correction the demodulator is given from the next block on
  struct Case {
    double hz;
    int correctionHz;
  };
  const Case cases[] = {{3000.0, 0}, {-5000.0, 40}, {-5000.0, 40}};
  uint64_t blocks = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    const TickResult tick = Feed(ToneFrames(c.hz));
    ASSERT_TRUE(tick.BlockProcessed);
    EXPECT_TRUE(tick.SpectrumUpdated);
    const SpectrumResult& spectrum = LatestSpectrum(g);
    EXPECT_EQ(spectrum.Blocks, ++blocks);
    EXPECT_EQ(spectrum.CorrectionHz, tick.Block.CorrectionHz);
    EXPECT_EQ(spectrum.CorrectionHz, c.correctionHz);
    EXPECT_EQ(spectrum.OffsetEstimateHz, tick.Block.OffsetEstimateHz);
    // The newest capture block is what the row shows.
    EXPECT_NEAR(PeakBin(spectrum.RowDb), SpectrumBinAt(c.hz), 1);
    EXPECT_FALSE(spectrum.Passband.Shown) << "the I/Q layout has no channel filter";
  }

  CloseSpectrum(g);
  EXPECT_FALSE(Feed(ToneFrames(3000.0)).SpectrumUpdated);
  EXPECT_EQ(LatestSpectrum(g).Blocks, blocks) << "closed again: the result stands";

  // Opened again, the line starts from the next row, not from the old average.
  OpenSpectrum(g);
  ASSERT_TRUE(Feed(ToneFrames(3000.0)).SpectrumUpdated);
  const SpectrumResult& again = LatestSpectrum(g);
  EXPECT_EQ(PeakBin(again.LineDb), PeakBin(again.RowDb));
  EXPECT_EQ(again.LineDb[SpectrumBinAt(-5000.0)], again.RowDb[SpectrumBinAt(-5000.0)]);
}

TEST_F(AppCoreTest, TheSpectrumSectionIsWrittenOnlyWhenTheFileHadItOrTheWindowWasOpened) {
  const SpectrumWindowSettings placed{false, 700, 80, 800, 450, 5625, -100, 0};
  const std::string others =
      "; kept as it is\r\n[WINDOW]\r\nLEFT=1\r\n[SPECTRUM]\r\nCOLOURS=mine\r\n";
  struct Case {
    const char* name;
    std::string file;
    bool open;                        // opened while the receiver runs
    std::optional<SpectrumWindowSettings> window;  // what the windows give
    bool written;
    SpectrumWindowSettings expected;  // Open: the OPEN the file gets
  };
  SpectrumWindowSettings stored{true, -20, 30, 300, 200, 11250, -80, 0};
  SpectrumWindowSettings placedOpen = placed;
  placedOpen.Open = true;
  SpectrumWindowSettings storedClosed = stored;
  storedClosed.Open = false;
  const Case cases[] = {
      {"never known", others, false, placed, false, {}},
      {"opened", others, true, placed, true, placedOpen},
      {"opened, no window figures", others, true, std::nullopt, true,
       SpectrumWindowSettings{true, 540, 100, 640, 360, 22500, -120, -20}},
      {"open in the file", others + "OPEN=1\r\nLEFT=-20\r\nTOP=30\r\nWIDTH=300\r\nHEIGHT=200\r\n"
                                    "SPAN=11250\r\nDBMIN=-80\r\nDBMAX=0\r\n",
       true, std::nullopt, true, stored},
      {"closed since", others + "OPEN=1\r\nLEFT=-20\r\nTOP=30\r\nWIDTH=300\r\nHEIGHT=200\r\n"
                                "SPAN=11250\r\nDBMIN=-80\r\nDBMAX=0\r\n",
       false, std::nullopt, true, storedClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, c.file);
    StartUp(g);
    EXPECT_EQ(SpectrumOpen(g), c.file.find("OPEN=1") != std::string::npos);
    if (c.open) {
      OpenSpectrum(g);
    } else {
      CloseSpectrum(g);
    }
    WindowPlacement placement{1, 2, 300, 200, 3, 4, c.window};
    std::string error;
    ASSERT_TRUE(SaveCoreSettings(g, placement, error)) << error;
    const std::string saved = ReadBytes(path);
    // Every line the program does not own stays, byte for byte, with the file's line ends.
    EXPECT_EQ(saved.rfind("; kept as it is\r\n[WINDOW]\r\nLEFT=1\r\n", 0), 0u) << saved;
    EXPECT_NE(saved.find("[SPECTRUM]\r\nCOLOURS=mine\r\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find('\n'), saved.find("\r\n") + 1);
    const IniFile ini(path);
    EXPECT_EQ(ini.ReadString("SPECTRUM", "OPEN", "absent") != "absent", c.written) << saved;
    if (!c.written) continue;
    const SpectrumWindowSettings& e = c.expected;
    EXPECT_EQ(ini.ReadInteger("SPECTRUM", "OPEN", -1), e.Open ? 1 : 0);
    EXPECT_EQ(ini.ReadInteger("SPECTRUM", "LEFT", -1), e.Left);
    EXPECT_EQ(ini.ReadInteger("SPECTRUM", "TOP", -1), e.Top);
    EXPECT_EQ(ini.ReadInteger("SPECTRUM", "WIDTH", -1), e.Width);
    EXPECT_EQ(ini.ReadInteger("SPECTRUM", "HEIGHT", -1), e.Height);
    EXPECT_EQ(ini.ReadInteger("SPECTRUM", "SPAN", -1), e.SpanHz);
    EXPECT_EQ(ini.ReadInteger("SPECTRUM", "DBMIN", -1), e.MinDb);
    EXPECT_EQ(ini.ReadInteger("SPECTRUM", "DBMAX", -1), e.MaxDb);
  }
}

TEST_F(AppCoreTest, AFileThatSaysOpenStartsTheSpectrumAndItsStepAtTheFirstBlock) {
  WriteBytes(path, "[SPECTRUM]\nOPEN=1\n");
  StartAndPrime();
  EXPECT_TRUE(SpectrumOpen(g));
  EXPECT_TRUE(first.SpectrumUpdated) << "the pass over the window after the opening";
  EXPECT_TRUE(Feed(ToneFrames(-5000.0)).SpectrumUpdated);
  EXPECT_EQ(LatestSpectrum(g).Blocks, 2u);
}

// ---- The input watch

int64_t FakeNowMs = 0;
int64_t FakeClock() { return FakeNowMs; }

TEST_F(AppCoreTest, ASecondWithoutBlocksMakesTheInputSilentUntilOneArrives) {
  FakeNowMs = 5000;
  g.Watch.NowMs = FakeClock;
  StartAndPrime();
  const TickResult block = FeedSilence();
  ASSERT_TRUE(block.BlockProcessed);
  EXPECT_FALSE(block.NoInput);
  const ChainState chainBefore = g.Receiver.Chain;

  FakeNowMs += 999;
  TickResult tick = Tick(g);
  EXPECT_FALSE(tick.NoInput);
  EXPECT_FALSE(tick.InputStateChanged);
  EXPECT_FALSE(tick.MetersChanged);

  FakeNowMs += 1;
  tick = Tick(g);
  EXPECT_TRUE(tick.NoInput);
  EXPECT_TRUE(tick.InputStateChanged);
  ASSERT_TRUE(tick.MetersChanged);
  EXPECT_EQ(tick.Meters.QualityPercent, 0);
  EXPECT_EQ(tick.Meters.SignalLevel, 0);
  EXPECT_EQ(tick.Meters.QualityColour, MeterColourFor(0));
  EXPECT_EQ(tick.Meters.SignalColour, MeterColourFor(0));
  EXPECT_FALSE(tick.BlockProcessed);
  EXPECT_TRUE(CurrentDeviceIndicators(g).NoInput);
  // The display only: the chain's own state is untouched.
  EXPECT_EQ(g.Receiver.Chain.PrevDemodResult, chainBefore.PrevDemodResult);
  EXPECT_EQ(g.Receiver.Chain.QualityPercent, chainBefore.QualityPercent);

  FakeNowMs += 60000;
  tick = Tick(g);
  EXPECT_TRUE(tick.NoInput);
  EXPECT_FALSE(tick.InputStateChanged) << "said once";
  EXPECT_FALSE(tick.MetersChanged);

  const TickResult back = FeedSilence();
  EXPECT_TRUE(back.BlockProcessed);
  EXPECT_FALSE(back.NoInput);
  EXPECT_TRUE(back.InputStateChanged);
  EXPECT_TRUE(back.MetersChanged);
  EXPECT_EQ(back.Meters.QualityPercent, back.Block.QualityPercent);
  EXPECT_FALSE(CurrentDeviceIndicators(g).NoInput);
}

TEST_F(AppCoreTest, WithNoInputDeviceTheInputTurnsSilentASecondAfterStartUp) {
  FakeNowMs = 0;
  g.Watch.NowMs = FakeClock;
  backend.inputNames.clear();
  StartUp(g);
  const TickResult first = Tick(g);  // the pass over the zero window
  EXPECT_TRUE(first.BlockProcessed);
  EXPECT_FALSE(first.NoInput);
  FakeNowMs = 1000;
  EXPECT_TRUE(Tick(g).InputStateChanged);
  EXPECT_TRUE(g.Watch.NoInput);
}

// ---- Waking the tick instead of polling

bool Readable(int fd) {
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

// Readable now; drained by TakeTickWake.
bool WokenAndTaken(AppGlobals& g, int fd) {
  const bool woken = Readable(fd);
  TakeTickWake(g);
  EXPECT_FALSE(Readable(fd)) << "taken";
  return woken;
}

TEST_F(AppCoreTest, WithoutWakeUpsTheTickPollsAtItsInterval) {
  EXPECT_EQ(WakeTickOnBlocks(g), -1);
  StartAndPrime();
  EXPECT_EQ(first.SleepMs, 0);
  EXPECT_EQ(second.SleepMs, 0);
  EXPECT_EQ(FeedSilence().SleepMs, 0);
  EXPECT_EQ(Tick(g).SleepMs, 0);
}

// The tick sleeps exactly while nothing is due that a wake-up would not
// announce: never while the ring is primed or a block waits, until the input
// watch falls due while blocks come, and until a block once the input is silent.
TEST_F(AppCoreTest, TheTickSleepsUntilABlockArrivesOrTheInputWatchFallsDue) {
  FakeNowMs = 5000;
  g.Watch.NowMs = FakeClock;
  g.Recording.DefaultRecordingFolder = folder.Path();
  backend.announcesCapture = true;
  const int fd = WakeTickOnBlocks(g);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(Readable(fd));

  StartUp(g);
  EXPECT_TRUE(WokenAndTaken(g, fd)) << "opening the devices wakes the priming ticks";
  EXPECT_EQ(Tick(g).SleepMs, 0) << "one buffer queued";
  EXPECT_EQ(Tick(g).SleepMs, 1000) << "primed, the watch counts from the opening";
  FakeNowMs += 300;
  EXPECT_EQ(Tick(g).SleepMs, 700);

  // Two blocks before the tick runs: one wake-up for both, and the tick that
  // takes the first is told to come back for the second.
  ASSERT_TRUE(backend.CompleteCapture(std::vector<int16_t>(CaptureBlockSamples, 0)));
  ASSERT_TRUE(backend.CompleteCapture(std::vector<int16_t>(CaptureBlockSamples, 0)));
  EXPECT_TRUE(WokenAndTaken(g, fd));
  TickResult tick = Tick(g);
  EXPECT_TRUE(tick.BlockProcessed);
  EXPECT_EQ(tick.SleepMs, 0);
  FakeNowMs += 10;
  tick = Tick(g);
  EXPECT_TRUE(tick.BlockProcessed);
  EXPECT_EQ(tick.SleepMs, 1000);
  EXPECT_FALSE(Readable(fd)) << "a tick itself wakes nothing";

  FakeNowMs += 1000;
  tick = Tick(g);
  EXPECT_TRUE(tick.InputStateChanged);
  EXPECT_EQ(tick.SleepMs, -1) << "silent: only a block can change anything";
  FakeNowMs += 5000;
  EXPECT_EQ(Tick(g).SleepMs, -1);
  std::string message;
  ASSERT_TRUE(StartRecording(g, std::time(nullptr), message)) << message;
  EXPECT_EQ(Tick(g).SleepMs, 1000) << "a recording's failure is reported while silent too";
  StopRecording(g);
  EXPECT_EQ(Tick(g).SleepMs, -1);

  ASSERT_TRUE(backend.CompleteCapture(std::vector<int16_t>(CaptureBlockSamples, 0)));
  EXPECT_TRUE(WokenAndTaken(g, fd));
  tick = Tick(g);
  EXPECT_TRUE(tick.InputStateChanged);
  EXPECT_EQ(tick.SleepMs, 1000);

  // A device change reopens the rings, which need the priming ticks again.
  ChangeDevices(g, WindowPlacement{10, 20, 416, 300, 30, 40, std::nullopt}, DeviceSelection{1, 1});
  EXPECT_TRUE(WokenAndTaken(g, fd));
  EXPECT_EQ(Tick(g).SleepMs, 0) << "the pass over the zero window, one buffer queued";
  EXPECT_EQ(Tick(g).SleepMs, 1000);

  std::string error;
  ASSERT_TRUE(Shutdown(g, WindowPlacement{}, error)) << error;
  EXPECT_FALSE(g.Streams.BlocksAnnounced) << "the sound layer no longer calls into the globals";
  EXPECT_EQ(Tick(g).SleepMs, 0);
}

// A tick without a block no longer shifts the history again. The results must
// not change: a run that shifts on every tick, as before, and a run that does
// not see the same blocks and idle ticks (and a device change, which zeroes the
// buffers, and input format and AFC changes) and must hold the same numbers
// after every tick.
TEST(TickWithoutABlockTest, LeavesEverythingAsTheShiftOnEveryTickDid) {
  TempFolder folder;
  struct Receiver {
    ScriptedWaveBackend backend;
    AppGlobals g;
  };
  Receiver skipping, shifting;
  for (Receiver* r : {&skipping, &shifting}) {
    r->backend.inputNames = {"Line In"};
    r->backend.outputNames = {"Speakers"};
    r->g.Streams.Backend = &r->backend;
    r->g.SettingsPath = folder.Path() + "/quillon-decoder.ini";
    StartUp(r->g);
  }
  SignalOptions options;
  options.Format = 2;
  options.OffsetHz = 250.0;
  options.PhaseDeg = 40.0;
  options.AddNoise = true;
  options.EsN0Db = 20.0;
  SignalGenerator generator;
  InitSignalGenerator(generator, options);
  std::vector<int16_t> frames(CaptureBlockSamples);

  const auto sameArrays = [](const auto& a, const auto& b) {
    return std::memcmp(a.data(), b.data(), sizeof a) == 0;
  };
  int processed = 0;
  int idle = 0;
  for (int step = 0; step < 160; ++step) {
    SCOPED_TRACE(step);
    // Blocks come every few ticks, sometimes two in a row, sometimes none for long.
    const bool blockNow = step % 7 == 2 || step % 11 == 5 || step % 13 == 0;
    if (blockNow && skipping.backend.QueuedCaptureCount() > 0 && skipping.backend.captureStarted) {
      GenerateFrames(generator, frames);
      ASSERT_TRUE(skipping.backend.CompleteCapture(frames));
      ASSERT_TRUE(shifting.backend.CompleteCapture(frames));
    }
    if (step == 60) {
      for (Receiver* r : {&skipping, &shifting}) SetInputFormat(r->g, 3);
    }
    if (step == 90) {
      for (Receiver* r : {&skipping, &shifting}) ToggleAfc(r->g);
    }
    if (step == 120) {
      for (Receiver* r : {&skipping, &shifting}) ChangeDevices(r->g, WindowPlacement{}, {0, 0});
    }
    const TickResult a = Tick(skipping.g);
    const TickResult b = Tick(shifting.g);
    if (!b.BlockProcessed) {
      FinishTick(*shifting.g.Receiver.Buffers, shifting.g.Receiver.Chain, shifting.g.Streams.Rings->CaptureNext);
    }
    processed += a.BlockProcessed;
    idle += !a.BlockProcessed;

    ASSERT_EQ(a.BlockProcessed, b.BlockProcessed);
    EXPECT_EQ(a.Block.QualityPercent, b.Block.QualityPercent);
    EXPECT_EQ(a.Block.SignalLevel, b.Block.SignalLevel);
    EXPECT_EQ(a.Block.OffsetEstimateHz, b.Block.OffsetEstimateHz);
    EXPECT_EQ(a.Block.CorrectionHz, b.Block.CorrectionHz);
    EXPECT_EQ(a.Block.SyncCount, b.Block.SyncCount);
    EXPECT_EQ(a.Block.SamplePhase, b.Block.SamplePhase);
    EXPECT_EQ(a.Block.CarrierPhase, b.Block.CarrierPhase);
    const SampleBuffers& x = *skipping.g.Receiver.Buffers;
    const SampleBuffers& y = *shifting.g.Receiver.Buffers;
    ASSERT_TRUE(sameArrays(x.InputI, y.InputI));
    ASSERT_TRUE(sameArrays(x.InputQ, y.InputQ));
    ASSERT_TRUE(sameArrays(x.ConstellationI, y.ConstellationI));
    ASSERT_TRUE(sameArrays(x.ConstellationQ, y.ConstellationQ));
    EXPECT_EQ(skipping.g.Receiver.Chain.LastProcessedCapture, shifting.g.Receiver.Chain.LastProcessedCapture);
    EXPECT_EQ(skipping.g.Receiver.Chain.PrevDemodResult, shifting.g.Receiver.Chain.PrevDemodResult);
    EXPECT_EQ(skipping.g.Receiver.Chain.DemodResult, shifting.g.Receiver.Chain.DemodResult);
    EXPECT_EQ(skipping.g.Receiver.State.AppliedOffsetHz, shifting.g.Receiver.State.AppliedOffsetHz);
  }
  EXPECT_GT(processed, 30);
  EXPECT_GT(idle, 80);
}

}  // namespace
// A recording whose writer fails while the input is silent: the writer stops
// accepting blocks before it has finished the file and said why, and a tick
// in between must still come back within a second to report it.
TEST_F(AppCoreTest, AWriterFailureIsReportedWithinASecondWhileTheInputIsSilent) {
  FakeNowMs = 5000;
  g.Watch.NowMs = FakeClock;
  g.Recording.DefaultRecordingFolder = folder.Path();
  // Room for one block: the second ends the recording with a failure.
  g.Recording.Recorder = std::make_unique<InputRecorder>(InputRecorder::DefaultQueueBlocks,
                                               uint64_t{CaptureBlockBytes});
  backend.announcesCapture = true;
  ASSERT_GE(WakeTickOnBlocks(g), 0);
  StartUp(g);
  Tick(g);
  Tick(g);
  std::string message;
  ASSERT_TRUE(StartRecording(g, 1700000000, message)) << message;
  for (int block = 0; block < 2; ++block) {
    ASSERT_TRUE(backend.CompleteCapture(std::vector<int16_t>(CaptureBlockSamples, 0)));
    FakeNowMs += 160;
    ASSERT_TRUE(Tick(g).BlockProcessed);
  }
  // The writer has stopped accepting; whether it has also said why yet or
  // not, the failure is still to be taken.
  for (int wait = 0; wait < 1000 && Recording(g); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(Recording(g));
  FakeNowMs += 1000;
  TickResult tick = Tick(g);
  ASSERT_TRUE(tick.NoInput);
  EXPECT_GT(tick.SleepMs, 0);
  EXPECT_LE(tick.SleepMs, 1000) << "the failure would wait for the next block";
  std::optional<std::string> failure;
  for (int wait = 0; wait < 1000 && !failure; ++wait) {
    FakeNowMs += 1000;
    tick = Tick(g);
    EXPECT_GT(tick.SleepMs, 0);
    EXPECT_LE(tick.SleepMs, 1000);
    failure = TakeRecordingFailure(g);
    if (!failure) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find(RecordingSizeLimitReason), std::string::npos) << *failure;
  EXPECT_EQ(Tick(g).SleepMs, -1) << "reported: only a block can change anything now";
}

}  // namespace quillon

namespace quillon {
namespace {

// Recording through the core: the frames of every captured block, exactly,
// into the folder of the settings file or the default one.
std::vector<int16_t> CountingBlock(int block) {
  std::vector<int16_t> frames(CaptureBlockSamples);
  for (int i = 0; i < CaptureBlockSamples; ++i) {
    frames[static_cast<std::size_t>(i)] =
        static_cast<int16_t>((block * 7919 + i * 31) % 65536 - 32768);
  }
  return frames;
}

// The samples of a recording, as libsndfile would give them: the data chunk
// of the plain 44-byte header this recorder writes.
std::vector<int16_t> RecordedSamples(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  std::vector<int16_t> samples((bytes.size() - 44) / 2);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

TEST_F(AppCoreTest, RecordingGetsExactlyTheCapturedBlocksUntilShutdown) {
  const std::string recordings = folder.Path() + "/recordings";
  std::filesystem::create_directory(recordings);
  WriteBytes(path, "[FILE]\nRECDIR=" + recordings + "\n");
  g.Recording.DefaultRecordingFolder = folder.Path();
  StartAndPrime();
  EXPECT_EQ(g.Recording.RecordingFolder, recordings);
  Feed(CountingBlock(0));  // before the recording: not in it
  std::string message;
  ASSERT_TRUE(StartRecording(g, 1700000000, message)) << message;
  EXPECT_TRUE(Recording(g));
  Tick(g);  // no block arrived: nothing recorded
  for (int block = 1; block <= 4; ++block) Feed(CountingBlock(block));
  const std::string file = g.Recording.Recorder->Path();
  EXPECT_EQ(file.rfind(recordings + "/quillon-", 0), 0u) << file;
  std::string error;
  EXPECT_TRUE(Shutdown(g, WindowPlacement{}, error)) << error;
  EXPECT_FALSE(Recording(g));
  EXPECT_EQ(TakeRecordingFailure(g), std::nullopt);

  std::vector<int16_t> expected;
  for (int block = 1; block <= 4; ++block) {
    const std::vector<int16_t> frames = CountingBlock(block);
    expected.insert(expected.end(), frames.begin(), frames.end());
  }
  EXPECT_EQ(RecordedSamples(file), expected);
}

// A recording that spans a loss of input keeps every frame it received and
// marks each stop of a second or more with the time missing there; shorter
// pauses are no gaps. The marks are read back as libsndfile gives them.
TEST_F(AppCoreTest, RecordingMarksEachGapInTheInputAndKeepsTheFrames) {
  FakeNowMs = 5000;
  g.Watch.NowMs = FakeClock;
  g.Recording.DefaultRecordingFolder = folder.Path();
  StartAndPrime();
  std::string message;
  FakeNowMs += 3000;  // silent before the recording: no gap of the recording
  ASSERT_TRUE(StartRecording(g, 1700000000, message)) << message;
  // Milliseconds of silence before each block, beyond its own 160 ms.
  const int64_t pausesMs[] = {0, 0, 5000, 0, 700, 12000, 839, 0};
  for (int block = 0; block < 8; ++block) {
    // The silence watch runs meanwhile, as the ticks would.
    const int64_t sinceLastMs = 160 + pausesMs[block];
    int64_t elapsed = 0;
    for (; sinceLastMs - elapsed > 100; elapsed += 100) {
      FakeNowMs += 100;
      Tick(g);
    }
    FakeNowMs += sinceLastMs - elapsed;
    ASSERT_TRUE(Feed(CountingBlock(block)).BlockProcessed);
  }
  StopRecording(g);

  SF_INFO info{};
  SNDFILE* file = ::sf_open(g.Recording.Recorder->Path().c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << ::sf_strerror(nullptr);
  EXPECT_EQ(info.frames, 8 * BlockFrames);
  std::vector<int16_t> samples(static_cast<std::size_t>(info.frames) * 2);
  EXPECT_EQ(::sf_readf_short(file, samples.data(), info.frames), info.frames);
  const char* comment = ::sf_get_string(file, SF_STR_COMMENT);
  const std::vector<RecordingGap> gaps = ParseRecordingGaps(comment ? comment : "");
  ::sf_close(file);
  std::vector<int16_t> expected;
  for (int block = 0; block < 8; ++block) {
    const std::vector<int16_t> frames = CountingBlock(block);
    expected.insert(expected.end(), frames.begin(), frames.end());
  }
  EXPECT_EQ(samples, expected);
  ASSERT_EQ(gaps.size(), 2u) << (comment ? comment : "no comment");
  EXPECT_EQ(gaps[0].Frame, 2 * BlockFrames);
  EXPECT_EQ(gaps[0].Milliseconds, 5000);
  EXPECT_EQ(gaps[1].Frame, 5 * BlockFrames);
  EXPECT_EQ(gaps[1].Milliseconds, 12000);

  // Started while nothing arrives: the time until the first block is missing
  // at its start.
  FakeNowMs += 4000;
  Tick(g);
  ASSERT_TRUE(StartRecording(g, 1700000100, message)) << message;
  FakeNowMs += 2160;
  ASSERT_TRUE(Feed(CountingBlock(0)).BlockProcessed);
  StopRecording(g);
  file = ::sf_open(g.Recording.Recorder->Path().c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  comment = ::sf_get_string(file, SF_STR_COMMENT);
  const std::vector<RecordingGap> startGap = ParseRecordingGaps(comment ? comment : "");
  ::sf_close(file);
  ASSERT_EQ(startGap.size(), 1u);
  EXPECT_EQ(startGap[0].Frame, 0);
  EXPECT_EQ(startGap[0].Milliseconds, 2000);
}

TEST_F(AppCoreTest, RecordingFolderDefaultsAndRefusals) {
  g.Recording.DefaultRecordingFolder = folder.Path();
  StartAndPrime();
  EXPECT_EQ(g.Recording.RecordingFolder, folder.Path());  // no RECDIR: the default

  // A folder that cannot be made: the message says that the recording could
  // not be started, names the folder and the reason, and the tick goes on.
  const std::string notAFolder = folder.Path() + "/plain-file";
  WriteBytes(notAFolder, "");
  g.Recording.RecordingFolder = notAFolder + "/recordings";
  std::string message;
  EXPECT_FALSE(StartRecording(g, 1700000000, message));
  EXPECT_FALSE(Recording(g));
  EXPECT_EQ(message.rfind("入力の録音を開始できませんでした。\n", 0), 0u) << message;
  EXPECT_EQ(message.find("停止"), std::string::npos) << message;
  EXPECT_NE(message.find(g.Recording.RecordingFolder + "\n"), std::string::npos) << message;
  EXPECT_NE(message.find(RecordingErrorReason(ENOTDIR)), std::string::npos) << message;
  const TickResult tick = FeedSilence();
  EXPECT_TRUE(tick.BlockProcessed);
  EXPECT_EQ(tick.Error.Step, FatalStep::None);
}

TEST_F(AppCoreTest, FirstSaveMakesThePerUserFolder) {
  g.SettingsPath = folder.Path() + "/config/quillon-decoder/quillon-decoder.ini";
  StartUp(g);
  std::string error;
  ASSERT_TRUE(SaveCoreSettings(g, WindowPlacement{1, 2, 300, 200, 3, 4, std::nullopt}, error)) << error;
  EXPECT_EQ(IniFile(g.SettingsPath).ReadInteger("WINDOW", "WIDTH", 0), 300);
}

// What the windows show and keep goes through these calls: no window writes
// the core's fields.
TEST_F(AppCoreTest, DisplayPhaseVersionAndScrambleCommands) {
  EXPECT_EQ(NextDisplayPhase(0), 1);
  EXPECT_EQ(NextDisplayPhase(1), 2);
  EXPECT_EQ(NextDisplayPhase(2), 0);
  g.Receiver.Chain.DisplayPhase = 1;
  EXPECT_EQ(TakeDisplayPhase(g), 1);
  EXPECT_EQ(TakeDisplayPhase(g), 2);
  EXPECT_EQ(TakeDisplayPhase(g), 0);
  EXPECT_EQ(g.Receiver.Chain.DisplayPhase, 1);

  EXPECT_STREQ(SetVersionText(g, "1.0.2.0"), "1.0.2.0");
  EXPECT_STREQ(g.Display.VersionText, "1.0.2.0");
  const std::string long_(400, 'v');
  EXPECT_EQ(std::strlen(SetVersionText(g, long_.c_str())), sizeof g.Display.VersionText - 1);

  g.Display.CurrentScrambleValue = 77;
  SetScrambleValue(g, 1234);
  EXPECT_EQ(g.Receiver.State.ScrambleValue, 1234);
  EXPECT_EQ(g.Receiver.State.ScrambleFixed, 0);
  EXPECT_EQ(g.Display.CurrentScrambleValue, 77);
  FixScrambleValue(g, 4321);
  EXPECT_EQ(g.Receiver.State.ScrambleValue, 4321);
  EXPECT_EQ(g.Receiver.State.ScrambleFixed, 1);
  EXPECT_EQ(g.Receiver.State.FixedScrambleValue, 4321);
  EXPECT_EQ(g.Display.CurrentScrambleValue, 65535);
}

}  // namespace
}  // namespace quillon
