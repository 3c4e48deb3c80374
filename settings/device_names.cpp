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
    if (name == savedName) whole = static_cast<int>(number);
    if (SharePrefix(name, savedName)) prefix = static_cast<int>(number);
  }
  return whole >= 0 ? whole : prefix;
}

}  // namespace quillon
