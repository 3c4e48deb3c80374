#pragma once
// The constellation view's drawing, over a canvas and the demodulator's
// constellation buffers, separate from the window so it can be checked alone.

#include <cstdint>
#include <span>

#include "ui/gui_platform.h"

namespace quillon {

inline constexpr int ConstellationImagePixels = 100;
inline constexpr double ConstellationScale = 0.0032;  // pixels per unit of symbol amplitude

// One display tick's picture: black square, grid of axes at 50 and dashed lines
// at 25 and 75, then the 450 symbols of burst `phase` (0..2), at index
// 450 * phase + k. With syncHighlightOff == 0 the pilot positions 201 and 229
// are yellow discs, 205 and 245 red ones; every other point is a lime pixel.
// A point whose coordinates are not finite (or lie far off the image) is skipped.
void DrawConstellation(TCanvas& canvas, std::span<const double> constellationI,
                       std::span<const double> constellationQ, int phase, int32_t syncHighlightOff);

// The picture while nothing arrives from the input: the black square and the
// grid only.
void DrawEmptyConstellation(TCanvas& canvas);

// The voice row of the same tick: bar progress (drawn clamped to 0..100) and
// the figure in dB, "-∞  dB" while the level is out of the bar's range.
struct VoiceRow {
  int Progress = 0;
  char Text[24] = {};  // UTF-8
};
void ComputeVoiceRow(double voiceLevel, VoiceRow& row);
// The same from the level curve's value g = LevelToPercent(level / 320).
void VoiceRowFromPercent(double g, VoiceRow& row);

}  // namespace quillon
