#include "dsp/meters.h"

#include <cmath>

#include "dsp/buffer_checks.h"
#include "dsp/constants.h"
#include "dsp/vector_clones.h"

namespace quillon {

namespace {

// The curve's constants are single-precision values; these literals are their exact values.
constexpr float CurveA1 = 995.8346557617188f;
constexpr float CurveA0 = -559.573974609375f;
constexpr float CurveA2 = 591.851318359375f;
constexpr float CurveA3 = 155.60595703125f;
constexpr double LevelInputScale = 3.0;

// Far beyond anything the curve gives for a real window (it stays below about 130);
// keeps the conversion to int defined for infinite or absurd input.
constexpr double LevelLimit = 1.0e6;

// Captured samples are whole multiples of 2^-15 (int16 / 32768). Counted in those steps,
// every partial sum of the level is then a whole number below 2^53 (below 2^30 for
// samples within full scale), which a double holds exactly: no addition rounds, so the
// sum does not depend on the order of the additions and can be taken in several lanes
// at once. Other values take the sequential sum.
constexpr double SampleStepsPerUnit = 32768.0;
// Magnitudes up to this many steps keep the sum of 17280 of them below 2^53.
constexpr double LargestWholeSteps = 4294967296.0;  // 2^32
// (s + 2^52) - 2^52 rounds s (0 <= s <= 2^51) to a whole number.
constexpr double WholeNumberRounder = 4503599627370496.0;

constexpr int SumVectors = 4;  // independent sums, to keep the adder busy
static_assert(LevelSumLength % (8 * SumVectors) == 0);

// Sum of |x[i]| * 32768 over i < count in several lanes; false when some x is not a
// whole multiple of 2^-15 up to the bound, in which case the sum is not used. The test
// needs no comparison per lane: a value off a whole number leaves a difference after
// rounding, and the differences' magnitudes add up to more than zero (a NaN or an
// infinity makes that sum NaN); the largest value is checked against the bound once.
template <int Width>
QUILLON_INLINE bool SumWholeStepsLoop(const double* x, int count, double& steps) {
  using Vector = Lanes<Width>;
  Vector sums[SumVectors] = {};
  Vector offWhole = {};
  Vector largest = {};
  for (int i = 0; i < count; i += Width * SumVectors) {
    for (int v = 0; v < SumVectors; ++v) {
      Vector value;
      LoadLanes<Width>(value, x + i + v * Width);
      AbsoluteLanes<Width>(value, value);
      const Vector scaled = value * SampleStepsPerUnit;
      Vector difference = (scaled + WholeNumberRounder) - WholeNumberRounder - scaled;
      AbsoluteLanes<Width>(difference, difference);
      offWhole += difference;
      largest = largest < scaled ? scaled : largest;
      sums[v] += scaled;
    }
  }
  for (int lane = 0; lane < Width; ++lane) {
    if (!(offWhole[lane] == 0.0 && largest[lane] <= LargestWholeSteps)) return false;
  }
  double total = 0.0;
  for (int v = 0; v < SumVectors; ++v) {
    for (int lane = 0; lane < Width; ++lane) total += sums[v][lane];
  }
  steps = total;
  return true;
}

QUILLON_VECTOR_VARIANTS(SumWholeSteps, SumWholeStepsLoop)

}  // namespace

double SumLevel(std::span<const double> inputI) {
  RequireLength(inputI, LevelSumLength, "SumLevel", "inputI");
  double steps = 0.0;
  if (SumWholeSteps(inputI.data(), LevelSumLength, steps)) {
    return steps / SampleStepsPerUnit;
  }
  double sum = 0.0;
  for (int i = 0; i < LevelSumLength; ++i) {
    sum += std::fabs(inputI[i]);
  }
  return sum;
}

// Precision: the five square roots are single precision (y = x^(1/32) as a float); the
// polynomial then runs in double, like all signal arithmetic here, on the constants'
// exact float values: ((a1*y + a0) - a2*y^2) + a3*y^3 with y^2 = y*y and y^3 = y^2*y.
// Over the reference points (sine amplitudes 1.0 .. 0.0001, LevelSum 0, 1/3, 30000)
// an all-float evaluation truncates to the same figures.
double LevelToPercent(float x) {
  float y = x;
  for (int i = 0; i < 5; ++i) {
    y = std::sqrt(y);
  }
  const double root = y;
  const double square = root * root;
  const double cube = square * root;
  return static_cast<double>(CurveA1) * root + static_cast<double>(CurveA0) -
         static_cast<double>(CurveA2) * square + static_cast<double>(CurveA3) * cube;
}

int SignalLevelFromSum(double levelSum) {
  const double curve = LevelToPercent(static_cast<float>(LevelInputScale * levelSum));
  // A negative or NaN sum makes the roots NaN: no level at all.
  if (std::isnan(curve)) {
    return 0;
  }
  if (curve > LevelLimit) {
    return static_cast<int>(LevelLimit);
  }
  if (curve < -LevelLimit) {
    return -static_cast<int>(LevelLimit);
  }
  return static_cast<int>(curve);
}

MeterColour MeterColourFor(int value) {
  if (value > 89) {
    return MeterColour::Lime;
  }
  if (value > 49) {
    return MeterColour::Yellow;
  }
  return MeterColour::Red;
}

int QualityFromResults(int demodResult, int prevDemodResult) {
  return (demodResult + prevDemodResult) * 25;
}

}  // namespace quillon
