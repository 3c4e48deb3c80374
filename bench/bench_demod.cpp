// Speed of the demodulator on one 14400-sample window: the whole call, and the burst
// alignment search, which does most of its arithmetic.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "bench/isa_scope.h"
#include "demod/demodulator.h"
#include "demod/sync_words.h"
#include "dsp/constants.h"

namespace {

using namespace quillon;

constexpr double Pi = std::numbers::pi;
constexpr int BufferSamples = 16384;  // the last burst may read this far

// Raised-cosine pulse (rolloff 0.35), t in symbols.
double RaisedCosine(double t) {
  constexpr double rolloff = 0.35;
  if (t == 0.0) return 1.0;
  return std::sin(Pi * t) / (Pi * t) * std::cos(Pi * rolloff * t) /
         (1.0 - 4.0 * rolloff * rolloff * t * t);
}

// A received window as the front end leaves it: random QPSK data in 450-symbol bursts,
// SyncWord1 and SyncWord2 alternating at burst positions 201..248 (the first sync word at
// window symbol 137), raised-cosine pulses cut at +-6 symbols, the symbol instants at
// sample 3 of each 8, a carrier phase of 0.25 rad (well away from 45 degrees, where
// the |I| + |Q| timing measure flattens out) and a little white noise.
struct DemodWindow {
  std::vector<double> I = std::vector<double>(BufferSamples, 0.0);
  std::vector<double> Q = std::vector<double>(BufferSamples, 0.0);

  DemodWindow() {
    constexpr int offset = 137;
    constexpr int symbolPhase = 3;
    constexpr int span = 6;
    constexpr int first = -span - 2;
    constexpr int symbolCount = BufferSamples / SamplesPerSymbol + 2 * span + 4;
    std::mt19937 generator(2024);
    std::uniform_int_distribution<int> randomDibit(0, 3);
    std::normal_distribution<double> noise(0.0, 30.0);

    std::vector<Symbol> points(symbolCount);
    for (int index = 0; index < symbolCount; ++index) {
      const int m = first + index;
      const int shifted = m - offset + SyncWordStart;
      const int position = ((shifted % BurstSymbols) + BurstSymbols) % BurstSymbols;
      const int burst = (shifted - position) / BurstSymbols;
      int dibit = randomDibit(generator);
      if (position >= SyncWordStart && position < SyncWordStart + SyncWordSymbols) {
        dibit = SyncWordDibit(burst % 2 == 0 ? 1 : 2, position - SyncWordStart);
      }
      points[index] = {(dibit & 2) ? -1.0 : 1.0, (dibit & 1) ? -1.0 : 1.0};
    }

    constexpr double amplitude = 1500.0;
    const double cosCarrier = std::cos(0.25);
    const double sinCarrier = std::sin(0.25);
    for (int n = 0; n < BufferSamples; ++n) {
      const double time = static_cast<double>(n - symbolPhase) / SamplesPerSymbol;
      const int nearest = static_cast<int>(std::floor(time));
      double sumI = 0.0;
      double sumQ = 0.0;
      for (int m = nearest - span; m <= nearest + span + 1; ++m) {
        const double h = RaisedCosine(time - m);
        sumI += points[m - first].I * h;
        sumQ += points[m - first].Q * h;
      }
      I[n] = amplitude * (sumI * cosCarrier - sumQ * sinCarrier) + noise(generator);
      Q[n] = amplitude * (sumI * sinCarrier + sumQ * cosCarrier) + noise(generator);
    }
  }
};

const SyncReferences& References() {
  static const SyncReferences refs = [] {
    SyncReferences r;
    BuildSyncReferences(r);
    return r;
  }();
  return refs;
}

void BM_DemodulateWindow(benchmark::State& state) {
  const DemodWindow window;
  std::vector<double> constellationI(ConstellationLength), constellationQ(ConstellationLength);
  std::array<uint8_t, PackedSymbolBytes> packed{};
  DemodState demodState;
  SyncStatus status;
  int count = 0;
  for (auto _ : state) {
    count = DemodulateWindow(window.I, window.Q, packed, demodState, constellationI, constellationQ,
                             status, References());
    benchmark::DoNotOptimize(count);
    benchmark::ClobberMemory();
  }
  if (count != 2 || demodState.SamplePhase != 3) {
    state.SkipWithError("the benchmark window was not demodulated cleanly");
  }
}
BENCHMARK(BM_DemodulateWindow)->Unit(benchmark::kMicrosecond);

void BM_FindBurstAlignment(benchmark::State& state) {
  const DemodWindow window;
  std::vector<Symbol> symbols(WindowSymbols);
  for (int n = 0; n < WindowSymbols; ++n) {
    symbols[n] = {window.I[SamplesPerSymbol * n + 3], window.Q[SamplesPerSymbol * n + 3]};
  }
  int offset = 0;
  for (auto _ : state) {
    offset = FindBurstAlignment(symbols, References());
    benchmark::DoNotOptimize(offset);
  }
  if (offset != 137) state.SkipWithError("the benchmark window did not align at 137");
}
BENCHMARK(BM_FindBurstAlignment)->Unit(benchmark::kMicrosecond);

// The search in each build of the vector primitives (bench/isa_scope.h).
void BM_FindBurstAlignmentByIsa(benchmark::State& state) {
  const IsaScope isa(state);
  if (isa.Available()) BM_FindBurstAlignment(state);
}
BENCHMARK(BM_FindBurstAlignmentByIsa)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
