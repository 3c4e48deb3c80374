#pragma once
// Synthesis of the air interface as a stereo 16-bit recording at 45000 frames/s:
// Gray-mapped QPSK on (+-1, +-1), 8 samples per symbol, raised-cosine pulses,
// continuous bursts of 450 symbols with a sync word at burst positions 201..248.
// Plain C++; the generator tool and the tests share it. Output depends only on
// the options (seed included), not on the standard library's distributions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "tools/format_names.h"

namespace quillon {

inline constexpr int GenSamplesPerSymbol = 8;
inline constexpr int GenPulseSpanSymbols = 8;  // pulse truncated to +-8 symbols
inline constexpr double GenIfCarrierHz = 12000.0;

struct SignalOptions {
  int Format = 0;         // InputFormat layout 0..3 (dsp/front_end.h)
  double OffsetHz = 0.0;  // carrier offset from 0 Hz (I/Q) or from +12000 Hz (IF)
  double PhaseDeg = 0.0;  // carrier phase at sample 0, degrees
  bool AddNoise = false;
  double EsN0Db = 100.0;    // symbol energy to noise density, dB (only with AddNoise)
  double Amplitude = 0.25;  // an ideal symbol's I and Q components, fraction of full scale
  double Rolloff = 0.35;    // raised-cosine roll-off, 0..1
  int TimingSamples = 0;    // symbol centres at samples 8k + TimingSamples, 0..7
  uint64_t Seed = 1;
};

// Uniform and Gaussian variates from explicit formulas over the engine's bits,
// so that a seed gives the same recording with any standard library.
struct GaussianSource {
  std::mt19937_64 Engine;
  bool HasSpare = false;
  double Spare = 0.0;
};

// (0, 1], 53 random bits.
double UniformOpenClosed(std::mt19937_64& engine);
// Standard normal by the Box-Muller transform, two variates per pair of uniforms.
double StandardNormal(GaussianSource& source);

// Gray mapping: the high bit of the dibit is set when I is negative, the low bit when Q is.
inline double DibitI(int dibit) { return (dibit & 2) ? -1.0 : 1.0; }
inline double DibitQ(int dibit) { return (dibit & 1) ? -1.0 : 1.0; }

// Dibit k (0..47) of sync word 1 or 2, in transmission order.
int GeneratorSyncDibit(int word, int k);

// The raised-cosine pulse sampled at 8 samples per symbol over +-GenPulseSpanSymbols,
// peak 1 at the centre tap; beta = 0 gives the sinc pulse.
std::vector<double> RaisedCosineTaps(double rolloff);

struct TransmittedSymbol {
  int64_t Index;  // symbol index; symbol k is centred on sample 8k + TimingSamples
  uint8_t Dibit;
  int16_t BurstPosition;  // 0..449
  int8_t SyncWord;        // 1 or 2: the word of this symbol's burst
};

struct SignalGenerator {
  SignalOptions Options;
  std::vector<double> PulseTaps;
  std::mt19937_64 SymbolEngine;
  GaussianSource Noise;
  double NoiseSigma = 0.0;  // per real component, in units of an ideal symbol component
  // Symbols q - span .. q + span are needed for the samples of symbol period q.
  static constexpr int HistoryLength = 2 * GenPulseSpanSymbols + 2;
  std::array<double, HistoryLength> HistoryI{}, HistoryQ{};
  int64_t NextSymbolIndex = 0;  // the next symbol to draw
  int CurrentWord = 1;
  int64_t NextSample = 0;  // index of the next frame to write
  std::size_t ClippedSamples = 0;
  std::vector<TransmittedSymbol>* Transmitted = nullptr;  // optional log of every drawn symbol
};

// Validates nothing: the caller checks ranges. Allocates (pulse taps).
void InitSignalGenerator(SignalGenerator& generator, const SignalOptions& options);

// Fills interleaved left/right frames (frames.size() / 2 of them) with the next
// part of the recording. Values beyond full scale are saturated and counted in
// ClippedSamples.
void GenerateFrames(SignalGenerator& generator, std::span<int16_t> frames);

// Es per complex noise density: mean symbol energy |a|^2 = 2 times the pulse energy,
// against complex white noise of variance N0 per sample. In the IF formats the
// real noise has variance N0 / 4, which gives the same N0 after conversion to baseband.
double NoiseSigmaFor(const std::vector<double>& pulseTaps, double esN0Db,
                     bool intermediateFrequency);

}  // namespace quillon
