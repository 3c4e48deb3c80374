#pragma once
// The picture of a whole analysis (`quillon-analyze --plot FILE.png`): the offset
// estimate and the applied correction over time, quality and signal level over
// time on the gauges' colour bands, a density plot of every constellation
// point the live view would have drawn, and the band's waterfall over the whole
// recording with the carrier where the offset estimate puts it. Drawn with Qt Gui (QImage, QPainter) on
// the offscreen platform, in analysis_plot_drawing.cpp: no display and no widgets
// are needed. This header and analysis_plot.cpp are free of Qt.
//
// The layout is fixed and public, so that a test can find the curves by pixel.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillon {

struct PlotRect {
  int Left, Top, Width, Height;
};
struct PlotRgb {
  int Red, Green, Blue;
};

inline constexpr int PlotWidth = 1200;
inline constexpr int PlotHeight = 1240;
inline constexpr PlotRect OffsetPanel{90, 90, 700, 290};
inline constexpr PlotRect MeterPanel{90, 460, 700, 290};
inline constexpr PlotRect DensityPanel{870, 90, 300, 300};
// Time across (the axis of the two panels above), frequency relative to the receiver's
// centre upwards, one waterfall row per pixel row.
inline constexpr PlotRect WaterfallPanel{90, 860, 700, 320};
inline constexpr int WaterfallRows = WaterfallPanel.Height;

// The density plot spans -DensityRange..+DensityRange in I and Q (the ideal points
// lie near +-7900), one bin per pixel.
inline constexpr int DensityBins = 300;
inline constexpr int DensityPointsPerBlock = 900;  // bursts 0 and 1, as the live view draws
inline constexpr double DensityRange = 15000.0;

inline constexpr PlotRgb EstimateColour{0, 80, 200};
inline constexpr PlotRgb CorrectionColour{255, 165, 70};  // drawn wider, under the estimate
inline constexpr PlotRgb QualityColour{0, 0, 0};
inline constexpr PlotRgb LevelColour{170, 0, 170};
// The gauges' colour rule (red up to 49, yellow above 49 up to 89, lime above 89), as
// light bands behind the quality and level curves.
inline constexpr PlotRgb RedBand{255, 215, 215};
inline constexpr PlotRgb YellowBand{255, 246, 190};
inline constexpr PlotRgb LimeBand{215, 255, 215};
inline constexpr PlotRgb EmptyDensity{255, 255, 255};
// The waterfall's frequency axis: the whole band of the baseband, Hz.
inline constexpr PlotRgb WaterfallEstimateColour{255, 255, 255};  // not in the colour map
// The waterfall's levels span this many dB below the loudest, rounded up to 10 dB.
inline constexpr int WaterfallRangeDb = 80;
// A gap in the input (a recording's marks): a dashed line at the block it
// lies before, across the three time panels, with its length beside it at
// the top of the offset panel.
inline constexpr PlotRgb GapColour{220, 0, 0};

// One processed block, as the table shows it.
struct PlotBlock {
  int32_t OffsetEstimateHz;
  int32_t CorrectionHz;
  int16_t QualityPercent;
  int16_t SignalLevel;
};

// A gap in the input before a block, as the recording marks it.
struct PlotGap {
  int64_t Block;
  int64_t Milliseconds;
};

// A value axis: Low..High with a tick every Step.
struct PlotAxis {
  double Low, High, Step;
};

// Everything the picture needs, gathered block by block: 12 bytes per block plus a
// fixed density table.
class AnalysisPlotData {
 public:
  AnalysisPlotData();
  // `constellationI`/`Q` hold the block's corrected points: bursts 0 and 1 (the first
  // 900 entries) are the ones the live view draws, one block's worth of symbols.
  void AddBlock(const PlotBlock& block, std::span<const double> constellationI,
                std::span<const double> constellationQ);

  void AddGap(const PlotGap& gap) { gaps_.push_back(gap); }

  // The block's spectrum (the spectrum stage's row: dBFS per bin, -22.5 kHz up; see
  // dsp/spectrum.h), kept as the loudest bin of each waterfall row in hundredths of a
  // dB. One call per block, after AddBlock.
  void AddSpectrumRow(std::span<const float> rowDb);
  // Per block, WaterfallRows values from the top row (highest frequency) down.
  const std::vector<int16_t>& Waterfall() const { return waterfall_; }

  const std::vector<PlotBlock>& Blocks() const { return blocks_; }
  const std::vector<PlotGap>& Gaps() const { return gaps_; }
  // Counts per bin, row-major; row 0 is the highest Q.
  const std::vector<uint32_t>& Density() const { return density_; }
  int64_t PointsOutside() const { return pointsOutside_; }

 private:
  std::vector<PlotBlock> blocks_;
  std::vector<PlotGap> gaps_;
  std::vector<int16_t> waterfall_;
  std::vector<uint32_t> density_;
  int64_t pointsOutside_ = 0;
};

// The axes the picture uses for these blocks.
PlotAxis OffsetAxisFor(const std::vector<PlotBlock>& blocks);
PlotAxis TimeAxisFor(const std::vector<PlotBlock>& blocks);
inline constexpr PlotAxis PercentAxis{0.0, 100.0, 25.0};
inline constexpr PlotAxis WaterfallAxis{-22500.0, 22500.0, 5000.0};
// The waterfall row (0 at the top) a frequency falls in.
int WaterfallRowOf(double hz);
// Pixel column of a time and pixel row of a value inside a panel.
int PlotX(const PlotRect& panel, const PlotAxis& axis, double seconds);
int PlotY(const PlotRect& panel, const PlotAxis& axis, double value);
// Seconds at which a block's curve point is drawn: its start in the recording.
double BlockSeconds(int64_t block);

// Draws the picture and writes it as PNG: `title` names the recording, `subtitle` is
// one line of summary. Returns 1, or 0 with a message in `error`. Creates the Qt
// application (offscreen) if there is none.
using AnalysisPlotDrawFunction = int (*)(const AnalysisPlotData* data, const char* title,
                                         const char* subtitle, const char* path, char* error,
                                         std::size_t errorSize);

// The drawing lives in a module beside the executable, loaded only when a picture is
// asked for, so that an analysis without --plot never loads Qt.
inline constexpr const char* AnalysisPlotModuleName = "quillon-analyze-plot.so";

class AnalysisPlotter {
 public:
  // Loads the module; false with `error` set when it cannot be.
  bool Load(std::string& error);
  bool Write(const AnalysisPlotData& data, const std::string& title, const std::string& subtitle,
             const char* path, std::string& error) const;

 private:
  AnalysisPlotDrawFunction draw_ = nullptr;
};

}  // namespace quillon
