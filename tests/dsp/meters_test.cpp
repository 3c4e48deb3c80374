/*
 * Checks the figures behind the receiver's meters: the sum of sample magnitudes, the curve that
 * turns it into a level, the quality percentage from two block results, and the colour for a
 * value. Levels come from SumLevel followed by SignalLevelFromSum, and they are not limited to 0
 * to 100 here. The sum is also compared bit for bit with a plain loop.
 */
#include "dsp/meters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dsp/constants.h"
#include "dsp/front_end.h"
#include "tests/dsp/dsp_test_support.h"

namespace quillon {
namespace {

using test::ChainBuffers;
using test::Pi;
using test::FillLevelSumSteps;
using test::LevelSumCase;
using test::LevelSumCases;
using test::SameBits;

TEST(SumLevel, AddsMagnitudesOfTheFirst17280Elements) {
  std::vector<double> inputI(SampleBufferLength, 0.0);
  EXPECT_EQ(SumLevel(inputI), 0.0);
  inputI[0] = -0.5;
  inputI[7199] = 0.25;
  inputI[14399] = -1.0;
  // The values add up to 0.5 + 0.25 + 1 + 2 = 3.75. Each is exact in binary, so the test can ask
  // for equality.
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
  // The curve takes three times the sum, and its result is cut towards zero, not rounded: -559.57
  // gives -559, 0.0153 gives 0 and 108.78 gives 108.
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
  // Three times 1e30 still fits in a float, so this sum gets a real level. Only a lower bound is
  // checked.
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
  // Between 0.1 and 0.0001, each tenfold drop in amplitude costs 21 points. The smallest sine
  // spans only about 3 steps of the 16-bit scale (0.0001 * 32768 = 3.3), so its level includes the
  // effect of rounding.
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
  // The pairs 49/50 and 89/90 pin each limit from both sides. Values outside 0 to 100 also need a
  // colour.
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
  // The percentage is 25 * (result + previous), so 1 and 2 give 75. It has no upper limit: 5 and 5
  // give 250.
  const Case cases[] = {{2, 2, 100, MeterColour::Lime},  {1, 2, 75, MeterColour::Yellow},
                        {0, 2, 50, MeterColour::Yellow}, {0, 1, 25, MeterColour::Red},
                        {0, 0, 0, MeterColour::Red},     {5, 5, 250, MeterColour::Lime}};
  for (const Case& c : cases) {
    const int percent = QualityFromResults(c.result, c.previous);
    EXPECT_EQ(percent, c.percent);
    EXPECT_EQ(MeterColourFor(percent), c.colour) << percent;
  }
}

// The level sum in its plain form: |x| added in index order, one element after the other.
double SequentialLevelSum(const std::vector<double>& inputI) {
  double sum = 0.0;
  // Every addition rounds, so the index order is part of the expected result.
  for (int i = 0; i < LevelSumLength; ++i) sum += std::fabs(inputI[i]);
  return sum;
}

TEST(SumLevel, EqualsTheSequentialSumBitForBit) {
  for (const LevelSumCase& c : LevelSumCases) {
    SCOPED_TRACE(c.name);
    std::vector<double> inputI(SampleBufferLength, 0.0);
    FillLevelSumSteps(c, inputI, WindowSamples);
    // Set after the fill so that it replaces the step there. A negative position means the case
    // has no special value.
    if (c.position >= 0) inputI[c.position] = c.special;
    inputI[LevelSumLength] = 1000.0;  // not summed
    const double expected = SequentialLevelSum(inputI);
    const double sum = SumLevel(inputI);
    // NaN can have many bit patterns, so only its presence is compared.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(sum));
    } else {
      EXPECT_TRUE(SameBits(sum, expected)) << sum << " " << expected;
    }
  }
}

}  // namespace
}  // namespace quillon
