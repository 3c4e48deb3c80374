/*
 * Turns lists of device names into a device number, a decision to reopen a stream, or a name to
 * save. FindSavedDevice is the common matcher: loading, following, saving and the named input
 * choice all go through it, so a change there shifts all four. The functions keep no state between
 * calls, and -1 stands for no device.
 */
#include "devices/device_rules.h"

#include <algorithm>

namespace quillon {
namespace {

// The result is a view into the caller's text and must not outlive it; text of blanks alone comes
// back empty.
std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The length tests come first, so two equal names of 29 bytes do not match here, only as whole
// names.
bool SharePrefix(std::string_view a, std::string_view b) {
  return a.size() >= DeviceNameMatchBytes && b.size() >= DeviceNameMatchBytes &&
         a.substr(0, DeviceNameMatchBytes) == b.substr(0, DeviceNameMatchBytes);
}

}  // namespace

std::vector<SoundDevice> OrderInputDevices(std::vector<SoundDevice> serverOrder) {
  // The stable form matters: positions are device numbers, and a plain partition could reorder
  // devices within a group.
  std::stable_partition(serverOrder.begin(), serverOrder.end(),
                        [](const SoundDevice& device) { return !device.Monitor; });
  return serverOrder;
}

int FindSavedDevice(const std::vector<std::string>& names, std::string_view savedName) {
  int whole = -1;
  int prefix = -1;
  for (std::size_t number = 0; number < names.size(); ++number) {
    const std::string_view name = TrimBlanks(names[number]);
    // No early exit, so later matches overwrite earlier ones. With a prefix match at 3 and a whole
    // match at 1, the result is 1.
    if (name == savedName) whole = static_cast<int>(number);
    if (SharePrefix(name, savedName)) prefix = static_cast<int>(number);
  }
  return whole >= 0 ? whole : prefix;
}

int SelectSavedDevice(const std::vector<std::string>& names, std::string_view savedName) {
  if (names.empty()) return -1;
  const int match = FindSavedDevice(names, savedName);
  return match >= 0 ? match : 0;
}

DeviceFollow FollowSavedDevice(const std::vector<std::string>& names, std::string_view savedName,
                               const std::optional<std::string>& openedName) {
  DeviceFollow follow;
  const int match = FindSavedDevice(names, savedName);
  if (match >= 0) {
    follow.Selected = match;
    // True also when no stream was opened. The listed name is compared untrimmed, so openedName
    // must be spelled as the list has it.
    follow.Reopen = !openedName || *openedName != names[static_cast<std::size_t>(match)];
    return follow;
  }
  if (openedName) {
    for (std::size_t number = 0; number < names.size(); ++number) {
      // If the opened device is not listed, Selected stays -1 and Reopen false.
      if (names[number] == *openedName) follow.Selected = static_cast<int>(number);
    }
    return follow;
  }
  if (!names.empty()) {
    follow.Selected = 0;
    follow.Reopen = true;
  }
  return follow;
}

std::optional<std::string> NameToSave(const std::vector<std::string>& names, int selected,
                                      const std::string& savedName, std::string_view defaultName) {
  // Tested before the selection, so a fallback device in use does not replace the absent one's
  // name.
  if (savedName != defaultName && FindSavedDevice(names, savedName) < 0) return savedName;
  if (selected < 0 || selected >= static_cast<int>(names.size())) return std::nullopt;
  return names[static_cast<std::size_t>(selected)];
}

int ChooseNamedInput(const std::vector<SoundDevice>& inputs, std::string_view wanted) {
  if (wanted.empty() || wanted == DefaultInputDeviceName) {
    for (std::size_t number = 0; number < inputs.size(); ++number) {
      if (!inputs[number].Monitor) return static_cast<int>(number);
    }
    // With only monitors listed, none is taken by default; a monitor has to be named.
    return -1;
  }
  for (std::size_t number = 0; number < inputs.size(); ++number) {
    // The first equal server name wins, unlike the description match below, where the last does.
    if (inputs[number].Name == wanted) return static_cast<int>(number);
  }
  std::vector<std::string> descriptions;
  descriptions.reserve(inputs.size());
  for (const SoundDevice& device : inputs) descriptions.push_back(device.Description);
  return FindSavedDevice(descriptions, wanted);
}

}  // namespace quillon
