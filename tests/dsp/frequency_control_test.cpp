/*
 * Checks the two halves of frequency control: estimating the carrier offset and removing it. The
 * estimate raises the baseband samples to the fourth power, transforms them, searches two bands of
 * the spectrum for the strongest bin and converts that bin to hertz. The correction then rotates
 * each sample by an angle that grows with the offset. The tests take each step alone and then the
 * whole estimate on synthetic QPSK, and compare the results with plain reference versions, in
 * places bit for bit. Buffers come from the shared support header and tables are built once for
 * all tests.
 */
#include "dsp/frequency_control.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "dsp/constants.h"
#include "tests/dsp/dsp_test_support.h"

namespace quillon {
namespace {

using test::ChainBuffers;
using test::Pi;
using test::SameBits;
using test::Tables;

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

// Inputs lie in -1..1 and a rotation cannot grow them beyond about 1.42, so this value cannot be
// mistaken for a computed output.
constexpr double Untouched = -777.0;

class SpectrumPeak : public ::testing::Test {
 protected:
  // Longer than the spectrum, so that a test can also place values behind its last bin and see
  // them ignored.
  std::vector<double> re_ = std::vector<double>(SampleBufferLength, 0.0);
  std::vector<double> im_ = std::vector<double>(SampleBufferLength, 0.0);
};

TEST_F(SpectrumPeak, SearchesOnlyTheTwoBandsAndFoldsTheUpperOne) {
  struct Case {
    int bin;       // the only non-zero bin
    int expected;  // FindSpectrumPeak
    int hz;        // PeakBinToOffsetHz of that
  };
  // The searched bins are 0 to 2999 and 13384 to 16383; 3000 and 13383 are the nearest ones
  // outside. With nothing found the search returns -1, which converts to 0 Hz. Bins above 8192
  // stand for negative frequencies: 13384 is -3000, and the sign change in the conversion makes
  // that +2061 Hz.
  const Case cases[] = {
      {0, 0, 0},           {1, 1, 0},
      {2, 2, -1},          {1000, 1000, -687},
      {2999, 2999, -2060}, {3000, -1, 0},
      {8192, -1, 0},       {8193, -1, 0},
      {13383, -1, 0},      {13384, 13384, 2061},
      {16382, 16382, 1},   {16383, 16383, 0},
      {16384, -1, 0},      {20000, -1, 0},
  };
  for (const Case& c : cases) {
    std::fill(re_.begin(), re_.end(), 0.0);
    std::fill(im_.begin(), im_.end(), 0.0);
    // Power is 9 + 16 = 25, so both parts and their squares have to count, whatever their signs.
    re_[c.bin] = -3.0;
    im_[c.bin] = 4.0;
    EXPECT_EQ(FindSpectrumPeak(re_, im_), c.expected) << c.bin;
    EXPECT_EQ(PeakBinToOffsetHz(FindSpectrumPeak(re_, im_)), c.hz) << c.bin;
  }
}

TEST_F(SpectrumPeak, EqualPowersKeepTheBinScannedFirst) {
  struct Case {
    int first, second;  // both get power 25 (from different re/im); first must win
  };
  // The lower band is scanned before the upper one, so 2999 beats 13384 and 0 beats 16383 when
  // powers are equal.
  for (const Case& c : {Case{150, 200}, Case{2999, 13384}, Case{0, 16383}, Case{13384, 13385}}) {
    std::fill(re_.begin(), re_.end(), 0.0);
    std::fill(im_.begin(), im_.end(), 0.0);
    re_[c.first] = 3.0;
    im_[c.first] = -4.0;
    re_[c.second] = -5.0;
    EXPECT_EQ(FindSpectrumPeak(re_, im_), c.first) << c.first << " " << c.second;
    // A power a rounding step larger wins wherever it is.
    re_[c.second] = -std::nextafter(5.0, 6.0);
    EXPECT_EQ(FindSpectrumPeak(re_, im_), c.second) << c.first << " " << c.second;
  }
}

TEST(PeakBinToOffsetHz, TruncatesTowardZeroAfterFolding) {
  struct Case {
    int bin, hz;
  };
  // One bin is 45000 / 16384 = 2.75 Hz wide, and the fourth power multiplies the offset by four,
  // leaving about 0.687 Hz a bin. Bin 3 gives -2.061, cut to -2; bin 16381 folds to -3 and gives
  // 2.
  const Case cases[] = {{-1, 0},       {0, 0},        {1, 0},        {2, -1},
                        {3, -2},       {2999, -2060}, {8192, -5627}, {8193, 5627},
                        {13384, 2061}, {16381, 2},    {16382, 1},    {16383, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(PeakBinToOffsetHz(c.bin), c.hz) << c.bin;
  }
}

class OffsetEstimate : public ::testing::Test {
 protected:
  // QPSK with rectangular pulses (8 samples a symbol) on a carrier at carrierHz: its
  // fourth power is a pure line at 4 * carrierHz.
  void FillQpsk(double carrierHz, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> dibit(0, 3);
    std::complex<double> symbol;
    for (int n = 0; n < IfWorkingLength; ++n) {
      if (n % 8 == 0) {
        const int d = dibit(generator);
        // All four symbols have the same fourth power: (0.3 + 0.3j) squared is 0.18j, and squared
        // again -0.0324. The random data therefore vanishes and only the carrier is left.
        symbol = {d & 2 ? -0.3 : 0.3, d & 1 ? -0.3 : 0.3};
      }
      // The fixed phase of 0.4 turns the spectral line but does not change its power, so the
      // estimate must not depend on it.
      const std::complex<double> z =
          symbol * std::polar(1.0, 2.0 * Pi * carrierHz * n / SampleRateHz + 0.4);
      b_.BaseI[n] = z.real();
      b_.BaseQ[n] = z.imag();
    }
  }

  int Estimate() {
    // SpecRe, SpecIm and FftOrder are overwritten by each call. BaseI and BaseQ have to survive,
    // since tests call this twice or read them afterwards.
    return EstimateOffset(b_.BaseI, b_.BaseQ, b_.SpecRe, b_.SpecIm, b_.FftOrder, Tables());
  }

  ChainBuffers b_;
};

TEST_F(OffsetEstimate, AllZeroWindowGivesZero) {
  // No bin has a power above zero, so the search finds nothing and the estimate falls back to 0.
  EXPECT_EQ(Estimate(), 0);
  for (int k = 0; k < SpectrumLength; ++k) {
    ASSERT_EQ(b_.SpecRe[k], 0.0);
    ASSERT_EQ(b_.SpecIm[k], 0.0);
  }
}

TEST_F(OffsetEstimate, CarrierAtPlusDeltaGivesAboutMinusDelta) {
  // The last values reach the ends of the searched bands: 2059 Hz lands on bin 2999 and -2060 Hz
  // on -3000, which is bin 13384.
  for (double carrierHz : {0.0, 0.2, 3.0, -3.0, 37.0, -125.5, 500.0, 1234.0, -1800.0, 2058.0,
                           -2058.0, 2059.0, -2060.0}) {
    FillQpsk(carrierHz, 8);
    // The line's bin, then the estimate's own rounding of it.
    const int bin = static_cast<int>(std::lround(4.0 * carrierHz * SpectrumLength / SampleRateHz));
    // For 37 Hz the line is at 53.9, so bin 54, and -54 * 0.687 = -37.1 is cut to -37. The bin may
    // be negative here, which stands for the folded upper band.
    const int expected = static_cast<int>(-bin * 0.687);
    EXPECT_EQ(Estimate(), expected) << carrierHz;
    EXPECT_NEAR(Estimate(), -carrierHz, 1.0) << carrierHz;
  }
}

TEST_F(OffsetEstimate, LeavesTheSpectrumOfTheFourthPowerInSpecArrays) {
  FillQpsk(321.0, 9);
  for (int n = 0; n < SpectrumLength; ++n) {
    // Noise on top so that the spectrum is not a single line.
    b_.BaseI[n] += 0.01 * std::sin(0.91 * n * n);
    b_.BaseQ[n] += 0.01 * std::cos(1.3 * n);
  }
  Estimate();
  // Bins 4567 and 8192 are outside the searched bands, so this checks the whole transform and not
  // only the part the peak search reads.
  for (int bin : {0, 1, 117, 4567, 8192, 16383}) {
    std::complex<long double> sum = 0.0L;
    for (int n = 0; n < SpectrumLength; ++n) {
      const std::complex<long double> z(b_.BaseI[n], b_.BaseQ[n]);
      const long double angle = -2.0L * std::numbers::pi_v<long double> *
                                ((static_cast<int64_t>(bin) * n) % SpectrumLength) / SpectrumLength;
      // The reference uses z to the fourth directly, with the angle reduced to less than one turn
      // before the conversion to floating point.
      sum += z * z * z * z * std::polar(1.0L, angle);
    }
    EXPECT_NEAR(b_.SpecRe[bin], static_cast<double>(sum.real()), 1e-10) << bin;
    EXPECT_NEAR(b_.SpecIm[bin], static_cast<double>(sum.imag()), 1e-10) << bin;
  }
}

TEST_F(OffsetEstimate, StaysInRangeForNoise) {
  std::mt19937 generator(77);
  std::normal_distribution<double> gauss(0.0, 0.2);
  for (int trial = 0; trial < 5; ++trial) {
    for (int n = 0; n < SpectrumLength; ++n) {
      b_.BaseI[n] = gauss(generator);
      b_.BaseQ[n] = gauss(generator);
    }
    const int estimate = Estimate();
    // The limits are the band ends: bin 2999 gives -2060 and bin 13384 gives 2061. Noise may put
    // the peak anywhere between them, but not beyond.
    EXPECT_GE(estimate, -2060);
    EXPECT_LE(estimate, 2061);
  }
}

class OffsetCorrection : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 generator(12);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int n = 0; n < IfWorkingLength; ++n) {
      b_.BaseI[n] = uniform(generator);
      b_.BaseQ[n] = uniform(generator);
    }
    // Filling the outputs lets a test see exactly how many samples the correction writes.
    std::fill(b_.WorkI.begin(), b_.WorkI.end(), Untouched);
    std::fill(b_.WorkQ.begin(), b_.WorkQ.end(), Untouched);
  }

  void Correct(int offsetHz) {
    CorrectOffset(offsetHz, b_.BaseI, b_.BaseQ, b_.WorkI, b_.WorkQ, Tables());
  }

  // Largest difference from W = I sin(theta) - Q cos(theta), I cos(theta) + Q sin(theta)
  // over the window, with theta(n) from `angle`.
  template <typename Angle>
  double WorstDifference(Angle angle) const {
    double worst = 0.0;
    for (int n = 0; n < WindowSamples; ++n) {
      const double theta = angle(n);
      const double i = b_.BaseI[n];
      const double q = b_.BaseQ[n];
      // Taken together the two outputs are j * (I + jQ) * e^(-j theta): a rotation by -theta
      // followed by a quarter turn.
      worst = std::max(worst, std::abs(b_.WorkI[n] - (i * std::sin(theta) - q * std::cos(theta))));
      worst = std::max(worst, std::abs(b_.WorkQ[n] - (i * std::cos(theta) + q * std::sin(theta))));
    }
    return worst;
  }

  ChainBuffers b_;
};

TEST_F(OffsetCorrection, EqualsTheDirectFormulaForEveryOffset) {
  for (int f : {0, 1, -1, 37, -37, 2061, -2060, 22500, 44999, 45000, -45001, 99999}) {
    Correct(f);
    // theta is negative for a positive offset, so rotating by -theta moves the signal up by f.
    // Multiples of 45000 are whole turns per sample: 44999 must act like -1, and 45000 like 0.
    const double worst =
        WorstDifference([f](int n) { return f * (-6.283185307179586) * n / 45000; });
    // The tolerance leaves room for the reference, whose unreduced angle grows large and loses
    // digits in sine and cosine.
    EXPECT_LT(worst, 1e-9) << f;
    // Only the window is written; the rest of the longer buffers keeps its fill value.
    for (std::size_t n = WindowSamples; n < SampleBufferLength; ++n) {
      ASSERT_EQ(b_.WorkI[n], Untouched) << n;
      ASSERT_EQ(b_.WorkQ[n], Untouched) << n;
    }
  }
}

// For offsets of millions of hertz the direct double-precision angle itself loses
// digits; the reference reduces f * n modulo the sample rate exactly instead.
TEST_F(OffsetCorrection, HugeOffsetsReduceTheAngleExactlyWithoutOverflow) {
  for (int f : {1234567, -7654321, INT_MAX, INT_MIN}) {
    Correct(f);
    const double worst = WorstDifference([f](int n) {
      // INT_MAX * 2 no longer fits in an int, so the product needs 64 bits. The remainder keeps
      // the sign of f, which does no harm because sine and cosine are periodic.
      const int64_t turns = (static_cast<int64_t>(f) * n) % SampleRateHz;
      return static_cast<double>(-2.0L * std::numbers::pi_v<long double> * turns / SampleRateHz);
    });
    EXPECT_LT(worst, 1e-12) << f;
  }
}

TEST_F(OffsetCorrection, ShiftsByPlusFAndTurnsAQuarter) {
  // A carrier at -f Hz with phase 0 comes out as the constant j.
  const int f = 750;
  for (int n = 0; n < WindowSamples; ++n) {
    const std::complex<double> z = std::polar(1.0, -2.0 * Pi * f * n / SampleRateHz);
    b_.BaseI[n] = z.real();
    b_.BaseQ[n] = z.imag();
  }
  Correct(f);
  for (int n = 0; n < WindowSamples; ++n) {
    ASSERT_NEAR(b_.WorkI[n], 0.0, 1e-9) << n;
    ASSERT_NEAR(b_.WorkQ[n], 1.0, 1e-9) << n;
  }
}

TEST(FrequencyControlContracts, ShortBuffersAndUnbuiltTablesAreRejected) {
  ChainBuffers b;
  // One element below the window length; each call below passes a single unsuitable argument, so
  // every check is reached on its own.
  std::vector<double> shortBuffer(WindowSamples - 1);
  std::vector<int32_t> shortOrder(SpectrumLength - 1);
  EXPECT_THROW(EstimateOffset(shortBuffer, b.BaseQ, b.SpecRe, b.SpecIm, b.FftOrder, Tables()),
               std::invalid_argument);
  EXPECT_THROW(EstimateOffset(b.BaseI, b.BaseQ, b.SpecRe, shortBuffer, b.FftOrder, Tables()),
               std::invalid_argument);
  EXPECT_THROW(EstimateOffset(b.BaseI, b.BaseQ, b.SpecRe, b.SpecIm, shortOrder, Tables()),
               std::invalid_argument);
  EXPECT_THROW(EstimateOffset(b.BaseI, b.BaseQ, b.SpecRe, b.SpecIm, b.FftOrder, DspTables{}),
               std::invalid_argument);
  EXPECT_THROW(FindSpectrumPeak(shortBuffer, b.SpecIm), std::invalid_argument);
  EXPECT_THROW(CorrectOffset(5, shortBuffer, b.BaseQ, b.WorkI, b.WorkQ, Tables()),
               std::invalid_argument);
  EXPECT_THROW(CorrectOffset(5, b.BaseI, b.BaseQ, b.WorkI, shortBuffer, Tables()),
               std::invalid_argument);
  EXPECT_THROW(CorrectOffset(5, b.BaseI, b.BaseQ, b.WorkI, b.WorkQ, DspTables{}),
               std::invalid_argument);
}

// Index of the first element of a and b whose bits differ, or -1.
int FirstDifference(const std::vector<double>& a, const std::vector<double>& b, int count) {
  for (int i = 0; i < count; ++i) {
    // A bit comparison also tells +0.0 from -0.0 and lets equal NaN patterns match, neither of
    // which == would do.
    if (!SameBits(a[i], b[i])) return i;
  }
  return -1;
}

// The peak search as specified: bins 0..2999 then 13384..16383, strictly greater wins.
int DirectPeak(const std::vector<double>& re, const std::vector<double>& im) {
  double best = 0.0;
  // Stays -1 when no power exceeds zero, for example in an all-zero spectrum.
  int bestBin = -1;
  for (int range = 0; range < 2; ++range) {
    const int from = range == 0 ? 0 : 13384;
    const int to = range == 0 ? 3000 : SpectrumLength;
    for (int i = from; i < to; ++i) {
      const double power = re[i] * re[i] + im[i] * im[i];
      // The strict comparison keeps the earlier bin on a tie. It is also false for NaN, so a NaN
      // bin neither wins nor blocks a later one.
      if (power > best) {
        best = power;
        bestBin = i;
      }
    }
  }
  return bestBin;
}

TEST(SpectrumPeakScan, EqualsTheSequentialScan) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> bins;  // bin and its real part; the rest are 0
    bool noise;                                // small random values everywhere first
  };
  // Noise powers stay at or below 0.5, so the planted peaks of 4 and more decide the result. 1e200
  // squared overflows to infinity and ties with the real infinity at 16383, so bin 17 must win. In
  // the last case the power of 2500 outside the bands must lose to 1 at bin 2.
  const Case cases[] = {
      {"all zero", {}, false},
      {"noise", {}, true},
      {"ties in one vector and across vectors",
       {{5, 3.0}, {6, -3.0}, {13, 3.0}, {2999, 3.0}},
       true},
      {"tie across the bands", {{2999, -2.0}, {13384, 2.0}}, false},
      {"NaN before and beside the peak", {{1, Nan}, {40, Nan}, {41, 2.0}, {42, Nan}}, true},
      {"NaN only", {{100, Nan}, {13400, Nan}}, false},
      {"infinite powers tie", {{17, 1e200}, {16383, -Infinity}}, true},
      {"last bin", {{16383, 9.0}}, true},
      {"outside the bands", {{3000, 50.0}, {8192, 50.0}, {13383, 50.0}, {2, 1.0}}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> re(SampleBufferLength, 0.0), im(SampleBufferLength, 0.0);
    if (c.noise) {
      std::mt19937 generator(3);
      std::uniform_real_distribution<double> uniform(-0.5, 0.5);
      for (int i = 0; i < SpectrumLength; ++i) {
        re[i] = uniform(generator);
        im[i] = uniform(generator);
      }
    }
    for (const auto& [bin, value] : c.bins) {
      re[bin] = value;
      // Clearing the imaginary part removes the noise there, so planted values of equal size have
      // exactly equal powers.
      im[bin] = 0.0;
    }
    const int expected = DirectPeak(re, im);
    EXPECT_EQ(FindSpectrumPeak(re, im), expected);
  }
  // A ramp: every vector holds a new maximum, so every bin is scanned.
  std::vector<double> re(SampleBufferLength, 0.0), im(SampleBufferLength, 0.0);
  // The ramp peaks at bin 2999 with 749.75 and reaches that value again at 14999 in the upper
  // band, so the earlier bin must be kept.
  for (int i = 0; i < SpectrumLength; ++i) re[i] = (i % 3000) * 0.25;
  EXPECT_EQ(FindSpectrumPeak(re, im), DirectPeak(re, im));
}

TEST(OffsetCorrectionTable, EqualsTheTableFormulaBitForBit) {
  ChainBuffers b;
  std::mt19937 generator(5);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int n = 0; n < WindowSamples; ++n) {
    b.BaseI[n] = uniform(generator);
    b.BaseQ[n] = uniform(generator);
  }
  const std::vector<double>& sinCos = Tables().correctionSinCos;
  // 45007 must read the same entries as 7 would, and the two int limits need the wide product.
  for (int f : {0, 1, -1, -300, -1234, 2061, 45000, 45007, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(f);
    std::vector<double> expectedI(WindowSamples), expectedQ(WindowSamples);
    for (int n = 0; n < WindowSamples; ++n) {
      // Adding 45000 after the first remainder brings negative values into 0..44999: f = -1 at n =
      // 1 gives -1, then 44999. The second remainder maps 45000 back to 0.
      const int64_t k = ((static_cast<int64_t>(f) * n) % 45000 + 45000) % 45000;
      // Sine and cosine are stored as neighbours, two entries per step, and play the parts of
      // sin(theta) and cos(theta).
      const double s = sinCos[2 * k];
      const double c = sinCos[2 * k + 1];
      expectedI[n] = b.BaseI[n] * s - b.BaseQ[n] * c;
      expectedQ[n] = b.BaseI[n] * c + b.BaseQ[n] * s;
    }
    CorrectOffset(f, b.BaseI, b.BaseQ, b.WorkI, b.WorkQ, Tables());
    EXPECT_EQ(FirstDifference(b.WorkI, expectedI, WindowSamples), -1);
    EXPECT_EQ(FirstDifference(b.WorkQ, expectedQ, WindowSamples), -1);
  }
}

}  // namespace
}  // namespace quillon
