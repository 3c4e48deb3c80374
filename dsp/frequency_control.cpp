#include "dsp/frequency_control.h"

#include <cstdint>

#include "dsp/buffer_checks.h"
#include "dsp/constants.h"
#include "dsp/vector_clones.h"

namespace quillon {

namespace {

constexpr int SearchLowEnd = 3000;      // bins 0..2999
constexpr int SearchHighStart = 13384;  // bins 13384..16383
constexpr int FoldBin = 8192;
constexpr double HzPerBin = 0.687;  // 45000 / 16384 / 4, to three decimals
constexpr int CorrectedSamples = WindowSamples;

}  // namespace

int FindSpectrumPeak(std::span<const double> specRe, std::span<const double> specIm) {
  RequireLength(specRe, SpectrumLength, "FindSpectrumPeak", "specRe");
  RequireLength(specIm, SpectrumLength, "FindSpectrumPeak", "specIm");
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
                   std::span<double> specRe, std::span<double> specIm, std::span<int32_t> fftOrder,
                   const DspTables& tables) {
  RequireLength(baseI, SpectrumLength, "EstimateOffset", "baseI");
  RequireLength(baseQ, SpectrumLength, "EstimateOffset", "baseQ");
  RequireLength(specRe, SpectrumLength, "EstimateOffset", "specRe");
  RequireLength(specIm, SpectrumLength, "EstimateOffset", "specIm");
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

namespace {

// Samples corrected side by side, each with its own phase counter: one counter alone
// would chain every sample to the previous one's modular addition.
constexpr int CorrectionLanes = 8;
static_assert(CorrectedSamples % CorrectionLanes == 0);

template <int Width>
QUILLON_INLINE void CorrectWindowLoop(int step, const double* baseI, const double* baseQ, double* workI, double* workQ,
                   const double* sinCos) {
  int phase[CorrectionLanes];
  for (int lane = 0; lane < CorrectionLanes; ++lane) {
    phase[lane] = static_cast<int>(static_cast<int64_t>(step) * lane % CorrectionTableLength);
  }
  const int jump =
      static_cast<int>(static_cast<int64_t>(step) * CorrectionLanes % CorrectionTableLength);
  for (int n = 0; n < CorrectedSamples; n += CorrectionLanes) {
    for (int lane = 0; lane < CorrectionLanes; ++lane) {
      const double valueI = baseI[n + lane];
      const double valueQ = baseQ[n + lane];
      const double s = sinCos[2 * phase[lane]];
      const double c = sinCos[2 * phase[lane] + 1];
      workI[n + lane] = valueI * s - valueQ * c;
      workQ[n + lane] = valueI * c + valueQ * s;
      const int next = phase[lane] + jump;
      phase[lane] = next >= CorrectionTableLength ? next - CorrectionTableLength : next;
    }
  }
}

QUILLON_VECTOR_VARIANTS(CorrectWindow, CorrectWindowLoop)

}  // namespace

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
  CorrectWindow(step, baseI.data(), baseQ.data(), workI.data(), workQ.data(),
                tables.correctionSinCos.data());
}

}  // namespace quillon
