#pragma once
// What the windows show beside the chain's figures: the constellation view's
// switch, the version text, the running-time counter, the scramble value read
// from the signal, and the input format chosen in the settings dialog (the
// tick hands it to the front end at the next processed block).

#include <cstdint>

namespace quillon {

struct DisplayOptions {
  bool ConstellationViewOn = true;
  char VersionText[256] = {};
  int32_t RunningSeconds = 0;
  int32_t CurrentScrambleValue = 511;
  int SelectedInputFormat = 0;
};

// The program's version; returns the text kept (cut to fit).
const char* SetVersionText(DisplayOptions& display, const char* version);
// The running-time counter, once a second; wraps like the 32-bit counter it is.
int32_t CountSecond(DisplayOptions& display);

}  // namespace quillon
