/*
 * Supplies Qt-based controls with handler members such as OnClick and OnTimer, and helpers for
 * fonts, number parsing, message boxes and program exit. A control with a handler tests it when
 * the signal or event comes, so it may be set late or left empty. An exception thrown while an
 * event is delivered is caught in TApplication::notify and shown through ShowErrorMessage. Message
 * boxes and termination first look for a process-wide hook, which replaces the default action.
 * Setters differ in whether a change made by the program runs the handler, so check that before
 * calling one.
 */
#include "ui/gui_platform.h"

#include <QContextMenuEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

namespace quillon {

namespace {

// A function-local static is built at its first use, so the hook works whatever the order in which
// other static objects are initialised. The reference lets the setters below replace it in place.
MessageHook& ErrorHook() {
  static MessageHook hook;
  return hook;
}

MessageHook& InformationHook() {
  static MessageHook hook;
  return hook;
}

std::function<void()>& TerminateHookSlot() {
  static std::function<void()> hook;
  return hook;
}

// The Disabled group is left out, so a disabled control keeps the disabled colour its palette
// already had.
void SetPaletteColour(QWidget& widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Active, role, colour);
  palette.setColor(QPalette::Inactive, role, colour);
  widget.setPalette(palette);
}

}  // namespace

void PlaceDesign(QWidget& widget, int left, int top, int width, int height) {
  widget.setGeometry(Design(left), Design(top), Design(width), Design(height));
}

// The size is in pixels, not points, so it does not follow the screen's DPI setting and goes
// through the same Design() as the geometry in PlaceDesign.
QFont DesignFont(const QString& family, int designPixelHeight, bool bold) {
  QFont font(family);
  font.setPixelSize(Design(designPixelHeight));
  font.setBold(bold);
  return font;
}

void InstallFontSubstitutions() {
  // Substitutes hold for the whole process and are tried in the listed order when the family
  // itself is not installed.
  QFont::insertSubstitutions(MeiryoUi,
                             {QStringLiteral("IPAexGothic"), QStringLiteral("IPAPGothic")});
  QFont::insertSubstitutions(MsPGothic,
                             {QStringLiteral("IPAPGothic"), QStringLiteral("IPAexGothic")});
  QFont::insertSubstitutions(MsGothic, {QStringLiteral("IPAGothic")});
}

// Accepts leading spaces, one optional sign and ASCII digits, nothing else: "  +12" gives 12,
// while "", "-", "12 " and "1.5" throw EConvertError.
int32_t StrToInt(const QString& text) {
  const auto fail = [&text]() -> int32_t {
    throw EConvertError(("'" + text + "' is not a valid integer value").toStdString());
  };
  qsizetype i = 0;
  const qsizetype length = text.size();
  while (i < length && text[i] == QLatin1Char(' ')) ++i;
  bool negative = false;
  if (i < length && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  if (i == length) return fail();
  // Accumulated as a negative number so that the 32-bit minimum fits.
  int64_t value = 0;
  for (; i < length; ++i) {
    const QChar c = text[i];
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return fail();
    value = value * 10 - (c.unicode() - u'0');
    // Tested after each digit, so a long string of digits stops here before the 64-bit value can
    // overflow.
    if (value < std::numeric_limits<int32_t>::min()) return fail();
  }
  if (!negative) {
    value = -value;
    // "2147483648" passes the loop as -2147483648 and is refused here, once its sign is turned.
    if (value > std::numeric_limits<int32_t>::max()) return fail();
  }
  return static_cast<int32_t>(value);
}

// `extension` brings its own dot: "/rec/a.wav" with ".txt" gives "/rec/a.txt". A dot in a folder
// name, or one that starts the file name as in "/rec/.conf", begins no extension, so there the new
// one is appended.
QString ChangeFileExt(const QString& path, const QString& extension) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const qsizetype nameStart = slash + 1;
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  if (dot > nameStart) return path.left(dot) + extension;
  return path + extension;
}

void ShowErrorMessage(const QString& text, const QString& caption) {
  const QString title = caption.isEmpty() ? QStringLiteral("エラー") : caption;
  if (ErrorHook()) {
    ErrorHook()(text, title);
    return;
  }
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
  // exec() runs an event loop of its own until the box is closed, so timers and other events go on
  // while this call waits.
  box.exec();
}

void ShowInformationBox(const QString& text, const QString& caption) {
  if (InformationHook()) {
    InformationHook()(text, caption);
    return;
  }
  // Owned by no window and modal to none: the windows stay usable while it is
  // open, and it goes when its OK is pressed.
  auto* box = new QMessageBox(QMessageBox::Information, caption, text, QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

// Returns the former hook so that the caller can put it back later; setting an empty hook brings
// the message boxes back. The old one must be moved out before the slot is overwritten.
MessageHook SetErrorMessageHook(MessageHook hook) {
  MessageHook old = std::move(ErrorHook());
  ErrorHook() = std::move(hook);
  return old;
}

MessageHook SetInformationBoxHook(MessageHook hook) {
  MessageHook old = std::move(InformationHook());
  InformationHook() = std::move(hook);
  return old;
}

// The default path returns to its caller: exit() only tells the running event loop to leave, and
// does nothing when no loop runs.
void TerminateApplication() {
  if (TerminateHookSlot()) {
    TerminateHookSlot()();
    return;
  }
  // exit(), not quit(): quit() would ask every window to close first, which
  // runs the close query that the exit command and the fatal path must skip.
  QCoreApplication::exit(0);
}

std::function<void()> SetTerminateHook(std::function<void()> hook) {
  std::function<void()> old = std::move(TerminateHookSlot());
  TerminateHookSlot() = std::move(hook);
  return old;
}

// ---- TApplication

QIcon ApplicationIcon() {
  // The installed theme's, or the same picture built into the program when it
  // runs from its build folder.
  return QIcon::fromTheme(QStringLiteral("quillon-decoder"),
                          QIcon(QStringLiteral(":/icons/quillon-decoder.svg")));
}

// QApplication keeps referring to `argc` and `argv`, so both must stay valid as long as the
// application object lives.
TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Only closing the main window ends the program; hiding the dialog never does.
  setQuitOnLastWindowClosed(false);
  setWindowIcon(ApplicationIcon());
}

// An exception from a handler stops here instead of unwinding through the event loop, which then
// goes on with the next event. The result false reports the failed event as not handled.
bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    // A right-click soon after the last one at the same place is the second
    // press of a double click. Its press opens the context menu as any other;
    // the double-click event that Qt sends after it then reaches the menu just
    // opened, which takes it for a click of its own and closes at once. The
    // menu is left to the press.
    if (event->type() == QEvent::MouseButtonDblClick && receiver->isWidgetType() &&
        activePopupWidget() != nullptr &&
        static_cast<const QMouseEvent*>(event)->button() == Qt::RightButton) {
      return true;
    }
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  return false;
}

void TApplication::ShowException(const QString& message) { ShowErrorMessage(message, Title); }

// ---- TLabel

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
  setAutoFillBackground(false);
  SetPaletteColour(*this, QPalette::WindowText, fontColour_);
  // QLabel's default format guesses at markup and would render "<b>x</b>" as a bold x; plain text
  // shows it as it is.
  setTextFormat(Qt::PlainText);
}

void TLabel::SetText(const char* utf8) {
  // Compares in UTF-8, so an unchanged text costs neither a conversion nor a repaint when a label
  // is set again and again.
  if (lastUtf8_ == utf8) return;
  lastUtf8_ = utf8;
  setText(QString::fromUtf8(utf8));
}

void TLabel::SetText(const QString& text) {
  // Recorded in this overload too: after "A" as UTF-8 and "B" as a QString, a second UTF-8 "A"
  // would otherwise match the stale copy and be dropped.
  lastUtf8_ = text.toStdString();
  if (this->text() != text) setText(text);
}

void TLabel::SetColor(const QColor& colour) {
  // The fill flag is part of the test because a label starts transparent: a first colour equal to
  // the initial `background_` must still switch the fill on.
  if (autoFillBackground() && background_ == colour) return;
  background_ = colour;
  setAutoFillBackground(true);
  SetPaletteColour(*this, QPalette::Window, colour);
}

void TLabel::SetFontColor(const QColor& colour) {
  if (fontColour_ == colour) return;
  fontColour_ = colour;
  SetPaletteColour(*this, QPalette::WindowText, colour);
}

void TLabel::SetHint(const QString& hint) {
  hint_ = hint;
  setToolTip(showHint_ ? hint_ : QString());
}

// The hint is kept while it is hidden, so showing it again needs no new SetHint; an empty tool tip
// displays nothing.
void TLabel::SetShowHint(bool show) {
  showHint_ = show;
  setToolTip(showHint_ ? hint_ : QString());
}

void TLabel::mousePressEvent(QMouseEvent* event) {
  // A label takes every press over it, as a control does: the window's own
  // mouse-down (the drag) is for its background only.
  event->accept();
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    pressWasDouble_ = false;
  }
}

void TLabel::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  // A click needs a left press that began on this label and a release inside it. The release that
  // ends a double click does not count.
  const bool click = pressed_ && !pressWasDouble_ && rect().contains(event->position().toPoint());
  // Both flags are reset before OnClick runs, so a handler that opens a dialog leaves no old press
  // behind.
  pressed_ = false;
  pressWasDouble_ = false;
  if (click && OnClick) OnClick();
}

// Qt sends press, release, double click, release. OnClick therefore runs once, at the first
// release, then OnDblClick here, and `pressWasDouble_` keeps the last release from being a second
// click.
void TLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  pressWasDouble_ = true;
  if (OnDblClick) OnDblClick();
}

void TLabel::contextMenuEvent(QContextMenuEvent* event) {
  if (PopupMenu == nullptr) {
    // An ignored event goes on to the parent widget, which may have a menu of its own.
    event->ignore();
    return;
  }
  PopupMenu->exec(event->globalPos());
  event->accept();
}

// ---- TCGauge

TCGauge::TCGauge(QWidget* parent) : QWidget(parent) {
  // Mouse events pass through the gauge to the widget beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Tells Qt not to clear the background first, so paintEvent has to cover the whole rectangle, as
  // its first fill does.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The value is stored as given and limited to 0..100 only in paintEvent, so callers may pass
// figures outside the range.
void TCGauge::SetProgress(int progress) {
  if (progress_ == progress) return;
  progress_ = progress;
  update();
}

void TCGauge::SetForeColor(const QColor& colour) {
  if (foreColour_ == colour) return;
  foreColour_ = colour;
  update();
}

void TCGauge::SetBackColor(const QColor& colour) {
  if (backColour_ == colour) return;
  backColour_ = colour;
  update();
}

void TCGauge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect frame = rect();
  painter.fillRect(frame, colours::Black);
  const QRect inner = frame.adjusted(1, 1, -1, -1);
  painter.fillRect(inner, backColour_);
  const int percent = progress_ < 0 ? 0 : (progress_ > 100 ? 100 : progress_);
  // Integer division rounds down: a gauge 100 pixels wide has 98 inside its border, so 66 % gives
  // 64 pixels and 1 % gives none.
  const int barWidth = inner.width() * percent / 100;
  if (barWidth > 0)
    painter.fillRect(QRect(inner.left(), inner.top(), barWidth, inner.height()), foreColour_);
}

// ---- TCanvas

TCanvas::TCanvas(int width, int height) : image_(width, height, QImage::Format_RGB32) {
  // A new QImage holds undefined pixels until it is filled. Format_RGB32 stores one QRgb per
  // pixel, which the scan-line casts below rely on.
  image_.fill(colours::Black);
}

// `right` and `bottom` are exclusive. Clipping comes first because the loop writes to the line
// unchecked; a rectangle that is reversed or wholly outside draws nothing.
void TCanvas::FillRect(int left, int top, int right, int bottom) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, image_.width());
  bottom = std::min(bottom, image_.height());
  for (int y = top; y < bottom; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
    for (int x = left; x < right; ++x) line[x] = brush_;
  }
}

// Clips each pixel, so callers such as Ellipse may pass coordinates outside the image.
void TCanvas::SetPixelRgb(int x, int y, QRgb rgb) {
  if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height()) return;
  reinterpret_cast<QRgb*>(image_.scanLine(y))[x] = rgb;
}

// The alpha byte is forced to opaque so that the result compares equal to an ordinary QRgb colour.
// Unlike SetPixelRgb this does not check the coordinates, which must lie inside the image.
QRgb TCanvas::Pixel(int x, int y) const { return image_.pixel(x, y) | 0xFF000000u; }

// The box excludes `right` and `bottom`. For a 10 by 10 box the radius is 5: pixel (0, 3) gives
// 0.81 + 0.09 = 0.90 and belongs to the disc, (0, 2) gives 0.81 + 0.25 = 1.06 and does not.
void TCanvas::Ellipse(int left, int top, int right, int bottom) {
  const int width = right - left;
  const int height = bottom - top;
  // An empty box would make a radius 0 and the divisions below meaningless.
  if (width <= 0 || height <= 0) return;
  const double radiusX = width / 2.0;
  const double radiusY = height / 2.0;
  // Pixel (i, j) of the box belongs to the ellipse when its centre does.
  const auto inside = [&](int i, int j) {
    if (i < 0 || j < 0 || i >= width || j >= height) return false;
    const double dx = (i + 0.5 - radiusX) / radiusX;
    const double dy = (j + 0.5 - radiusY) / radiusY;
    return dx * dx + dy * dy <= 1.0;
  };
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      if (!inside(i, j)) continue;
      // A pixel with at least one of its four neighbours outside is outline and takes the pen
      // colour. Neighbours beyond the box count as outside, which closes the outline at the box's
      // sides.
      const bool edge =
          !inside(i - 1, j) || !inside(i + 1, j) || !inside(i, j - 1) || !inside(i, j + 1);
      SetPixelRgb(left + i, top + j, edge ? pen_ : brush_);
    }
  }
}

// ---- TImage

TImage::TImage(QWidget* parent, int canvasWidth, int canvasHeight)
    : QWidget(parent), canvas_(canvasWidth, canvasHeight) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Copies the canvas unscaled. Drawing on the canvas changes only its image, so a new picture
  // appears at the widget's next paint.
  painter.drawImage(0, 0, canvas_.Image());
}

void TImage::contextMenuEvent(QContextMenuEvent* event) {
  if (PopupMenu == nullptr) {
    event->ignore();
    return;
  }
  PopupMenu->exec(event->globalPos());
  event->accept();
}

void TImage::mousePressEvent(QMouseEvent* event) { event->accept(); }

// ---- TTimer

TTimer::TTimer(QObject* parent, int intervalMs, bool enabled)
    : QObject(parent), interval_(intervalMs) {
  // Qt's default coarse timer may be off by about 5 % of the interval; the precise one aims at a
  // millisecond.
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(intervalMs);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    if (enabled_) Fire();
  });
  SetEnabled(enabled);
}

// Enabling a timer that is already enabled changes nothing, neither its running interval nor a
// sleep. A real change of state discards any sleep.
void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  sleeping_ = false;
  resumeAfterEvent_ = false;
  if (enabled_) {
    timer_.start(interval_);
  } else {
    timer_.stop();
  }
}

void TTimer::SetInterval(int intervalMs) {
  interval_ = intervalMs;
  // A sleep keeps its delay; the new interval comes after it.
  if (!sleeping_ && !resumeAfterEvent_) timer_.setInterval(intervalMs);
}

// A positive delay puts off the next tick once, a negative one stops ticks until Wake, and 0 ends
// a sleep. With an interval of 50, Sleep(500) ticks after 500 ms and then every 50 ms. Sleep(0) on
// a timer that is awake leaves its rhythm alone.
void TTimer::Sleep(int delayMs) {
  if (!enabled_) return;
  const bool wasSleeping = sleeping_ || resumeAfterEvent_;
  // When OnTimer itself calls Sleep, this keeps Fire from restarting the normal interval over the
  // delay chosen here.
  resumeAfterEvent_ = false;
  if (delayMs == 0) {
    sleeping_ = false;
    if (wasSleeping) timer_.start(interval_);
  } else if (delayMs < 0) {
    sleeping_ = true;
    timer_.stop();
  } else {
    sleeping_ = true;
    timer_.start(delayMs);
  }
}

// Runs OnTimer at once, within this call, even when the timer is not asleep; in that case the
// regular ticks go on unshifted.
void TTimer::Wake() {
  if (enabled_) Fire();
}

void TTimer::Fire() {
  // The sleep is turned into a pending resume before the handler runs, so that OnTimer can still
  // choose: a new Sleep or a SetEnabled(false) clears the flag, and otherwise the normal interval
  // starts after the handler.
  if (sleeping_) {
    sleeping_ = false;
    resumeAfterEvent_ = true;
  }
  if (OnTimer) OnTimer();
  if (resumeAfterEvent_) {
    resumeAfterEvent_ = false;
    if (enabled_) timer_.start(interval_);
  }
}

// ---- TCheckBox

TCheckBox::TCheckBox(QWidget* parent, const QString& caption) : QCheckBox(caption, parent) {
  QObject::connect(this, &QCheckBox::clicked, this, [this] {
    if (OnClick) OnClick();
  });
}

void TCheckBox::SetChecked(bool checked) {
  if (isChecked() == checked) return;
  setChecked(checked);
  // Qt's clicked signal comes from the user's clicks and not from setChecked, so a change by the
  // program has to call the handler itself.
  if (OnClick) OnClick();
}

void TCheckBox::SetFontColor(const QColor& colour) {
  SetPaletteColour(*this, QPalette::WindowText, colour);
}

// ---- TRadioButton

TRadioButton::TRadioButton(QWidget* parent, const QString& caption)
    : QRadioButton(caption, parent) {}

// Checking, or unchecking a button that is already off, takes the plain path. No handler is called
// from here, unlike in TCheckBox::SetChecked.
void TRadioButton::SetChecked(bool checked) {
  if (checked || !isChecked()) {
    setChecked(checked);
    return;
  }
  // An exclusive group refuses to uncheck its checked button.
  setAutoExclusive(false);
  setChecked(false);
  setAutoExclusive(true);
}

void TRadioButton::SetFontColor(const QColor& colour) {
  SetPaletteColour(*this, QPalette::WindowText, colour);
}

// ---- TMenuItem

TMenuItem::TMenuItem(QObject* parent, const QString& caption, bool autoCheck, bool checked)
    : QAction(caption, parent) {
  // Must precede setChecked, which has no effect on an action that is not checkable.
  setCheckable(autoCheck || checked);
  setChecked(checked);
  QObject::connect(this, &QAction::triggered, this, [this] {
    if (OnClick) OnClick();
  });
}

// ---- TComboBox

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  // Programmatic changes block the signal, so this fires only for the user.
  QObject::connect(this, &QComboBox::currentIndexChanged, this, [this] {
    if (OnChange) OnChange();
  });
}

void TComboBox::Clear() {
  const QSignalBlocker blocker(this);
  clear();
}

// The first item added to an empty box moves the current index from -1 to 0, which would run
// OnChange without the blocker.
void TComboBox::Add(const QString& item) {
  const QSignalBlocker blocker(this);
  addItem(item);
}

void TComboBox::SetItemIndex(int index) {
  const QSignalBlocker blocker(this);
  setCurrentIndex(index);
}

// Has no blocker, so OnChange runs as if the user had picked the entry, provided the index really
// changes.
void TComboBox::Choose(int index) { setCurrentIndex(index); }

// ---- TEdit

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
  // textChanged also comes when the program sets a different text, so OnChange runs then too, for
  // example after a step in TUpDown::Click.
  QObject::connect(this, &QLineEdit::textChanged, this, [this] {
    if (OnChange) OnChange();
  });
}

void TEdit::SetNumbersOnly(bool numbersOnly) {
  numbersOnly_ = numbersOnly;
  UpdateValidator();
}

void TEdit::SetMaxLength(int length) {
  // Zero or a negative length means no limit.
  maxLength_ = length > 0 ? length : 0;
  UpdateValidator();
}

// QLineEdit's own maximum length would also cut text the program sets, so both
// limits live in the validator, which only judges what the user types.
void TEdit::UpdateValidator() {
  // Only detaches the validator; the object in `validator_` stays for the next time a limit is
  // set.
  if (!numbersOnly_ && maxLength_ == 0) {
    setValidator(nullptr);
    return;
  }
  const QString characters = numbersOnly_ ? QStringLiteral("[0-9]") : QStringLiteral(".");
  // Digits only with a length of 4 gives "^[0-9]{0,4}$". The lower bound of 0 lets the user empty
  // the box.
  const QString count =
      maxLength_ > 0 ? QStringLiteral("{0,%1}").arg(maxLength_) : QStringLiteral("*");
  const QRegularExpression rule(QStringLiteral("^%1%2$").arg(characters, count),
                                QRegularExpression::DotMatchesEverythingOption);
  // One validator for the box's life, its rule changed in place.
  if (auto* current = qobject_cast<QRegularExpressionValidator*>(validator_)) {
    current->setRegularExpression(rule);
  } else {
    validator_ = new QRegularExpressionValidator(rule, this);
  }
  setValidator(validator_);
}

// ---- TUpDown

TUpDown::TUpDown(QWidget* parent, TEdit* associate, int min, int max, int increment)
    : QWidget(parent),
      associate_(associate),
      min_(min),
      max_(max),
      increment_(increment),
      position_(min) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  up_ = new QPushButton(QStringLiteral("▲"), this);
  down_ = new QPushButton(QStringLiteral("▼"), this);
  for (QPushButton* button : {up_, down_}) {
    // A button held down keeps sending clicks, and each runs a full step through Click.
    button->setAutoRepeat(true);
    // Keeps the keyboard focus where it was, such as in the edit box, while the buttons are used.
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QFont font = button->font();
    font.setPixelSize(6);
    button->setFont(font);
    layout->addWidget(button);
  }
  QObject::connect(up_, &QPushButton::clicked, this, [this] { Click(TUDBtnType::btNext); });
  QObject::connect(down_, &QPushButton::clicked, this, [this] { Click(TUDBtnType::btPrev); });
}

// With limits 0..100 and an increment of 10, a typed 95 steps up to 105 and is held at 100; a
// typed 500 counts as 100, so a step down gives 90. The new text is set before OnClick, so the
// handler can read it from the box.
void TUpDown::Click(TUDBtnType button) {
  // The box's number is the position; text that is no number leaves the last one.
  if (associate_ != nullptr) {
    bool ok = false;
    const int typed = associate_->text().toInt(&ok);
    if (ok) position_ = std::clamp(typed, min_, max_);
  }
  // Added in 64 bits, since a position near the int limits plus the increment could overflow an
  // int.
  const int64_t stepped =
      static_cast<int64_t>(position_) + (button == TUDBtnType::btNext ? increment_ : -increment_);
  position_ = static_cast<int>(std::clamp<int64_t>(stepped, min_, max_));
  if (associate_ != nullptr) associate_->setText(QString::number(position_));
  if (OnClick) OnClick(button);
}

// ---- TTrackBar

TTrackBar::TTrackBar(QWidget* parent, int min, int max) : QSlider(Qt::Horizontal, parent) {
  setRange(min, max);
  // The style's disabled colours are hardly duller than the normal ones: on the
  // windows' dark grey a disabled bar looked usable. Disabled, groove and
  // handle sink towards the background.
  QPalette palette = this->palette();
  for (const QPalette::ColorRole role :
       {QPalette::Button, QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark,
        QPalette::Shadow, QPalette::Highlight, QPalette::Base, QPalette::Window}) {
    palette.setColor(QPalette::Disabled, role, colours::DimmedGrey);
  }
  // Has to follow the loop, which also sets the Window role to the dimmed grey.
  palette.setColor(QPalette::Disabled, QPalette::Window, colours::WindowGrey);
  setPalette(palette);
  // valueChanged comes for the program's changes as well as the user's, so OnChange runs for both.
  QObject::connect(this, &QSlider::valueChanged, this, [this] {
    if (OnChange) OnChange();
  });
}

// ---- TRichEdit

TRichEdit::TRichEdit(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  // A scroll bar that is always there keeps the text's width, and so its line breaks, from
  // changing when the text outgrows the view.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // With this policy the widget offers no menu and leaves the context-menu event to its parent.
  setContextMenuPolicy(Qt::NoContextMenu);
}

// ---- TButton

TButton::TButton(QWidget* parent, const QString& caption) : QPushButton(caption, parent) {
  QObject::connect(this, &QPushButton::clicked, this, [this] {
    if (OnClick) OnClick();
  });
}

// ---- TGroupBox

TGroupBox::TGroupBox(QWidget* parent, const QString& caption) : QGroupBox(caption, parent) {}

}  // namespace quillon
