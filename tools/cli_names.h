#pragma once
// Names of command-line values shared by the tools (quillon-analyze,
// quillon-monitor): the frequency control's modes.

#include <cstring>

#include "app/receiver.h"

namespace quillon {

// "off", "hold", "on" or 0..2.
inline bool ParseAfcMode(const char* text, AfcMode& mode) {
  if (std::strcmp(text, "off") == 0 || std::strcmp(text, "0") == 0) {
    mode = AfcMode::Off;
  } else if (std::strcmp(text, "hold") == 0 || std::strcmp(text, "1") == 0) {
    mode = AfcMode::Hold;
  } else if (std::strcmp(text, "on") == 0 || std::strcmp(text, "2") == 0) {
    mode = AfcMode::On;
  } else {
    return false;
  }
  return true;
}

}  // namespace quillon
