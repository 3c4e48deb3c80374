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
#include <cstdint>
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

// Blocks of up to this many points (16 KB of data) stay in the first-level cache while
// their stage pairs run.
constexpr int CacheBlockPoints = 1024;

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

// One radix-2 stage on `count` consecutive butterflies (a power of two from 2): a at
// re/im, b `half` further; a' = a + b, b' = (a - b) * (c - i s).
template <int Width>
QUILLON_INLINE void RadixTwoRun(double* re, double* im, std::ptrdiff_t half, int count,
                                const double* c, const double* s) {
  if constexpr (Width > 2) {
    if (count < Width) {
      RadixTwoRun<Width / 2>(re, im, half, count, c, s);
      return;
    }
  }
  using Vector = Lanes<Width>;
  for (int j = 0; j < count; j += Width) {
    Vector ar, ai, br, bi, cosine, sine;
    LoadLanes<Width>(ar, re + j);
    LoadLanes<Width>(ai, im + j);
    LoadLanes<Width>(br, re + half + j);
    LoadLanes<Width>(bi, im + half + j);
    LoadLanes<Width>(cosine, c + j);
    LoadLanes<Width>(sine, s + j);
    const Vector dr = ar - br;
    const Vector di = ai - bi;
    StoreLanes<Width>(re + j, ar + br);
    StoreLanes<Width>(im + j, ai + bi);
    StoreLanes<Width>(re + half + j, dr * cosine + di * sine);
    StoreLanes<Width>(im + half + j, di * cosine - dr * sine);
  }
}

// One stage pair on `count` consecutive butterflies whose quarters lie `quarter` apart,
// Width butterflies side by side (fewer when count is smaller). With DeriveTwiddles,
// W^(2j) and W^(3j) are formed from W^j by complex products (a few units in the last
// place from the table values) instead of read: for the widest spans, six twiddle
// streams would cost as much memory traffic as the data.
template <int Width, bool DeriveTwiddles>
QUILLON_INLINE void RadixFourRun(double* re, double* im, std::ptrdiff_t quarter, int count,
                                 const PairTwiddles& w) {
  if constexpr (Width > 2) {
    if (count < Width) {
      RadixFourRun<Width / 2, DeriveTwiddles>(re, im, quarter, count, w);
      return;
    }
  }
  using Vector = Lanes<Width>;
  double* r0 = re;
  double* i0 = im;
  double* r1 = re + quarter;
  double* i1 = im + quarter;
  double* r2 = re + 2 * quarter;
  double* i2 = im + 2 * quarter;
  double* r3 = re + 3 * quarter;
  double* i3 = im + 3 * quarter;
  for (int j = 0; j < count; j += Width) {
    Vector x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
    LoadLanes<Width>(x0r, r0 + j);
    LoadLanes<Width>(x0i, i0 + j);
    LoadLanes<Width>(x1r, r1 + j);
    LoadLanes<Width>(x1i, i1 + j);
    LoadLanes<Width>(x2r, r2 + j);
    LoadLanes<Width>(x2i, i2 + j);
    LoadLanes<Width>(x3r, r3 + j);
    LoadLanes<Width>(x3i, i3 + j);
    const Vector sum02r = x0r + x2r;
    const Vector sum02i = x0i + x2i;
    const Vector dif02r = x0r - x2r;
    const Vector dif02i = x0i - x2i;
    const Vector sum13r = x1r + x3r;
    const Vector sum13i = x1i + x3i;
    const Vector dif13r = x1r - x3r;
    const Vector dif13i = x1i - x3i;
    const Vector u1r = sum02r - sum13r;  // times W^(2j)
    const Vector u1i = sum02i - sum13i;
    const Vector u2r = dif02r + dif13i;  // dif02 - i*dif13, times W^j
    const Vector u2i = dif02i - dif13r;
    const Vector u3r = dif02r - dif13i;  // dif02 + i*dif13, times W^(3j)
    const Vector u3i = dif02i + dif13r;
    StoreLanes<Width>(r0 + j, sum02r + sum13r);
    StoreLanes<Width>(i0 + j, sum02i + sum13i);
    Vector c1, s1, c2, s2, c3, s3;
    LoadLanes<Width>(c1, w.cos1 + j);
    LoadLanes<Width>(s1, w.sin1 + j);
    if constexpr (DeriveTwiddles) {
      c2 = c1 * c1 - s1 * s1;
      s2 = 2.0 * c1 * s1;
      c3 = c2 * c1 - s2 * s1;
      s3 = s2 * c1 + c2 * s1;
    } else {
      LoadLanes<Width>(c2, w.cos2 + j);
      LoadLanes<Width>(s2, w.sin2 + j);
      LoadLanes<Width>(c3, w.cos3 + j);
      LoadLanes<Width>(s3, w.sin3 + j);
    }
    StoreLanes<Width>(r1 + j, u1r * c2 + u1i * s2);
    StoreLanes<Width>(i1 + j, u1i * c2 - u1r * s2);
    StoreLanes<Width>(r2 + j, u2r * c1 + u2i * s1);
    StoreLanes<Width>(i2 + j, u2i * c1 - u2r * s1);
    StoreLanes<Width>(r3 + j, u3r * c3 + u3i * s3);
    StoreLanes<Width>(i3 + j, u3i * c3 - u3r * s3);
  }
}

// One stage pair (spans h and h/2) on one block of 2h points.
template <int Width>
QUILLON_INLINE void RadixFourPair(double* re, double* im, int h, const DspTables& tables) {
  const PairTwiddles w = TwiddlesForPair(tables, h, 0);
  if (h >= DerivedTwiddleSpan) {
    RadixFourRun<Width, true>(re, im, h / 2, h / 2, w);
  } else {
    RadixFourRun<Width, false>(re, im, h / 2, h / 2, w);
  }
}

// The last stage pair (spans 2 and 1) on one group of four points: all twiddles are
// 1. T is double for one group, or a vector holding one group per lane.
template <class T>
QUILLON_INLINE void LastPairGroup(T* r, T* i) {
  const T sum02r = r[0] + r[2];
  const T sum02i = i[0] + i[2];
  const T dif02r = r[0] - r[2];
  const T dif02i = i[0] - i[2];
  const T sum13r = r[1] + r[3];
  const T sum13i = i[1] + i[3];
  const T dif13r = r[1] - r[3];
  const T dif13i = i[1] - i[3];
  r[0] = sum02r + sum13r;
  i[0] = sum02i + sum13i;
  r[1] = sum02r - sum13r;
  i[1] = sum02i - sum13i;
  r[2] = dif02r + dif13i;
  i[2] = dif02i - dif13r;
  r[3] = dif02r - dif13i;
  i[3] = dif02i + dif13r;
}

// The last stage pair over blocks of four points.
QUILLON_INLINE void LastPairRun(double* re, double* im, int length) {
  for (int group = 0; group < length / 4; ++group) {
    LastPairGroup(re + 4 * group, im + 4 * group);
  }
}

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
template <int Width>
QUILLON_INLINE void RunStagesLoops(double* re, double* im, int length, bool withLastPair,
                                   const DspTables& tables) {
  int h = length / 2;
  if (Log2(length) % 2 != 0 && h >= 2) {
    RadixTwoRun<Width>(re, im, h, h, tables.twiddleCos.data() + (h - 1),
                       tables.twiddleSin.data() + (h - 1));
    h /= 2;
  }
  // The spans now run in pairs down to the span-2/span-1 pair (h == 2); only a length
  // of 2 ends with the single last stage (h == 1). A stage pair works on independent
  // blocks of 2h points: once the blocks fit the first-level cache, each block goes
  // through all its remaining pairs before the next one is touched. The butterflies
  // are the same, only their order changes.
  for (; h >= 8 && 2 * h > CacheBlockPoints; h /= 4) {
    for (int block = 0; block < length; block += 2 * h) {
      RadixFourPair<Width>(re + block, im + block, h, tables);
    }
  }
  const int blockLength = 2 * h;
  for (int block = 0; h >= 8 && block < length; block += blockLength) {
    for (int span = h; span >= 8; span /= 4) {
      for (int part = block; part < block + blockLength; part += 2 * span) {
        RadixFourPair<Width>(re + part, im + part, span, tables);
      }
    }
  }
  while (h >= 8) h /= 4;
  if (h == 2 && withLastPair) {
    LastPairRun(re, im, length);
  } else if (h == 1) {
    LastSingleRun(re, im, length);
  }
}

QUILLON_VECTOR_VARIANTS(RunStages, RunStagesLoops)

// The final stage pair and the bit reversal, in tiles of 8 x 8 points. Swapping along
// the index table directly strides through the arrays by large powers of two, which
// thrashes the cache sets. Split an index into high bits a, middle bits m and low bits
// c (3 bits at each end): its reverse is (rev c, rev m, rev a), so the 64 points with
// middle m and those with middle rev m trade places as two tiles. The result is the
// same permutation. (Rows of 8 points are one cache line; 8 rows of re and 8 of im fit
// the ways of one cache set even where the two arrays share their sets.)
//
// Within a tile, four rows a_t = rev(4q + t), t = 0..3, and the four columns
// c = 4g..4g+3 of one 4-point group of the final stage pair form a 4 x 4 block. Loaded
// as four vectors (one per row) and transposed, it holds one point of the group per
// vector and the four rows side by side in the lanes: the butterflies run lane by lane,
// and the output point c of the group lands in row rev c, columns rev a_t = 4q + t,
// which are four consecutive elements: one vector store.
constexpr int ReversalTileBits = 3;
constexpr int ReversalTileSide = 1 << ReversalTileBits;
constexpr int TilePoints = ReversalTileSide * ReversalTileSide;

typedef double Quad __attribute__((vector_size(4 * sizeof(double))));
// The same four doubles anywhere in memory (any alignment of a double).
typedef double UnalignedQuad
    __attribute__((vector_size(4 * sizeof(double)), aligned(sizeof(double)), may_alias));
typedef int64_t QuadIndex __attribute__((vector_size(4 * sizeof(int64_t))));

constexpr int ReverseBits(int value, int bits) {
  int reversed = 0;
  for (int bit = 0; bit < bits; ++bit) {
    reversed |= ((value >> bit) & 1) << (bits - 1 - bit);
  }
  return reversed;
}

QUILLON_INLINE void LoadQuad(Quad& to, const double* from) {
  to = *reinterpret_cast<const UnalignedQuad*>(from);
}
QUILLON_INLINE void StoreQuad(double* to, const Quad& from) {
  *reinterpret_cast<UnalignedQuad*>(to) = from;
}

// v[t][j] -> v[j][t].
QUILLON_INLINE void Transpose(Quad (&v)[4]) {
  const QuadIndex low = {0, 4, 2, 6};
  const QuadIndex high = {1, 5, 3, 7};
  const QuadIndex firstHalves = {0, 1, 4, 5};
  const QuadIndex secondHalves = {2, 3, 6, 7};
  const Quad t0 = __builtin_shuffle(v[0], v[1], low);
  const Quad t1 = __builtin_shuffle(v[0], v[1], high);
  const Quad t2 = __builtin_shuffle(v[2], v[3], low);
  const Quad t3 = __builtin_shuffle(v[2], v[3], high);
  v[0] = __builtin_shuffle(t0, t2, firstHalves);
  v[1] = __builtin_shuffle(t1, t3, firstHalves);
  v[2] = __builtin_shuffle(t0, t2, secondHalves);
  v[3] = __builtin_shuffle(t1, t3, secondHalves);
}

// The final stage pair on one 4-point group per lane: points p[0..3], all twiddles 1.
QUILLON_INLINE void LastPairLanes(Quad (&r)[4], Quad (&i)[4]) { LastPairGroup(r, i); }

// The tile of middle bits m: final stage pair and reversal, written to tile `to` (the
// tile of middle bits rev m) as rows of 16 at stride `toStride`.
QUILLON_INLINE void ReverseTile(const double* re, const double* im, int rowStride, int m,
                                double* toRe, double* toIm, int toStride) {
  constexpr int Side = ReversalTileSide;
  for (int q = 0; q < Side / 4; ++q) {
    for (int g = 0; g < Side / 4; ++g) {
      Quad r[4], i[4];
      for (int t = 0; t < 4; ++t) {
        const int at = ReverseBits(4 * q + t, ReversalTileBits) * rowStride + m * Side + 4 * g;
        LoadQuad(r[t], re + at);
        LoadQuad(i[t], im + at);
      }
      Transpose(r);
      Transpose(i);
      LastPairLanes(r, i);
      for (int j = 0; j < 4; ++j) {
        const int at = ReverseBits(4 * g + j, ReversalTileBits) * toStride + 4 * q;
        StoreQuad(toRe + at, r[j]);
        StoreQuad(toIm + at, i[j]);
      }
    }
  }
}

// Copies the rows of a tile (rows of Side points) between the arrays and a local buffer.
QUILLON_INLINE void CopyTileRows(const double* from, int fromStride, double* to, int toStride) {
  for (int a = 0; a < ReversalTileSide; ++a) {
    for (int c = 0; c < ReversalTileSide; c += 4) {
      Quad value;
      LoadQuad(value, from + a * fromStride + c);
      StoreQuad(to + a * toStride + c, value);
    }
  }
}

template <int Width>
QUILLON_INLINE void LastPairAndBitReverseLoops(double* re, double* im, int stageCount) {
  constexpr int Side = ReversalTileSide;
  const int middleBits = stageCount - 2 * ReversalTileBits;
  const int rowStride = 1 << (stageCount - ReversalTileBits);  // step of the high bits a
  // The two tiles of a pair are read whole into local buffers and written whole from
  // them: each cache line of the arrays is then read once and written once, even when
  // the rows (a power-of-two stride apart) of re and im compete for the same cache sets.
  double tileRe[2][TilePoints], tileIm[2][TilePoints];
  double doneRe[2][TilePoints], doneIm[2][TilePoints];
  for (int m = 0; m < (1 << middleBits); ++m) {
    const int mirrored = ReverseBits(m, middleBits);
    if (mirrored < m) {
      continue;  // that pair of tiles was exchanged already
    }
    const int middles[2] = {m, mirrored};
    const int tileCount = mirrored == m ? 1 : 2;
    for (int t = 0; t < tileCount; ++t) {
      CopyTileRows(re + middles[t] * Side, rowStride, tileRe[t], Side);
      CopyTileRows(im + middles[t] * Side, rowStride, tileIm[t], Side);
      ReverseTile(tileRe[t], tileIm[t], Side, 0, doneRe[t], doneIm[t], Side);
    }
    // Each tile's result belongs in the other tile of the pair.
    for (int t = 0; t < tileCount; ++t) {
      const int target = middles[tileCount - 1 - t];
      CopyTileRows(doneRe[t], Side, re + target * Side, rowStride);
      CopyTileRows(doneIm[t], Side, im + target * Side, rowStride);
    }
  }
}

QUILLON_VECTOR_VARIANTS(LastPairAndBitReverse, LastPairAndBitReverseLoops)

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
    LastPairAndBitReverse(re.data(), im.data(), stageCount);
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
