#include "dsp/front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "dsp/channel_filter.h"
#include "dsp/constants.h"
#include "tests/dsp/dsp_test_support.h"

namespace quillon {
namespace {

using test::ChainBuffers;
using test::Pi;
using test::SameBits;
using test::Tables;

// Lies outside the range -1 to 1 of converted samples, so an element that still holds it was not
// written.
constexpr double Untouched = -777.0;

TEST(CaptureConversion, MapsChannelsByFormatAndScalesBy32768) {
  struct Case {
    int format;
    bool rightIsI;
  };
  // The numbers -1, 4 and 99 match no named format and must fall back to left = I, right = Q, just
  // like FormatIQ.
  const Case cases[] = {{FormatIQ, false},
                        {FormatQI, true},
                        {FormatIfLeft, false},
                        {FormatIfRight, true},
                        {-1, false},
                        {4, false},
                        {99, false}};
  std::vector<int16_t> frames(CaptureBlockSamples);
  for (int f = 0; f < BlockFrames; ++f) {
    frames[2 * f] = static_cast<int16_t>(f - 3600);        // left
    // From f = 4682 on the value no longer fits in 16 bits and wraps: -7 * 4682 + 1 = -32773
    // becomes 32763. The channel thus covers both signs and differs from the left one, which
    // exposes a swap.
    frames[2 * f + 1] = static_cast<int16_t>(-7 * f + 1);  // right
  }
  // The first frame gets both ends of the 16-bit range. Dividing by 32768 maps -32768 to exactly
  // -1.0, while 32767 stays just below 1.0.
  frames[0] = -32768;
  frames[1] = 32767;
  for (const Case& c : cases) {
    std::vector<double> inputI(SampleBufferLength, Untouched);
    std::vector<double> inputQ(SampleBufferLength, Untouched);
    ConvertCaptureFrames(frames, c.format, inputI, inputQ);
    for (int f = 0; f < BlockFrames; ++f) {
      // Division by a power of two is exact in a double, so the comparisons below need no
      // tolerance.
      const double left = frames[2 * f] / 32768.0;
      const double right = frames[2 * f + 1] / 32768.0;
      ASSERT_EQ(inputI[BlockFrames + f], c.rightIsI ? right : left) << c.format << " " << f;
      ASSERT_EQ(inputQ[BlockFrames + f], c.rightIsI ? left : right) << c.format << " " << f;
    }
    const double first = c.rightIsI ? inputQ[BlockFrames] : inputI[BlockFrames];
    const double second = c.rightIsI ? inputI[BlockFrames] : inputQ[BlockFrames];
    EXPECT_EQ(first, -1.0) << c.format;
    EXPECT_EQ(second, 32767.0 / 32768.0) << c.format;
    // One call writes only the second half of the window. The samples before it and the buffer
    // beyond WindowSamples must survive.
    for (std::size_t n = 0; n < SampleBufferLength; ++n) {
      if (n < static_cast<std::size_t>(BlockFrames) || n >= WindowSamples) {
        ASSERT_EQ(inputI[n], Untouched) << c.format << " " << n;
        ASSERT_EQ(inputQ[n], Untouched) << c.format << " " << n;
      }
    }
  }
}

// Holds a designed filter and one set of buffers. Tests that loop over cases call SetUp again
// themselves, because the framework calls it just once per test.
class FrontEndTest : public ::testing::Test {
 protected:
  // Marks only the scratch and output buffers. InputI and InputQ keep their contents across
  // repeated calls.
  void SetUp() override {
    DesignChannelFilter(filter_);
    std::fill(b_.WorkI.begin(), b_.WorkI.end(), Untouched);
    std::fill(b_.WorkQ.begin(), b_.WorkQ.end(), Untouched);
    std::fill(b_.BaseI.begin(), b_.BaseI.end(), Untouched);
    std::fill(b_.BaseQ.begin(), b_.BaseQ.end(), Untouched);
  }

  // Random samples in [-1, 1) over inputI/inputQ elements 0..length-1, zero beyond.
  void FillRandom(int length, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int n = 0; n < length; ++n) {
      b_.InputI[n] = uniform(generator);
      b_.InputQ[n] = uniform(generator);
    }
  }

  void Run(int format) {
    FrontEnd(format, filter_, Tables(), b_.InputI, b_.InputQ, b_.WorkI, b_.WorkQ, b_.BaseI,
             b_.BaseQ);
  }

  // Hann-weighted mean of base[n] * exp(-j*2*pi*hz*n/45000) over n = from..to-1: the
  // complex amplitude of a tone at hz, with negligible leakage from one at -hz.
  std::complex<double> ToneAmplitude(double hz, int from, int to) const {
    std::complex<double> sum = 0.0;
    double weights = 0.0;
    const int length = to - from;
    for (int n = from; n < to; ++n) {
      // The half-sample shift makes the weights symmetric and keeps the first and last above zero.
      const double w = 0.5 - 0.5 * std::cos(2.0 * Pi * (n - from + 0.5) / length);
      const std::complex<double> z(b_.BaseI[n], b_.BaseQ[n]);
      // Turning each sample back by the phase of hz makes a tone at hz stand still and add up,
      // while other frequencies rotate and cancel. The phase counts from n = 0, not from `from`,
      // which leaves the magnitude unchanged.
      sum += w * z * std::polar(1.0, -2.0 * Pi * hz * n / SampleRateHz);
      weights += w;
    }
    // Dividing by the total weight gives a steady tone of amplitude A the result A. The range must
    // not be empty, or this is 0 / 0.
    return sum / weights;
  }

  ChannelFilter filter_;
  ChainBuffers b_;
};

// FormatQI is copied without a swap here, because ConvertCaptureFrames has already put each
// channel in its place.
TEST_F(FrontEndTest, PassThroughFormatsCopyTheWindowAndItsZeroTail) {
  for (int format : {FormatIQ, FormatQI, -1, 4, 1000}) {
    // Restores the markers that the previous format's run overwrote in the output.
    SetUp();
    FillRandom(WindowSamples, 5);
    Run(format);
    for (int n = 0; n < IfWorkingLength; ++n) {
      ASSERT_EQ(b_.BaseI[n], b_.InputI[n]) << format << " " << n;
      ASSERT_EQ(b_.BaseQ[n], b_.InputQ[n]) << format << " " << n;
    }
    for (int n = WindowSamples; n < IfWorkingLength; ++n) {
      ASSERT_EQ(b_.BaseI[n], 0.0) << n;
      ASSERT_EQ(b_.BaseQ[n], 0.0) << n;
    }
    // The IF scratch keeps what the last IF-format block left there.
    for (std::size_t n = 0; n < SampleBufferLength; ++n) {
      ASSERT_EQ(b_.WorkI[n], Untouched) << n;
      ASSERT_EQ(b_.WorkQ[n], Untouched) << n;
    }
    // The first element past the working length shows where the copy stops.
    EXPECT_EQ(b_.BaseI[IfWorkingLength], Untouched);
  }
}

// Oscillator values per sample n = 0..25199 for the reference below.
struct Oscillators {
  // The four arrays run in parallel: index n in each belongs to the same sample.
  std::vector<double> firstSin, firstCos, secondSin, secondCos;
};

// sin and cos evaluated for every sample from the angle formulas.
Oscillators DirectOscillators() {
  Oscillators o;
  for (int n = 0; n < IfWorkingLength; ++n) {
    // The constants equal 2 * pi * -12000 and 2 * pi * 24000. With d = 3000, a real input tone at
    // 15 kHz leaves the first mixer at 27 kHz and at -3 kHz. The filter keeps the 27 kHz part, and
    // the second mixer moves it down by 24 kHz to +3 kHz.
    const double first = n * (-75398.22368615503) / 45000;
    const double second = n * 150796.44737231007 / 45000;
    o.firstSin.push_back(std::sin(first));
    o.firstCos.push_back(std::cos(first));
    o.secondSin.push_back(std::sin(second));
    o.secondCos.push_back(std::cos(second));
  }
  return o;
}

// The same values read from the precomputed tables, which repeat every chunk.
Oscillators TableOscillators() {
  const DspTables& t = Tables();
  Oscillators o;
  for (int n = 0; n < IfWorkingLength; ++n) {
    // Wrapping works only if a chunk holds whole turns of both oscillators. Their values repeat
    // every 15 samples: 15 * 12000 / 45000 = 4 turns for the first and 8 for the second.
    const int i = n % IfChunkSamples;
    o.firstSin.push_back(t.firstMixerSin[i]);
    o.firstCos.push_back(t.firstMixerCos[i]);
    o.secondSin.push_back(t.secondMixerSin[i]);
    o.secondCos.push_back(t.secondMixerCos[i]);
  }
  return o;
}

// The IF path as the receiver defines it, one loop per step, in that order.
void DirectIfConversion(const std::vector<double>& input, const std::vector<double>& taps,
                        const Oscillators& o, std::vector<double>& outI,
                        std::vector<double>& outQ) {
  std::vector<double> workI(IfWorkingLength, 0.0), workQ(IfWorkingLength, 0.0);
  std::vector<double> baseI(IfWorkingLength, 0.0), baseQ(IfWorkingLength, 0.0);
  for (int n = 0; n < IfWorkingLength; ++n) {
    workI[n] = o.firstSin[n] * input[n];
    workQ[n] = o.firstCos[n] * input[n];
  }
  // The filter writes to separate arrays because each output still needs earlier unfiltered
  // samples.
  for (int n = 0; n < IfWorkingLength; ++n) {
    for (int k = 0; k < static_cast<int>(taps.size()); ++k) {
      // Samples before index 0 count as silence, so no history comes from an earlier call. At n =
      // 3, only taps 0 to 3 contribute.
      if (n - k >= 0) {
        baseI[n] += taps[k] * workI[n - k];
        baseQ[n] += taps[k] * workQ[n - k];
      }
    }
  }
  outI.assign(IfWorkingLength, 0.0);
  outQ.assign(IfWorkingLength, 0.0);
  for (int n = 0; n < IfWorkingLength; ++n) {
    // Together the two lines are the complex product (baseI + j baseQ) * (sin + j cos). A changed
    // sign would turn the spectrum the wrong way.
    outI[n] = baseI[n] * o.secondSin[n] - baseQ[n] * o.secondCos[n];
    outQ[n] = baseI[n] * o.secondCos[n] + baseQ[n] * o.secondSin[n];
  }
}

TEST_F(FrontEndTest, IfFormatsEqualTheDirectEvaluationAndIgnoreInputQ) {
  struct Case {
    int format;
    int filledLength;   // the receiver keeps 14400; the whole working length is processed
    double lastSample;  // put at element 25199 when not 0
  };
  const Case cases[] = {{FormatIfLeft, WindowSamples, 0.0},
                        {FormatIfRight, WindowSamples, 0.0},
                        {FormatIfLeft, IfWorkingLength, 0.0},
                        {FormatIfLeft, 9999, 0.0},
                        {FormatIfLeft, 0, 0.0},
                        {FormatIfRight, WindowSamples, -0.75}};
  const Oscillators direct = DirectOscillators();
  const Oscillators tabled = TableOscillators();
  for (const Case& c : cases) {
    SetUp();
    FillRandom(c.filledLength, 17);
    // Written in every case, so a fill of the whole working length also ends in 0 unless the case
    // names another value.
    b_.InputI[IfWorkingLength - 1] = c.lastSample;
    std::vector<double> expectedI, expectedQ;
    DirectIfConversion(b_.InputI, filter_.ChannelTaps, direct, expectedI, expectedQ);
    std::vector<double> sameTablesI, sameTablesQ;
    DirectIfConversion(b_.InputI, filter_.ChannelTaps, tabled, sameTablesI, sameTablesQ);
    Run(c.format);
    double worst = 0.0;
    for (int n = 0; n < IfWorkingLength; ++n) {
      // The directly computed sines differ from the table values by rounding, so this comparison
      // gets a tolerance. The one with the tabled reference gets none.
      worst = std::max(worst, std::abs(b_.BaseI[n] - expectedI[n]));
      worst = std::max(worst, std::abs(b_.BaseQ[n] - expectedQ[n]));
      // The IF path leaves its final result in the scratch buffers as well as in the output.
      ASSERT_EQ(b_.WorkI[n], b_.BaseI[n]) << n;
      ASSERT_EQ(b_.WorkQ[n], b_.BaseQ[n]) << n;
      // With the same oscillator values every operation matches in order: bit-identical.
      ASSERT_EQ(b_.BaseI[n], sameTablesI[n]) << n;
      ASSERT_EQ(b_.BaseQ[n], sameTablesQ[n]) << n;
    }
    EXPECT_LT(worst, 1e-9) << c.format << " " << c.filledLength;
    if (c.filledLength == WindowSamples && c.lastSample == 0.0) {
      // Once the filter's delay line has moved past the last window sample, it holds only zeros
      // and the output must be exactly zero. The case with a sample at the very end is left out,
      // since that sample reaches the output.
      for (int n = WindowSamples + filter_.ChannelDelays; n < IfWorkingLength; ++n) {
        ASSERT_EQ(b_.BaseI[n], 0.0) << n;
        ASSERT_EQ(b_.BaseQ[n], 0.0) << n;
      }
    }
    EXPECT_EQ(b_.BaseI[IfWorkingLength], Untouched);
    EXPECT_EQ(b_.WorkQ[IfWorkingLength], Untouched);

    // Other InputQ content: the very same output.
    const std::vector<double> firstI = b_.BaseI;
    for (int n = 0; n < IfWorkingLength; ++n) {
      b_.InputQ[n] = std::sin(0.37 * n);
    }
    Run(c.format);
    EXPECT_EQ(b_.BaseI, firstI);
  }
}

TEST_F(FrontEndTest, IfToneAt12kHzPlusDComesOutAtPlusDWithTheFilterGain) {
  struct Case {
    double offsetHz;  // d
    double gain;      // magnitude relative to the tone's amplitude
  };
  // The gains peak near d = -1500 rather than 0, so +3000 and -3000 give different values and a
  // reversed frequency axis would fail.
  const Case cases[] = {{-9000, 0.25}, {-6000, 0.75}, {-3000, 0.99}, {-1500, 1.00},
                        {0, 0.99},     {1500, 0.92},  {3000, 0.75},  {4500, 0.50},
                        {6000, 0.25},  {9000, 0.005}, {50, 0.99},    {-50, 0.99}};
  constexpr double Amplitude = 0.5;
  const int settled = filter_.ChannelDelays;  // the filter has full history from here on
  for (int format : {FormatIfLeft, FormatIfRight}) {
    for (const Case& c : cases) {
      SetUp();
      // The other channel carries noise, so any use of the wrong channel disturbs the magnitudes
      // checked below.
      std::mt19937 generator(3);
      std::uniform_real_distribution<double> junk(-1.0, 1.0);
      const double hz = 12000.0 + c.offsetHz;
      auto tone = [&](int n) {
        return Amplitude * std::sin(2.0 * Pi * hz * n / SampleRateHz + 0.3);
      };
      auto noise = [&](int) { return junk(generator); };
      if (format == FormatIfLeft) {
        test::CaptureWindow(format, tone, noise, b_);
      } else {
        // CaptureWindow takes the left channel first, so for FormatIfRight the tone is the second
        // function.
        test::CaptureWindow(format, noise, tone, b_);
      }
      Run(format);
      for (int n = settled; n < WindowSamples; ++n) {
        // A single complex tone has constant magnitude. A remainder at another frequency would
        // make it ripple from sample to sample.
        const double magnitude = std::hypot(b_.BaseI[n], b_.BaseQ[n]) / Amplitude;
        ASSERT_NEAR(magnitude, c.gain, 0.01) << format << " d=" << c.offsetHz << " n=" << n;
      }
      // The magnitude above does not tell +d from -d, so the amplitude is measured at each of
      // them.
      const double wanted = std::abs(ToneAmplitude(c.offsetHz, settled, WindowSamples));
      EXPECT_NEAR(wanted / Amplitude, c.gain, 0.01) << format << " d=" << c.offsetHz;
      // At d = 0 the mirror is the tone itself, so there is nothing to tell apart.
      if (c.offsetHz != 0) {
        const double mirror = std::abs(ToneAmplitude(-c.offsetHz, settled, WindowSamples));
        EXPECT_LT(mirror / Amplitude, 0.001) << format << " d=" << c.offsetHz;
      }
    }
  }
}

TEST_F(FrontEndTest, ShortBuffersAndAMissingFilterAreRejected) {
  // Just one element too short, to test the limit itself.
  std::vector<double> shortBuffer(IfWorkingLength - 1);
  // Two samples fewer means exactly one left/right frame is missing.
  std::vector<int16_t> frames(CaptureBlockSamples - 2);
  std::vector<int16_t> fullFrames(CaptureBlockSamples);
  ChannelFilter undesigned;
  EXPECT_THROW(ConvertCaptureFrames(frames, FormatIQ, b_.InputI, b_.InputQ), std::invalid_argument);
  std::vector<double> shortInput(WindowSamples - 1);
  EXPECT_THROW(ConvertCaptureFrames(fullFrames, FormatIQ, shortInput, b_.InputQ),
               std::invalid_argument);
  // Input and output lengths are checked on both paths. The pass-through formats also need the
  // full working length, not just the window.
  for (int format : {FormatIQ, FormatIfLeft}) {
    EXPECT_THROW(FrontEnd(format, filter_, Tables(), shortBuffer, b_.InputQ, b_.WorkI, b_.WorkQ,
                          b_.BaseI, b_.BaseQ),
                 std::invalid_argument);
    EXPECT_THROW(FrontEnd(format, filter_, Tables(), b_.InputI, b_.InputQ, b_.WorkI, b_.WorkQ,
                          b_.BaseI, shortBuffer),
                 std::invalid_argument);
  }
  // Scratch, filter and tables matter only to the IF formats, so these cases use FormatIfRight.
  EXPECT_THROW(FrontEnd(FormatIfRight, filter_, Tables(), b_.InputI, b_.InputQ, shortBuffer,
                        b_.WorkQ, b_.BaseI, b_.BaseQ),
               std::invalid_argument);
  EXPECT_THROW(FrontEnd(FormatIfRight, undesigned, Tables(), b_.InputI, b_.InputQ, b_.WorkI,
                        b_.WorkQ, b_.BaseI, b_.BaseQ),
               std::invalid_argument);
  EXPECT_THROW(FrontEnd(FormatIfRight, filter_, DspTables{}, b_.InputI, b_.InputQ, b_.WorkI,
                        b_.WorkQ, b_.BaseI, b_.BaseQ),
               std::invalid_argument);
  // The pass-through formats never touch the filter, the tables or the scratch.
  EXPECT_NO_THROW(FrontEnd(FormatQI, undesigned, DspTables{}, b_.InputI, b_.InputQ, shortBuffer,
                           shortBuffer, b_.BaseI, b_.BaseQ));
}

// Index of the first element of a and b whose bits differ, or -1.
int FirstDifference(const std::vector<double>& a, const std::vector<double>& b, int count) {
  for (int i = 0; i < count; ++i) {
    if (!SameBits(a[i], b[i])) return i;
  }
  return -1;
}

// The IF path as the receiver defines it, with the table oscillators, in its order of
// operations, sample by sample: the reference for every bit, signs of zero included.
void TableIfConversion(const std::vector<double>& input, const ChannelFilter& filter,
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
    // Starting from +0.0 matters for the bits: a first product of -0.0 gives a sum of +0.0.
    double sumI = 0.0;
    double sumQ = 0.0;
    // Floating-point addition depends on order, so the taps are added from k = 0 upwards. Another
    // order could change the last bits.
    for (int k = 0; k < taps && k <= n; ++k) {
      sumI += filter.ChannelTaps[k] * workI[n - k];
      sumQ += filter.ChannelTaps[k] * workQ[n - k];
    }
    const double s = t.secondMixerSin[n % IfChunkSamples];
    const double c = t.secondMixerCos[n % IfChunkSamples];
    outI[n] = sumI * s - sumQ * c;
    outQ[n] = sumI * c + sumQ * s;
  }
}

TEST(IfConversion, EqualsTheTableEvaluationBitForBit) {
  struct Case {
    const char* name;
    int filledLength;  // random samples in 0..filledLength-1, zero beyond
    bool captured;     // whole multiples of 2^-15, as the capture step makes them
  };
  // The lengths cover a single sample, which brings out the filter's response to one impulse,
  // silence, where only signs of zero could differ, and ends at odd places such as 14401.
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
      b.InputQ[n] = uniform(generator);
    }
    std::vector<double> expectedI, expectedQ;
    TableIfConversion(b.InputI, filter, expectedI, expectedQ);
    std::fill(b.WorkI.begin(), b.WorkI.end(), -1.0);
    std::fill(b.BaseI.begin(), b.BaseI.end(), -1.0);
    FrontEnd(FormatIfLeft, filter, Tables(), b.InputI, b.InputQ, b.WorkI, b.WorkQ, b.BaseI,
             b.BaseQ);
    EXPECT_EQ(FirstDifference(b.BaseI, expectedI, IfWorkingLength), -1);
    EXPECT_EQ(FirstDifference(b.BaseQ, expectedQ, IfWorkingLength), -1);
    EXPECT_EQ(FirstDifference(b.WorkI, expectedI, IfWorkingLength), -1);
    EXPECT_EQ(FirstDifference(b.WorkQ, expectedQ, IfWorkingLength), -1);
    EXPECT_EQ(b.BaseI[IfWorkingLength], -1.0);
    EXPECT_EQ(b.WorkI[IfWorkingLength], -1.0);
  }
}

}  // namespace
}  // namespace quillon
