#pragma once
// The receiver's chain as one part: the sample buffers, the control values,
// the chain's scalars and its set-up (filter, tables, sync references). Every
// front end gets it from BuildReceiverChain: the window (through StartUp),
// quillon-analyze, quillon-monitor, the bench and the tests. Nothing else
// assembles these pieces.

#include <cstdint>
#include <memory>
#include <span>

#include "app/block_chain.h"
#include "app/receiver.h"

namespace quillon {

struct ReceiverChain {
  std::unique_ptr<SampleBuffers> Buffers = std::make_unique<SampleBuffers>();
  ReceiverState State{};
  ChainState Chain{};
  ChainSetup Setup{};
};

// How a chain starts: the input format (0..3, see dsp/front_end.h), the
// frequency control and a manual step applied by the first processed block.
struct ChainOptions {
  int InputFormat = 0;
  AfcMode Afc = AfcMode::On;
  int PendingStepHz = 0;
};

// Builds the set-up (allocates) and starts the chain from silence with
// `options`. The buffers are allocated already; the block calls allocate
// nothing afterwards.
void BuildReceiverChain(ReceiverChain& chain, const ChainOptions& options);

// One block of a recording (or any stream of whole blocks) through the block
// call: `frames` converted with the chain's input format, which the front end
// also uses. `blockIndex` counts the blocks from 0; the result is in `result`,
// the decisions and constellation points in chain.Buffers.
void RunRecordedBlock(ReceiverChain& chain, int64_t blockIndex, std::span<const int16_t> frames,
                      BlockResult& result);

}  // namespace quillon
