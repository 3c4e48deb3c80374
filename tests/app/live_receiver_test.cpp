// The live receiver as the front ends drive it, over the scripted sound
// backend and a clock of the test's: the first block's allowance, the order of
// what a step reports, how long a front end may sleep, what a front end that
// never records carries, and the stop.

#include "app/live_receiver.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "tests/settings/temp_folder.h"
#include "tests/support/scripted_wave_backend.h"

namespace quillon {
namespace {

int64_t clockMs = 0;
int64_t TestClock() { return clockMs; }

// A waited-for input "Cable" on a scripted server, started at clock 1000.
struct Rig {
  explicit Rig(int64_t allowanceMs) {
    backend.inputNames = {"Line In", "Cable"};
    clockMs = StartMs;
    g.Watch.NowMs = TestClock;
    LiveReceiverSetup setup;
    setup.Backend = &backend;
    setup.Playback = false;
    AttachReceiver(g, setup);
    WaitedInput waited;
    waited.Wanted = "Cable";
    waited.FirstBlockAllowanceMs = allowanceMs;
    receiver = std::make_unique<LiveReceiver>(g, waited);
    receiver->Start();
  }

  // One step at `at` ms after the start; a capture block first when `block`.
  // Its reports as "word@ms" (ms after the start, of the time they hold for).
  std::vector<std::string> StepAt(int64_t at, bool block = false) {
    clockMs = StartMs + at;
    if (block) {
      EXPECT_TRUE(backend.CompleteCapture(frames)) << at;
    }
    receiver->Step(false, step);
    std::vector<std::string> words;
    for (const TimedReport& r : step.Reports) {
      words.push_back(std::string(InputEventWord(r.Report.Event)) + "@" +
                      std::to_string(r.AtMs - StartMs));
    }
    return words;
  }

  static constexpr int64_t StartMs = 1000;
  ScriptedWaveBackend backend;
  AppGlobals g;
  std::unique_ptr<LiveReceiver> receiver;
  LiveStep step;
  std::vector<int16_t> frames = std::vector<int16_t>(CaptureBlockSamples, 0);
};

// The first block after the opening may come late; a no-input within the
// allowance is held back, said with the time it began once the allowance has
// passed, and never said when the block comes in time. Without an allowance
// (the window's rule) it is said after a second.
TEST(LiveReceiverWaitedInput, ANoInputWithinTheFirstBlocksAllowanceIsHeldBack) {
  struct Case {
    const char* name;
    int64_t allowanceMs;
    int64_t firstBlockMs;
    // What each step reports, by the step's time: every 100 ms from 100 to
    // the first block, which is the last step.
    std::vector<std::pair<int64_t, std::vector<std::string>>> said;
  };
  const Case cases[] = {
      {"the block comes within the allowance", 3000, 2500, {}},
      {"the block comes after it", 3000, 3600,
       {{3000, {"no-input@1000"}}, {3600, {"input-back@3600"}}}},
      {"no allowance", 0, 1500, {{1000, {"no-input@1000"}}, {1500, {"input-back@1500"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.allowanceMs);
    std::vector<std::pair<int64_t, std::vector<std::string>>> said;
    for (int64_t at = 100; at <= c.firstBlockMs; at += 100) {
      const std::vector<std::string> words = rig.StepAt(at, at == c.firstBlockMs);
      if (at == 200) {
        ASSERT_TRUE(rig.backend.captureStarted) << "primed by the first steps";
      }
      if (!words.empty()) said.push_back({at, words});
    }
    EXPECT_TRUE(rig.step.Ticked && rig.step.Tick.BlockCaptured);
    EXPECT_EQ(said, c.said);
    rig.receiver->Stop();
  }
}

// The server goes while blocks flow, and comes back: its return is said
// before the blocks' return, in the same step.
TEST(LiveReceiverWaitedInput, TheServersReturnIsSaidBeforeTheInputsReturn) {
  Rig rig(3000);
  std::vector<std::string> said;
  int64_t at = 100;
  for (; at <= 1000; at += 100) rig.StepAt(at, at >= 300);
  rig.backend.serverUp = false;
  for (; at <= 2400; at += 100) {
    for (const std::string& word : rig.StepAt(at)) said.push_back(word);
  }
  rig.backend.serverUp = true;
  for (const std::string& word : rig.StepAt(at, true)) said.push_back(word);
  // The server and the list are looked at every 250 ms: at 1200 first.
  EXPECT_EQ(said, (std::vector<std::string>{"server-lost@1200", "no-input@2000",
                                            "server-back@2500", "input-back@2500"}));
}

// How long a front end may sleep: while the input is waited for, until the
// next look at the list; while blocks flow and the sound layer announces them,
// until the follow is due with no block (no poll at the tick's interval);
// while the rings are primed, the tick's interval.
TEST(LiveReceiverWaitedInput, TheWaitIsTheNextThingDue) {
  ScriptedWaveBackend backend;
  AppGlobals g;
  LiveStep step;
  const std::vector<int16_t> frames(CaptureBlockSamples);
  backend.inputNames = {"Line In"};
  backend.announcesCapture = true;
  clockMs = 1000;
  g.Watch.NowMs = TestClock;
  LiveReceiverSetup setup;
  setup.Backend = &backend;
  setup.Playback = false;
  AttachReceiver(g, setup);
  LiveReceiver waiting(g, WaitedInput{"Cable", {}, 3000});
  waiting.Start();
  ASSERT_GE(waiting.WakeFd(), 0);
  EXPECT_EQ(waiting.WaitMs(), LiveReceiver::FollowEveryMs) << "waiting: the list's next look";
  clockMs += 100;
  waiting.Step(false, step);
  EXPECT_FALSE(step.Ticked) << "no tick while no input is open";
  EXPECT_EQ(waiting.WaitMs(), LiveReceiver::FollowEveryMs - 100);

  backend.inputNames = {"Line In", "Cable"};
  ++backend.listGeneration;
  clockMs += LiveReceiver::FollowEveryMs;
  waiting.Step(false, step);
  ASSERT_FALSE(step.Ticked);
  ASSERT_EQ(step.Reports.size(), 1u);
  EXPECT_EQ(step.Reports[0].Report.Event, InputEvent::Started);
  EXPECT_EQ(waiting.WaitMs(), LiveReceiver::PollTickMs) << "the new capture is primed by polling";
  for (int prime = 0; prime < 2; ++prime) {
    clockMs += LiveReceiver::PollTickMs;
    waiting.Step(false, step);
  }
  ASSERT_TRUE(backend.captureStarted);
  for (int block = 0; block < 3; ++block) {
    clockMs += CaptureBlockMs;
    ASSERT_TRUE(backend.CompleteCapture(frames));
    waiting.Step(true, step);
    ASSERT_TRUE(step.Ticked && step.Tick.BlockCaptured);
    EXPECT_EQ(waiting.WaitMs(), LiveReceiver::FollowWithoutBlocksMs) << block;
  }
  waiting.Stop();
}

// quillon-monitor never records: its receiver carries no recorder queue. The
// window's gets one at its first recording.
TEST(LiveReceiverWaitedInput, AFrontEndThatNeverRecordsCarriesNoRecorder) {
  Rig rig(3000);
  for (int64_t at = 100; at <= 1000; at += 100) rig.StepAt(at, at >= 300);
  EXPECT_TRUE(rig.step.Tick.BlockCaptured);
  AppGlobals& g = rig.g;
  EXPECT_EQ(g.Recording.Recorder, nullptr);
  rig.receiver->Stop();

  TempFolder folder;
  g.Recording.RecordingFolder = folder.Path();
  std::string message;
  ASSERT_TRUE(StartRecording(g, std::time(nullptr), message)) << message;
  ASSERT_NE(g.Recording.Recorder, nullptr);
  EXPECT_TRUE(Recording(g));
  StopRecording(g);
}

// The stop, whichever the policy: the capture closed, no tick afterwards, and
// the window's settings saved.
TEST(LiveReceiverStop, ClosesTheCaptureEndsTheTicksAndSavesOnlyTheWindowsFile) {
  struct Case {
    const char* name;
    DevicePolicy policy;
    bool saves;
  };
  const Case cases[] = {{"the window", SavedDevices{}, true},
                        {"a waited-for input", WaitedInput{"Cable", {}, 3000}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ScriptedWaveBackend backend;
    backend.inputNames = {"Cable"};
    backend.outputNames = {"Speakers"};
    AppGlobals g;
    LiveReceiverSetup setup;
    setup.Backend = &backend;
    setup.SettingsPath = folder.Path() + "/quillon-decoder.ini";
    setup.Playback = false;
    AttachReceiver(g, setup);
    LiveReceiver receiver(g, c.policy);
    receiver.Start();
    receiver.Tick();
    receiver.Tick();
    ASSERT_TRUE(backend.captureStarted);
    std::string error;
    EXPECT_TRUE(receiver.Stop(WindowPlacement{}, error)) << error;
    EXPECT_EQ(backend.inHandle, 0);
    EXPECT_FALSE(backend.CompleteCapture(std::vector<int16_t>(CaptureBlockSamples)));
    EXPECT_FALSE(receiver.Tick().BlockProcessed);
    LiveStep step;
    receiver.Step(false, step);
    EXPECT_FALSE(step.Ticked);
    EXPECT_EQ(std::filesystem::exists(setup.SettingsPath), c.saves);
  }
}

}  // namespace
}  // namespace quillon
