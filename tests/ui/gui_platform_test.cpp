// The GUI operations the windows rely on: conversions, the canvas, and the
// controls whose events must come in the platform's order.
#include "ui/gui_platform.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QValidator>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/ui/mouse_presses.h"

namespace quillon {
namespace {

// The rows pin what the parser accepts: leading spaces and one sign pass, while trailing or inner
// spaces, a lone sign and empty text fail. Both ends of the 32-bit range are tried with their
// neighbours, so 2147483647 converts and 2147483648 is an error instead of wrapping to a negative
// number.
TEST(StrToInt, ConvertsDecimalTextAndRejectsEverythingElse) {
  struct Case {
    const char* text;
    bool valid;
    // Not looked at when valid is false; those rows carry 0 as filler.
    int32_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"65535", true, 65535},
      {"-12", true, -12},
      {"+7", true, 7},
      {"  42", true, 42},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"abc", false, 0},
      {"12a", false, 0},
      {"1 2", false, 0},
      {"4 ", false, 0},
      {"１２", false, 0},  // full-width digits are not decimal text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    if (c.valid) {
      EXPECT_EQ(StrToInt(text), c.value);
    } else {
      // The failure line is reached only when StrToInt returns. The message must quote the text
      // untrimmed, so "4 " has to give "'4 ' is not a valid integer value".
      try {
        StrToInt(text);
        ADD_FAILURE() << "no error";
      } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "'" + std::string(c.text) + "' is not a valid integer value");
      }
    }
  }
}

// The extension starts at the last dot of the file name. A dot in a directory (v1.2) does not
// count, nor does one that begins the name, so .hidden gains .ini instead of being replaced by it.
// With two dots only the last part goes: quillon.decoder.bin keeps quillon.decoder.
TEST(ChangeFileExt, ReplacesOrAppendsTheExtensionOfTheFileNameOnly) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"/opt/q/build/quillon-decoder", "/opt/q/build/quillon-decoder.ini"},
      {"/opt/q/quillon-decoder.exe", "/opt/q/quillon-decoder.ini"},
      {"/opt/q/quillon.decoder.bin", "/opt/q/quillon.decoder.ini"},
      {"/opt/v1.2/quillon-decoder", "/opt/v1.2/quillon-decoder.ini"},
      {"/opt/q/.hidden", "/opt/q/.hidden.ini"},
      {"quillon-decoder", "quillon-decoder.ini"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChangeFileExt(QString::fromUtf8(c.path), QStringLiteral(".ini")).toStdString(),
              c.expected);
  }
}

// Odd figures show the rounding: 769 / 2 = 384.5 gives 385 and 21 / 2 = 10.5 gives 11, where plain
// integer division would give 384 and 10.
TEST(Design, HalvesDesignFiguresRoundingHalvesUp) {
  EXPECT_EQ(Design(200), 100);
  EXPECT_EQ(Design(834), 417);
  EXPECT_EQ(Design(769), 385);
  EXPECT_EQ(Design(21), 11);
  EXPECT_EQ(Design(0), 0);
}

// The expected families must be installed on the machine that runs the test; a substitute font
// fails the family check. The size goes through the same halving as other design figures, 22
// becoming 11 pixels.
TEST(Fonts, DesignNamesResolveToInstalledJapaneseFonts) {
  struct Case {
    QString design;
    QString expected;
    bool fixedPitch;
  };
  const Case cases[] = {
      {MeiryoUi, QStringLiteral("IPAexGothic"), false},
      {MsPGothic, QStringLiteral("IPAPGothic"), false},
      {MsGothic, QStringLiteral("IPAGothic"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.design.toStdString());
    const QFont font = DesignFont(c.design, 22);
    const QFontInfo info(font);
    EXPECT_EQ(info.family(), c.expected);
    EXPECT_EQ(info.pixelSize(), 11);
    const QFontMetrics metrics(font);
    // A narrow and a wide letter advance equally only in a fixed-pitch font, so this checks the
    // font's real metrics and not just its name.
    EXPECT_EQ(
        metrics.horizontalAdvance(QLatin1Char('i')) == metrics.horizontalAdvance(QLatin1Char('W')),
        c.fixedPitch);
    // Japanese text has glyphs: no empty boxes.
    EXPECT_TRUE(metrics.inFont(QChar(u'信')));
    EXPECT_TRUE(metrics.inFont(QChar(u'ゴ')));
  }
}

// Each test gets a fresh 100 x 100 canvas, which is expected to start black. The colour constants
// include the opaque alpha byte because Pixel's result is compared with it in place.
class CanvasTest : public testing::Test {
 protected:
  TCanvas canvas{100, 100};
  static constexpr QRgb Black = 0xFF000000;
  static constexpr QRgb Yellow = 0xFFFFFF00;
};

TEST_F(CanvasTest, FillRectExcludesRightAndBottomEdgesAndClips) {
  canvas.SetBrushColor(colours::Yellow);
  canvas.FillRect(10, 20, 12, 23);
  int filled = 0;
  for (int y = 0; y < 100; ++y) {
    // Counting over the whole bitmap also catches paint outside the rectangle: columns 10 and 11
    // by rows 20 to 22 make 6 pixels, and a seventh anywhere fails.
    for (int x = 0; x < 100; ++x) filled += canvas.Pixel(x, y) == Yellow;
  }
  EXPECT_EQ(filled, 2 * 3);
  EXPECT_EQ(canvas.Pixel(11, 22), Yellow);
  EXPECT_EQ(canvas.Pixel(12, 22), Black);
  EXPECT_EQ(canvas.Pixel(11, 23), Black);

  canvas.FillRect(-50, -50, 150, 150);  // clipped, no fault
  EXPECT_EQ(canvas.Pixel(0, 0), Yellow);
  EXPECT_EQ(canvas.Pixel(99, 99), Yellow);
}

TEST_F(CanvasTest, SetPixelIgnoresPointsOutsideTheBitmap) {
  // Each edge is passed by one pixel in turn, and the last point would overflow careless
  // arithmetic. In a row-by-row buffer an unchecked (100, 5) would land on (0, 6), which is why
  // the whole bitmap is searched afterwards and not just its border.
  for (const QPoint p : {QPoint(-1, 5), QPoint(100, 5), QPoint(5, -1), QPoint(5, 100),
                         QPoint(INT32_MIN, INT32_MAX)}) {
    canvas.SetPixel(p.x(), p.y(), colours::Red);
  }
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) ASSERT_EQ(canvas.Pixel(x, y), Black) << x << "," << y;
  }
  canvas.SetPixel(99, 0, colours::Red);
  EXPECT_EQ(canvas.Pixel(99, 0), 0xFFFF0000);
}

TEST_F(CanvasTest, EllipseIsFilledWithTheBrushInsideAOnePixelBlackOutline) {
  // A white ground is laid first because a new canvas is black, and the outline could not be told
  // from it.
  canvas.SetBrushColor(colours::White);
  canvas.FillRect(0, 0, 100, 100);
  canvas.SetBrushColor(colours::Yellow);
  canvas.Ellipse(40, 40, 50, 50);  // pixels 40..49

  // Nothing outside the bounding box changes.
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      if (x >= 40 && x < 50 && y >= 40 && y < 50) continue;
      ASSERT_EQ(canvas.Pixel(x, y), 0xFFFFFFFF) << x << "," << y;
    }
  }
  // The corners of the box lie outside the disc; its centre is filled; every
  // row and column through the middle crosses black, yellow, black.
  EXPECT_EQ(canvas.Pixel(40, 40), 0xFFFFFFFF);
  EXPECT_EQ(canvas.Pixel(49, 49), 0xFFFFFFFF);
  EXPECT_EQ(canvas.Pixel(44, 44), Yellow);
  EXPECT_EQ(canvas.Pixel(45, 45), Yellow);
  EXPECT_EQ(canvas.Pixel(40, 45), Black);
  EXPECT_EQ(canvas.Pixel(49, 45), Black);
  EXPECT_EQ(canvas.Pixel(45, 40), Black);
  EXPECT_EQ(canvas.Pixel(45, 49), Black);
  EXPECT_EQ(canvas.Pixel(41, 45), Yellow);
  // Symmetric about the box's centre.
  for (int y = 40; y < 50; ++y) {
    for (int x = 40; x < 50; ++x) {
      // The box covers 40 to 49, and 40 + 49 = 89, so 89 - x is the mirrored column: 40 pairs with
      // 49 and 44 with 45.
      ASSERT_EQ(canvas.Pixel(x, y), canvas.Pixel(89 - x, y));
      ASSERT_EQ(canvas.Pixel(x, y), canvas.Pixel(x, 89 - y));
    }
  }
}

TEST_F(CanvasTest, EllipseIsClippedAtTheEdges) {
  canvas.SetBrushColor(colours::Yellow);
  // Covers pixels -5 to 4, so only the lower right quarter is visible and (0, 0) lies beside the
  // centre. The second ellipse covers 95 to 104 and leaves its upper left quarter, with (99, 99)
  // beside its centre.
  canvas.Ellipse(-5, -5, 5, 5);
  EXPECT_EQ(canvas.Pixel(0, 0), Yellow);
  EXPECT_EQ(canvas.Pixel(4, 0), Black);  // the outline's right end on row 0
  canvas.Ellipse(95, 95, 105, 105);
  EXPECT_EQ(canvas.Pixel(99, 99), Yellow);
}

// The range limits the drawing, not the stored value: 250 reads back as 250 but fills the bar like
// 100. A one-pixel border on each side leaves 98 of the 100 columns, so 50 percent fills 49.
TEST(Gauge, DrawsProgressClampedToTheRange) {
  struct Case {
    int progress;
    int expectedBarPixels;  // of the 98 inner pixels
  };
  const Case cases[] = {{-30, 0}, {0, 0}, {50, 49}, {100, 98}, {250, 98}};
  for (const Case& c : cases) {
    TCGauge gauge(nullptr);
    gauge.resize(100, 10);
    gauge.SetForeColor(colours::Lime);
    gauge.SetProgress(c.progress);
    EXPECT_EQ(gauge.Progress(), c.progress);  // stored as given
    const QImage image = gauge.grab().toImage();
    int lime = 0;
    int grey = 0;
    for (int x = 0; x < 100; ++x) {
      // Forces the alpha byte to opaque, since a grabbed image need not carry it and QColor::rgb()
      // always does. Without it equal colours could compare unequal.
      const QRgb pixel = image.pixel(x, 5) | 0xFF000000;
      lime += pixel == colours::Lime.rgb();
      grey += pixel == colours::Grey.rgb();
    }
    EXPECT_EQ(lime, c.expectedBarPixels) << c.progress;
    // Together the two counts must fill all 98 inner columns, so a blended or stray colour at the
    // bar's end fails too.
    EXPECT_EQ(grey, 98 - c.expectedBarPixels) << c.progress;
    EXPECT_EQ(image.pixel(0, 5) | 0xFF000000, colours::Black.rgb());
  }
}

TEST(CheckBox, ProgrammaticChangeRunsTheClickActionOnlyWhenTheStateChanges) {
  TCheckBox box(nullptr, QStringLiteral("テスト"));
  std::vector<bool> seen;
  // Records the state as the handler sees it, which shows that the box has changed before the
  // action runs. Of the four calls below only the second and the fourth change anything.
  box.OnClick = [&] { seen.push_back(box.Checked()); };
  box.SetChecked(false);  // already unchecked
  box.SetChecked(true);
  box.SetChecked(true);
  box.SetChecked(false);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  box.resize(100, 20);
  box.show();
  // A real click takes the same path to the action as a change by program, adding one more entry.
  QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(8, 10));
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

TEST(MenuItem, AutoCheckItemFlipsItsMarkBeforeTheClickAction) {
  // The item starts checked, so the first click must show the handler false and the second true.
  TMenuItem item(nullptr, QStringLiteral("同期信号強調表示"), true, true);
  std::vector<bool> seen;
  item.OnClick = [&] { seen.push_back(item.Checked()); };
  item.Click();
  item.Click();
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  item.SetChecked(false);  // by program: no action
  EXPECT_EQ(seen.size(), 2u);

  TMenuItem plain(nullptr, QStringLiteral("終了"), false, false);
  int clicks = 0;
  plain.OnClick = [&] { ++clicks; };
  // Without auto-check a click runs the action but leaves the mark alone.
  plain.Click();
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(plain.Checked());
}

// A click reads the number in the box, steps it, clamps it and writes it back before the action
// runs. For 12345 the step gives 12346, which the clamp brings to 9999. At an end of the range the
// text stays as it is, yet the action still runs once.
TEST(UpDown, StepsTheBoundBoxWithinItsRangeBeforeTheClickAction) {
  struct Case {
    const char* before;
    TUDBtnType button;
    const char* after;
  };
  const Case cases[] = {
      {"100", TUDBtnType::btNext, "101"},    {"100", TUDBtnType::btPrev, "99"},
      {"9999", TUDBtnType::btNext, "9999"},  {"0", TUDBtnType::btPrev, "0"},
      {"12345", TUDBtnType::btNext, "9999"},  // typed beyond the range
  };
  for (const Case& c : cases) {
    TEdit edit(nullptr);
    TUpDown upDown(nullptr, &edit, 0, 9999);
    edit.SetText(QString::fromUtf8(c.before));
    QString seenText;
    int clicks = 0;
    upDown.OnClick = [&](TUDBtnType button) {
      // The text is read inside the handler; read after Click it could not show which came first.
      seenText = edit.Text();
      EXPECT_EQ(button, c.button);
      ++clicks;
    };
    upDown.Click(c.button);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(seenText.toStdString(), c.after) << c.before;
  }
}

TEST(Edit, DigitsOnlyBoxRefusesOtherCharacters) {
  TEdit edit(nullptr);
  edit.SetNumbersOnly(true);
  edit.SetMaxLength(5);
  edit.show();
  // Refused characters use up none of the length: a and - are dropped, 1 2 3 4 5 fill the five
  // places, and 6 and 7 no longer fit.
  QTest::keyClicks(&edit, QStringLiteral("12a3-4567"));
  EXPECT_EQ(edit.Text(), QStringLiteral("12345"));
  // The limits judge typing only: a value the program puts there stays whole.
  edit.SetText(QStringLiteral("123456"));
  EXPECT_EQ(edit.Text(), QStringLiteral("123456"));
}

// Changing the limits again and again keeps one validator, and the limits
// that apply are the latest ones.
TEST(Edit, ChangingTheLimitsKeepsOneValidator) {
  TEdit edit(nullptr);
  edit.show();
  for (int round = 0; round < 50; ++round) {
    // The last round is 49, an odd number, so the digits-only rule ends switched off.
    edit.SetNumbersOnly(round % 2 == 0);
    edit.SetMaxLength(3 + round % 4);
  }
  // Validators replaced but not deleted would pile up as children of the box, one for each change.
  // None at all is allowed as well.
  EXPECT_LE(edit.findChildren<QValidator*>().size(), 1);
  // The last limits: any character, at most 3 + 49 % 4 = 4.
  QTest::keyClicks(&edit, QStringLiteral("ab1c2d"));
  EXPECT_EQ(edit.Text(), QStringLiteral("ab1c"));
  // Emptied first, because the four characters already there fill the box and no digit could be
  // typed. The length limit of 4 stays in force.
  edit.SetText(QString());
  edit.SetNumbersOnly(true);
  QTest::keyClicks(&edit, QStringLiteral("ab1c2d"));
  EXPECT_EQ(edit.Text(), QStringLiteral("12"));
  EXPECT_LE(edit.findChildren<QValidator*>().size(), 1);
}

// A disabled track bar is drawn differently from an enabled one, on the
// windows' own dark background.
TEST(TrackBar, LooksDisabledWhenDisabled) {
  QWidget window;
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, colours::WindowGrey);
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  TTrackBar bar(&window, 0, 300);
  bar.setGeometry(0, 0, 81, 22);
  bar.SetPosition(100);
  window.resize(81, 22);
  window.show();
  // Grabbed before the bar is disabled; both images come from the same bar at the same position,
  // so only the enabled state differs.
  const QImage enabled = bar.grab().toImage();
  bar.SetEnabled(false);
  const QImage disabled = bar.grab().toImage();
  ASSERT_EQ(enabled.size(), disabled.size());
  // Disabled, the bar's handle and groove lose their contrast: they come
  // closer to the background, pixel for pixel.
  const auto contrast = [](const QImage& image) {
    const QColor background = colours::WindowGrey;
    long total = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        // Sums the distance from the background over the three colour channels, so a pixel of
        // plain background adds nothing. The totals are not averaged, which is why the two images
        // must have the same size.
        total += std::abs(pixel.red() - background.red()) +
                 std::abs(pixel.green() - background.green()) +
                 std::abs(pixel.blue() - background.blue());
      }
    }
    return total;
  };
  const long enabledContrast = contrast(enabled);
  const long disabledContrast = contrast(disabled);
  EXPECT_GT(enabledContrast, 0);
  // Asks for less than half the contrast, so a slight dimming is not enough: with 1000 enabled,
  // 499 passes and 500 fails.
  EXPECT_LT(disabledContrast * 2, enabledContrast)
      << "enabled " << enabledContrast << ", disabled " << disabledContrast;
}

TEST(ComboBox, ChangeEventComesOnlyFromTheUsersChoice) {
  TComboBox box(nullptr);
  int changes = 0;
  box.OnChange = [&] { ++changes; };
  box.Clear();
  box.Add(QStringLiteral("RX_Test_Input"));
  box.Add(QStringLiteral("マイク"));
  // Moves the selection there and back, so that real changes made by program are shown to stay
  // silent, not just repeats of the same index.
  box.SetItemIndex(1);
  box.SetItemIndex(0);
  EXPECT_EQ(changes, 0);
  // Plays the user's choice; the selection goes from 0 to 1 and the event comes once.
  box.Choose(1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(box.ItemIndex(), 1);
}

TEST(Label, EveryPressCountsOnceWhetherClickOrDoubleClick) {
  TLabel label(nullptr);
  label.resize(40, 20);
  int clicks = 0;
  int doubleClicks = 0;
  label.OnClick = [&] { ++clicks; };
  label.OnDblClick = [&] { ++doubleClicks; };
  // Quick presses pair up: the first, third and fifth are clicks, the second and fourth double
  // clicks, giving 3 and 2.
  QuickPresses(&label, 5);
  EXPECT_EQ(clicks, 3);
  EXPECT_EQ(doubleClicks, 2);

  // The older delivery order (press, release, double click, release) counts the same.
  clicks = doubleClicks = 0;
  for (int press = 1; press <= 5; ++press) {
    if (press % 2 == 0) {
      // Here a double click arrives in place of a press, not after one. A label that counted
      // presses alone would see 3 of the 5.
      SendMouse(&label, QEvent::MouseButtonDblClick, Qt::LeftButton);
    } else {
      SendMouse(&label, QEvent::MouseButtonPress, Qt::LeftButton);
    }
    SendMouse(&label, QEvent::MouseButtonRelease, Qt::LeftButton);
  }
  EXPECT_EQ(clicks + doubleClicks, 5);

  // Other buttons do not click.
  QuickPresses(&label, 2, Qt::RightButton);
  EXPECT_EQ(clicks + doubleClicks, 5);
}

TEST(Label, HintCanBeSwitchedOffAndOn) {
  TLabel label(nullptr);
  label.SetHint(QStringLiteral("音量100に変更"));
  EXPECT_EQ(label.toolTip(), QStringLiteral("音量100に変更"));
  // Hiding empties the tool tip but must keep the hint's text elsewhere, since showing it again
  // passes no text.
  label.SetShowHint(false);
  EXPECT_TRUE(label.toolTip().isEmpty());
  label.SetShowHint(true);
  EXPECT_EQ(label.toolTip(), QStringLiteral("音量100に変更"));
}

TEST(RadioButton, GroupCanBeLeftWithNoneChecked) {
  QWidget parent;
  TRadioButton a(&parent, QStringLiteral("a"));
  TRadioButton b(&parent, QStringLiteral("b"));
  a.SetChecked(true);
  b.SetChecked(true);
  EXPECT_FALSE(a.Checked());
  // Qt's exclusive buttons refuse to uncheck the one that is checked, so clearing the group takes
  // special handling. The later check of a shows that the group still works after being left
  // empty.
  b.SetChecked(false);
  EXPECT_FALSE(a.Checked());
  EXPECT_FALSE(b.Checked());
  a.SetChecked(true);
  EXPECT_TRUE(a.Checked());
}

TEST(Application, ExceptionFromAHandlerIsShownAndTheLoopGoesOn) {
  std::vector<std::pair<QString, QString>> shown;
  // Collects the messages instead of showing them. The hook refers to the local list, so the old
  // one is put back before the ASSERT lines, which can leave the test early.
  const MessageHook old = SetErrorMessageHook(
      [&](const QString& text, const QString& caption) { shown.emplace_back(text, caption); });
  // The cast is unchecked: the test program must have created its application object as a
  // TApplication.
  static_cast<TApplication*>(qApp)->Title = QStringLiteral("QUILLON DECODER");

  // Created disabled, so the handler is in place before the first event.
  TTimer failing(nullptr, 1, false);
  int ticks = 0;
  failing.OnTimer = [&] {
    // Counted before the throw, so each event takes the next branch. The third is reached only if
    // both the loop and the timer outlive the two exceptions, and it stops the timer to keep the
    // count at 3.
    ++ticks;
    if (ticks == 1) throw std::runtime_error("'x' is not a valid integer value");
    if (ticks == 2) throw 42;  // not an exception: shown with an empty message
    failing.SetEnabled(false);
  };
  failing.SetEnabled(true);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
  SetErrorMessageHook(old);

  ASSERT_EQ(ticks, 3);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].first, QStringLiteral("'x' is not a valid integer value"));
  EXPECT_EQ(shown[0].second, QStringLiteral("QUILLON DECODER"));
  EXPECT_TRUE(shown[1].first.isEmpty());
}

TEST(Timer, DisablingStopsFurtherEvents) {
  TTimer timer(nullptr, 5, true);
  int ticks = 0;
  timer.OnTimer = [&] {
    ++ticks;
    timer.SetEnabled(false);
  };
  // At 5 ms a timer left running would fire about twelve times in this wait.
  QTest::qWait(60);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(timer.Interval(), 5);
  EXPECT_FALSE(timer.Enabled());
}

// A sleeping timer stays enabled; it comes back to its interval after the
// event that ends the sleep, unless the handler sleeps again.
TEST(Timer, SleepsUntilWokenOrDueAndThenKeepsItsInterval) {
  TTimer timer(nullptr, 5, true);
  int ticks = 0;
  int sleepAfterTick = 0;  // what the handler asks for
  timer.OnTimer = [&] {
    ++ticks;
    // As used here, -1 sleeps until Wake, a positive number sleeps that many milliseconds, and 0
    // goes back to the interval.
    timer.Sleep(sleepAfterTick);
  };

  // Setting this after construction is early enough: timer events arrive only while qWaitFor or
  // qWait runs the event loop.
  sleepAfterTick = -1;
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks == 1; }, 1000));
  QTest::qWait(60);
  EXPECT_EQ(ticks, 1) << "asleep until woken";
  EXPECT_TRUE(timer.Enabled());

  // Must be set before Wake, which runs the handler inside the call; with -1 still there the
  // handler would put the timer straight back to sleep.
  sleepAfterTick = 0;
  timer.Wake();
  EXPECT_EQ(ticks, 2) << "the event runs at once";
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 1000)) << "the interval again";

  sleepAfterTick = 400;
  const int before = ticks;
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks == before + 1; }, 1000));
  // At the 5 ms interval this wait would bring about twenty events. The 400 ms sleep leaves a wide
  // margin before the next one is due.
  QTest::qWait(100);
  EXPECT_EQ(ticks, before + 1) << "asleep for the delay";
  sleepAfterTick = 0;
  // The first event beyond before + 1 ends the sleep, and its handler now asks for 0. The one
  // after it can come only from the restored interval.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= before + 3; }, 2000))
      << "due after the delay, then the interval";

  // A handler that does not sleep again gets the interval back too.
  timer.OnTimer = [&] { ++ticks; };
  // Sleep is called from outside the handler this time, so the timer is asleep without an event
  // having asked for it.
  timer.Sleep(-1);
  const int asleep = ticks;
  timer.Wake();
  EXPECT_EQ(ticks, asleep + 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= asleep + 4; }, 1000));

  // Disabled wins over both calls: Wake must run no handler, and a 5 ms sleep, due well within the
  // 40 ms wait, must not start the timer again.
  timer.SetEnabled(false);
  const int disabled = ticks;
  timer.Wake();
  timer.Sleep(5);
  QTest::qWait(40);
  EXPECT_EQ(ticks, disabled) << "nothing while disabled";
}

}  // namespace
}  // namespace quillon
