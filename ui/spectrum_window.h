#pragma once
// The window "スペクトル": the spectrum line with its dB scale in the upper third, the
// frequency axis in kHz below it, and the waterfall (newest row at the top, one row per
// processed block) filling the rest, all on one linear frequency axis across the whole
// width. It draws what the spectrum stage (dsp/spectrum.h) gives it and keeps nothing
// of the receiver's.
//
// Markers in the line's part: the channel filter's passband shaded (IF layouts), a line
// where the offset estimate puts the carrier and one where the applied correction does.
// While nothing arrives from the input it says "(入力なし)" and the waterfall stops; a
// dashed red row marks where rows are missing (the input gone, the window closed), as
// the analyzer's picture marks a gap. The right-click menu narrows the span and chooses
// the dB range.

#include <QImage>
#include <QPolygon>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/window_placement.h"
#include "dsp/spectrum.h"

class QAction;
class QMenu;

namespace quillon {

inline constexpr char SpectrumWindowTitle[] = "スペクトル";
inline constexpr int SpectrumWindowWidth = 640;  // default client size
inline constexpr int SpectrumWindowHeight = 360;
inline constexpr int SpectrumAxisHeight = 16;
// Where the window comes up when the settings file gives no usable place.
inline constexpr WindowBounds SpectrumWindowDefaultBounds{540, 100, SpectrumWindowWidth,
                                                          SpectrumWindowHeight};  // the strip of kHz labels

// The colour map from quiet (index 0) to loud (255): dark violet through blue and green
// to yellow, its brightness rising all the way.
QRgb SpectrumColour(int index);
// The index a level takes in the range: 0 at or below MinDb, 255 at or above MaxDb.
int SpectrumColourIndex(float levelDb, const SpectrumLevelRange& range);

// Colours of the drawing, for the tests.
inline constexpr QRgb SpectrumBackground = 0xFF000000;
inline constexpr QRgb SpectrumLineColour = 0xFFEBEBEB;
inline constexpr QRgb SpectrumGridColour = 0xFF383838;
inline constexpr QRgb SpectrumTickColour = 0xFFA0A0A0;
inline constexpr QRgb SpectrumPassbandColour = 0xFF1E3250;
inline constexpr QRgb SpectrumEstimateColour = 0xFFFFA000;    // the offset estimate
inline constexpr QRgb SpectrumCorrectionColour = 0xFF40C0FF;  // the applied correction
inline constexpr QRgb SpectrumNoInputColour = 0xFFFF0000;
inline constexpr QRgb SpectrumGapColour = 0xFFDC0000;  // the analyzer's gap colour

class SpectrumWindow : public QWidget {
 public:
  explicit SpectrumWindow(QWidget* parent = nullptr);
  ~SpectrumWindow() override;

  // One processed block: a waterfall row, the line and the markers. Ignored while the
  // input is missing. Allocates nothing.
  void ShowBlock(const SpectrumResult& result);
  // Nothing arrives from the input: the text shows and the waterfall stops. The next
  // block shown is set apart from the rows before by a gap row.
  void SetInputMissing(bool missing);
  bool InputMissing() const { return inputMissing_; }

  // The view choices; a value that is not offered gives the default.
  void SetSpan(int spanHz);
  int SpanHz() const { return spanHz_; }
  void SetLevelRange(int minDb, int maxDb);
  SpectrumLevelRange LevelRange() const { return range_; }

  // The right-click menu: the three spans, then the dB ranges; the current ones checked.
  QMenu* ContextMenu() const { return menu_; }

  // Called after the user changed the span or the range from the menu, and when the
  // window is closed, so that the owner can keep them.
  std::function<void()> OnViewChanged;
  std::function<void()> OnClosed;

  // The parts of the client area.
  QRect LineArea() const;
  QRect AxisArea() const;
  QRect WaterfallArea() const;
  // Column of the client area where a frequency (Hz, relative to the centre) falls.
  int ColumnOf(double frequencyHz) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenu();
  void CheckMenu();
  void LayoutChanged();  // size, span or range: columns and the waterfall picture again
  void MakeStorage();
  void DrawRow(const int16_t* row, int y);
  void AddRow();  // a new newest row in the history and the picture, made by the caller
  void DrawLinePart(class QPainter& painter);
  void DrawLineBackdrop(class QPainter& painter, const QRect& area,
                        const SpectrumPassband& passband);
  void DrawAxis(class QPainter& painter);

  int spanHz_ = DefaultSpectrumSpanHz;
  SpectrumLevelRange range_{};
  bool inputMissing_ = false;
  bool gapPending_ = false;  // rows were missed since the last one shown
  bool haveBlock_ = false;
  SpectrumResult last_{};  // line and markers of the latest block shown

  std::vector<SpectrumColumnBins> columns_;  // per client column
  QPolygon linePoints_;                      // the line, one point per column
  QImage waterfall_;
  QImage lineBackdrop_;  // the line part without the line and markers
  SpectrumPassband backdropPassband_;
  // Where the backdrop has its dB figures: copied again over the line and markers.
  std::array<QRect, 32> figureRects_{};
  int figureCount_ = 0;
  // The rows shown so far, in hundredths of a dB, newest at head_; as many as the
  // waterfall has pixel rows.
  std::vector<int16_t> history_;
  // The history and the waterfall picture (about 1.5 MB at the default size) are
  // made when the window is first shown, painted or given a block: a receiver
  // whose spectrum window stays closed does not carry them. Until then a layout
  // change works out the columns only.
  bool storageMade_ = false;
  int historyRows_ = 0;  // capacity
  int historyCount_ = 0;
  int head_ = -1;

  QMenu* menu_ = nullptr;
  std::vector<QAction*> spanActions_;
  std::vector<QAction*> rangeActions_;
};

}  // namespace quillon
