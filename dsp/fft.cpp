// The spectrum transform: the radix-2 decimation-in-frequency transform with the twiddles
// w^r = cos(2*pi*r/N) - i*sin(2*pi*r/N) and the bit-reversal index table. For speed, two
// consecutive radix-2 stages run as one pass (vec::RadixFourPass): with the pair's block of
// 4q points split into quarters x0..x3 at j, j+q, j+2q, j+3q (j < q) and W = w of the block
// length,
//   first stage:  x0 + x2, x1 + x3, (x0 - x2) W^j, (x1 - x3) W^(j+q) = (x1 - x3)(-i) W^j
//   second stage: sums and differences of those, the differences times W^(2j),
// which gathers into one butterfly with three twiddles W^j, W^(2j), W^(3j) in place of
// four. The results agree with the stage-by-stage evaluation within rounding.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "dsp/buffer_checks.h"
#include "dsp/constants.h"
#include "dsp/frequency_control.h"
#include "dsp/vec/vec.h"

namespace quillon {

namespace {

// From this span on a stage pair's six twiddle rows (8 bytes x 6 x h/2) outgrow the
// first-level cache: W^(2j) and W^(3j) are then formed from W^j (a few units in the last
// place from the table values) instead of read.
constexpr int DerivedTwiddleSpan = 2048;

// Blocks of up to this many points (16 KB of data) stay in the first-level cache while
// their stage pairs run.
constexpr int CacheBlockPoints = 1024;

int Log2(int powerOfTwo) {
  int bits = 0;
  while ((1 << bits) < powerOfTwo) ++bits;
  return bits;
}

// The stage pair of first span h over `length` points (blocks of 2h).
void StagePair(double* re, double* im, int length, int h, const DspTables& tables) {
  const int q = h / 2;
  const vec::PairTwiddles w = {
      tables.twiddleCos.data() + (h - 1),  tables.twiddleSin.data() + (h - 1),
      tables.twiddleCos.data() + (q - 1),  tables.twiddleSin.data() + (q - 1),
      tables.twiddle3Cos.data() + (h - 1), tables.twiddle3Sin.data() + (h - 1)};
  vec::RadixFourPass(re, im, length, h, w, h >= DerivedTwiddleSpan);
}

// The last stage alone (span 1, twiddle 1), for a transform of two points.
void LastSingleStage(double* re, double* im) {
  const double dr = re[0] - re[1];
  const double di = im[0] - im[1];
  re[0] += re[1];
  im[0] += im[1];
  re[1] = dr;
  im[1] = di;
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

  // Index table: order[2^(s-1) + i] = order[i] + 2^(S-s). order[0] is 0 by contract and
  // never written.
  for (int s = 1; s <= stageCount; ++s) {
    const int count = 1 << (s - 1);
    const int add = 1 << (stageCount - s);
    order[count] = add;
    for (int i = 1; i < count; ++i) order[count + i] = order[i] + add;
  }

  double* x = re.data();
  double* y = im.data();
  if (N == 2) {
    LastSingleStage(x, y);  // the reversal of two points leaves them in place
    return;
  }
  if (N == 1) return;

  // The first stage alone when the stage count is odd; the rest in pairs, spans h and h/2,
  // down to the last pair (spans 2 and 1).
  int h = N / 2;
  if (stageCount % 2 != 0) {
    vec::RadixTwoPass(x, y, N, h, tables.twiddleCos.data() + (h - 1),
                      tables.twiddleSin.data() + (h - 1));
    h /= 2;
  }
  // A stage pair works on independent blocks of 2h points: once the blocks fit the
  // first-level cache, each block goes through all its remaining pairs before the next one
  // is touched. The butterflies are the same, only their order changes.
  for (; h >= 8 && 2 * h > CacheBlockPoints; h /= 4) StagePair(x, y, N, h, tables);
  const int blockLength = 2 * h;
  for (int block = 0; h >= 8 && block < N; block += blockLength) {
    for (int span = h; span >= 8; span /= 4) {
      StagePair(x + block, y + block, blockLength, span, tables);
    }
  }
  // The last pair, whose twiddles are all 1, and the reversal along the index table.
  vec::LastPairAndBitReverse(x, y, stageCount);
}

}  // namespace quillon
