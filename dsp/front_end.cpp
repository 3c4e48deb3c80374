#include "dsp/front_end.h"

#include <algorithm>
#include <cstddef>

#include "dsp/constants.h"
#include "dsp/vector_clones.h"

namespace quillon {

void ConvertCaptureFrames(std::span<const int16_t> frames, int inputFormat,
                          std::span<double> inputI, std::span<double> inputQ) {
  const bool rightIsI = inputFormat == FormatQI || inputFormat == FormatIfRight;
  for (int f = 0; f < BlockFrames; ++f) {
    const double left = frames[2 * f] / 32768.0;
    const double right = frames[2 * f + 1] / 32768.0;
    inputI[BlockFrames + f] = rightIsI ? right : left;
    inputQ[BlockFrames + f] = rightIsI ? left : right;
  }
}

namespace {

static_assert(IfWorkingLength % IfChunkSamples == 0);

// Output samples computed together by the channel filter; a chunk is a whole number
// of them.
constexpr int FilterBlock = 8;
static_assert(IfChunkSamples % FilterBlock == 0);

// Channel filter for n = from..to-1 (a whole number of FilterBlock, from >= tapCount - 1
// so that no tap reaches before n = 0). Each sum starts at 0.0 and adds the taps in
// increasing k, as a direct per-sample filter does, so the result is bit-identical.
QUILLON_INLINE void FilterBlocks(const double* taps, int tapCount, const double* workI,
                                 const double* workQ, double* baseI, double* baseQ, int from,
                                 int to) {
  for (int n = from; n < to; n += FilterBlock) {
    double sumI[FilterBlock] = {};
    double sumQ[FilterBlock] = {};
    for (int k = 0; k < tapCount; ++k) {
      const double tap = taps[k];
      const double* inI = workI + (n - k);
      const double* inQ = workQ + (n - k);
      for (int i = 0; i < FilterBlock; ++i) {
        sumI[i] += tap * inI[i];
        sumQ[i] += tap * inQ[i];
      }
    }
    for (int i = 0; i < FilterBlock; ++i) {
      baseI[n + i] = sumI[i];
      baseQ[n + i] = sumQ[i];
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

// Real IF at +12 kHz to complex baseband over n = 0..25199: first mixer into work,
// channel filter from zero history into base, second mixer into both work and base.
QUILLON_VECTOR_CLONES
void ConvertIf(const double* taps, int tapCount, const DspTables& tables, const double* input,
               double* workI, double* workQ, double* baseI, double* baseQ) {
  const double* firstSin = tables.firstMixerSin.data();
  const double* firstCos = tables.firstMixerCos.data();
  for (int start = 0; start < IfWorkingLength; start += IfChunkSamples) {
    const double* x = input + start;
    double* wi = workI + start;
    double* wq = workQ + start;
    for (int i = 0; i < IfChunkSamples; ++i) {
      wi[i] = firstSin[i] * x[i];
      wq[i] = firstCos[i] * x[i];
    }
  }

  // The second mixer overwrites work, whose first-mixer values the filter of later
  // samples still needs: going backwards, a chunk only overwrites samples that no
  // chunk still to come will read.
  const double* secondSin = tables.secondMixerSin.data();
  const double* secondCos = tables.secondMixerCos.data();
  // Samples 0..startLength-1 see fewer than all taps; a whole number of filter blocks.
  const int startLength = (tapCount - 1 + FilterBlock - 1) / FilterBlock * FilterBlock;
  for (int start = IfWorkingLength - IfChunkSamples; start >= 0; start -= IfChunkSamples) {
    const int end = start + IfChunkSamples;
    if (start == 0) {
      FilterStart(taps, tapCount, workI, workQ, baseI, baseQ, startLength);
      FilterBlocks(taps, tapCount, workI, workQ, baseI, baseQ, startLength, end);
    } else {
      FilterBlocks(taps, tapCount, workI, workQ, baseI, baseQ, start, end);
    }
    for (int i = 0; i < IfChunkSamples; ++i) {
      const int n = start + i;
      const double valueI = baseI[n];
      const double valueQ = baseQ[n];
      const double outI = valueI * secondSin[i] - valueQ * secondCos[i];
      const double outQ = valueI * secondCos[i] + valueQ * secondSin[i];
      workI[n] = outI;
      workQ[n] = outQ;
      baseI[n] = outI;
      baseQ[n] = outQ;
    }
  }
}

}  // namespace

void FrontEnd(int inputFormat, const ChannelFilter& filter, const DspTables& tables,
              std::span<const double> inputI, std::span<const double> inputQ,
              std::span<double> workI, std::span<double> workQ, std::span<double> baseI,
              std::span<double> baseQ) {
  if (inputFormat == FormatIfLeft || inputFormat == FormatIfRight) {
    ConvertIf(filter.ChannelTaps.data(), static_cast<int>(filter.ChannelTaps.size()), tables,
              inputI.data(), workI.data(), workQ.data(), baseI.data(), baseQ.data());
    return;
  }
  std::copy_n(inputI.begin(), IfWorkingLength, baseI.begin());
  std::copy_n(inputQ.begin(), IfWorkingLength, baseQ.begin());
}

}  // namespace quillon
