#pragma once
// The GUI operations the receiver relies on, as a thin layer over Qt Widgets.
// Each class keeps the role (and roughly the name) of the control it stands
// for, and offers only what the windows use: texts, colours, visibility,
// cursors and hints, checked states whose programmatic change runs the click
// action, spinners that step their box before the click action, a canvas with
// fill, set-pixel and outlined ellipse, timers, and the two message boxes.
//
// Sizes: the windows are designed at 192 pixels per inch and shown at 96, so
// every design figure goes through Design() (half, rounded like the platform's
// scaling) before it reaches Qt.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace quillon {

// Design pixels (192 dpi) to screen pixels (96 dpi): half, halves rounded up.
constexpr int Design(int designPixels) {
  return designPixels >= 0 ? (designPixels + 1) / 2 : -((-designPixels + 1) / 2);
}

// A design rectangle (left, top, width, height) placed on a widget.
void PlaceDesign(QWidget& widget, int left, int top, int width, int height);

// A font by its design name and design pixel height (22 design px → 11 px).
QFont DesignFont(const QString& family, int designPixelHeight, bool bold = false);

// Maps the design font names onto installed Japanese fonts:
// "Meiryo UI" → IPAexGothic, "ＭＳ Ｐゴシック" → IPAPGothic (both proportional),
// "ＭＳ ゴシック" → IPAGothic (fixed pitch). Call once before any window exists.
void InstallFontSubstitutions();

inline const QString MeiryoUi = QStringLiteral("Meiryo UI");
inline const QString MsPGothic = QStringLiteral("ＭＳ Ｐゴシック");
inline const QString MsGothic = QStringLiteral("ＭＳ ゴシック");

// Colours of the windows, as RGB.
namespace colours {
inline const QColor Black(0, 0, 0);
inline const QColor White(255, 255, 255);
inline const QColor WindowGrey(64, 64, 64);
inline const QColor DimmedGrey(96, 96, 96);
inline const QColor DimText(128, 128, 128);
inline const QColor Grey(128, 128, 128);
inline const QColor Silver(192, 192, 192);
inline const QColor DefaultText(208, 208, 208);
inline const QColor Lime(0, 255, 0);
inline const QColor Yellow(255, 255, 0);
inline const QColor Red(255, 0, 0);
inline const QColor Orange(255, 128, 0);
inline const QColor GridGrey(48, 48, 48);
}  // namespace colours

// The invalid-integer error of the text-to-integer conversion.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decimal text (optional leading blanks, optional sign) to a 32-bit integer.
// Throws EConvertError("'<text>' is not a valid integer value") on empty or
// non-numeric text and on values outside the 32-bit range.
int32_t StrToInt(const QString& text);

// Replaces the extension of the file name in path (the part from its last dot,
// not counting a leading dot) by extension, or appends it when there is none.
QString ChangeFileExt(const QString& path, const QString& extension);

// ---- Message boxes; tests replace them through the hooks.

// text, caption
using MessageHook = std::function<void(const QString&, const QString&)>;

// Modal error message with a single OK button (error icon), owned by no window.
void ShowErrorMessage(const QString& text, const QString& caption = QString());
// Information box with a single OK button, owned by no window and modal to
// none: it returns at once, and the windows stay usable while it is open.
void ShowInformationBox(const QString& text, const QString& caption);

// The program's icon (the installed one, as the menu entry shows it), which
// TApplication gives every window.
QIcon ApplicationIcon();

// Replace the boxes (an empty hook restores the real ones). Return the old hook.
MessageHook SetErrorMessageHook(MessageHook hook);
MessageHook SetInformationBoxHook(MessageHook hook);

// Ends the application at the next turn of the message loop, without asking the
// windows to close. Tests replace it (an empty hook restores the real one).
void TerminateApplication();
std::function<void()> SetTerminateHook(std::function<void()> hook);

// The application object: catches exceptions that escape an event or timer
// handler, shows them in the error box and lets the message loop go on.
class TApplication : public QApplication {
  Q_OBJECT
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // Shows an exception's message (empty for a thrown object that is not an
  // exception) in the error box, captioned with the title.
  void ShowException(const QString& message);

  QString Title;
};

// ---- Controls

// A label: transparent caption or opaque box with background and text colour.
// Click and double click are separate events, as on the original platform:
// a double click delivers OnDblClick instead of a second OnClick.
class TLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLabel(QWidget* parent);

  // Sets the text only when it differs (no conversion or repaint otherwise).
  void SetText(const char* utf8);
  void SetText(const QString& text);
  QString Text() const { return text(); }

  // An opaque background in this colour (the label becomes a box).
  void SetColor(const QColor& colour);
  QColor Color() const { return background_; }
  bool Transparent() const { return !autoFillBackground(); }
  void SetFontColor(const QColor& colour);
  QColor FontColor() const { return fontColour_; }

  void SetVisible(bool visible) { setVisible(visible); }
  bool Visible() const { return isVisibleTo(parentWidget()); }
  void SetCursor(Qt::CursorShape shape) { setCursor(shape); }

  // The hint is kept; ShowHint(false) hides it without losing it.
  void SetHint(const QString& hint);
  void SetShowHint(bool show);
  bool ShowHint() const { return showHint_; }
  QString Hint() const { return hint_; }

  std::function<void()> OnClick;
  std::function<void()> OnDblClick;
  // Chosen on a right click: the label's own pop-up menu (none: the parent's).
  QMenu* PopupMenu = nullptr;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QColor background_ = colours::WindowGrey;
  QColor fontColour_ = colours::White;
  QString hint_;
  bool showHint_ = true;
  bool pressed_ = false;
  bool pressWasDouble_ = false;
  std::string lastUtf8_;
};

// A bar gauge without text: a black frame, the background grey and a bar of
// Progress percent of the width. Progress is stored as given and drawn clamped
// to 0..100. It takes no input: presses reach the window underneath.
class TCGauge : public QWidget {
  Q_OBJECT
 public:
  explicit TCGauge(QWidget* parent);
  void SetProgress(int progress);
  int Progress() const { return progress_; }
  void SetForeColor(const QColor& colour);
  QColor ForeColor() const { return foreColour_; }
  void SetBackColor(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int progress_ = 0;
  QColor foreColour_ = colours::Yellow;
  QColor backColour_ = colours::Grey;
};

// The drawing surface of an image: a persistent bitmap with the brush colour,
// the one-pixel black pen and the operations the constellation view uses.
// Nothing here allocates after construction.
class TCanvas {
 public:
  TCanvas(int width, int height);

  void SetBrushColor(const QColor& colour) { brush_ = colour.rgb(); }
  // Fills [left, right) × [top, bottom) with the brush, clipped to the bitmap.
  void FillRect(int left, int top, int right, int bottom);
  // Points outside the bitmap are ignored.
  void SetPixel(int x, int y, const QColor& colour) { SetPixelRgb(x, y, colour.rgb()); }
  void SetPixelRgb(int x, int y, QRgb rgb);
  QRgb Pixel(int x, int y) const;
  // The ellipse inscribed in [left, right) × [top, bottom): interior in the
  // brush colour, a one-pixel outline in the pen colour (black). Pixels
  // outside the bitmap are clipped.
  void Ellipse(int left, int top, int right, int bottom);

  const QImage& Image() const { return image_; }
  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }

 private:
  QImage image_;
  QRgb brush_ = 0xFFFFFFFF;
  QRgb pen_ = 0xFF000000;
};

// An image control showing its canvas at the top-left corner.
class TImage : public QWidget {
  Q_OBJECT
 public:
  TImage(QWidget* parent, int canvasWidth, int canvasHeight);
  TCanvas& Canvas() { return canvas_; }
  // Repaint after drawing on the canvas.
  void Changed() { update(); }
  QMenu* PopupMenu = nullptr;
  void SetHint(const QString& hint) { setToolTip(hint); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  TCanvas canvas_;
};

// A message timer: events come from the message loop on the GUI thread.
class TTimer : public QObject {
  Q_OBJECT
 public:
  explicit TTimer(QObject* parent, int intervalMs, bool enabled);
  void SetEnabled(bool enabled);
  bool Enabled() const { return enabled_; }
  void SetInterval(int intervalMs);
  int Interval() const { return interval_; }
  std::function<void()> OnTimer;

  // For a handler that knows when it is next needed. While enabled: the next
  // event comes after delayMs instead of at the interval (-1: only from Wake),
  // and the interval resumes after it; 0 goes back to the interval at once.
  // Enabled() is unchanged. Ignored while disabled.
  void Sleep(int delayMs);
  // While enabled: the event now (OnTimer runs before this returns), asleep
  // or not; the interval resumes after it unless the handler sleeps again.
  void Wake();

 private:
  void Fire();

  QTimer timer_;
  int interval_;
  bool enabled_ = false;
  // The QTimer runs a sleep's delay (or is stopped for -1), not the interval.
  bool sleeping_ = false;
  // Set while OnTimer runs after a sleep: the interval comes back unless the
  // handler sleeps again.
  bool resumeAfterEvent_ = false;
};

// A check box. The user's click and a programmatic change to a different
// state both run OnClick, after the state has changed.
class TCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  TCheckBox(QWidget* parent, const QString& caption);
  void SetChecked(bool checked);
  bool Checked() const { return isChecked(); }
  void SetEnabled(bool enabled) { setEnabled(enabled); }
  bool Enabled() const { return isEnabled(); }
  void SetFontColor(const QColor& colour);
  std::function<void()> OnClick;
};

// A radio button; buttons with the same parent form one group.
class TRadioButton : public QRadioButton {
  Q_OBJECT
 public:
  TRadioButton(QWidget* parent, const QString& caption);
  bool Checked() const { return isChecked(); }
  // Checking one unchecks the others of the group; unchecking leaves the group
  // with none checked.
  void SetChecked(bool checked);
  void SetFontColor(const QColor& colour);
};

// A menu item. An auto-check item flips its check mark before OnClick runs.
class TMenuItem : public QAction {
  Q_OBJECT
 public:
  TMenuItem(QObject* parent, const QString& caption, bool autoCheck, bool checked);
  bool Checked() const { return isChecked(); }
  // Sets the mark without running OnClick.
  void SetChecked(bool checked) { setChecked(checked); }
  // What the user's choice does: toggle (auto-check items), then OnClick.
  void Click() { trigger(); }
  std::function<void()> OnClick;
};

// A drop-down list. OnChange comes only from the user's choice.
class TComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TComboBox(QWidget* parent);
  void Clear();
  void Add(const QString& item);
  int ItemIndex() const { return currentIndex(); }
  void SetItemIndex(int index);
  int Count() const { return count(); }
  // What the user's choice of an entry does.
  void Choose(int index);
  std::function<void()> OnChange;
};

// A one-line edit box. OnChange follows every change of the text.
class TEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TEdit(QWidget* parent);
  QString Text() const { return text(); }
  void SetText(const QString& text) { setText(text); }
  void SetEnabled(bool enabled) { setEnabled(enabled); }
  bool Enabled() const { return isEnabled(); }
  void SetNumbersOnly(bool numbersOnly);
  // Limits what the user can type; text set by the program is kept whole.
  void SetMaxLength(int length);
  std::function<void()> OnChange;

 private:
  void UpdateValidator();
  QValidator* validator_ = nullptr;  // made at the first limit, owned by the box
  bool numbersOnly_ = false;
  int maxLength_ = 0;  // 0: no limit
};

enum class TUDBtnType { btNext, btPrev };

// An up-down spinner bound to an edit box. A click steps the box's number by
// Increment within [Min, Max] and writes it back, then runs OnClick.
class TUpDown : public QWidget {
  Q_OBJECT
 public:
  TUpDown(QWidget* parent, TEdit* associate, int min, int max, int increment = 1);
  // What a click on the up (btNext) or down (btPrev) arrow does.
  void Click(TUDBtnType button);
  void SetEnabled(bool enabled) { setEnabled(enabled); }
  bool Enabled() const { return isEnabled(); }
  int Position() const { return position_; }
  TEdit* Associate() const { return associate_; }
  std::function<void(TUDBtnType)> OnClick;

 private:
  TEdit* associate_;
  int min_, max_, increment_;
  int position_;
  QPushButton* up_;
  QPushButton* down_;
};

// A horizontal track bar. OnChange follows every change of position.
class TTrackBar : public QSlider {
  Q_OBJECT
 public:
  TTrackBar(QWidget* parent, int min, int max);
  int Position() const { return value(); }
  void SetPosition(int position) { setValue(position); }
  void SetEnabled(bool enabled) { setEnabled(enabled); }
  std::function<void()> OnChange;
};

// The read-only log area.
class TRichEdit : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TRichEdit(QWidget* parent);
  void Clear() { clear(); }
};

// A push button.
class TButton : public QPushButton {
  Q_OBJECT
 public:
  TButton(QWidget* parent, const QString& caption);
  void SetEnabled(bool enabled) { setEnabled(enabled); }
  bool Enabled() const { return isEnabled(); }
  std::function<void()> OnClick;
};

// A framed group with its caption (kept exactly, surrounding spaces included).
class TGroupBox : public QGroupBox {
  Q_OBJECT
 public:
  TGroupBox(QWidget* parent, const QString& caption);
};

}  // namespace quillon
