#pragma once
// The one block call: a capture block through conversion, processing and the
// end-of-tick shift, shared unchanged by the live tick, the recording analyzer
// and the tests. Nothing here allocates.

#include <cstdint>
#include <span>

#include "app/receiver.h"
#include "dsp/meters.h"

namespace quillon {

// One capture block as the chain receives it.
struct CaptureBlock {
  // 7200 interleaved left/right frames, or empty when no block arrived (the
  // chain then runs over the window as it stands: the first pass after the
  // devices open).
  std::span<const int16_t> Frames;
  // The layout the frames are converted with, and the one the front end treats
  // the window as. The live tick converts with the format of the previous
  // processed block and gives the front end the one chosen since, so a change
  // reaches the sample conversion one block after the front end.
  int ConvertFormat = 0;
  int FrontEndFormat = 0;
};

// What one processed block gives: numbers only; the display side makes its
// texts from them.
struct BlockResult {
  quillon::AfcMode AfcMode = quillon::AfcMode::Off;  // the mode the block ran in
  int OffsetEstimateHz = 0;
  int PreviousOffsetHz = 0;  // AppliedOffsetHz before the block
  int CorrectionHz = 0;      // the correction applied to this block
  int AppliedOffsetHz = 0;   // after the block's manual step: used from the next block on
  int SyncCount = 0;         // sync words found, clamped to at most 5
  int QualityPercent = 0;
  MeterColour QualityColour = MeterColour::Red;
  int SignalLevel = 0;  // clamped to 0..100
  MeterColour SignalColour = MeterColour::Red;
  int SamplePhase = 0;
  int SyncOffset = 0;
  int CarrierPhase = 0;
  // The guarded correction and demodulator step threw: the block finished with
  // no sync word found, and the reason is kept here.
  bool DemodulatorFailed = false;
  char DemodulatorFault[160] = {};
};

// Converts block.Frames (if any) into InputI/InputQ 7200..14399, runs the chain
// over the window (level, front end, offset estimate and correction, the
// demodulator, the manual step, the meters), then shifts the history:
// LastProcessedCapture = captureNext and PrevDemodResult = DemodResult.
void RunBlock(const CaptureBlock& block, int captureNext, SampleBuffers& buffers,
              ReceiverState& state, ChainState& chain, const ChainSetup& setup,
              BlockResult& result);

// The end of a tick without a new block: the history shift alone.
void FinishTick(SampleBuffers& buffers, ChainState& chain, int captureNext);

}  // namespace quillon
