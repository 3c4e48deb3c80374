/*
 * Designs a linear-phase band-pass filter by the window method. DesignChannelFilter runs the
 * chain: the transition width fixes the tap count, a Hann window of that length is filled, and the
 * difference of two ideal low-pass responses is weighted by it. The window has to be filled first,
 * because DesignBandPass reads it.
 */
#include "dsp/channel_filter.h"

#include <cmath>

#include "dsp/buffer_checks.h"
#include "dsp/constants.h"

namespace quillon {

int ComputeChannelDelays(double transitionWidth) {
  // For a width of 0.1333 the quotient is 23.25, which rounds to 23; less one gives 22, already
  // even.
  int delays = static_cast<int>(3.1 / transitionWidth + 0.5) - 1;
  if (delays % 2 != 0) {
    ++delays;  // an odd tap count keeps the filter symmetric about one centre tap
  }
  return delays;
}

void HannWindow(std::span<double> w, int N) {
  if (N < 0) {
    throw std::invalid_argument("HannWindow: negative length");
  }
  RequireLength(w, static_cast<std::size_t>(N), "HannWindow", "w");
  for (int n = 0; n < N; ++n) {
    // With N = 23 the middle point n = 11 sits at 11.5 / 23, half a turn, so its weight is 1.
    const double position = (N % 2 == 0) ? static_cast<double>(n) : n + 0.5;
    w[n] = 0.5 - 0.5 * std::cos(TwoPi * position / N);
  }
}

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(x) / x; }

void DesignBandPass(double fe1, double fe2, int J, std::span<double> b, std::span<const double> w) {
  if (J < 0 || J % 2 != 0) {
    throw std::invalid_argument("DesignBandPass: J must be even and not negative");
  }
  RequireLength(b, static_cast<std::size_t>(J) + 1, "DesignBandPass", "b");
  RequireLength(w, static_cast<std::size_t>(J) + 1, "DesignBandPass", "w");
  const int half = J / 2;
  for (int m = -half; m <= half; ++m) {
    // At m = 0 both Sinc values are 1, so the centre tap is 2 * (fe2 - fe1).
    b[half + m] = 2.0 * fe2 * Sinc(TwoPi * fe2 * m) - 2.0 * fe1 * Sinc(TwoPi * fe1 * m);
  }
  for (int k = 0; k <= J; ++k) {
    b[k] = b[k] * w[k];
  }
}

void DesignChannelFilter(ChannelFilter& filter) {
  filter.ChannelDelays = ComputeChannelDelays(ChannelTransitionWidth);
  const int tapCount = filter.ChannelDelays + 1;
  filter.ChannelTaps.assign(tapCount, 0.0);
  filter.ChannelWindow.assign(tapCount, 0.0);
  HannWindow(filter.ChannelWindow, tapCount);
  DesignBandPass(ChannelLowerEdge, ChannelUpperEdge, filter.ChannelDelays, filter.ChannelTaps,
                 filter.ChannelWindow);
}

}  // namespace quillon
