#include "dsp/meters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "dsp/constants.h"
#include "dsp/front_end.h"
#include "tests/dsp/dsp_test_support.h"

namespace quillon {
namespace {

using test::ChainBuffers;
using test::Pi;
using test::SameBits;

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

TEST(SumLevel, AddsMagnitudesOfTheFirst17280Elements) {
  std::vector<double> inputI(SampleBufferLength, 0.0);
  EXPECT_EQ(SumLevel(inputI), 0.0);
  inputI[0] = -0.5;
  inputI[7199] = 0.25;
  inputI[14399] = -1.0;
  inputI[LevelSumLength - 1] = 2.0;  // beyond the window, still summed
  inputI[LevelSumLength] = 100.0;    // not summed
  inputI[SampleBufferLength - 1] = 100.0;
  EXPECT_EQ(SumLevel(inputI), 3.75);
  std::vector<double> shortInput(LevelSumLength - 1);
  EXPECT_THROW(SumLevel(shortInput), std::invalid_argument);
}

TEST(LevelCurve, ReferencePointsOfTheCurve) {
  // y = 0: only a0 remains.
  EXPECT_EQ(LevelToPercent(0.0f), static_cast<double>(-559.573974609375f));
  // y = 1: a1 + a0 - a2 + a3.
  EXPECT_NEAR(LevelToPercent(1.0f), 0.0153, 5e-5);
  // LevelSum 30000: x = 90000.
  EXPECT_NEAR(LevelToPercent(90000.0f), 108.78, 0.005);
}

TEST(LevelCurve, SignalLevelBeforeClampingForFixedSums) {
  struct Case {
    double levelSum;
    int level;
  };
  const Case cases[] = {{0.0, -559}, {1.0 / 3.0, 0}, {30000.0, 108}};
  for (const Case& c : cases) {
    EXPECT_EQ(SignalLevelFromSum(c.levelSum), c.level) << c.levelSum;
  }
}

TEST(LevelCurve, MeaninglessSumsGiveNoLevelInsteadOfUndefinedConversions) {
  EXPECT_EQ(SignalLevelFromSum(-1.0), 0);
  EXPECT_EQ(SignalLevelFromSum(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(SignalLevelFromSum(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(SignalLevelFromSum(1e300), 0);  // beyond float range: infinite x
  const int huge = SignalLevelFromSum(1e30);
  EXPECT_GT(huge, 100);
}

// A sine of amplitude A filling the window, captured as 16-bit samples like the
// receiver's input, against the figures the level gauge is known to show.
TEST(LevelCurve, FullWindowSineGivesTheReferenceLevels) {
  struct Case {
    double amplitude;
    int level;
  };
  const Case cases[] = {{1.0, 95},   {0.5, 88},   {0.1, 71},  {0.01, 50},
                        {0.001, 29}, {0.0001, 8}, {0.0, -559}};
  for (const Case& c : cases) {
    ChainBuffers buffers;
    test::CaptureWindow(
        FormatIQ,
        [&](int n) { return c.amplitude * std::sin(2.0 * Pi * 1000.0 * n / SampleRateHz); },
        [](int) { return 0.9; }, buffers);
    EXPECT_EQ(SignalLevelFromSum(SumLevel(buffers.InputI)), c.level) << c.amplitude;
  }
}

TEST(MeterColour, ThresholdsAt89And49) {
  struct Case {
    int value;
    MeterColour colour;
  };
  const Case cases[] = {{-559, MeterColour::Red},  {0, MeterColour::Red},
                        {25, MeterColour::Red},    {49, MeterColour::Red},
                        {50, MeterColour::Yellow}, {75, MeterColour::Yellow},
                        {89, MeterColour::Yellow}, {90, MeterColour::Lime},
                        {100, MeterColour::Lime},  {108, MeterColour::Lime}};
  for (const Case& c : cases) {
    EXPECT_EQ(MeterColourFor(c.value), c.colour) << c.value;
  }
}

TEST(Quality, TwentyFivePerSyncHitOverTwoBlocks) {
  struct Case {
    int result, previous, percent;
    MeterColour colour;
  };
  const Case cases[] = {{2, 2, 100, MeterColour::Lime},  {1, 2, 75, MeterColour::Yellow},
                        {0, 2, 50, MeterColour::Yellow}, {0, 1, 25, MeterColour::Red},
                        {0, 0, 0, MeterColour::Red},     {5, 5, 250, MeterColour::Lime}};
  for (const Case& c : cases) {
    const int percent = QualityFromResults(c.result, c.previous);
    EXPECT_EQ(percent, c.percent);
    EXPECT_EQ(MeterColourFor(percent), c.colour) << percent;
  }
}

// The level sum as specified: |x| added in index order, one element after the other.
double SequentialLevelSum(const std::vector<double>& inputI) {
  double sum = 0.0;
  for (int i = 0; i < LevelSumLength; ++i) sum += std::fabs(inputI[i]);
  return sum;
}

TEST(SumLevel, EqualsTheSequentialSumBitForBit) {
  struct Case {
    const char* name;
    double scale;  // random whole steps of 2^-15 in -1..1, times this
    int position;  // where `special` goes (-1: nowhere)
    double special;
  };
  // Captured windows take the lane-parallel sum; everything else the sequential one.
  const Case cases[] = {{"captured window", 1.0, -1, 0.0},
                        {"silence", 0.0, -1, 0.0},
                        {"signed zeros", 0.0, 17, -0.0},
                        {"largest whole steps", 1.0, 100, 131072.0},
                        {"beyond the whole-step bound", 1.0, 100, 131072.0 + 1.0 / 32768.0},
                        {"not whole steps", 0.1, -1, 0.0},
                        {"one value off the steps", 1.0, 14399, 1e-300},
                        {"past the window", 1.0, LevelSumLength - 1, -0.75},
                        {"NaN", 1.0, 3, Nan},
                        {"infinity", 1.0, 9000, -Infinity}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> inputI(SampleBufferLength, 0.0);
    std::mt19937 generator(8);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (int n = 0; n < WindowSamples; ++n) inputI[n] = sample(generator) / 32768.0 * c.scale;
    if (c.position >= 0) inputI[c.position] = c.special;
    inputI[LevelSumLength] = 1000.0;  // not summed
    const double expected = SequentialLevelSum(inputI);
    const double sum = SumLevel(inputI);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(sum));
    } else {
      EXPECT_TRUE(SameBits(sum, expected)) << sum << " " << expected;
    }
  }
}

}  // namespace
}  // namespace quillon
