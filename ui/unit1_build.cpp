// The main window built at design pixels: its controls, their places and
// looks, and the controls that follow the window's edges when it is resized.
#include <QFontMetrics>
#include <QWindow>
#include <algorithm>

#include "ui/constellation_view.h"
#include "ui/unit1.h"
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

TForm1::TForm1(AppGlobals& globals)
    : QWidget(nullptr), G(globals), Live(globals, SavedDevices{}) {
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
  CancelSystemMove = [this] { quillon::CancelSystemMove(*this); };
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

  // A red box the strip's height with "REC" in white: seen at a glance.
  RecordMark = new TLabel(this);
  RecordMark->setFont(DesignFont(MeiryoUi, 22, true));
  RecordMark->SetColor(colours::Red);
  RecordMark->SetFontColor(colours::White);
  RecordMark->SetText("REC");
  RecordMark->setAlignment(Qt::AlignCenter);
  RecordMark->SetVisible(false);
  RecordFile = new TLabel(this);
  RecordFile->setFont(DesignFont(MeiryoUi, 22));
  RecordFile->SetFontColor(colours::White);
  RecordFile->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  RecordFile->SetVisible(false);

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
  const int recordTop = height() - (designHeight - Design(RecordMarkTop));
  RecordMark->setGeometry(Design(RecordMarkLeft), recordTop, Design(RecordMarkWidth),
                          Design(RecordMarkHeight));
  // The file's name from beside the mark up to the running time's place.
  const int fileLeft = Design(RecordMarkLeft + RecordMarkWidth + 10);
  RecordFile->setGeometry(fileLeft, recordTop, std::max(0, Label1->x() - Design(10) - fileLeft),
                          Design(RecordMarkHeight));
  ShowRecordFileName();
}

}  // namespace quillon
