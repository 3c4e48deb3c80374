// Sums and searches. Where a vector form changes the order of additions or comparisons, the
// comment beside it says why the result is still the scalar form's, bit for bit.

#include <cmath>

#include "dsp/vec/lanes.h"

namespace quillon::vec {

namespace scalar {

double SumAbsolute(const double* x, int count) {
  double sum = 0.0;
  for (int n = 0; n < count; ++n) sum += std::fabs(x[n]);
  return sum;
}

void SumAbsoluteColumns(const double* i, const double* q, int rows, int columns, double* sums) {
  for (int c = 0; c < columns; ++c) {
    double sum = 0.0;
    for (int r = 0; r < rows; ++r) {
      sum += std::fabs(i[columns * r + c]) + std::fabs(q[columns * r + c]);
    }
    sums[c] = sum;
  }
}

void FindLargestPower(const double* re, const double* im, int from, int to, Peak& peak) {
  for (int n = from; n < to; ++n) {
    const double power = re[n] * re[n] + im[n] * im[n];
    if (power > peak.power) {
      peak.power = power;
      peak.index = n;
    }
  }
}

int FirstLargest(const double* values, int count) {
  double best = 0.0;
  int index = -1;
  for (int n = 0; n < count; ++n) {
    if (values[n] > best) {
      best = values[n];
      index = n;
    }
  }
  return index;
}

void CorrelationPowers(const double* signal, const double* ref1, const double* ref2, int length,
                       int count, double* powers) {
  for (int c = 0; c < count; ++c) {
    double power[2];
    for (int r = 0; r < 2; ++r) {
      const double* ref = r == 0 ? ref1 : ref2;
      double re = 0.0;
      double im = 0.0;
      for (int k = 0; k < length; ++k) {
        const double sRe = signal[2 * (c + k)];
        const double sIm = signal[2 * (c + k) + 1];
        re += sRe * ref[2 * k] + sIm * ref[2 * k + 1];
        im += sIm * ref[2 * k] - sRe * ref[2 * k + 1];
      }
      power[r] = re * re + im * im;
    }
    powers[c] = power[0] < power[1] ? power[1] : power[0];
  }
}

}  // namespace scalar

namespace {

// ---- SumAbsolute

// Values that are whole multiples of 2^-15 (int16 / 32768, as captured samples are), counted
// in those steps, give partial sums that are whole numbers below 2^53 as long as each value
// stays below 2^32 steps: a double holds them exactly, no addition rounds, and the sum does
// not depend on the order of the additions. Any other value takes the sum in order.
constexpr double StepsPerUnit = 32768.0;
constexpr double LargestWholeSteps = 4294967296.0;  // 2^32
constexpr int MaxWholeStepValues = 1 << 20;         // keeps the sum below 2^53
// (s + 2^52) - 2^52 rounds s (0 <= s <= 2^51) to a whole number.
constexpr double WholeNumberRounder = 4503599627370496.0;
constexpr int SumVectors = 4;  // independent sums, to keep the adder busy

// The test needs no comparison per lane: a value off a whole number leaves a difference
// after rounding, and the differences' magnitudes add up to more than zero (a NaN or an
// infinity makes that sum NaN); the largest value is checked against the bound once.
template <int Width>
QUILLON_LANE_INLINE double SumAbsoluteLanes(const double* x, int count) {
  using Vector = Lanes<Width>;
  if (count % (Width * SumVectors) != 0 || count > MaxWholeStepValues) {
    return scalar::SumAbsolute(x, count);
  }
  Vector sums[SumVectors] = {};
  Vector offWhole = {};
  Vector largest = {};
  for (int n = 0; n < count; n += Width * SumVectors) {
    for (int v = 0; v < SumVectors; ++v) {
      Vector value;
      Load(value, x + n + v * Width);
      Absolute<Width>(value, value);
      const Vector steps = value * StepsPerUnit;
      Vector offBy = (steps + WholeNumberRounder) - WholeNumberRounder - steps;
      Absolute<Width>(offBy, offBy);
      offWhole += offBy;
      largest = largest < steps ? steps : largest;
      sums[v] += steps;
    }
  }
  for (int lane = 0; lane < Width; ++lane) {
    if (!(offWhole[lane] == 0.0 && largest[lane] <= LargestWholeSteps)) {
      return scalar::SumAbsolute(x, count);
    }
  }
  double total = 0.0;
  for (int v = 0; v < SumVectors; ++v) {
    for (int lane = 0; lane < Width; ++lane) total += sums[v][lane];
  }
  return total / StepsPerUnit;
}

// ---- SumAbsoluteColumns

constexpr int MaxColumns = 16;

// The columns side by side in the lanes, each summed in order of the rows.
template <int Width>
QUILLON_LANE_INLINE void SumAbsoluteColumnsLanes(const double* i, const double* q, int rows,
                                                 int columns, double* sums) {
  using Vector = Lanes<Width>;
  if (columns % Width != 0 || columns > MaxColumns) {
    scalar::SumAbsoluteColumns(i, q, rows, columns, sums);
    return;
  }
  const int vectors = columns / Width;
  Vector total[MaxColumns / Width] = {};
  for (int r = 0; r < rows; ++r) {
    for (int v = 0; v < vectors; ++v) {
      Vector valueI, valueQ;
      Load(valueI, i + columns * r + v * Width);
      Load(valueQ, q + columns * r + v * Width);
      Absolute<Width>(valueI, valueI);
      Absolute<Width>(valueQ, valueQ);
      total[v] += valueI + valueQ;
    }
  }
  for (int v = 0; v < vectors; ++v) Store(sums + v * Width, total[v]);
}

// ---- FindLargestPower

// Whole vectors of powers are first compared with the best so far; only a vector holding a
// larger power is scanned element by element, in order, with the same power expression.
// (A NaN power neither wins nor raises the vector's largest.)
template <int Width>
QUILLON_LANE_INLINE void FindLargestPowerLanes(const double* re, const double* im, int from, int to,
                                               Peak& peak) {
  using Vector = Lanes<Width>;
  int n = from;
  for (; n + Width <= to; n += Width) {
    Vector valueRe, valueIm;
    Load(valueRe, re + n);
    Load(valueIm, im + n);
    const Vector power = valueRe * valueRe + valueIm * valueIm;
    double largest = peak.power;
    for (int lane = 0; lane < Width; ++lane) {
      largest = power[lane] > largest ? power[lane] : largest;
    }
    if (largest > peak.power) scalar::FindLargestPower(re, im, n, n + Width, peak);
  }
  scalar::FindLargestPower(re, im, n, to, peak);
}

// ---- FirstLargest

// The scan "best = 0; a value wins when strictly greater than the best so far" ends on the
// first index of the largest value above 0. So: the largest value first, lane by lane, then
// the first index holding it.
template <int Width>
QUILLON_LANE_INLINE int FirstLargestLanes(const double* values, int count) {
  using Vector = Lanes<Width>;
  Vector largest = {};
  int n = 0;
  for (; n + Width <= count; n += Width) {
    Vector value;
    Load(value, values + n);
    largest = value > largest ? value : largest;
  }
  double best = 0.0;
  for (int lane = 0; lane < Width; ++lane) best = largest[lane] > best ? largest[lane] : best;
  for (; n < count; ++n) best = values[n] > best ? values[n] : best;
  if (!(best > 0.0)) return -1;
  int index = 0;
  while (!(values[index] == best)) ++index;
  return index;
}

// ---- CorrelationPowers

// With references of components exactly +-1, every correlation term
// s.re*r.re + s.im*r.im or s.im*r.re - s.re*r.im is one of A = s.re + s.im, B = s.im - s.re,
// -A or -B, bit for bit: the products are exact and rounding is symmetric in sign. (A zero
// term may differ in its sign, which leaves a sum that starts at +0.0 unchanged.) The sums
// then need only additions of those four rows, taken for several starts side by side, each
// start's terms still added in order of k. Other references, and sizes beyond the rows
// held here, take the scalar form.
enum TermRow { PlusA, PlusB, MinusA, MinusB, TermRows };

constexpr int MaxLength = 32;
constexpr int MaxCount = 2048;
// Starts computed together, one per lane, two vectors at a time: eight (sixteen with
// AVX-512) independent sums of each kind keep the adder busy.
constexpr int GroupVectors = 2;
constexpr int RowLength = MaxCount + GroupVectors * 8 + MaxLength;

bool HasUnitPoints(const double* ref, int length) {
  for (int n = 0; n < 2 * length; ++n) {
    if (ref[n] != 1.0 && ref[n] != -1.0) return false;
  }
  return true;
}

// Where the real and the imaginary sum of reference point k read: the start of its row.
struct TermOffsets {
  int real[MaxLength];
  int imaginary[MaxLength];
};

TermOffsets ChooseTerms(const double* ref, int length) {
  TermOffsets offsets{};
  for (int k = 0; k < length; ++k) {
    const bool realPositive = ref[2 * k] > 0.0;
    const bool imaginaryPositive = ref[2 * k + 1] > 0.0;
    TermRow real, imaginary;
    if (realPositive && imaginaryPositive) {  // s.re + s.im, s.im - s.re
      real = PlusA;
      imaginary = PlusB;
    } else if (realPositive) {  // s.re - s.im, s.im + s.re
      real = MinusB;
      imaginary = PlusA;
    } else if (imaginaryPositive) {  // -s.re + s.im, -s.im - s.re
      real = PlusB;
      imaginary = MinusA;
    } else {  // -s.re - s.im, -s.im + s.re
      real = MinusA;
      imaginary = MinusB;
    }
    offsets.real[k] = real * RowLength + k;
    offsets.imaginary[k] = imaginary * RowLength + k;
  }
  return offsets;
}

template <int Width>
QUILLON_LANE_INLINE void GroupPowers(const double* rows, const TermOffsets& word1,
                                     const TermOffsets& word2, int length, double* powers) {
  using Vector = Lanes<Width>;
  Vector re1[GroupVectors], im1[GroupVectors], re2[GroupVectors], im2[GroupVectors];
  for (int v = 0; v < GroupVectors; ++v) re1[v] = im1[v] = re2[v] = im2[v] = Vector{};
  for (int k = 0; k < length; ++k) {
    for (int v = 0; v < GroupVectors; ++v) {
      Vector term;
      Load(term, rows + word1.real[k] + v * Width);
      re1[v] += term;
      Load(term, rows + word1.imaginary[k] + v * Width);
      im1[v] += term;
      Load(term, rows + word2.real[k] + v * Width);
      re2[v] += term;
      Load(term, rows + word2.imaginary[k] + v * Width);
      im2[v] += term;
    }
  }
  for (int v = 0; v < GroupVectors; ++v) {
    const Vector power1 = re1[v] * re1[v] + im1[v] * im1[v];
    const Vector power2 = re2[v] * re2[v] + im2[v] * im2[v];
    Store(powers + v * Width, Vector(power1 < power2 ? power2 : power1));
  }
}

template <int Width>
QUILLON_LANE_INLINE void CorrelationPowersLanes(const double* signal, const double* ref1,
                                                const double* ref2, int length, int count,
                                                double* powers) {
  if (length > MaxLength || count > MaxCount || !HasUnitPoints(ref1, length) ||
      !HasUnitPoints(ref2, length)) {
    scalar::CorrelationPowers(signal, ref1, ref2, length, count, powers);
    return;
  }
  const TermOffsets word1 = ChooseTerms(ref1, length);
  const TermOffsets word2 = ChooseTerms(ref2, length);
  // Past the signal the rows are zero; those terms feed only starts beyond count.
  constexpr int GroupStarts = GroupVectors * Width;
  double rows[TermRows][RowLength];
  const int used = count + length - 1;
  const int read = (count + GroupStarts - 1) / GroupStarts * GroupStarts + length - 1;
  for (int t = 0; t < read; ++t) {
    double sum = 0.0;
    double difference = 0.0;
    if (t < used) {
      sum = signal[2 * t] + signal[2 * t + 1];
      difference = signal[2 * t + 1] - signal[2 * t];
    }
    rows[PlusA][t] = sum;
    rows[PlusB][t] = difference;
    rows[MinusA][t] = -sum;
    rows[MinusB][t] = -difference;
  }
  int first = 0;
  for (; first + GroupStarts <= count; first += GroupStarts) {
    GroupPowers<Width>(&rows[0][0] + first, word1, word2, length, powers + first);
  }
  if (first < count) {
    double last[GroupStarts];
    GroupPowers<Width>(&rows[0][0] + first, word1, word2, length, last);
    for (int c = first; c < count; ++c) powers[c] = last[c - first];
  }
}

QUILLON_VEC_BUILDS(SumAbsolute, SumAbsoluteLanes)
QUILLON_VEC_BUILDS(SumAbsoluteColumns, SumAbsoluteColumnsLanes)
QUILLON_VEC_BUILDS(FindLargestPower, FindLargestPowerLanes)
QUILLON_VEC_BUILDS(FirstLargest, FirstLargestLanes)
QUILLON_VEC_BUILDS(CorrelationPowers, CorrelationPowersLanes)

}  // namespace

double SumAbsolute(const double* x, int count) {
  QUILLON_VEC_RUN(SumAbsolute, scalar::SumAbsolute, x, count);
}

void SumAbsoluteColumns(const double* i, const double* q, int rows, int columns, double* sums) {
  QUILLON_VEC_RUN(SumAbsoluteColumns, scalar::SumAbsoluteColumns, i, q, rows, columns, sums);
}

void FindLargestPower(const double* re, const double* im, int from, int to, Peak& peak) {
  QUILLON_VEC_RUN(FindLargestPower, scalar::FindLargestPower, re, im, from, to, peak);
}

int FirstLargest(const double* values, int count) {
  QUILLON_VEC_RUN(FirstLargest, scalar::FirstLargest, values, count);
}

void CorrelationPowers(const double* signal, const double* ref1, const double* ref2, int length,
                       int count, double* powers) {
  QUILLON_VEC_RUN(CorrelationPowers, scalar::CorrelationPowers, signal, ref1, ref2, length, count,
                  powers);
}

}  // namespace quillon::vec
