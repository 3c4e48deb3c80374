#pragma once
// Carrier-offset estimation from the fourth-power spectrum, and its removal.

#include <cstdint>
#include <span>

#include "dsp/dsp_tables.h"

namespace quillon {

// In-place forward, unscaled radix-2 transform of N = 2^S points (N <= SpectrumLength),
// result in natural order. order[] receives the bit-reversal index table (order[0] stays 0).
void Fft(std::span<double> re, std::span<double> im, int N, std::span<int32_t> order,
         const DspTables& tables);

// Reads baseI/baseQ 0..16383, uses specRe/specIm/fftOrder as work arrays and
// returns the offset estimate in Hz (-2060..+2061).
int EstimateOffset(std::span<const double> baseI, std::span<const double> baseQ,
                   std::span<double> specRe, std::span<double> specIm,
                   std::span<int32_t> fftOrder, const DspTables& tables);

// Shifts baseI/baseQ 0..14399 by +offsetHz (and a quarter turn) into workI/workQ 0..14399.
void CorrectOffset(int offsetHz, std::span<const double> baseI, std::span<const double> baseQ,
                   std::span<double> workI, std::span<double> workQ, const DspTables& tables);

}  // namespace quillon
