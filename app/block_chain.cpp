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

// Label11 in the tracking modes: the arrow compares this block's correction
// with the one applied to the previous block.
void FormatTrackingCorrection(int blockOffsetHz, int previousOffsetHz, char (&text)[32]) {
  if (blockOffsetHz < previousOffsetHz) {
    std::snprintf(text, sizeof text, "\u25BC%4d Hz ", blockOffsetHz);
  } else if (blockOffsetHz > previousOffsetHz) {
    std::snprintf(text, sizeof text, "\u25B2%4d Hz ", blockOffsetHz);
  } else {
    std::snprintf(text, sizeof text, "%4d Hz ", blockOffsetHz);
  }
}

}  // namespace

void ConvertCaptureBlock(std::span<const int16_t> frames, int inputFormat, SampleBuffers& buffers) {
  ConvertCaptureFrames(frames, inputFormat, buffers.InputI, buffers.InputQ);
}

void ProcessBlock(SampleBuffers& buffers, ReceiverState& state, ChainState& chain,
                  const ChainSetup& setup, BlockDisplay& display) {
  display.CorrectionTextSet = false;
  display.DemodulatorFailed = false;

  chain.DisplayPhase = 0;
  chain.LevelSum = SumLevel(buffers.InputI);

  FrontEnd(chain.InputFormat, setup.Filter, setup.Tables, buffers.InputI, buffers.InputQ,
           buffers.WorkI, buffers.WorkQ, buffers.BaseI, buffers.BaseQ);

  chain.OffsetEstimateHz = EstimateOffset(buffers.BaseI, buffers.BaseQ, buffers.SpecRe,
                                          buffers.SpecIm, buffers.FftOrder, setup.Tables);

  chain.BlockOffsetHz = state.AppliedOffsetHz;
  if (chain.AfcMode == 2) chain.BlockOffsetHz = chain.OffsetEstimateHz;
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
  } catch (const std::exception&) {
    display.DemodulatorFailed = true;
  } catch (...) {
    display.DemodulatorFailed = true;
  }

  if (chain.AfcMode > 0) {
    std::snprintf(display.TrackingText, sizeof display.TrackingText, "%s", "\u8FFD\u5F93");
    FormatTrackingCorrection(chain.BlockOffsetHz, state.AppliedOffsetHz, display.CorrectionText);
    display.CorrectionTextSet = true;
  } else {
    std::snprintf(display.TrackingText, sizeof display.TrackingText, "%s", " - - - ");
  }

  const int pendingStepHz = state.PendingStepHz;
  chain.BlockOffsetHz += pendingStepHz;
  if (pendingStepHz != 0) state.ManualOffsetHz = chain.BlockOffsetHz;
  state.PendingStepHz = 0;

  state.AppliedOffsetHz = chain.BlockOffsetHz;

  display.ManualLayout = chain.AfcMode == 0;
  if (chain.AfcMode == 0) {
    std::snprintf(display.CorrectionText, sizeof display.CorrectionText, "%4d Hz ",
                  chain.BlockOffsetHz);
    display.CorrectionTextSet = true;
  }

  chain.DemodResult = std::min(demodulatorResult, MaxDemodResult);

  chain.QualityPercent = QualityFromResults(chain.DemodResult, chain.PrevDemodResult);
  display.QualityPercent = chain.QualityPercent;
  display.QualityColour = MeterColourFor(chain.QualityPercent);
  std::snprintf(display.QualityText, sizeof display.QualityText, "%3d", chain.QualityPercent);

  chain.SignalLevel = SignalLevelFromSum(chain.LevelSum);
  display.SignalColour = MeterColourFor(chain.SignalLevel);
  chain.SignalLevel = std::clamp(chain.SignalLevel, 0, 100);
  display.SignalLevel = chain.SignalLevel;
  std::snprintf(display.SignalText, sizeof display.SignalText, "%3d", chain.SignalLevel);
}

void FinishTick(SampleBuffers& buffers, ChainState& chain, int captureNext) {
  std::copy_n(buffers.InputI.begin() + BlockFrames, BlockFrames, buffers.InputI.begin());
  std::copy_n(buffers.InputQ.begin() + BlockFrames, BlockFrames, buffers.InputQ.begin());
  chain.LastProcessedCapture = captureNext;
  chain.PrevDemodResult = chain.DemodResult;
}

}  // namespace quillon
