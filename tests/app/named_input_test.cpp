// The receiver following one input by name (quillon-monitor's core), over the
// scripted sound backend: what it opens, what it waits for, what it reports,
// and that it never opens or feeds a playback stream.

#include "app/named_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "tests/support/scripted_wave_backend.h"
#include "tools/signal_gen.h"

namespace quillon {
namespace {

std::vector<std::string> Words(const std::vector<InputReport>& reports) {
  std::vector<std::string> words;
  for (const InputReport& r : reports) {
    words.push_back(std::string(InputEventWord(r.Event)) +
                    (r.Detail.empty() ? "" : " " + r.Detail));
  }
  return words;
}

// One step of a script: the server's state and input list as the step leaves
// them, and what following them reports.
struct Step {
  const char* what;
  bool serverUp;
  std::vector<std::string> inputs;
  std::vector<std::string> reports;
};

struct Script {
  const char* name;
  std::string wanted;
  std::vector<std::string> inputsAtStart;
  bool serverUpAtStart;
  std::vector<std::string> startReports;
  std::vector<Step> steps;
  std::vector<std::string> openCalls;  // every InOpen, in order
};

TEST(NamedInput, OpensWaitsAndReportsAsTheServerAndItsListChange) {
  const Script scripts[] = {
      {"listed at the start", "Cable", {"Line In", "Cable"}, true, {"started Cable"},
       {{"another input comes first", true, {"Webcam", "Line In", "Cable"}, {}},
        {"it goes", true, {"Webcam", "Line In"}, {"device-gone Cable"}},
        {"it comes back", true, {"Cable", "Line In"}, {"device-back Cable"}}},
       {"InOpen 1"}},
      {"absent at the start", "Cable", {"Line In"}, true, {"waiting Line In"},
       {{"another input comes", true, {"Line In", "Webcam"}, {"waiting Line In, Webcam"}},
        {"it comes", true, {"Line In", "Webcam", "Cable"}, {"started Cable"}}},
       {"InOpen 2"}},
      {"no server at the start", "", {}, false, {"server-lost", "waiting (none)"},
       {{"still none", false, {}, {}},
        {"the server comes with its inputs", true, {"Line In"}, {"server-back", "started Line In"}}},
       {"InOpen 0"}},
      {"the server goes and comes back", "Line In", {"Line In"}, true, {"started Line In"},
       {{"the server goes (its last list stands)", false, {"Line In"}, {"server-lost"}},
        {"it comes back without the input", true, {}, {"server-back", "device-gone Line In"}},
        {"the input is listed again", true, {"Line In"}, {"device-back Line In"}}},
       {"InOpen 0"}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    ScriptedWaveBackend backend;
    backend.inputNames = script.inputsAtStart;
    backend.outputNames = {"Speakers"};
    backend.serverUp = script.serverUpAtStart;
    AppGlobals g;
    g.Streams.Backend = &backend;
    NamedInput input;
    input.Wanted = script.wanted;
    EXPECT_EQ(Words(StartNamedInput(g, input, ChainOptions{2, AfcMode::On, 0})),
              script.startReports);
    for (const Step& step : script.steps) {
      SCOPED_TRACE(step.what);
      backend.serverUp = step.serverUp;
      if (backend.inputNames != step.inputs) {
        backend.inputNames = step.inputs;
        ++backend.listGeneration;
      }
      EXPECT_EQ(Words(FollowNamedInput(g, input)), step.reports);
      // Nothing changes between two looks: nothing to report.
      EXPECT_TRUE(FollowNamedInput(g, input).empty());
    }
    std::vector<std::string> opens;
    for (const std::string& call : backend.calls) {
      if (call.rfind("InOpen", 0) == 0) opens.push_back(call);
      EXPECT_NE(call.rfind("Out", 0), 0u) << "a playback call: " << call;
    }
    EXPECT_EQ(opens, script.openCalls);
    StopNamedInput(g);
  }
}

// Blocks through the window's tick: rows of the chain, the input watch's
// reports, and still no playback.
TEST(NamedInput, TheTickRunsTheChainWithoutPlaybackAndWatchesTheInput) {
  ScriptedWaveBackend backend;
  backend.inputNames = {"Cable"};
  backend.outputNames = {"Speakers"};
  AppGlobals g;
  g.Streams.Backend = &backend;
  static int64_t clockMs = 0;
  clockMs = 1000;
  g.Watch.NowMs = [] { return clockMs; };
  NamedInput input;
  input.Wanted = "Cable";
  StartNamedInput(g, input, ChainOptions{2, AfcMode::On, 0});

  SignalOptions signal;
  signal.Format = 2;
  signal.OffsetHz = 300.0;
  signal.PhaseDeg = 70.0;
  SignalGenerator generator;
  InitSignalGenerator(generator, signal);
  std::vector<int16_t> frames(CaptureBlockSamples);

  // The pass over the window after the opening is no captured block.
  TickResult tick = Tick(g);
  EXPECT_TRUE(tick.BlockProcessed);
  EXPECT_FALSE(tick.BlockCaptured);
  Tick(g);  // priming: the capture starts
  ASSERT_TRUE(backend.captureStarted);
  int both = 0;
  for (int block = 0; block < 6; ++block) {
    GenerateFrames(generator, frames);
    clockMs += 160;
    ASSERT_TRUE(backend.CompleteCapture(frames));
    tick = Tick(g);
    EXPECT_TRUE(tick.BlockProcessed && tick.BlockCaptured) << block;
    EXPECT_FALSE(InputStateReport(tick).has_value());
    both += tick.Block.SyncCount == 2 && tick.Block.QualityPercent == 100;
  }
  EXPECT_GE(both, 4);

  clockMs += NoInputAfterMs;
  tick = Tick(g);
  ASSERT_TRUE(InputStateReport(tick).has_value());
  EXPECT_EQ(InputStateReport(tick)->Event, InputEvent::NoInput);
  GenerateFrames(generator, frames);
  ASSERT_TRUE(backend.CompleteCapture(frames));
  tick = Tick(g);
  ASSERT_TRUE(InputStateReport(tick).has_value());
  EXPECT_EQ(InputStateReport(tick)->Event, InputEvent::InputBack);

  for (const std::string& call : backend.calls) {
    EXPECT_NE(call.rfind("Out", 0), 0u) << "a playback call: " << call;
  }
  StopNamedInput(g);
  EXPECT_EQ(backend.inHandle, 0) << "the capture is closed";
  EXPECT_FALSE(Tick(g).BlockProcessed) << "no tick runs after the stop";
}

// Blocks that keep coming, but only three in four of them: no silence, and the
// tick says the input is slow (the monitor's `rate` event, the window's hint)
// once the first two windows of the rate watch have passed, and says so once.
TEST(NamedInput, BlocksArrivingSlowerThanRealTimeAreReported) {
  ScriptedWaveBackend backend;
  backend.inputNames = {"Cable"};
  AppGlobals g;
  g.Streams.Backend = &backend;
  static int64_t clockMs = 0;
  clockMs = 1000;
  g.Watch.NowMs = [] { return clockMs; };
  NamedInput input;
  input.Wanted = "Cable";
  StartNamedInput(g, input, ChainOptions{2, AfcMode::On, 0});
  Tick(g);
  Tick(g);  // priming: the capture starts
  ASSERT_TRUE(backend.captureStarted);
  std::vector<int16_t> frames(CaptureBlockSamples);
  std::vector<std::string> reports;
  for (int block = 0; block < 160 && reports.empty(); ++block) {
    clockMs += CaptureBlockMs * 4 / 3;
    ASSERT_TRUE(backend.CompleteCapture(frames));
    const TickResult tick = Tick(g);
    ASSERT_TRUE(tick.BlockCaptured);
    EXPECT_FALSE(InputStateReport(tick).has_value()) << "never silent";
    if (const auto r = InputRateReport(tick)) {
      EXPECT_EQ(r->Event, InputEvent::Rate);
      EXPECT_STREQ(InputEventWord(r->Event), "rate");
      reports.push_back(r->Detail);
      EXPECT_TRUE(CurrentDeviceIndicators(g).SlowInput);
      EXPECT_EQ(CurrentDeviceIndicators(g).InputRatePercent, tick.InputRatePercent);
    }
  }
  ASSERT_EQ(reports.size(), 1u) << "no rate report within 34 s";
  EXPECT_EQ(reports[0], "slow\t75%");
  EXPECT_LE(clockMs, 1000 + 2 * InputRateWindowMs + 2 * CaptureBlockMs * 4 / 3);
  StopNamedInput(g);
}

}  // namespace
}  // namespace quillon
