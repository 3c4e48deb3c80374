#pragma once
// Synthetic demodulator input: a continuous stream of 450-symbol bursts whose sync words
// start at window symbols offset + 450k, with random data around them, turned into the
// 8-samples-per-symbol baseband window that DemodulateWindow reads.

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "demod/demodulator.h"
#include "demod/sync_words.h"

namespace quillon::test {

inline constexpr double Pi = std::numbers::pi;
inline constexpr int BufferSamples = 16384;  // what the last burst may read
inline constexpr int BufferSymbols = BufferSamples / SamplesPerSymbol;  // 2048

// The dibits of the published sync-word table, in transmission order.
inline const std::string SyncWord1Dibits = "013231313101310231020202320102310231320101013202";
inline const std::string SyncWord2Dibits = "020232020201323101310131020101323131323231313232";

inline int WordDibit(int word, int k) {
  return (word == 1 ? SyncWord1Dibits : SyncWord2Dibits)[k] - '0';
}

// Ideal point of a dibit: high bit set for negative I, low bit for negative Q.
inline Symbol DibitPoint(int dibit) { return {(dibit & 2) ? -1.0 : 1.0, (dibit & 1) ? -1.0 : 1.0}; }

inline Symbol Rotate(Symbol x, double angle) {
  return {x.I * std::cos(angle) - x.Q * std::sin(angle),
          x.I * std::sin(angle) + x.Q * std::cos(angle)};
}

// Burst position (0..449) of window symbol m when sync words start at offset + 450k.
inline int BurstPositionOf(int m, int offset) {
  return (((m - offset + SyncWordStart) % BurstSymbols) + BurstSymbols) % BurstSymbols;
}

// Index of the burst holding window symbol m; the burst whose sync word starts at
// offset + 450 is number 0, as DemodulateWindow counts them.
inline int BurstIndexOf(int m, int offset) {
  const int shifted = m - offset + SyncWordStart - BurstSymbols;
  return shifted >= 0 ? shifted / BurstSymbols : -((-shifted + BurstSymbols - 1) / BurstSymbols);
}

// Transmitted dibits of window symbols first .. first + count - 1: bursts alternate
// between SyncWord1 (even burst index) and SyncWord2, data dibits are random.
struct Stream {
  int Offset = 0;
  int First = 0;
  std::vector<int> Dibits;

  int At(int m) const { return Dibits[m - First]; }
  int& At(int m) { return Dibits[m - First]; }
  // Window symbol of burst b, position p, as DemodulateWindow cuts the bursts.
  int SymbolOf(int burst, int position) const {
    return Offset + SyncWordStart + SyncWordSymbols + BurstSymbols * burst + position;
  }
};

inline Stream MakeStream(int offset, uint32_t seed, int first = -16,
                         int count = BufferSymbols + 32) {
  Stream stream{offset, first, std::vector<int>(count)};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dibit(0, 3);
  for (int i = 0; i < count; ++i) {
    const int m = first + i;
    const int position = BurstPositionOf(m, offset);
    if (position >= SyncWordStart && position < SyncWordStart + SyncWordSymbols) {
      const int word = (BurstIndexOf(m, offset) % 2 == 0) ? 1 : 2;
      stream.Dibits[i] = WordDibit(word, position - SyncWordStart);
    } else {
      stream.Dibits[i] = dibit(rng);
    }
  }
  return stream;
}

struct Window {
  std::vector<double> I = std::vector<double>(BufferSamples, 0.0);
  std::vector<double> Q = std::vector<double>(BufferSamples, 0.0);
};

// One sample per symbol at the given phase, zeros in between: the energy peaks at that
// phase and is least at the earliest other phase.
inline Window ImpulseWindow(const std::function<Symbol(int)>& symbolAt, int phase) {
  Window window;
  for (int m = 0; m < BufferSymbols; ++m) {
    const Symbol x = symbolAt(m);
    window.I[SamplesPerSymbol * m + phase] = x.I;
    window.Q[SamplesPerSymbol * m + phase] = x.Q;
  }
  return window;
}

// Raised-cosine pulse, t in symbols. Zero at every non-zero whole symbol, so sampling
// at the symbol instants gives the transmitted points.
inline double RaisedCosine(double t, double rolloff) {
  if (t == 0.0) return 1.0;
  const double sinc = std::sin(Pi * t) / (Pi * t);
  return sinc * std::cos(Pi * rolloff * t) / (1.0 - 4.0 * rolloff * rolloff * t * t);
}

struct ShapedSignal {
  double Amplitude = 1000.0;
  double CarrierRadians = 0.0;
  int SymbolPhase = 0;      // sample of each 8 that falls on the symbol instant
  double NoiseSigma = 0.0;  // per component, in units of Amplitude
  uint32_t NoiseSeed = 1;
  int FilledSamples = BufferSamples;  // samples from here on stay zero
};

// Raised-cosine shaped QPSK (rolloff 0.35, pulses cut at +-6 symbols), rotated by a
// fixed carrier phase, with optional white Gaussian noise.
inline Window ShapedWindow(const Stream& stream, const ShapedSignal& signal) {
  constexpr double Rolloff = 0.35;
  constexpr int Span = 6;
  Window window;
  std::mt19937 rng(signal.NoiseSeed);
  std::normal_distribution<double> noise(0.0, signal.NoiseSigma * signal.Amplitude);
  for (int n = 0; n < signal.FilledSamples; ++n) {
    const double time = static_cast<double>(n - signal.SymbolPhase) / SamplesPerSymbol;
    const int nearest = static_cast<int>(std::floor(time));
    Symbol sum;
    for (int m = nearest - Span; m <= nearest + Span + 1; ++m) {
      const double h = RaisedCosine(time - m, Rolloff);
      const Symbol point = DibitPoint(stream.At(m));
      sum.I += point.I * h;
      sum.Q += point.Q * h;
    }
    const Symbol rotated = Rotate(sum, signal.CarrierRadians);
    window.I[n] = signal.Amplitude * rotated.I;
    window.Q[n] = signal.Amplitude * rotated.Q;
    if (signal.NoiseSigma > 0.0) {
      window.I[n] += noise(rng);
      window.Q[n] += noise(rng);
    }
  }
  return window;
}

}  // namespace quillon::test
