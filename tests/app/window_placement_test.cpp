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

}  // namespace
}  // namespace quillon
