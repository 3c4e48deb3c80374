// The main window over a scripted sound backend: start-up, the processing and
// display ticks, the commands, and the three ways the program ends.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "settings/ini_file.h"
#include "tests/settings/temp_folder.h"
#include "tests/support/scripted_wave_backend.h"
#include "tests/ui/mouse_presses.h"
#include "tools/signal_gen.h"
#include "ui/spectrum_window.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

namespace quillon {
namespace {

const char* const ExpectedCaptureError =
    "エラー：1-01-"
    "595\n入力デバイスがみつかりません。\n\nアプリは停止しました、OKを押すと終了します。\n"
    "エラーの原因がわかっている場合は原因を取り除いた後、\nアプリを起動してください。\n";
const char* const ExpectedPlaybackError =
    "エラー：1-02-"
    "660\n出力デバイスがみつかりません。\n\nアプリは停止しました、OKを押すと終了します。\n"
    "エラーの原因がわかっている場合は原因を取り除いた後、\nアプリを起動してください。\n";

struct Message {
  std::string text;
  std::string caption;
};

bool Contains(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    settingsPath = dir.filePath(QStringLiteral("quillon-decoder.ini"));
    g.SettingsPath = settingsPath.toStdString();
    backend.inputNames = {"RX_Test_Input"};
    backend.outputNames = {"RX_Test_Sink"};
    g.Streams.Backend = &backend;
    oldError = SetErrorMessageHook([this](const QString& text, const QString& caption) {
      errors.push_back({text.toStdString(), caption.toStdString()});
    });
    oldInformation = SetInformationBoxHook([this](const QString& text, const QString& caption) {
      informations.push_back({text.toStdString(), caption.toStdString()});
    });
    oldTerminate = SetTerminateHook([this] { ++terminations; });
  }

  void TearDown() override {
    form2.reset();
    form1.reset();
    SetErrorMessageHook(oldError);
    SetInformationBoxHook(oldInformation);
    SetTerminateHook(oldTerminate);
  }

  void WriteSettings(const char* text) {
    QFile file(settingsPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

  // Creates both windows and shows the main one: the start-up sequence runs.
  void Start() {
    form1 = std::make_unique<TForm1>(g);
    form2 = std::make_unique<TForm2>(*form1, g);
    form1->show();
  }

  // The tests drive the ticks themselves.
  void StopTimers() {
    form1->Timer1->SetEnabled(false);
    form1->Timer2->SetEnabled(false);
    form1->Timer3->SetEnabled(false);
  }

  // After start-up: the first tick queues buffer 0 and runs the chain over the
  // zero window, the second queues buffer 1 and starts capturing.
  void Prime() {
    form1->Timer1Timer();
    form1->Timer1Timer();
    ASSERT_TRUE(backend.captureStarted);
  }

  // Started with `recordings` as the recording folder, primed, and the
  // recording started from the menu.
  void StartRecordingInto(const QTemporaryDir& recordings) {
    ASSERT_TRUE(recordings.isValid());
    WriteSettings(("[FILE]\nRECDIR=" + recordings.path().toStdString() + "\n").c_str());
    Start();
    StopTimers();
    Prime();
    form1->N6->trigger();
  }

  // One completed capture block of silence, then the tick that processes it.
  void FeedBlock() {
    const std::vector<int16_t> silence(2 * 7200, 0);
    ASSERT_TRUE(backend.CompleteCapture(silence));
    form1->Timer1Timer();
  }

  QRgb WindowPixel(int x, int y) { return form1->grab().toImage().pixel(x, y) | 0xFF000000u; }

  QTemporaryDir dir;
  QString settingsPath;
  AppGlobals g;
  ThrowingBackend backend;
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
  std::vector<Message> errors;
  std::vector<Message> informations;
  int terminations = 0;
  MessageHook oldError, oldInformation;
  std::function<void()> oldTerminate;
};

TEST_F(MainWindowTest, StartUpLeavesTheTimersRunningAndTheWindowInItsStartUpLooks) {
  Start();
  EXPECT_TRUE(form1->StartedUp());
  EXPECT_EQ(form1->Timer1->Interval(), 10);
  EXPECT_EQ(form1->Timer2->Interval(), 80);
  EXPECT_EQ(form1->Timer3->Interval(), 1000);
  EXPECT_TRUE(form1->Timer1->Enabled());
  EXPECT_TRUE(form1->Timer2->Enabled());
  EXPECT_TRUE(form1->Timer3->Enabled());

  EXPECT_STREQ(g.Display.VersionText, "1.0.2.0");
  EXPECT_EQ(form2->Label19->Text(), QStringLiteral("QUILLON DECODER\nVer.1.0.2.0"));
  EXPECT_EQ(form2->Edit2->Text(), QStringLiteral("1.0.2.0"));
  EXPECT_FALSE(form2->Label19->isVisibleTo(form2.get()));
  EXPECT_FALSE(form2->Edit2->isVisibleTo(form2.get()));

  EXPECT_TRUE(form1->RichEdit1->toPlainText().isEmpty());
  EXPECT_TRUE(form1->Label1->Text().isEmpty());
  EXPECT_FALSE(form1->Label1->Visible());
  EXPECT_TRUE(Contains(backend.calls, "InOpen 0"));
  EXPECT_TRUE(Contains(backend.calls, "OutOpen 0"));
  EXPECT_EQ(g.Receiver.Chain.LastProcessedCapture, 9);
  EXPECT_EQ(g.Receiver.Setup.Filter.ChannelDelays, 22);
  EXPECT_EQ(g.Receiver.Setup.Filter.ChannelTaps.size(), 23u);

  // The scramble group: fixed, greyed out, holding the default value.
  EXPECT_TRUE(form2->CheckBox1->Checked());
  for (QWidget* control : std::initializer_list<QWidget*>{
           form2->Edit1, form2->Button2, form2->CheckBox1, form2->CheckBox2, form2->CheckBox3,
           form2->CheckBox4, form2->CheckBox5, form2->CheckBox6, form2->UpDown3}) {
    EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
  }
  EXPECT_EQ(g.Receiver.State.ScrambleValue, 65535);
  EXPECT_EQ(g.Receiver.State.ScrambleFixed, 1);
  EXPECT_EQ(g.Receiver.State.FixedScrambleValue, 65535);
  EXPECT_EQ(g.Display.CurrentScrambleValue, 65535);

  // Out-of-use controls.
  for (QWidget* control :
       std::initializer_list<QWidget*>{form1->CheckBox1, form1->CheckBox2, form1->CheckBox3,
                                       form1->Button2, form1->TrackBar1}) {
    EXPECT_FALSE(control->isEnabled());
  }
  struct BoxLook {
    TLabel* label;
    QColor background;
    QColor text;
  };
  const BoxLook boxes[] = {
      {form1->Label12, colours::DimmedGrey, colours::White},
      {form1->Label13, colours::DimmedGrey, colours::White},
      {form1->Label21, colours::DimmedGrey, colours::White},
      {form1->Label22, colours::DimmedGrey, colours::White},
      {form1->Label29, colours::DimmedGrey, colours::White},
      {form1->Label2, colours::DimmedGrey, colours::DimText},
      {form1->Label7, colours::DimmedGrey, colours::DimText},
      {form1->Label8, colours::DimmedGrey, colours::DimText},
      {form1->Label30, colours::DimmedGrey, colours::DimText},
      {form1->Label43, colours::DimmedGrey, colours::DimText},
      {form1->Label44, colours::DimmedGrey, colours::DimText},
      {form1->Label46, colours::DimmedGrey, colours::DimText},
      {form1->Label15, colours::Black, colours::White},
      {form1->Label17, colours::Black, colours::White},
  };
  for (const BoxLook& box : boxes) {
    EXPECT_EQ(box.label->Color(), box.background) << box.label->Text().toStdString();
    EXPECT_EQ(box.label->FontColor(), box.text) << box.label->Text().toStdString();
  }
  for (TLabel* caption : {form1->Label10, form1->Label3, form1->Label26, form1->Label27,
                          form1->Label31, form1->Label32, form1->Label33, form1->Label39}) {
    EXPECT_EQ(caption->FontColor(), colours::DimmedGrey) << caption->Text().toStdString();
    EXPECT_TRUE(caption->Transparent());
  }
  EXPECT_FALSE(form1->Label21->ShowHint());
  EXPECT_FALSE(form1->Label8->ShowHint());
  EXPECT_EQ(form1->Label21->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(form1->Label11->cursor().shape(), Qt::PointingHandCursor);
  for (TLabel* label :
       {form1->Label11, form1->Label12, form1->Label13, form1->Label21, form1->Label22}) {
    EXPECT_TRUE(label->Text().isEmpty());
  }

  // Without a settings file: the defaults (AFC on, constellation with emphasis).
  EXPECT_EQ(g.Receiver.Chain.AfcMode, AfcMode::On);
  EXPECT_EQ(form1->Label14->Text(), QStringLiteral("AFC ON"));
  EXPECT_TRUE(form1->N4->Checked());
  EXPECT_TRUE(form1->N5->Checked());
  EXPECT_FALSE(form1->Label34->Visible());
  EXPECT_EQ(form1->Label8->Text(), QStringLiteral("VOL 100"));

  // Looks, by pixel: design figures halved.
  EXPECT_EQ(form1->Image1->geometry(), QRect(305, 7, 100, 100));
  EXPECT_EQ(form1->Label15->geometry(), QRect(36, 7, 220, 17));
  EXPECT_EQ(form1->CGauge1->geometry(), QRect(36, 67, 220, 12));
  EXPECT_EQ(WindowPixel(3, 60), qRgb(64, 64, 64));          // window background
  EXPECT_EQ(WindowPixel(98, 30), qRgb(0, 255, 0));          // AFC indicator, mode on
  EXPECT_EQ(WindowPixel(127, 137), qRgb(96, 96, 96));       // Label12, dimmed
  EXPECT_EQ(WindowPixel(37, 8), qRgb(0, 0, 0));             // Label15, a normal box
  EXPECT_EQ(WindowPixel(305 + 10, 7 + 10), qRgb(0, 0, 0));  // the image, cleared black
  EXPECT_EQ(WindowPixel(37, 68), qRgb(128, 128, 128));      // quality gauge, empty
}

TEST_F(MainWindowTest, StartUpWithTheConstellationSwitchedOffLeavesItsTimerStopped) {
  WriteSettings("[DEMOD]\nCONSTE=0\nSWPI=1\n");
  Start();
  EXPECT_FALSE(form1->N4->Checked());
  EXPECT_FALSE(form1->Timer2->Enabled());
  EXPECT_TRUE(form1->Timer1->Enabled());
  EXPECT_TRUE(form1->Timer3->Enabled());
  EXPECT_TRUE(form1->Label34->Visible());
  EXPECT_FALSE(form1->N5->Checked());
  EXPECT_EQ(g.Receiver.State.SyncHighlightOff, 1);
  EXPECT_EQ(WindowPixel(305 + 5, 7 + 5), qRgb(0, 0, 0));
  EXPECT_EQ(form1->Label34->FontColor(), colours::Silver);
}

// What the chain and the core do at the first tick is theirs
// (tests/app/app_core_test.cpp); here, what the window shows of it.
TEST_F(MainWindowTest, FirstTickRunsTheChainOverZerosAndAppliesTheStoredManualStep) {
  WriteSettings("[DEMOD]\nAFC1=0\nPRECFREQ=7\n");
  Start();
  StopTimers();

  form1->Timer1Timer();
  EXPECT_EQ(form1->Label18->Text(), QStringLiteral("  0"));
  EXPECT_EQ(form1->Label17->Text(), QStringLiteral("  0"));
  EXPECT_EQ(form1->CGauge1->Progress(), 0);
  EXPECT_EQ(form1->CGauge2->Progress(), 0);
  EXPECT_EQ(form1->CGauge1->ForeColor(), colours::Red);
  EXPECT_EQ(form1->Label11->Text(), QStringLiteral("   7 Hz "));
  EXPECT_EQ(form1->Label19->Color(), colours::Red);
  EXPECT_EQ(form1->Label19->FontColor(), colours::Black);
  // Manual layout.
  EXPECT_TRUE(form1->Label9->Visible());
  EXPECT_TRUE(form1->Label23->Visible());
  EXPECT_TRUE(form1->Label28->Visible());
  EXPECT_FALSE(form1->Label20->Visible());

  // The second tick only primes the ring: the correction shown stays.
  form1->Timer1Timer();
  EXPECT_TRUE(backend.captureStarted);
  EXPECT_EQ(form1->Label11->Text(), QStringLiteral("   7 Hz "));
  EXPECT_TRUE(errors.empty());
}

TEST_F(MainWindowTest, TrackingLayoutShowsTheTrackingCaption) {
  Start();  // AFC on by default
  StopTimers();
  form1->Timer1Timer();
  EXPECT_FALSE(form1->Label9->Visible());
  EXPECT_FALSE(form1->Label23->Visible());
  EXPECT_FALSE(form1->Label28->Visible());
  EXPECT_TRUE(form1->Label20->Visible());
  EXPECT_EQ(form1->Label20->Text(), QStringLiteral("追従"));
  EXPECT_EQ(form1->Label11->Text(), QStringLiteral("   0 Hz "));
}

// When a step is applied is the core's (tests/app/app_core_test.cpp); here,
// that a press reaches it, and what the correction shows.
TEST_F(MainWindowTest, FineTuningPressIsAppliedAtTheNextProcessedBlock) {
  WriteSettings("[DEMOD]\nAFC1=0\n");
  Start();
  StopTimers();
  Prime();
  ASSERT_TRUE(form1->Label28->isVisible());

  QTest::mouseClick(form1->Label28, Qt::LeftButton);
  EXPECT_EQ(g.Receiver.State.PendingStepHz, 1);
  form1->Timer1Timer();  // no new block: nothing applied
  EXPECT_EQ(form1->Label11->Text(), QStringLiteral("   0 Hz "));

  FeedBlock();
  EXPECT_EQ(form1->Label11->Text(), QStringLiteral("   1 Hz "));

  // Five quick presses on ◀, delivered as clicks and double clicks.
  QuickPresses(form1->Label23, 5);
  EXPECT_EQ(g.Receiver.State.PendingStepHz, -5);
  FeedBlock();
  EXPECT_EQ(g.Receiver.State.AppliedOffsetHz, -4);
  EXPECT_EQ(form1->Label11->Text(), QStringLiteral("  -4 Hz "));
}

// The mode sequences themselves are the core's (tests/app/app_core_test.cpp);
// here, what the indicator shows as the user clicks it.
TEST_F(MainWindowTest, AfcIndicatorShowsTheModeEachClickSwitchesTo) {
  Start();
  StopTimers();
  // 1 → 0 → 2 as the user sees it.
  g.Receiver.Chain.AfcMode = AfcMode::Hold;
  form1->ApplyAfcIndicator(AfcMode::Hold);
  EXPECT_EQ(form1->Label14->Text(), QStringLiteral("AFC->L"));
  EXPECT_EQ(WindowPixel(98, 30), qRgb(255, 128, 0));
  QTest::mouseClick(form1->Label14, Qt::LeftButton);
  EXPECT_EQ(WindowPixel(98, 30), qRgb(0, 0, 0));
  EXPECT_EQ(form1->Label14->FontColor(), colours::White);
  QTest::mouseClick(form1->Label14, Qt::LeftButton);
  EXPECT_EQ(WindowPixel(98, 30), qRgb(0, 255, 0));
  EXPECT_EQ(form1->Label14->FontColor(), colours::Black);
  EXPECT_EQ(g.Receiver.Chain.AfcMode, AfcMode::On);
}

TEST_F(MainWindowTest, CorrectionResetKeepsTheLastManualOffset) {
  WriteSettings("[DEMOD]\nAFC1=0\n");
  Start();
  StopTimers();
  Prime();
  for (int i = 0; i < 3; ++i) form1->Label28Click();
  FeedBlock();
  ASSERT_EQ(g.Receiver.State.AppliedOffsetHz, 3);

  // What the reset and the switch do to the correction is the core's
  // (tests/app/app_core_test.cpp); here, what the window shows.
  QTest::mouseClick(form1->Label11, Qt::LeftButton);
  EXPECT_EQ(form1->Label11->Text(), QStringLiteral("0 Hz "));
  EXPECT_EQ(g.Receiver.State.AppliedOffsetHz, 0);

  form1->Label14Click();  // on
  form1->Label14Click();  // off again: back to the last manual value
  FeedBlock();
  EXPECT_EQ(form1->Label11->Text(), QStringLiteral("   3 Hz "));
}

TEST_F(MainWindowTest, RunningTimeCounterRollsOverDays) {
  struct Case {
    int32_t after;
    const char* text;
  };
  const Case cases[] = {
      {1, "0d 00:00.01"},     {3599, "0d 00:59.59"},  {3600, "0d 01:00.00"},
      {86399, "0d 23:59.59"}, {86400, "1d 00:00.00"}, {93784, "1d 02:03.04"},
      {90061, "1d 01:01.01"},
  };
  Start();
  StopTimers();
  for (const Case& c : cases) {
    g.Display.RunningSeconds = c.after - 1;
    form1->Timer3Timer();
    EXPECT_EQ(g.Display.RunningSeconds, c.after);
    EXPECT_EQ(form1->Label1->Text().toStdString(), c.text);
  }
  EXPECT_FALSE(form1->Label1->Visible());
}

struct GuardedStepCase {
  const char* failing;
  const char* message;
};

void PrintTo(const GuardedStepCase& c, std::ostream* out) { *out << c.failing; }

class GuardedStepTest : public MainWindowTest,
                        public testing::WithParamInterface<GuardedStepCase> {};

TEST_P(GuardedStepTest, FailureStopsTheTimersShowsTheMessageAndEndsTheProgram) {
  backend.throwing = {GetParam().failing};
  Start();
  ASSERT_TRUE(form1->Timer1->Enabled());

  form1->Timer1Timer();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, GetParam().message);
  EXPECT_EQ(terminations, 1);
  EXPECT_FALSE(form1->Timer1->Enabled());
  EXPECT_FALSE(form1->Timer2->Enabled());
  EXPECT_FALSE(form1->Timer3->Enabled());
  // The rest of the tick still ran: the block was processed and recorded.
  EXPECT_EQ(g.Receiver.Chain.LastProcessedCapture, g.Streams.Rings->CaptureNext);
  EXPECT_EQ(form1->Label18->Text(), QStringLiteral("  0"));
}

INSTANTIATE_TEST_SUITE_P(Steps, GuardedStepTest,
                         testing::Values(GuardedStepCase{"InAddBuffer", ExpectedCaptureError},
                                         GuardedStepCase{"OutWrite", ExpectedPlaybackError}),
                         [](const testing::TestParamInfo<GuardedStepCase>& info) {
                           return std::string(info.param.failing);
                         });

TEST_F(MainWindowTest, ExitCommandSavesTheSettingsWithoutTheCloseQuery) {
  Start();
  form1->N1->Click();
  EXPECT_EQ(terminations, 1);
  EXPECT_FALSE(Contains(backend.calls, "InClose"));
  EXPECT_FALSE(Contains(backend.calls, "OutClose"));
  EXPECT_FALSE(form1->BuffersReleased());
  QFile file(settingsPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray saved = file.readAll();
  EXPECT_TRUE(saved.contains("[WINDOW]"));
  EXPECT_TRUE(saved.contains("INPUTDEVICE=RX_Test_Input"));
}

TEST_F(MainWindowTest, ExitCommandEndsTheMessageLoopWithoutClosingTheWindow) {
  Start();
  SetTerminateHook(nullptr);  // the real termination
  QEventLoop loop;
  QTimer::singleShot(0, form1.get(), [this] { form1->N1->Click(); });
  QElapsedTimer clock;
  clock.start();
  QTimer::singleShot(10000, &loop, [&loop] { loop.exit(1); });  // a hang fails, not blocks
  EXPECT_EQ(loop.exec(), 0);
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_FALSE(Contains(backend.calls, "InClose"));
  EXPECT_FALSE(form1->BuffersReleased());
}

TEST_F(MainWindowTest, CloseBoxRunsTheShutdownSequence) {
  Start();
  form1->Timer1Timer();
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(form1->close());
  EXPECT_GE(clock.elapsed(), 100);
  EXPECT_TRUE(Contains(backend.calls, "InClose"));
  EXPECT_TRUE(Contains(backend.calls, "OutClose"));
  EXPECT_TRUE(form1->BuffersReleased());
  EXPECT_FALSE(form1->Timer1->Enabled());
  EXPECT_FALSE(form1->Timer2->Enabled());
  EXPECT_FALSE(form1->Timer3->Enabled());
  EXPECT_EQ(terminations, 1);
  EXPECT_TRUE(QFile::exists(settingsPath));

  // No tick touches the closed devices or the released buffers.
  const std::size_t callCount = backend.calls.size();
  form1->Timer1Timer();
  form1->Timer2Timer();
  EXPECT_EQ(backend.calls.size(), callCount);
}

TEST_F(MainWindowTest, VolumeLabelFollowsTheTrackBarAndResetsTo100) {
  Start();
  form1->TrackBar1->SetPosition(5);
  EXPECT_EQ(form1->Label8->Text(), QStringLiteral("VOL   5"));
  QTest::mouseClick(form1->Label8, Qt::LeftButton);
  EXPECT_EQ(form1->TrackBar1->Position(), 100);
  EXPECT_EQ(form1->Label8->Text(), QStringLiteral("VOL 100"));
  QTest::mouseClick(form1->Label8, Qt::LeftButton);
  EXPECT_EQ(form1->Label8->Text(), QStringLiteral("VOL 100"));
}

TEST_F(MainWindowTest, VersionBoxFromTheMenuAndFromTheDialog) {
  Start();
  form1->N3->Click();
  form2->Button4->click();
  // The box's fixed lines first, then the libraries the program is linked
  // with (it links neither of the two the fixed lines name).
  const std::string expected =
      "Quillon Decoder\nVersion: 1.0.2.0\n\n"
      "本ソフトウェアは、OpenSSL ライブラリを使用しています。\n"
      "本ソフトウェアは、Jansson ライブラリを使用しています。\n\n\n"
      "このプログラムが使用しているライブラリ:\n"
      "Qt 6 (LGPL v3)\n"
      "libpulse (LGPL v2.1 以降)\n"
      "libsndfile (LGPL v2.1 以降)\n";
  ASSERT_EQ(informations.size(), 2u);
  for (const Message& box : informations) {
    EXPECT_EQ(box.text, expected);
    EXPECT_EQ(box.caption, "バージョン情報");
  }
}

TEST_F(MainWindowTest, SettingsDialogOpensWithThePositionAndTheScrambleValue) {
  Start();
  form1->move(200, 150);
  g.Receiver.State.ScrambleValue = 1234;
  QTest::mouseClick(form1->Button1, Qt::LeftButton);
  EXPECT_TRUE(form2->isVisible());
  EXPECT_EQ(form2->Edit5->Text(), QStringLiteral("150"));  // "X" holds the top edge
  EXPECT_EQ(form2->Edit6->Text(), QStringLiteral("200"));
  EXPECT_EQ(form2->Edit1->Text(), QStringLiteral("1234"));
  form2->hide();

  // Losing activation refreshes the position boxes.
  form1->move(310, 260);
  QEvent deactivate(QEvent::ActivationChange);
  QCoreApplication::sendEvent(form1.get(), &deactivate);
  EXPECT_EQ(form2->Edit5->Text(), QStringLiteral("260"));
  EXPECT_EQ(form2->Edit6->Text(), QStringLiteral("310"));

  form1->N2->Click();
  EXPECT_TRUE(form2->isVisible());
}

TEST_F(MainWindowTest, WindowsFromOffTheScreenComeUpOnIt) {
  WriteSettings(
      "[WINDOW]\nTOP=-50000\nLEFT=-50000\nWIDTH=60000\nHEIGHT=60000\n"
      "TOP2=-50000\nLEFT2=90000\n");
  Start();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(screen.contains(form1->frameGeometry()))
      << form1->x() << ", " << form1->y() << " " << form1->width() << " x " << form1->height();
  EXPECT_EQ(form1->Top(), screen.top());
  EXPECT_EQ(form1->Left(), screen.left());
  // Shrunk to the screen, frame included (the offscreen platform draws one too).
  EXPECT_EQ(form1->frameGeometry().width(), screen.width());
  EXPECT_EQ(form1->frameGeometry().height(), screen.height());
  form1->Button1Click();
  EXPECT_TRUE(screen.contains(form2->frameGeometry())) << form2->x() << ", " << form2->y();
  // Saved from where they are now.
  EXPECT_TRUE(form1->close());
  const IniFile ini(g.SettingsPath);
  EXPECT_EQ(ini.ReadInteger("WINDOW", "TOP", 1), screen.top());
  EXPECT_EQ(ini.ReadInteger("WINDOW", "WIDTH", 1), form1->ClientWidth());
  EXPECT_EQ(ini.ReadInteger("WINDOW", "HEIGHT", 1), form1->ClientHeight());
  EXPECT_EQ(ini.ReadInteger("WINDOW", "TOP2", 1), form2->Top());
  EXPECT_EQ(ini.ReadInteger("WINDOW", "LEFT2", 1), form2->Left());
  EXPECT_GE(form2->Top(), screen.top());
  EXPECT_LE(form2->Left() + form2->width(), screen.right() + 1);
}

// The dialog's stored corner at the ends of the integer range: saved from a
// place on the screen even when the dialog was never opened.
struct DialogCorner {
  const char* top2;
  const char* left2;
};

void PrintTo(const DialogCorner& corner, std::ostream* out) {
  *out << "TOP2=" << corner.top2 << " LEFT2=" << corner.left2;
}

class SettingsDialogPlaceTest : public MainWindowTest,
                                public testing::WithParamInterface<DialogCorner> {};

TEST_P(SettingsDialogPlaceTest, OffTheScreenIsSavedOnIt) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  WriteSettings((std::string("[WINDOW]\nTOP=100\nLEFT=100\nTOP2=") + GetParam().top2 +
                 "\nLEFT2=" + GetParam().left2 + "\n")
                    .c_str());
  Start();
  EXPECT_TRUE(form1->close());
  const IniFile ini(g.SettingsPath);
  const int top2 = ini.ReadInteger("WINDOW", "TOP2", INT32_MIN);
  const int left2 = ini.ReadInteger("WINDOW", "LEFT2", INT32_MIN);
  EXPECT_GE(top2, screen.top());
  EXPECT_LE(top2 + form2->frameGeometry().height(), screen.bottom() + 1);
  EXPECT_GE(left2, screen.left());
  EXPECT_LE(left2 + form2->frameGeometry().width(), screen.right() + 1);
}

INSTANTIATE_TEST_SUITE_P(Corners, SettingsDialogPlaceTest,
                         testing::Values(DialogCorner{"2147483647", "100"},
                                         DialogCorner{"-2147483648", "2147483647"},
                                         DialogCorner{"100", "-2147483648"},
                                         DialogCorner{"32767", "32767"},
                                         DialogCorner{"5000", "-5000"}));

TEST_F(MainWindowTest, MessageCheckBoxFollowsTheControlMessageCheckBox) {
  Start();
  form1->CheckBox2->SetChecked(false);
  EXPECT_FALSE(form1->CheckBox1->isEnabled());
  form1->CheckBox2->SetChecked(true);
  EXPECT_TRUE(form1->CheckBox1->isEnabled());
}

TEST_F(MainWindowTest, LeftAndMiddleButtonsDragTheWindowTheRightOneOnlyOpensTheMenu) {
  Start();
  int moves = 0, cancels = 0;
  form1->SystemMove = [&] { ++moves; };
  form1->CancelSystemMove = [&] { ++cancels; };
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    QTest::mousePress(form1.get(), button, {}, QPoint(3, 60));
    // A release that reaches the window came before the window manager took
    // the pointer for the move: the move is called off.
    QTest::mouseRelease(form1.get(), button, {}, QPoint(3, 60));
  }
  // A move started by the right press would take the pointer from the menu.
  EXPECT_EQ(moves, 2);
  EXPECT_EQ(cancels, 2);
  QTest::mousePress(form1->Label14, Qt::LeftButton);  // over a control: no drag
  QTest::mouseRelease(form1->Label14, Qt::LeftButton);
  EXPECT_EQ(moves, 2);
  EXPECT_EQ(cancels, 2);
  // Only once per move: a second release (the first went to the window
  // manager's move) has nothing to call off.
  QTest::mousePress(form1.get(), Qt::LeftButton, {}, QPoint(3, 60));
  QTest::mouseRelease(form1.get(), Qt::LeftButton, {}, QPoint(3, 60));
  QTest::mouseRelease(form1.get(), Qt::LeftButton, {}, QPoint(3, 60));
  EXPECT_EQ(cancels, 3);
}

TEST_F(MainWindowTest, RecordItemFollowsTheSeparatorAndItsMarkHidesNoControl) {
  Start();
  const QList<QAction*> items = form1->PopupMenu1->actions();
  ASSERT_EQ(items.size(), 6);  // 設定, バージョン情報, 終了, a separator, 入力を録音, スペクトル
  EXPECT_EQ(items[4], form1->N6);
  EXPECT_EQ(items.back(), form1->N7);
  EXPECT_EQ(form1->N6->text(), QStringLiteral("入力を録音"));
  EXPECT_TRUE(form1->N6->isCheckable());
  EXPECT_FALSE(form1->N6->Checked());
  EXPECT_FALSE(form1->RecordMark->isVisible());
  EXPECT_EQ(form1->RecordMark->Text(), QStringLiteral("REC"));
  EXPECT_FALSE(form1->RecordFile->isVisible());
  // Wherever the window's edges are, the mark and the file name cover no other
  // control.
  for (const QSize size : {QSize(417, 385), QSize(416, 416), QSize(900, 700)}) {
    form1->SetClientWidth(size.width());
    form1->SetClientHeight(size.height());
    ASSERT_EQ(form1->size(), size);
    for (const TLabel* shown : {form1->RecordMark, form1->RecordFile}) {
      const QRect mark = shown->geometry();
      EXPECT_TRUE(form1->rect().contains(mark)) << size.width() << " x " << size.height();
      EXPECT_GE(mark.width(), 20);
      for (QWidget* child : form1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == form1->RecordMark || child == form1->RecordFile) continue;
        if (child == form1->Label1 || child->isWindow()) continue;  // hidden; the dialog
        EXPECT_FALSE(child->geometry().intersects(mark))
            << child->metaObject()->className() << " at " << child->x() << ", " << child->y();
      }
    }
  }
}

// Recording shows a mark that can be seen at a glance, and where the file goes.
TEST_F(MainWindowTest, RecordingShowsAMarkAndTheFileItGoesTo) {
  QTemporaryDir recordings;
  StartRecordingInto(recordings);
  ASSERT_TRUE(g.Recording.Recorder->Recording());
  const QFileInfo file(QString::fromStdString(g.Recording.Recorder->Path()));
  ASSERT_TRUE(file.exists());
  EXPECT_TRUE(form1->RecordMark->isVisible());
  EXPECT_TRUE(form1->RecordFile->isVisible());

  // The mark's red takes the strip's height, not only the strokes of small letters.
  const QImage shot = form1->grab().toImage();
  const QRect mark = form1->RecordMark->geometry();
  int redRows = 0;
  for (int y = mark.top(); y <= mark.bottom(); ++y) {
    int red = 0;
    for (int x = mark.left(); x <= mark.right(); ++x) {
      if ((shot.pixel(x, y) & 0xFFFFFFu) == (colours::Red.rgb() & 0xFFFFFFu)) ++red;
    }
    if (red >= 4) ++redRows;
  }
  EXPECT_GE(redRows, Design(26) - 2);

  // The name beside it; name and folder in the hint of both.
  EXPECT_EQ(form1->RecordFile->Text(), file.fileName());
  for (const TLabel* label : {form1->RecordMark, form1->RecordFile}) {
    EXPECT_TRUE(label->toolTip().contains(file.fileName())) << label->toolTip().toStdString();
    EXPECT_TRUE(label->toolTip().contains(recordings.path())) << label->toolTip().toStdString();
  }
  // A narrow window shortens the name and keeps its end.
  form1->SetClientWidth(260);
  EXPECT_LE(QFontMetrics(form1->RecordFile->font()).horizontalAdvance(form1->RecordFile->Text()),
            form1->RecordFile->width());
  EXPECT_TRUE(form1->RecordFile->Text().endsWith(QStringLiteral(".wav")));

  form1->N6->trigger();  // stops
  EXPECT_FALSE(form1->RecordMark->isVisible());
  EXPECT_FALSE(form1->RecordFile->isVisible());
}

TEST_F(MainWindowTest, RecordingFolderThatRefusesTheFileShowsWhyAndReceptionGoesOn) {
  QTemporaryDir recordings;
  ASSERT_TRUE(recordings.isValid());
  // A plain file where a folder of the path should be: the folder cannot be made.
  const QString plainFile = recordings.filePath(QStringLiteral("plain-file"));
  {
    QFile file(plainFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const QString missing = plainFile + QStringLiteral("/gone");
  WriteSettings(("[FILE]\nRECDIR=" + missing.toStdString() + "\n").c_str());
  Start();
  StopTimers();
  Prime();
  form1->N6->trigger();
  EXPECT_FALSE(form1->N6->Checked());
  EXPECT_FALSE(form1->RecordMark->isVisible());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text.rfind("入力の録音を開始できませんでした。\n", 0), 0u) << errors[0].text;
  EXPECT_NE(errors[0].text.find(missing.toStdString() + "\n"), std::string::npos)
      << errors[0].text;
  EXPECT_NE(errors[0].text.find(RecordingErrorReason(ENOTDIR)), std::string::npos)
      << errors[0].text;
  // Reception goes on: blocks are processed, nothing ends the program.
  const auto requeued = [&] {
    return std::count_if(backend.calls.begin(), backend.calls.end(),
                         [](const std::string& call) { return call.rfind("InAddBuffer", 0) == 0; });
  };
  const auto before = requeued();
  FeedBlock();
  FeedBlock();
  EXPECT_EQ(requeued(), before + 2);
  EXPECT_EQ(terminations, 0);
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(MainWindowTest, RecordingThatFailsStopsWithAMessageAndReceptionGoesOn) {
  QTemporaryDir recordings;
  StartRecordingInto(recordings);
  ASSERT_TRUE(form1->N6->Checked());
  EXPECT_TRUE(form1->RecordMark->isVisible());
  const std::string path = g.Recording.Recorder->Path();
  {
    // The disk fills after two blocks.
    FileSizeLimit fullDisk(2 * 28800 + 100);
    for (int block = 0; block < 6 && errors.empty(); ++block) {
      FeedBlock();
      QTest::qWait(50);
    }
    (void)QTest::qWaitFor([&] { return !errors.empty(); }, 5000);
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].text.find(path), std::string::npos) << errors[0].text;
  EXPECT_NE(errors[0].text.find(std::strerror(EFBIG)), std::string::npos) << errors[0].text;
  EXPECT_FALSE(form1->N6->Checked());
  EXPECT_FALSE(form1->RecordMark->isVisible());
  EXPECT_FALSE(g.Recording.Recorder->Recording());
  FeedBlock();
  EXPECT_EQ(terminations, 0);
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(MainWindowTest, ClosingFinishesARunningRecording) {
  QTemporaryDir recordings;
  StartRecordingInto(recordings);
  ASSERT_TRUE(g.Recording.Recorder->Recording());
  FeedBlock();
  FeedBlock();
  FeedBlock();
  EXPECT_TRUE(form1->close());
  EXPECT_FALSE(g.Recording.Recorder->Recording());
  // 44 bytes of header and three blocks of 28800 bytes, and the header says so.
  QFile file(QString::fromStdString(g.Recording.Recorder->Path()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  ASSERT_EQ(bytes.size(), 44 + 3 * 28800);
  EXPECT_EQ(bytes.left(4), QByteArray("RIFF"));
  EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 40), 3u * 28800u);
}

TEST_F(MainWindowTest, LogClearCaptionKeepsItsSizeAndTheButtonWidens) {
  Start();
  const TButton* button = form1->Button2;
  EXPECT_EQ(button->font().pixelSize(), Design(22));
  const int caption = QFontMetrics(button->font()).horizontalAdvance(button->text());
  EXPECT_GE(button->width(), caption + 4);
  EXPECT_FALSE(button->geometry().intersects(form1->Label46->geometry()));
  EXPECT_LE(button->geometry().right(), Design(834) - 1);
}

TEST_F(MainWindowTest, DisplayTickDrawsOneBurstAndTheEmptyVoiceRow) {
  Start();
  StopTimers();
  // Burst 0: every point at the ideal (+, +) symbol; burst 1: at (−, −).
  for (int k = 0; k < 450; ++k) {
    g.Receiver.Buffers->ConstellationI[k] = 7900.0;
    g.Receiver.Buffers->ConstellationQ[k] = 7900.0;
    g.Receiver.Buffers->ConstellationI[450 + k] = -7900.0;
    g.Receiver.Buffers->ConstellationQ[450 + k] = -7900.0;
  }
  g.Receiver.Chain.DisplayPhase = 0;
  form1->Timer2Timer();
  EXPECT_EQ(g.Receiver.Chain.DisplayPhase, 1);
  // The red disc (k = 245) around (75, 24) in the image at (305, 7).
  EXPECT_EQ(WindowPixel(305 + 73, 7 + 22), qRgb(255, 0, 0));
  EXPECT_EQ(WindowPixel(305 + 75, 7 + 24), qRgb(0, 255, 0));
  EXPECT_EQ(WindowPixel(305 + 50, 7 + 10), qRgb(48, 48, 48));
  EXPECT_EQ(form1->Label7->Text(), QStringLiteral("-∞  dB"));
  EXPECT_EQ(form1->CGauge19->Progress(), 0);
  EXPECT_EQ(form1->CGauge19->ForeColor(), colours::Lime);

  form1->Timer2Timer();
  EXPECT_EQ(WindowPixel(305 + 24, 7 + 75), qRgb(0, 255, 0));
  EXPECT_EQ(WindowPixel(305 + 22, 7 + 73), qRgb(255, 0, 0));
  EXPECT_EQ(WindowPixel(305 + 73, 7 + 22), qRgb(0, 0, 0));  // burst 0's disc is gone
  form1->Timer2Timer();
  EXPECT_EQ(g.Receiver.Chain.DisplayPhase, 0);

  // The tick that processes a block restarts the cycle at burst 0.
  g.Receiver.Chain.DisplayPhase = 2;
  form1->Timer1Timer();
  EXPECT_EQ(g.Receiver.Chain.DisplayPhase, 0);
}

TEST_F(MainWindowTest, ConstellationMenuSwitchesTheViewAndTheEmphasis) {
  Start();
  form1->Timer2Timer();
  form1->N4->Click();  // off
  EXPECT_FALSE(form1->N4->Checked());
  EXPECT_FALSE(form1->Timer2->Enabled());
  EXPECT_TRUE(form1->Label34->Visible());
  EXPECT_EQ(WindowPixel(305 + 50, 7 + 10), qRgb(0, 0, 0));  // grid gone
  form1->N4->Click();                                       // on
  EXPECT_TRUE(form1->Timer2->Enabled());
  EXPECT_FALSE(form1->Label34->Visible());

  form1->N5->Click();
  EXPECT_EQ(g.Receiver.State.SyncHighlightOff, 1);
  form1->N5->Click();
  EXPECT_EQ(g.Receiver.State.SyncHighlightOff, 0);
}

// ---- Nothing arriving from the input

int64_t FakeNowMs = 0;
int64_t FakeClock() { return FakeNowMs; }

// Red pixels of the text drawn in a box (the text is the only red there).
int RedTextPixels(QWidget* box) {
  const QImage image = box->grab().toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      count += pixel.red() > 150 && pixel.green() < 80 && pixel.blue() < 80;
    }
  }
  return count;
}

// ---- The spectrum window

// The brightest column of the spectrum window's newest waterfall row.
int BrightestWaterfallColumn(SpectrumWindow& window) {
  const QImage shot = window.grab().toImage();
  const int y = window.WaterfallArea().top();
  int best = -1;
  int bestValue = -1;
  for (int x = 0; x < shot.width(); ++x) {
    const QRgb c = shot.pixel(x, y);
    const int value = qRed(c) + qGreen(c) + qBlue(c);
    if (value > bestValue) {
      bestValue = value;
      best = x;
    }
  }
  return best;
}

QImage Waterfall(SpectrumWindow& window) {
  return window.grab().toImage().copy(window.WaterfallArea());
}

// A complex tone at `hz` in the I/Q layout, then the tick that processes it.
void FeedTone(ThrowingBackend& backend, TForm1& form, double hz) {
  std::vector<int16_t> frames(CaptureBlockSamples);
  for (int n = 0; n < CaptureBlockSamples / 2; ++n) {
    const double phase = 2.0 * 3.14159265358979323846 * hz * n / 45000.0;
    frames[2 * n] = static_cast<int16_t>(std::lround(12000.0 * std::cos(phase)));
    frames[2 * n + 1] = static_cast<int16_t>(std::lround(12000.0 * std::sin(phase)));
  }
  ASSERT_TRUE(backend.CompleteCapture(frames));
  form.Timer1Timer();
}

TEST_F(MainWindowTest, SpectrumItemOpensTheWindowWhichDrawsEachBlockUntilItIsClosed) {
  Start();
  StopTimers();
  Prime();
  SpectrumWindow& window = *form1->SpectrumForm;
  EXPECT_EQ(form1->N7->text(), QStringLiteral("スペクトル"));
  EXPECT_TRUE(form1->N7->isCheckable());
  EXPECT_FALSE(form1->N7->Checked());
  EXPECT_FALSE(window.isVisible());

  form1->N7->Click();
  EXPECT_TRUE(form1->N7->Checked());
  EXPECT_TRUE(SpectrumOpen(g));
  ASSERT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isWindow());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("スペクトル"));
  EXPECT_EQ(window.size(), QSize(640, 360));

  for (const double hz : {3000.0, -5000.0}) {
    SCOPED_TRACE(hz);
    FeedTone(backend, *form1, hz);
    EXPECT_NEAR(BrightestWaterfallColumn(window), window.ColumnOf(hz), 2);
  }

  // The close box closes it for the core as the menu does.
  window.close();
  EXPECT_FALSE(form1->N7->Checked());
  EXPECT_FALSE(SpectrumOpen(g));
  const QImage before = Waterfall(window);
  FeedTone(backend, *form1, 3000.0);
  EXPECT_EQ(Waterfall(window), before) << "closed: no row comes";

  form1->N7->Click();
  EXPECT_TRUE(window.isVisible());
  form1->N7->Click();
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(SpectrumOpen(g));
}

TEST_F(MainWindowTest, SpectrumWindowComesBackWhereItWasWithItsViewAndIsSavedOnClose) {
  WriteSettings(
      "[WINDOW]\nLEFT=10\n[SPECTRUM]\nMINE=7\nOPEN=1\nLEFT=100\nTOP=120\nWIDTH=500\n"
      "HEIGHT=300\nSPAN=5625\nDBMIN=-100\nDBMAX=0\n");
  Start();
  SpectrumWindow& window = *form1->SpectrumForm;
  ASSERT_TRUE(window.isVisible()) << "OPEN=1: it opens with the main window";
  EXPECT_TRUE(form1->N7->Checked());
  EXPECT_EQ(window.size(), QSize(500, 300));
  EXPECT_EQ(window.pos(), QPoint(100, 120));
  EXPECT_EQ(window.SpanHz(), 5625);
  EXPECT_EQ(window.LevelRange().MinDb, -100);
  EXPECT_EQ(window.LevelRange().MaxDb, 0);

  // The user widens the span from the window's menu, resizes and moves the window.
  const QList<QAction*> items = window.ContextMenu()->actions();
  ASSERT_FALSE(items.isEmpty());
  items.front()->trigger();  // ±22.5 kHz
  window.resize(450, 280);
  window.move(60, 90);
  EXPECT_TRUE(form1->close());

  const IniFile ini(settingsPath.toStdString());
  EXPECT_EQ(ini.ReadInteger("SPECTRUM", "OPEN", -1), 1) << "open at the exit";
  EXPECT_EQ(ini.ReadInteger("SPECTRUM", "SPAN", -1), 22500);
  EXPECT_EQ(ini.ReadInteger("SPECTRUM", "WIDTH", -1), 450);
  EXPECT_EQ(ini.ReadInteger("SPECTRUM", "HEIGHT", -1), 280);
  EXPECT_EQ(ini.ReadInteger("SPECTRUM", "LEFT", -1), 60);
  EXPECT_EQ(ini.ReadInteger("SPECTRUM", "TOP", -1), 90);
  EXPECT_EQ(ini.ReadInteger("SPECTRUM", "DBMIN", 1), -100);
  EXPECT_EQ(ini.ReadInteger("SPECTRUM", "MINE", -1), 7) << "a key it does not own stays";
}

TEST_F(MainWindowTest, AFileWithoutTheSpectrumSectionGetsNoneWhileTheWindowIsNeverOpened) {
  WriteSettings("[WINDOW]\nLEFT=10\n");
  Start();
  EXPECT_FALSE(form1->SpectrumForm->isVisible());
  EXPECT_TRUE(form1->close());
  QFile file(settingsPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray saved = file.readAll();
  EXPECT_TRUE(saved.contains("[WINDOW]"));
  EXPECT_FALSE(saved.contains("[SPECTRUM]")) << saved.constData();
}

class NoInputWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    FakeNowMs = 100000;
    g.Watch.NowMs = FakeClock;
    SignalOptions options;  // I/Q, on frequency, clean: quality 100
    InitSignalGenerator(generator, options);
  }

  // One block of the generated signal, then the tick that processes it.
  void FeedSignal() {
    std::vector<int16_t> frames(CaptureBlockSamples);
    GenerateFrames(generator, frames);
    ASSERT_TRUE(backend.CompleteCapture(frames));
    form1->Timer1Timer();
  }

  void ExpectReceiving() {
    EXPECT_EQ(form1->Label18->Text(), QStringLiteral("100"));
    EXPECT_EQ(form1->CGauge1->ForeColor(), colours::Lime);
    EXPECT_GT(form1->CGauge2->Progress(), 0);
    EXPECT_EQ(form1->Label15->Text(), QStringLiteral("RX_Test_Input"));
    EXPECT_EQ(form1->Label15->FontColor(), colours::White);
    EXPECT_EQ(RedTextPixels(form1->Label15), 0);
  }

  void ExpectNoInputShown() {
    EXPECT_EQ(form1->Label18->Text(), QStringLiteral("  0"));
    EXPECT_EQ(form1->Label17->Text(), QStringLiteral("  0"));
    EXPECT_EQ(form1->CGauge1->Progress(), 0);
    EXPECT_EQ(form1->CGauge2->Progress(), 0);
    EXPECT_EQ(form1->CGauge1->ForeColor(), colours::Red);
    EXPECT_EQ(form1->CGauge2->ForeColor(), colours::Red);
    EXPECT_EQ(form1->Label15->Text(), QStringLiteral("RX_Test_Input(入力なし)"));
    EXPECT_EQ(form1->Label15->FontColor(), colours::Red);
    EXPECT_GT(RedTextPixels(form1->Label15), 20);
  }

  SignalGenerator generator;
};

// When the input counts as silent is the core's (tests/app/app_core_test.cpp);
// here, what the window shows then and once blocks come again.
TEST_F(NoInputWindowTest, ASecondWithoutBlocksShowsItAndTheNextBlockEndsIt) {
  Start();
  StopTimers();
  Prime();
  for (int block = 0; block < 3; ++block) FeedSignal();
  ExpectReceiving();

  FakeNowMs += NoInputAfterMs;
  form1->Timer1Timer();
  ExpectNoInputShown();

  FakeNowMs += 30000;
  form1->Timer1Timer();
  ExpectNoInputShown();

  FeedSignal();
  FeedSignal();
  ExpectReceiving();
}

TEST_F(NoInputWindowTest, TheSpectrumWindowStopsAndSaysSoWhileNothingArrives) {
  WriteSettings("[SPECTRUM]\nOPEN=1\n");
  Start();
  StopTimers();
  Prime();
  SpectrumWindow& window = *form1->SpectrumForm;
  ASSERT_TRUE(window.isVisible());
  FeedSignal();
  FeedSignal();
  EXPECT_FALSE(window.InputMissing());

  FakeNowMs += 1000;
  form1->Timer1Timer();
  EXPECT_TRUE(window.InputMissing());
  const QImage shot = window.grab().toImage();
  // The red text over the line's part.
  int red = 0;
  for (int y = 0; y < window.LineArea().bottom(); ++y) {
    for (int x = 0; x < shot.width(); ++x) red += (shot.pixel(x, y) | 0xFF000000u) == 0xFFFF0000u;
  }
  EXPECT_GT(red, 20);
  const QImage stopped = Waterfall(window);

  FakeNowMs += 5000;
  form1->Timer1Timer();
  EXPECT_EQ(Waterfall(window), stopped);

  FeedSignal();
  EXPECT_FALSE(window.InputMissing());
  EXPECT_NE(Waterfall(window), stopped) << "the next block moves it on";
}

// Real time, counting the reads: the tick reads the clock on every run, so the
// count tells how often it ran.
int ClockReads = 0;
int64_t CountingClock() {
  ++ClockReads;
  return SteadyClockMs();
}

// Ticks the window's own timers and the sound layer's wake-up run, through the
// message loop.
int TicksDuring(std::chrono::milliseconds span) {
  ClockReads = 0;
  QTest::qWait(static_cast<int>(span.count()));
  return ClockReads;
}

// With a sound layer that announces its blocks, the window's tick runs when a
// block arrives and when the input watch falls due, and not every 10 ms.
TEST_F(NoInputWindowTest, WokenByTheSoundLayerTheTickRunsOnlyWhenSomethingIsDue) {
  backend.announcesCapture = true;
  g.Watch.NowMs = CountingClock;
  Start();
  ASSERT_TRUE(QTest::qWaitFor([this] { return backend.captureStarted; }, 2000))
      << "the priming ticks run by themselves";
  EXPECT_TRUE(form1->Timer1->Enabled());
  EXPECT_EQ(form1->Timer1->Interval(), 10);
  // Polling would have run about 30 ticks.
  EXPECT_LE(TicksDuring(std::chrono::milliseconds(300)), 4);

  QElapsedTimer sinceLastBlock;
  for (int block = 0; block < 3; ++block) {
    std::vector<int16_t> frames(CaptureBlockSamples);
    GenerateFrames(generator, frames);
    sinceLastBlock.start();
    ASSERT_TRUE(backend.CompleteCapture(frames));
    ASSERT_TRUE(QTest::qWaitFor([this] { return backend.QueuedCaptureCount() == 2; }, 1000))
        << "block " << block << " taken by a tick the wake-up ran";
    EXPECT_LT(sinceLastBlock.elapsed(), 500);
  }
  ExpectReceiving();

  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return form1->Label15->Text().endsWith(QString::fromUtf8("(入力なし)")); }, 3000));
  EXPECT_GE(sinceLastBlock.elapsed(), NoInputAfterMs - 2) << "whole milliseconds on both clocks";
  EXPECT_LT(sinceLastBlock.elapsed(), NoInputAfterMs + 800);
  ExpectNoInputShown();
  EXPECT_LE(TicksDuring(std::chrono::milliseconds(300)), 1) << "asleep until a block";

  std::vector<int16_t> frames(CaptureBlockSamples);
  GenerateFrames(generator, frames);
  ASSERT_TRUE(backend.CompleteCapture(frames));
  ASSERT_TRUE(
      QTest::qWaitFor([this] { return form1->Label18->Text() == QStringLiteral("100"); }, 1000));
  ExpectReceiving();
}

TEST_F(NoInputWindowTest, AChosenInputUnpluggedStaysNamedAndComesBackWithoutADeviceChange) {
  backend.inputNames = {"Line In", "RX_Test_Input"};
  WriteSettings("[INI]\nINPUTDEVICE=RX_Test_Input\nOUTPUTDEVICE=RX_Test_Sink\n");
  Start();
  StopTimers();
  Prime();
  for (int block = 0; block < 3; ++block) FeedSignal();
  ExpectReceiving();
  EXPECT_EQ(form2->ComboBox1->ItemIndex(), 1);

  // Unplugged: the lists change, the box keeps the name, nothing arrives.
  backend.inputNames = {"Line In"};
  ++backend.listGeneration;
  form1->Timer3Timer();
  EXPECT_EQ(form2->ComboBox1->Count(), 1);
  EXPECT_EQ(form2->ComboBox1->ItemIndex(), -1);
  EXPECT_EQ(form1->Label15->Text(), QStringLiteral("RX_Test_Input"));
  FakeNowMs += 1000;
  form1->Timer1Timer();
  ExpectNoInputShown();

  // Plugged in again, now first in the list: found by its name (that the
  // stream is not reopened is the core's, tests/app/app_core_test.cpp).
  backend.inputNames = {"RX_Test_Input", "Line In"};
  ++backend.listGeneration;
  form1->Timer3Timer();
  EXPECT_EQ(form2->ComboBox1->ItemIndex(), 0);
  FeedSignal();
  FeedSignal();
  ExpectReceiving();
}


// ---- What the window shows while nothing arrives, and its menu

// A device name of any length keeps the no-input mark whole: the name is cut
// short with "…", and the full name is the box's hint.
TEST_F(MainWindowTest, InputBoxKeepsTheNoInputMarkWholeWhateverTheNamesLength) {
  Start();
  StopTimers();
  const std::string names[] = {"RX_Test_Input", "USB_Audio_CODEC_Analog_Stereo_Line_In_Long_Name",
                               std::string(300, 'W')};
  const QFontMetrics metrics(form1->Label15->font());
  const int room = form1->Label15->contentsRect().width();
  for (const std::string& name : names) {
    for (const bool noInput : {true, false}) {
      SCOPED_TRACE(name + (noInput ? ", no input" : ", input"));
      form1->ShowDeviceIndicators({name, "RX_Test_Sink", noInput});
      const QString shown = form1->Label15->Text();
      const QString full = QString::fromStdString(name);
      EXPECT_LE(metrics.horizontalAdvance(shown), room) << shown.toStdString();
      EXPECT_EQ(shown.endsWith(QStringLiteral("(入力なし)")), noInput) << shown.toStdString();
      const bool fits = metrics.horizontalAdvance(full + (noInput ? QStringLiteral("(入力なし)")
                                                                  : QString())) <= room - 2;
      if (fits) {
        EXPECT_TRUE(shown.startsWith(full)) << shown.toStdString();
      } else {
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(full.left(4))) << shown.toStdString();
      }
      EXPECT_EQ(form1->Label15->toolTip(), full);
      EXPECT_EQ(form1->Label15->FontColor(), noInput ? colours::Red : colours::White);
    }
  }
}

TEST_F(MainWindowTest, RecordItemIsSetApartFromTheExitItem) {
  Start();
  const QList<QAction*> actions = form1->PopupMenu1->actions();
  const qsizetype record = actions.indexOf(form1->N6);
  ASSERT_GE(record, 2);
  EXPECT_TRUE(actions[record - 1]->isSeparator());
  EXPECT_EQ(actions[record - 2], form1->N1);
}

// The settings dialog's keys: Return and Enter press OK (or the button that
// has the focus), Escape presses キャンセル, wherever the focus is.
TEST_F(MainWindowTest, SettingsDialogTakesReturnAndEscapeAsEveryDialogDoes) {
  struct Row {
    const char* name;
    Qt::Key key;
    bool saved;               // OK's save ran
  };
  const Row rows[] = {
      {"Return in the position box", Qt::Key_Return, true},
      {"Enter on the keypad", Qt::Key_Enter, true},
      {"Escape", Qt::Key_Escape, false},
  };
  Start();
  StopTimers();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QFile::remove(settingsPath);
    form1->Button1Click();
    ASSERT_TRUE(form2->isVisible());
    form2->Edit5->setFocus();
    QTest::keyClick(form2->Edit5, row.key,
                    row.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    EXPECT_FALSE(form2->isVisible());
    EXPECT_EQ(QFile::exists(settingsPath), row.saved);
  }
  // Escape from a check box, and Return on キャンセル with the focus: no save.
  for (QWidget* focused : std::initializer_list<QWidget*>{form2->RadioButton1, form2->Button3}) {
    SCOPED_TRACE(focused->metaObject()->className());
    QFile::remove(settingsPath);
    form1->Button1Click();
    focused->setFocus();
    QTest::keyClick(focused, focused == form2->Button3 ? Qt::Key_Return : Qt::Key_Escape);
    EXPECT_FALSE(form2->isVisible());
    EXPECT_FALSE(QFile::exists(settingsPath));
  }
  EXPECT_TRUE(errors.empty());
}

// ---- Closing after a fatal error, and on a signal

// A signal while the fatal error's message is open runs the close path from
// the message's loop: nothing is saved after a fatal error.
TEST_F(MainWindowTest, ASignalDuringTheFatalErrorMessageSavesNothing) {
  backend.throwing = {"InAddBuffer"};
  Start();
  SetErrorMessageHook([this](const QString& text, const QString& caption) {
    errors.push_back({text.toStdString(), caption.toStdString()});
    form1->CloseOnSignal();  // the signal arrives while the message is open
  });
  form1->Timer1Timer();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, ExpectedCaptureError);
  EXPECT_FALSE(QFile::exists(settingsPath));
  EXPECT_GE(terminations, 1);
  // The close box after a fatal error (the message's loop) saves nothing either.
  EXPECT_TRUE(form1->close());
  EXPECT_FALSE(QFile::exists(settingsPath));
}

// A settings file that cannot be written: a close the user started says so in
// a box; a signal's close says so on standard error and ends without a box.
TEST_F(MainWindowTest, ASaveThatFailsOnASignalGoesToStandardErrorAndTheProgramEnds) {
  struct Row {
    const char* name;
    void (*make)(const std::string& path);
    const char* reason;  // a part of what is reported
  };
  const Row rows[] = {
      {"a folder", [](const std::string& path) { ::mkdir(path.c_str(), 0755); },
       "Is a directory"},
      {"a FIFO", [](const std::string& path) { ::mkfifo(path.c_str(), 0644); }, "FIFO"},
      {"a symbolic link loop",
       [](const std::string& path) { ::symlink(path.c_str(), path.c_str()); },
       "symbolic links"},
  };
  for (const Row& row : rows) {
    for (const bool onSignal : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (onSignal ? ", signal" : ", close box"));
      form2.reset();
      form1.reset();
      errors.clear();
      terminations = 0;
      std::error_code ignored;
      std::filesystem::remove_all(g.SettingsPath, ignored);
      row.make(g.SettingsPath);
      Start();
      StopTimers();
      testing::internal::CaptureStderr();
      if (onSignal) {
        form1->CloseOnSignal();
      } else {
        EXPECT_TRUE(form1->close());
      }
      const std::string standardError = testing::internal::GetCapturedStderr();
      EXPECT_EQ(terminations, 1);
      EXPECT_TRUE(form1->BuffersReleased());
      if (onSignal) {
        EXPECT_TRUE(errors.empty()) << errors.front().text;
        EXPECT_NE(standardError.find(row.reason), std::string::npos) << standardError;
        EXPECT_NE(standardError.find(g.SettingsPath), std::string::npos) << standardError;
      } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].text.find(row.reason), std::string::npos) << errors[0].text;
      }
      EXPECT_EQ(standardError.find("Invalid argument"), std::string::npos) << standardError;
      std::filesystem::remove_all(g.SettingsPath, ignored);
    }
  }
}

// Pixels of the constellation image that are neither its black nor its grid:
// the points of a window and the discs of the sync symbols.
int ConstellationPoints(TForm1& form) {
  const TCanvas& canvas = form.Image1->Canvas();
  int count = 0;
  for (int y = 0; y < canvas.Height(); ++y) {
    for (int x = 0; x < canvas.Width(); ++x) {
      const QRgb pixel = canvas.Pixel(x, y) | 0xFF000000u;
      count += pixel != colours::Black.rgb() && pixel != colours::GridGrey.rgb();
    }
  }
  return count;
}

// While the input counts as silent the view shows its empty grid, not the
// last window's clean clusters; the first new block brings the points back.
TEST_F(NoInputWindowTest, ConstellationShowsTheEmptyGridWhileNothingArrives) {
  Start();
  StopTimers();
  Prime();
  for (int block = 0; block < 3; ++block) FeedSignal();
  form1->Timer2Timer();
  EXPECT_GT(ConstellationPoints(*form1), 20);

  FakeNowMs += 1000;
  form1->Timer1Timer();
  ExpectNoInputShown();
  for (int tick = 0; tick < 3; ++tick) {
    form1->Timer2Timer();
    EXPECT_EQ(ConstellationPoints(*form1), 0) << "tick " << tick;
    EXPECT_EQ(form1->Image1->Canvas().Pixel(50, 10), colours::GridGrey.rgb());
  }

  FeedSignal();
  form1->Timer2Timer();
  EXPECT_GT(ConstellationPoints(*form1), 20);
}

}  // namespace
}  // namespace quillon
