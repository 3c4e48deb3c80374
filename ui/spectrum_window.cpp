/*
 * Turns per-block spectrum results into a line plot and a scrolling waterfall. ShowBlock keeps the
 * latest result for the line, stores its row levels in a ring of history rows and colours them
 * into the top pixel row of an off-screen picture, which paintEvent copies. LayoutChanged works
 * out which bins fall on each pixel column and rebuilds the picture from the history, so it has to
 * follow a change of size, span or level range. MakeStorage has to run before a row is added,
 * since the ring has no capacity until then.
 */
#include "ui/spectrum_window.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHideEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygon>
#include <QShowEvent>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace quillon {

namespace {

const std::array<QRgb, 256>& ColourTable() {
  static const std::array<QRgb, 256> table = [] {
    std::array<QRgb, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = 0xFF000000u | SpectrumColourRgb(i);
    return t;
  }();
  return table;
}

// The label step of each span, in Hz.
int AxisStepHz(int spanHz) {
  // Each step is a whole number of kHz, which AxisLabel relies on when it divides by 1000. A span
  // of 12000 gets 5000, so its ticks run from -10000 to +10000.
  if (spanHz > 11250) return 5000;
  if (spanHz > 5625) return 2000;
  return 1000;
}

// A history row that stands for missing rows (levels stop at -32000).
constexpr int16_t GapRow = INT16_MIN;
constexpr int GapDash = 4;  // pixels of red, then of black

QString AxisLabel(int hz) {
  return hz > 0    ? QString("+%1").arg(hz / 1000)
         : hz == 0 ? QStringLiteral("0 kHz")
                   : QString::number(hz / 1000);
}

// Clamps before the cast so that the value fits int16_t and stays above GapRow: -73.456 dB becomes
// -7346, and -500 dB stops at -32000.
int16_t ToCentiDb(float db) {
  const float c = std::clamp(db * 100.0f, -32000.0f, 32000.0f);
  return static_cast<int16_t>(std::lround(c));
}

}  // namespace

QRgb SpectrumColour(int index) { return ColourTable()[std::clamp(index, 0, 255)]; }

// Places the level linearly between the range's ends and rounds to the nearest index: in -120 to
// -20 dB, a level of -70 gives f = 0.5 and index 128. MaxDb has to lie above MinDb for the
// division.
int SpectrumColourIndex(float levelDb, const SpectrumLevelRange& range) {
  const double f = (static_cast<double>(levelDb) - range.MinDb) / (range.MaxDb - range.MinDb);
  if (!(f > 0.0)) return 0;  // NaN as quiet
  if (f >= 1.0) return 255;
  return static_cast<int>(f * 255.0 + 0.5);
}

SpectrumWindow::SpectrumWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(QString::fromUtf8(SpectrumWindowTitle));
  // Qt then no longer clears the window before a paint, so the three parts drawn in paintEvent
  // must cover the whole client area.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(160, 90);
  BuildMenu();
  resize(SpectrumWindowWidth, SpectrumWindowHeight);
  // Qt holds back the resize event of a window not yet shown, so the columns are worked out here
  // for the first time.
  LayoutChanged();
}

SpectrumWindow::~SpectrumWindow() = default;

QRect SpectrumWindow::LineArea() const { return QRect(0, 0, width(), height() / 3); }

QRect SpectrumWindow::AxisArea() const {
  return QRect(0, height() / 3, width(), SpectrumAxisHeight);
}

QRect SpectrumWindow::WaterfallArea() const {
  // Uses the same arithmetic as LineArea and AxisArea so that the parts meet without a gap: at
  // height 360 the line takes rows 0 to 119, the axis 120 to 135 and the waterfall the 224 rows
  // from 136.
  const int top = height() / 3 + SpectrumAxisHeight;
  return QRect(0, top, width(), std::max(height() - top, 0));
}

int SpectrumWindow::ColumnOf(double frequencyHz) const {
  // The columns run from -spanHz_ to +spanHz_: with 640 of them, 0 Hz falls on column 320 and
  // +spanHz_ on 640, one past the last. Rounding down keeps frequencies left of the window
  // negative instead of folding them into column 0. The result is not clipped.
  return static_cast<int>(std::floor((frequencyHz + spanHz_) / (2.0 * spanHz_) * width()));
}

// Does not call OnViewChanged: only the menu's actions report a change, so an owner that restores
// a stored view is not called back.
void SpectrumWindow::SetSpan(int spanHz) {
  spanHz_ = ValidSpectrumSpan(spanHz);
  CheckMenu();
  LayoutChanged();
}

void SpectrumWindow::SetLevelRange(int minDb, int maxDb) {
  range_ = ValidSpectrumLevelRange(minDb, maxDb);
  CheckMenu();
  LayoutChanged();
}

void SpectrumWindow::SetInputMissing(bool missing) {
  if (missing == inputMissing_) return;
  inputMissing_ = missing;
  // Without earlier rows there is nothing to set the next block apart from, so no gap is asked
  // for. The gap row itself is added later, by ShowBlock.
  if (missing && historyCount_ > 0) gapPending_ = true;
  update();
}

void SpectrumWindow::BuildMenu() {
  menu_ = new QMenu(this);
  auto* spans = new QActionGroup(this);
  for (const int span : SpectrumSpansHz) {
    QAction* action = menu_->addAction(QString::fromUtf8("±%1 kHz").arg(span / 1000.0));
    action->setCheckable(true);
    action->setActionGroup(spans);
    connect(action, &QAction::triggered, this, [this, span] {
      SetSpan(span);
      if (OnViewChanged) OnViewChanged();
    });
    spanActions_.push_back(action);
  }
  menu_->addSeparator();
  auto* ranges = new QActionGroup(this);
  for (const SpectrumLevelRange& preset : SpectrumLevelPresets) {
    QAction* action =
        menu_->addAction(QString::fromUtf8("%1 … %2 dB").arg(preset.MinDb).arg(preset.MaxDb));
    action->setCheckable(true);
    action->setActionGroup(ranges);
    connect(action, &QAction::triggered, this, [this, preset] {
      SetLevelRange(preset.MinDb, preset.MaxDb);
      if (OnViewChanged) OnViewChanged();
    });
    rangeActions_.push_back(action);
  }
  CheckMenu();
}

void SpectrumWindow::CheckMenu() {
  for (std::size_t i = 0; i < spanActions_.size(); ++i) {
    spanActions_[i]->setChecked(SpectrumSpansHz[i] == spanHz_);
  }
  for (std::size_t i = 0; i < rangeActions_.size(); ++i) {
    const SpectrumLevelRange& p = SpectrumLevelPresets[i];
    rangeActions_[i]->setChecked(p.MinDb == range_.MinDb && p.MaxDb == range_.MaxDb);
  }
}

void SpectrumWindow::LayoutChanged() {
  const int w = std::max(width(), 1);
  columns_.resize(static_cast<std::size_t>(w));
  for (int x = 0; x < w; ++x) columns_[x] = ColumnBins(x, w, spanHz_);
  linePoints_.resize(w);
  // An empty image differs in size from the line area, which makes DrawLinePart draw the backdrop
  // again with the new scale.
  lineBackdrop_ = QImage();
  if (!storageMade_) {
    update();
    return;
  }

  const QRect area = WaterfallArea();
  const int rows = std::max(area.height(), 1);
  // The history only grows: after the window is made lower the older rows stay in the ring and
  // show again when it is made taller.
  if (rows > historyRows_) {
    // Grow the history, oldest first, newest last.
    std::vector<int16_t> grown(static_cast<std::size_t>(rows) * SpectrumBins);
    for (int age = 0; age < historyCount_; ++age) {
      // Adding historyRows_ keeps the dividend from going negative when the ring has wrapped: with
      // 4 rows and head_ 1, ages 0 to 3 read slots 1, 0, 3, 2 and land in slots 3, 2, 1, 0.
      const int from = (head_ - age + historyRows_) % historyRows_;
      std::memcpy(&grown[static_cast<std::size_t>(historyCount_ - 1 - age) * SpectrumBins],
                  &history_[static_cast<std::size_t>(from) * SpectrumBins],
                  SpectrumBins * sizeof(int16_t));
    }
    history_.swap(grown);
    historyRows_ = rows;
    head_ = historyCount_ - 1;
  }

  waterfall_ = QImage(w, rows, QImage::Format_RGB32);
  waterfall_.fill(SpectrumBackground);
  const int shown = std::min(historyCount_, rows);
  for (int age = 0; age < shown; ++age) {
    const int index = (head_ - age + historyRows_) % historyRows_;
    DrawRow(&history_[static_cast<std::size_t>(index) * SpectrumBins], age);
  }
  update();
}

void SpectrumWindow::MakeStorage() {
  if (storageMade_) return;
  storageMade_ = true;
  LayoutChanged();
}

void SpectrumWindow::DrawRow(const int16_t* row, int y) {
  auto* pixels = reinterpret_cast<QRgb*>(waterfall_.scanLine(y));
  const int w = std::min(static_cast<int>(columns_.size()), waterfall_.width());
  // The first value is enough to tell a gap, since ToCentiDb yields nothing below -32000.
  if (row[0] == GapRow) {
    for (int x = 0; x < w; ++x)
      pixels[x] = (x / GapDash) % 2 == 0 ? SpectrumGapColour : SpectrumBackground;
    return;
  }
  for (int x = 0; x < w; ++x) {
    // The loudest bin of the column wins, so a narrow carrier stays visible when several bins
    // share one pixel. First and Last are both included.
    int16_t loudest = row[columns_[x].First];
    for (int k = columns_[x].First + 1; k <= columns_[x].Last; ++k) loudest = std::max(loudest, row[k]);
    pixels[x] = SpectrumColour(SpectrumColourIndex(loudest / 100.0f, range_));
  }
}

void SpectrumWindow::ShowBlock(const SpectrumResult& result) {
  if (inputMissing_) return;
  // A block may arrive before the first show or paint; AddRow divides by historyRows_, which is
  // zero until the storage is made.
  MakeStorage();
  last_ = result;
  haveBlock_ = true;

  if (gapPending_) {
    gapPending_ = false;
    // The gap takes a history row of its own below the new block, so it scrolls along and survives
    // a rebuild of the picture.
    AddRow();
    int16_t* gap = &history_[static_cast<std::size_t>(head_) * SpectrumBins];
    std::fill(gap, gap + SpectrumBins, GapRow);
    DrawRow(gap, 0);
  }
  AddRow();
  int16_t* row = &history_[static_cast<std::size_t>(head_) * SpectrumBins];
  for (int k = 0; k < SpectrumBins; ++k) row[k] = ToCentiDb(result.RowDb[k]);
  DrawRow(row, 0);
  update(LineArea());
  update(WaterfallArea());
}

void SpectrumWindow::AddRow() {
  head_ = (head_ + 1) % historyRows_;
  historyCount_ = std::min(historyCount_ + 1, historyRows_);
  // Newest at the top: everything moves down one pixel row.
  if (waterfall_.height() > 1) {
    // Source and destination overlap, which rules out memcpy. Pixel row 0 keeps its old content
    // until the caller runs DrawRow with y = 0.
    std::memmove(waterfall_.scanLine(1), waterfall_.constScanLine(0),
                 static_cast<std::size_t>(waterfall_.bytesPerLine()) * (waterfall_.height() - 1));
  }
}

void SpectrumWindow::DrawLinePart(QPainter& painter) {
  const QRect area = LineArea();
  // The backdrop (passband, grid and dB figures) changes only with the layout and the
  // passband: drawn once, then copied at each block.
  const SpectrumPassband passband = haveBlock_ ? last_.Passband : SpectrumPassband{};
  if (lineBackdrop_.size() != area.size() || backdropPassband_.Shown != passband.Shown ||
      backdropPassband_.LowHz != passband.LowHz || backdropPassband_.HighHz != passband.HighHz) {
    lineBackdrop_ = QImage(area.size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    backdropPassband_ = passband;
    QPainter backdrop(&lineBackdrop_);
    backdrop.setFont(painter.font());
    DrawLineBackdrop(backdrop, QRect(QPoint(0, 0), area.size()), passband);
  }
  painter.drawImage(area.topLeft(), lineBackdrop_);
  const auto xOf = [this](double hz) { return ColumnOf(hz); };
  const double dbSpan = range_.MaxDb - range_.MinDb;
  const auto yOf = [&](double db) {
    // Levels outside the range are held at the area's edges. For 120 rows and -120 to -20 dB, -70
    // gives f = 0.5, lround(59.5) = 60 and row 119 - 60 = 59.
    const double f = std::clamp((db - range_.MinDb) / dbSpan, 0.0, 1.0);
    return area.bottom() - static_cast<int>(std::lround(f * (area.height() - 1)));
  };

  if (haveBlock_) {
    for (int x = 0; x < static_cast<int>(columns_.size()); ++x) {
      float loudest = last_.LineDb[columns_[x].First];
      for (int k = columns_[x].First + 1; k <= columns_[x].Last; ++k) {
        loudest = std::max(loudest, last_.LineDb[k]);
      }
      linePoints_.setPoint(x, x, yOf(loudest));
    }
    painter.setPen(QColor::fromRgb(SpectrumLineColour));
    painter.drawPolyline(linePoints_);

    const auto marker = [&](int offsetHz, QRgb colour) {
      const double hz = OffsetMarkerHz(offsetHz);
      if (hz < -spanHz_ || hz >= spanHz_) return;
      painter.setPen(QColor::fromRgb(colour));
      painter.drawLine(xOf(hz), area.top(), xOf(hz), area.bottom());
    };
    marker(last_.OffsetEstimateHz, SpectrumEstimateColour);
    marker(last_.CorrectionHz, SpectrumCorrectionColour);
    // The dB figures stay readable: the line and the markers pass under them.
    for (int i = 0; i < figureCount_; ++i) {
      painter.drawImage(figureRects_[i].translated(area.topLeft()), lineBackdrop_, figureRects_[i]);
    }
  }

  if (inputMissing_) {
    QFont big = painter.font();
    big.setPixelSize(std::clamp(area.height() / 5, 12, 28));
    painter.setFont(big);
    const QString text = QString::fromUtf8("(入力なし)");
    // On a box of the background: the frozen line does not run through the letters.
    const QRect box = painter.fontMetrics()
                          .boundingRect(area, Qt::AlignCenter, text)
                          .adjusted(-4, -2, 4, 2)
                          .intersected(area);
    painter.fillRect(box, QColor::fromRgb(SpectrumBackground));
    painter.setPen(QColor::fromRgb(SpectrumNoInputColour));
    painter.drawText(area, Qt::AlignCenter, text);
  }
}

void SpectrumWindow::DrawLineBackdrop(QPainter& painter, const QRect& area,
                                      const SpectrumPassband& passband) {
  painter.fillRect(area, QColor::fromRgb(SpectrumBackground));
  const auto xOf = [this](double hz) { return ColumnOf(hz); };
  const double dbSpan = range_.MaxDb - range_.MinDb;
  // Must stay the same mapping as in DrawLinePart, or the line would no longer match the grid and
  // figures drawn here.
  const auto yOf = [&](double db) {
    const double f = std::clamp((db - range_.MinDb) / dbSpan, 0.0, 1.0);
    return area.bottom() - static_cast<int>(std::lround(f * (area.height() - 1)));
  };

  if (passband.Shown) {
    const int left = std::max(xOf(passband.LowHz), 0);
    const int right = std::min(xOf(passband.HighHz), width() - 1);
    if (right >= left) {
      painter.fillRect(QRect(left, area.top(), right - left + 1, area.height()),
                       QColor::fromRgb(SpectrumPassbandColour));
    }
  }

  // The dB scale: a line and a figure every 20 dB (10 dB when the range is narrow).
  const int dbStep = dbSpan > 60 ? 20 : 10;
  painter.setPen(QColor::fromRgb(SpectrumGridColour));
  QFont font = painter.font();
  font.setPixelSize(10);
  painter.setFont(font);
  // Rounds inwards to multiples of dbStep, so that no figure falls outside the range: with a step
  // of 20, a MinDb of -110 starts at -100.
  const int firstDb = static_cast<int>(std::ceil(range_.MinDb / static_cast<double>(dbStep))) * dbStep;
  const int lastDb = static_cast<int>(std::floor(range_.MaxDb / static_cast<double>(dbStep))) * dbStep;
  for (int db = lastDb; db >= firstDb; db -= dbStep) painter.drawLine(0, yOf(db), width() - 1, yOf(db));
  const int step = AxisStepHz(spanHz_);
  for (int hz = -(spanHz_ / step) * step; hz <= spanHz_; hz += step) {
    painter.drawLine(xOf(hz), area.top(), xOf(hz), area.bottom());
  }
  // The figures over the grid, each on a box of the background that the line part
  // copies again over the line and the markers. They are drawn from the top down so
  // that one which would touch the figure above it (the lowest, lifted above its line)
  // is left out rather than overlaid.
  painter.setPen(QColor::fromRgb(SpectrumTickColour));
  const QFontMetrics metrics(font);
  int figureAboveBottom = area.top() - 20;
  figureCount_ = 0;
  for (int db = lastDb; db >= firstDb; db -= dbStep) {
    const int y = yOf(db);
    // The figure under its line, the lowest one above it.
    const int textTop = y + 12 <= area.bottom() ? y + 1 : y - 11;
    // Each box is 11 rows high and needs 4 clear rows above it. On 120 rows, a line at row 119
    // puts its figure at row 108, which is left out when the figure above starts at row 94 or
    // lower down.
    if (textTop < figureAboveBottom + 4) continue;
    const QString figure = QString::number(db);
    const QRect box(0, textTop, metrics.horizontalAdvance(figure) + 4, 11);
    painter.fillRect(box, QColor::fromRgb(SpectrumBackground));
    painter.drawText(box.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, figure);
    // Figures past the array's 32 places are still drawn but not recorded, so DrawLinePart does
    // not copy them back over the line.
    if (figureCount_ < static_cast<int>(figureRects_.size())) figureRects_[figureCount_++] = box;
    figureAboveBottom = textTop + 11;
  }
}

void SpectrumWindow::DrawAxis(QPainter& painter) {
  const QRect area = AxisArea();
  painter.fillRect(area, QColor::fromRgb(SpectrumBackground));
  QFont font = painter.font();
  font.setPixelSize(10);
  painter.setFont(font);
  painter.setPen(QColor::fromRgb(SpectrumTickColour));
  const int step = AxisStepHz(spanHz_);
  const int firstHz = -(spanHz_ / step) * step;
  for (int hz = firstHz; hz <= spanHz_; hz += step) {
    const int x = ColumnOf(hz);
    painter.drawLine(x, area.top(), x, area.top() + 3);
  }
  // Figures at every tick when they fit; in a narrow window at every second, fourth…
  // tick from 0 kHz out, so that no two touch. Each is centred on its tick and kept
  // inside the window.
  const QFontMetrics metrics(font);
  const auto labelBox = [&](int hz) {
    const int textWidth = metrics.horizontalAdvance(AxisLabel(hz));
    const int left = std::clamp(ColumnOf(hz) - textWidth / 2, 0, std::max(width() - textWidth, 0));
    return std::pair<int, int>{left, left + textWidth};
  };
  constexpr int LabelGap = 6;
  int every = 1;
  // Doubles the spacing until neighbours are at least LabelGap apart. With span 12000 and step
  // 5000 it tries labels 5 kHz apart, then 10; at every = 4 the loop ends, and the drawing below
  // shows 0 kHz alone, since 12000 / 20000 is 0.
  for (; every * step < spanHz_; every *= 2) {
    bool apart = true;
    int previousRight = INT_MIN / 2;
    for (int hz = -(spanHz_ / (every * step)) * every * step; hz <= spanHz_ && apart;
         hz += every * step) {
      const auto [left, right] = labelBox(hz);
      apart = left >= previousRight + LabelGap;
      previousRight = right;
    }
    if (apart) break;
  }
  for (int hz = -(spanHz_ / (every * step)) * every * step; hz <= spanHz_; hz += every * step) {
    const auto [left, right] = labelBox(hz);
    painter.drawText(QRect(left, area.top() + 4, right - left, area.height() - 4),
                     Qt::AlignHCenter | Qt::AlignTop, AxisLabel(hz));
  }
}

void SpectrumWindow::paintEvent(QPaintEvent* event) {
  MakeStorage();
  QPainter painter(this);
  DrawLinePart(painter);
  // The axis changes only with the layout: a block repaints the two other parts.
  if (event->region().intersects(AxisArea())) DrawAxis(painter);
  painter.drawImage(WaterfallArea().topLeft(), waterfall_);
}

void SpectrumWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutChanged();
}

void SpectrumWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  MakeStorage();
}

void SpectrumWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Closed or hidden (not minimised): the rows it does not get are a gap.
  if (!event->spontaneous() && historyCount_ > 0) gapPending_ = true;
}

void SpectrumWindow::contextMenuEvent(QContextMenuEvent* event) {
  menu_->popup(event->globalPos());
}

void SpectrumWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Reached when the window is closed, not when the owner calls hide(), so the owner can tell the
  // two apart.
  if (OnClosed) OnClosed();
}

}  // namespace quillon
