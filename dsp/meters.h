#pragma once
// Signal level and link quality figures.

#include <span>

namespace quillon {

enum class MeterColour { Red, Yellow, Lime };

// Sum of |inputI[i]| for i = 0..17279, added in that order. Throws
// std::invalid_argument when inputI is shorter.
double SumLevel(std::span<const double> inputI);

// The compressive level curve (single-precision square roots), shared with the voice row.
double LevelToPercent(float x);

// SignalLevel before clamping: LevelToPercent(float(3.0 * levelSum)) truncated toward zero.
// A sum for which the curve is not a number (negative, NaN, beyond float range) gives 0.
int SignalLevelFromSum(double levelSum);

// v > 89 lime, 49 < v <= 89 yellow, otherwise red.
MeterColour MeterColourFor(int value);

// (demodResult + prevDemodResult) * 25
int QualityFromResults(int demodResult, int prevDemodResult);

}  // namespace quillon
