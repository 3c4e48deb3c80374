// Every build of every vector primitive gives its scalar form's results bit for bit, signs
// of zero and NaN included, over lengths that end inside a vector and inputs that tie,
// overflow or are not numbers. The stages' own tests check the stages against their
// direct definitions; these make the builds interchangeable.

#include "dsp/vec/vec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "dsp/constants.h"
#include "dsp/dsp_tables.h"
#include "tests/dsp/dsp_test_support.h"
#include "tests/dsp/vector_isa.h"

namespace quillon {
namespace {

using test::AvailableIsas;
using test::FillLevelSumSteps;
using test::IsaCase;
using test::IsaLimit;
using test::LevelSumCase;
using test::LevelSumCases;
using test::SameBits;
using test::Tables;

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr double Tiny = std::numeric_limits<double>::denorm_min();

// Lengths around the vector widths (2, 4, 8) and the filter and sum block sizes.
const int Lengths[] = {0, 1, 2, 3, 5, 8, 13, 16, 31, 33, 48, 50, 97, 720, 1001};

// Random values of mixed sizes and signs, with signed zeros, a subnormal and, when asked,
// NaN and infinities sprinkled in.
std::vector<double> Values(int count, uint32_t seed, bool specials = true) {
  // The fixed seed repeats the same values from run to run. `specials` does not change how many
  // numbers are drawn, so one seed gives the same values at the other positions whether NaN and
  // infinities are let in or not.
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::uniform_int_distribution<int> pick(0, 40);
  std::vector<double> values(count + 64);  // slack: nothing past count may matter
  for (double& v : values) {
    v = uniform(generator);
    // pick gives 0 to 40, so each special kind comes up about once in 41 draws and 35 of the 41
    // outcomes keep the uniform draw. With specials off, 4 and 5 keep it too.
    switch (pick(generator)) {
      case 0:
        v = 0.0;
        break;
      case 1:
        v = -0.0;
        break;
      case 2:
        // The scaled value is still finite, but its square is near 1e500 and overflows to
        // infinity. Results can therefore hold infinities, and NaN from their differences, even
        // with specials off.
        v *= 1e250;
        break;
      case 3:
        v = -Tiny;
        break;
      case 4:
        if (specials) v = Nan;
        break;
      case 5:
        if (specials) v = -Infinity;
        break;
      default:
        break;
    }
  }
  return values;
}

// Index of the first value whose bits differ, or -1. A NaN matches any NaN: which of two
// NaN operands an instruction passes on depends on the operand order the compiler chose,
// in the scalar form as in the vector builds.
int FirstDifference(const std::vector<double>& a, const std::vector<double>& b) {
  // Unequal sizes count as a difference at index 0, which also keeps the loop from reading past
  // the shorter vector.
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameBits(a[i], b[i]) && !(std::isnan(a[i]) && std::isnan(b[i]))) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Runs `compute` in every build; each must give the scalar form's values.
void ExpectEveryBuildLikeScalar(const std::function<std::vector<double>()>& compute) {
  // Filled in the first round and compared with in the later ones, so AvailableIsas must list
  // Scalar first, as the VecBuilds test checks. A build listed ahead of it would be compared with
  // an empty vector and reported as differing at index 0.
  std::vector<double> scalar;
  for (const IsaCase& isa : AvailableIsas()) {
    SCOPED_TRACE(isa.Name);
    // Has a name so that it lives to the end of the round and covers the call of compute; an
    // unnamed temporary would be gone before that call.
    const IsaLimit limit(isa.Isa);
    // compute runs once per build and must start from the same inputs each time, so the lambdas
    // passed in make their outputs and in-place copies afresh inside.
    const std::vector<double> result = compute();
    if (isa.Isa == vec::Isa::Scalar) {
      scalar = result;
    } else {
      EXPECT_EQ(FirstDifference(result, scalar), -1);
    }
  }
}

TEST(VecBuilds, ScalarAndBaselineRunEverywhereAndTheBestRunsUncapped) {
  const std::vector<IsaCase> isas = AvailableIsas();
  // Ends the test when the list is too short, since isas[1] below would then read past its end.
  ASSERT_GE(isas.size(), 2u);
  EXPECT_EQ(isas[0].Isa, vec::Isa::Scalar);
  EXPECT_EQ(isas[1].Isa, vec::Isa::Baseline);
  // No IsaLimit is alive here, so this also fixes the order of the list: the build chosen without
  // a cap must come last.
  EXPECT_EQ(vec::ActiveIsa(), isas.back().Isa);
}

TEST(VecElementwise, EveryBuildEqualsTheScalarForm) {
  const std::vector<double> a = Values(1100, 1), b = Values(1100, 2);
  const std::vector<double> s = Values(1100, 3), c = Values(1100, 4);
  for (int count : Lengths) {
    SCOPED_TRACE(count);
    ExpectEveryBuildLikeScalar([&] {
      // Four fields of count + 1 values. For count 3 they start at 0, 4, 8 and 12, and elements 3,
      // 7, 11 and 15 lie past the outputs. A build that wrote there, unlike the scalar form, would
      // show up as a difference.
      std::vector<double> out(4 * (count + 1), -1.0);
      double* o = out.data();
      vec::MixReal(s.data(), c.data(), a.data(), o, o + count + 1, count);
      vec::FourthPower(a.data(), b.data(), o + 2 * (count + 1), o + 3 * (count + 1), count);
      return out;
    });
    ExpectEveryBuildLikeScalar([&] {
      std::vector<double> out(4 * (count + 1), -1.0);
      double* o = out.data();
      vec::Rotate(a.data(), b.data(), s.data(), c.data(), o, o + count + 1, nullptr, nullptr,
                  count);
      // In place, with copies.
      std::vector<double> i = a, q = b;
      // Inputs and outputs are the same arrays, so a build that stored a result before loading
      // everything it still needs from that place would go wrong here and not in the call above.
      vec::Rotate(i.data(), q.data(), s.data(), c.data(), i.data(), q.data(), o + 2 * (count + 1),
                  o + 3 * (count + 1), count);
      // The whole working arrays are returned, not just the first count values, so a write past
      // count in place is caught as well.
      out.insert(out.end(), i.begin(), i.end());
      out.insert(out.end(), q.begin(), q.end());
      return out;
    });
  }
}

TEST(VecElementwise, RotationByTableStepsEqualsTheScalarForm) {
  const std::vector<double> a = Values(WindowSamples, 5), b = Values(WindowSamples, 6);
  const std::vector<double>& sinCos = Tables().correctionSinCos;
  // If the table index is step * n modulo 45000, as in the formula CorrectOffset is tested
  // against, 22500 alternates between two entries, 44999 goes back by one entry per sample, and
  // 12345 first wraps at n = 4 (49380 becomes 4380).
  for (int step : {0, 1, 2, 7, 12345, 22500, 44999}) {
    for (int count : {0, 1, 7, 9, 1001, WindowSamples}) {
      SCOPED_TRACE(testing::Message() << step << " " << count);
      ExpectEveryBuildLikeScalar([&] {
        std::vector<double> out(2 * (count + 1), -1.0);
        vec::RotateBySteps(a.data(), b.data(), sinCos.data(), CorrectionTableLength, step,
                           out.data(), out.data() + count + 1, count);
        return out;
      });
    }
  }
}

TEST(VecElementwise, EndOfNonZeroEqualsTheScalarForm) {
  struct Case {
    const char* name;
    int last;  // position of the last value that is not zero (-1: none)
    double value;
  };
  const Case cases[] = {{"all zero", -1, 0.0},      {"first only", 0, 1.0},
                        {"middle", 400, -2.0},      {"last", 1000, 3.0},
                        {"in the tail", 995, Tiny}, {"NaN", 700, Nan},
                        {"infinity", 31, -Infinity}};
  for (const Case& c : cases) {
    for (int count : Lengths) {
      SCOPED_TRACE(testing::Message() << c.name << " " << count);
      std::vector<double> x(count + 1, 0.0);
      // -0.0 equals zero although its bits are not all zero, so a build that tested bits instead
      // of values would stop at one of these.
      for (int n = 0; n < count; ++n) x[n] = n % 3 == 0 ? -0.0 : 0.0;
      // A position at or past count is left out, which turns the case into another all-zero one:
      // "middle" puts its value at 400 and so has no effect for count 97.
      if (c.last >= 0 && c.last < count) x[c.last] = c.value;
      x[count] = 5.0;  // past the end
      ExpectEveryBuildLikeScalar(
          [&] { return std::vector<double>{double(vec::EndOfNonZero(x.data(), count))}; });
    }
  }
}

TEST(VecFilter, EveryBuildEqualsTheScalarFormOverAnyRange) {
  // NaN matches NaN whatever its bits, and it spreads to the sums that take it in. xI has no NaN
  // or infinity of its own, so more of its outputs remain numbers whose rounding is really
  // compared.
  const std::vector<double> xI = Values(1600, 7, false), xQ = Values(1600, 8);
  const std::vector<double> taps = Values(40, 9, false);
  struct Range {
    int from, to;
  };
  // Ranges starting where the taps still reach before 0, in whole blocks and not.
  const Range ranges[] = {{0, 0},   {0, 1},   {0, 5},      {0, 22},     {3, 40},      {22, 23},
                          {22, 70}, {0, 720}, {700, 1441}, {720, 1440}, {1001, 1002}, {1440, 1600}};
  // With 23 taps output n reaches back to x[n - 22], so range 0..22 holds just the outputs that
  // reach before 0, and 22..23 the first that does not. With 40 taps that border lies at 39.
  for (int tapCount : {1, 2, 23, 40}) {
    for (const Range& r : ranges) {
      SCOPED_TRACE(testing::Message() << tapCount << " taps, " << r.from << ".." << r.to);
      ExpectEveryBuildLikeScalar([&] {
        // The full arrays are returned, so a build that wrote outside from..to would leave
        // something other than -1.0 there and differ.
        std::vector<double> yI(1601, -1.0), yQ(1601, -1.0);
        vec::FilterPair(taps.data(), tapCount, xI.data(), xQ.data(), yI.data(), yQ.data(), r.from,
                        r.to);
        yI.insert(yI.end(), yQ.begin(), yQ.end());
        return yI;
      });
    }
  }
}

TEST(VecSums, AbsoluteSumEqualsTheSumInOrder) {
  for (const LevelSumCase& c : LevelSumCases) {
    for (int count : {LevelSumLength, LevelSumLength - 1, 64, 33, 0}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << count);
      std::vector<double> x(LevelSumLength + 1, 0.0);
      FillLevelSumSteps(c, x, LevelSumLength);
      // The remainder brings the position into 0..count: position 100 becomes 35 for count 64.
      // Where it lands on count itself, the next line overwrites it, so the order of these two
      // lines matters.
      if (c.position >= 0) x[c.position % (count + 1)] = c.special;
      x[count] = 1000.0;  // not summed
      ExpectEveryBuildLikeScalar(
          [&] { return std::vector<double>{vec::SumAbsolute(x.data(), count)}; });
    }
  }
  // The scalar form is the sum in order.
  const std::vector<double> x = Values(100, 10, false);
  // The loops above compare builds with the scalar form alone; this ties the scalar form to the
  // definition. Order matters because floating-point addition is not associative, and the values
  // here mix sizes near 1 and 1e250.
  double sum = 0.0;
  for (int n = 0; n < 100; ++n) sum += std::fabs(x[n]);
  // Stays in force to the end of the test, so it has to come after the loops that run the other
  // builds.
  const IsaLimit scalar(vec::Isa::Scalar);
  EXPECT_TRUE(SameBits(vec::SumAbsolute(x.data(), 100), sum));
}

TEST(VecSums, ColumnSumsEqualTheScalarForm) {
  std::vector<double> i = Values(16 * 450, 11), q = Values(16 * 450, 12);
  // Columns 2 and 6 equal: exact ties.
  for (int r = 0; r < 450; ++r) {
    // Row r of an 8-column layout starts at 8 * r. The q values differ in sign, so the two column
    // sums tie only once absolute values are taken.
    i[8 * r + 6] = i[8 * r + 2];
    q[8 * r + 6] = -q[8 * r + 2];
  }
  for (int columns : {8, 16, 4, 3, 1}) {
    for (int rows : {450, 225, 1, 0}) {
      SCOPED_TRACE(testing::Message() << columns << " x " << rows);
      ExpectEveryBuildLikeScalar([&] {
        std::vector<double> sums(columns + 1, -1.0);
        vec::SumAbsoluteColumns(i.data(), q.data(), rows, columns, sums.data());
        return sums;
      });
    }
  }
}

TEST(VecSearch, LargestPowerEqualsTheScanInOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> values;  // position and its real part
  };
  const Case cases[] = {
      {"noise", {}},
      {"ties in one vector and across vectors", {{5, 3.0}, {6, -3.0}, {13, 3.0}, {299, 3.0}}},
      {"NaN before and beside the peak", {{1, Nan}, {40, Nan}, {41, 2.0}, {42, Nan}}},
      {"infinite powers tie", {{17, 1e200}, {298, -Infinity}}},
      {"last element", {{299, 9.0}}}};
  for (const Case& c : cases) {
    std::vector<double> re = Values(301, 13, false), im = Values(301, 14, false);
    for (double& v : re) v *= 0.5;
    for (const auto& [at, value] : c.values) {
      // With a zero imaginary part the power is the square of the value, so 3.0 and -3.0 both give
      // 9.0, and 1e200 overflows to the same infinity that -Infinity gives.
      re[at] = value;
      im[at] = 0.0;
    }
    for (int from : {0, 3}) {
      // With to = 0 the range is empty, and from = 3 even lies beyond its end; the builds must
      // agree on what becomes of the peak then too.
      for (int to : {300, 299, 8, 0}) {
        for (double before : {0.0, 0.5, 1e300}) {
          SCOPED_TRACE(testing::Message() << c.name << " " << from << ".." << to << " " << before);
          ExpectEveryBuildLikeScalar([&] {
            // The search starts from a peak already found, as when a second range is searched
            // after a first. An index still at -5 shows that no power replaced the starting one.
            vec::Peak peak{before, -5};
            vec::FindLargestPower(re.data(), im.data(), from, to, peak);
            return std::vector<double>{peak.power, double(peak.index)};
          });
        }
      }
    }
  }
  // A ramp: every vector holds a new largest power, so every element is scanned.
  std::vector<double> ramp(300), zero(300, 0.0);
  // The ramp restarts every 100 elements, so 24.75 is reached at 99, 199 and 299 with equal powers
  // of 612.5625. A scan that takes strictly greater powers keeps 99.
  for (int n = 0; n < 300; ++n) ramp[n] = (n % 100) * 0.25;
  ExpectEveryBuildLikeScalar([&] {
    vec::Peak peak;
    vec::FindLargestPower(ramp.data(), zero.data(), 0, 300, peak);
    return std::vector<double>{peak.power, double(peak.index)};
  });
}

TEST(VecSearch, FirstLargestEqualsTheScanInOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> values;  // on a background of small integers
    bool negative;                               // background below zero
  };
  const Case cases[] = {{"ties of the background", {}, false},
                        {"nothing above zero", {}, true},
                        {"NaN first", {{0, Nan}, {50, 4.0}}, false},
                        {"largest twice", {{9, 7.0}, {10, 7.0}, {98, 7.0}}, false},
                        {"infinity", {{33, Infinity}, {34, Infinity}}, false},
                        {"last only", {{99, 0.5}}, true}};
  for (const Case& c : cases) {
    std::mt19937 generator(15);
    std::uniform_int_distribution<int> small(0, 3);
    std::vector<double> values(100);
    // The minus applies to an int, so 0 stays plain 0.0 and no -0.0 arises. The background is 0 to
    // 3 or 0 to -3, and its largest value comes up many times.
    for (double& v : values) v = c.negative ? -small(generator) : small(generator);
    for (const auto& [at, value] : c.values) values[at] = value;
    // 51 makes position 50, where "NaN first" has its 4.0, the last element searched; 99 cuts off
    // the value of "last only"; 7 is shorter than a vector of eight.
    for (int count : {100, 99, 51, 7, 1, 0}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << count);
      ExpectEveryBuildLikeScalar(
          [&] { return std::vector<double>{double(vec::FirstLargest(values.data(), count))}; });
    }
  }
}

TEST(VecSearch, CorrelationPowersEqualTheScalarForm) {
  enum Fill { Gaussian, SmallIntegers, Specials };
  enum Refs { UnitPoints, Halved, OneZeroPoint };
  std::mt19937 generator(16);
  std::uniform_int_distribution<int> sign(0, 1);
  std::vector<double> unit1(64), unit2(64);
  for (double& v : unit1) v = sign(generator) ? 1.0 : -1.0;
  for (double& v : unit2) v = sign(generator) ? 1.0 : -1.0;
  for (Fill fill : {Gaussian, SmallIntegers, Specials}) {
    // 2048 positions and 32 points reach 2048 + 31 = 2079 points, or 4158 values at two to a
    // point, within the 4200 asked for.
    std::vector<double> signal = Values(2 * 2100, 17, fill == Specials);
    if (fill == SmallIntegers) {
      std::uniform_int_distribution<int> small(-1, 1);
      // With references of 1, -1 or halves, sums over -1, 0 and 1 are exact, so equal powers come
      // out as true ties instead of differing by rounding.
      for (double& v : signal) v = small(generator);
    }
    for (Refs refs : {UnitPoints, Halved, OneZeroPoint}) {
      std::vector<double> ref1 = unit1, ref2 = unit2;
      if (refs == Halved) {
        for (double& v : ref2) v *= 0.5;
      }
      // Two neighbouring values make a point, so this clears point 7: lengths 24 and 32 take it
      // in, length 1 does not.
      if (refs == OneZeroPoint) ref1[14] = ref1[15] = 0.0;
      for (int length : {24, 1, 32}) {
        for (int count : {1551, 2048, 17, 1}) {
          SCOPED_TRACE(testing::Message() << fill << " " << refs << " " << length << " " << count);
          ExpectEveryBuildLikeScalar([&] {
            std::vector<double> powers(count + 1, -1.0);
            vec::CorrelationPowers(signal.data(), ref1.data(), ref2.data(), length, count,
                                   powers.data());
            return powers;
          });
        }
      }
    }
  }
}

TEST(VecButterflies, EveryPassEqualsTheScalarForm) {
  const DspTables& t = Tables();
  const std::vector<double> re = Values(SpectrumLength, 18, false);
  const std::vector<double> im = Values(SpectrumLength, 19, false);
  for (int h = 1; h < SpectrumLength; h *= 2) {
    SCOPED_TRACE(h);
    for (int length : {2 * h, 4 * h}) {
      // A length of 2 * h is one group of butterflies and 4 * h is two. In the last round, h =
      // SpectrumLength / 2, just the single group fits.
      if (length > SpectrumLength) continue;
      ExpectEveryBuildLikeScalar([&] {
        std::vector<double> r = re, i = im;
        // The tables for h = 1, 2, 4 and so on lie one after another with h entries each, so those
        // for h start at 1 + 2 + ... + h / 2 = h - 1: at 3 for h = 4, at 7 for h = 8.
        vec::RadixTwoPass(r.data(), i.data(), length, h, t.twiddleCos.data() + (h - 1),
                          t.twiddleSin.data() + (h - 1));
        r.insert(r.end(), i.begin(), i.end());
        return r;
      });
      if (h < 4) continue;
      const int q = h / 2;
      // A radix-four pass needs the factors of two sizes, h and q = h / 2, each at its own offset:
      // 7 and 3 for h = 8. The twiddle3 tables are laid out like those for h.
      const vec::PairTwiddles w = {t.twiddleCos.data() + (h - 1),  t.twiddleSin.data() + (h - 1),
                                   t.twiddleCos.data() + (q - 1),  t.twiddleSin.data() + (q - 1),
                                   t.twiddle3Cos.data() + (h - 1), t.twiddle3Sin.data() + (h - 1)};
      for (bool derive : {false, true}) {
        // Builds are compared under the same value of derive; results with and without it are not
        // compared with each other.
        ExpectEveryBuildLikeScalar([&] {
          std::vector<double> r = re, i = im;
          vec::RadixFourPass(r.data(), i.data(), length, h, w, derive);
          r.insert(r.end(), i.begin(), i.end());
          return r;
        });
      }
    }
  }
}

TEST(VecButterflies, LastPairAndBitReversalEqualTheScalarForm) {
  for (int stages = 2; stages <= 14; ++stages) {
    SCOPED_TRACE(stages);
    const int length = 1 << stages;
    // Values adds 64 elements of slack and the lambda returns them too, so a write past length
    // shows. The seeds 22 to 34 and 42 to 54 do not overlap, so re and im are drawn differently.
    const std::vector<double> re = Values(length, 20 + stages), im = Values(length, 40 + stages);
    ExpectEveryBuildLikeScalar([&] {
      std::vector<double> r = re, i = im;
      vec::LastPairAndBitReverse(r.data(), i.data(), stages);
      r.insert(r.end(), i.begin(), i.end());
      return r;
    });
  }
  // The scalar form: the four-point butterflies, then the points in bit-reversed order.
  const IsaLimit scalar(vec::Isa::Scalar);
  std::vector<double> re = {1, 2, 3, 5, 7, 11, 13, 17}, im(8, 0.0);
  vec::LastPairAndBitReverse(re.data(), im.data(), 3);
  // Group (1, 2, 3, 5) gives x0 + x1 + x2 + x3 = 11, (x0 + x2) - (x1 + x3) = -3,
  // (x0 - x2) - i(x1 - x3) = -2 + 3i, (x0 - x2) + i(x1 - x3) = -2 - 3i; group (7, 11, 13, 17)
  // gives 48, -8, -6 + 6i, -6 - 6i. Point k then moves to the reverse of its three bits.
  const std::vector<double> expectedRe = {11, 48, -2, -6, -3, -8, -2, -6};
  const std::vector<double> expectedIm = {0, 0, 3, 6, 0, 0, -3, -6};
  // Compares by value, so -0.0 would pass for 0 here; the loop over the builds is what compares
  // signs of zero.
  EXPECT_EQ(re, expectedRe);
  EXPECT_EQ(im, expectedIm);
}

}  // namespace
}  // namespace quillon
