#include "dsp/front_end.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "dsp/buffer_checks.h"
#include "dsp/constants.h"
#include "dsp/vec/vec.h"

namespace quillon {

void ConvertCaptureFrames(std::span<const int16_t> frames, int inputFormat,
                          std::span<double> inputI, std::span<double> inputQ) {
  RequireLength(frames, CaptureBlockSamples, "ConvertCaptureFrames", "frames");
  RequireLength(inputI, WindowSamples, "ConvertCaptureFrames", "inputI");
  RequireLength(inputQ, WindowSamples, "ConvertCaptureFrames", "inputQ");
  const bool rightIsI = inputFormat == FormatQI || inputFormat == FormatIfRight;
  const int16_t* forI = frames.data() + (rightIsI ? 1 : 0);
  const int16_t* forQ = frames.data() + (rightIsI ? 0 : 1);
  for (int f = 0; f < BlockFrames; ++f) {
    inputI[BlockFrames + f] = forI[2 * f] / 32768.0;
    inputQ[BlockFrames + f] = forQ[2 * f] / 32768.0;
  }
}

namespace {

static_assert(IfWorkingLength % IfChunkSamples == 0);

constexpr std::array<double, IfChunkSamples> Silence{};

// Real IF at +12 kHz to complex baseband over n = 0..25199: first mixer into work, channel
// filter from zero history into base, second mixer into both work and base.
void ConvertIf(const std::vector<double>& taps, const DspTables& tables, const double* input,
               double* workI, double* workQ, double* baseI, double* baseQ) {
  const int tapCount = static_cast<int>(taps.size());
  // Past the last non-zero input sample plus the filter length every filter sum is
  // 0.0 + tap * (+-0) + ... = +0.0 exactly: those sums are not computed, and neither are
  // the first mixer's values that only they would read. (The receiver's window ends at
  // 14400 with a zero tail; nothing is assumed here.)
  const int filtered =
      std::min(IfWorkingLength, vec::EndOfNonZero(input, IfWorkingLength) + tapCount - 1);

  // The mixer tables hold one chunk; a chunk starting at a multiple of IfChunkSamples
  // lines up with them.
  for (int start = 0; start < filtered; start += IfChunkSamples) {
    vec::MixReal(tables.firstMixerSin.data(), tables.firstMixerCos.data(), input + start,
                 workI + start, workQ + start, std::min(IfChunkSamples, filtered - start));
  }

  // Filter and second mixer chunk by chunk, so that a chunk stays in the first-level cache
  // between the two. The second mixer overwrites work, whose first-mixer values the filter
  // of the following chunk reads too (its taps reach back into this chunk): going
  // backwards, that chunk is done before this one is overwritten.
  for (int start = IfWorkingLength - IfChunkSamples; start >= 0; start -= IfChunkSamples) {
    const int end = std::min(start + IfChunkSamples, std::max(start, filtered));
    vec::FilterPair(taps.data(), tapCount, workI, workQ, baseI, baseQ, start, end);
    // A chunk wholly past the filtered samples is silent: the mixer reads zeros.
    const double* filteredI = end > start ? baseI + start : Silence.data();
    const double* filteredQ = end > start ? baseQ + start : Silence.data();
    if (end > start) {
      std::fill(baseI + end, baseI + start + IfChunkSamples, 0.0);
      std::fill(baseQ + end, baseQ + start + IfChunkSamples, 0.0);
    }
    vec::Rotate(filteredI, filteredQ, tables.secondMixerSin.data(), tables.secondMixerCos.data(),
                workI + start, workQ + start, baseI + start, baseQ + start, IfChunkSamples);
  }
}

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
    // A chunk's filter reads back no further than the chunk before it.
    if (filter.ChannelTaps.empty() || filter.ChannelTaps.size() > IfChunkSamples / 2) {
      throw std::invalid_argument("FrontEnd: the channel filter is not designed");
    }
    ConvertIf(filter.ChannelTaps, tables, inputI.data(), workI.data(), workQ.data(), baseI.data(),
              baseQ.data());
    return;
  }
  std::copy_n(inputI.begin(), IfWorkingLength, baseI.begin());
  std::copy_n(inputQ.begin(), IfWorkingLength, baseQ.begin());
}

}  // namespace quillon
