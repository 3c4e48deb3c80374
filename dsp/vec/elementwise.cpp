// Element-by-element primitives: each output depends on the inputs at its own index only,
// so the lanes simply hold neighbouring indices. The vector loops stop at the last whole
// vector; the scalar form finishes the rest.

#include <cstdint>

#include "dsp/vec/lanes.h"

namespace quillon::vec {

namespace scalar {

// Gives the length left after dropping trailing zeros; zeros further in stay, so {1, 0, 2, 0, 0}
// gives 3 and an all-zero array 0. Negative zero compares equal to zero, while NaN counts as a
// value.
int EndOfNonZero(const double* x, int count) {
  while (count > 0 && x[count - 1] == 0.0) --count;
  return count;
}

void MixReal(const double* sine, const double* cosine, const double* x, double* outI, double* outQ,
             int count) {
  for (int n = 0; n < count; ++n) {
    // Read once before either store, so outI may be the same array as x.
    const double value = x[n];
    outI[n] = sine[n] * value;
    outQ[n] = cosine[n] * value;
  }
}

// Multiplies i + jq by sine + j*cosine: with sine 0 and cosine 1, the point (1, 0) becomes (0, 1).
// Both results are computed before the stores, so the rotation can run in place. copyI alone
// decides whether copies are made; when it is set, copyQ must be set too.
void Rotate(const double* inI, const double* inQ, const double* sine, const double* cosine,
            double* outI, double* outQ, double* copyI, double* copyQ, int count) {
  for (int n = 0; n < count; ++n) {
    const double i = inI[n];
    const double q = inQ[n];
    const double rotatedI = i * sine[n] - q * cosine[n];
    const double rotatedQ = i * cosine[n] + q * sine[n];
    outI[n] = rotatedI;
    outQ[n] = rotatedQ;
    if (copyI != nullptr) {
      copyI[n] = rotatedI;
      copyQ[n] = rotatedQ;
    }
  }
}

// Samples from..count-1 (from > 0 continues a rotation).
void RotateBySteps(const double* inI, const double* inQ, const double* sinCos, int tableLength,
                   int step, double* outI, double* outQ, int count, int from = 0) {
  // The position that `from` single steps would have reached; the product is formed in 64 bits
  // because step * from can exceed an int.
  int64_t k = static_cast<int64_t>(step) * from % tableLength;
  for (int n = from; n < count; ++n) {
    const double s = sinCos[2 * k];
    const double c = sinCos[2 * k + 1];
    // outI is stored before inI is read again for outQ, so outI must not be the same array as inI.
    outI[n] = inI[n] * s - inQ[n] * c;
    outQ[n] = inI[n] * c + inQ[n] * s;
    k += step;
    // One subtraction is enough only while step lies in 0..tableLength. With a table of 8 and step
    // 3 the positions run 0, 3, 6, 1, 4.
    if (k >= tableLength) k -= tableLength;
  }
}

// Squares the complex value twice: p + jr is the square, and its square is the output. This
// multiplies the phase by four, so points a quarter turn apart land on the same value: (1, 1) and
// (-1, 1) both give -4.
void FourthPower(const double* i, const double* q, double* re, double* im, int count) {
  for (int n = 0; n < count; ++n) {
    const double a = i[n];
    const double b = q[n];
    const double p = a * a - b * b;
    const double r = 2.0 * a * b;
    re[n] = p * p - r * r;
    im[n] = 2.0 * p * r;
  }
}

}  // namespace scalar

namespace {

// Whole groups of four vectors from the end are tested at once: a value is zero when its
// bits other than the sign are all clear.
template <int Width>
QUILLON_LANE_INLINE int EndOfNonZeroLanes(const double* x, int count) {
  constexpr int Step = 4 * Width;
  int end = count;
  // Trims single values until the rest is a whole number of groups. With Width 4 and 37 values,
  // indices 36 down to 32 are tested one by one, then 31..16 and 15..0 as groups.
  while (end % Step != 0) {
    if (x[end - 1] != 0.0) return end;
    --end;
  }
  for (; end > 0; end -= Step) {
    LaneIntegers<Width> any{};
    for (int v = 0; v < 4; ++v) {
      LaneIntegers<Width> bits;
      Load(bits, x + end - Step + v * Width);
      // The shift pushes out the sign bit, so -0.0 counts as zero just as in the scalar
      // comparison.
      any |= bits << 1;
    }
    bool nonZero = false;
    for (int lane = 0; lane < Width; ++lane) nonZero |= any[lane] != 0;
    // The group holds a nonzero value somewhere; the scalar search finds its exact place within at
    // most Step elements.
    if (nonZero) return scalar::EndOfNonZero(x, end);
  }
  return 0;
}

template <int Width>
QUILLON_LANE_INLINE void MixRealLanes(const double* sine, const double* cosine, const double* x,
                                      double* outI, double* outQ, int count) {
  using Vector = Lanes<Width>;
  int n = 0;
  for (; n + Width <= count; n += Width) {
    Vector value, s, c;
    Load(value, x + n);
    Load(s, sine + n);
    Load(c, cosine + n);
    Store(outI + n, Vector(s * value));
    Store(outQ + n, Vector(c * value));
  }
  // The pointers move on by n, so the scalar form sees only the remainder, fewer than Width
  // elements: for 10 values and Width 4 it handles the last two.
  scalar::MixReal(sine + n, cosine + n, x + n, outI + n, outQ + n, count - n);
}

template <int Width>
QUILLON_LANE_INLINE void RotateLanes(const double* inI, const double* inQ, const double* sine,
                                     const double* cosine, double* outI, double* outQ,
                                     double* copyI, double* copyQ, int count) {
  using Vector = Lanes<Width>;
  int n = 0;
  for (; n + Width <= count; n += Width) {
    Vector i, q, s, c;
    Load(i, inI + n);
    Load(q, inQ + n);
    Load(s, sine + n);
    Load(c, cosine + n);
    // Both results come from values already loaded, so in-place use works here as in the scalar
    // form.
    const Vector rotatedI = i * s - q * c;
    const Vector rotatedQ = i * c + q * s;
    Store(outI + n, rotatedI);
    Store(outQ + n, rotatedQ);
    if (copyI != nullptr) {
      Store(copyI + n, rotatedI);
      Store(copyQ + n, rotatedQ);
    }
  }
  // A null copy pointer is passed on as null without adding n, because the scalar form tests it to
  // decide whether to write copies.
  scalar::Rotate(inI + n, inQ + n, sine + n, cosine + n, outI + n, outQ + n,
                 copyI == nullptr ? nullptr : copyI + n, copyQ == nullptr ? nullptr : copyQ + n,
                 count - n);
}

// Each lane keeps its own table position: one position alone would chain every sample to
// the previous one's modular addition.
template <int Width>
QUILLON_LANE_INLINE void RotateByStepsLanes(const double* inI, const double* inQ,
                                            const double* sinCos, int tableLength, int step,
                                            double* outI, double* outQ, int count) {
  using Vector = Lanes<Width>;
  using Positions = LaneIntegers<Width>;
  Positions k;
  for (int lane = 0; lane < Width; ++lane) {
    k[lane] = static_cast<int64_t>(step) * lane % tableLength;
  }
  // All lanes advance by Width samples at a time. For a table of 8, step 3 and Width 4 the lanes
  // start at 0, 3, 6, 1 and jump by 12 % 8 = 4 to 4, 7, 2, 5, the same sequence the scalar form
  // walks.
  const int64_t jump = static_cast<int64_t>(step) * Width % tableLength;
  int n = 0;
  for (; n + Width <= count; n += Width) {
    Vector i, q, s, c;
    Load(i, inI + n);
    Load(q, inQ + n);
    for (int lane = 0; lane < Width; ++lane) {
      // The lanes' table positions are generally not adjacent, so sine and cosine are fetched lane
      // by lane.
      s[lane] = sinCos[2 * k[lane]];
      c[lane] = sinCos[2 * k[lane] + 1];
    }
    Store(outI + n, Vector(i * s - q * c));
    Store(outQ + n, Vector(i * c + q * s));
    const Positions next = k + jump;
    // Position and jump are both below tableLength, so their sum needs at most one subtraction,
    // chosen separately in each lane.
    k = next >= tableLength ? next - tableLength : next;
  }
  // Here the pointers stay at the start and n is passed as `from`, since the scalar form must also
  // work out the table position for sample n.
  scalar::RotateBySteps(inI, inQ, sinCos, tableLength, step, outI, outQ, count, n);
}

template <int Width>
QUILLON_LANE_INLINE void FourthPowerLanes(const double* i, const double* q, double* re, double* im,
                                          int count) {
  using Vector = Lanes<Width>;
  int n = 0;
  for (; n + Width <= count; n += Width) {
    Vector a, b;
    Load(a, i + n);
    Load(b, q + n);
    // Keeps the scalar form's operations and their order, so a sample is computed the same way in
    // a vector or in the remainder.
    const Vector p = a * a - b * b;
    const Vector r = 2.0 * a * b;
    Store(re + n, Vector(p * p - r * r));
    Store(im + n, Vector(2.0 * p * r));
  }
  scalar::FourthPower(i + n, q + n, re + n, im + n, count - n);
}

QUILLON_VEC_BUILDS(EndOfNonZero, EndOfNonZeroLanes)
QUILLON_VEC_BUILDS(MixReal, MixRealLanes)
QUILLON_VEC_BUILDS(Rotate, RotateLanes)
QUILLON_VEC_BUILDS(RotateBySteps, RotateByStepsLanes)
QUILLON_VEC_BUILDS(FourthPower, FourthPowerLanes)

}  // namespace

int EndOfNonZero(const double* x, int count) {
  QUILLON_VEC_RUN(EndOfNonZero, scalar::EndOfNonZero, x, count);
}

void MixReal(const double* sine, const double* cosine, const double* x, double* outI, double* outQ,
             int count) {
  QUILLON_VEC_RUN(MixReal, scalar::MixReal, sine, cosine, x, outI, outQ, count);
}

void Rotate(const double* inI, const double* inQ, const double* sine, const double* cosine,
            double* outI, double* outQ, double* copyI, double* copyQ, int count) {
  QUILLON_VEC_RUN(Rotate, scalar::Rotate, inI, inQ, sine, cosine, outI, outQ, copyI, copyQ, count);
}

// The argument list has no `from`, so a rotation started here begins at table position 0.
void RotateBySteps(const double* inI, const double* inQ, const double* sinCos, int tableLength,
                   int step, double* outI, double* outQ, int count) {
  QUILLON_VEC_RUN(RotateBySteps, scalar::RotateBySteps, inI, inQ, sinCos, tableLength, step, outI,
                  outQ, count);
}

void FourthPower(const double* i, const double* q, double* re, double* im, int count) {
  QUILLON_VEC_RUN(FourthPower, scalar::FourthPower, i, q, re, im, count);
}

}  // namespace quillon::vec
