/*
 * Gathers the data for an analysis picture, works out its axes and pixel positions, and hands the
 * result to a drawing function loaded at run time. AnalysisPlotData reduces each block as it
 * arrives: constellation points become bin counts and a spectrum row becomes one level per
 * waterfall row. The axis functions choose round limits, and PlotX and PlotY turn values into
 * pixels; the waterfall uses the same mapping, so its rows agree with its axis.
 * AnalysisPlotter::Load must succeed before Write can draw anything.
 */
#include "tools/analysis_plot.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "dsp/constants.h"
#include "dsp/spectrum.h"

namespace quillon {

namespace {

constexpr double BlockSecondsLength = static_cast<double>(BlockFrames) / SampleRateHz;
constexpr double MinimumOffsetSpanHz = 20.0;

// 1, 2 or 5 times a power of ten, near span / 6.
double NiceStep(double span) {
  // The span must be above zero, or the logarithm has no finite value; both callers ensure that.
  // For a span of 22, rough is 3.67 and power is 1, so 1 and 2 are too small and the step is 5.
  const double rough = span / 6.0;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= rough) return factor * power;
  }
  // Reached when rough is more than 5 times the power, for example 7 gives 10.
  return 10.0 * power;
}

}  // namespace

AnalysisPlotData::AnalysisPlotData()
    : density_(static_cast<std::size_t>(DensityBins) * DensityBins, 0) {}

void AnalysisPlotData::AddBlock(const PlotBlock& block, std::span<const double> constellationI,
                                std::span<const double> constellationQ) {
  blocks_.push_back(block);
  const std::size_t points = std::min<std::size_t>(
      DensityPointsPerBlock, std::min(constellationI.size(), constellationQ.size()));
  constexpr double binsPerUnit = DensityBins / (2.0 * DensityRange);
  for (std::size_t k = 0; k < points; ++k) {
    const double i = constellationI[k], q = constellationQ[k];
    // Written as a negated "less than" so that NaN, which fails every comparison, is caught before
    // the casts to int below.
    if (!(std::fabs(i) < DensityRange) || !(std::fabs(q) < DensityRange)) {
      ++pointsOutside_;  // also NaN: compared false
      continue;
    }
    const int column = static_cast<int>((i + DensityRange) * binsPerUnit);
    // Q is subtracted because row 0 is the top. At 0.01 bins per unit, I = Q = 7950 lands in
    // column 229, row 70.
    const int row = static_cast<int>((DensityRange - q) * binsPerUnit);
    // The clamp catches a value just inside the range whose product rounds up to 300.
    ++density_[static_cast<std::size_t>(std::clamp(row, 0, DensityBins - 1)) * DensityBins +
               static_cast<std::size_t>(std::clamp(column, 0, DensityBins - 1))];
  }
}

int WaterfallRowOf(double hz) {
  // With 320 rows, 22500 Hz gives row 0, 0 Hz gives row 159 and -22500 Hz gives row 319;
  // frequencies beyond the axis go to the nearest edge row.
  return std::clamp(PlotY(WaterfallPanel, WaterfallAxis, hz) - WaterfallPanel.Top, 0,
                    WaterfallRows - 1);
}

void AnalysisPlotData::AddSpectrumRow(std::span<const float> rowDb) {
  std::vector<int16_t>& waterfall = waterfall_;
  const std::size_t start = waterfall.size();
  // INT16_MIN marks a row that no bin reached. Real levels stop at -32000, so the two stay
  // distinct.
  waterfall.resize(start + WaterfallRows, INT16_MIN);
  const std::size_t bins = std::min<std::size_t>(rowDb.size(), SpectrumBins);
  for (std::size_t k = 0; k < bins; ++k) {
    const float db = rowDb[k];
    // -63.5 dB is stored as -6350. Infinities and NaN count as the lowest level, and the clamp
    // keeps the rest within int16_t.
    const double centi = std::isfinite(db) ? std::clamp(db * 100.0, -32000.0, 32000.0) : -32000.0;
    int16_t& cell = waterfall[start + static_cast<std::size_t>(
                                          WaterfallRowOf(SpectrumBinFrequencyHz(static_cast<int>(k))))];
    cell = std::max(cell, static_cast<int16_t>(std::lround(centi)));
  }
}

double BlockSeconds(int64_t block) { return static_cast<double>(block) * BlockSecondsLength; }

PlotAxis OffsetAxisFor(const std::vector<PlotBlock>& blocks) {
  double low = 0.0, high = 0.0;
  if (!blocks.empty()) {
    // Starting from the first block rather than zero keeps the axis close to the data when all
    // offsets lie far from 0 Hz.
    low = high = blocks.front().OffsetEstimateHz;
    for (const PlotBlock& block : blocks) {
      low = std::min({low, static_cast<double>(block.OffsetEstimateHz),
                      static_cast<double>(block.CorrectionHz)});
      high = std::max({high, static_cast<double>(block.OffsetEstimateHz),
                       static_cast<double>(block.CorrectionHz)});
    }
  }
  // Widens a flat curve about its middle, which also keeps the span given to NiceStep above zero.
  if (high - low < MinimumOffsetSpanHz) {
    const double middle = (low + high) / 2;
    low = middle - MinimumOffsetSpanHz / 2;
    high = middle + MinimumOffsetSpanHz / 2;
  }
  // A margin, so that a curve never runs along the frame.
  const double margin = 0.05 * (high - low);
  low -= margin;
  high += margin;
  const double step = NiceStep(high - low);
  // Rounds outwards so both ends fall on ticks. If everything is at 100 Hz, the range 90..110
  // grows to 89..111, the step is 5 and the axis is 85..115.
  return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

PlotAxis TimeAxisFor(const std::vector<PlotBlock>& blocks) {
  // Counting at least one block gives an empty recording an axis of nonzero length.
  const double seconds = BlockSeconds(std::max<int64_t>(1, static_cast<int64_t>(blocks.size())));
  const double step = NiceStep(seconds);
  return {0.0, std::ceil(seconds / step) * step, step};
}

int PlotX(const PlotRect& panel, const PlotAxis& axis, double seconds) {
  const double fraction = (seconds - axis.Low) / (axis.High - axis.Low);
  return panel.Left + static_cast<int>(std::lround(fraction * (panel.Width - 1)));
}

int PlotY(const PlotRect& panel, const PlotAxis& axis, double value) {
  const double fraction = (value - axis.Low) / (axis.High - axis.Low);
  // Low falls on the panel's last pixel row and High on its first: in MeterPanel, 0 percent is row
  // 749 and 100 percent is row 460. Values outside the axis are not clamped.
  return panel.Top + panel.Height - 1 -
         static_cast<int>(std::lround(fraction * (panel.Height - 1)));
}

bool AnalysisPlotter::Load(std::string& error) {
  char executable[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length <= 0) {
    error = "cannot find the plot module: the program's own path is unknown";
    return false;
  }
  // readlink adds no terminating zero, so the string is built from the returned length.
  const std::string path(executable, static_cast<std::size_t>(length));
  const std::string directory = path.substr(0, path.rfind('/') + 1);
  // Beside the program in the build tree; in the library folder once installed.
  const std::string beside = directory + AnalysisPlotModuleName;
  const std::string installed =
      directory + QUILLON_PLOT_MODULE_FROM_BIN + "/" + AnalysisPlotModuleName;
  void* module = nullptr;
  std::string reason;
  for (const std::string& candidate : {beside, installed}) {
    // RTLD_NOW makes unresolved functions fail here, where the error can be reported, instead of
    // during drawing.
    module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) break;
    // Keeps the first failure, which belongs to the path beside the program.
    if (reason.empty()) reason = dlerror();
  }
  if (module == nullptr) {
    error = "cannot load the plot module " + beside + " (nor " + installed + "): " + reason;
    return false;
  }
  // The cast is unchecked: the module must export exactly this unmangled name with the signature
  // of AnalysisPlotDrawFunction.
  draw_ = reinterpret_cast<AnalysisPlotDrawFunction>(dlsym(module, "QuillonDrawAnalysisPlot"));
  if (draw_ == nullptr) {
    error = "the plot module has no drawing function";
    return false;
  }
  return true;  // the module stays loaded until the program ends
}

bool AnalysisPlotter::Write(const AnalysisPlotData& data, const std::string& title,
                            const std::string& subtitle, const char* path,
                            std::string& error) const {
  // Zeroed so that it is a valid empty string even if the drawing function fails without writing a
  // message.
  char message[512] = {};
  if (draw_ == nullptr) {
    error = "the plot module is not loaded";
    return false;
  }
  if (draw_(&data, title.c_str(), subtitle.c_str(), path, message, sizeof message) == 0) {
    error = message;
    return false;
  }
  return true;
}

}  // namespace quillon
