#pragma once
// One capture block's processing, shared unchanged by the live tick and the
// recording analyzer. Nothing here allocates.

#include <cstdint>
#include <span>

#include "app/receiver.h"
#include "dsp/meters.h"

namespace quillon {

// What the main window shows for one processed block.
struct BlockDisplay {
  // Label11: frequency correction text. Left unchanged (false) when AfcMode < 0.
  bool CorrectionTextSet = false;
  char CorrectionText[32] = {};   // UTF-8, e.g. "▲ -12 Hz " or "  -3 Hz "
  // Label20 text: "追従" when AfcMode > 0, " - - - " otherwise.
  char TrackingText[32] = {};
  // AfcMode == 0: manual layout (Label9, Label23, Label28 visible, Label20 hidden);
  // otherwise the tracking layout (Label20 visible, the other three hidden).
  bool ManualLayout = false;
  int QualityPercent = 0;          // CGauge1 progress and Label18 "%3d"
  MeterColour QualityColour = MeterColour::Red;
  char QualityText[16] = {};
  int SignalLevel = 0;             // CGauge2 progress (clamped) and Label17 "%3d"
  MeterColour SignalColour = MeterColour::Red;
  char SignalText[16] = {};
  bool DemodulatorFailed = false;  // the guarded correction/demodulator step threw
};

// Capture conversion: 7200 interleaved frames into InputI/InputQ 7200..14399.
void ConvertCaptureBlock(std::span<const int16_t> frames, int inputFormat, SampleBuffers& buffers);

// Steps 4 to 16 of the tick for one new block. The caller sets chain.InputFormat
// for this block first (radio buttons or the analyzer's option).
void ProcessBlock(SampleBuffers& buffers, ReceiverState& state, ChainState& chain,
                  const ChainSetup& setup, BlockDisplay& display);

// Step 17, run at the end of every tick: history shift, then
// LastProcessedCapture = captureNext and PrevDemodResult = DemodResult.
void FinishTick(SampleBuffers& buffers, ChainState& chain, int captureNext);

}  // namespace quillon
