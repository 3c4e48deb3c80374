// The block routines run on every capture block of the live tick and allocate
// nothing: counted here through the global allocation functions of this test
// program.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/app_core.h"
#include "app/block_chain.h"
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

}  // namespace
}  // namespace quillon
