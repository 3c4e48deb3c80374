/*
 * Takes one capture block through the receive chain, from raw frames to the demodulator's result
 * and the meter readings. RunBlock converts new frames into the input window, lets ProcessWindow
 * filter, estimate the offset, correct and demodulate, then has FinishTick shift the window for
 * the next block. ReceiverState carries the offsets between blocks and ChainState the
 * demodulator's progress, so blocks must run one at a time and in order.
 */
#include "app/block_chain.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "demod/demodulator.h"
#include "dsp/frequency_control.h"
#include "dsp/front_end.h"
#include "dsp/meters.h"

namespace quillon {

namespace {

constexpr int MaxDemodResult = 5;

template <std::size_t N>
void KeepReason(const char* what, char (&reason)[N]) {
  // The text is copied, cut to N-1 characters if need be, because what() may not outlive the
  // handler.
  std::snprintf(reason, N, "%s", what != nullptr && what[0] != '\0' ? what : "unknown fault");
}

// Steps 4 to 16 of the tick for the window as it stands.
void ProcessWindow(int frontEndFormat, SampleBuffers& buffers, ReceiverState& state,
                   ChainState& chain, const ChainSetup& setup, BlockResult& result) {
  result = BlockResult{};

  chain.DisplayPhase = 0;
  chain.LevelSum = SumLevel(buffers.InputI);
  // The caller converts frames with this field, so a newly picked format reaches the conversion
  // one block after the front end.
  chain.InputFormat = frontEndFormat;

  FrontEnd(chain.InputFormat, setup.Filter, setup.Tables, buffers.InputI, buffers.InputQ,
           buffers.WorkI, buffers.WorkQ, buffers.BaseI, buffers.BaseQ);

  chain.OffsetEstimateHz = EstimateOffset(buffers.BaseI, buffers.BaseQ, buffers.SpecRe,
                                          buffers.SpecIm, buffers.FftOrder, setup.Tables);

  chain.BlockOffsetHz = state.AppliedOffsetHz;
  if (chain.AfcMode == AfcMode::On) chain.BlockOffsetHz = chain.OffsetEstimateHz;
  chain.CorrectionHz = chain.BlockOffsetHz;

  // The guarded step: a fault in the correction or the demodulator is reported
  // to the caller, and the block still finishes with no sync word found.
  int demodulatorResult = 0;
  try {
    CorrectOffset(chain.BlockOffsetHz, buffers.BaseI, buffers.BaseQ, buffers.WorkI, buffers.WorkQ,
                  setup.Tables);
    demodulatorResult =
        DemodulateWindow(buffers.WorkI, buffers.WorkQ, buffers.PackedSymbols, chain.Demod,
                         buffers.ConstellationI, buffers.ConstellationQ, chain.Sync, setup.Refs);
  } catch (const std::exception& e) {
    result.DemodulatorFailed = true;
    KeepReason(e.what(), result.DemodulatorFault);
  } catch (...) {
    result.DemodulatorFailed = true;
    KeepReason(nullptr, result.DemodulatorFault);
  }

  result.AfcMode = chain.AfcMode;
  result.OffsetEstimateHz = chain.OffsetEstimateHz;
  result.PreviousOffsetHz = state.AppliedOffsetHz;
  result.CorrectionHz = chain.CorrectionHz;

  // The correction has already run, so a step acts from the next block: with AFC off, 120 Hz
  // applied and a step of +1, this block uses 120 and the next 121.
  const int pendingStepHz = state.PendingStepHz;
  chain.BlockOffsetHz += pendingStepHz;
  if (pendingStepHz != 0) state.ManualOffsetHz = chain.BlockOffsetHz;
  state.PendingStepHz = 0;
  state.AppliedOffsetHz = chain.BlockOffsetHz;
  result.AppliedOffsetHz = chain.BlockOffsetHz;

  // Capped before it is stored, so the previous result used for the quality obeys the same limit:
  // 7 counts as 5.
  chain.DemodResult = std::min(demodulatorResult, MaxDemodResult);
  result.SyncCount = chain.DemodResult;

  chain.QualityPercent = QualityFromResults(chain.DemodResult, chain.PrevDemodResult);
  result.QualityPercent = chain.QualityPercent;
  result.QualityColour = MeterColourFor(chain.QualityPercent);

  chain.SignalLevel = SignalLevelFromSum(chain.LevelSum);
  // The colour is chosen from the level before clamping.
  result.SignalColour = MeterColourFor(chain.SignalLevel);
  chain.SignalLevel = std::clamp(chain.SignalLevel, 0, 100);
  result.SignalLevel = chain.SignalLevel;

  result.SamplePhase = chain.Demod.SamplePhase;
  result.SyncOffset = chain.Demod.SyncOffset;
  result.CarrierPhase = chain.Demod.CarrierPhase;
}

}  // namespace

void RunBlock(const CaptureBlock& block, int captureNext, SampleBuffers& buffers,
              ReceiverState& state, ChainState& chain, const ChainSetup& setup,
              BlockResult& result) {
  // Without frames the window is processed as it stands.
  if (!block.Frames.empty()) {
    ConvertCaptureFrames(block.Frames, block.ConvertFormat, buffers.InputI, buffers.InputQ);
  }
  ProcessWindow(block.FrontEndFormat, buffers, state, chain, setup, result);
  FinishTick(buffers, chain, captureNext);
}

void FinishTick(SampleBuffers& buffers, ChainState& chain, int captureNext) {
  std::copy_n(buffers.InputI.begin() + BlockFrames, BlockFrames, buffers.InputI.begin());
  std::copy_n(buffers.InputQ.begin() + BlockFrames, BlockFrames, buffers.InputQ.begin());
  // Tick compares this with the ring's position to tell whether a block is still unprocessed.
  chain.LastProcessedCapture = captureNext;
  chain.PrevDemodResult = chain.DemodResult;
}

}  // namespace quillon
