// FFT butterflies. The lanes hold neighbouring butterflies j of one stage (or stage pair),
// each computed with the scalar form's operations; the bit reversal only moves values.

#include <utility>

#include "dsp/vec/lanes.h"

namespace quillon::vec {

namespace scalar {

void RadixTwoPass(double* re, double* im, int length, int half, const double* cos,
                  const double* sin) {
  for (int block = 0; block < length; block += 2 * half) {
    double* r = re + block;
    double* i = im + block;
    for (int j = 0; j < half; ++j) {
      const double dr = r[j] - r[half + j];
      const double di = i[j] - i[half + j];
      r[j] = r[j] + r[half + j];
      i[j] = i[j] + i[half + j];
      r[half + j] = dr * cos[j] + di * sin[j];
      i[half + j] = di * cos[j] - dr * sin[j];
    }
  }
}

void RadixFourPass(double* re, double* im, int length, int h, const PairTwiddles& w,
                   bool deriveTwiddles) {
  const int q = h / 2;
  for (int block = 0; block < length; block += 2 * h) {
    double* r = re + block;
    double* i = im + block;
    for (int j = 0; j < q; ++j) {
      const double sum02r = r[j] + r[j + 2 * q];
      const double sum02i = i[j] + i[j + 2 * q];
      const double dif02r = r[j] - r[j + 2 * q];
      const double dif02i = i[j] - i[j + 2 * q];
      const double sum13r = r[j + q] + r[j + 3 * q];
      const double sum13i = i[j + q] + i[j + 3 * q];
      const double dif13r = r[j + q] - r[j + 3 * q];
      const double dif13i = i[j + q] - i[j + 3 * q];
      const double u1r = sum02r - sum13r;  // times W^(2j)
      const double u1i = sum02i - sum13i;
      const double u2r = dif02r + dif13i;  // dif02 - i*dif13, times W^j
      const double u2i = dif02i - dif13r;
      const double u3r = dif02r - dif13i;  // dif02 + i*dif13, times W^(3j)
      const double u3i = dif02i + dif13r;
      const double c1 = w.cos1[j];
      const double s1 = w.sin1[j];
      double c2, s2, c3, s3;
      if (deriveTwiddles) {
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
      r[j] = sum02r + sum13r;
      i[j] = sum02i + sum13i;
      r[j + q] = u1r * c2 + u1i * s2;
      i[j + q] = u1i * c2 - u1r * s2;
      r[j + 2 * q] = u2r * c1 + u2i * s1;
      i[j + 2 * q] = u2i * c1 - u2r * s1;
      r[j + 3 * q] = u3r * c3 + u3i * s3;
      i[j + 3 * q] = u3i * c3 - u3r * s3;
    }
  }
}

// The last stage pair on one group of four points: all twiddles are 1. T is double for the
// scalar form, or a vector holding one group per lane.
template <class T>
QUILLON_LANE_INLINE void LastPairGroup(T* r, T* i) {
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

constexpr int ReverseBits(int value, int bits) {
  int reversed = 0;
  for (int bit = 0; bit < bits; ++bit) {
    reversed |= ((value >> bit) & 1) << (bits - 1 - bit);
  }
  return reversed;
}

void LastPairAndBitReverse(double* re, double* im, int stageCount) {
  const int length = 1 << stageCount;
  for (int group = 0; group < length; group += 4) LastPairGroup(re + group, im + group);
  for (int k = 0; k < length; ++k) {
    const int other = ReverseBits(k, stageCount);
    if (other > k) {
      std::swap(re[k], re[other]);
      std::swap(im[k], im[other]);
    }
  }
}

}  // namespace scalar

namespace {

// Butterflies j < count of one radix-2 stage, `half` apart.
template <int Width>
QUILLON_LANE_INLINE void RadixTwoRun(double* re, double* im, int half, int count, const double* c,
                                     const double* s) {
  if constexpr (Width > 2) {
    if (count < Width) {
      RadixTwoRun<Width / 2>(re, im, half, count, c, s);
      return;
    }
  }
  using Vector = Lanes<Width>;
  for (int j = 0; j < count; j += Width) {
    Vector ar, ai, br, bi, cosine, sine;
    Load(ar, re + j);
    Load(ai, im + j);
    Load(br, re + half + j);
    Load(bi, im + half + j);
    Load(cosine, c + j);
    Load(sine, s + j);
    const Vector dr = ar - br;
    const Vector di = ai - bi;
    Store(re + j, Vector(ar + br));
    Store(im + j, Vector(ai + bi));
    Store(re + half + j, Vector(dr * cosine + di * sine));
    Store(im + half + j, Vector(di * cosine - dr * sine));
  }
}

template <int Width>
QUILLON_LANE_INLINE void RadixTwoPassLanes(double* re, double* im, int length, int half,
                                           const double* cos, const double* sin) {
  if (half < 2) {
    scalar::RadixTwoPass(re, im, length, half, cos, sin);
    return;
  }
  for (int block = 0; block < length; block += 2 * half) {
    RadixTwoRun<Width>(re + block, im + block, half, half, cos, sin);
  }
}

// Butterflies j < count of one stage pair whose quarters lie `quarter` apart (count a power
// of two from 2; narrower vectors when it is below Width).
template <int Width, bool DeriveTwiddles>
QUILLON_LANE_INLINE void RadixFourRun(double* re, double* im, int quarter, int count,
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
    Load(x0r, r0 + j);
    Load(x0i, i0 + j);
    Load(x1r, r1 + j);
    Load(x1i, i1 + j);
    Load(x2r, r2 + j);
    Load(x2i, i2 + j);
    Load(x3r, r3 + j);
    Load(x3i, i3 + j);
    const Vector sum02r = x0r + x2r;
    const Vector sum02i = x0i + x2i;
    const Vector dif02r = x0r - x2r;
    const Vector dif02i = x0i - x2i;
    const Vector sum13r = x1r + x3r;
    const Vector sum13i = x1i + x3i;
    const Vector dif13r = x1r - x3r;
    const Vector dif13i = x1i - x3i;
    const Vector u1r = sum02r - sum13r;
    const Vector u1i = sum02i - sum13i;
    const Vector u2r = dif02r + dif13i;
    const Vector u2i = dif02i - dif13r;
    const Vector u3r = dif02r - dif13i;
    const Vector u3i = dif02i + dif13r;
    Store(r0 + j, Vector(sum02r + sum13r));
    Store(i0 + j, Vector(sum02i + sum13i));
    Vector c1, s1, c2, s2, c3, s3;
    Load(c1, w.cos1 + j);
    Load(s1, w.sin1 + j);
    if constexpr (DeriveTwiddles) {
      c2 = c1 * c1 - s1 * s1;
      s2 = 2.0 * c1 * s1;
      c3 = c2 * c1 - s2 * s1;
      s3 = s2 * c1 + c2 * s1;
    } else {
      Load(c2, w.cos2 + j);
      Load(s2, w.sin2 + j);
      Load(c3, w.cos3 + j);
      Load(s3, w.sin3 + j);
    }
    Store(r1 + j, Vector(u1r * c2 + u1i * s2));
    Store(i1 + j, Vector(u1i * c2 - u1r * s2));
    Store(r2 + j, Vector(u2r * c1 + u2i * s1));
    Store(i2 + j, Vector(u2i * c1 - u2r * s1));
    Store(r3 + j, Vector(u3r * c3 + u3i * s3));
    Store(i3 + j, Vector(u3i * c3 - u3r * s3));
  }
}

template <int Width>
QUILLON_LANE_INLINE void RadixFourPassLanes(double* re, double* im, int length, int h,
                                            const PairTwiddles& w, bool deriveTwiddles) {
  for (int block = 0; block < length; block += 2 * h) {
    if (deriveTwiddles) {
      RadixFourRun<Width, true>(re + block, im + block, h / 2, h / 2, w);
    } else {
      RadixFourRun<Width, false>(re + block, im + block, h / 2, h / 2, w);
    }
  }
}

// The last stage pair and the bit reversal, in tiles of 8 x 8 points. Swapping along the
// reversal directly strides through the arrays by large powers of two, which thrashes the
// cache sets. Split an index into high bits a, middle bits m and low bits c (3 bits at each
// end): its reverse is (rev c, rev m, rev a), so the 64 points with middle m and those with
// middle rev m trade places as two tiles. (Rows of 8 points are one cache line; 8 rows of re
// and 8 of im fit the ways of one cache set even where the two arrays share their sets.)
//
// Within a tile, four rows a_t = rev(4q + t), t = 0..3, and the four columns c = 4g..4g+3 of
// one 4-point group of the last stage pair form a 4 x 4 block. Loaded as four vectors (one
// per row) and transposed, it holds one point of the group per vector and the four rows side
// by side in the lanes: the butterflies run lane by lane, and the output point c of the
// group lands in row rev c, columns rev a_t = 4q + t, which are four consecutive elements.
constexpr int TileBits = 3;
constexpr int TileSide = 1 << TileBits;
constexpr int TilePoints = TileSide * TileSide;

using Quad = Lanes<4>;

// v[t][j] -> v[j][t].
QUILLON_LANE_INLINE void Transpose(Quad (&v)[4]) {
  const Quad t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 2, 6);
  const Quad t1 = __builtin_shufflevector(v[0], v[1], 1, 5, 3, 7);
  const Quad t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 2, 6);
  const Quad t3 = __builtin_shufflevector(v[2], v[3], 1, 5, 3, 7);
  v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  v[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  v[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// One tile (rows of TileSide points at stride TileSide): last stage pair and reversal, into
// the tile `to`.
QUILLON_LANE_INLINE void ReverseTile(const double* re, const double* im, double* toRe,
                                     double* toIm) {
  for (int q = 0; q < TileSide / 4; ++q) {
    for (int g = 0; g < TileSide / 4; ++g) {
      Quad r[4], i[4];
      for (int t = 0; t < 4; ++t) {
        const int at = scalar::ReverseBits(4 * q + t, TileBits) * TileSide + 4 * g;
        Load(r[t], re + at);
        Load(i[t], im + at);
      }
      Transpose(r);
      Transpose(i);
      scalar::LastPairGroup(r, i);
      for (int j = 0; j < 4; ++j) {
        const int at = scalar::ReverseBits(4 * g + j, TileBits) * TileSide + 4 * q;
        Store(toRe + at, r[j]);
        Store(toIm + at, i[j]);
      }
    }
  }
}

// Copies the rows of a tile (rows of TileSide points) between the arrays and a local buffer.
QUILLON_LANE_INLINE void CopyTileRows(const double* from, int fromStride, double* to,
                                      int toStride) {
  for (int a = 0; a < TileSide; ++a) {
    for (int c = 0; c < TileSide; c += 4) {
      Quad value;
      Load(value, from + a * fromStride + c);
      Store(to + a * toStride + c, value);
    }
  }
}

// Four-lane vectors in every build (two registers in the baseline build).
template <int Width>
QUILLON_LANE_INLINE void LastPairAndBitReverseLanes(double* re, double* im, int stageCount) {
  if (stageCount < 2 * TileBits) {
    scalar::LastPairAndBitReverse(re, im, stageCount);
    return;
  }
  const int middleBits = stageCount - 2 * TileBits;
  const int rowStride = 1 << (stageCount - TileBits);  // step of the high bits a
  // The two tiles of a pair are read whole into local buffers and written whole from them:
  // each cache line of the arrays is then read once and written once, even when the rows
  // (a power-of-two stride apart) of re and im compete for the same cache sets.
  double tileRe[2][TilePoints], tileIm[2][TilePoints];
  double doneRe[2][TilePoints], doneIm[2][TilePoints];
  for (int m = 0; m < (1 << middleBits); ++m) {
    const int mirrored = scalar::ReverseBits(m, middleBits);
    if (mirrored < m) continue;  // that pair of tiles was exchanged already
    const int middles[2] = {m, mirrored};
    const int tileCount = mirrored == m ? 1 : 2;
    for (int t = 0; t < tileCount; ++t) {
      CopyTileRows(re + middles[t] * TileSide, rowStride, tileRe[t], TileSide);
      CopyTileRows(im + middles[t] * TileSide, rowStride, tileIm[t], TileSide);
      ReverseTile(tileRe[t], tileIm[t], doneRe[t], doneIm[t]);
    }
    // Each tile's result belongs in the other tile of the pair.
    for (int t = 0; t < tileCount; ++t) {
      const int target = middles[tileCount - 1 - t];
      CopyTileRows(doneRe[t], TileSide, re + target * TileSide, rowStride);
      CopyTileRows(doneIm[t], TileSide, im + target * TileSide, rowStride);
    }
  }
}

QUILLON_VEC_BUILDS(RadixTwoPass, RadixTwoPassLanes)
QUILLON_VEC_BUILDS(RadixFourPass, RadixFourPassLanes)
QUILLON_VEC_BUILDS(LastPairAndBitReverse, LastPairAndBitReverseLanes)

}  // namespace

void RadixTwoPass(double* re, double* im, int length, int half, const double* cos,
                  const double* sin) {
  QUILLON_VEC_RUN(RadixTwoPass, scalar::RadixTwoPass, re, im, length, half, cos, sin);
}

void RadixFourPass(double* re, double* im, int length, int h, const PairTwiddles& twiddles,
                   bool deriveTwiddles) {
  QUILLON_VEC_RUN(RadixFourPass, scalar::RadixFourPass, re, im, length, h, twiddles,
                  deriveTwiddles);
}

void LastPairAndBitReverse(double* re, double* im, int stageCount) {
  QUILLON_VEC_RUN(LastPairAndBitReverse, scalar::LastPairAndBitReverse, re, im, stageCount);
}

}  // namespace quillon::vec
