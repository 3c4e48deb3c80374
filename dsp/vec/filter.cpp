// The filter primitive: a fixed tap set over sliding windows. The lanes hold neighbouring
// outputs n, each summing its own terms from 0.0 in increasing k, as the scalar form does.

#include "dsp/vec/lanes.h"

namespace quillon::vec {

namespace scalar {

void FilterPair(const double* taps, int tapCount, const double* xI, const double* xQ, double* yI,
                double* yQ, int from, int to) {
  for (int n = from; n < to; ++n) {
    double sumI = 0.0;
    double sumQ = 0.0;
    for (int k = 0; k < tapCount && k <= n; ++k) {
      sumI += taps[k] * xI[n - k];
      sumQ += taps[k] * xQ[n - k];
    }
    yI[n] = sumI;
    yQ[n] = sumQ;
  }
}

}  // namespace scalar

namespace {

// Outputs n..n + Vectors * Width - 1, all taps in reach (n >= tapCount - 1).
template <int Width, int Vectors>
QUILLON_LANE_INLINE void FilterVectors(const double* taps, int tapCount, const double* xI,
                                       const double* xQ, double* yI, double* yQ, int n) {
  using Vector = Lanes<Width>;
  Vector sumI[Vectors];
  Vector sumQ[Vectors];
  for (int v = 0; v < Vectors; ++v) {
    sumI[v] = Vector{};
    sumQ[v] = Vector{};
  }
  for (int k = 0; k < tapCount; ++k) {
    const double tap = taps[k];
    for (int v = 0; v < Vectors; ++v) {
      Vector valueI, valueQ;
      Load(valueI, xI + n - k + v * Width);
      Load(valueQ, xQ + n - k + v * Width);
      sumI[v] += tap * valueI;
      sumQ[v] += tap * valueQ;
    }
  }
  for (int v = 0; v < Vectors; ++v) {
    Store(yI + n + v * Width, sumI[v]);
    Store(yQ + n + v * Width, sumQ[v]);
  }
}

// Enough independent sums to keep the adder busy without running out of registers: four
// vectors of the I and of the Q sums, six with the 32 registers of AVX-512.
template <int Width>
constexpr int BlockVectors = Width == 8 ? 6 : 4;

template <int Width>
QUILLON_LANE_INLINE void FilterPairLanes(const double* taps, int tapCount, const double* xI,
                                         const double* xQ, double* yI, double* yQ, int from,
                                         int to) {
  // Outputs before tapCount - 1 see fewer than all taps.
  int n = from;
  if (n < tapCount - 1) {
    const int end = tapCount - 1 < to ? tapCount - 1 : to;
    scalar::FilterPair(taps, tapCount, xI, xQ, yI, yQ, n, end);
    n = end;
  }
  constexpr int Block = BlockVectors<Width> * Width;
  for (; n + Block <= to; n += Block) {
    FilterVectors<Width, BlockVectors<Width>>(taps, tapCount, xI, xQ, yI, yQ, n);
  }
  for (; n + Width <= to; n += Width) {
    FilterVectors<Width, 1>(taps, tapCount, xI, xQ, yI, yQ, n);
  }
  scalar::FilterPair(taps, tapCount, xI, xQ, yI, yQ, n, to);
}

QUILLON_VEC_BUILDS(FilterPair, FilterPairLanes)

}  // namespace

void FilterPair(const double* taps, int tapCount, const double* xI, const double* xQ, double* yI,
                double* yQ, int from, int to) {
  QUILLON_VEC_RUN(FilterPair, scalar::FilterPair, taps, tapCount, xI, xQ, yI, yQ, from, to);
}

}  // namespace quillon::vec
