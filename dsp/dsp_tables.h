#pragma once
// Oscillator and twiddle tables, built once at start-up and only read by the
// per-block stages. Every entry equals the direct evaluation of its angle
// formula within floating-point rounding.

#include <vector>

namespace quillon {

// Both IF mixers repeat every 15 samples (12000/45000 = 4/15 and 24000/45000 = 8/15
// of a turn per sample). The mixer tables span a whole number of periods so that a
// chunk of this many samples starting at a multiple of it lines up with them.
inline constexpr int IfMixerPeriod = 15;
inline constexpr int IfChunkSamples = 720;

// The correction angle repeats when f * n advances by the sample rate.
inline constexpr int CorrectionTableLength = 45000;

struct DspTables {
  // Members are private to dsp/ in practice: only BuildDspTables writes them.

  // FFT twiddles grouped by butterfly span h = 1, 2, 4, ..., SpectrumLength / 2:
  // entry h - 1 + j holds cos / sin of 2*pi*j / (2h) for j = 0..h-1, so that one
  // stage reads its twiddles contiguously, whatever the transform length.
  std::vector<double> twiddleCos, twiddleSin;
  // Same layout, cos / sin of 3 * 2*pi*j / (2h): the third twiddle of a stage pair.
  std::vector<double> twiddle3Cos, twiddle3Sin;

  // IF mixers for n = 0..IfChunkSamples-1: sin and cos of n * (-75398.22368615503) / 45000
  // (first) and n * 150796.44737231007 / 45000 (second), evaluated at n mod 15, which
  // differs from n by whole turns and keeps the angle small.
  std::vector<double> firstMixerSin, firstMixerCos;
  std::vector<double> secondMixerSin, secondMixerCos;

  // Frequency correction: entries 2k and 2k + 1 hold sin and cos of k * (-2*pi) / 45000,
  // the angle of sample n at f Hz when k = (f * n) mod 45000. Paired, so that one
  // sample's lookup touches one cache line of this 720 KB table.
  std::vector<double> correctionSinCos;
};

// Fills every table. Allocates; call once before the first block.
void BuildDspTables(DspTables& tables);

}  // namespace quillon
