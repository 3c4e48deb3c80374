#pragma once
// Design of the fixed 23-tap channel filter of the IF path.

#include <span>
#include <vector>

namespace quillon {

inline constexpr double ChannelLowerEdge = 0.4;                 // fe1, fraction of the sample rate
inline constexpr double ChannelUpperEdge = 0.6666666666666666;  // fe2
inline constexpr double ChannelTransitionWidth = 0.13333333333333333;  // delta

struct ChannelFilter {
  int ChannelDelays = 0;              // J; 22 with the constants above
  std::vector<double> ChannelTaps;    // J + 1 coefficients
  std::vector<double> ChannelWindow;  // J + 1 window points used for the design
};

// J = trunc(3.1 / delta + 0.5) - 1, raised by one when odd.
int ComputeChannelDelays(double transitionWidth);

// Fills w[0..N-1]; the odd-N form is offset by half a sample. Throws
// std::invalid_argument for a negative N or a w shorter than N.
void HannWindow(std::span<double> w, int N);

// sin(x) / x, exactly 1 at x == 0.
double Sinc(double x);

// Fills b[0..J] with the windowed band-pass design between fe1 and fe2 (fractions of the
// sample rate). J must be even (J + 1 taps about a centre tap) and b and w hold J + 1
// elements; otherwise throws std::invalid_argument.
void DesignBandPass(double fe1, double fe2, int J, std::span<double> b, std::span<const double> w);

// Start-up step: computes J, sizes the two arrays and designs the taps. Allocates.
void DesignChannelFilter(ChannelFilter& filter);

}  // namespace quillon
