// The constellation view's picture and the voice row, drawn over a bare canvas.
#include "ui/constellation_view.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "dsp/meters.h"

namespace quillon {
namespace {

constexpr QRgb Black = 0xFF000000;
constexpr QRgb Grid = 0xFF303030;
constexpr QRgb Lime = 0xFF00FF00;
constexpr QRgb Yellow = 0xFFFFFF00;
constexpr QRgb Red = 0xFFFF0000;

class ConstellationViewTest : public testing::Test {
 protected:
  void SetUp() override {
    I.fill(0.0);
    Q.fill(0.0);
    // Stale content must vanish: every tick repaints the whole square.
    canvas.SetBrushColor(colours::White);
    canvas.FillRect(0, 0, 100, 100);
  }
  void Draw(int phase, int32_t syncHighlightOff) {
    DrawConstellation(canvas, I, Q, phase, syncHighlightOff);
  }
  int Count(QRgb colour) const {
    int n = 0;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 100; ++x) n += canvas.Pixel(x, y) == colour;
    }
    return n;
  }
  // Every point of burst `burst` at (v, w).
  void FillBurst(int burst, double v, double w) {
    for (int k = 0; k < 450; ++k) {
      I[450 * burst + k] = v;
      Q[450 * burst + k] = w;
    }
  }

  std::array<double, 6400> I{};
  std::array<double, 6400> Q{};
  TCanvas canvas{100, 100};
};

TEST_F(ConstellationViewTest, GridHasAxesAtFiftyAndDashedLinesAtTwentyFiveAndSeventyFive) {
  FillBurst(0, 1.0e9, 1.0e9);  // every point far off the image: only the grid remains
  Draw(0, 1);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(canvas.Pixel(i, 50), Grid) << i;
    EXPECT_EQ(canvas.Pixel(50, i), Grid) << i;
    const QRgb dash = i % 6 < 3 ? Grid : Black;
    if (i == 25 || i == 50 || i == 75) continue;  // crossings with the other lines
    EXPECT_EQ(canvas.Pixel(i, 25), dash) << i;
    EXPECT_EQ(canvas.Pixel(25, i), dash) << i;
    EXPECT_EQ(canvas.Pixel(i, 75), dash) << i;
    EXPECT_EQ(canvas.Pixel(75, i), dash) << i;
  }
  EXPECT_EQ(canvas.Pixel(10, 10), Black);
  EXPECT_EQ(Count(0xFFFFFFFF), 0);
  EXPECT_EQ(Count(Grid) + Count(Black), 10000);  // nothing but grid on black
}

TEST_F(ConstellationViewTest, ZeroBurstPutsEveryPointAtTheCentreWithTheFourDiscsOverIt) {
  Draw(0, 0);
  // The last drawn point (k = 449) is a lime pixel at (50, 50), over the discs.
  EXPECT_EQ(canvas.Pixel(50, 50), Lime);
  // The discs are 10 × 10 boxes from (45, 45): the red one (k = 245) is drawn
  // last of the four, so red fills the inside and black rings the outside.
  EXPECT_EQ(canvas.Pixel(48, 48), Red);
  EXPECT_EQ(canvas.Pixel(45, 49), Black);
  EXPECT_EQ(canvas.Pixel(54, 49), Black);
  EXPECT_EQ(canvas.Pixel(49, 45), Black);
  EXPECT_EQ(canvas.Pixel(44, 49), Black);  // outside the box
  EXPECT_EQ(Count(Yellow), 0);
  EXPECT_EQ(Count(Lime), 1);
}

TEST_F(ConstellationViewTest, IdealPointsLandOnTheDashedLinesWithPilotsEmphasised) {
  // Burst 1 holds the points; burst 0 stays zero to show the burst is chosen.
  const double ideal = 7900.0;
  for (int k = 0; k < 450; ++k) {
    const double v = (k % 2 == 0) ? ideal : -ideal;
    const double w = (k % 4 < 2) ? ideal : -ideal;
    I[450 + k] = v;
    Q[450 + k] = w;
  }
  // Pilots: 201 and 229 at (+, +), 205 and 245 at (−, −).
  for (int k : {201, 229}) {
    I[450 + k] = ideal;
    Q[450 + k] = ideal;
  }
  for (int k : {205, 245}) {
    I[450 + k] = -ideal;
    Q[450 + k] = -ideal;
  }
  Draw(1, 0);
  // x = trunc(7900 * 0.0032 + 50) = 75, y = trunc(-7900 * 0.0032 + 50) = 24.
  // The (+, +) discs' box runs 70..79 × 19..28, centred on (75, 24): points
  // drawn after them keep their own pixel lime at the centre.
  EXPECT_EQ(canvas.Pixel(75, 24), Lime);
  EXPECT_EQ(canvas.Pixel(73, 22), Yellow);
  EXPECT_EQ(canvas.Pixel(70, 24), Black);
  // (−, −): x = trunc(-25.28 + 50) = 24, y = trunc(25.28 + 50) = 75.
  EXPECT_EQ(canvas.Pixel(24, 75), Lime);
  EXPECT_EQ(canvas.Pixel(22, 77), Red);
  // The other two quadrants have plain points only.
  EXPECT_EQ(canvas.Pixel(24, 24), Lime);
  EXPECT_EQ(canvas.Pixel(75, 75), Lime);
  EXPECT_EQ(canvas.Pixel(50, 50), Grid);  // burst 0 (all zero) was not drawn

  Draw(1, 1);  // emphasis off: pilots are single pixels like the rest
  EXPECT_EQ(Count(Yellow), 0);
  EXPECT_EQ(Count(Red), 0);
  EXPECT_EQ(Count(Lime), 4);
}

TEST_F(ConstellationViewTest, PointsOffTheImageAreClippedAndNonFinitePointsSkipped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v, w;
    bool discShows;  // a disc reaches 5 pixels beyond its point
  };
  // Truncation is toward zero: -15626 gives trunc(-0.0032) = 0, still inside.
  const Case cases[] = {{15625.0, 0.0, true},  {-15938.0, 0.0, true}, {0.0, 15938.0, true},
                        {0.0, -15625.0, true}, {40000.0, 0.0, false}, {nan, 0.0, false},
                        {0.0, nan, false},     {inf, 0.0, false},     {0.0, -inf, false},
                        {1.0e300, 0.0, false}, {0.0, -1.0e300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << "," << c.w);
    FillBurst(2, c.v, c.w);
    Draw(2, 1);
    EXPECT_EQ(Count(Lime), 0);
    Draw(2, 0);
    EXPECT_EQ(Count(Lime), 0);
    EXPECT_EQ(Count(Yellow) + Count(Red) > 0, c.discShows);
  }
  FillBurst(2, -15626.0, 0.0);
  Draw(2, 1);
  EXPECT_EQ(canvas.Pixel(0, 50), Lime);
  FillBurst(2, 15624.0, 0.0);  // x = 99: the disc is drawn as far as it lies inside
  Draw(2, 0);
  EXPECT_EQ(canvas.Pixel(99, 50), Lime);
  EXPECT_EQ(canvas.Pixel(97, 52), Red);
}

TEST(VoiceRow, FollowsTheWorkedFigures) {
  struct Case {
    double g;
    int progress;
    const char* text;
  };
  const Case cases[] = {
      {-559.574, 0, "-∞  dB"},      // the level curve at 0
      {-100.5, -174, "-100.5 dB"},  // a = -100: a + 100 = 0 is not below 0; drawn empty
      {-101.0, 0, "-∞  dB"},       {-20.05, 66, "-20.0 dB"},
      {-42.0, 0, "-42.0 dB"},   // empty bar from a = -42 down
      {-41.99, 3, "-41.9 dB"},  // truncation toward zero
      {-8.0, 102, "-8.0 dB"},   // stored beyond 100, drawn full
      {3.27, 135, "3.2 dB"},
  };
  for (const Case& c : cases) {
    VoiceRow row;
    VoiceRowFromPercent(c.g, row);
    EXPECT_EQ(row.Progress, c.progress) << c.g;
    EXPECT_EQ(std::string(row.Text), c.text) << c.g;
  }
}

TEST(VoiceRow, SilenceShowsMinusInfinityWithAnEmptyBar) {
  VoiceRow row;
  ComputeVoiceRow(0.0, row);
  EXPECT_EQ(row.Progress, 0);
  EXPECT_EQ(std::string(row.Text), "-∞  dB");
  EXPECT_NEAR(LevelToPercent(0.0f), -559.574, 0.001);
  ComputeVoiceRow(std::numeric_limits<double>::quiet_NaN(), row);
  EXPECT_EQ(std::string(row.Text), "-∞  dB");
}

}  // namespace
}  // namespace quillon
