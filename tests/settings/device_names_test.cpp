#include "settings/device_names.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillon
