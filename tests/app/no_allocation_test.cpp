// The block routines run on every capture block of the live tick and allocate
// nothing: counted here through the global allocation functions of this test
// program.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/block_chain.h"
#include "app/receiver_chain.h"
#include "dsp/constants.h"
#include "tests/support/allocation_counter.h"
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

}  // namespace
}  // namespace quillon
