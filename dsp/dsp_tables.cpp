/*
 * Evaluates the sines and cosines in three independent groups, so that later stages look angles up
 * instead of computing them. The twiddles are packed by butterfly span, the mixer tables hold one
 * chunk, and the correction table divides one full turn into 45000 steps. Each table is sized
 * before it is filled, so a repeated call rebuilds the same contents.
 */
#include "dsp/dsp_tables.h"

#include <cmath>

#include "dsp/constants.h"

namespace quillon {

namespace {

constexpr double FirstMixerRadiansPerSample = -75398.22368615503;   // / 45000
constexpr double SecondMixerRadiansPerSample = 150796.44737231007;  // / 45000
// 720 is 48 periods of 15; with a remainder the phase would jump where the next chunk starts again
// at entry 0.
static_assert(IfChunkSamples % IfMixerPeriod == 0);

}  // namespace

void BuildDspTables(DspTables& tables) {
  // The spans 1, 2, 4, ..., 8192 add up to 16383 entries.
  tables.twiddleCos.assign(SpectrumLength - 1, 0.0);
  tables.twiddleSin.assign(SpectrumLength - 1, 0.0);
  tables.twiddle3Cos.assign(SpectrumLength - 1, 0.0);
  tables.twiddle3Sin.assign(SpectrumLength - 1, 0.0);
  for (int span = 1; span < SpectrumLength; span *= 2) {
    for (int j = 0; j < span; ++j) {
      // 2*pi*r/N with r = j*N/(2*span): both differ from these operands by the same
      // power of two, so the angle is bit-identical to the one of any length N.
      const double angle = TwoPi * j / (2 * span);
      // Span 4 starts at entry 3, after the 1 + 2 entries of the smaller spans, so its j = 1 is
      // entry 4 with the angle 2*pi / 8.
      tables.twiddleCos[span - 1 + j] = std::cos(angle);
      tables.twiddleSin[span - 1 + j] = std::sin(angle);
      const double tripleAngle = TwoPi * (3 * j) / (2 * span);
      tables.twiddle3Cos[span - 1 + j] = std::cos(tripleAngle);
      tables.twiddle3Sin[span - 1 + j] = std::sin(tripleAngle);
    }
  }

  tables.firstMixerSin.assign(IfChunkSamples, 0.0);
  tables.firstMixerCos.assign(IfChunkSamples, 0.0);
  tables.secondMixerSin.assign(IfChunkSamples, 0.0);
  tables.secondMixerCos.assign(IfChunkSamples, 0.0);
  for (int n = 0; n < IfChunkSamples; ++n) {
    const int phase = n % IfMixerPeriod;
    const double first = phase * FirstMixerRadiansPerSample / SampleRateHz;
    const double second = phase * SecondMixerRadiansPerSample / SampleRateHz;
    tables.firstMixerSin[n] = std::sin(first);
    tables.firstMixerCos[n] = std::cos(first);
    tables.secondMixerSin[n] = std::sin(second);
    tables.secondMixerCos[n] = std::cos(second);
  }

  tables.correctionSinCos.assign(2 * CorrectionTableLength, 0.0);
  for (int k = 0; k < CorrectionTableLength; ++k) {
    const double angle = k * (-TwoPi) / SampleRateHz;
    tables.correctionSinCos[2 * k] = std::sin(angle);
    tables.correctionSinCos[2 * k + 1] = std::cos(angle);
  }
}

}  // namespace quillon
