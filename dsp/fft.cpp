// The spectrum transform. Arithmetically it is the radix-2 decimation-in-frequency
// transform with the twiddles w^r = cos(2*pi*r/N) - i*sin(2*pi*r/N) and the
// bit-reversal index table; for speed, two consecutive radix-2 stages run as one
// pass. Algebraically the pair is unchanged: with the pair's block of 4q points split
// into quarters x0..x3 at j, j+q, j+2q, j+3q (j < q) and W = w of the block length,
//   first stage:  x0 + x2, x1 + x3, (x0 - x2) W^j, (x1 - x3) W^(j+q) = (x1 - x3)(-i) W^j
//   second stage: sums and differences of those, the differences times W^(2j),
// which gathers into one butterfly with three twiddles W^j, W^(2j), W^(3j) in place
// of four. The results agree with the stage-by-stage evaluation within rounding.

#include <cstddef>
#include <stdexcept>
#include <utility>

#include "dsp/buffer_checks.h"
#include "dsp/constants.h"
#include "dsp/frequency_control.h"
#include "dsp/vector_clones.h"

namespace quillon {

namespace {

// From this span on a stage pair's six twiddle rows (8 bytes x 6 x h/2) outgrow the
// first-level cache.
constexpr int DerivedTwiddleSpan = 2048;

// Twiddle rows of one stage or stage pair, each read at consecutive j.
struct PairTwiddles {
  const double* cos1;  // W^j
  const double* sin1;
  const double* cos2;  // W^(2j)
  const double* sin2;
  const double* cos3;  // W^(3j)
  const double* sin3;
};

// Twiddles W^j, W^(2j), W^(3j) of a stage pair whose first span is h (block of 2h points).
QUILLON_INLINE PairTwiddles TwiddlesForPair(const DspTables& tables, int h, int j) {
  const int q = h / 2;
  return {tables.twiddleCos.data() + (h - 1) + j,  tables.twiddleSin.data() + (h - 1) + j,
          tables.twiddleCos.data() + (q - 1) + j,  tables.twiddleSin.data() + (q - 1) + j,
          tables.twiddle3Cos.data() + (h - 1) + j, tables.twiddle3Sin.data() + (h - 1) + j};
}

// One radix-2 stage on `count` consecutive butterflies: a at re/im, b `half` further;
// a' = a + b, b' = (a - b) * (c - i s).
QUILLON_INLINE void RadixTwoRun(double* re, double* im, std::ptrdiff_t half, int count,
                                const double* c, const double* s) {
  double* ar = re;
  double* ai = im;
  double* br = re + half;
  double* bi = im + half;
#pragma GCC ivdep
  for (int j = 0; j < count; ++j) {
    const double dr = ar[j] - br[j];
    const double di = ai[j] - bi[j];
    ar[j] += br[j];
    ai[j] += bi[j];
    br[j] = dr * c[j] + di * s[j];
    bi[j] = di * c[j] - dr * s[j];
  }
}

// One stage pair on `count` consecutive butterflies whose quarters lie `quarter` apart.
// With DeriveTwiddles, W^(2j) and W^(3j) are formed from W^j by complex products (a
// few units in the last place from the table values) instead of read: for the widest
// spans, six twiddle streams would cost as much memory traffic as the data.
template <bool DeriveTwiddles>
QUILLON_INLINE void RadixFourRun(double* re, double* im, std::ptrdiff_t quarter, int count,
                                 const PairTwiddles& w) {
  double* r0 = re;
  double* i0 = im;
  double* r1 = re + quarter;
  double* i1 = im + quarter;
  double* r2 = re + 2 * quarter;
  double* i2 = im + 2 * quarter;
  double* r3 = re + 3 * quarter;
  double* i3 = im + 3 * quarter;
  // The four quarters are disjoint runs.
#pragma GCC ivdep
  for (int j = 0; j < count; ++j) {
    const double sum02r = r0[j] + r2[j];
    const double sum02i = i0[j] + i2[j];
    const double dif02r = r0[j] - r2[j];
    const double dif02i = i0[j] - i2[j];
    const double sum13r = r1[j] + r3[j];
    const double sum13i = i1[j] + i3[j];
    const double dif13r = r1[j] - r3[j];
    const double dif13i = i1[j] - i3[j];
    const double u1r = sum02r - sum13r;  // times W^(2j)
    const double u1i = sum02i - sum13i;
    const double u2r = dif02r + dif13i;  // dif02 - i*dif13, times W^j
    const double u2i = dif02i - dif13r;
    const double u3r = dif02r - dif13i;  // dif02 + i*dif13, times W^(3j)
    const double u3i = dif02i + dif13r;
    r0[j] = sum02r + sum13r;
    i0[j] = sum02i + sum13i;
    const double c1 = w.cos1[j];
    const double s1 = w.sin1[j];
    double c2, s2, c3, s3;
    if constexpr (DeriveTwiddles) {
      c2 = c1 * c1 - s1 * s1;
      s2 = 2.0 * c1 * s1;
      c3 = c2 * c1 - s2 * s1;
      s3 = s2 * c1 + c2 * s1;
    } else {
      c2 = w.cos2[j];
      s2 = w.sin2[j];
      c3 = w.cos3[j];
      s3 = w.sin3[j];
    }
    r1[j] = u1r * c2 + u1i * s2;
    i1[j] = u1i * c2 - u1r * s2;
    r2[j] = u2r * c1 + u2i * s1;
    i2[j] = u2i * c1 - u2r * s1;
    r3[j] = u3r * c3 + u3i * s3;
    i3[j] = u3i * c3 - u3r * s3;
  }
}

// The last stage pair (spans 2 and 1) over blocks of four points: all twiddles are 1.
QUILLON_INLINE void LastPairRun(double* re, double* im, int length) {
  for (int group = 0; group < length / 4; ++group) {
    double* r = re + 4 * group;
    double* i = im + 4 * group;
    const double sum02r = r[0] + r[2];
    const double sum02i = i[0] + i[2];
    const double dif02r = r[0] - r[2];
    const double dif02i = i[0] - i[2];
    const double sum13r = r[1] + r[3];
    const double sum13i = i[1] + i[3];
    const double dif13r = r[1] - r[3];
    const double dif13i = i[1] - i[3];
    r[0] = sum02r + sum13r;
    i[0] = sum02i + sum13i;
    r[1] = sum02r - sum13r;
    i[1] = sum02i - sum13i;
    r[2] = dif02r + dif13i;
    i[2] = dif02i - dif13r;
    r[3] = dif02r - dif13i;
    i[3] = dif02i + dif13r;
  }
}

// The last stage alone (span 1, no twiddle); only a 2-point transform ends with it.
QUILLON_INLINE void LastSingleRun(double* re, double* im, int length) {
  for (int block = 0; block < length; block += 2) {
    const double dr = re[block] - re[block + 1];
    const double di = im[block] - im[block + 1];
    re[block] += re[block + 1];
    im[block] += im[block + 1];
    re[block + 1] = dr;
    im[block + 1] = di;
  }
}

QUILLON_INLINE int Log2(int powerOfTwo) {
  int bits = 0;
  while ((1 << bits) < powerOfTwo) {
    ++bits;
  }
  return bits;
}

// Every stage of a transform of `length` points (a power of two) held at re/im, except
// that the final span-2/span-1 pair is left out when withLastPair is false.
QUILLON_VECTOR_CLONES
void RunStages(double* re, double* im, int length, bool withLastPair, const DspTables& tables) {
  int h = length / 2;
  if (Log2(length) % 2 != 0 && h >= 2) {
    RadixTwoRun(re, im, h, h, tables.twiddleCos.data() + (h - 1),
                tables.twiddleSin.data() + (h - 1));
    h /= 2;
  }
  // The spans now run in pairs down to the span-2/span-1 pair (h == 2); only a length
  // of 2 ends with the single last stage (h == 1).
  for (; h >= 8; h /= 4) {
    const PairTwiddles w = TwiddlesForPair(tables, h, 0);
    for (int block = 0; block < length; block += 2 * h) {
      if (h >= DerivedTwiddleSpan) {
        RadixFourRun<true>(re + block, im + block, h / 2, h / 2, w);
      } else {
        RadixFourRun<false>(re + block, im + block, h / 2, h / 2, w);
      }
    }
  }
  if (h == 2 && withLastPair) {
    LastPairRun(re, im, length);
  } else if (h == 1) {
    LastSingleRun(re, im, length);
  }
}

// The final stage pair and the bit reversal, in tiles of 16 x 16 points. Swapping along
// the index table directly strides through the arrays by large powers of two, which
// thrashes the cache sets. Split an index into high bits a, middle bits m and low bits
// c (4 bits at each end): its reverse is (rev c, rev m, rev a), so the 256 points with
// middle m and those with middle rev m trade places as two tiles. The result is the
// same permutation. The 4-point groups of the final stage pair lie along c, so the
// pair is done on the tiles on the way through, 16 groups at a time.
constexpr int ReversalTileBits = 4;
constexpr int ReversalTileSide = 1 << ReversalTileBits;

// tile[c][a]: the point with low bits c and high bits a of one tile.
using ReversalTile = double[ReversalTileSide][ReversalTileSide];

QUILLON_INLINE void LastPairOnTile(ReversalTile& re, ReversalTile& im) {
  for (int group = 0; group < ReversalTileSide; group += 4) {
    double* r0 = re[group];
    double* i0 = im[group];
    double* r1 = re[group + 1];
    double* i1 = im[group + 1];
    double* r2 = re[group + 2];
    double* i2 = im[group + 2];
    double* r3 = re[group + 3];
    double* i3 = im[group + 3];
#pragma GCC ivdep
    for (int a = 0; a < ReversalTileSide; ++a) {
      const double sum02r = r0[a] + r2[a];
      const double sum02i = i0[a] + i2[a];
      const double dif02r = r0[a] - r2[a];
      const double dif02i = i0[a] - i2[a];
      const double sum13r = r1[a] + r3[a];
      const double sum13i = i1[a] + i3[a];
      const double dif13r = r1[a] - r3[a];
      const double dif13i = i1[a] - i3[a];
      r0[a] = sum02r + sum13r;
      i0[a] = sum02i + sum13i;
      r1[a] = sum02r - sum13r;
      i1[a] = sum02i - sum13i;
      r2[a] = dif02r + dif13i;
      i2[a] = dif02i - dif13r;
      r3[a] = dif02r - dif13i;
      i3[a] = dif02i + dif13r;
    }
  }
}

QUILLON_VECTOR_CLONES
void LastPairAndBitReverse(double* re, double* im, int stageCount, const int32_t* order) {
  const int middleBits = stageCount - 2 * ReversalTileBits;
  const int rowStride = 1 << (stageCount - ReversalTileBits);  // step of the high bits a
  // order[0] is 0 and is not read (see Fft).
  int tileReverse[ReversalTileSide] = {0};
  for (int c = 1; c < ReversalTileSide; ++c) {
    tileReverse[c] = order[c << (stageCount - ReversalTileBits)];
  }
  ReversalTile tileRe[2];
  ReversalTile tileIm[2];
  for (int m = 0; m < (1 << middleBits); ++m) {
    const int mirrored = m == 0 ? 0 : order[m << ReversalTileBits] >> ReversalTileBits;
    if (mirrored < m) {
      continue;  // that pair of tiles was exchanged already
    }
    const int middles[2] = {m, mirrored};
    const int tileCount = mirrored == m ? 1 : 2;
    for (int t = 0; t < tileCount; ++t) {
      const int base = middles[t] << ReversalTileBits;
      for (int a = 0; a < ReversalTileSide; ++a) {
        for (int c = 0; c < ReversalTileSide; ++c) {
          tileRe[t][c][a] = re[a * rowStride + base + c];
          tileIm[t][c][a] = im[a * rowStride + base + c];
        }
      }
      LastPairOnTile(tileRe[t], tileIm[t]);
    }
    for (int t = 0; t < tileCount; ++t) {
      const int source = tileCount - 1 - t;  // each tile takes the other's points
      const int base = middles[t] << ReversalTileBits;
      for (int a = 0; a < ReversalTileSide; ++a) {
        const double* fromRe = tileRe[source][tileReverse[a]];
        const double* fromIm = tileIm[source][tileReverse[a]];
        for (int c = 0; c < ReversalTileSide; ++c) {
          re[a * rowStride + base + c] = fromRe[tileReverse[c]];
          im[a * rowStride + base + c] = fromIm[tileReverse[c]];
        }
      }
    }
  }
}

}  // namespace

void Fft(std::span<double> re, std::span<double> im, int N, std::span<int32_t> order,
         const DspTables& tables) {
  if (N < 1 || N > SpectrumLength || (N & (N - 1)) != 0) {
    throw std::invalid_argument("Fft: the length must be a power of two from 1 to 16384");
  }
  const auto length = static_cast<std::size_t>(N);
  RequireLength(re, length, "Fft", "re");
  RequireLength(im, length, "Fft", "im");
  RequireLength(order, length, "Fft", "order");
  RequireTable(tables.twiddle3Cos, static_cast<std::size_t>(N) - 1, "Fft");
  const int stageCount = Log2(N);
  const bool tiledReversal = stageCount >= 2 * ReversalTileBits;
  RunStages(re.data(), im.data(), N, !tiledReversal, tables);

  // Index table: order[2^(s-1) + i] = order[i] + 2^(S-s). order[0] is 0 by contract and
  // never written; it is taken as 0 rather than read, so that a stray value there cannot
  // send the exchanges below outside the arrays.
  for (int s = 1; s <= stageCount; ++s) {
    const int count = 1 << (s - 1);
    const int add = 1 << (stageCount - s);
    order[count] = add;
    for (int i = 1; i < count; ++i) {
      order[count + i] = order[i] + add;
    }
  }
  if (tiledReversal) {
    LastPairAndBitReverse(re.data(), im.data(), stageCount, order.data());
  } else {
    for (int k = 1; k < N; ++k) {
      const int other = order[k];
      if (other > k) {
        std::swap(re[k], re[other]);
        std::swap(im[k], im[other]);
      }
    }
  }
}

}  // namespace quillon
