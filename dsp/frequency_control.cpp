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

// The running result of the peak search: the bin of largest power so far (-1: none
// above 0.0).
struct PeakSearch {
  double best = 0.0;
  int bestBin = -1;
};

// Scans bins from..to-1 upwards (to - from a multiple of 8). A bin wins only with
// strictly more power than every bin before it. Whole vectors of powers are first
// compared with the best so far; only a vector holding a larger power is scanned bin by
// bin, with the same power expression, so the result is that of the plain scan. (A
// NaN power never wins: it is neither greater than the best nor raises the vector's
// maximum.)
template <int Width>
QUILLON_INLINE void ScanPeakLoop(const double* re, const double* im, int from, int to,
                                 PeakSearch& search) {
  using Vector = Lanes<Width>;
  for (int first = from; first < to; first += Width) {
    Vector valueRe, valueIm;
    LoadLanes<Width>(valueRe, re + first);
    LoadLanes<Width>(valueIm, im + first);
    const Vector power = valueRe * valueRe + valueIm * valueIm;
    double largest = search.best;
    for (int lane = 0; lane < Width; ++lane) {
      largest = power[lane] > largest ? power[lane] : largest;
    }
    if (!(largest > search.best)) continue;
    for (int i = first; i < first + Width; ++i) {
      const double binPower = re[i] * re[i] + im[i] * im[i];
      if (binPower > search.best) {
        search.best = binPower;
        search.bestBin = i;
      }
    }
  }
}

QUILLON_VECTOR_VARIANTS(ScanPeak, ScanPeakLoop)

// Fourth power of the baseband window, elements 0..16383.
template <int Width>
QUILLON_INLINE void FourthPowerLoop(const double* baseI, const double* baseQ, double* specRe,
                                    double* specIm) {
  using Vector = Lanes<Width>;
  for (int j = 0; j < SpectrumLength; j += Width) {
    Vector a, b;
    LoadLanes<Width>(a, baseI + j);
    LoadLanes<Width>(b, baseQ + j);
    const Vector p = a * a - b * b;
    const Vector q = 2.0 * a * b;
    StoreLanes<Width>(specRe + j, p * p - q * q);
    StoreLanes<Width>(specIm + j, 2.0 * p * q);
  }
}

QUILLON_VECTOR_VARIANTS(FourthPower, FourthPowerLoop)

}  // namespace

int FindSpectrumPeak(std::span<const double> specRe, std::span<const double> specIm) {
  RequireLength(specRe, SpectrumLength, "FindSpectrumPeak", "specRe");
  RequireLength(specIm, SpectrumLength, "FindSpectrumPeak", "specIm");
  PeakSearch search;
  ScanPeak(specRe.data(), specIm.data(), 0, SearchLowEnd, search);
  ScanPeak(specRe.data(), specIm.data(), SearchHighStart, SpectrumLength, search);
  return search.bestBin;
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
  FourthPower(baseI.data(), baseQ.data(), specRe.data(), specIm.data());
  Fft(specRe, specIm, SpectrumLength, fftOrder, tables);
  return PeakBinToOffsetHz(FindSpectrumPeak(specRe, specIm));
}

namespace {

// Samples corrected side by side, one per lane, each lane with its own phase counter:
// one counter alone would chain every sample to the previous one's modular addition.
template <int Width>
QUILLON_INLINE void CorrectWindowLoop(int step, const double* baseI, const double* baseQ,
                                      double* workI, double* workQ, const double* sinCos) {
  using Vector = Lanes<Width>;
  using Phases = LaneIntegers<Width>;
  static_assert(CorrectedSamples % Width == 0);
  Phases phase;
  for (int lane = 0; lane < Width; ++lane) {
    phase[lane] = static_cast<int64_t>(step) * lane % CorrectionTableLength;
  }
  const int64_t jump = static_cast<int64_t>(step) * Width % CorrectionTableLength;
  for (int n = 0; n < CorrectedSamples; n += Width) {
    Vector valueI, valueQ, s, c;
    LoadLanes<Width>(valueI, baseI + n);
    LoadLanes<Width>(valueQ, baseQ + n);
    for (int lane = 0; lane < Width; ++lane) {
      s[lane] = sinCos[2 * phase[lane]];
      c[lane] = sinCos[2 * phase[lane] + 1];
    }
    StoreLanes<Width>(workI + n, valueI * s - valueQ * c);
    StoreLanes<Width>(workQ + n, valueI * c + valueQ * s);
    const Phases next = phase + jump;
    phase = next >= CorrectionTableLength ? next - CorrectionTableLength : next;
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
