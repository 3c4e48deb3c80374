/*
 * Estimates a carrier offset and rotates the samples to remove it. EstimateOffset writes the
 * fourth power of the baseband into the spectrum arrays, transforms them in place, finds the
 * strongest bin near zero frequency and converts it to Hz. CorrectOffset takes such a value and
 * turns each sample by a table angle. The baseband input is only read, so the same samples can
 * serve both steps.
 */
#include "dsp/frequency_control.h"

#include <cstdint>

#include "dsp/buffer_checks.h"
#include "dsp/constants.h"
#include "dsp/vec/vec.h"

namespace quillon {

namespace {

constexpr int SearchLowEnd = 3000;      // bins 0..2999
// 16384 - 3000: the upper range holds the negative frequencies -3000..-1, which the transform
// places at its end.
constexpr int SearchHighStart = 13384;  // bins 13384..16383
constexpr int FoldBin = 8192;
// The fourth power multiplies a carrier offset by four, hence the division by 4.
constexpr double HzPerBin = 0.687;  // 45000 / 16384 / 4, to three decimals
constexpr int CorrectedSamples = WindowSamples;

}  // namespace

int FindSpectrumPeak(std::span<const double> specRe, std::span<const double> specIm) {
  RequireLength(specRe, SpectrumLength, "FindSpectrumPeak", "specRe");
  RequireLength(specIm, SpectrumLength, "FindSpectrumPeak", "specIm");
  // One scan over both ranges: the low one first.
  vec::Peak peak;
  // Both calls share one peak, so the second range has to beat the best power of the first.
  vec::FindLargestPower(specRe.data(), specIm.data(), 0, SearchLowEnd, peak);
  vec::FindLargestPower(specRe.data(), specIm.data(), SearchHighStart, SpectrumLength, peak);
  return peak.index;
}

int PeakBinToOffsetHz(int bin) {
  if (bin > FoldBin) {
    bin -= SpectrumLength;
  }
  // The minus sign gives the shift that cancels the offset: bin 100 yields -68, and bin 16384 -
  // 100 yields +68.
  return static_cast<int>(-bin * HzPerBin);
}

int EstimateOffset(std::span<const double> baseI, std::span<const double> baseQ,
                   std::span<double> specRe, std::span<double> specIm, std::span<int32_t> fftOrder,
                   const DspTables& tables) {
  RequireLength(baseI, SpectrumLength, "EstimateOffset", "baseI");
  RequireLength(baseQ, SpectrumLength, "EstimateOffset", "baseQ");
  RequireLength(specRe, SpectrumLength, "EstimateOffset", "specRe");
  RequireLength(specIm, SpectrumLength, "EstimateOffset", "specIm");
  vec::FourthPower(baseI.data(), baseQ.data(), specRe.data(), specIm.data(), SpectrumLength);
  // Fft itself checks the length of fftOrder and the tables; the spectrum arrays are already
  // overwritten by then.
  Fft(specRe, specIm, SpectrumLength, fftOrder, tables);
  return PeakBinToOffsetHz(FindSpectrumPeak(specRe, specIm));
}

void CorrectOffset(int offsetHz, std::span<const double> baseI, std::span<const double> baseQ,
                   std::span<double> workI, std::span<double> workQ, const DspTables& tables) {
  RequireLength(baseI, CorrectedSamples, "CorrectOffset", "baseI");
  RequireLength(baseQ, CorrectedSamples, "CorrectOffset", "baseQ");
  RequireLength(workI, CorrectedSamples, "CorrectOffset", "workI");
  RequireLength(workQ, CorrectedSamples, "CorrectOffset", "workQ");
  RequireTable(tables.correctionSinCos, 2 * CorrectionTableLength, "CorrectOffset");
  // theta(n) = f * (-2*pi) * n / 45000 depends only on k = (f * n) mod 45000, which
  // advances by f mod 45000 from one sample to the next; the table holds the angle of k.
  const int step =
      (offsetHz % CorrectionTableLength + CorrectionTableLength) % CorrectionTableLength;
  // The step is brought into 0..44999 because % keeps the sign of a negative offset: -1 Hz becomes
  // 44999, and 50000 Hz becomes 5000.
  vec::RotateBySteps(baseI.data(), baseQ.data(), tables.correctionSinCos.data(),
                     CorrectionTableLength, step, workI.data(), workQ.data(), CorrectedSamples);
}

}  // namespace quillon
