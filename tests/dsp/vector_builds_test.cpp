// The front end's hot loops give the same bits in every instruction-set build, and the
// reformulated loops (lane-parallel level sum, vector peak search) equal the plain
// sequential evaluation bit for bit.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dsp/channel_filter.h"
#include "dsp/constants.h"
#include "dsp/frequency_control.h"
#include "dsp/front_end.h"
#include "dsp/meters.h"
#include "tests/dsp/dsp_test_support.h"
#include "tests/dsp/vector_isa.h"

namespace quillon {
namespace {

using test::AvailableIsas;
using test::ChainBuffers;
using test::IsaCase;
using test::IsaLimit;
using test::SameBits;
using test::Tables;

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

// Index of the first element of a and b whose bits differ, or -1.
int FirstDifference(const std::vector<double>& a, const std::vector<double>& b, int count) {
  // Only the first count elements are compared, since the buffers may be longer than the result.
  // Both vectors must hold at least count elements: sizes are not checked.
  for (int i = 0; i < count; ++i) {
    // Unlike the check in vec_test.cpp, this makes no exception for NaN, so it suits results of
    // finite inputs; the level sum test handles NaN on its own.
    if (!SameBits(a[i], b[i])) return i;
  }
  return -1;
}

TEST(VectorBuilds, TheBaselineBuildRunsEverywhere) {
  const std::vector<IsaCase> isas = AvailableIsas();
  // Ends the test on an empty list, for which front() and back() would be undefined.
  ASSERT_FALSE(isas.empty());
  EXPECT_EQ(isas.front().Isa, vec::Isa::Scalar);
  // Without a cap the best build this processor has runs.
  EXPECT_EQ(vec::ActiveIsa(), isas.back().Isa);
}

// The IF path as the receiver defines it, with the table oscillators, in its order of
// operations: the reference for every bit, signs of zero included.
void DirectIfConversion(const std::vector<double>& input, const ChannelFilter& filter,
                        std::vector<double>& outI, std::vector<double>& outQ) {
  const DspTables& t = Tables();
  std::vector<double> workI(IfWorkingLength), workQ(IfWorkingLength);
  for (int n = 0; n < IfWorkingLength; ++n) {
    workI[n] = t.firstMixerSin[n % IfChunkSamples] * input[n];
    workQ[n] = t.firstMixerCos[n % IfChunkSamples] * input[n];
  }
  outI.assign(IfWorkingLength, 0.0);
  outQ.assign(IfWorkingLength, 0.0);
  const int taps = static_cast<int>(filter.ChannelTaps.size());
  for (int n = 0; n < IfWorkingLength; ++n) {
    // Starting from 0.0 settles the sign of zero: 0.0 plus -0.0 is 0.0, so a sum of nothing but
    // negative zeros comes out positive.
    double sumI = 0.0;
    double sumQ = 0.0;
    // k <= n drops the taps that would reach before sample 0, so output 0 uses tap 0 alone. Terms
    // are added from the newest sample back; another order could round differently.
    for (int k = 0; k < taps && k <= n; ++k) {
      sumI += filter.ChannelTaps[k] * workI[n - k];
      sumQ += filter.ChannelTaps[k] * workQ[n - k];
    }
    const double s = t.secondMixerSin[n % IfChunkSamples];
    const double c = t.secondMixerCos[n % IfChunkSamples];
    // Each product is rounded before the subtraction. A fused multiply-add rounds once for both
    // steps, so a build using one could differ in the last bit.
    outI[n] = sumI * s - sumQ * c;
    outQ[n] = sumI * c + sumQ * s;
  }
}

TEST(VectorBuilds, IfConversionEqualsTheDirectEvaluationBitForBit) {
  struct Case {
    const char* name;
    int filledLength;  // random samples in 0..filledLength-1, zero beyond
    bool captured;     // whole multiples of 2^-15, as the capture step makes them
  };
  // The lengths leave different stretches of zeros up to IfWorkingLength, from none to the whole
  // input. 14401 is odd, so the filled part ends inside a vector of 2, 4 or 8 values.
  const Case cases[] = {{"window", WindowSamples, true},
                        {"whole working length", IfWorkingLength, false},
                        {"short", 9999, false},
                        {"one sample", 1, true},
                        {"silence", 0, true},
                        {"ends off a filter block", 14401, false}};
  ChannelFilter filter;
  DesignChannelFilter(filter);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainBuffers b;
    std::mt19937 generator(41);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int n = 0; n < c.filledLength; ++n) {
      b.InputI[n] = c.captured ? sample(generator) / 32768.0 : uniform(generator);
      // The reference is computed from InputI alone, so random values here make the test fail if
      // the left-channel IF format let the other channel into its result.
      b.InputQ[n] = uniform(generator);
    }
    std::vector<double> expectedI, expectedQ;
    // Computed once per case and outside the loop, so that the same expected values serve for all
    // the builds.
    DirectIfConversion(b.InputI, filter, expectedI, expectedQ);
    for (const IsaCase& isa : AvailableIsas()) {
      SCOPED_TRACE(isa.Name);
      const IsaLimit limit(isa.Isa);
      // Wipes what the previous build left; without this, a build that wrote nothing to these
      // arrays would pass on the old results.
      std::fill(b.WorkI.begin(), b.WorkI.end(), -1.0);
      std::fill(b.BaseI.begin(), b.BaseI.end(), -1.0);
      FrontEnd(FormatIfLeft, filter, Tables(), b.InputI, b.InputQ, b.WorkI, b.WorkQ, b.BaseI,
               b.BaseQ);
      EXPECT_EQ(FirstDifference(b.BaseI, expectedI, IfWorkingLength), -1);
      EXPECT_EQ(FirstDifference(b.BaseQ, expectedQ, IfWorkingLength), -1);
      // The converted signal must be in the work buffers as well as the base buffers, so both
      // pairs are compared with the same expected values.
      EXPECT_EQ(FirstDifference(b.WorkI, expectedI, IfWorkingLength), -1);
      EXPECT_EQ(FirstDifference(b.WorkQ, expectedQ, IfWorkingLength), -1);
      // The element just past the working length must still hold the -1.0 filled in above, which
      // shows that a whole-vector store did not run over the end.
      EXPECT_EQ(b.BaseI[IfWorkingLength], -1.0);
      EXPECT_EQ(b.WorkI[IfWorkingLength], -1.0);
    }
  }
}

TEST(VectorBuilds, CaptureConversionIsTheSameInEveryBuild) {
  std::vector<int16_t> frames(CaptureBlockSamples);
  std::mt19937 generator(7);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (int16_t& v : frames) v = static_cast<int16_t>(sample(generator));
  for (int format : {FormatIQ, FormatQI, FormatIfLeft, FormatIfRight}) {
    for (const IsaCase& isa : AvailableIsas()) {
      SCOPED_TRACE(isa.Name);
      const IsaLimit limit(isa.Isa);
      std::vector<double> inputI(SampleBufferLength, 5.0), inputQ(SampleBufferLength, 5.0);
      ConvertCaptureFrames(frames, format, inputI, inputQ);
      const bool rightIsI = format == FormatQI || format == FormatIfRight;
      for (int f = 0; f < BlockFrames; ++f) {
        // Frames hold left and right in turn. Division by 2^15 is exact, so -32768 gives -1.0,
        // 32767 gives 0.999969482421875, and the builds have no rounding to differ in.
        const double left = frames[2 * f] / 32768.0;
        const double right = frames[2 * f + 1] / 32768.0;
        // The new block goes in behind the first BlockFrames samples of the buffer. ASSERT ends
        // the test at the first wrong sample instead of reporting thousands.
        ASSERT_TRUE(SameBits(inputI[BlockFrames + f], rightIsI ? right : left)) << format << f;
        ASSERT_TRUE(SameBits(inputQ[BlockFrames + f], rightIsI ? left : right)) << format << f;
      }
      // 5.0 lies outside the -1 to 1 range of converted samples, so an untouched element cannot be
      // mistaken for a written one. One check looks just before the block, the other at the end of
      // the window.
      EXPECT_EQ(inputI[BlockFrames - 1], 5.0);
      EXPECT_EQ(inputQ[WindowSamples], 5.0);
    }
  }
}

// The transform's arithmetic is the same in every build: every length gives the same
// bits as the baseline build (whose accuracy against the DFT the Fft tests check).
TEST(VectorBuilds, FftGivesTheSameBitsInEveryBuild) {
  std::mt19937 generator(99);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int length = 1; length <= SpectrumLength; length *= 2) {
    std::vector<double> inputRe(length), inputIm(length);
    for (int k = 0; k < length; ++k) {
      inputRe[k] = uniform(generator);
      inputIm[k] = uniform(generator);
    }
    std::vector<double> baselineRe, baselineIm;
    for (const IsaCase& isa : AvailableIsas()) {
      SCOPED_TRACE(isa.Name);
      const IsaLimit limit(isa.Isa);
      std::vector<double> re = inputRe, im = inputIm;
      // A fresh, zeroed array for each build, so that nothing one build's transform leaves in it
      // can help the next.
      std::vector<int32_t> order(length, 0);
      Fft(re, im, length, order, Tables());
      // True for the first build in the list alone, since length is at least 1 and the stored copy
      // is then no longer empty. The later builds are compared with that copy.
      if (baselineRe.empty()) {
        baselineRe = re;
        baselineIm = im;
        continue;
      }
      EXPECT_EQ(FirstDifference(re, baselineRe, length), -1) << length;
      EXPECT_EQ(FirstDifference(im, baselineIm, length), -1) << length;
    }
  }
}

// The peak search as specified: bins 0..2999 then 13384..16383, strictly greater wins.
int DirectPeak(const std::vector<double>& re, const std::vector<double>& im) {
  // With a start of 0.0 and a strict comparison, a spectrum of zeros gives -1. A NaN power
  // compares false, so such bins are passed over and cannot block a later peak.
  double best = 0.0;
  int bestBin = -1;
  for (int range = 0; range < 2; ++range) {
    // best carries over from the first band to the second, so on a tie across the bands the bin in
    // 0..2999 is kept.
    const int from = range == 0 ? 0 : 13384;
    const int to = range == 0 ? 3000 : SpectrumLength;
    for (int i = from; i < to; ++i) {
      const double power = re[i] * re[i] + im[i] * im[i];
      if (power > best) {
        best = power;
        bestBin = i;
      }
    }
  }
  return bestBin;
}

TEST(VectorBuilds, PeakSearchEqualsTheSequentialScan) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> bins;  // bin and its real part; the rest are 0
    bool noise;                                // small random values everywhere first
  };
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
  // Noise powers are at most 0.5, so the placed values decide. The tie of powers of 9 goes to bin
  // 5, the infinite tie to 17, the peak among NaN to 41, and the tie across the bands to 2999.
  // "Outside the bands" gives 2, whose power of 1 is the largest inside them.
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
      im[bin] = 0.0;
    }
    const int expected = DirectPeak(re, im);
    for (const IsaCase& isa : AvailableIsas()) {
      SCOPED_TRACE(isa.Name);
      const IsaLimit limit(isa.Isa);
      EXPECT_EQ(FindSpectrumPeak(re, im), expected);
    }
  }
  // A ramp: every vector holds a new maximum, so every bin is scanned.
  std::vector<double> re(SampleBufferLength, 0.0), im(SampleBufferLength, 0.0);
  // The ramp peaks at 749.75 in bin 2999 and again in bin 14999 of the upper band, so this is also
  // a tie across the bands, and 2999 wins.
  for (int i = 0; i < SpectrumLength; ++i) re[i] = (i % 3000) * 0.25;
  for (const IsaCase& isa : AvailableIsas()) {
    const IsaLimit limit(isa.Isa);
    EXPECT_EQ(FindSpectrumPeak(re, im), DirectPeak(re, im)) << isa.Name;
  }
}

// The spectrum EstimateOffset leaves (fourth power, then the transform) and its estimate.
TEST(VectorBuilds, OffsetEstimateIsTheSameInEveryBuild) {
  ChainBuffers b;
  std::mt19937 generator(12);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int n = 0; n < SpectrumLength; ++n) {
    b.BaseI[n] = uniform(generator);
    // Puts a negative zero in every 97th sample, so the fourth power meets signed zeros among
    // ordinary values.
    b.BaseQ[n] = n % 97 == 0 ? -0.0 : uniform(generator);
  }
  std::vector<double> baselineRe;
  for (const IsaCase& isa : AvailableIsas()) {
    SCOPED_TRACE(isa.Name);
    const IsaLimit limit(isa.Isa);
    const int estimate = EstimateOffset(b.BaseI, b.BaseQ, b.SpecRe, b.SpecIm, b.FftOrder, Tables());
    if (baselineRe.empty()) {
      baselineRe = b.SpecRe;
      // The expected bin is searched in the spectrum this same build has just left, so the peak
      // search is checked apart from the transform; the comparison with the first build's spectrum
      // covers the latter.
      EXPECT_EQ(estimate, PeakBinToOffsetHz(DirectPeak(b.SpecRe, b.SpecIm)));
      continue;
    }
    EXPECT_EQ(FirstDifference(b.SpecRe, baselineRe, SpectrumLength), -1);
    EXPECT_EQ(estimate, PeakBinToOffsetHz(DirectPeak(b.SpecRe, b.SpecIm)));
  }
}

TEST(VectorBuilds, CorrectionEqualsTheTableFormulaBitForBit) {
  ChainBuffers b;
  std::mt19937 generator(5);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int n = 0; n < WindowSamples; ++n) {
    b.BaseI[n] = uniform(generator);
    b.BaseQ[n] = uniform(generator);
  }
  const std::vector<double>& sinCos = Tables().correctionSinCos;
  // 45000 and 45007 must act like 0 and 7. INT_MAX leaves 38647 modulo 45000 and INT_MIN leaves
  // 6352, so the extremes check that the reduction does not overflow.
  for (int f : {0, 1, -1, -300, -1234, 2061, 45000, 45007, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(f);
    std::vector<double> expectedI(WindowSamples), expectedQ(WindowSamples);
    for (int n = 0; n < WindowSamples; ++n) {
      // The product needs 64 bits: INT_MAX * n overflows an int from n = 2. % keeps the sign of a
      // negative product, so 45000 is added: -1 becomes 44999. The second % brings 45000, which a
      // remainder of 0 gives, back to 0.
      const int64_t k = ((static_cast<int64_t>(f) * n) % 45000 + 45000) % 45000;
      // Sine and cosine alternate in the table, so entry k takes up elements 2 * k and 2 * k + 1.
      const double s = sinCos[2 * k];
      const double c = sinCos[2 * k + 1];
      expectedI[n] = b.BaseI[n] * s - b.BaseQ[n] * c;
      expectedQ[n] = b.BaseI[n] * c + b.BaseQ[n] * s;
    }
    for (const IsaCase& isa : AvailableIsas()) {
      SCOPED_TRACE(isa.Name);
      const IsaLimit limit(isa.Isa);
      CorrectOffset(f, b.BaseI, b.BaseQ, b.WorkI, b.WorkQ, Tables());
      EXPECT_EQ(FirstDifference(b.WorkI, expectedI, WindowSamples), -1);
      EXPECT_EQ(FirstDifference(b.WorkQ, expectedQ, WindowSamples), -1);
    }
  }
}

// The level sum as specified: |x| added in index order, one element after the other.
double SequentialLevelSum(const std::vector<double>& inputI) {
  double sum = 0.0;
  // Index order is part of the result: for values that are not whole steps, partial sums kept in
  // lanes can round differently.
  for (int i = 0; i < LevelSumLength; ++i) sum += std::fabs(inputI[i]);
  return sum;
}

TEST(VectorBuilds, LevelSumEqualsTheSequentialSumBitForBit) {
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
  // Whole steps of 2^-15 add exactly up to 2^53 steps, which is 2^38, so their order does not
  // matter. At the bound of 131072 = 2^17 it would take 2^21 values to get there. One value off
  // the steps, such as 1e-300, ends that guarantee.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> inputI(SampleBufferLength, 0.0);
    std::mt19937 generator(8);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    // A scale of 0.0 turns negative samples into -0.0, so "silence" holds zeros of both signs too.
    // A scale of 0.1 rounds the products, which takes them off the whole steps.
    for (int n = 0; n < WindowSamples; ++n) inputI[n] = sample(generator) / 32768.0 * c.scale;
    // Has to follow the fill, which would otherwise overwrite the special value wherever its
    // position lies inside the window.
    if (c.position >= 0) inputI[c.position] = c.special;
    inputI[LevelSumLength] = 1000.0;  // not summed
    const double expected = SequentialLevelSum(inputI);
    for (const IsaCase& isa : AvailableIsas()) {
      SCOPED_TRACE(isa.Name);
      const IsaLimit limit(isa.Isa);
      const double sum = SumLevel(inputI);
      // The bits of a NaN can depend on the order of the operands, so here it is enough that the
      // sum is NaN too.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(sum));
      } else {
        EXPECT_TRUE(SameBits(sum, expected)) << sum << " " << expected;
      }
    }
  }
}

}  // namespace
}  // namespace quillon
