#pragma once
// The main window's texts for one processed block, made from the block's
// numbers. Plain C++ (no Qt): the window puts them into its labels.

#include "app/app_core.h"
#include "app/block_chain.h"

namespace quillon {

struct BlockTexts {
  // Label11, the frequency correction: left as it is (false) when AfcMode < 0.
  bool CorrectionTextSet = false;
  char CorrectionText[32] = {};  // UTF-8: "▲ -12 Hz ", "▼%4d Hz " or "%4d Hz "
  // Label20: "追従" when AfcMode > 0, " - - - " otherwise.
  char TrackingText[32] = {};
  // AfcMode 0: the manual layout (Label9, Label23, Label28 shown, Label20 hidden);
  // otherwise the tracking layout.
  bool ManualLayout = false;
};

// The figures beside the two gauges.
struct MeterTexts {
  char QualityText[16] = {};  // Label18, "%3d"
  char SignalText[16] = {};   // Label17, "%3d"
};

// What the input-device box shows when nothing arrives from the input.
inline constexpr char NoInputMark[] = "(入力なし)";
// The second line of the input-device box's hint while the blocks arrive more
// slowly than real time (audio lost before it reached the receiver), with the
// rate measured, in % of real time.
inline constexpr char SlowInputHint[] = "入力が実時間より遅い";

// In the tracking modes the correction of the block is shown, with ▼ or ▲ when
// it is below or above the one applied to the previous block; with AFC off the
// correction after the block's manual step is shown.
void FormatBlockTexts(const BlockResult& block, BlockTexts& texts);

void FormatMeterTexts(const MeterReadings& meters, MeterTexts& texts);

// Label1, the running time: "%dd %02d:%02d.%02d" (93784 s reads 1d 02:03.04).
void FormatRunningTime(int32_t seconds, char (&text)[64]);

}  // namespace quillon
