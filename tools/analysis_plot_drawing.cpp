// The drawing of the analyzer's picture with Qt Gui, built as a module of its own
// (quillon-analyze-plot.so beside the executable) that the analyzer loads only when
// --plot asks for a picture: without it the analyzer never loads Qt.

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMessageLogContext>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dsp/spectrum.h"
#include "tools/analysis_plot.h"

namespace quillon {

namespace {

constexpr double IdealPoint = 7900.0;

QColor ToColor(const PlotRgb& rgb) { return QColor(rgb.Red, rgb.Green, rgb.Blue); }

QString AxisNumber(double value, double step) {
  const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
  return QString::number(value, 'f', decimals);
}

void DrawPanelFrame(QPainter& painter, const PlotRect& panel, const PlotAxis& xAxis,
                    const PlotAxis& yAxis, const QString& title, const QString& yLabel,
                    const QString& xLabel) {
  const QRect area(panel.Left, panel.Top, panel.Width, panel.Height);
  QFont font = painter.font();
  painter.setPen(QColor(220, 220, 220));
  for (double y = yAxis.Low; y <= yAxis.High + yAxis.Step / 2; y += yAxis.Step) {
    const int row = PlotY(panel, yAxis, y);
    painter.drawLine(area.left(), row, area.right(), row);
  }
  for (double x = xAxis.Low; x <= xAxis.High + xAxis.Step / 2; x += xAxis.Step) {
    const int column = PlotX(panel, xAxis, x);
    painter.drawLine(column, area.top(), column, area.bottom());
  }
  painter.setPen(Qt::black);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(area.adjusted(-1, -1, 0, 0));
  const QFontMetrics metrics(font);
  for (double y = yAxis.Low; y <= yAxis.High + yAxis.Step / 2; y += yAxis.Step) {
    const int row = PlotY(panel, yAxis, y);
    const QString text = AxisNumber(y, yAxis.Step);
    painter.drawLine(area.left() - 5, row, area.left() - 1, row);
    painter.drawText(area.left() - 8 - metrics.horizontalAdvance(text), row + metrics.ascent() / 2,
                     text);
  }
  for (double x = xAxis.Low; x <= xAxis.High + xAxis.Step / 2; x += xAxis.Step) {
    const int column = PlotX(panel, xAxis, x);
    const QString text = AxisNumber(x, xAxis.Step);
    painter.drawLine(column, area.bottom() + 1, column, area.bottom() + 5);
    painter.drawText(column - metrics.horizontalAdvance(text) / 2,
                     area.bottom() + 8 + metrics.ascent(), text);
  }
  painter.drawText(area.left() + area.width() / 2 - metrics.horizontalAdvance(xLabel) / 2,
                   area.bottom() + 12 + 2 * metrics.height(), xLabel);
  painter.save();
  painter.translate(area.left() - 58, area.top() + area.height() / 2);
  painter.rotate(-90);
  painter.drawText(-metrics.horizontalAdvance(yLabel) / 2, 0, yLabel);
  painter.restore();
  QFont bold = font;
  bold.setBold(true);
  painter.setFont(bold);
  painter.drawText(area.left(), area.top() - 10, title);
  painter.setFont(font);
}

void DrawLegend(QPainter& painter, const PlotRect& panel, int index, const PlotRgb& colour,
                int width, const QString& text) {
  // Beside the panel's title, left to right.
  const int x = panel.Left + 250 + 200 * index;
  const int y = panel.Top - 10;
  painter.setPen(QPen(ToColor(colour), width));
  painter.drawLine(x, y - 4, x + 24, y - 4);
  painter.setPen(Qt::black);
  painter.drawText(x + 30, y, text);
}

// A polyline through one value per block; with more blocks than pixel columns the
// points simply share columns.
template <typename Value>
void DrawSeries(QPainter& painter, const PlotRect& panel, const PlotAxis& xAxis,
                const PlotAxis& yAxis, const std::vector<PlotBlock>& blocks, Value value,
                const PlotRgb& colour, int width) {
  QPolygon line;
  line.reserve(static_cast<int>(blocks.size()));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    line << QPoint(PlotX(panel, xAxis, BlockSeconds(static_cast<int64_t>(i))),
                   PlotY(panel, yAxis, value(blocks[i])));
  }
  painter.setPen(QPen(ToColor(colour), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  if (line.size() == 1) {
    painter.drawPoint(line[0]);
  } else {
    painter.drawPolyline(line);
  }
}

// The gaps in the input: a dashed line at each, in the three time panels, and
// its length inside the upper panel's top edge, clear of its title and legend:
// beside its line (to the left near the right edge), a row lower where an
// earlier label would be covered; a label that finds no free
// place among GapLabelRows is left out (its line stays).
constexpr int GapLabelRows = 4;

void DrawGaps(QPainter& painter, const AnalysisPlotData& data, const PlotAxis& timeAxis) {
  QPen pen(ToColor(GapColour));
  pen.setWidth(1);
  pen.setStyle(Qt::DashLine);
  const QFontMetrics metrics(painter.font());
  const QRect panelArea(OffsetPanel.Left, OffsetPanel.Top, OffsetPanel.Width, OffsetPanel.Height);
  std::vector<QRect> labels;
  for (const PlotGap& gap : data.Gaps()) {
    const double seconds = BlockSeconds(gap.Block);
    if (seconds < timeAxis.Low || seconds > timeAxis.High) continue;
    for (const PlotRect& panel : {OffsetPanel, MeterPanel, WaterfallPanel}) {
      const int x = PlotX(panel, timeAxis, seconds);
      painter.setPen(pen);
      painter.drawLine(x, panel.Top, x, panel.Top + panel.Height);
    }
    const QString text =
        QString("gap %1 s").arg(static_cast<double>(gap.Milliseconds) / 1000.0, 0, 'f', 1);
    const int x = PlotX(OffsetPanel, timeAxis, seconds);
    const int width = metrics.horizontalAdvance(text) + 4;
    const int height = metrics.height();
    const int left = x + 2 + width <= panelArea.right() ? x + 2 : x - 1 - width;
    for (int row = 0; row < GapLabelRows; ++row) {
      const QRect box(left, panelArea.top() + 2 + row * (height + 1), width, height);
      const bool covered = std::any_of(labels.begin(), labels.end(), [&](const QRect& other) {
        return other.adjusted(-2, 0, 2, 0).intersects(box);
      });
      if (covered || !panelArea.contains(box)) continue;
      labels.push_back(box);
      painter.setPen(ToColor(GapColour));
      painter.drawText(box.left() + 2, box.top() + metrics.ascent(), text);
      break;
    }
  }
}

void DrawMeterBands(QPainter& painter, const PlotRect& panel) {
  // Integer percentages: red 0..49, yellow 50..89, lime 90..100; the band edges sit
  // between the integers on either side of each threshold.
  const int top = PlotY(panel, PercentAxis, 100.0);
  const int limeEdge = PlotY(panel, PercentAxis, 89.5);
  const int yellowEdge = PlotY(panel, PercentAxis, 49.5);
  const int bottom = PlotY(panel, PercentAxis, 0.0);
  painter.fillRect(QRect(panel.Left, top, panel.Width, limeEdge - top), ToColor(LimeBand));
  painter.fillRect(QRect(panel.Left, limeEdge, panel.Width, yellowEdge - limeEdge),
                   ToColor(YellowBand));
  painter.fillRect(QRect(panel.Left, yellowEdge, panel.Width, bottom - yellowEdge + 1),
                   ToColor(RedBand));
}

void DrawDensity(QPainter& painter, const AnalysisPlotData& data) {
  const std::vector<uint32_t>& density = data.Density();
  const uint32_t most = *std::max_element(density.begin(), density.end());
  QImage bins(DensityBins, DensityBins, QImage::Format_RGB32);
  bins.fill(ToColor(EmptyDensity));
  const double scale = most > 0 ? 1.0 / std::log1p(static_cast<double>(most)) : 0.0;
  for (int row = 0; row < DensityBins; ++row) {
    for (int column = 0; column < DensityBins; ++column) {
      const uint32_t count = density[static_cast<std::size_t>(row) * DensityBins + column];
      if (count == 0) continue;
      // Logarithmic: single stray points stay visible beside the dense clusters.
      const double shade = 0.25 + 0.75 * std::log1p(static_cast<double>(count)) * scale;
      bins.setPixel(column, row,
                    qRgb(static_cast<int>(200 * (1 - shade)), static_cast<int>(210 * (1 - shade)),
                         static_cast<int>(255 - 155 * shade)));
    }
  }
  const PlotRect& panel = DensityPanel;
  painter.drawImage(QPoint(panel.Left, panel.Top), bins);
  const PlotAxis axis{-DensityRange, DensityRange, 5000.0};
  // The ideal points, as small grey crosses.
  painter.setPen(QColor(150, 150, 150));
  for (double i : {-IdealPoint, IdealPoint}) {
    for (double q : {-IdealPoint, IdealPoint}) {
      const int x = PlotX(panel, axis, i), y = PlotY(panel, axis, q);
      painter.drawLine(x - 6, y, x - 3, y);
      painter.drawLine(x + 3, y, x + 6, y);
      painter.drawLine(x, y - 6, x, y - 3);
      painter.drawLine(x, y + 3, x, y + 6);
    }
  }
  DrawPanelFrame(painter, panel, axis, axis, "Constellation density",
                 "Q (demodulator scale; ideal \u00b17900)", "I (demodulator scale)");
}

// The band over the whole recording: one column per moment on the time axis of the
// panels above (the loudest of the blocks that share a column), the carrier where the
// offset estimate puts it drawn over it.
void DrawWaterfall(QPainter& painter, const AnalysisPlotData& data, const PlotAxis& timeAxis) {
  const PlotRect& panel = WaterfallPanel;
  const std::vector<PlotBlock>& blocks = data.Blocks();
  const std::vector<int16_t>& rows = data.Waterfall();
  const std::size_t blockCount = std::min(blocks.size(), rows.size() / WaterfallRows);

  std::vector<int16_t> columns(static_cast<std::size_t>(panel.Width) * WaterfallRows, INT16_MIN);
  // The columns some block covers; the time after the last block stays empty.
  std::vector<bool> covered(static_cast<std::size_t>(panel.Width), false);
  int16_t loudest = INT16_MIN;
  for (std::size_t b = 0; b < blockCount; ++b) {
    const int first = PlotX(panel, timeAxis, BlockSeconds(static_cast<int64_t>(b))) - panel.Left;
    const int next =
        PlotX(panel, timeAxis, BlockSeconds(static_cast<int64_t>(b) + 1)) - panel.Left;
    for (int x = std::max(first, 0); x < std::min(std::max(next, first + 1), panel.Width); ++x) {
      covered[static_cast<std::size_t>(x)] = true;
      for (int r = 0; r < WaterfallRows; ++r) {
        const int16_t level = rows[b * WaterfallRows + static_cast<std::size_t>(r)];
        int16_t& cell = columns[static_cast<std::size_t>(x) * WaterfallRows + r];
        cell = std::max(cell, level);
        loudest = std::max(loudest, level);
      }
    }
  }
  // The range: from the loudest, rounded up to 10 dB, WaterfallRangeDb down.
  const int topDb = loudest == INT16_MIN ? 0 : static_cast<int>(std::ceil(loudest / 1000.0)) * 10;
  const int bottomDb = topDb - WaterfallRangeDb;
  // The frame and its grid first: the picture covers the grid inside.
  DrawPanelFrame(painter, panel, timeAxis, WaterfallAxis,
                 QString("Band (%1 \u2026 %2 dBFS); white: the carrier where the offset "
                         "estimate puts it")
                     .arg(bottomDb)
                     .arg(topDb),
                 "frequency (Hz)", "time (s)");
  // Transparent where no block is: the panel's grid shows through there.
  QImage picture(panel.Width, panel.Height, QImage::Format_ARGB32);
  picture.fill(Qt::transparent);
  const QRgb quiet = 0xFF000000u | SpectrumColourRgb(0);
  for (int x = 0; x < panel.Width; ++x) {
    if (!covered[static_cast<std::size_t>(x)]) continue;
    for (int r = 0; r < WaterfallRows; ++r) {
      const int16_t level = columns[static_cast<std::size_t>(x) * WaterfallRows + r];
      if (level == INT16_MIN) {
        picture.setPixel(x, r, quiet);
        continue;
      }
      const double f = (level / 100.0 - bottomDb) / WaterfallRangeDb;
      const int index = std::clamp(static_cast<int>(std::lround(f * 255.0)), 0, 255);
      picture.setPixel(x, r, 0xFF000000u | SpectrumColourRgb(index));
    }
  }
  painter.drawImage(QPoint(panel.Left, panel.Top), picture);

  painter.setClipRect(QRect(panel.Left, panel.Top, panel.Width, panel.Height));
  QPolygon carrier;
  for (std::size_t b = 0; b < blockCount; ++b) {
    carrier << QPoint(PlotX(panel, timeAxis, BlockSeconds(static_cast<int64_t>(b))),
                      PlotY(panel, WaterfallAxis, OffsetMarkerHz(blocks[b].OffsetEstimateHz)));
  }
  painter.setPen(QPen(ToColor(WaterfallEstimateColour), 1));
  if (carrier.size() == 1) {
    painter.drawPoint(carrier[0]);
  } else if (carrier.size() > 1) {
    painter.drawPolyline(carrier);
  }
  painter.setClipping(false);
}

}  // namespace

bool DrawAnalysisPlot(const AnalysisPlotData& data, const std::string& title,
                      const std::string& subtitle, const char* path, std::string& error) {
  // Text needs a Qt application; the offscreen platform needs no display.
  static int argc = 1;
  static char programName[] = "quillon-analyze";
  static char* argv[] = {programName, nullptr};
  if (QGuiApplication::instance() == nullptr) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's notes about the environment (no runtime directory, ...) are not the user's
    // concern here; only its errors reach standard error.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "quillon-analyze: Qt: %s\n", text.toLocal8Bit().constData());
      }
    });
    new QGuiApplication(argc, argv);  // lives until the program ends
  }

  QImage image(PlotWidth, PlotHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font("DejaVu Sans");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(12);
  painter.setFont(font);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setRenderHint(QPainter::Antialiasing, false);  // crisp curves, exact colours

  QFont titleFont = font;
  titleFont.setPixelSize(18);
  titleFont.setBold(true);
  painter.setFont(titleFont);
  painter.setPen(Qt::black);
  const QString titleText = QString::fromUtf8(title.c_str());
  painter.drawText(QRect(0, 8, PlotWidth, 26), Qt::AlignHCenter | Qt::AlignVCenter,
                   QFontMetrics(titleFont).elidedText(titleText, Qt::ElideMiddle, PlotWidth - 40));
  painter.setFont(font);
  painter.drawText(QRect(0, 36, PlotWidth, 18), Qt::AlignHCenter | Qt::AlignVCenter,
                   QString::fromUtf8(subtitle.c_str()));

  const std::vector<PlotBlock>& blocks = data.Blocks();
  const PlotAxis timeAxis = TimeAxisFor(blocks);
  const PlotAxis offsetAxis = OffsetAxisFor(blocks);

  DrawPanelFrame(painter, OffsetPanel, timeAxis, offsetAxis, "Carrier offset", "frequency (Hz)",
                 "time (s)");
  painter.setClipRect(
      QRect(OffsetPanel.Left, OffsetPanel.Top, OffsetPanel.Width, OffsetPanel.Height));
  DrawSeries(
      painter, OffsetPanel, timeAxis, offsetAxis, blocks,
      [](const PlotBlock& b) { return b.CorrectionHz; }, CorrectionColour, 5);
  DrawSeries(
      painter, OffsetPanel, timeAxis, offsetAxis, blocks,
      [](const PlotBlock& b) { return b.OffsetEstimateHz; }, EstimateColour, 1);
  painter.setClipping(false);
  DrawLegend(painter, OffsetPanel, 0, EstimateColour, 1, "offset estimate");
  DrawLegend(painter, OffsetPanel, 1, CorrectionColour, 5, "applied correction");

  DrawMeterBands(painter, MeterPanel);
  DrawPanelFrame(painter, MeterPanel, timeAxis, PercentAxis, "Quality and signal level",
                 "gauge value (0..100)", "time (s)");
  painter.setClipRect(QRect(MeterPanel.Left, MeterPanel.Top, MeterPanel.Width, MeterPanel.Height));
  DrawSeries(
      painter, MeterPanel, timeAxis, PercentAxis, blocks,
      [](const PlotBlock& b) { return b.SignalLevel; }, LevelColour, 2);
  DrawSeries(
      painter, MeterPanel, timeAxis, PercentAxis, blocks,
      [](const PlotBlock& b) { return b.QualityPercent; }, QualityColour, 2);
  painter.setClipping(false);
  DrawLegend(painter, MeterPanel, 0, QualityColour, 2, "quality (%)");
  DrawLegend(painter, MeterPanel, 1, LevelColour, 2, "signal level");

  DrawWaterfall(painter, data, timeAxis);
  DrawGaps(painter, data, timeAxis);

  DrawDensity(painter, data);
  char points[96];
  std::snprintf(points, sizeof points, "%lld points (bursts 0 and 1), %lld outside",
                static_cast<long long>(blocks.size()) * DensityPointsPerBlock,
                static_cast<long long>(data.PointsOutside()));
  painter.drawText(DensityPanel.Left, DensityPanel.Top + DensityPanel.Height + 62, points);
  painter.end();

  // Encoded in memory and written here, so that a failing write is reported by its
  // own reason and the PNG library prints nothing of its own.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image)) {
    error = std::string("cannot write the plot ") + path + ": " +
            writer.errorString().toLocal8Bit().constData();
    return false;
  }
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::string("cannot write the plot ") + path + ": " + std::strerror(errno);
    return false;
  }
  const char* from = png.constData();
  std::size_t left = static_cast<std::size_t>(png.size());
  int failure = 0;
  while (left > 0 && failure == 0) {
    const ssize_t written = write(fd, from, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failure = written < 0 ? errno : EIO;
      break;
    }
    from += written;
    left -= static_cast<std::size_t>(written);
  }
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    error = std::string("cannot write the plot ") + path + ": " + std::strerror(failure);
    return false;
  }
  return true;
}

}  // namespace quillon

// The module's one entry point; see AnalysisPlotDrawFunction.
extern "C" __attribute__((visibility("default"))) int QuillonDrawAnalysisPlot(
    const quillon::AnalysisPlotData* data, const char* title, const char* subtitle,
    const char* path, char* error, std::size_t errorSize) {
  std::string message;
  const bool written = quillon::DrawAnalysisPlot(*data, title, subtitle, path, message);
  if (!written) std::snprintf(error, errorSize, "%s", message.c_str());
  return written ? 1 : 0;
}
