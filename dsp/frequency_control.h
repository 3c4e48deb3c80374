#pragma once
// Carrier-offset estimation from the fourth-power spectrum, and its removal.

#include <cstdint>
#include <span>

#include "dsp/dsp_tables.h"

namespace quillon {

// In-place forward, unscaled radix-2 transform of N = 2^S points (N <= SpectrumLength),
// result in natural order. order[] receives the bit-reversal index table (order[0] stays 0).
// re, im and order need N elements. Throws std::invalid_argument for an N that is not a
// power of two in 1..SpectrumLength or for arrays shorter than N.
void Fft(std::span<double> re, std::span<double> im, int N, std::span<int32_t> order,
         const DspTables& tables);

// Reads baseI/baseQ 0..16383, uses specRe/specIm/fftOrder as work arrays and
// returns the offset estimate in Hz (-2060..+2061). Throws std::invalid_argument for an
// array shorter than 16384 elements or tables that are not built.
int EstimateOffset(std::span<const double> baseI, std::span<const double> baseQ,
                   std::span<double> specRe, std::span<double> specIm, std::span<int32_t> fftOrder,
                   const DspTables& tables);

// The two halves of the estimate after the transform, exposed for testing.
// FindSpectrumPeak: the bin of largest power among 0..2999, then 13384..16383, each
// range scanned upwards; a bin wins only with strictly more power than every bin before
// it, so among equal powers the first scanned stays. -1 when no bin has power above 0.
int FindSpectrumPeak(std::span<const double> specRe, std::span<const double> specIm);
// Folds a bin above 8192 to bin - 16384 and converts it to Hz: -bin * 0.687, truncated
// toward zero. -1 (no peak) gives 0.
int PeakBinToOffsetHz(int bin);

// Shifts baseI/baseQ 0..14399 by +offsetHz (and a quarter turn) into workI/workQ 0..14399.
// Any int offset is accepted; the angle is reduced exactly, so no overflow for large |f|.
// Throws std::invalid_argument for an array shorter than 14400 elements or tables that
// are not built.
void CorrectOffset(int offsetHz, std::span<const double> baseI, std::span<const double> baseQ,
                   std::span<double> workI, std::span<double> workQ, const DspTables& tables);

}  // namespace quillon
