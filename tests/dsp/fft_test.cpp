/*
 * Checks the in-place FFT against a slow reference and against signals whose spectrum is known in
 * closed form. Random input is transformed both ways and compared bin by bin, while an impulse and
 * pure tones expose wrong ordering, sign or scaling. The tests also pin down two tables: the
 * bit-reversal order that a call writes into the caller's array, and the shared twiddle factors
 * that serve each transform length. Bad lengths and short arrays must raise an exception.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "dsp/constants.h"
#include "dsp/frequency_control.h"
#include "tests/dsp/dsp_test_support.h"

namespace quillon {
namespace {

using test::Tables;

// Values are indexed by position in the list of requested bins, not by bin number.
struct Spectrum {
  std::vector<long double> re, im;
};

// Forward DFT in long double with exact angle reduction (k*n mod N), for the listed bins.
Spectrum DirectDft(const std::vector<double>& re, const std::vector<double>& im,
                   const std::vector<int>& bins) {
  const int n = static_cast<int>(re.size());
  std::vector<long double> cosines(n), sines(n);
  for (int r = 0; r < n; ++r) {
    const long double angle = 2.0L * std::numbers::pi_v<long double> * r / n;
    cosines[r] = std::cos(angle);
    sines[r] = std::sin(angle);
  }
  Spectrum out{std::vector<long double>(bins.size()), std::vector<long double>(bins.size())};
  for (std::size_t b = 0; b < bins.size(); ++b) {
    long double sumRe = 0.0L, sumIm = 0.0L;
    for (int t = 0; t < n; ++t) {
      // Whole turns drop out before the table lookup. With n = 8, bin 3 and t = 7, the product 21
      // becomes 5, the same angle without the rounding of a large argument.
      const int r = static_cast<int>((static_cast<int64_t>(bins[b]) * t) % n);
      // x * (cos - i sin)
      sumRe += re[t] * cosines[r] + im[t] * sines[r];
      sumIm += im[t] * cosines[r] - re[t] * sines[r];
    }
    out.re[b] = sumRe;
    out.im[b] = sumIm;
  }
  return out;
}

TEST(Fft, EqualsTheDirectDftForEveryLengthWithinRounding) {
  std::mt19937 generator(2024);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int length = 1; length <= SpectrumLength; length *= 2) {
    std::vector<double> re(length), im(length);
    for (int k = 0; k < length; ++k) {
      re[k] = uniform(generator);
      im[k] = uniform(generator);
    }
    // Every bin up to 2048 points; a spread of bins (edges, middle, random) beyond.
    std::vector<int> bins;
    // The reference costs length times bins, so checking every bin of the longest transforms would
    // be slow.
    if (length <= 2048) {
      for (int k = 0; k < length; ++k) bins.push_back(k);
    } else {
      for (int k : {0, 1, 2, 3, length / 4, length / 2 - 1, length / 2, length / 2 + 1, length - 2,
                    length - 1}) {
        bins.push_back(k);
      }
      std::uniform_int_distribution<int> anyBin(0, length - 1);
      for (int i = 0; i < 150; ++i) bins.push_back(anyBin(generator));
    }
    // The reference has to be computed first, because Fft overwrites re and im with the spectrum.
    const Spectrum expected = DirectDft(re, im, bins);
    std::vector<int32_t> order(length, 0);
    Fft(re, im, length, order, Tables());

    // Starting at 1 keeps the division meaningful when all bins are small, as can happen at length
    // 1; the error is then judged as an absolute one.
    long double largest = 1.0L, worst = 0.0L;
    for (std::size_t b = 0; b < bins.size(); ++b) {
      largest = std::max(largest, std::hypot(expected.re[b], expected.im[b]));
      worst =
          std::max(worst, std::hypot(expected.re[b] - re[bins[b]], expected.im[b] - im[bins[b]]));
    }
    // Radix-2 rounding grows like log2(N) units in the last place of the largest bin.
    EXPECT_LT(static_cast<double>(worst / largest), 1e-14) << length;
  }
}

TEST(Fft, WritesTheBitReversalTableAndLeavesOrderZeroAlone) {
  // Both odd and even stage counts are covered, from the shortest case of 2 points up to 16384.
  for (int stages : {1, 3, 6, 7, 14}) {
    const int length = 1 << stages;
    std::vector<double> re(length, 0.0), im(length, 0.0);
    re[1] = 1.0;  // spectrum e^(-j*2*pi*k/N): any misplaced bin shows
    // One element more than the transform needs; it must still hold -5 afterwards.
    std::vector<int32_t> order(length + 1, -5);
    order[0] = 987654;  // a stray value: neither written nor trusted
    Fft(re, im, length, order, Tables());
    EXPECT_EQ(order[0], 987654);
    for (int k = 0; k < length; ++k) {
      ASSERT_NEAR(re[k], std::cos(2.0 * std::numbers::pi * k / length), 1e-12) << k;
      ASSERT_NEAR(im[k], -std::sin(2.0 * std::numbers::pi * k / length), 1e-12) << k;
    }
    for (int k = 1; k < length; ++k) {
      int reversed = 0;
      for (int bit = 0; bit < stages; ++bit) {
        // Bit number `bit` moves to the mirrored place. With 3 stages, k = 1 (001) gives 4 (100)
        // and k = 3 (011) gives 6 (110).
        reversed |= ((k >> bit) & 1) << (stages - 1 - bit);
      }
      ASSERT_EQ(order[k], reversed) << length << " " << k;
    }
    EXPECT_EQ(order[length], -5);
  }
}

TEST(Fft, IsUnscaledAndInNaturalOrder) {
  const int length = SpectrumLength;
  for (int tone : {0, 1, 37, 8192, 16383}) {
    std::vector<double> re(length), im(length);
    for (int t = 0; t < length; ++t) {
      const double angle =
          2.0 * std::numbers::pi * ((static_cast<int64_t>(tone) * t) % length) / length;
      re[t] = std::cos(angle);
      im[t] = std::sin(angle);
    }
    std::vector<int32_t> order(length, 0);
    Fft(re, im, length, order, Tables());
    for (int k = 0; k < length; ++k) {
      // A tone of amplitude 1 adds up to the full length in its own bin, since no 1/N is applied.
      // Tone 16383 is the same as frequency -1 and must appear in the last bin.
      const double expected = k == tone ? length : 0.0;
      ASSERT_NEAR(re[k], expected, 1e-9) << tone << " " << k;
      ASSERT_NEAR(im[k], 0.0, 1e-9) << tone << " " << k;
    }
  }
}

TEST(Fft, TwiddleTableEqualsTheStageAnglesOfEveryLength) {
  const DspTables& tables = Tables();
  for (int length = 2; length <= SpectrumLength; length *= 2) {
    for (int h = 1; h < length; h *= 2) {
      // The stage with half-size h owns entries h - 1 to 2h - 2, so h = 4 uses 3 to 6. The angle r
      // / length reduces to j / (2h) whatever the length: for h = 4 and j = 1, both 1/8 and 2/16
      // of a turn. Scaling by powers of two adds no rounding, which is why exact equality can be
      // asked for.
      const int step = length / (2 * h);  // r = step * j
      // Small stages are checked entry by entry, larger ones at 64 evenly spaced entries.
      for (int j = 0; j < h; j += std::max(1, h / 64)) {
        const int r = step * j;
        ASSERT_EQ(tables.twiddleCos[h - 1 + j], std::cos(TwoPi * r / length)) << length << h;
        ASSERT_EQ(tables.twiddleSin[h - 1 + j], std::sin(TwoPi * r / length)) << length << h;
        ASSERT_NEAR(tables.twiddle3Cos[h - 1 + j], std::cos(3.0 * TwoPi * r / length), 1e-15);
        ASSERT_NEAR(tables.twiddle3Sin[h - 1 + j], std::sin(3.0 * TwoPi * r / length), 1e-15);
      }
    }
  }
}

TEST(Fft, RejectsBadLengthsAndShortArrays) {
  // The arrays are twice the longest transform, so the length 2 * SpectrumLength is refused for
  // its value and not for lack of room.
  std::vector<double> re(SpectrumLength * 2), im(SpectrumLength * 2);
  std::vector<int32_t> order(SpectrumLength * 2);
  for (int length : {0, -4, 3, 12, 1000, 2 * SpectrumLength}) {
    EXPECT_THROW(Fft(re, im, length, order, Tables()), std::invalid_argument) << length;
  }
  std::vector<double> shortRe(63), shortIm(64);
  std::vector<int32_t> shortOrder(32);
  EXPECT_THROW(Fft(shortRe, im, 64, order, Tables()), std::invalid_argument);
  EXPECT_THROW(Fft(re, shortIm, 128, order, Tables()), std::invalid_argument);
  EXPECT_THROW(Fft(re, im, 64, shortOrder, Tables()), std::invalid_argument);
}

}  // namespace
}  // namespace quillon
