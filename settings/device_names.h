#pragma once
// Choosing the sound device whose name the settings file saved.

#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Bytes of a device name that decide a match when no whole name equals the
// saved one (a cut name from an older file still finds its device).
inline constexpr std::size_t DeviceNameMatchBytes = 30;

// The position in `names` (= device number) of the device the saved name
// stands for, or -1 when none does. A device whose whole name equals the saved
// one is preferred; only when there is none, two names also match when both
// are at least 30 bytes long and agree in their first 30 bytes. Either way the
// last match wins. Names are compared as UTF-8 bytes; blanks around a device
// name are ignored, because the settings file cannot keep them.
int FindSavedDevice(const std::vector<std::string>& names, std::string_view savedName);

}  // namespace quillon
