#include "ui/unit1.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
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

// Client area as designed (design pixels).
constexpr int FormDesignWidth = 834;
constexpr int FormDesignHeight = 769;

// Controls that follow the window's edges keep their design distance to them.
constexpr int RichEditLeft = 22, RichEditTop = 416, RichEditWidth = 788, RichEditHeight = 323;
constexpr int RunningTimeLeft = 600, RunningTimeTop = 741, RunningTimeWidth = 170,
              RunningTimeHeight = 30;
// The "REC" mark in the free strip below the log area, by the left edge.
constexpr int RecordMarkLeft = 22, RecordMarkTop = 741, RecordMarkWidth = 60, RecordMarkHeight = 26;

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

// A caption: transparent, in the highlight-text colour, "Meiryo UI".
TLabel* MakeCaption(QWidget* parent, int left, int top, int width, int height, const QString& text,
                    int fontDesignPixels = 22) {
  auto* label = new TLabel(parent);
  PlaceDesign(*label, left, top, width, height);
  label->setFont(DesignFont(MeiryoUi, fontDesignPixels));
  label->SetFontColor(colours::White);
  label->SetText(text);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Captions size themselves to their text, as on the original platform: the
  // substituted font can be wider than the designed one, and is never cut off.
  label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
  return label;
}

// A box: opaque, white "Meiryo UI" on black, centred.
TLabel* MakeBox(QWidget* parent, int left, int top, int width, int height,
                const QString& text = QString()) {
  auto* label = new TLabel(parent);
  PlaceDesign(*label, left, top, width, height);
  label->setFont(DesignFont(MeiryoUi, 22));
  label->SetColor(colours::Black);
  label->SetFontColor(colours::White);
  label->SetText(text);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  return label;
}

TCGauge* MakeGauge(QWidget* parent, int left, int top, int width, int height) {
  auto* gauge = new TCGauge(parent);
  PlaceDesign(*gauge, left, top, width, height);
  gauge->SetForeColor(colours::Yellow);
  gauge->SetBackColor(colours::Grey);
  return gauge;
}

TCheckBox* MakeMainCheckBox(QWidget* parent, int left, int top, int width, int height,
                            const QString& text) {
  auto* box = new TCheckBox(parent, text);
  PlaceDesign(*box, left, top, width, height);
  box->setFont(DesignFont(MeiryoUi, 22));
  box->SetFontColor(colours::White);
  QPalette palette = box->palette();
  palette.setColor(QPalette::Disabled, QPalette::WindowText, colours::DimText);
  box->setPalette(palette);
  box->resize(std::max(box->width(), box->sizeHint().width()), box->height());
  return box;
}

// Widens a button whose caption the substituted font draws wider than the
// designed one, so that the caption keeps its design size: the button grows
// to the left down to `leftLimit` (the control before it), then to the right
// up to `rightLimit` (the window's edge).
void WidenButtonToCaption(TButton& button, int leftLimit, int rightLimit) {
  constexpr int CaptionPadding = 4;  // the button's frame on both sides
  const int needed = QFontMetrics(button.font()).horizontalAdvance(button.text()) + CaptionPadding;
  if (needed <= button.width()) return;
  const int left = std::max(leftLimit, button.x() + button.width() - needed);
  const int right = std::min(rightLimit, std::max(left + needed, button.x() + button.width()));
  button.setGeometry(left, button.y(), right - left, button.height());
}

}  // namespace

TForm1::TForm1(AppGlobals& globals) : QWidget(nullptr), G(globals) {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Quillon Decoder"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, colours::WindowGrey);
  palette.setColor(QPalette::WindowText, colours::DefaultText);
  setPalette(palette);
  setFont(DesignFont(MeiryoUi, 18));
  CreateControls();
  // A fixed size is what keeps a window manager from maximising the window;
  // the size still comes from the settings file. The Motif hints Qt writes
  // already leave maximising out, but openbox takes it away only from a window
  // that cannot be resized or cannot be moved.
  setFixedSize(Design(FormDesignWidth), Design(FormDesignHeight));
  LayoutAnchoredControls();
  SystemMove = [this] {
    if (QWindow* window = windowHandle()) window->startSystemMove();
  };
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
  Label16 = MakeCaption(this, 18, 16, 44, 28, QStringLiteral("入力"));
  Label15 = MakeBox(this, 72, 14, 440, 34);
  Button1 = new TButton(this, QStringLiteral("設定"));
  PlaceDesign(*Button1, 518, 16, 58, 34);
  Button1->setFont(DesignFont(MeiryoUi, 24));

  Label6 = MakeCaption(this, 18, 58, 154, 28, QStringLiteral("自動周波数制御"));
  Label14 = MakeBox(this, 194, 58, 96, 30);
  Label14->SetCursor(Qt::PointingHandCursor);
  Label14->SetHint(QStringLiteral("AFCモード切換"));
  Label19 = MakeBox(this, 300, 58, 12, 30);
  Label19->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label11 = MakeBox(this, 312, 58, 138, 30);
  Label11->setFont(DesignFont(MeiryoUi, 22, true));
  Label11->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label11->SetCursor(Qt::PointingHandCursor);
  Label11->SetHint(QStringLiteral("補正周波数リセット"));
  Label9 = MakeCaption(this, 456, 58, 66, 28, QStringLiteral("微調整"));
  Label9->SetVisible(false);
  Label20 = MakeBox(this, 456, 58, 120, 30);
  Label20->SetCursor(Qt::ArrowCursor);
  Label23 = MakeCaption(this, 524, 56, 28, 36, QStringLiteral("◀"), 28);
  Label23->SetCursor(Qt::PointingHandCursor);
  Label23->SetHint(QStringLiteral("-1Hz"));
  Label23->SetVisible(false);
  Label28 = MakeCaption(this, 548, 56, 28, 36, QStringLiteral("▶"), 28);
  Label28->SetCursor(Qt::PointingHandCursor);
  Label28->SetHint(QStringLiteral("+1Hz"));
  Label28->SetVisible(false);

  Label4 = MakeCaption(this, 18, 96, 44, 28, QStringLiteral("信号"));
  CGauge2 = MakeGauge(this, 72, 100, 440, 24);
  Label17 = MakeBox(this, 518, 100, 58, 24);
  Label17->setFont(DesignFont(MsPGothic, 24));
  Label5 = MakeCaption(this, 18, 130, 44, 28, QStringLiteral("品質"));
  CGauge1 = MakeGauge(this, 72, 134, 440, 24);
  Label18 = MakeBox(this, 518, 134, 58, 24);
  Label18->setFont(DesignFont(MsPGothic, 24));

  Label26 = MakeCaption(this, 33, 168, 98, 28, QStringLiteral("スクランブル"));
  Label27 = MakeCaption(this, 171, 168, 45, 28, QStringLiteral("CRC"));
  Label31 = MakeCaption(this, 344, 168, 126, 28, QStringLiteral("制御メッセージ"));
  Label21 = MakeBox(this, 28, 200, 106, 34);
  Label21->SetCursor(Qt::PointingHandCursor);
  Label21->SetHint(QStringLiteral("自動／固定の切替"));
  Label22 = MakeBox(this, 140, 200, 106, 34);
  Label22->setFont(DesignFont(MeiryoUi, 22, true));
  Label29 = MakeBox(this, 252, 200, 324, 34);
  Label33 = MakeCaption(this, 82, 238, 110, 28, QStringLiteral("製造者識別"));
  Label32 = MakeCaption(this, 364, 238, 88, 28, QStringLiteral("市区町村"));
  Label13 = MakeBox(this, 28, 272, 218, 34);
  Label12 = MakeBox(this, 252, 272, 324, 34);

  Label10 = MakeCaption(this, 16, 320, 44, 28, QStringLiteral("出力"));
  Label2 = MakeBox(this, 72, 320, 355, 34);
  TrackBar1 = new TTrackBar(this, 0, 300);
  PlaceDesign(*TrackBar1, 427, 312, 162, 44);
  TrackBar1->SetPosition(100);
  Label3 = MakeCaption(this, 16, 368, 44, 28, QStringLiteral("音声"));
  CGauge19 = MakeGauge(this, 72, 368, 246, 30);
  Label7 = MakeBox(this, 328, 368, 99, 30);
  Label8 = MakeBox(this, 444, 368, 132, 30, QStringLiteral("VOL 100"));
  Label8->SetCursor(Qt::PointingHandCursor);
  Label8->SetHint(QStringLiteral("音量100に変更"));
  Label43 = MakeBox(this, 614, 368, 20, 30, QStringLiteral("S"));
  Label43->SetHint(QStringLiteral("同期バースト受信"));
  Label44 = MakeBox(this, 638, 368, 20, 30, QStringLiteral("B"));
  Label44->SetHint(QStringLiteral("報知情報受信"));
  Label30 = MakeBox(this, 662, 368, 20, 30, QStringLiteral("T"));
  Label30->SetHint(QStringLiteral("トラフィックチャネル受信"));
  Label46 = MakeBox(this, 686, 368, 20, 30, QStringLiteral("F"));
  Label46->SetHint(QStringLiteral("高速付随制御受信"));
  Button2 = new TButton(this, QStringLiteral("ログクリア"));
  PlaceDesign(*Button2, 720, 368, 90, 32);
  Button2->setFont(DesignFont(MeiryoUi, 22));
  WidenButtonToCaption(*Button2, Label46->x() + Label46->width() + 2, Design(FormDesignWidth) - 2);

  PopupMenu2 = new QMenu(this);
  N4 = new TMenuItem(PopupMenu2, QStringLiteral("コンスタレーション表示"), true, true);
  N5 = new TMenuItem(PopupMenu2, QStringLiteral("同期信号強調表示"), true, true);
  PopupMenu2->addAction(N4);
  PopupMenu2->addAction(N5);

  Image1 = new TImage(this, ConstellationImagePixels, ConstellationImagePixels);
  PlaceDesign(*Image1, 610, 14, 200, 200);
  Image1->setCursor(Qt::PointingHandCursor);
  Image1->SetHint(QStringLiteral("右クリックでメニュー表示"));
  Image1->PopupMenu = PopupMenu2;
  Label34 = MakeCaption(this, 635, 104, 144, 26, QStringLiteral("コンスタ表示OFF"), 21);
  Label34->SetFontColor(colours::Silver);
  Label34->SetCursor(Qt::PointingHandCursor);
  Label34->SetHint(QStringLiteral("右クリックでメニュー表示"));
  Label34->PopupMenu = PopupMenu2;
  Label34->SetVisible(false);
  // Kept centred over the image whatever the text's width.
  Label34->move(Image1->geometry().center().x() - Label34->width() / 2 + 1, Label34->y());

  Label39 = MakeCaption(this, 650, 224, 124, 28, QStringLiteral("表示する情報"));
  CheckBox3 = MakeMainCheckBox(this, 614, 256, 182, 34, QStringLiteral("報知情報"));
  CheckBox2 = MakeMainCheckBox(this, 614, 290, 182, 34, QStringLiteral("制御メッセージ"));
  CheckBox1 = MakeMainCheckBox(this, 614, 324, 190, 34, QStringLiteral("メッセージ詳細"));
  // The settings' defaults, until the settings file says otherwise.
  for (TCheckBox* box : {CheckBox1, CheckBox2, CheckBox3}) box->setChecked(true);

  RichEdit1 = new TRichEdit(this);
  RichEdit1->setFont(DesignFont(MsGothic, 24));
  QPalette richPalette = RichEdit1->palette();
  richPalette.setColor(QPalette::Base, colours::Black);
  richPalette.setColor(QPalette::Text, colours::White);
  RichEdit1->setPalette(richPalette);
  RichEdit1->setPlainText(QStringLiteral("RichEdit1"));

  Label1 = new TLabel(this);
  Label1->setFont(DesignFont(MsPGothic, 26));
  Label1->SetColor(colours::WindowGrey);
  Label1->SetFontColor(colours::Grey);
  Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label1->SetVisible(false);

  RecordMark = new TLabel(this);
  RecordMark->setFont(DesignFont(MeiryoUi, 20, true));
  RecordMark->SetFontColor(colours::Red);
  RecordMark->SetText("REC");
  RecordMark->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  RecordMark->SetVisible(false);

  PopupMenu1 = new QMenu(this);
  N2 = new TMenuItem(PopupMenu1, QStringLiteral("設定"), false, false);
  N3 = new TMenuItem(PopupMenu1, QStringLiteral("バージョン情報"), false, false);
  N1 = new TMenuItem(PopupMenu1, QStringLiteral("終了"), false, false);
  PopupMenu1->addAction(N2);
  PopupMenu1->addAction(N3);
  PopupMenu1->addAction(N1);
  N6 = new TMenuItem(PopupMenu1, QString::fromUtf8(RecordMenuCaption), true, false);
  // Apart from "終了": a click a little off the one must not do the other.
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(N6);
  N7 = new TMenuItem(PopupMenu1, QStringLiteral("スペクトル"), true, false);
  PopupMenu1->addAction(N7);

  SpectrumForm = std::make_unique<SpectrumWindow>();
  SpectrumForm->OnClosed = [this] { SpectrumWindowClosed(); };

  Timer1 = new TTimer(this, 10, true);
  Timer2 = new TTimer(this, 80, true);
  Timer3 = new TTimer(this, 1000, false);

  Button1->OnClick = [this] { Button1Click(); };
  Label14->OnClick = [this] { Label14Click(); };
  Label11->OnClick = [this] { Label11Click(); };
  Label23->OnClick = [this] { Label23Click(); };
  Label23->OnDblClick = [this] { Label23Click(); };
  Label28->OnClick = [this] { Label28Click(); };
  Label28->OnDblClick = [this] { Label28Click(); };
  TrackBar1->OnChange = [this] { TrackBar1Change(); };
  Label8->OnClick = [this] { Label8Click(); };
  CheckBox2->OnClick = [this] { CheckBox2Click(); };
  N1->OnClick = [this] { N1Click(); };
  N2->OnClick = [this] { N2Click(); };
  N3->OnClick = [this] { N3Click(); };
  N4->OnClick = [this] { N4Click(); };
  N5->OnClick = [this] { N5Click(); };
  N6->OnClick = [this] { N6Click(); };
  N7->OnClick = [this] { N7Click(); };
  Timer1->OnTimer = [this] { Timer1Timer(); };
  Timer2->OnTimer = [this] { Timer2Timer(); };
  Timer3->OnTimer = [this] { Timer3Timer(); };
}

// ---- Start-up and shutdown

void TForm1::FormShow() {
  // The receiver's own steps (settings, filter, tables, sync references, the
  // devices opened, the correction back to 0) come first; nothing below
  // depends on their order.
  WatchTickWake();
  const LoadedSettings loaded = StartUp(G);
  ShowLoadedSettings(*this, *Form2, loaded);
  // Brought onto the screens there are now; the next save keeps the result.
  // The frame's size is known only once the window manager has framed the
  // window: the size that fits the screen is checked again then.
  KeepOnScreen();
  KeepOnScreenOnceFramed(FrameWaitTries);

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
  if (!Shutdown(G, CurrentPlacement(*this, *Form2), error)) ReportCloseError(error);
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
  const int fd = WakeTickOnBlocks(G);
  if (fd < 0) return;  // the sound layer cannot tell: Timer1 polls
  tickWake_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(tickWake_.get(), &QSocketNotifier::activated, this, [this] {
    TakeTickWake(G);
    Timer1->Wake();
  });
}

void TForm1::Timer1Timer() {
  const TickResult result = Tick(G);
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
  if (const std::optional<DeviceLists> lists = RefreshDevices(G)) {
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
  if (button == Qt::RightButton) return;
  if (SystemMove) SystemMove();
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
  ShowInformationBox(QString::fromUtf8(text), QStringLiteral("バージョン情報"));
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
  if (KnownFrameMargins(*this).has_value() || triesLeft <= 0) {
    KeepOnScreen();
    return;
  }
  QTimer::singleShot(50, this, [this, triesLeft] { KeepOnScreenOnceFramed(triesLeft - 1); });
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

void TForm1::LayoutAnchoredControls() {
  const int designWidth = Design(FormDesignWidth);
  const int designHeight = Design(FormDesignHeight);
  const int richRightGap = designWidth - Design(RichEditLeft) - Design(RichEditWidth);
  const int richBottomGap = designHeight - Design(RichEditTop) - Design(RichEditHeight);
  RichEdit1->setGeometry(Design(RichEditLeft), Design(RichEditTop),
                         std::max(0, width() - Design(RichEditLeft) - richRightGap),
                         std::max(0, height() - Design(RichEditTop) - richBottomGap));
  Label1->setGeometry(width() - (designWidth - Design(RunningTimeLeft)),
                      height() - (designHeight - Design(RunningTimeTop)), Design(RunningTimeWidth),
                      Design(RunningTimeHeight));
  RecordMark->setGeometry(Design(RecordMarkLeft), height() - (designHeight - Design(RecordMarkTop)),
                          Design(RecordMarkWidth), Design(RecordMarkHeight));
}

}  // namespace quillon
