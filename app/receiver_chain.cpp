/*
 * Prepares a chain from its options and feeds it recorded blocks one at a time. BuildReceiverChain
 * must come first, as RunRecordedBlock uses the setup and the input format it stores.
 */
#include "app/receiver_chain.h"

namespace quillon {

void BuildReceiverChain(ReceiverChain& chain, const ChainOptions& options) {
  BuildChainSetup(chain.Setup);
  chain.Chain.AfcMode = options.Afc;
  chain.Chain.InputFormat = options.InputFormat;
  chain.State.PendingStepHz = options.PendingStepHz;
}

void RunRecordedBlock(ReceiverChain& chain, int64_t blockIndex, std::span<const int16_t> frames,
                      BlockResult& result) {
  const CaptureBlock capture{frames, chain.Chain.InputFormat, chain.Chain.InputFormat};
  // The two capture buffers alternate, the first block arriving in the second.
  const int captureNext = static_cast<int>((blockIndex + 1) % 2);
  // captureNext is 1 for block 0, 0 for block 1 and 1 again for block 2.
  RunBlock(capture, captureNext, *chain.Buffers, chain.State, chain.Chain, chain.Setup, result);
}

}  // namespace quillon
