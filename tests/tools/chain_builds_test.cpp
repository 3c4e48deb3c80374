// What quillon-analyze computes does not depend on the processor: a generated recording
// in each input format runs through the block processing once per instruction-set build
// of the hot loops, and every block's figures and buffers come out with the same bits.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "app/receiver_chain.h"
#include "demod/demodulator.h"
#include "dsp/constants.h"
#include "tests/dsp/vector_isa.h"
#include "tools/signal_gen.h"

namespace quillon {
namespace {

using test::AvailableIsas;
using test::IsaCase;
using test::IsaLimit;

constexpr int Blocks = 16;

// FNV-1a over the bit patterns of the values (a change of any bit changes it).
template <typename T>
uint64_t Fingerprint(std::span<const T> values, uint64_t hash = 14695981039346656037ull) {
  for (const T& value : values) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    hash = (hash ^ bits) * 1099511628211ull;
  }
  return hash;
}

// One block's figures and a fingerprint of every buffer the chain writes.
struct BlockRecord {
  int Estimate, Correction, Result, Quality, Level, SamplePhase, SyncOffset, CarrierPhase;
  uint64_t Buffers;
  bool operator==(const BlockRecord&) const = default;
};

std::vector<BlockRecord> RunRecording(const std::vector<int16_t>& recording, int format) {
  ReceiverChain rx;
  BuildReceiverChain(rx, ChainOptions{format, AfcMode::On, 0});
  const ChainState& chain = rx.Chain;
  BlockResult result{};
  std::vector<BlockRecord> records;
  for (int block = 0; block < Blocks; ++block) {
    const std::span<const int16_t> frames(
        recording.data() + std::size_t(block) * CaptureBlockSamples, CaptureBlockSamples);
    RunRecordedBlock(rx, block, frames, result);
    const SampleBuffers& b = *rx.Buffers;
    // Every element the chain writes (the history after its shift).
    uint64_t hash = 14695981039346656037ull;
    const auto part = [](const auto& array, std::size_t count) {
      return std::span(array.data(), count);
    };
    hash = Fingerprint(part(b.InputI, WindowSamples), hash);
    hash = Fingerprint(part(b.InputQ, WindowSamples), hash);
    hash = Fingerprint(part(b.WorkI, IfWorkingLength), hash);
    hash = Fingerprint(part(b.WorkQ, IfWorkingLength), hash);
    hash = Fingerprint(part(b.BaseI, IfWorkingLength), hash);
    hash = Fingerprint(part(b.BaseQ, IfWorkingLength), hash);
    hash = Fingerprint(part(b.SpecRe, SpectrumLength), hash);
    hash = Fingerprint(part(b.SpecIm, SpectrumLength), hash);
    hash = Fingerprint(part(b.FftOrder, SpectrumLength), hash);
    hash = Fingerprint(part(b.ConstellationI, DecidedSymbols), hash);
    hash = Fingerprint(part(b.ConstellationQ, DecidedSymbols), hash);
    hash = Fingerprint(part(b.PackedSymbols, PackedSymbolBytes), hash);
    hash = Fingerprint(std::span<const double>(&chain.LevelSum, 1), hash);
    records.push_back({result.OffsetEstimateHz, result.CorrectionHz, result.SyncCount,
                       result.QualityPercent, result.SignalLevel, result.SamplePhase,
                       result.SyncOffset, result.CarrierPhase, hash});
  }
  return records;
}

TEST(ChainBuilds, EveryInstructionSetGivesTheSameBlocks) {
  struct Case {
    int format;
    double offsetHz;
    double phaseDeg;
    double esN0Db;
  };
  const Case cases[] = {{0, -450.0, 135.0, 20.0},
                        {1, 1200.0, -60.0, 25.0},
                        {2, 300.0, 70.0, 30.0},
                        {3, -1500.0, 200.0, 20.0}};
  const std::vector<IsaCase> isas = AvailableIsas();
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatName(c.format));
    SignalOptions options;
    options.Format = c.format;
    options.OffsetHz = c.offsetHz;
    options.PhaseDeg = c.phaseDeg;
    options.AddNoise = true;
    options.EsN0Db = c.esN0Db;
    options.TimingSamples = 3;
    options.Seed = 11;
    SignalGenerator generator;
    InitSignalGenerator(generator, options);
    std::vector<int16_t> recording(std::size_t(Blocks) * CaptureBlockSamples);
    GenerateFrames(generator, recording);

    std::vector<BlockRecord> baseline;
    for (const IsaCase& isa : isas) {
      SCOPED_TRACE(isa.Name);
      const IsaLimit limit(isa.Isa);
      const std::vector<BlockRecord> records = RunRecording(recording, c.format);
      if (baseline.empty()) {
        baseline = records;
        // The recording is demodulated: the comparison is not between empty windows.
        EXPECT_EQ(records.back().Result, 2);
        continue;
      }
      for (int block = 0; block < Blocks; ++block) {
        EXPECT_TRUE(records[block] == baseline[block]) << "block " << block;
      }
    }
  }
}

}  // namespace
}  // namespace quillon
