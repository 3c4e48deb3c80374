#pragma once
// How a sound device is chosen and followed, in one place: the order of the
// input list, the names a settings file without devices stands for, finding a
// saved device again by its name, the choice at a load and while the lists
// change, the name a save writes, and the input quillon-monitor takes. Plain
// C++ on lists of names; the sound layer, the settings file and the core all
// use these rules and keep none of their own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// One device as the sound server lists it.
struct SoundDevice {
  std::string Name;         // the server's stable key, what a stream is pinned to
  std::string Description;  // what the lists show and the settings file saves
  bool Monitor = false;     // an input that is the monitor of an output
  bool operator==(const SoundDevice&) const = default;
};

// The input list as every list of it shows: the real inputs first, in the
// server's order, then the monitors of outputs, in the server's order. The
// position in it is the device number.
std::vector<SoundDevice> OrderInputDevices(std::vector<SoundDevice> serverOrder);

// The device names a settings file without them stands for: no real device
// has these names, so the first device of each list is used.
inline constexpr char DefaultInputDeviceName[] = "9";
inline constexpr char DefaultOutputDeviceName[] = "0";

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

// The device a load of the settings file selects and opens: the saved one, or
// the first of the list when the saved one is absent (keeping an older number
// would open another device than the list shows, or none). -1 for an empty
// list.
int SelectSavedDevice(const std::vector<std::string>& names, std::string_view savedName);

// Where a running stream belongs after its device list changed (a device came
// or went, the sound server came back).
struct DeviceFollow {
  int Selected = -1;    // the position to select and count as the device; -1: none
  bool Reopen = false;  // the stream is not on that device: open it there
  bool operator==(const DeviceFollow&) const = default;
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

// The input a program without a settings dialog (quillon-monitor) takes:
// `wanted` is a server name (--device), or a description as the settings file
// saves it; the server name decides first, then the saved-name rule on the
// descriptions. Empty `wanted`, or the file's default name: the first real
// input. -1 when no listed input is wanted: the program waits for it rather
// than capturing from another device.
int ChooseNamedInput(const std::vector<SoundDevice>& inputs, std::string_view wanted);

}  // namespace quillon
