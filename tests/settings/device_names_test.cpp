/*
 * Table-driven checks of three linked steps: matching the saved device name against a device list,
 * choosing the selection and whether to reopen the stream after the list changes, and choosing the
 * name that goes back into the settings. An index of -1 means no device, and "9" stands in the
 * tables for the default name, which matches no device listed. Each loop uses EXPECT with the
 * case's name, so a failing row is named and the rows after it still run.
 */
#include "settings/device_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillon {
namespace {

// Two names of 34 bytes that share their first 30.
const std::string kShared = "Realtek High Definition Audio ";  // 30 bytes
const std::string kFirst = kShared + "(1)";
const std::string kSecond = kShared + "(2)";
// 10 characters of 3 UTF-8 bytes each: the 30-byte cut ends on a character.
const std::string kJapanese = "ライン入力ライン入力ライ";

struct MatchCase {
  const char* name;
  std::vector<std::string> devices;
  std::string saved;
  int expected;
};

// The whole name is tried first; failing that, a saved name of 30 bytes or more matches on its
// first 30, and the last match wins. kShared + "(" has 31 bytes and fits both twins, so index 1 is
// expected; 29 bytes fit nothing. The 31-byte Japanese cut leaves a broken last character, so
// bytes and not characters must be compared.
TEST(FindSavedDeviceTest, PrefersTheWholeNameThenThe30ByteRule) {
  const MatchCase cases[] = {
      {"whole name", {"Line In", "Cable Output"}, "Cable Output", 1},
      {"default name matches nothing", {"Line In", "Cable Output"}, "9", -1},
      {"no devices", {}, "Line In", -1},
      {"case matters", {"Line In"}, "line in", -1},
      {"short names need the whole name", {"Line In"}, "Line", -1},
      {"the user's pick among twins", {kFirst, kSecond}, kFirst, 0},
      {"the other twin", {kFirst, kSecond}, kSecond, 1},
      {"a cut name: last match wins", {kFirst, kSecond}, kShared + "(", 1},
      {"a 30-byte saved name", {kFirst, "x", kSecond, "y"}, kShared, 2},
      {"29 bytes are not enough", {kFirst}, kShared.substr(0, 29), -1},
      {"identical names: last wins", {"USB", "USB"}, "USB", 1},
      {"blanks around a device name", {"Line In ", "Mic"}, "Line In", 0},
      {"cut inside a Japanese character",
       {kJapanese + "A", kJapanese + "B"},
       kJapanese.substr(0, 31),
       1},
      {"whole Japanese name", {kJapanese + "A", kJapanese + "B"}, kJapanese + "A", 0},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(FindSavedDevice(c.devices, c.saved), c.expected) << c.name;
  }
}

struct FollowCase {
  const char* name;
  std::vector<std::string> devices;  // the lists after the change
  std::string saved;
  std::optional<std::string> opened;  // the device the stream is on
  int selected;
  // False as long as the stream already sits on the right device, even when its index changed.
  bool reopen;
};

// The saved device wins whenever it is listed. If it is not, the stream keeps the device it has,
// and only a stream opened on none takes index 0, if there is one. With kFirst open and a cut name
// saved, the match is index 1, a different device, so a reopen is expected.
TEST(FollowSavedDeviceTest, FindsTheSavedDeviceAgainAndOtherwiseStaysPinned) {
  const FollowCase cases[] = {
      {"saved device moved down the list",
       {"Webcam", "Line In", "USB Mic"},
       "USB Mic",
       "USB Mic",
       2,
       false},
      {"saved device appeared: the stream moves to it",
       {"Line In", "USB Mic"},
       "USB Mic",
       "Line In",
       1,
       true},
      {"saved device gone: stays on it, shown nowhere",
       {"Line In", "Webcam"},
       "USB Mic",
       "USB Mic",
       -1,
       false},
      {"saved device absent, the stream on the first device that moved",
       {"Webcam", "Line In"},
       "USB Mic",
       "Line In",
       1,
       false},
      {"default name: stays on the device in use", {"Webcam", "Line In"}, "9", "Line In", 1, false},
      {"opened on an empty list: the saved device",
       {"Line In", "USB Mic"},
       "USB Mic",
       std::nullopt,
       1,
       true},
      {"opened on an empty list, saved absent: the first device",
       {"Line In", "Webcam"},
       "USB Mic",
       std::nullopt,
       0,
       true},
      {"no devices at all", {}, "USB Mic", "USB Mic", -1, false},
      {"no devices, opened on none", {}, "USB Mic", std::nullopt, -1, false},
      {"a cut saved name finds the last twin", {kFirst, kSecond}, kShared + "(", kFirst, 1, true},
  };
  for (const FollowCase& c : cases) {
    const DeviceFollow follow = FollowSavedDevice(c.devices, c.saved, c.opened);
    EXPECT_EQ(follow.Selected, c.selected) << c.name;
    EXPECT_EQ(follow.Reopen, c.reopen) << c.name;
  }
}

struct SaveCase {
  const char* name;
  std::vector<std::string> devices;
  int selected;
  std::string saved;
  std::optional<std::string> expected;
};

// The selected device's name is saved only where it matches the saved name or the saved name is
// the default. A cut name with index 1 selected becomes the whole kSecond, while a fallback device
// in use must not overwrite the user's choice.
TEST(NameToSaveTest, KeepsTheSavedNameWhileItsDeviceIsAbsent) {
  const SaveCase cases[] = {
      {"saved device selected", {"Line In", "USB Mic"}, 1, "USB Mic", "USB Mic"},
      {"a cut saved name: the whole name as listed", {kFirst, kSecond}, 1, kShared + "(", kSecond},
      {"saved device absent, first device in use", {"Line In", "Webcam"}, 0, "USB Mic", "USB Mic"},
      {"saved device absent, nothing selected", {"Line In"}, -1, "USB Mic", "USB Mic"},
      {"no devices at all", {}, -1, "USB Mic", "USB Mic"},
      {"default name: the device in use is saved", {"Line In", "Webcam"}, 0, "9", "Line In"},
      {"default name, no devices: the file keeps its value", {}, -1, "9", std::nullopt},
  };
  for (const SaveCase& c : cases) {
    EXPECT_EQ(NameToSave(c.devices, c.selected, c.saved, "9"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quillon
