/*
 * Draws one burst of demodulated symbols into a small square image, and turns a voice level into a
 * bar position and a dB text. DrawConstellation repaints the whole picture on each call, starting
 * with DrawEmptyConstellation, so no points of the previous burst remain. ComputeVoiceRow only
 * converts the level and leaves the rest to VoiceRowFromPercent. Nothing is kept between calls.
 */
#include "ui/constellation_view.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "demod/sync_words.h"
#include "dsp/meters.h"

namespace quillon {

namespace {

constexpr int Centre = 50;
constexpr int DashedNear = 25;
constexpr int DashedFar = 75;
constexpr int DiscRadius = 5;

// Sync-word offsets 0 and 28 carry the (+, +) pilot, 4 and 44 the (−, −) one.
constexpr int YellowPilotA = SyncWordStart + 0;
constexpr int YellowPilotB = SyncWordStart + 28;
constexpr int RedPilotA = SyncWordStart + 4;
constexpr int RedPilotB = SyncWordStart + 44;

// Beyond this distance a point (or a disc around it) cannot touch the image;
// it also keeps the conversion to int defined.
constexpr double FarOff = 1.0e6;

}  // namespace

void DrawEmptyConstellation(TCanvas& canvas) {
  canvas.SetBrushColor(colours::Black);
  canvas.FillRect(0, 0, ConstellationImagePixels, ConstellationImagePixels);

  const QRgb grid = colours::GridGrey.rgb();
  for (int i = 0; i < ConstellationImagePixels; ++i) {
    canvas.SetPixelRgb(i, Centre, grid);
    canvas.SetPixelRgb(Centre, i, grid);
  }
  for (int j = 0; j < ConstellationImagePixels; ++j) {
    // Three pixels on, three off: j = 0..2 are drawn, 3..5 skipped.
    if (j % 6 >= 3) continue;
    canvas.SetPixelRgb(j, DashedNear, grid);
    canvas.SetPixelRgb(DashedNear, j, grid);
    canvas.SetPixelRgb(j, DashedFar, grid);
    canvas.SetPixelRgb(DashedFar, j, grid);
  }
}

void DrawConstellation(TCanvas& canvas, std::span<const double> constellationI,
                       std::span<const double> constellationQ, int phase,
                       int32_t syncHighlightOff) {
  DrawEmptyConstellation(canvas);

  const std::size_t first =
      static_cast<std::size_t>(BurstSymbols) * static_cast<std::size_t>(phase);
  // A negative phase wraps to a huge `first`, so the sign is tested before the sums; a phase
  // without a full burst in both buffers leaves just the grid.
  if (phase < 0 || first + BurstSymbols > constellationI.size() ||
      first + BurstSymbols > constellationQ.size()) {
    return;
  }
  const QRgb lime = colours::Lime.rgb();
  for (int k = 0; k < BurstSymbols; ++k) {
    const double v = constellationI[first + k];
    const double w = constellationQ[first + k];
    const double xf = v * ConstellationScale + Centre;
    // Image rows grow downwards, hence the minus: I = Q = 6250 gives 20 pixels each way, so x = 70
    // and y = 30.
    const double yf = -w * ConstellationScale + Centre;
    // Written as !(a < b) so that NaN, for which the comparison is false, is skipped too.
    if (!(std::fabs(xf) < FarOff) || !(std::fabs(yf) < FarOff)) continue;
    const int x = static_cast<int>(xf);
    const int y = static_cast<int>(yf);
    if (syncHighlightOff != 0) {
      canvas.SetPixelRgb(x, y, lime);
    } else if (k == YellowPilotA || k == YellowPilotB) {
      canvas.SetBrushColor(colours::Yellow);
      canvas.Ellipse(x - DiscRadius, y - DiscRadius, x + DiscRadius, y + DiscRadius);
    } else if (k == RedPilotA || k == RedPilotB) {
      canvas.SetBrushColor(colours::Red);
      canvas.Ellipse(x - DiscRadius, y - DiscRadius, x + DiscRadius, y + DiscRadius);
    } else {
      canvas.SetPixelRgb(x, y, lime);
    }
  }
}

void ComputeVoiceRow(double voiceLevel, VoiceRow& row) {
  VoiceRowFromPercent(LevelToPercent(static_cast<float>(voiceLevel / 320)), row);
}

void VoiceRowFromPercent(double g, VoiceRow& row) {
  // A level the curve cannot take (negative, not finite) shows as silence.
  if (!(std::fabs(g) < FarOff)) {
    row.Progress = 0;
    std::snprintf(row.Text, sizeof row.Text, "%s", "-\u221E  dB");
    return;
  }
  const int a = static_cast<int>(g);
  // With g = -20.57, a is -20, the bar is 3 * 80 - 174 = 66 and the text, cut to tenths, "-20.5
  // dB". Below a = -42 Progress is negative while the text still shows the figure, down to a =
  // -100.
  row.Progress = 3 * (a + 100) - 174;
  if (a + 100 < 0) {
    row.Progress = 0;
    std::snprintf(row.Text, sizeof row.Text, "%s", "-\u221E  dB");
  } else {
    std::snprintf(row.Text, sizeof row.Text, "%3.1f dB", static_cast<int>(g * 10) / 10.0);
  }
}

}  // namespace quillon
