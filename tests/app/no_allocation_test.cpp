// The block routines run on every capture block of the live tick and allocate
// nothing: counted here through the global allocation functions of this test
// program.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/app_core.h"
#include "app/block_chain.h"
#include "app/live_receiver.h"
#include "app/receiver_chain.h"
#include "dsp/constants.h"
#include "tests/settings/temp_folder.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/scripted_wave_backend.h"
#include "tools/signal_gen.h"

namespace quillon {
namespace {

TEST(BlockRoutinesTest, AllocateNothingPerBlock) {
  std::vector<int16_t> frames(CaptureBlockSamples);

  for (int format = 0; format < 4; ++format) {
    SCOPED_TRACE(format);
    SignalOptions options;
    options.Format = format;
    options.OffsetHz = 300.0;
    options.PhaseDeg = 70.0;
    SignalGenerator generator;
    InitSignalGenerator(generator, options);
    ReceiverChain rx;
    BuildReceiverChain(rx, ChainOptions{format, static_cast<AfcMode>(format % 3), 1});
    BlockResult result{};
    for (int block = 0; block < 3; ++block) {
      GenerateFrames(generator, frames);
      const long before = test::AllocationCount();
      RunRecordedBlock(rx, block, frames, result);
      FinishTick(*rx.Buffers, rx.Chain, block % 2);  // a tick without a block
      EXPECT_EQ(test::AllocationCount() - before, 0) << "block " << block;
    }
  }
  // The counter itself works: a vector's storage comes through it.
  const long before = test::AllocationCount();
  std::vector<int> probe(16);
  EXPECT_NE(probe.data(), nullptr);
  EXPECT_GT(test::AllocationCount() - before, 0);
}

// The scripted backend logs every call by name; a name too long for the
// string's own room takes heap. Those two calls change the flags unlogged, so
// that what is counted is the receiver's.
class UnloggedHeadersBackend : public ScriptedWaveBackend {
 public:
  int InPrepareHeader(WaveHandle, WaveHeader& header) override {
    header.dwFlags.fetch_or(WHDR_PREPARED);
    return WaveOk;
  }
  int InUnprepareHeader(WaveHandle, WaveHeader& header) override {
    header.dwFlags.fetch_and(~WHDR_PREPARED);
    return WaveOk;
  }
};

// The live tick with the spectrum window open: capture, the block call, the
// spectrum stage and the input watch.
TEST(BlockRoutinesTest, TheTickAllocatesNothingWithTheSpectrumOpen) {
  TempFolder folder;
  const std::string path = folder.Path() + "/quillon-decoder.ini";
  WriteBytes(path, "[SPECTRUM]\nOPEN=1\n");
  UnloggedHeadersBackend backend;
  backend.inputNames = {"Cable Output"};
  backend.outputNames = {"RX_Test_Sink"};
  // The backend's own call log: room made beforehand, the names fit in place.
  backend.calls.reserve(4096);
  auto g = std::make_unique<AppGlobals>();
  g->Streams.Backend = &backend;
  g->SettingsPath = path;
  // The scripted backend keeps a copy of every playback buffer (that copy is
  // the test's, not the receiver's): the monitor's way, capture alone.
  g->Streams.PlaybackOn = false;
  StartUp(*g);
  ASSERT_TRUE(SpectrumOpen(*g));
  Tick(*g);
  Tick(*g);
  ASSERT_TRUE(backend.captureStarted);

  SignalOptions options;
  options.OffsetHz = -400.0;
  SignalGenerator generator;
  InitSignalGenerator(generator, options);
  std::vector<int16_t> frames(CaptureBlockSamples);
  int spectrumRows = 0;
  for (int block = 0; block < 12; ++block) {
    GenerateFrames(generator, frames);
    ASSERT_TRUE(backend.CompleteCapture(frames));
    const long before = test::AllocationCount();
    const TickResult tick = Tick(*g);
    const TickResult idle = Tick(*g);  // nothing new: the tick only looks
    EXPECT_EQ(test::AllocationCount() - before, 0) << "block " << block;
    ASSERT_TRUE(tick.BlockProcessed);
    EXPECT_FALSE(idle.BlockProcessed);
    spectrumRows += tick.SpectrumUpdated ? 1 : 0;
  }
  EXPECT_EQ(spectrumRows, 12);
  EXPECT_EQ(LatestSpectrum(*g).Blocks, 13u);  // and the pass after the opening
}

// quillon-monitor's step over a waited-for input while blocks flow: the tick,
// the look at the server and the list when due, and the record of what the
// step did, which the loop reuses.
TEST(BlockRoutinesTest, TheLiveStepAllocatesNothingWhileBlocksFlow) {
  static int64_t clockMs = 0;
  clockMs = 1000;
  UnloggedHeadersBackend backend;
  backend.inputNames = {"Cable Output"};
  backend.calls.reserve(4096);
  auto g = std::make_unique<AppGlobals>();
  g->Watch.NowMs = [] { return clockMs; };
  LiveReceiverSetup setup;
  setup.Backend = &backend;
  setup.Playback = false;
  AttachReceiver(*g, setup);
  LiveReceiver receiver(*g, WaitedInput{"Cable Output", {}, 3000});
  receiver.Start();
  LiveStep step;
  for (int prime = 0; prime < 2; ++prime) receiver.Step(false, step);
  ASSERT_TRUE(backend.captureStarted);

  SignalOptions options;
  options.OffsetHz = 300.0;
  SignalGenerator generator;
  InitSignalGenerator(generator, options);
  std::vector<int16_t> frames(CaptureBlockSamples);
  for (int block = 0; block < 12; ++block) {
    GenerateFrames(generator, frames);
    ASSERT_TRUE(backend.CompleteCapture(frames));
    // A block every 160 ms: the server and the list are looked at (every
    // 250 ms) in most of the steps.
    clockMs += CaptureBlockMs;
    const long before = test::AllocationCount();
    receiver.Step(false, step);
    EXPECT_EQ(test::AllocationCount() - before, 0) << "block " << block;
    ASSERT_TRUE(step.Ticked && step.Tick.BlockCaptured);
    EXPECT_TRUE(step.Reports.empty());
  }
  receiver.Stop();
}

}  // namespace
}  // namespace quillon
