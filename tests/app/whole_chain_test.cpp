// The whole chain on synthetic QPSK: generated bursts with both sync words and a
// carrier offset, fed block by block through the block call, as the tick does. Checked against what
// was transmitted.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/receiver_chain.h"
#include "dsp/constants.h"
#include "tools/signal_gen.h"

namespace quillon {
namespace {

// Samples by which the IF path delays the signal: the 23-tap filter's centre.
constexpr int IfPathDelay = 11;
constexpr int SettlingBlocks = 2;  // block 0 holds half a window of zeros

struct ChainCase {
  const char* name;
  int format;
  double offsetHz;
  double phaseDeg;
  int timing;
  double esN0Db;  // 0: no noise
  int blocks;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }

class WholeChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(WholeChainTest, FindsBothSyncWordsAndDecidesTransmittedSymbols) {
  const ChainCase& c = GetParam();
  const bool intermediateFrequency = c.format >= 2;
  const int pathDelay = intermediateFrequency ? IfPathDelay : 0;

  SignalOptions options;
  options.Format = c.format;
  options.OffsetHz = c.offsetHz;
  options.PhaseDeg = c.phaseDeg;
  options.TimingSamples = c.timing;
  options.AddNoise = c.esN0Db > 0.0;
  options.EsN0Db = c.esN0Db;
  options.Seed = 20240611;
  std::vector<TransmittedSymbol> transmitted;
  SignalGenerator generator;
  InitSignalGenerator(generator, options);
  generator.Transmitted = &transmitted;
  const int64_t firstSymbol = -(GenPulseSpanSymbols + 1);

  ReceiverChain rx;
  BuildReceiverChain(rx, ChainOptions{c.format, AfcMode::On, 0});
  const SampleBuffers* buffers = rx.Buffers.get();
  const ChainState& chain = rx.Chain;
  BlockResult result{};
  std::vector<int16_t> frames(CaptureBlockSamples);
  const int expectedPhase = (c.timing + pathDelay) % GenSamplesPerSymbol;

  for (int block = 0; block < c.blocks; ++block) {
    SCOPED_TRACE("block " + std::to_string(block));
    GenerateFrames(generator, frames);
    RunRecordedBlock(rx, block, frames, result);
    ASSERT_FALSE(result.DemodulatorFailed) << result.DemodulatorFault;

    if (block >= SettlingBlocks) {
      EXPECT_EQ(result.SyncCount, 2);
      EXPECT_EQ(result.QualityPercent, 100);
      EXPECT_EQ(result.QualityColour, MeterColour::Lime);
      EXPECT_NEAR(result.OffsetEstimateHz, -c.offsetHz, 1.5);
      EXPECT_EQ(result.SamplePhase, expectedPhase);
      EXPECT_GT(result.SignalLevel, 50);

      // Window sample i is absolute sample (block - 1) * 7200 + i; the demodulator's
      // symbol m of burst b, position p sits at window sample 8 m + SamplePhase.
      int errors = 0, compared = 0;
      for (int b = 0; b < 2; ++b) {
        for (int p = 0; p < BurstSymbols; ++p) {
          const int m = chain.Demod.SyncOffset + 249 + BurstSymbols * b + p;
          const int64_t sample = int64_t{block - 1} * BlockFrames + 8 * m +
                                 chain.Demod.SamplePhase - pathDelay - c.timing;
          ASSERT_EQ(sample % GenSamplesPerSymbol, 0);
          const int64_t symbol = sample / GenSamplesPerSymbol;
          ASSERT_GE(symbol, firstSymbol);
          const TransmittedSymbol& sent = transmitted[symbol - firstSymbol];
          ASSERT_EQ(sent.Index, symbol);
          ASSERT_EQ(sent.BurstPosition, p) << "bursts cut at the wrong place";
          const int index = BurstSymbols * b + p;
          const int decided =
              2 * (buffers->ConstellationI[index] < 0) + (buffers->ConstellationQ[index] < 0);
          errors += decided != sent.Dibit;
          ++compared;
        }
      }
      // Clean signals decide every symbol; at 25 dB a rare error at a burst edge is allowed.
      EXPECT_LE(errors, options.AddNoise ? compared / 200 : 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WholeChainTest,
    ::testing::Values(ChainCase{"IQ", 0, 300.0, 20.0, 0, 0.0, 8},
                      ChainCase{"IQNegativeOffsetLateTiming", 0, -437.3, 70.0, 5, 0.0, 8},
                      ChainCase{"QINoisy", 1, 812.0, 100.0, 2, 25.0, 8},
                      ChainCase{"IfLeft", 2, 300.0, 70.0, 0, 0.0, 8},
                      ChainCase{"IfRightNoisy", 3, -650.0, 150.0, 6, 25.0, 8}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon
