// Stored window placements brought onto the screens: a table of layouts that
// settings files meet (hand edits, a monitor that went away, a smaller screen).

#include "app/window_placement.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <vector>

namespace quillon {

void PrintTo(const WindowBounds& p, std::ostream* os) {
  *os << "(" << p.Left << ", " << p.Top << ") " << p.ClientWidth << " x " << p.ClientHeight;
}

namespace {

constexpr WindowBounds Defaults{100, 100, 416, 416};
// An openbox-like frame: one-pixel border, a 20-pixel title bar.
constexpr FrameMargins Framed{1, 20, 1, 1};
constexpr FrameMargins Unframed{};

// Screen 0, the primary, has a 24-pixel panel at the bottom; screen 1 stands
// to its right.
const std::vector<ScreenRect> TwoScreens{{0, 0, 1280, 1000}, {1280, 0, 1920, 1080}};

struct Case {
  const char* Name;
  WindowBounds Requested;
  FrameMargins Margins;
  WindowBounds Expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

class PlaceOnScreensTest : public ::testing::TestWithParam<Case> {};

TEST_P(PlaceOnScreensTest, BringsTheWindowWhollyOntoAScreen) {
  const Case& c = GetParam();
  const WindowBounds placed = PlaceOnScreens(c.Requested, c.Margins, TwoScreens, 0, Defaults);
  EXPECT_EQ(placed, c.Expected);
  // Placing again changes nothing: the next start finds the values it saved.
  EXPECT_EQ(PlaceOnScreens(placed, c.Margins, TwoScreens, 0, Defaults), placed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlaceOnScreensTest,
    ::testing::Values(
        Case{"InsideThePrimary", {100, 100, 416, 416}, Framed, {100, 100, 416, 416}},
        Case{"InsideTheSecond", {1500, 50, 800, 600}, Framed, {1500, 50, 800, 600}},
        Case{"FillsTheScreenExactly", {0, 0, 1280, 1000}, Unframed, {0, 0, 1280, 1000}},
        Case{"FrameFillsTheScreenExactly", {0, 0, 1278, 979}, Framed, {0, 0, 1278, 979}},
        Case{"OnePixelTooWide", {0, 0, 1281, 1000}, Unframed, {0, 0, 1280, 1000}},
        // The title bar below the top edge: the frame moves down, the client follows.
        Case{"TitleBarAboveTheScreen", {200, -10, 416, 416}, Framed, {200, 0, 416, 416}},
        Case{"PartlyOffTheRightOfTheSecond",
             {3000, 100, 416, 416},
             Framed,
             {3200 - 418, 100, 416, 416}},
        Case{"BelowThePanel", {300, 900, 416, 416}, Framed, {300, 1000 - 437, 416, 416}},
        // Straddling: the screen with the larger share keeps it.
        Case{"MostlyOnTheSecond", {1100, 100, 416, 416}, Framed, {1280, 100, 416, 416}},
        Case{"MostlyOnThePrimary", {1000, 100, 416, 416}, Framed, {1280 - 418, 100, 416, 416}},
        // Entirely off every screen: onto the primary, the least distance.
        Case{"FarUpLeft", {-5000, -5000, 416, 416}, Framed, {0, 0, 416, 416}},
        Case{"FarDownRight", {5000, 3000, 416, 416}, Framed, {1280 - 418, 1000 - 437, 416, 416}},
        Case{"BelowTheSecondScreenOnly",
             {1500, 1050, 416, 416},
             Framed,
             {1500, 1080 - 437, 416, 416}},
        // Absurd sizes shrink to the screen the window covers most.
        Case{"HugeAndFarOff", {-50000, -50000, 60000, 60000}, Framed, {1280, 0, 1918, 1059}},
        Case{"HugeOnThePrimary", {0, 0, 60000, 60000}, Framed, {1280, 0, 1918, 1059}},
        Case{"TallOnThePrimary", {10, 10, 400, 60000}, Framed, {10, 0, 400, 979}},
        // Sizes that are no sizes take the defaults.
        Case{"ZeroAndNegativeSize", {100, 100, 0, -5}, Framed, {100, 100, 416, 416}},
        Case{"ExtremeValues",
             {INT_MIN, INT_MAX, INT_MAX, INT_MIN},
             Framed,
             {0, 1000 - 437, 1278, 416}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.Name); });

TEST(PlaceOnScreens, WithoutScreensOnlyTheDefaultSizesApply) {
  const WindowBounds requested{-50000, 7, 0, 60000};
  EXPECT_EQ(PlaceOnScreens(requested, Framed, {}, 0, Defaults),
            (WindowBounds{-50000, 7, 416, 60000}));
}

// What a settings file may hold, as the window may be given it: every
// position and size brought into X's reach, sizes that are not positive (as
// 0, so -5 too) the default's.
TEST(StoredBoundsWithinReach, BringsEveryStoredValueIntoReach) {
  struct Row {
    const char* Name;
    WindowBounds Stored;
    WindowBounds Expected;
  };
  const Row rows[] = {
      {"ordinary", {300, 200, 500, 450}, {300, 200, 500, 450}},
      {"negative sizes as zero ones", {300, 200, -5, -5}, {300, 200, 416, 416}},
      {"zero sizes", {300, 200, 0, 0}, {300, 200, 416, 416}},
      {"largest left", {INT_MAX, 200, 500, 450}, {PlacementReach, 200, 500, 450}},
      {"smallest top, height -1", {300, INT_MIN, 500, -1}, {300, -PlacementReach, 500, 416}},
      {"extremes everywhere", {INT_MIN, INT_MAX, INT_MAX, INT_MIN},
       {-PlacementReach, PlacementReach, PlacementReach, 416}},
      {"edges of the reach", {-PlacementReach, PlacementReach, 1, PlacementReach},
       {-PlacementReach, PlacementReach, 1, PlacementReach}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(StoredBoundsWithinReach(row.Stored, Defaults), row.Expected) << row.Name;
    // Left + width and top + height cannot overflow whatever comes after.
    const WindowBounds reached = StoredBoundsWithinReach(row.Stored, Defaults);
    EXPECT_LE(int64_t{reached.Left} + reached.ClientWidth, 2 * int64_t{PlacementReach}) << row.Name;
  }
  EXPECT_EQ(StoredPositionWithinReach(INT_MIN), -PlacementReach);
  EXPECT_EQ(StoredPositionWithinReach(-7), -7);
  EXPECT_EQ(StoredPositionWithinReach(40000), PlacementReach);
}

}  // namespace
}  // namespace quillon
