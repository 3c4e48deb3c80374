#pragma once
// The band as a picture: the power spectrum of each processed block's baseband window
// (the front end's output, 0 Hz where the demodulator expects the carrier), in dB
// relative to full scale, for the spectrum line and the waterfall.
//
// Per block: SpectrumSegments transforms of SpectrumBins points over the newest capture
// block of the window (elements 7200..14399), each weighted by a four-term
// Blackman-Harris window (sidelobes below -92 dB, so a weak signal beside a strong one
// stays visible), their powers averaged into the block's row. The line is the rows
// smoothed over blocks: each new row weighs SpectrumLineWeight.
//
// Reference: a complex tone of magnitude 1 in the baseband (an I/Q input at full scale
// on both channels) reads 0 dBFS in its peak bin when it sits on a bin centre, and no
// less than -0.83 dB between two centres (the window's scalloping loss). A real IF tone
// of amplitude 1 reads the IF path's gain in dB (ChannelFrontEndGain: about -0.1 dB at
// 12 kHz). Silence reads SpectrumFloorDb.
//
// Created once (PrepareSpectrum allocates nothing but fills the state's tables);
// SpectrumStep allocates nothing.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include "dsp/channel_filter.h"
#include "dsp/constants.h"
#include "dsp/dsp_tables.h"

namespace quillon {

inline constexpr int SpectrumBins = 2048;  // 45000 / 2048 = 21.97 Hz a bin
inline constexpr double SpectrumBinHz = static_cast<double>(SampleRateHz) / SpectrumBins;
inline constexpr int SpectrumSegments = 6;  // per block, overlapping by about half
inline constexpr double SpectrumLineWeight = 1.0 / 3.0;
inline constexpr float SpectrumFloorDb = -200.0f;  // what a bin without power reads

// Result bins run from the lowest frequency up: bin k stands for (k - 1024) * 21.97 Hz,
// -22500 Hz .. +22478 Hz; bin 1024 is 0 Hz.
inline constexpr int SpectrumCentreBin = SpectrumBins / 2;
inline double SpectrumBinFrequencyHz(int bin) { return (bin - SpectrumCentreBin) * SpectrumBinHz; }
// The bin nearest to a frequency, clamped to the span.
int SpectrumBinAt(double frequencyHz);

// Where on the frequency axis a marker for an offset value stands. The estimate and
// the correction are the shift that brings the carrier to 0 Hz, so the carrier they
// stand for sits at minus that value.
inline double OffsetMarkerHz(int offsetHz) { return -static_cast<double>(offsetHz); }

// The channel filter's effect on the baseband, for the passband marker: the magnitude an
// IF tone of amplitude 1 at 12 kHz + `basebandHz` comes out with (the filter's response
// at 21 kHz - basebandHz, halved: the real tone's two halves). Pass-through formats have
// no filter.
double ChannelFrontEndGain(const ChannelFilter& filter, double basebandHz);

// The passband marker: where the IF path's gain is at least 1/sqrt(2) (-3 dB), the
// contiguous range around 0 Hz, in whole hertz.
struct SpectrumPassband {
  bool Shown = false;  // false for the pass-through formats
  int LowHz = 0;
  int HighHz = 0;
};
SpectrumPassband ChannelPassband(const ChannelFilter& filter);

// What the stage gives the window for one block: a plain record beside the block result.
struct SpectrumResult {
  std::array<float, SpectrumBins> RowDb{};   // this block's spectrum: one waterfall row
  std::array<float, SpectrumBins> LineDb{};  // smoothed over blocks: the spectrum line
  int OffsetEstimateHz = 0;                  // the block's estimate
  int CorrectionHz = 0;                      // the correction the demodulator was given
  SpectrumPassband Passband;                 // of the block's input format
  uint64_t Blocks = 0;                       // rows made since the state was prepared
};

// The stage's working storage and tables (about 100 KB: allocate it once, never on the
// stack).
struct SpectrumState {
  bool Prepared = false;
  std::array<double, SpectrumBins> Window{};
  double PowerScale = 0.0;  // 1 / (sum of the window)^2
  SpectrumPassband IfPassband;
  std::array<double, SpectrumBins> Re{}, Im{};
  std::array<int32_t, SpectrumBins> Order{};
  std::array<double, SpectrumBins> RowPower{};   // natural FFT order
  std::array<double, SpectrumBins> LinePower{};  // natural FFT order
  bool HaveLine = false;
  uint64_t Blocks = 0;
};

// Fills the window table and the passband; clears the averages. Allocates nothing.
void PrepareSpectrum(SpectrumState& state, const ChannelFilter& filter);

// Starts the line afresh with the next row (when the window opens again after a pause).
void ResetSpectrumLine(SpectrumState& state);

// One block: baseI/baseQ are the front end's output (elements 0..14399 are read),
// inputFormat the layout the front end treated them as. Writes every field of `result`.
// Throws std::invalid_argument for an array shorter than 14400 elements, a state that
// is not prepared or tables that are not built.
void SpectrumStep(SpectrumState& state, const DspTables& tables, std::span<const double> baseI,
                  std::span<const double> baseQ, int inputFormat, int offsetEstimateHz,
                  int correctionHz, SpectrumResult& result);

// The window's view choices, kept in the settings file: the half-width of the span and
// the dB range of the colours and the line's scale.
inline constexpr int SpectrumSpansHz[] = {22500, 11250, 5625};
inline constexpr int DefaultSpectrumSpanHz = 22500;
// A stored span that is none of the three gives the default.
int ValidSpectrumSpan(int spanHz);

struct SpectrumLevelRange {
  int MinDb = -120;
  int MaxDb = -20;
};
inline constexpr SpectrumLevelRange SpectrumLevelPresets[] = {
    {-140, -40}, {-120, -20}, {-100, 0}, {-80, 0}};
// Any range within -200..+20 dB and at least 10 dB wide is kept; anything else gives the
// default.
SpectrumLevelRange ValidSpectrumLevelRange(int minDb, int maxDb);

// The waterfall's colour map from quiet (index 0) to loud (255), as 0xRRGGBB: dark
// violet through blue and green to yellow, its brightness rising all the way (a
// perceptually uniform map, interpolated between ten evenly spaced points). The window
// and the analyzer's picture draw with it (inline: the picture's drawing module links
// nothing of the chain).
inline uint32_t SpectrumColourRgb(int index) {
  constexpr uint32_t Points[] = {0x440154, 0x482878, 0x3E4A89, 0x31688E, 0x26828E,
                                 0x1F9E89, 0x35B779, 0x6ECE58, 0xB5DE2B, 0xFDE725};
  constexpr int PointCount = sizeof(Points) / sizeof(Points[0]);
  const double position = std::clamp(index, 0, 255) / 255.0 * (PointCount - 1);
  const int low = std::min(static_cast<int>(position), PointCount - 2);
  const double f = position - low;
  uint32_t rgb = 0;
  for (const int shift : {16, 8, 0}) {
    const int a = static_cast<int>((Points[low] >> shift) & 0xFF);
    const int b = static_cast<int>((Points[low + 1] >> shift) & 0xFF);
    rgb |= static_cast<uint32_t>(std::lround(a + (b - a) * f)) << shift;
  }
  return rgb;
}

// Which result bins fall into column x of a picture `width` columns wide spanning
// -spanHz..+spanHz (column x covers [x, x+1) of the width): first and last bin, at least
// one (the nearest) when the column is narrower than a bin.
struct SpectrumColumnBins {
  int First = 0;
  int Last = 0;
};
SpectrumColumnBins ColumnBins(int x, int width, int spanHz);

}  // namespace quillon
