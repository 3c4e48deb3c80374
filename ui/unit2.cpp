/*
 * Builds the settings dialog's widgets once, in the constructor, and routes what the user does
 * with them to handlers of the same object. Control starts at a widget's callback or signal, or at
 * a key press that is turned into a button click. A show requested by the program first brings the
 * dialog onto a screen, then has FormShow refill the boxes. The main window reaches the dialog
 * through Form1.Form2, which is set when construction ends and cleared in the destructor.
 */
#include "ui/unit2.h"

#include <QKeyEvent>
#include <QShowEvent>

#include "ui/unit1.h"
#include "ui/window_frame.h"

namespace quillon {

namespace {

// Client area of the dialog, design pixels.
constexpr int DialogDesignWidth = 700;
constexpr int DialogDesignHeight = 808;

}  // namespace

// Owned by the main window, like the original's secondary form: it has no
// task-bar button of its own and stays above the main window.
TForm2::TForm2(TForm1& form1, AppGlobals& globals)
    : QWidget(&form1, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      Form1(form1),
      G(globals) {
  setWindowTitle(QStringLiteral("設定"));
  setFixedSize(Design(DialogDesignWidth), Design(DialogDesignHeight));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, colours::WindowGrey);
  palette.setColor(QPalette::WindowText, colours::White);
  // Setting a role without naming a group writes it to all groups, so the disabled shade has to
  // follow the general white or it would be overwritten.
  palette.setColor(QPalette::Disabled, QPalette::WindowText, colours::DimText);
  setPalette(palette);
  setFont(DesignFont(MeiryoUi, 22));
  CreateControls();
  // Done last, so that code reaching the dialog through the main window finds the control pointers
  // already set.
  Form1.Form2 = this;
}

TForm2::~TForm2() {
  // If another TForm2 has registered itself since, the pointer is no longer this one's to clear.
  if (Form1.Form2 == this) Form1.Form2 = nullptr;
}

void TForm2::CreateControls() {
  // Group frames first, so that the controls placed over them stay on top.
  GroupBox1 = new TGroupBox(this, QStringLiteral(" メインウィンドウ位置微調整 "));
  // Frames and controls are all children of the dialog, so coordinates count from the dialog's
  // corner and moving a frame does not carry its controls along. This one spans 8 to 104
  // vertically; Edit5, at 46 with height 40, ends at 86 and stays inside.
  PlaceDesign(*GroupBox1, 16, 8, 668, 96);
  GroupBox2 = new TGroupBox(this, QStringLiteral(" 入力デバイス選択  "));
  PlaceDesign(*GroupBox2, 16, 156, 668, 92);
  GroupBox3 = new TGroupBox(this, QStringLiteral(" 出力デバイス選択  "));
  PlaceDesign(*GroupBox3, 16, 256, 668, 92);
  GroupBox4 = new TGroupBox(this, QStringLiteral(" 入力フォーマット選択 "));
  PlaceDesign(*GroupBox4, 16, 356, 668, 128);
  GroupBox5 = new TGroupBox(this, QStringLiteral(" ファイル出力 "));
  PlaceDesign(*GroupBox5, 16, 492, 668, 128);
  GroupBox6 = new TGroupBox(this, QString());
  PlaceDesign(*GroupBox6, 16, 628, 668, 104);

  LabelX = new TLabel(this);
  LabelX->SetText("X");
  PlaceDesign(*LabelX, 40, 50, 24, 36);
  Edit5 = new TEdit(this);
  PlaceDesign(*Edit5, 68, 46, 140, 40);
  Edit5->SetNumbersOnly(true);
  UpDown1 = new TUpDown(this, Edit5, 0, 9999);
  PlaceDesign(*UpDown1, 208, 46, 32, 40);
  LabelY = new TLabel(this);
  LabelY->SetText("Y");
  PlaceDesign(*LabelY, 300, 50, 24, 36);
  Edit6 = new TEdit(this);
  PlaceDesign(*Edit6, 328, 46, 140, 40);
  Edit6->SetNumbersOnly(true);
  UpDown2 = new TUpDown(this, Edit6, 0, 9999);
  PlaceDesign(*UpDown2, 468, 46, 32, 40);

  CheckBox6 = new TCheckBox(this, QStringLiteral("起動時に更新確認"));
  PlaceDesign(*CheckBox6, 24, 112, 400, 36);

  ComboBox1 = new TComboBox(this);
  PlaceDesign(*ComboBox1, 36, 196, 628, 40);
  ComboBox6 = new TComboBox(this);
  PlaceDesign(*ComboBox6, 36, 296, 628, 40);

  RadioButton1 = new TRadioButton(this, QStringLiteral("I/Q入力 (I=Lch Q=Rch)"));
  // Qt makes radio buttons with the same parent exclude each other by default, so these four need
  // no button group; a further one created on the dialog would join them.
  PlaceDesign(*RadioButton1, 36, 394, 310, 36);
  RadioButton2 = new TRadioButton(this, QStringLiteral("Q/I入力 (Q=Lch I=Rch)"));
  PlaceDesign(*RadioButton2, 356, 394, 320, 36);
  RadioButton3 = new TRadioButton(this, QStringLiteral("IF入力 (+12kHz Lch使用)"));
  PlaceDesign(*RadioButton3, 36, 436, 310, 36);
  RadioButton4 = new TRadioButton(this, QStringLiteral("IF入力 (+12kHz Rch使用)"));
  PlaceDesign(*RadioButton4, 356, 436, 320, 36);

  CheckBox2 = new TCheckBox(this, QStringLiteral("復調データ"));
  PlaceDesign(*CheckBox2, 36, 530, 310, 36);
  CheckBox3 = new TCheckBox(this, QStringLiteral("制御情報"));
  PlaceDesign(*CheckBox3, 356, 530, 310, 36);
  CheckBox4 = new TCheckBox(this, QStringLiteral("AMR-WB+データ"));
  PlaceDesign(*CheckBox4, 36, 572, 310, 36);
  CheckBox5 = new TCheckBox(this, QStringLiteral("WAVE・TXT"));
  PlaceDesign(*CheckBox5, 356, 572, 310, 36);

  CheckBox1 = new TCheckBox(this, QStringLiteral("スクランブル値を固定する"));
  PlaceDesign(*CheckBox1, 36, 640, 420, 36);
  Edit1 = new TEdit(this);
  PlaceDesign(*Edit1, 36, 682, 140, 40);
  Edit1->SetNumbersOnly(true);
  Edit1->SetMaxLength(5);
  UpDown3 = new TUpDown(this, Edit1, 1, 65535);
  PlaceDesign(*UpDown3, 176, 682, 32, 40);
  Button2 = new TButton(this, QStringLiteral("現在値を挿入"));
  PlaceDesign(*Button2, 232, 682, 200, 40);

  Button4 = new TButton(this, QStringLiteral("バージョン情報"));
  PlaceDesign(*Button4, 16, 748, 220, 48);
  Button1 = new TButton(this, QStringLiteral("OK"));
  PlaceDesign(*Button1, 420, 748, 124, 48);
  Button3 = new TButton(this, QStringLiteral("キャンセル"));
  PlaceDesign(*Button3, 560, 748, 124, 48);
  // Qt acts on a default button only in a QDialog, and this window is a plain QWidget, so the
  // press itself comes from keyPressEvent.
  Button1->setDefault(true);  // drawn as the one Return presses

  Label19 = new TLabel(this);
  Label19->setVisible(false);
  Edit2 = new TEdit(this);
  Edit2->setVisible(false);

  for (TCheckBox* box : {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6}) {
    box->SetFontColor(colours::White);
  }
  for (TRadioButton* button : {RadioButton1, RadioButton2, RadioButton3, RadioButton4}) {
    button->SetFontColor(colours::White);
  }

  UpDown1->OnClick = [this](TUDBtnType button) { UpDown1Click(button); };
  UpDown2->OnClick = [this](TUDBtnType button) { UpDown2Click(button); };
  Edit5->OnChange = [this] { Edit5Change(); };
  Edit6->OnChange = [this] { Edit6Change(); };
  for (TRadioButton* button : {RadioButton1, RadioButton2, RadioButton3, RadioButton4}) {
    // Going from one format to another toggles two buttons and so runs the handler twice. It looks
    // at all four states instead of the sender, so the last run sees the final choice.
    connect(button, &QRadioButton::toggled, this, [this] { InputFormatChange(); });
  }
  ComboBox1->OnChange = [this] { Box1Change(); };
  ComboBox6->OnChange = [this] { Box1Change(); };
  CheckBox1->OnClick = [this] { CheckBox1Click(); };
  Button1->OnClick = [this] { Button1Click(); };
  Button2->OnClick = [this] { Button2Click(); };
  Button3->OnClick = [this] { Button3Click(); };
  Button4->OnClick = [this] { Button4Click(); };
}

int TForm2::Top() const { return y(); }
int TForm2::Left() const { return x(); }
void TForm2::SetTop(int top) { PlaceFrame(*this, x(), top); }
void TForm2::SetLeft(int left) { PlaceFrame(*this, left, y()); }

// The modifiers are compared as a whole: Shift+Return goes to the base class, while the keypad's
// Enter, which carries KeypadModifier, is still handled.
void TForm2::keyPressEvent(QKeyEvent* event) {
  // Only keys no control took reach here: an open list keeps its own.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter: {
        // With the focus in Edit1, or nowhere, the cast gives null and "OK" is clicked; with it on
        // an enabled button, that button is.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        (focused != nullptr && focused->isEnabled() ? focused : Button1)->click();
        event->accept();
        return;
      }
      case Qt::Key_Escape:
        Button3->click();
        event->accept();
        return;
      default:
        break;
    }
  }
  QWidget::keyPressEvent(event);
}

void TForm2::showEvent(QShowEvent* event) {
  // A position from the settings file that lies off every screen would hide
  // the dialog: it opens wholly on a screen, and is saved from there.
  if (!event->spontaneous()) KeepOnScreen(*this, {0, 0, width(), height()});
  QWidget::showEvent(event);
  // Spontaneous shows come from the window system, for example when a minimised window is
  // restored. Refilling the boxes then would overwrite a position typed but not yet applied.
  if (!event->spontaneous()) FormShow();
}

}  // namespace quillon
