#pragma once
// Input formats and conversion of the analysis window to complex baseband.

#include <cstdint>
#include <span>

#include "dsp/channel_filter.h"
#include "dsp/dsp_tables.h"

namespace quillon {

// InputFormat values.
inline constexpr int FormatIQ = 0;       // I = left, Q = right
inline constexpr int FormatQI = 1;       // Q = left, I = right
inline constexpr int FormatIfLeft = 2;   // real IF at +12 kHz in the left channel
inline constexpr int FormatIfRight = 3;  // real IF at +12 kHz in the right channel

// Converts one capture block (BlockFrames interleaved left/right frames) into
// inputI/inputQ elements 7200..14399 by the channel table of the input format,
// each sample divided by 32768.0. Any format other than 1 and 3 maps like 0.
// Throws std::invalid_argument when frames holds fewer than 14400 values or an input
// array fewer than 14400 elements.
void ConvertCaptureFrames(std::span<const int16_t> frames, int inputFormat,
                          std::span<double> inputI, std::span<double> inputQ);

// Turns inputI/inputQ into baseI/baseQ elements 0..25199. The IF formats use
// workI/workQ (0..25199) as scratch and leave in them the second mixer's output (equal
// to baseI/baseQ); the pass-through formats copy and leave workI/workQ alone.
// Throws std::invalid_argument for an array shorter than 25200 elements and, in the IF
// formats, for a filter that is not designed or tables that are not built.
void FrontEnd(int inputFormat, const ChannelFilter& filter, const DspTables& tables,
              std::span<const double> inputI, std::span<const double> inputQ,
              std::span<double> workI, std::span<double> workQ, std::span<double> baseI,
              std::span<double> baseQ);

}  // namespace quillon
