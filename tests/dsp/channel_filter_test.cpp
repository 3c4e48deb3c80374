/*
 * Checks the channel filter design from its helpers up to the finished taps. The delay count, the
 * Hann window and the sinc are first tested alone against closed formulas. A fixture then runs the
 * whole design before each of its tests and examines the result twice, as tap values and as a
 * frequency response summed from those taps. The last test covers the argument checks, which
 * report by exception.
 */
#include "dsp/channel_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

#include "dsp/constants.h"
#include "tests/dsp/dsp_test_support.h"

namespace quillon {
namespace {

using test::Pi;

TEST(ChannelDelays, RoundsAndRaisesOddCountsToEven) {
  struct Case {
    double width;
    int expected;
  };
  const Case cases[] = {
      {ChannelTransitionWidth, 22},  // 3.1 / (2/15) + 0.5 = 23.75 -> 23 - 1 = 22
      {0.2, 16},                     // 16.0 -> 16 - 1 = 15, odd -> 16
      {0.1, 30},                     // 31.5 -> 31 - 1 = 30
      {0.5, 6},                      // 6.7 -> 6 - 1 = 5, odd -> 6
      {1.0, 2},                      // 3.6 -> 3 - 1 = 2
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeChannelDelays(c.width), c.expected) << c.width;
  }
}

TEST(HannWindow, OddLengthIsOffsetByHalfASampleAndPeaksAtTheCentre) {
  std::vector<double> w(23, -1.0);
  HannWindow(w, 23);
  EXPECT_DOUBLE_EQ(w[11], 1.0);
  // The half-sample offset puts n = 11 at 11.5 / 23, exactly half a turn, hence the peak of 1. It
  // also keeps both ends above zero.
  for (int n = 0; n < 23; ++n) {
    EXPECT_NEAR(w[n], 0.5 - 0.5 * std::cos(2.0 * Pi * (n + 0.5) / 23.0), 1e-15) << n;
    EXPECT_NEAR(w[n], w[22 - n], 1e-15) << n;
    EXPECT_GT(w[n], 0.0) << n;
  }
}

TEST(HannWindow, EvenLengthStartsAtZeroAndLeavesTheRestAlone) {
  std::vector<double> w(10, -7.0);
  HannWindow(w, 8);
  // An even length has no offset, so the window is periodic: w[0] is 0 and its mirror would be
  // w[8], which lies outside. The -7 fill shows that nothing past the given length is written.
  EXPECT_EQ(w[0], 0.0);
  EXPECT_DOUBLE_EQ(w[4], 1.0);
  for (int n = 1; n < 8; ++n) {
    EXPECT_NEAR(w[n], w[8 - n], 1e-15) << n;
  }
  EXPECT_EQ(w[8], -7.0);
  EXPECT_EQ(w[9], -7.0);
}

TEST(Sinc, IsExactlyOneAtZeroAndSinOverXElsewhere) {
  EXPECT_EQ(Sinc(0.0), 1.0);
  EXPECT_EQ(Sinc(-0.0), 1.0);
  for (double x : {1e-300, 1e-8, 0.5, -0.5, Pi, 10.0, -123.25}) {
    EXPECT_EQ(Sinc(x), std::sin(x) / x) << x;
  }
  EXPECT_NEAR(Sinc(Pi), 0.0, 1e-16);
}

class DesignedFilter : public ::testing::Test {
 protected:
  void SetUp() override { DesignChannelFilter(filter_); }

  double Gain(double hz) const {
    // Evaluates the response at one frequency; N delays mean N + 1 taps, so the loop includes k =
    // ChannelDelays.
    std::complex<double> sum = 0.0;
    for (int k = 0; k <= filter_.ChannelDelays; ++k) {
      sum += filter_.ChannelTaps[k] * std::polar(1.0, -2.0 * Pi * hz * k / SampleRateHz);
    }
    return std::abs(sum);
  }

  ChannelFilter filter_;
};

TEST_F(DesignedFilter, Has23SymmetricTapsWithTheCentreAt0_5333333) {
  EXPECT_EQ(filter_.ChannelDelays, 22);
  ASSERT_EQ(filter_.ChannelTaps.size(), 23u);
  ASSERT_EQ(filter_.ChannelWindow.size(), 23u);
  EXPECT_NEAR(filter_.ChannelTaps[11], 2.0 * ChannelUpperEdge - 2.0 * ChannelLowerEdge, 1e-15);
  EXPECT_NEAR(filter_.ChannelTaps[11], 0.5333333, 1e-7);
  EXPECT_DOUBLE_EQ(filter_.ChannelWindow[11], 1.0);
  for (int k = 0; k < 23; ++k) {
    EXPECT_NEAR(filter_.ChannelTaps[k], filter_.ChannelTaps[22 - k], 1e-15) << k;
  }
}

TEST_F(DesignedFilter, TapsAreTheWindowedDifferenceOfTwoSincs) {
  for (int k = 0; k < 23; ++k) {
    const int m = k - 11;
    const double fe1 = 0.4;
    const double fe2 = 2.0 / 3.0;
    const double ideal =
        m == 0 ? 2.0 * (fe2 - fe1)
               : (std::sin(2.0 * Pi * fe2 * m) - std::sin(2.0 * Pi * fe1 * m)) / (Pi * m);
    const double window = 0.5 - 0.5 * std::cos(2.0 * Pi * (k + 0.5) / 23.0);
    EXPECT_NEAR(filter_.ChannelTaps[k], ideal * window, 1e-14) << k;
  }
}

// The upper edge lies above half the sample rate, so the design is in effect a
// high-pass with a gain of about 2 near the band edge.
TEST_F(DesignedFilter, RejectsLowFrequenciesAndPassesTheTopOfTheBandTwice) {
  for (double hz = 0.0; hz <= 11250.0; hz += 750.0) {
    EXPECT_LT(Gain(hz), 0.006) << hz;
  }
  // At 45000 samples a second, 15000 Hz is 1/3, where the upper edge 2/3 folds back, and 18000 Hz
  // is the lower edge 0.4. Between them one image passes and above 18000 Hz two add up, so the
  // edges sit halfway, near 0.5 and 1.5.
  EXPECT_NEAR(Gain(15000.0), 0.5, 0.01);
  EXPECT_NEAR(Gain(18000.0), 1.49, 0.005);
  for (double hz = 20250.0; hz <= 22500.0; hz += 250.0) {
    EXPECT_GE(Gain(hz), 1.935) << hz;
    EXPECT_LE(Gain(hz), 2.015) << hz;
  }
}

TEST(FilterDesignContracts, ShortArraysAndOddOrNegativeDelaysAreRejected) {
  std::vector<double> w(22), b(23);
  EXPECT_THROW(HannWindow(w, 23), std::invalid_argument);
  EXPECT_THROW(HannWindow(w, -1), std::invalid_argument);
  // 22 delays need 23 elements in both arrays, so each of these two calls has one array that is a
  // single element short.
  EXPECT_THROW(DesignBandPass(0.4, 0.6, 22, b, w), std::invalid_argument);
  EXPECT_THROW(DesignBandPass(0.4, 0.6, 22, w, b), std::invalid_argument);
  EXPECT_THROW(DesignBandPass(0.4, 0.6, 21, b, b), std::invalid_argument);
  EXPECT_THROW(DesignBandPass(0.4, 0.6, -2, b, b), std::invalid_argument);
}

}  // namespace
}  // namespace quillon
