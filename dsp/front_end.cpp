#include "dsp/front_end.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "dsp/buffer_checks.h"
#include "dsp/constants.h"
#include "dsp/vector_clones.h"

namespace quillon {

namespace {

// Both channels of the block into the newest half of the input arrays, by the channel
// table of the format: i gets channel firstOfI (0 left, 1 right), q the other one.
template <int Width>
QUILLON_INLINE void ConvertFramesLoop(const int16_t* frames, int firstOfI, double* inputI,
                                      double* inputQ) {
  const int16_t* forI = frames + firstOfI;
  const int16_t* forQ = frames + (1 - firstOfI);
  for (int f = 0; f < BlockFrames; ++f) {
    inputI[BlockFrames + f] = forI[2 * f] / 32768.0;
    inputQ[BlockFrames + f] = forQ[2 * f] / 32768.0;
  }
}

QUILLON_VECTOR_VARIANTS(ConvertFrames, ConvertFramesLoop)

}  // namespace

void ConvertCaptureFrames(std::span<const int16_t> frames, int inputFormat,
                          std::span<double> inputI, std::span<double> inputQ) {
  RequireLength(frames, CaptureBlockSamples, "ConvertCaptureFrames", "frames");
  RequireLength(inputI, WindowSamples, "ConvertCaptureFrames", "inputI");
  RequireLength(inputQ, WindowSamples, "ConvertCaptureFrames", "inputQ");
  const bool rightIsI = inputFormat == FormatQI || inputFormat == FormatIfRight;
  ConvertFrames(frames.data(), rightIsI ? 1 : 0, inputI.data(), inputQ.data());
}

namespace {

static_assert(IfWorkingLength % IfChunkSamples == 0);

// Output samples computed together by the channel filter: enough independent sums to
// keep the adder busy without running out of registers (four vectors of the I and of
// the Q sums, six with the 32 registers of AVX-512). A chunk is a whole number of them.
template <int Width>
constexpr int FilterBlock = Width == 8 ? 48 : 4 * Width;
static_assert(IfChunkSamples % FilterBlock<2> == 0 && IfChunkSamples % FilterBlock<4> == 0 &&
              IfChunkSamples % FilterBlock<8> == 0);

// Channel filter for n = from..to-1 (whole filter blocks, from >= tapCount - 1
// so that no tap reaches before n = 0). Each sum starts at 0.0 and adds the taps in
// increasing k, as a direct per-sample filter does, so the result is bit-identical;
// the lanes only hold neighbouring samples n.
template <int Width>
QUILLON_INLINE void FilterBlocks(const double* taps, int tapCount, const double* workI,
                                 const double* workQ, double* baseI, double* baseQ, int from,
                                 int to) {
  using Vector = Lanes<Width>;
  constexpr int BlockVectors = FilterBlock<Width> / Width;
  for (int n = from; n < to; n += FilterBlock<Width>) {
    Vector sumI[BlockVectors];
    Vector sumQ[BlockVectors];
    for (int v = 0; v < BlockVectors; ++v) {
      sumI[v] = Vector{};
      sumQ[v] = Vector{};
    }
    for (int k = 0; k < tapCount; ++k) {
      const double tap = taps[k];
      const double* inI = workI + (n - k);
      const double* inQ = workQ + (n - k);
      for (int v = 0; v < BlockVectors; ++v) {
        Vector valueI;
        Vector valueQ;
        LoadLanes<Width>(valueI, inI + v * Width);
        LoadLanes<Width>(valueQ, inQ + v * Width);
        sumI[v] += tap * valueI;
        sumQ[v] += tap * valueQ;
      }
    }
    for (int v = 0; v < BlockVectors; ++v) {
      StoreLanes<Width>(baseI + n + v * Width, sumI[v]);
      StoreLanes<Width>(baseQ + n + v * Width, sumQ[v]);
    }
  }
}

// The channel filter for the first samples, where the taps reach before n = 0: the
// filter starts from zero history, so those taps are left out.
QUILLON_INLINE void FilterStart(const double* taps, int tapCount, const double* workI,
                                const double* workQ, double* baseI, double* baseQ, int to) {
  for (int n = 0; n < to; ++n) {
    double sumI = 0.0;
    double sumQ = 0.0;
    for (int k = 0; k < tapCount && k <= n; ++k) {
      sumI += taps[k] * workI[n - k];
      sumQ += taps[k] * workQ[n - k];
    }
    baseI[n] = sumI;
    baseQ[n] = sumQ;
  }
}

// One past the last element of x[0..length-1] that is not zero; 0 when all are. A value
// is zero when its bits other than the sign are all clear (NaN and infinity are not).
QUILLON_INLINE int EndOfNonZero(const double* x, int length) {
  constexpr int Step = 16;
  int end = length;
  while (end % Step != 0) {
    if (x[end - 1] != 0.0) return end;
    --end;
  }
  for (; end > 0; end -= Step) {
    uint64_t any = 0;
    for (int j = end - Step; j < end; ++j) {
      uint64_t bits;
      std::memcpy(&bits, x + j, sizeof bits);
      any |= bits << 1;
    }
    if (any != 0) {
      while (x[end - 1] == 0.0) --end;
      return end;
    }
  }
  return 0;
}

// First mixer for i = 0..count-1 (whole vectors): work = oscillator * x.
template <int Width>
QUILLON_INLINE void FirstMixer(const double* firstSin, const double* firstCos, const double* x,
                               double* workI, double* workQ, int count) {
  using Vector = Lanes<Width>;
  for (int i = 0; i < count; i += Width) {
    Vector value, sine, cosine;
    LoadLanes<Width>(value, x + i);
    LoadLanes<Width>(sine, firstSin + i);
    LoadLanes<Width>(cosine, firstCos + i);
    StoreLanes<Width>(workI + i, sine * value);
    StoreLanes<Width>(workQ + i, cosine * value);
  }
}

// Second mixer for i = 0..count-1 (whole vectors), into both base and work. With
// ZeroInput the filter output is +0.0 throughout and is not read: the products still
// take the signs of the oscillator values, exactly as from the stored zeros.
template <int Width, bool ZeroInput>
QUILLON_INLINE void SecondMixer(const double* secondSin, const double* secondCos, double* baseI,
                                double* baseQ, double* workI, double* workQ, int count) {
  using Vector = Lanes<Width>;
  for (int i = 0; i < count; i += Width) {
    Vector valueI{}, valueQ{}, sine, cosine;
    if constexpr (!ZeroInput) {
      LoadLanes<Width>(valueI, baseI + i);
      LoadLanes<Width>(valueQ, baseQ + i);
    }
    LoadLanes<Width>(sine, secondSin + i);
    LoadLanes<Width>(cosine, secondCos + i);
    const Vector outI = valueI * sine - valueQ * cosine;
    const Vector outQ = valueI * cosine + valueQ * sine;
    StoreLanes<Width>(workI + i, outI);
    StoreLanes<Width>(workQ + i, outQ);
    StoreLanes<Width>(baseI + i, outI);
    StoreLanes<Width>(baseQ + i, outQ);
  }
}

// Real IF at +12 kHz to complex baseband over n = 0..25199: first mixer into work,
// channel filter from zero history into base, second mixer into both work and base.
template <int Width>
QUILLON_INLINE void ConvertIfLoops(const double* taps, int tapCount, const DspTables& tables,
                                   const double* input, double* workI, double* workQ, double* baseI,
                                   double* baseQ) {
  // Past the last non-zero input sample plus the filter length every filter sum is
  // 0.0 + tap * (+-0) + ... = +0.0 exactly, so those sums are not computed, and neither
  // are the first mixer's values that only they would read. The receiver's window ends
  // at 14400 with a zero tail; nothing is assumed here.
  constexpr int Block = FilterBlock<Width>;
  const int activeEnd = EndOfNonZero(input, IfWorkingLength);
  const int filterLimit = std::max(0, activeEnd + tapCount - 1 + Block - 1) / Block * Block;
  // Samples 0..startLength-1 see fewer than all taps; whole filter blocks.
  const int startLength = std::max(0, tapCount - 1 + Block - 1) / Block * Block;

  const int mixedEnd = std::min(std::max(filterLimit, startLength), IfWorkingLength);
  for (int start = 0; start < mixedEnd; start += IfChunkSamples) {
    FirstMixer<Width>(tables.firstMixerSin.data(), tables.firstMixerCos.data(), input + start,
                      workI + start, workQ + start, std::min(IfChunkSamples, mixedEnd - start));
  }

  // The second mixer overwrites work, whose first-mixer values the filter of later
  // samples still needs: going backwards, a chunk only overwrites samples that no
  // chunk still to come will read.
  const double* secondSin = tables.secondMixerSin.data();
  const double* secondCos = tables.secondMixerCos.data();
  for (int start = IfWorkingLength - IfChunkSamples; start >= 0; start -= IfChunkSamples) {
    const int end = start + IfChunkSamples;
    int n = start;
    if (start == 0) {
      FilterStart(taps, tapCount, workI, workQ, baseI, baseQ, startLength);
      n = startLength;
    }
    const int filteredEnd = std::min(end, filterLimit);
    if (filteredEnd > n) {
      FilterBlocks<Width>(taps, tapCount, workI, workQ, baseI, baseQ, n, filteredEnd);
      n = filteredEnd;
    }
    const int filtered = n - start;
    SecondMixer<Width, false>(secondSin, secondCos, baseI + start, baseQ + start, workI + start,
                              workQ + start, filtered);
    SecondMixer<Width, true>(secondSin + filtered, secondCos + filtered, baseI + n, baseQ + n,
                             workI + n, workQ + n, IfChunkSamples - filtered);
  }
}

QUILLON_VECTOR_VARIANTS(ConvertIf, ConvertIfLoops)

}  // namespace

void FrontEnd(int inputFormat, const ChannelFilter& filter, const DspTables& tables,
              std::span<const double> inputI, std::span<const double> inputQ,
              std::span<double> workI, std::span<double> workQ, std::span<double> baseI,
              std::span<double> baseQ) {
  RequireLength(inputI, IfWorkingLength, "FrontEnd", "inputI");
  RequireLength(inputQ, IfWorkingLength, "FrontEnd", "inputQ");
  RequireLength(baseI, IfWorkingLength, "FrontEnd", "baseI");
  RequireLength(baseQ, IfWorkingLength, "FrontEnd", "baseQ");
  if (inputFormat == FormatIfLeft || inputFormat == FormatIfRight) {
    RequireLength(workI, IfWorkingLength, "FrontEnd", "workI");
    RequireLength(workQ, IfWorkingLength, "FrontEnd", "workQ");
    RequireTable(tables.firstMixerSin, IfChunkSamples, "FrontEnd");
    // The first chunk must hold every sample that sees fewer than all taps.
    if (filter.ChannelTaps.empty() || filter.ChannelTaps.size() > IfChunkSamples / 2) {
      throw std::invalid_argument("FrontEnd: the channel filter is not designed");
    }
    ConvertIf(filter.ChannelTaps.data(), static_cast<int>(filter.ChannelTaps.size()), tables,
              inputI.data(), workI.data(), workQ.data(), baseI.data(), baseQ.data());
    return;
  }
  std::copy_n(inputI.begin(), IfWorkingLength, baseI.begin());
  std::copy_n(inputQ.begin(), IfWorkingLength, baseQ.begin());
}

}  // namespace quillon
