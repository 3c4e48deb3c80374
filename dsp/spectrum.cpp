/*
 * Turns each block's baseband samples into one row of dB values and a smoothed line for display.
 * PrepareSpectrum must run first: it fills the window, the power scale and the passband, which
 * SpectrumStep then only reads. Between blocks the state carries the smoothed line and the block
 * count. Powers stay linear and in FFT order until the last loop of SpectrumStep converts and
 * reorders them. The remaining functions keep no state: they check stored view settings and map
 * frequencies or picture columns to bins.
 */
#include "dsp/spectrum.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <stdexcept>

#include "dsp/buffer_checks.h"
#include "dsp/frequency_control.h"

namespace quillon {

namespace {

// Four-term Blackman-Harris coefficients.
constexpr double WindowA0 = 0.35875;
constexpr double WindowA1 = 0.48829;
constexpr double WindowA2 = 0.14128;
constexpr double WindowA3 = 0.01168;

// The newest capture block of the window, where the segments lie.
constexpr int SegmentsBegin = BlockFrames;
constexpr int SegmentsLength = WindowSamples - BlockFrames;
static_assert(SpectrumBins <= SegmentsLength);
static_assert((SpectrumBins & (SpectrumBins - 1)) == 0);
static_assert(SpectrumBinHz <= 25.0);

// Spreads the starts evenly so that the last segment ends exactly at the window's end: with 5152
// spare samples the starts are 7200, 8230, ... 12352, and 12352 + 2048 = 14400. Multiplying before
// dividing keeps the rounding from adding up.
int SegmentStart(int segment) {
  return SegmentsBegin + segment * (SegmentsLength - SpectrumBins) / (SpectrumSegments - 1);
}

// The IF mixers put baseband frequency d at 21 kHz - d of the filter's input.
constexpr double FilterHzAtBaseband0 = 21000.0;
const double HalfPower = 1.0 / std::sqrt(2.0);

// Takes a power, not an amplitude, hence the factor 10. Tiny positive powers are raised to the
// floor as well, so 1e-25 reads -200 and not -250.
float PowerToDb(double power) {
  // !(power > 0) also catches NaN.
  if (!(power > 0.0)) return SpectrumFloorDb;
  return std::max(static_cast<float>(10.0 * std::log10(power)), SpectrumFloorDb);
}

// The last whole hertz, going from 0 in steps of `direction`, where the gain is still at
// least -3 dB: coarse steps, then single hertz.
int PassbandEdge(const ChannelFilter& filter, int direction) {
  // For an edge at 3456 Hz the coarse loop stops at 3400 and the fine loop adds 56 single steps.
  // The caller must have checked the gain at 0 Hz, because neither loop tests its starting point.
  constexpr int Coarse = 100;
  const int limit = SampleRateHz / 2;
  int inside = 0;
  while (std::abs(inside) + Coarse <= limit &&
         ChannelFrontEndGain(filter, inside + direction * Coarse) >= HalfPower) {
    inside += direction * Coarse;
  }
  while (std::abs(inside) + 1 <= limit &&
         ChannelFrontEndGain(filter, inside + direction) >= HalfPower) {
    inside += direction;
  }
  return inside;
}

}  // namespace

int SpectrumBinAt(double frequencyHz) {
  // Positive infinity goes to the last bin, negative infinity and NaN to bin 0. Finite values are
  // clamped while still double, since converting one outside the int range is undefined. Example:
  // 1000 Hz is 45.51 bins, rounds to 46 and gives bin 1070.
  if (!std::isfinite(frequencyHz)) return frequencyHz > 0 ? SpectrumBins - 1 : 0;
  const double bin = std::round(frequencyHz / SpectrumBinHz) + SpectrumCentreBin;
  return static_cast<int>(std::clamp(bin, 0.0, static_cast<double>(SpectrumBins - 1)));
}

// Evaluates the filter's Fourier sum at a single frequency, so each call costs a pass over the
// taps. Baseband 0 Hz means 21000 / 45000 = 0.4667 cycles per sample.
double ChannelFrontEndGain(const ChannelFilter& filter, double basebandHz) {
  const double cyclesPerSample = (FilterHzAtBaseband0 - basebandHz) / SampleRateHz;
  std::complex<double> response = 0.0;
  for (std::size_t k = 0; k < filter.ChannelTaps.size(); ++k) {
    const double angle = -TwoPi * cyclesPerSample * static_cast<double>(k);
    response += filter.ChannelTaps[k] * std::complex<double>(std::cos(angle), std::sin(angle));
  }
  return std::abs(response) / 2.0;
}

SpectrumPassband ChannelPassband(const ChannelFilter& filter) {
  SpectrumPassband band;
  if (filter.ChannelTaps.empty() || ChannelFrontEndGain(filter, 0.0) < HalfPower) return band;
  band.Shown = true;
  band.LowHz = PassbandEdge(filter, -1);
  band.HighHz = PassbandEdge(filter, +1);
  return band;
}

void PrepareSpectrum(SpectrumState& state, const ChannelFilter& filter) {
  double sum = 0.0;
  for (int n = 0; n < SpectrumBins; ++n) {
    const double x = TwoPi * n / SpectrumBins;
    state.Window[n] = WindowA0 - WindowA1 * std::cos(x) + WindowA2 * std::cos(2.0 * x) -
                      WindowA3 * std::cos(3.0 * x);
    sum += state.Window[n];
  }
  // A unit tone on a bin centre adds up to the window's sum, so its power times this scale is 1,
  // or 0 dB. The cosines cancel over the full period, leaving a sum of 2048 * 0.35875 = 734.72.
  state.PowerScale = 1.0 / (sum * sum);
  state.IfPassband = ChannelPassband(filter);
  state.Order.fill(0);
  ResetSpectrumLine(state);
  state.Blocks = 0;
  state.Prepared = true;
}

// Clearing HaveLine makes the next row become the line outright instead of fading in from zero.
// The block count is kept.
void ResetSpectrumLine(SpectrumState& state) {
  state.HaveLine = false;
  state.LinePower.fill(0.0);
}

void SpectrumStep(SpectrumState& state, const DspTables& tables, std::span<const double> baseI,
                  std::span<const double> baseQ, int inputFormat, int offsetEstimateHz,
                  int correctionHz, SpectrumResult& result) {
  RequireLength(baseI, WindowSamples, "SpectrumStep", "baseI");
  RequireLength(baseQ, WindowSamples, "SpectrumStep", "baseQ");
  if (!state.Prepared) {
    throw std::invalid_argument("SpectrumStep: the state is not prepared (call PrepareSpectrum)");
  }

  state.RowPower.fill(0.0);
  for (int segment = 0; segment < SpectrumSegments; ++segment) {
    const int start = SegmentStart(segment);
    for (int n = 0; n < SpectrumBins; ++n) {
      // The transform works in place, so both arrays are refilled from the input for each segment.
      state.Re[n] = state.Window[n] * baseI[start + n];
      state.Im[n] = state.Window[n] * baseQ[start + n];
    }
    Fft(state.Re, state.Im, SpectrumBins, state.Order, tables);
    for (int j = 0; j < SpectrumBins; ++j) {
      state.RowPower[j] += state.Re[j] * state.Re[j] + state.Im[j] * state.Im[j];
    }
  }
  const double scale = state.PowerScale / SpectrumSegments;
  for (double& power : state.RowPower) power *= scale;

  if (state.HaveLine) {
    for (int j = 0; j < SpectrumBins; ++j) {
      // Smoothing acts on linear power, not on dB: a line at 0.3 meeting a row at 0.6 moves to
      // 0.4.
      state.LinePower[j] += SpectrumLineWeight * (state.RowPower[j] - state.LinePower[j]);
    }
  } else {
    state.LinePower = state.RowPower;
    state.HaveLine = true;
  }

  // Natural order has 0 Hz first; the result runs from -22.5 kHz up.
  for (int k = 0; k < SpectrumBins; ++k) {
    const int j = (k + SpectrumCentreBin) % SpectrumBins;
    result.RowDb[k] = PowerToDb(state.RowPower[j]);
    result.LineDb[k] = PowerToDb(state.LinePower[j]);
  }
  ++state.Blocks;
  result.Blocks = state.Blocks;
  result.OffsetEstimateHz = offsetEstimateHz;
  result.CorrectionHz = correctionHz;
  const bool ifPath = inputFormat == 2 || inputFormat == 3;
  result.Passband = ifPath ? state.IfPassband : SpectrumPassband{};
}

int ValidSpectrumSpan(int spanHz) {
  for (const int span : SpectrumSpansHz) {
    if (span == spanHz) return span;
  }
  return DefaultSpectrumSpanHz;
}

SpectrumLevelRange ValidSpectrumLevelRange(int minDb, int maxDb) {
  // The width in a wider type: a stored value may be any int, and the difference of two
  // far apart ones does not fit in one.
  const long long width = static_cast<long long>(maxDb) - minDb;
  // The pair is accepted or replaced as a whole, never clamped: -100..30 becomes -120..-20. The
  // width test also rejects a reversed range.
  const bool valid = minDb >= -200 && maxDb <= 20 && width >= 10;
  if (!valid) return SpectrumLevelRange{};
  return SpectrumLevelRange{minDb, maxDb};
}

SpectrumColumnBins ColumnBins(int x, int width, int spanHz) {
  const auto bin = [](double b) {
    return static_cast<int>(std::clamp(b, 0.0, static_cast<double>(SpectrumBins - 1)));
  };
  if (width <= 0) return {SpectrumCentreBin, SpectrumCentreBin};
  // Whole numbers divided once: the edge one column ends at is the edge the next begins.
  const double low = -spanHz + 2.0 * spanHz * x / width;
  const double high = -spanHz + 2.0 * spanHz * (x + 1) / width;
  // Bins whose centre lies in [low, high).
  const double first = std::ceil(low / SpectrumBinHz) + SpectrumCentreBin;
  const double last = std::ceil(high / SpectrumBinHz) - 1.0 + SpectrumCentreBin;
  // No bin centre lies in the column. With 900 columns over +-5625 Hz, column 452 covers 25 to
  // 37.5 Hz: first is 1026, last 1025, and the middle, 31.25 Hz, picks bin 1025.
  if (first > last) {
    const int nearest = SpectrumBinAt((low + high) / 2.0);
    return {nearest, nearest};
  }
  return {bin(first), bin(last)};
}

}  // namespace quillon
