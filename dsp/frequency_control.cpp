#include "dsp/frequency_control.h"

#include "dsp/constants.h"

namespace quillon {

namespace {

constexpr int SearchLowEnd = 3000;      // bins 0..2999
constexpr int SearchHighStart = 13384;  // bins 13384..16383
constexpr int FoldBin = 8192;
constexpr double HzPerBin = 0.687;      // 45000 / 16384 / 4, to three decimals
constexpr int CorrectedSamples = WindowSamples;

}  // namespace

int FindSpectrumPeak(std::span<const double> specRe, std::span<const double> specIm) {
  double best = 0.0;
  int bestBin = -1;
  auto scan = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const double power = specRe[i] * specRe[i] + specIm[i] * specIm[i];
      if (power > best) {
        best = power;
        bestBin = i;
      }
    }
  };
  scan(0, SearchLowEnd);
  scan(SearchHighStart, SpectrumLength);
  return bestBin;
}

int PeakBinToOffsetHz(int bin) {
  if (bin > FoldBin) {
    bin -= SpectrumLength;
  }
  return static_cast<int>(-bin * HzPerBin);
}

int EstimateOffset(std::span<const double> baseI, std::span<const double> baseQ,
                   std::span<double> specRe, std::span<double> specIm,
                   std::span<int32_t> fftOrder, const DspTables& tables) {
  for (int j = 0; j < SpectrumLength; ++j) {
    const double a = baseI[j];
    const double b = baseQ[j];
    const double p = a * a - b * b;
    const double q = 2.0 * a * b;
    specRe[j] = p * p - q * q;
    specIm[j] = 2.0 * p * q;
  }
  Fft(specRe, specIm, SpectrumLength, fftOrder, tables);
  return PeakBinToOffsetHz(FindSpectrumPeak(specRe, specIm));
}

void CorrectOffset(int offsetHz, std::span<const double> baseI, std::span<const double> baseQ,
                   std::span<double> workI, std::span<double> workQ, const DspTables& tables) {
  // theta(n) = f * (-2*pi) * n / 45000 depends only on (f * n) mod 45000, which
  // advances by f mod 45000 from one sample to the next.
  const int step = (offsetHz % CorrectionTableLength + CorrectionTableLength) %
                   CorrectionTableLength;
  const double* sinTable = tables.correctionSin.data();
  const double* cosTable = tables.correctionCos.data();
  int phase = 0;
  for (int n = 0; n < CorrectedSamples; ++n) {
    const double valueI = baseI[n];
    const double valueQ = baseQ[n];
    const double s = sinTable[phase];
    const double c = cosTable[phase];
    workI[n] = valueI * s - valueQ * c;
    workQ[n] = valueI * c + valueQ * s;
    phase += step;
    if (phase >= CorrectionTableLength) {
      phase -= CorrectionTableLength;
    }
  }
}

}  // namespace quillon
