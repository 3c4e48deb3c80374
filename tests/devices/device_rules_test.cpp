// Every rule of choosing and following a sound device, in one table: each row
// is a situation (the list as the server gives it, the saved or wanted name,
// the device a stream is on) and what each rule that the row names makes of it.

#include "devices/device_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillon {

void PrintTo(const DeviceFollow& follow, std::ostream* out) {
  *out << "{selected " << follow.Selected << (follow.Reopen ? ", reopen}" : "}");
}

namespace {

// Two names of 34 bytes that share their first 30.
const std::string kShared = "Realtek High Definition Audio ";  // 30 bytes
const std::string kFirst = kShared + "(1)";
const std::string kSecond = kShared + "(2)";
// 10 characters of 3 UTF-8 bytes each: the 30-byte cut ends on a character.
const std::string kJapanese = "ライン入力ライン入力ライ";

// A real input listed by its description; its server name is made from it.
SoundDevice In(const std::string& description) {
  return {"alsa_input." + description, description, false};
}
// A real input with its server name.
SoundDevice In(const std::string& name, const std::string& description) {
  return {name, description, false};
}
// The monitor of an output.
SoundDevice Mon(const std::string& description) {
  return {"sink.monitor." + description, description, true};
}

struct RuleCase {
  const char* name;
  std::vector<SoundDevice> devices;  // the list in the order it is given
  std::string saved;                 // the saved (or wanted) name
  std::optional<std::string> opened = std::nullopt;  // the device a stream is on
  int selected = -1;                                 // the entry selected when saving
  // What each rule makes of it; a rule the row does not name is not checked.
  std::optional<int> find = std::nullopt;         // FindSavedDevice
  std::optional<int> load = std::nullopt;         // SelectSavedDevice
  std::optional<DeviceFollow> follow = std::nullopt;  // FollowSavedDevice
  std::optional<std::optional<std::string>> save = std::nullopt;  // NameToSave
  std::optional<int> named = std::nullopt;        // ChooseNamedInput
  std::optional<std::vector<std::string>> order = std::nullopt;  // OrderInputDevices
};

std::vector<std::string> Descriptions(const std::vector<SoundDevice>& devices) {
  std::vector<std::string> names;
  for (const SoundDevice& device : devices) names.push_back(device.Description);
  return names;
}

const std::optional<std::string> kNone = std::nullopt;

TEST(DeviceRules, OneTableOfSituations) {
  const RuleCase cases[] = {
      // Finding the saved device: the whole name first, then the 30-byte rule.
      {.name = "whole name", .devices = {In("Line In"), In("Cable Output")},
       .saved = "Cable Output", .find = 1, .load = 1},
      {.name = "default name matches nothing", .devices = {In("Line In"), In("Cable Output")},
       .saved = "9", .find = -1, .load = 0},
      {.name = "no devices", .devices = {}, .saved = "Line In", .find = -1, .load = -1},
      {.name = "case matters", .devices = {In("Line In")}, .saved = "line in", .find = -1,
       .load = 0},
      {.name = "short names need the whole name", .devices = {In("Line In")}, .saved = "Line",
       .find = -1},
      {.name = "the user's pick among twins", .devices = {In(kFirst), In(kSecond)},
       .saved = kFirst, .find = 0, .load = 0},
      {.name = "the other twin", .devices = {In(kFirst), In(kSecond)}, .saved = kSecond,
       .find = 1},
      {.name = "a cut name: last match wins", .devices = {In(kFirst), In(kSecond)},
       .saved = kShared + "(", .find = 1, .load = 1},
      {.name = "a 30-byte saved name", .devices = {In(kFirst), In("x"), In(kSecond), In("y")},
       .saved = kShared, .find = 2},
      {.name = "29 bytes are not enough", .devices = {In(kFirst)},
       .saved = kShared.substr(0, 29), .find = -1},
      {.name = "identical names: last wins", .devices = {In("USB"), In("USB")}, .saved = "USB",
       .find = 1},
      {.name = "blanks around a device name", .devices = {In("Line In "), In("Mic")},
       .saved = "Line In", .find = 0},
      {.name = "cut inside a Japanese character",
       .devices = {In(kJapanese + "A"), In(kJapanese + "B")}, .saved = kJapanese.substr(0, 31),
       .find = 1},
      {.name = "whole Japanese name", .devices = {In(kJapanese + "A"), In(kJapanese + "B")},
       .saved = kJapanese + "A", .find = 0},

      // Following the saved device while the lists change.
      {.name = "saved device moved down the list",
       .devices = {In("Webcam"), In("Line In"), In("USB Mic")}, .saved = "USB Mic",
       .opened = "USB Mic", .follow = DeviceFollow{2, false}},
      {.name = "saved device appeared: the stream moves to it",
       .devices = {In("Line In"), In("USB Mic")}, .saved = "USB Mic", .opened = "Line In",
       .follow = DeviceFollow{1, true}},
      {.name = "saved device gone: stays on it, shown nowhere",
       .devices = {In("Line In"), In("Webcam")}, .saved = "USB Mic", .opened = "USB Mic",
       .follow = DeviceFollow{-1, false}},
      {.name = "saved device absent, the stream on the first device that moved",
       .devices = {In("Webcam"), In("Line In")}, .saved = "USB Mic", .opened = "Line In",
       .follow = DeviceFollow{1, false}},
      {.name = "default name: stays on the device in use",
       .devices = {In("Webcam"), In("Line In")}, .saved = "9", .opened = "Line In",
       .follow = DeviceFollow{1, false}},
      {.name = "opened on an empty list: the saved device",
       .devices = {In("Line In"), In("USB Mic")}, .saved = "USB Mic",
       .follow = DeviceFollow{1, true}},
      {.name = "opened on an empty list, saved absent: the first device",
       .devices = {In("Line In"), In("Webcam")}, .saved = "USB Mic",
       .follow = DeviceFollow{0, true}},
      {.name = "no devices at all", .devices = {}, .saved = "USB Mic", .opened = "USB Mic",
       .follow = DeviceFollow{-1, false}},
      {.name = "no devices, opened on none", .devices = {}, .saved = "USB Mic",
       .follow = DeviceFollow{-1, false}},
      {.name = "a cut saved name finds the last twin", .devices = {In(kFirst), In(kSecond)},
       .saved = kShared + "(", .opened = kFirst, .follow = DeviceFollow{1, true}},

      // The name a save writes.
      {.name = "saved device selected", .devices = {In("Line In"), In("USB Mic")},
       .saved = "USB Mic", .selected = 1, .save = "USB Mic"},
      {.name = "a cut saved name: the whole name as listed", .devices = {In(kFirst), In(kSecond)},
       .saved = kShared + "(", .selected = 1, .save = kSecond},
      {.name = "saved device absent, first device in use",
       .devices = {In("Line In"), In("Webcam")}, .saved = "USB Mic", .selected = 0,
       .save = "USB Mic"},
      {.name = "saved device absent, nothing selected", .devices = {In("Line In")},
       .saved = "USB Mic", .selected = -1, .save = "USB Mic"},
      {.name = "no devices: the saved name stays", .devices = {}, .saved = "USB Mic",
       .selected = -1, .save = "USB Mic", .named = -1},
      {.name = "default name: the device in use is saved",
       .devices = {In("Line In"), In("Webcam")}, .saved = "9", .selected = 0,
       .save = "Line In"},
      {.name = "default name, no devices: the file keeps its value", .devices = {},
       .saved = "9", .selected = -1, .save = kNone, .named = -1},

      // The input list's order: real inputs first, then the monitors, each in
      // the server's order.
      {.name = "monitors after the real inputs",
       .devices = {Mon("Monitor of Speakers"), In("Line In"), Mon("Monitor of HDMI"),
                   In("USB Mic")},
       .saved = "", .order = std::vector<std::string>{"Line In", "USB Mic", "Monitor of Speakers",
                                                      "Monitor of HDMI"}},
      {.name = "only monitors", .devices = {Mon("Monitor of B"), Mon("Monitor of A")},
       .saved = "", .named = -1,
       .order = std::vector<std::string>{"Monitor of B", "Monitor of A"}},

      // The input a program without a dialog takes: the server name, then the
      // saved-name rule on the descriptions; nothing named: the first real
      // input; not listed: none (it waits).
      {.name = "by server name",
       .devices = {In("alsa_input.usb", "USB Mic"), In("alsa_input.pci", "Line In")},
       .saved = "alsa_input.pci", .named = 1},
      {.name = "by description as the settings file saves it",
       .devices = {In("alsa_input.usb", "USB Mic"), In("alsa_input.pci", "Line In")},
       .saved = "Line In", .named = 1},
      {.name = "a server name wins over a description that equals it",
       .devices = {In("a", "b"), In("b", "c")}, .saved = "b", .named = 1},
      {.name = "a cut description from an older file", .devices = {In("x", kFirst)},
       .saved = kShared + "(", .named = 0},
      {.name = "nothing named: the first real input, not a monitor",
       .devices = {Mon("Monitor of Speakers"), In("Line In"), In("USB Mic")}, .saved = "",
       .named = 1},
      {.name = "the file's default name: the first real input",
       .devices = {In("Line In"), In("USB Mic")}, .saved = "9", .named = 0},
      {.name = "a monitor asked for by name is taken",
       .devices = {In("Line In"), Mon("Monitor of Speakers")},
       .saved = "sink.monitor.Monitor of Speakers", .named = 1},
      {.name = "not listed: none, not the first",
       .devices = {In("alsa_input.usb", "USB Mic")}, .saved = "alsa_input.pci", .named = -1},
      {.name = "a server name is matched whole",
       .devices = {In("alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in")},
       .saved = "alsa_input.pci", .named = -1},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> names = Descriptions(c.devices);
    if (c.find) {
      EXPECT_EQ(FindSavedDevice(names, c.saved), *c.find);
    }
    if (c.load) {
      EXPECT_EQ(SelectSavedDevice(names, c.saved), *c.load);
    }
    if (c.follow) {
      EXPECT_EQ(FollowSavedDevice(names, c.saved, c.opened), *c.follow);
    }
    if (c.save) {
      EXPECT_EQ(NameToSave(names, c.selected, c.saved, "9"), *c.save);
    }
    if (c.named) {
      EXPECT_EQ(ChooseNamedInput(c.devices, c.saved), *c.named);
    }
    if (c.order) {
      EXPECT_EQ(Descriptions(OrderInputDevices(c.devices)), *c.order);
    }
  }
}

// The names a settings file without devices stands for are no device's names,
// and the saved-name rule cannot find them in any list of real names.
TEST(DeviceRules, DefaultNamesFindNoDevice) {
  const std::vector<std::string> names = {"Line In", "USB Mic", kFirst, kJapanese};
  EXPECT_EQ(FindSavedDevice(names, DefaultInputDeviceName), -1);
  EXPECT_EQ(FindSavedDevice(names, DefaultOutputDeviceName), -1);
}

}  // namespace
}  // namespace quillon
