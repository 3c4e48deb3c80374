/*
 * Updates the version text and the seconds counter held in the caller's options.
 */
#include "app/display_options.h"

#include <cstdio>

namespace quillon {

const char* SetVersionText(DisplayOptions& d, const char* version) {
  std::snprintf(d.VersionText, sizeof d.VersionText, "%s", version != nullptr ? version : "");
  return d.VersionText;
}

int32_t CountSecond(DisplayOptions& d) {
  // Adding as unsigned avoids signed overflow: 2147483647 becomes -2147483648.
  d.RunningSeconds = static_cast<int32_t>(static_cast<uint32_t>(d.RunningSeconds) + 1u);
  return d.RunningSeconds;
}

}  // namespace quillon
