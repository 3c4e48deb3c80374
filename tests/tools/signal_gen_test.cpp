// The test-signal synthesis: pulse shape, burst layout, sync words and the
// calibration of the added noise, measured on the generated samples.

#include "tools/signal_gen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "demod/sync_words.h"

namespace quillon {
namespace {

TEST(SignalGenTest, RaisedCosine_IsOneAtCentreAndZeroAtOtherSymbolCentres) {
  for (double rolloff : {0.0, 0.2, 0.35, 0.5, 1.0}) {
    SCOPED_TRACE(rolloff);
    const std::vector<double> taps = RaisedCosineTaps(rolloff);
    const int centre = GenPulseSpanSymbols * GenSamplesPerSymbol;
    ASSERT_EQ(taps.size(), static_cast<std::size_t>(2 * centre + GenSamplesPerSymbol));
    EXPECT_DOUBLE_EQ(taps[centre], 1.0);
    for (int k = 1; k <= GenPulseSpanSymbols; ++k) {
      EXPECT_NEAR(taps[centre + GenSamplesPerSymbol * k], 0.0, 1e-15);
      EXPECT_NEAR(taps[centre - GenSamplesPerSymbol * k], 0.0, 1e-15);
    }
    for (int i = 1; i <= centre; ++i) EXPECT_DOUBLE_EQ(taps[centre + i], taps[centre - i]);
    for (std::size_t i = 2 * centre + 1; i < taps.size(); ++i) EXPECT_EQ(taps[i], 0.0);
    for (double tap : taps) EXPECT_TRUE(std::isfinite(tap));
  }
  // At t = 1 / (2 beta) the formula is 0/0; the limit pi/4 * sinc(1/(2 beta)) is used.
  const std::vector<double> taps = RaisedCosineTaps(0.25);
  const double t = 2.0, pi = 3.141592653589793;
  EXPECT_NEAR(taps[GenPulseSpanSymbols * 8 + 16], pi / 4.0 * std::sin(pi * t) / (pi * t), 1e-15);
}

TEST(SignalGenTest, SyncDibits_AgreeWithThePackedWordTable) {
  // Two independent transcriptions of the words: the generator's dibit lists and
  // the demodulator's packed bytes (SyncWord2 first, then SyncWord1).
  for (int word = 1; word <= 2; ++word) {
    const int firstByte = word == 2 ? 0 : 12;
    for (int k = 0; k < 48; ++k) {
      const int packed = (SyncWordTable[firstByte + k / 4] >> (6 - 2 * (k % 4))) & 3;
      EXPECT_EQ(GeneratorSyncDibit(word, k), packed) << "word " << word << " dibit " << k;
    }
  }
}

TEST(SignalGenTest, Bursts_CarryASyncWordAtPositions201To248) {
  SignalOptions options;
  options.Seed = 5;
  SignalGenerator generator;
  InitSignalGenerator(generator, options);
  std::vector<TransmittedSymbol> sent;
  generator.Transmitted = &sent;
  std::vector<int16_t> frames(2 * 45000);
  GenerateFrames(generator, frames);

  ASSERT_GT(sent.size(), 5000u);
  int bursts[3] = {0, 0, 0};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const TransmittedSymbol& s = sent[i];
    ASSERT_EQ(s.Index, sent[0].Index + static_cast<int64_t>(i));
    ASSERT_EQ(s.BurstPosition, ((s.Index % 450) + 450) % 450);
    if (s.BurstPosition >= 201 && s.BurstPosition <= 248) {
      ASSERT_EQ(s.Dibit, GeneratorSyncDibit(s.SyncWord, s.BurstPosition - 201)) << s.Index;
    }
    if (s.BurstPosition == 0) ++bursts[s.SyncWord];
  }
  EXPECT_GT(bursts[1], 0);  // both words occur
  EXPECT_GT(bursts[2], 0);
}

TEST(SignalGenTest, CleanIQ_SamplesAtSymbolCentresAreTheIdealPoints) {
  SignalOptions options;
  options.TimingSamples = 3;
  options.Amplitude = 0.25;
  SignalGenerator generator;
  InitSignalGenerator(generator, options);
  std::vector<TransmittedSymbol> sent;
  generator.Transmitted = &sent;
  std::vector<int16_t> frames(2 * 7200);
  GenerateFrames(generator, frames);
  const int64_t first = sent[0].Index;
  for (int k = 0; k < 900; ++k) {
    const int n = 8 * k + 3;
    const TransmittedSymbol& s = sent[k - first];
    ASSERT_EQ(s.Index, k);
    // Zero-ISI pulses: every other symbol contributes 0 here; only the rounding remains.
    EXPECT_NEAR(frames[2 * n], DibitI(s.Dibit) * 8192.0, 1.0) << k;
    EXPECT_NEAR(frames[2 * n + 1], DibitQ(s.Dibit) * 8192.0, 1.0) << k;
  }
}

struct NoiseCase {
  int format;
  double esN0Db;
};

void PrintTo(const NoiseCase& c, std::ostream* out) {
  *out << "format " << c.format << ", " << c.esN0Db << " dB";
}

class NoiseCalibrationTest : public ::testing::TestWithParam<NoiseCase> {};

// Es / N0 measured from the samples: the noise is the difference between a noisy
// and a clean recording of the same seed (the symbol stream does not depend on
// the noise). I/Q: Es = 8 * mean |s|^2, N0 = mean |n|^2. IF: the real carrier
// carries |s|^2 / 2, so Es = 16 * mean x^2, and N0 = 4 * mean w^2.
TEST_P(NoiseCalibrationTest, MeasuredEsN0MatchesTheOption) {
  const NoiseCase c = GetParam();
  SignalOptions options;
  options.Format = c.format;
  options.OffsetHz = 170.0;
  options.Amplitude = 0.2;
  options.Seed = 99;
  SignalGenerator clean, noisy;
  InitSignalGenerator(clean, options);
  options.AddNoise = true;
  options.EsN0Db = c.esN0Db;
  InitSignalGenerator(noisy, options);

  const int frameCount = 4 * 45000;
  std::vector<int16_t> a(2 * frameCount), b(2 * frameCount);
  GenerateFrames(clean, a);
  GenerateFrames(noisy, b);
  double signalPower = 0.0, noisePower = 0.0;
  for (int i = 0; i < 2 * frameCount; ++i) {
    signalPower += static_cast<double>(a[i]) * a[i];
    const double w = static_cast<double>(b[i]) - a[i];
    noisePower += w * w;
  }
  const bool intermediateFrequency = c.format >= 2;
  const double es = (intermediateFrequency ? 16.0 : 8.0) * signalPower / frameCount;
  const double n0 = (intermediateFrequency ? 4.0 : 1.0) * noisePower / frameCount;
  EXPECT_NEAR(10.0 * std::log10(es / n0), c.esN0Db, 0.1);
  EXPECT_EQ(noisy.ClippedSamples, 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, NoiseCalibrationTest,
                         ::testing::Values(NoiseCase{0, 15.0}, NoiseCase{1, 25.0},
                                           NoiseCase{2, 15.0}, NoiseCase{3, 25.0}));

TEST(SignalGenTest, StandardNormal_HasUnitVarianceAndNoBias) {
  GaussianSource source;
  source.Engine.seed(3);
  const int count = 400000;
  double sum = 0.0, sumSquares = 0.0, sumFourth = 0.0;
  for (int i = 0; i < count; ++i) {
    const double x = StandardNormal(source);
    sum += x;
    sumSquares += x * x;
    sumFourth += x * x * x * x;
  }
  EXPECT_NEAR(sum / count, 0.0, 0.01);
  EXPECT_NEAR(sumSquares / count, 1.0, 0.01);
  EXPECT_NEAR(sumFourth / count, 3.0, 0.05);  // kurtosis of a normal distribution
}

TEST(SignalGenTest, FormatNames_ParseBothSpellings) {
  struct Case {
    const char* text;
    int format;
  };
  const Case cases[] = {{"iq", 0}, {"qi", 1},  {"if-left", 2},  {"if-right", 3},
                        {"0", 0},  {"3", 3},   {"4", -1},       {"IQ", -1},
                        {"", -1},  {"03", -1}, {"if-left ", -1}};
  for (const Case& c : cases) EXPECT_EQ(ParseFormatName(c.text), c.format) << c.text;
  for (int format = 0; format < 4; ++format) {
    EXPECT_EQ(ParseFormatName(FormatName(format)), format);
  }
}

}  // namespace
}  // namespace quillon
