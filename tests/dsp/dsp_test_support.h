#pragma once
// Buffers and signals shared by the front-end tests.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dsp/constants.h"
#include "dsp/dsp_tables.h"
#include "dsp/front_end.h"

namespace quillon::test {

inline constexpr double Pi = std::numbers::pi;

inline const DspTables& Tables() {
  static const DspTables tables = [] {
    DspTables built;
    BuildDspTables(built);
    return built;
  }();
  return tables;
}

// The chain's sample buffers at their real length, zero-filled like the receiver's.
struct ChainBuffers {
  std::vector<double> InputI = std::vector<double>(SampleBufferLength, 0.0);
  std::vector<double> InputQ = std::vector<double>(SampleBufferLength, 0.0);
  std::vector<double> WorkI = std::vector<double>(SampleBufferLength, 0.0);
  std::vector<double> WorkQ = std::vector<double>(SampleBufferLength, 0.0);
  std::vector<double> BaseI = std::vector<double>(SampleBufferLength, 0.0);
  std::vector<double> BaseQ = std::vector<double>(SampleBufferLength, 0.0);
  std::vector<double> SpecRe = std::vector<double>(SampleBufferLength, 0.0);
  std::vector<double> SpecIm = std::vector<double>(SampleBufferLength, 0.0);
  std::vector<int32_t> FftOrder = std::vector<int32_t>(SampleBufferLength, 0);
};

// Equal as bit patterns: tells +0.0 from -0.0, unlike ==.
inline bool SameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

inline int16_t ToSample(double value) {
  const double scaled = std::round(value * 32768.0);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// Fills the whole analysis window (both halves) the way the tick does: the capture
// conversion of one block, the history shift, the conversion of the next block.
// left(n) and right(n) give the channel values for window sample n in [-1, 1].
template <typename Left, typename Right>
void CaptureWindow(int inputFormat, Left left, Right right, ChainBuffers& buffers) {
  std::vector<int16_t> frames(CaptureBlockSamples);
  for (int block = 0; block < 2; ++block) {
    for (int f = 0; f < BlockFrames; ++f) {
      const int n = block * BlockFrames + f;
      frames[2 * f] = ToSample(left(n));
      frames[2 * f + 1] = ToSample(right(n));
    }
    if (block == 1) {
      std::copy_n(buffers.InputI.begin() + BlockFrames, BlockFrames, buffers.InputI.begin());
      std::copy_n(buffers.InputQ.begin() + BlockFrames, BlockFrames, buffers.InputQ.begin());
    }
    ConvertCaptureFrames(frames, inputFormat, buffers.InputI, buffers.InputQ);
  }
}

}  // namespace quillon::test
