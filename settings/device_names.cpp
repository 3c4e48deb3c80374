/*
 * Matches a saved device name against the current device list and derives from it the stream's
 * position or the name to store. Both decisions go through FindSavedDevice, so stream and settings
 * file agree on which entry a saved name means. Nothing is kept between calls: a returned position
 * holds only for the list passed in.
 */
#include "settings/device_names.h"

namespace quillon {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool SharePrefix(std::string_view a, std::string_view b) {
  return a.size() >= DeviceNameMatchBytes && b.size() >= DeviceNameMatchBytes &&
         a.substr(0, DeviceNameMatchBytes) == b.substr(0, DeviceNameMatchBytes);
}

}  // namespace

int FindSavedDevice(const std::vector<std::string>& names, std::string_view savedName) {
  int whole = -1;
  int prefix = -1;
  for (std::size_t number = 0; number < names.size(); ++number) {
    const std::string_view name = TrimBlanks(names[number]);
    // No early exit, so later entries overwrite earlier ones; a whole match at 0 still beats a
    // prefix match at 3.
    if (name == savedName) whole = static_cast<int>(number);
    if (SharePrefix(name, savedName)) prefix = static_cast<int>(number);
  }
  return whole >= 0 ? whole : prefix;
}

DeviceFollow FollowSavedDevice(const std::vector<std::string>& names, std::string_view savedName,
                               const std::optional<std::string>& openedName) {
  DeviceFollow follow;
  const int match = FindSavedDevice(names, savedName);
  if (match >= 0) {
    follow.Selected = match;
    // Compared untrimmed, unlike the search above, so openedName must be spelled exactly as
    // listed.
    follow.Reopen = !openedName || *openedName != names[static_cast<std::size_t>(match)];
    return follow;
  }
  if (openedName) {
    for (std::size_t number = 0; number < names.size(); ++number) {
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
  // A saved name that is found falls through to the selected entry, which replaces a cut name by
  // the listed one.
  if (savedName != defaultName && FindSavedDevice(names, savedName) < 0) return savedName;
  if (selected < 0 || selected >= static_cast<int>(names.size())) return std::nullopt;
  return names[static_cast<std::size_t>(selected)];
}

}  // namespace quillon
