#pragma once
// Buffers and signals shared by the front-end tests.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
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

// Inputs of the level sum's tests: random whole steps of 2^-15 in -1..1, times
// `scale`, with `special` at `position` (-1: nowhere). Captured windows take
// the lane-parallel sum; everything else the sequential one.
struct LevelSumCase {
  const char* name;
  double scale;
  int position;
  double special;
};
inline constexpr LevelSumCase LevelSumCases[] = {
    {"captured window", 1.0, -1, 0.0},
    {"silence", 0.0, -1, 0.0},
    {"signed zeros", 0.0, 17, -0.0},
    {"largest whole steps", 1.0, 100, 131072.0},
    {"beyond the whole-step bound", 1.0, 100, 131072.0 + 1.0 / 32768.0},
    {"not whole steps", 0.1, -1, 0.0},
    {"one value off the steps", 1.0, 14399, 1e-300},
    {"last summed value", 1.0, LevelSumLength - 1, -0.75},
    {"NaN", 1.0, 3, std::numeric_limits<double>::quiet_NaN()},
    {"infinity", 1.0, 9000, -std::numeric_limits<double>::infinity()}};

// x[0..count) as the case's random steps (the same for every case and length).
inline void FillLevelSumSteps(const LevelSumCase& c, std::vector<double>& x, int count) {
  std::mt19937 generator(8);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (int n = 0; n < count; ++n) x[n] = sample(generator) / 32768.0 * c.scale;
}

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
