// The window "スペクトル" by its pixels: fed with what the real spectrum stage makes of
// generated tones, grabbed and read back.
#include "ui/spectrum_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <set>
#include <vector>

#include "dsp/channel_filter.h"
#include "dsp/constants.h"
#include "dsp/dsp_tables.h"

namespace quillon {
namespace {

double Brightness(QRgb c) { return 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c); }

class SpectrumWindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = new DspTables;
    BuildDspTables(*tables_);
    filter_ = new ChannelFilter;
    DesignChannelFilter(*filter_);
  }
  static void TearDownTestSuite() {
    delete tables_;
    delete filter_;
  }

  void SetUp() override {
    state_ = std::make_unique<SpectrumState>();
    PrepareSpectrum(*state_, *filter_);
    result_ = std::make_unique<SpectrumResult>();
  }

  // A block whose baseband holds a complex tone at `hz` (amplitude 0.3) over faint noise.
  const SpectrumResult& Block(double hz, int format = 0, int estimate = 0, int correction = 0) {
    const double w = 2.0 * std::numbers::pi * hz / SampleRateHz;
    for (int n = 0; n < WindowSamples; ++n) {
      const double noise = 1e-4 * std::sin(n * 1.7 + std::cos(n * 0.37) * 5.0);
      baseI_[n] = 0.3 * std::cos(w * n) + noise;
      baseQ_[n] = 0.3 * std::sin(w * n) + noise * 0.5;
    }
    SpectrumStep(*state_, *tables_, baseI_, baseQ_, format, estimate, correction, *result_);
    return *result_;
  }

  // Shown, as on the screen: rows from here on go through the step of one new row, not
  // the redraw of the whole history that a resize (or grabbing a hidden window) makes.
  static void Settle(SpectrumWindow& window) {
    window.show();
    QCoreApplication::processEvents();
  }

  static QImage Grab(SpectrumWindow& window) {
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  // Columns of `area` in which some pixel has `colour`.
  static std::set<int> ColumnsWith(const QImage& image, const QRect& area, QRgb colour) {
    std::set<int> columns;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        if (image.pixel(x, y) == colour) columns.insert(x);
      }
    }
    return columns;
  }

  // The brightest column of row y; where neighbours tie (columns narrower than a bin
  // show the same bin), the middle of the tie.
  static double BrightestColumn(const QImage& image, int y) {
    int best = 0;
    for (int x = 1; x < image.width(); ++x) {
      if (Brightness(image.pixel(x, y)) > Brightness(image.pixel(best, y))) best = x;
    }
    int end = best;
    while (end + 1 < image.width() && image.pixel(end + 1, y) == image.pixel(best, y)) ++end;
    return (best + end) / 2.0;
  }

  static void ChooseFromMenu(SpectrumWindow& window, const QString& text) {
    for (QAction* action : window.ContextMenu()->actions()) {
      if (action->text() == text) {
        action->trigger();
        return;
      }
    }
    FAIL() << "no menu item " << text.toStdString();
  }

  static DspTables* tables_;
  static ChannelFilter* filter_;
  std::unique_ptr<SpectrumState> state_;
  std::unique_ptr<SpectrumResult> result_;
  std::vector<double> baseI_ = std::vector<double>(SampleBufferLength, 0.0);
  std::vector<double> baseQ_ = std::vector<double>(SampleBufferLength, 0.0);
};

DspTables* SpectrumWindowTest::tables_ = nullptr;
ChannelFilter* SpectrumWindowTest::filter_ = nullptr;

TEST_F(SpectrumWindowTest, OpensAsAResizableWindowOfItsTitleAndSize) {
  SpectrumWindow window;
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("スペクトル"));
  EXPECT_TRUE(window.isWindow());
  EXPECT_EQ(window.size(), QSize(640, 360));
  EXPECT_LT(window.minimumWidth(), 640);
  EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_EQ(window.LineArea().height(), 120);  // the upper third
  EXPECT_EQ(window.WaterfallArea().bottom(), 359);
  EXPECT_EQ(window.SpanHz(), 22500);
}

TEST_F(SpectrumWindowTest, TheBrightestColumnIsWhereTheAxisSaysInEverySpan) {
  struct Span {
    const char* item;
    int hz;
    int tickStepHz;
  };
  const Span spans[] = {{"±22.5 kHz", 22500, 5000}, {"±11.25 kHz", 11250, 2000},
                        {"±5.625 kHz", 5625, 1000}};
  for (const QSize size : {QSize(640, 360), QSize(1100, 500)}) {
    for (const Span& span : spans) {
      for (const double tone : {3000.0, -5000.0}) {
        SCOPED_TRACE(testing::Message() << span.item << " " << tone << " Hz, " << size.width());
        SpectrumWindow window;
        window.resize(size);
        Settle(window);
        ChooseFromMenu(window, QString::fromUtf8(span.item));
        ChooseFromMenu(window, QString::fromUtf8("-100 … 0 dB"));  // the peak not clipped
        EXPECT_EQ(window.SpanHz(), span.hz);
        for (int block = 0; block < 4; ++block) window.ShowBlock(Block(tone));
        const QImage image = Grab(window);

        // The axis' ticks, one every step from the left edge's multiple to the right's.
        const QRect axis = window.AxisArea();
        const std::set<int> ticks = ColumnsWith(image, QRect(0, axis.top(), size.width(), 2),
                                                SpectrumTickColour);
        std::vector<std::pair<int, int>> tickAt;  // (Hz, column)
        for (int hz = -(span.hz / span.tickStepHz) * span.tickStepHz; hz <= span.hz;
             hz += span.tickStepHz) {
          const int expected =
              static_cast<int>(std::floor((hz + span.hz) * size.width() / (2.0 * span.hz)));
          EXPECT_EQ(ticks.count(expected), 1u) << hz << " Hz tick at " << expected;
          tickAt.push_back({hz, expected});
        }
        EXPECT_EQ(ticks.size(), tickAt.size());

        // The tone's column, read off the ticks on either side of it.
        double where = -1;
        for (std::size_t i = 0; i + 1 < tickAt.size(); ++i) {
          if (tickAt[i].first <= tone && tone <= tickAt[i + 1].first) {
            where = tickAt[i].second + (tone - tickAt[i].first) / (tickAt[i + 1].first - tickAt[i].first) *
                                           (tickAt[i + 1].second - tickAt[i].second);
          }
        }
        ASSERT_GE(where, 0.0);
        const QRect fall = window.WaterfallArea();
        for (const int row : {0, 3}) {  // the newest and the oldest of the four rows
          EXPECT_NEAR(BrightestColumn(image, fall.top() + row), where, 1.5) << row;
        }
        // Below the fourth row the waterfall is still empty.
        EXPECT_EQ(image.pixel(size.width() / 2, fall.top() + 4), SpectrumBackground);
      }
    }
  }
}

TEST_F(SpectrumWindowTest, TheNewestRowIsAtTheTopAndTheHistorySurvivesAResize) {
  SpectrumWindow window;
  Settle(window);
  window.ShowBlock(Block(-8000.0));
  window.ShowBlock(Block(6000.0));
  QImage image = Grab(window);
  const int top = window.WaterfallArea().top();
  EXPECT_NEAR(BrightestColumn(image, top), window.ColumnOf(6000.0), 1);
  EXPECT_NEAR(BrightestColumn(image, top + 1), window.ColumnOf(-8000.0), 1);

  window.resize(900, 700);
  image = Grab(window);
  const int newTop = window.WaterfallArea().top();
  EXPECT_EQ(image.width(), 900);
  EXPECT_NEAR(BrightestColumn(image, newTop), 900.0 * (6000.0 + 22500) / 45000, 1.5);
  EXPECT_NEAR(BrightestColumn(image, newTop + 1), 900.0 * (-8000.0 + 22500) / 45000, 1.5);
}

// The window the receiver keeps closed is sized and given its view before it is
// ever shown, and makes its waterfall only then; a block that comes first makes it.
TEST_F(SpectrumWindowTest, AWindowSizedAndFedWhileHiddenShowsItsRowsAtItsSize) {
  SpectrumWindow window;
  window.resize(800, 400);
  window.SetSpan(11250);
  window.ShowBlock(Block(-4000.0));
  window.ShowBlock(Block(3000.0));
  Settle(window);
  const QImage image = Grab(window);
  ASSERT_EQ(image.size(), QSize(800, 400));
  const int top = window.WaterfallArea().top();
  EXPECT_NEAR(BrightestColumn(image, top), 800.0 * (3000.0 + 11250) / 22500, 1.5);
  EXPECT_NEAR(BrightestColumn(image, top + 1), 800.0 * (-4000.0 + 11250) / 22500, 1.5);
}

TEST_F(SpectrumWindowTest, TheMarkersFollowTheValuesGiven) {
  SpectrumWindow window;
  Settle(window);
  const QRect line = window.LineArea();
  // The offset values are corrections: the carrier they stand for is at minus them.
  const struct {
    int estimate, correction;
  } steps[] = {{-1000, -1000}, {-2500, -1800}, {4000, 3000}};
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << step.estimate << " " << step.correction);
    window.ShowBlock(Block(1000.0, 0, step.estimate, step.correction));
    const QImage image = Grab(window);
    const int estimateColumn = static_cast<int>(640.0 * (-step.estimate + 22500.0) / 45000.0);
    const int correctionColumn = static_cast<int>(640.0 * (-step.correction + 22500.0) / 45000.0);
    const std::set<int> estimate = ColumnsWith(image, line, SpectrumEstimateColour);
    const std::set<int> correction = ColumnsWith(image, line, SpectrumCorrectionColour);
    if (estimateColumn == correctionColumn) {
      // One line over the other: the correction is drawn last.
      EXPECT_EQ(correction, std::set<int>{correctionColumn});
    } else {
      EXPECT_EQ(estimate, std::set<int>{estimateColumn});
      EXPECT_EQ(correction, std::set<int>{correctionColumn});
    }
    EXPECT_TRUE(ColumnsWith(image, line, SpectrumPassbandColour).empty());  // I/Q: no filter
  }

  // The IF layouts shade the filter's passband.
  window.ShowBlock(Block(1000.0, 2, 0, 0));
  const QImage image = Grab(window);
  const std::set<int> shaded = ColumnsWith(image, line, SpectrumPassbandColour);
  ASSERT_FALSE(shaded.empty());
  const SpectrumPassband band = ChannelPassband(*filter_);
  EXPECT_NEAR(*shaded.begin(), 640.0 * (band.LowHz + 22500.0) / 45000.0, 1.0);
  EXPECT_NEAR(*shaded.rbegin(), 640.0 * (band.HighHz + 22500.0) / 45000.0, 1.0);

  // A result without a passband shades nothing, whatever its edges hold.
  SpectrumResult noBand = Block(1000.0, 0, 0, 0);
  noBand.Passband = SpectrumPassband{false, -3000, 2000};
  window.ShowBlock(noBand);
  EXPECT_TRUE(ColumnsWith(Grab(window), line, SpectrumPassbandColour).empty());

  // A marker outside the span is not drawn.
  ChooseFromMenu(window, QString::fromUtf8("±5.625 kHz"));
  window.ShowBlock(Block(1000.0, 0, 9000, -300));
  const QImage narrow = Grab(window);
  EXPECT_TRUE(ColumnsWith(narrow, line, SpectrumEstimateColour).empty());
  EXPECT_EQ(ColumnsWith(narrow, line, SpectrumCorrectionColour),
            std::set<int>{static_cast<int>(640.0 * (300.0 + 5625.0) / 11250.0)});
}

TEST_F(SpectrumWindowTest, WithoutInputTheTextShowsAndTheWaterfallStops) {
  SpectrumWindow window;
  Settle(window);
  window.ShowBlock(Block(2000.0));
  const QImage before = Grab(window);
  const QRect line = window.LineArea();
  const QRect fall = window.WaterfallArea();
  EXPECT_TRUE(ColumnsWith(before, line, SpectrumNoInputColour).empty());

  window.SetInputMissing(true);
  window.ShowBlock(Block(-7000.0));
  window.ShowBlock(Block(-7000.0));
  const QImage missing = Grab(window);
  EXPECT_GT(ColumnsWith(missing, line, SpectrumNoInputColour).size(), 20u);
  EXPECT_EQ(missing.copy(fall), before.copy(fall));

  window.SetInputMissing(false);
  window.ShowBlock(Block(-7000.0));
  const QImage again = Grab(window);
  EXPECT_TRUE(ColumnsWith(again, line, SpectrumNoInputColour).empty());
  EXPECT_NEAR(BrightestColumn(again, fall.top()), window.ColumnOf(-7000.0), 1);
  // The gap's row between the two.
  EXPECT_NEAR(BrightestColumn(again, fall.top() + 2), window.ColumnOf(2000.0), 1);
}

TEST_F(SpectrumWindowTest, TheDbRangeFromTheMenuSetsTheColours) {
  SpectrumWindow window;
  Settle(window);
  bool changed = false;
  window.OnViewChanged = [&] { changed = true; };
  const SpectrumResult& r = Block(0.0);  // 0.3 on a bin centre: -10.5 dB
  window.ShowBlock(r);
  const int centre = window.ColumnOf(0.0);
  const int top = window.WaterfallArea().top();
  // Default -120 .. -20: louder than the top.
  EXPECT_EQ(Grab(window).pixel(centre, top), SpectrumColour(255));
  ChooseFromMenu(window, QString::fromUtf8("-80 … 0 dB"));
  EXPECT_TRUE(changed);
  EXPECT_EQ(window.LevelRange().MinDb, -80);
  EXPECT_EQ(window.LevelRange().MaxDb, 0);
  // The rows shown are coloured again in the new range.
  const float db = r.RowDb[1024];
  EXPECT_EQ(Grab(window).pixel(centre, top),
            SpectrumColour(static_cast<int>(std::lround((db + 80.0) / 80.0 * 255.0))));
  // The menu shows the choices.
  int checked = 0;
  for (QAction* action : window.ContextMenu()->actions()) checked += action->isChecked();
  EXPECT_EQ(checked, 2);

  // Stored values that are not offered give the defaults.
  window.SetSpan(12345);
  EXPECT_EQ(window.SpanHz(), 22500);
  window.SetLevelRange(-10, -50);
  EXPECT_EQ(window.LevelRange().MinDb, -120);
  EXPECT_EQ(window.LevelRange().MaxDb, -20);
}

TEST_F(SpectrumWindowTest, TheLineStandsAtTheLevelOnTheDbScale) {
  SpectrumWindow window;
  Settle(window);
  ChooseFromMenu(window, QString::fromUtf8("-100 … 0 dB"));
  const SpectrumResult& r = Block(-2000.0);
  window.ShowBlock(r);
  const QImage image = Grab(window);
  const QRect line = window.LineArea();
  // The line's own top at the tone: the level's height in the 120 rows of the part.
  const int x = window.ColumnOf(-2000.0);
  int top = -1;
  for (int dx = -1; dx <= 1 && top < 0; ++dx) {
    for (int y = line.top(); y <= line.bottom(); ++y) {
      if (image.pixel(x + dx, y) == SpectrumLineColour) {
        top = y;
        break;
      }
    }
  }
  const float peak = *std::max_element(r.LineDb.begin(), r.LineDb.end());
  EXPECT_NEAR(peak, 20.0 * std::log10(0.3), 1.0);
  EXPECT_NEAR(top, line.bottom() - (peak + 100.0) / 100.0 * (line.height() - 1), 1.5);
  // Far from it the line lies low: the faint noise is below -60 dB.
  for (int y = line.top(); y < line.top() + line.height() * 6 / 10; ++y) {
    ASSERT_NE(image.pixel(window.ColumnOf(15000.0), y), SpectrumLineColour) << y;
  }
}

TEST_F(SpectrumWindowTest, TheDbFiguresStandApartInEveryRange) {
  for (const SpectrumLevelRange& preset : SpectrumLevelPresets) {
    SpectrumWindow window;
    Settle(window);
    window.SetLevelRange(preset.MinDb, preset.MaxDb);
    const QImage image = Grab(window);
    const QRect line = window.LineArea();
    // Rows of the figures' column that hold figure pixels, grouped into figures.
    std::vector<std::pair<int, int>> figures;  // first and last row
    for (int y = line.top(); y <= line.bottom(); ++y) {
      bool ink = false;
      for (int x = 2; x < 30 && !ink; ++x) ink = Brightness(image.pixel(x, y)) > 100.0;
      if (!ink) continue;
      if (!figures.empty() && y - figures.back().second <= 2) {
        figures.back().second = y;
      } else {
        figures.push_back({y, y});
      }
    }
    ASSERT_GE(figures.size(), 3u) << preset.MinDb << " … " << preset.MaxDb;
    for (size_t i = 1; i < figures.size(); ++i) {
      const double above = (figures[i - 1].first + figures[i - 1].second) / 2.0;
      const double below = (figures[i].first + figures[i].second) / 2.0;
      EXPECT_GE(below - above, 14.0) << preset.MinDb << " … " << preset.MaxDb << ": figures at rows "
                                     << above << " and " << below;
    }
  }
}

// A row of `area` in which at least `share` of the columns have `colour`.
bool RowMostly(const QImage& image, const QRect& area, int y, QRgb colour, double share) {
  int count = 0;
  for (int x = area.left(); x <= area.right(); ++x) count += image.pixel(x, y) == colour;
  return count >= share * area.width();
}

// A block made by hand: every bin at `db`, the markers where given.
std::unique_ptr<SpectrumResult> FlatBlock(float db, int estimateHz = 0, int correctionHz = 0) {
  auto r = std::make_unique<SpectrumResult>();
  r->RowDb.fill(db);
  r->LineDb.fill(db);
  r->OffsetEstimateHz = estimateHz;
  r->CorrectionHz = correctionHz;
  return r;
}

// The level whose line lies on row y of the line part.
float LevelAtRow(const SpectrumWindow& window, int y) {
  const QRect area = window.LineArea();
  const SpectrumLevelRange range = window.LevelRange();
  const double f = static_cast<double>(area.bottom() - y) / (area.height() - 1);
  return static_cast<float>(range.MinDb + f * (range.MaxDb - range.MinDb));
}

// The frequency (Hz) shown in column x.
int HzAtColumn(const SpectrumWindow& window, int x) {
  const int span = window.SpanHz();
  return static_cast<int>(std::lround(-span + (x + 0.5) * 2.0 * span / window.width()));
}

TEST_F(SpectrumWindowTest, TheAxisFiguresStandApartAtEverySize) {
  for (const int width : {160, 200, 320, 480, 640, 1280}) {
    for (const int span : SpectrumSpansHz) {
      SCOPED_TRACE(testing::Message() << width << " px, ±" << span << " Hz");
      SpectrumWindow window;
      window.resize(width, 90);
      window.SetSpan(span);
      Settle(window);
      const QImage image = Grab(window);
      const QRect axis = window.AxisArea();
      QFont font = window.font();
      font.setPixelSize(10);
      const int widest = QFontMetrics(font).horizontalAdvance(QStringLiteral("0 kHz"));
      // Runs of columns with ink below the ticks; gaps of up to 3 empty columns (the
      // space in "0 kHz") stay inside a run.
      std::vector<std::pair<int, int>> runs;
      int lastInk = -100;
      for (int x = 0; x < image.width(); ++x) {
        bool ink = false;
        for (int y = axis.top() + 5; y <= axis.bottom() && !ink; ++y) {
          ink = Brightness(image.pixel(x, y)) > 60.0;
        }
        if (!ink) continue;
        if (x - lastInk <= 4) {
          runs.back().second = x;
        } else {
          runs.push_back({x, x});
        }
        lastInk = x;
      }
      ASSERT_GE(runs.size(), 3u);
      bool centre = false;
      for (const auto& [first, last] : runs) {
        EXPECT_LE(last - first + 1, widest + 1)
            << "figures touch at columns " << first << ".." << last;
        centre = centre || (first <= width / 2 && last >= width / 2);
      }
      EXPECT_TRUE(centre) << "no 0 kHz";
      EXPECT_GE(runs.front().first, 0);
      EXPECT_LE(runs.back().second, width - 1);
    }
  }
}

TEST_F(SpectrumWindowTest, TheLineAndTheMarkersPassUnderTheDbFigures) {
  for (const QSize size : {QSize(160, 90), QSize(640, 360), QSize(900, 700)}) {
    SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
    SpectrumWindow window;
    window.resize(size);
    Settle(window);
    // The figures' boxes, found in the window before any block.
    const QImage empty = Grab(window);
    const QRect line = window.LineArea();
    std::vector<QRect> figures;
    for (int y = line.top(); y <= line.bottom(); ++y) {
      int right = -1;
      for (int x = 0; x < 40; ++x) {
        if (Brightness(empty.pixel(x, y)) > 100.0) right = x;
      }
      if (right < 0) continue;
      if (!figures.empty() && y - figures.back().bottom() <= 2) {
        figures.back().setBottom(y);
        figures.back().setRight(std::max(figures.back().right(), right));
      } else {
        figures.push_back(QRect(0, y, right + 1, 1));
      }
    }
    ASSERT_GE(figures.size(), 2u);
    for (const QRect& figure : figures) {
      // A flat line through the figure's middle, a marker through its middle column.
      const int hz = HzAtColumn(window, figure.center().x());
      window.ShowBlock(*FlatBlock(LevelAtRow(window, figure.center().y()), -hz, -hz));
      const QImage image = Grab(window);
      for (int y = figure.top(); y <= figure.bottom(); ++y) {
        for (int x = figure.left(); x <= figure.right(); ++x) {
          const QRgb pixel = image.pixel(x, y);
          ASSERT_NE(pixel, SpectrumLineColour) << "line over the figure at " << x << ", " << y;
          ASSERT_NE(pixel, SpectrumEstimateColour)
              << "marker over the figure at " << x << ", " << y;
          ASSERT_NE(pixel, SpectrumCorrectionColour)
              << "marker over the figure at " << x << ", " << y;
        }
      }
    }
  }
}

TEST_F(SpectrumWindowTest, TheFrozenLineDoesNotRunThroughTheNoInputText) {
  SpectrumWindow window;
  Settle(window);
  const QRect line = window.LineArea();
  // A flat line and both markers across the middle of the line part, where the text is.
  window.ShowBlock(*FlatBlock(LevelAtRow(window, line.center().y()), 0, 0));
  window.SetInputMissing(true);
  const QImage image = Grab(window);
  QRect text;
  for (int y = line.top(); y <= line.bottom(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) == SpectrumNoInputColour) text |= QRect(x, y, 1, 1);
    }
  }
  ASSERT_GT(text.width(), 30);
  for (int y = text.top(); y <= text.bottom(); ++y) {
    for (int x = text.left(); x <= text.right(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      ASSERT_TRUE(pixel != SpectrumLineColour && pixel != SpectrumEstimateColour &&
                  pixel != SpectrumCorrectionColour)
          << "the line or a marker at " << x << ", " << y;
    }
  }
}

// Rows missed while the input was gone or the window closed: a dashed red row between
// the rows before and after, kept through a resize; none where nothing was missed.
TEST_F(SpectrumWindowTest, AGapInTheRowsIsMarked) {
  SpectrumWindow window;
  // Input gone before any row: nothing to set apart.
  window.SetInputMissing(true);
  window.SetInputMissing(false);
  Settle(window);
  const QRect fall = window.WaterfallArea();
  window.ShowBlock(Block(2000.0));
  window.ShowBlock(Block(2000.0));
  EXPECT_FALSE(RowMostly(Grab(window), fall, fall.top() + 2, SpectrumGapColour, 0.3));
  for (int y = fall.top(); y < fall.top() + 3; ++y) {
    EXPECT_FALSE(RowMostly(Grab(window), fall, y, SpectrumGapColour, 0.3)) << y;
  }

  window.SetInputMissing(true);
  window.ShowBlock(Block(-7000.0));  // ignored while missing
  window.SetInputMissing(false);
  window.ShowBlock(Block(-7000.0));
  // Closed and opened again.
  window.hide();
  window.show();
  QCoreApplication::processEvents();
  window.ShowBlock(Block(5000.0));
  window.ShowBlock(Block(5000.0));

  // Top down: 5000, 5000, gap, -7000, gap, 2000, 2000.
  const auto check = [&](const QImage& image) {
    const QRect fall = window.WaterfallArea();
    const bool gapAt[] = {false, false, true, false, true, false, false};
    for (int age = 0; age < 7; ++age) {
      EXPECT_EQ(RowMostly(image, fall, fall.top() + age, SpectrumGapColour, 0.3), gapAt[age])
          << "row " << age;
    }
    EXPECT_NEAR(BrightestColumn(image, fall.top()), window.ColumnOf(5000.0), 1);
    EXPECT_NEAR(BrightestColumn(image, fall.top() + 3), window.ColumnOf(-7000.0), 1);
    EXPECT_NEAR(BrightestColumn(image, fall.top() + 5), window.ColumnOf(2000.0), 1);
  };
  check(Grab(window));
  window.resize(500, 400);
  QCoreApplication::processEvents();
  check(Grab(window));
}

TEST(SpectrumColours, GetBrighterFromQuietToLoud) {
  EXPECT_LT(Brightness(SpectrumColour(0)), 40.0);
  EXPECT_GT(Brightness(SpectrumColour(255)), 200.0);
  for (int i = 1; i < 256; ++i) {
    // Each channel rounds to whole steps: within half a step.
    EXPECT_GE(Brightness(SpectrumColour(i)), Brightness(SpectrumColour(i - 1)) - 0.5) << i;
  }
  for (int i = 8; i < 256; i += 8) {
    EXPECT_GT(Brightness(SpectrumColour(i)), Brightness(SpectrumColour(i - 8)) + 3.0) << i;
  }
  const SpectrumLevelRange range{-100, 0};
  EXPECT_EQ(SpectrumColourIndex(-100.0f, range), 0);
  EXPECT_EQ(SpectrumColourIndex(-150.0f, range), 0);
  EXPECT_EQ(SpectrumColourIndex(-50.0f, range), 128);
  EXPECT_EQ(SpectrumColourIndex(0.0f, range), 255);
  EXPECT_EQ(SpectrumColourIndex(3.0f, range), 255);
  EXPECT_EQ(SpectrumColourIndex(std::nanf(""), range), 0);
}

}  // namespace
}  // namespace quillon
