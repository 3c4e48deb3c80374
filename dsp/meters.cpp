#include "dsp/meters.h"

#include <cmath>

#include "dsp/buffer_checks.h"
#include "dsp/constants.h"
#include "dsp/vec/vec.h"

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

}  // namespace

double SumLevel(std::span<const double> inputI) {
  RequireLength(inputI, LevelSumLength, "SumLevel", "inputI");
  return vec::SumAbsolute(inputI.data(), LevelSumLength);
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
