// The main window's handlers: start-up and shutdown, the ticks, the clicks and
// menus, and the window's events. Its controls are built in unit1_build.cpp.
#include "ui/unit1.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "app/program_info.h"
#include "ui/block_texts.h"
#include "ui/constellation_view.h"
#include "ui/settings_windows.h"
#include "ui/unit2.h"
#include "ui/window_frame.h"

namespace quillon {

namespace {

// The libraries the program is linked with and their licences, for the version box.
constexpr char LinkedLibrariesText[] =
    "このプログラムが使用しているライブラリ:\n"
    "Qt 6 (LGPL v3)\n"
    "libpulse (LGPL v2.1 以降)\n"
    "libsndfile (LGPL v2.1 以降)\n";

// How long start-up waits for the window manager's frame (50 ms a try).
constexpr int FrameWaitTries = 40;

const QColor& MeterQColor(MeterColour colour) {
  switch (colour) {
    case MeterColour::Lime:
      return colours::Lime;
    case MeterColour::Yellow:
      return colours::Yellow;
    case MeterColour::Red:
      break;
  }
  return colours::Red;
}

}  // namespace

// ---- Start-up and shutdown

void TForm1::FormShow() {
  // The receiver's own steps (settings, filter, tables, sync references, the
  // devices opened, the correction back to 0) come first; nothing below
  // depends on their order.
  const LiveStart start = Live.Start();
  WatchTickWake();
  ShowLoadedSettings(*this, *Form2, start.Loaded);
  // Brought onto the screens there are now; the next save keeps the result.
  // The frame's size is known only once the window manager has framed the
  // window: the size that fits the screen is checked again then.
  KeepOnScreen();
  KeepOnScreenOnceFramed(FrameWaitTries);
  // The settings dialog too, though hidden: the next save writes its place
  // whether or not it was opened.
  quillon::KeepOnScreen(*Form2, {0, 0, Form2->width(), Form2->height()});

  SetVersionText(G, ProjectVersion());

  Timer1->SetEnabled(false);
  Timer2->SetEnabled(false);
  Timer3->SetEnabled(false);

  RichEdit1->Clear();
  ApplyStartUpLooks();

  Form2->CheckBox1->SetChecked(true);
  Form2->Edit1->SetEnabled(false);
  Form2->Button2->SetEnabled(false);
  for (TCheckBox* box : {Form2->CheckBox1, Form2->CheckBox2, Form2->CheckBox3, Form2->CheckBox4,
                         Form2->CheckBox5, Form2->CheckBox6}) {
    box->SetEnabled(false);
  }
  Form2->UpDown3->SetEnabled(false);

  Timer3->SetEnabled(true);
  Label1->SetText("");

  char versionLabel[300];
  std::snprintf(versionLabel, sizeof versionLabel, "%s\nVer.%s", ApplicationTitle, G.Display.VersionText);
  Form2->Label19->SetText(versionLabel);
  Form2->Edit2->SetText(QString::fromUtf8(G.Display.VersionText));

  TCanvas& canvas = Image1->Canvas();
  canvas.SetBrushColor(colours::Black);
  canvas.FillRect(0, 0, ConstellationImagePixels, ConstellationImagePixels);
  Image1->Changed();

  Timer1->SetEnabled(true);
  Timer2->SetEnabled(true);
  Timer3->SetEnabled(true);

  Form2->ReadScrambleValue();

  for (TLabel* label : {Label11, Label12, Label13, Label21, Label22}) label->SetText("");

  N5->SetChecked(G.Receiver.State.SyncHighlightOff == 0);
  SetConstellationView(G, N4->Checked());
  Timer2->SetEnabled(G.Display.ConstellationViewOn);
  Label34->SetVisible(!Timer2->Enabled());

  if (Form2->CheckBox1->Checked()) Form2->ApplyFixedScramble();

  // The spectrum window takes its place and view from the file, and opens
  // with the main window when it was open at the last exit.
  ShowSpectrumWindow(StoredSpectrumWindow(G));
}

void TForm1::ShowSpectrumWindow(const SpectrumWindowSettings& stored) {
  SpectrumWindow& window = *SpectrumForm;
  const WindowBounds bounds = StoredBoundsWithinReach(
      {stored.Left, stored.Top, stored.Width, stored.Height}, SpectrumWindowDefaultBounds);
  window.resize(bounds.ClientWidth, bounds.ClientHeight);
  PlaceFrame(window, bounds.Left, bounds.Top);
  window.SetSpan(stored.SpanHz);
  window.SetLevelRange(stored.MinDb, stored.MaxDb);
  N7->SetChecked(SpectrumOpen(G));
  if (SpectrumOpen(G)) N7Click();
}

void TForm1::ApplyStartUpLooks() {
  for (TLabel* label : {Label12, Label13}) {
    label->SetText("");
    label->SetColor(colours::DimmedGrey);
  }
  Label21->SetText("");
  Label21->SetColor(colours::DimmedGrey);
  Label21->SetShowHint(false);
  Label21->SetCursor(Qt::ArrowCursor);
  for (TLabel* label : {Label22, Label29}) {
    label->SetText("");
    label->SetColor(colours::DimmedGrey);
  }
  for (TLabel* label : {Label2, Label7}) {
    label->SetColor(colours::DimmedGrey);
    label->SetFontColor(colours::DimText);
  }
  Label8->SetColor(colours::DimmedGrey);
  Label8->SetFontColor(colours::DimText);
  Label8->SetShowHint(false);
  Label8->SetCursor(Qt::ArrowCursor);
  for (TLabel* label : {Label30, Label43, Label44, Label46}) {
    label->SetColor(colours::DimmedGrey);
    label->SetFontColor(colours::DimText);
  }
  for (TLabel* label : {Label10, Label3, Label26, Label27, Label31, Label32, Label33, Label39}) {
    label->SetFontColor(colours::DimmedGrey);
  }
  CheckBox1->SetEnabled(false);
  CheckBox2->SetEnabled(false);
  CheckBox3->SetEnabled(false);
  Button2->SetEnabled(false);
  TrackBar1->SetEnabled(false);
}

void TForm1::FormCloseQuery(bool& canClose) {
  // The timers stop first, so that no tick can run on closed devices.
  Timer1->SetEnabled(false);
  Timer2->SetEnabled(false);
  Timer3->SetEnabled(false);
  canClose = true;
  // After a fatal error the program ends as it stands: a close that comes
  // while its message is open (a signal) saves nothing either.
  if (fatalStopped_) return;
  std::string error;
  if (!Live.Stop(CurrentPlacement(*this, *Form2), error)) ReportCloseError(error);
  if (!ReadScrambleForSave(*Form2, error)) ReportCloseError(error);
}

void TForm1::ReportCloseError(const std::string& error) const {
  // A logout or a service stop must not wait for a click that never comes.
  if (closingOnSignal_) {
    std::fprintf(stderr, "quillon-decoder: %s\n", error.c_str());
    std::fflush(stderr);
    return;
  }
  ShowSaveError(error);
}

void TForm1::CloseOnSignal() {
  closingOnSignal_ = true;
  // The window system's pending events are taken in first, so that a move the
  // window manager made just before the signal is the position saved.
  QGuiApplication::sync();
  close();
}

void TForm1::BringToFront() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

// ---- The processing tick

// Timer1 polls every 10 ms only while something is due that no wake-up
// announces (the rings being primed, a block already waiting); otherwise it
// sleeps until the sound layer reports a block or the input watch falls due.
// A 100 Hz wake-up of the whole message loop costs more than the block chain.
void TForm1::WatchTickWake() {
  const int fd = Live.WakeFd();
  if (fd < 0) return;  // the sound layer cannot tell: Timer1 polls
  tickWake_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(tickWake_.get(), &QSocketNotifier::activated, this, [this] {
    Live.TakeWake();
    Timer1->Wake();
  });
}

void TForm1::Timer1Timer() {
  const TickResult& result = Live.Tick();
  // The message comes before the block's displays, as the guarded step stands
  // before them in the tick.
  if (result.Error.Step != FatalStep::None) StopOnFatalError(result.Error.Message);
  if (result.BlockProcessed) ApplyBlockDisplay(result.Block);
  if (result.MetersChanged) ApplyMeters(result.Meters);
  if (result.InputStateChanged || result.InputRateChanged) {
    ShowDeviceIndicators(CurrentDeviceIndicators(G));
  }
  if (result.InputStateChanged) SpectrumForm->SetInputMissing(result.NoInput);
  if (result.SpectrumUpdated) SpectrumForm->ShowBlock(LatestSpectrum(G));
  ReportRecordingFailure();
  Timer1->Sleep(result.SleepMs);
}

void TForm1::ReportRecordingFailure() {
  const std::optional<std::string> failure = TakeRecordingFailure(G);
  if (!failure) return;
  ShowRecording(false);
  // Shown after the tick has returned; the ticks go on while the box is open.
  const QString text = QString::fromStdString(*failure);
  QTimer::singleShot(0, this,
                     [text] { ShowErrorMessage(text, QString::fromUtf8(ApplicationTitle)); });
}

void TForm1::ShowRecording(bool recording) {
  N6->SetChecked(recording);
  RecordMark->SetVisible(recording);
  RecordFile->SetVisible(recording);
  if (!recording) return;
  // The file's name beside the mark; its folder too in the hint of both.
  const QFileInfo file(QString::fromStdString(G.Recording.Recorder->Path()));
  recordFileName_ = file.fileName();
  const QString hint = QStringLiteral("録音中: %1\nフォルダ: %2")
                           .arg(file.fileName(), QDir::toNativeSeparators(file.absolutePath()));
  RecordMark->SetHint(hint);
  RecordFile->SetHint(hint);
  ShowRecordFileName();
}

void TForm1::ShowRecordFileName() {
  // Shortened in the middle when the strip is too narrow for the whole name.
  RecordFile->SetText(QFontMetrics(RecordFile->font())
                          .elidedText(recordFileName_, Qt::ElideMiddle, RecordFile->width()));
}

void TForm1::N6Click() {
  if (!N6->Checked()) {
    StopRecording(G);
    ShowRecording(false);
    return;
  }
  std::string message;
  const bool started = StartRecording(G, std::time(nullptr), message);
  ShowRecording(started);
  if (!started) {
    ShowErrorMessage(QString::fromStdString(message), QString::fromUtf8(ApplicationTitle));
  }
}

void TForm1::N7Click() {
  SpectrumWindow& window = *SpectrumForm;
  if (!N7->Checked()) {
    CloseSpectrum(G);
    window.hide();
    return;
  }
  OpenSpectrum(G);
  window.SetInputMissing(G.Watch.NoInput);
  window.show();
  window.raise();
  quillon::KeepOnScreen(window, SpectrumWindowDefaultBounds);
  quillon::KeepOnScreenOnceFramed(window, SpectrumWindowDefaultBounds, FrameWaitTries);
}

void TForm1::SpectrumWindowClosed() {
  CloseSpectrum(G);
  N7->SetChecked(false);
}

void TForm1::ApplyBlockDisplay(const BlockResult& block) {
  BlockTexts texts;
  FormatBlockTexts(block, texts);
  Label11->SetColor(colours::Black);
  Label11->SetFontColor(colours::White);
  Label20->SetColor(colours::Black);
  Label20->SetFontColor(colours::White);
  Label20->SetText(texts.TrackingText);
  if (texts.CorrectionTextSet) Label11->SetText(texts.CorrectionText);

  Label19->SetColor(colours::Red);
  Label19->SetFontColor(colours::Black);

  Label9->SetVisible(texts.ManualLayout);
  Label20->SetVisible(!texts.ManualLayout);
  Label23->SetVisible(texts.ManualLayout);
  Label28->SetVisible(texts.ManualLayout);
}

void TForm1::ApplyMeters(const MeterReadings& meters) {
  MeterTexts texts;
  FormatMeterTexts(meters, texts);
  CGauge1->SetForeColor(MeterQColor(meters.QualityColour));
  CGauge1->SetProgress(meters.QualityPercent);
  Label18->SetText(texts.QualityText);
  CGauge2->SetForeColor(MeterQColor(meters.SignalColour));
  CGauge2->SetProgress(meters.SignalLevel);
  Label17->SetText(texts.SignalText);
}

void TForm1::ShowDeviceIndicators(const DeviceIndicators& indicators) {
  const auto shown = [](const std::string& name) {
    return name.empty() ? QString::fromUtf8(NoDeviceText) : QString::fromStdString(name);
  };
  // A long name is cut short ("…") so that it, and the no-input mark after it,
  // fit the box whole; the full name is the box's hint.
  const QString input = shown(indicators.Input);
  const QString mark = indicators.NoInput ? QString::fromUtf8(NoInputMark) : QString();
  const QFontMetrics metrics(Label15->font());
  const int room = Label15->contentsRect().width() - metrics.horizontalAdvance(mark) - 2;
  Label15->SetText(metrics.elidedText(input, Qt::ElideRight, std::max(0, room)) + mark);
  Label15->SetFontColor(indicators.NoInput ? colours::Red : colours::White);
  Label15->SetHint(indicators.SlowInput ? input + QStringLiteral("\n%1 (%2%)")
                                                      .arg(QString::fromUtf8(SlowInputHint))
                                                      .arg(indicators.InputRatePercent)
                                        : input);
  Label2->SetText(shown(indicators.Output));
}

void TForm1::StopOnFatalError(const char* message) {
  fatalStopped_ = true;
  Timer1->SetEnabled(false);
  Timer2->SetEnabled(false);
  Timer3->SetEnabled(false);
  ShowErrorMessage(QString::fromUtf8(message));
  TerminateApplication();
}

// ---- The display tick and the running-time counter

void TForm1::Timer2Timer() {
  if (G.Streams.Released) return;
  const SampleBuffers& buffers = *G.Receiver.Buffers;
  const int phase = TakeDisplayPhase(G);
  // While nothing arrives, the last window's points would pass for reception:
  // the empty grid until a block is processed again (it restarts the phase).
  if (G.Watch.NoInput) {
    DrawEmptyConstellation(Image1->Canvas());
  } else {
    DrawConstellation(Image1->Canvas(), buffers.ConstellationI, buffers.ConstellationQ, phase,
                      G.Receiver.State.SyncHighlightOff);
  }
  Image1->Changed();

  CGauge19->SetForeColor(colours::Lime);
  VoiceRow row;
  ComputeVoiceRow(phase >= 0 && phase < 3 ? VoiceLevel[phase] : 0.0, row);
  CGauge19->SetProgress(row.Progress);
  Label7->SetText(row.Text);
}

void TForm1::Timer3Timer() {
  char text[64];
  FormatRunningTime(CountSecond(G), text);
  Label1->SetText(text);
  // Once a second: the device lists, when the sound layer has new ones.
  if (const std::optional<DeviceLists> lists = Live.FollowDevices()) {
    ShowDeviceLists(*Form2, *lists);
    ShowDeviceIndicators(CurrentDeviceIndicators(G));
  }
}

// ---- Commands

void TForm1::ApplyAfcIndicator(AfcMode afcMode) {
  if (afcMode == AfcMode::On) {
    Label14->SetColor(colours::Lime);
    Label14->SetFontColor(colours::Black);
    Label14->SetText("AFC ON");
  } else if (afcMode == AfcMode::Hold) {
    Label14->SetColor(colours::Orange);
    Label14->SetFontColor(colours::Black);
    Label14->SetText("AFC->L");
  } else {
    Label14->SetColor(colours::Black);
    Label14->SetFontColor(colours::White);
    Label14->SetText("AFC OFF");
  }
}

void TForm1::Label14Click() { ApplyAfcIndicator(ToggleAfc(G)); }

void TForm1::Label11Click() {
  ResetCorrection(G);
  Label11->SetText("0 Hz ");
}

void TForm1::Label23Click() { StepCorrection(G, -1); }

void TForm1::Label28Click() { StepCorrection(G, +1); }

void TForm1::TrackBar1Change() {
  char text[32];
  std::snprintf(text, sizeof text, "VOL %3d", TrackBar1->Position());
  Label8->SetText(text);
}

void TForm1::Label8Click() { TrackBar1->SetPosition(100); }

void TForm1::FormMouseDown(Qt::MouseButton button) {
  // The right button opens the context menu. A move started by the same press
  // would race it for the pointer (the window manager grabs it for the move):
  // the menu opened only now and then, and the window stayed on the pointer.
  moveAsked_ = false;
  if (button == Qt::RightButton) return;
  if (SystemMove) {
    SystemMove();
    moveAsked_ = true;
  }
}

void TForm1::OnMouseLeave() {
  if (Form2 == nullptr) return;
  Form2->Edit5->SetText(QString::asprintf("%i", Top()));
  Form2->Edit6->SetText(QString::asprintf("%i", Left()));
}

void TForm1::CheckBox2Click() { CheckBox1->SetEnabled(CheckBox2->Checked()); }

void TForm1::OpenSettingsDialog() {
  Form2->Edit5->SetText(QString::asprintf("%i", Top()));
  Form2->Edit6->SetText(QString::asprintf("%i", Left()));
  Form2->show();
  Form2->raise();
  Form2->activateWindow();
  Form2->Edit1->SetText(QString::asprintf("%i", G.Receiver.State.ScrambleValue));
}

void TForm1::Button1Click() { OpenSettingsDialog(); }

void TForm1::N2Click() { OpenSettingsDialog(); }

void TForm1::ShowVersionBox() {
  char text[1024];
  std::snprintf(text, sizeof text,
                "Quillon Decoder\nVersion: %s\n\n"
                "本ソフトウェアは、OpenSSL ライブラリを使用しています。\n"
                "本ソフトウェアは、Jansson ライブラリを使用しています。\n\n\n",
                G.Display.VersionText);
  // The lines above are the box's fixed text; what follows names the libraries
  // this program is linked with, as their licences ask.
  ShowInformationBox(QString::fromUtf8(text) + QString::fromUtf8(LinkedLibrariesText),
                     QStringLiteral("バージョン情報"));
}

void TForm1::N3Click() { ShowVersionBox(); }

void TForm1::N1Click() {
  StopRecording(G);
  SaveSettings(*this, *Form2, G);
  TerminateApplication();
}

void TForm1::N4Click() {
  SetConstellationView(G, N4->Checked());
  if (G.Display.ConstellationViewOn) {
    Timer2->SetEnabled(true);
    Label34->SetVisible(false);
    // Kept centred over the image whatever the text's width.
    Label34->move(Image1->geometry().center().x() - Label34->width() / 2 + 1, Label34->y());
  } else {
    Timer2->SetEnabled(false);
    TCanvas& canvas = Image1->Canvas();
    canvas.SetBrushColor(colours::Black);
    canvas.FillRect(0, 0, ConstellationImagePixels, ConstellationImagePixels);
    Image1->Changed();
    Label34->SetVisible(true);
  }
}

void TForm1::N5Click() { SetSyncHighlight(G, N5->Checked()); }

// ---- Window geometry and events

// pos() is the frame's corner once the window manager has framed the window,
// and the client area's before (then the two are one).
int TForm1::Top() const { return y(); }
int TForm1::Left() const { return x(); }
void TForm1::SetTop(int top) { PlaceFrame(*this, x(), top); }
void TForm1::SetLeft(int left) { PlaceFrame(*this, left, y()); }

void TForm1::SetClientWidth(int width) {
  const QPoint corner = pos();
  setFixedSize(width, height());
  PlaceFrame(*this, corner.x(), corner.y());
}

void TForm1::SetClientHeight(int height) {
  const QPoint corner = pos();
  setFixedSize(width(), height);
  PlaceFrame(*this, corner.x(), corner.y());
}

void TForm1::KeepOnScreen() { quillon::KeepOnScreen(*this, MainWindowDefaultBounds); }

void TForm1::KeepOnScreenOnceFramed(int triesLeft) {
  quillon::KeepOnScreenOnceFramed(*this, MainWindowDefaultBounds, triesLeft);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (startedUp_ || event->spontaneous()) return;
  startedUp_ = true;
  FormShow();
}

void TForm1::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  FormCloseQuery(canClose);
  if (!canClose) {
    event->ignore();
    return;
  }
  event->accept();
  if (Form2 != nullptr) Form2->hide();
  // Hidden, not closed: the spectrum stays open in the file just saved.
  SpectrumForm->hide();
  TerminateApplication();
}

void TForm1::mousePressEvent(QMouseEvent* event) {
  // Only presses over the background arrive here: controls take their own.
  FormMouseDown(event->button());
  event->accept();
}

void TForm1::mouseReleaseEvent(QMouseEvent* event) {
  // Once the window manager has begun the move it holds the pointer, and the
  // release goes to it. One that comes here came first (a quick click, a
  // touchpad's tap): the move would begin after it and wait for a release
  // that has already been.
  if (moveAsked_) {
    moveAsked_ = false;
    if (CancelSystemMove) CancelSystemMove();
  }
  event->accept();
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
  PopupMenu1->exec(event->globalPos());
  event->accept();
}

void TForm1::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) OnMouseLeave();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutAnchoredControls();
}

}  // namespace quillon
