#pragma once
// Vector primitives: the few kernels where the chain spends its time. Every stage of the
// chain is written as its plain algorithm and calls these; all vector code lives here.
//
// Each primitive has a plain scalar form and vector builds for the baseline x86-64
// instruction set, AVX2 and AVX-512. The builds take the same operations in the same
// order for every output value (the lanes only hold neighbouring outputs; where a vector
// form reorders additions or comparisons, the comment beside it shows why no result can
// change), so every build gives the scalar form's results bit for bit (a NaN may carry
// another payload); tests/dsp/vec_test.cpp holds them to it. No build fuses a multiply and
// an add: the module is compiled with floating-point contraction off. The build is chosen
// at run time: the best the processor has, at most the limit set by LimitIsa.
//
// Arrays are plain pointers with the counts given; nothing here checks lengths or
// allocates: the stages check their buffers.

#include <cstdint>

namespace quillon::vec {

// From the plain scalar form to the widest vectors.
enum class Isa { Scalar, Baseline, Avx2, Avx512 };

// The build the primitives run with.
Isa ActiveIsa();

// For tests and benchmarks: caps the build (Isa::Scalar runs the plain forms, Isa::Baseline
// the baseline build on any machine); Isa::Avx512 lifts the cap again.
void LimitIsa(Isa limit);

const char* IsaName(Isa isa);

// ---- Element by element

// One past the last element of x[0..count-1] that is not zero (either sign); 0 when all
// are. NaN and infinity count as non-zero.
int EndOfNonZero(const double* x, int count);

// Real signal times a complex oscillator: outI[n] = sine[n] * x[n], outQ[n] = cosine[n] * x[n].
void MixReal(const double* sine, const double* cosine, const double* x, double* outI, double* outQ,
             int count);

// Complex rotation by an oscillator table, for n < count:
//   outI[n] = inI[n] * sine[n] - inQ[n] * cosine[n]
//   outQ[n] = inI[n] * cosine[n] + inQ[n] * sine[n]
// out may be in; copyI/copyQ, when not null, receive the same values.
void Rotate(const double* inI, const double* inQ, const double* sine, const double* cosine,
            double* outI, double* outQ, double* copyI, double* copyQ, int count);

// The same rotation with the oscillator read from a table of (sin, cos) pairs at entry
// k(n) = (step * n) mod tableLength: sinCos[2k], sinCos[2k + 1]. 0 <= step < tableLength.
void RotateBySteps(const double* inI, const double* inQ, const double* sinCos, int tableLength,
                   int step, double* outI, double* outQ, int count);

// Fourth power of a + ib, for n < count: p = a*a - b*b, q = 2*a*b;
// re[n] = p*p - q*q, im[n] = 2*p*q.
void FourthPower(const double* i, const double* q, double* re, double* im, int count);

// ---- Filter

// A fixed tap set over sliding windows of two channels, from zero history: for from <= n < to
//   y[n] = taps[0] * x[n] + taps[1] * x[n - 1] + ...  (k <= n only)
// each sum starting at 0.0 and adding the terms in increasing k. y must not overlap x.
void FilterPair(const double* taps, int tapCount, const double* xI, const double* xQ, double* yI,
                double* yQ, int from, int to);

// ---- Sums and searches

// |x[0]| + |x[1]| + ... + |x[count-1]|, added in index order. (Where the values are whole
// multiples of 2^-15 of bounded size no addition rounds, and the vector builds add in
// lanes; otherwise they add in order too.)
double SumAbsolute(const double* x, int count);

// sums[c] = sum over r < rows, in order of r, of |i[columns*r + c]| + |q[columns*r + c]|,
// for c < columns.
void SumAbsoluteColumns(const double* i, const double* q, int rows, int columns, double* sums);

// The first element of the largest power re[n]^2 + im[n]^2 over from <= n < to, continuing
// a scan: an element wins only with strictly more power than `power`, so among equal
// powers the earliest scanned stays and a NaN power never wins.
struct Peak {
  double power = 0.0;
  int index = -1;
};
void FindLargestPower(const double* re, const double* im, int from, int to, Peak& peak);

// The first index of the largest of values[0..count-1] above 0.0 (NaN never wins); -1 when
// none is above 0.0.
int FirstLargest(const double* values, int count);

// Correlation with two complex references, complex values stored as (real, imaginary)
// pairs: for each start c < count and reference r, the sums over k < length, in order of k,
//   re += s.re * r.re + s.im * r.im,  im += s.im * r.re - s.re * r.im   (s = signal[c + k])
// and powers[c] = the larger of re*re + im*im of the two references (the second only when
// the first is smaller). Fast for references of components +-1, length <= 32 and
// count <= 2048.
void CorrelationPowers(const double* signal, const double* ref1, const double* ref2, int length,
                       int count, double* powers);

// ---- FFT butterflies (radix-2 decimation in frequency, twiddles c - i s)

// One radix-2 stage of span `half` over `length` points (blocks of 2 * half): in each block,
// a = x[j], b = x[j + half] for j < half become a + b and (a - b) * (cos[j] - i sin[j]).
void RadixTwoPass(double* re, double* im, int length, int half, const double* cos,
                  const double* sin);

// Twiddle rows of a stage pair whose first span is h, each read at j < h/2:
// W^j, W^(2j), W^(3j) with W the twiddle of the block length 2h.
struct PairTwiddles {
  const double* cos1;
  const double* sin1;
  const double* cos2;
  const double* sin2;
  const double* cos3;
  const double* sin3;
};

// Two radix-2 stages (spans h and h/2, h >= 4) as one pass over `length` points (blocks of
// 2h). With the block's quarters x0..x3 at j, j+q, j+2q, j+3q (q = h/2, j < q):
//   x0 = (x0 + x2) + (x1 + x3)
//   x1 = ((x0 + x2) - (x1 + x3)) W^(2j)
//   x2 = ((x0 - x2) - i (x1 - x3)) W^j
//   x3 = ((x0 - x2) + i (x1 - x3)) W^(3j)
// each product (u_r + i u_i)(c - i s) = (u_r c + u_i s) + i (u_i c - u_r s). With
// deriveTwiddles, W^(2j) = (c1 c1 - s1 s1, 2 c1 s1) and W^(3j) = W^(2j) W^j are formed from
// W^j instead of read (cos2..sin3 unused).
void RadixFourPass(double* re, double* im, int length, int h, const PairTwiddles& twiddles,
                   bool deriveTwiddles);

// The last stage pair (spans 2 and 1, all twiddles 1) on every group of four points, then
// the bit-reversal permutation of the 2^stageCount points. stageCount >= 2.
void LastPairAndBitReverse(double* re, double* im, int stageCount);

}  // namespace quillon::vec
