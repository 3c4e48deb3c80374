#pragma once
// Choosing the sound device whose name the settings file saved.

#include <optional>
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

// Where a running stream belongs after its device list changed (a device came
// or went, the sound server came back).
struct DeviceFollow {
  int Selected = -1;    // the position to select and count as the device; -1: none
  bool Reopen = false;  // the stream is not on that device: open it there
};

// The saved device is found again by its saved name wherever it now stands,
// and the stream moves to it if it is on another device (it was absent when
// the stream opened). While the saved device is absent the stream stays on the
// device it was opened on, `openedName` (the sound layer keeps it there, and
// waits for it when it has gone too), shown at its position or nowhere. A
// stream opened while no device was listed (no `openedName`) goes to the
// first device, as a load takes it.
DeviceFollow FollowSavedDevice(const std::vector<std::string>& names, std::string_view savedName,
                               const std::optional<std::string>& openedName);

// The name the settings file gets for a list. The saved device listed: its
// name as listed, which is the selected entry. The saved device absent: the
// saved name unchanged, so that a device away for a while is not forgotten;
// but when the saved name is the file's default (`defaultName`: no device was
// ever chosen), the device in use, the selected entry. No entry selected and
// nothing to keep: no value (the file keeps what it holds).
std::optional<std::string> NameToSave(const std::vector<std::string>& names, int selected,
                                      const std::string& savedName, std::string_view defaultName);

}  // namespace quillon
