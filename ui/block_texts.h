#pragma once
// The main window's texts for one processed block, made from the block's
// numbers. Plain C++ (no Qt): the window puts them into its labels.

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
  char QualityText[16] = {};  // Label18, "%3d"
  char SignalText[16] = {};   // Label17, "%3d"
};

// In the tracking modes the correction of the block is shown, with ▼ or ▲ when
// it is below or above the one applied to the previous block; with AFC off the
// correction after the block's manual step is shown.
void FormatBlockTexts(const BlockResult& block, BlockTexts& texts);

// Label1, the running time: "%dd %02d:%02d.%02d" (93784 s reads 1d 02:03.04).
void FormatRunningTime(int32_t seconds, char (&text)[64]);

}  // namespace quillon
