#pragma once
// The settings dialog "設定": window position nudging, the two sound-device
// lists, the input format, the file-output and scramble-value controls and the
// version box. Created hidden at start-up; closing it only hides it.
//
// The layout lives in unit2.cpp; the handlers' bodies in unit2_handlers.cpp.

#include <QWidget>

#include "ui/gui_platform.h"

namespace quillon {

struct AppGlobals;
class TForm1;

class TForm2 : public QWidget {
  Q_OBJECT
 public:
  // Registers itself as form1.Form2. A window owned by form1: destroy it
  // before form1 (or let form1 delete it). Both references must outlive it.
  TForm2(TForm1& form1, AppGlobals& globals);
  ~TForm2() override;

  TForm1& Form1;
  AppGlobals& G;

  TGroupBox* GroupBox1;        // " メインウィンドウ位置微調整 "
  TLabel* LabelX;              // "X"
  TEdit* Edit5;                // main window top edge
  TUpDown* UpDown1;            // 0..9999 on Edit5
  TLabel* LabelY;              // "Y"
  TEdit* Edit6;                // main window left edge
  TUpDown* UpDown2;            // 0..9999 on Edit6
  TCheckBox* CheckBox6;        // "起動時に更新確認"
  TGroupBox* GroupBox2;        // " 入力デバイス選択  "
  TComboBox* ComboBox1;        // input devices
  TGroupBox* GroupBox3;        // " 出力デバイス選択  "
  TComboBox* ComboBox6;        // output devices
  TGroupBox* GroupBox4;        // " 入力フォーマット選択 "
  TRadioButton* RadioButton1;  // "I/Q入力 (I=Lch Q=Rch)"
  TRadioButton* RadioButton2;  // "Q/I入力 (Q=Lch I=Rch)"
  TRadioButton* RadioButton3;  // "IF入力 (+12kHz Lch使用)"
  TRadioButton* RadioButton4;  // "IF入力 (+12kHz Rch使用)"
  TGroupBox* GroupBox5;        // " ファイル出力 "
  TCheckBox* CheckBox2;        // "復調データ"
  TCheckBox* CheckBox3;        // "制御情報"
  TCheckBox* CheckBox4;        // "AMR-WB+データ"
  TCheckBox* CheckBox5;        // "WAVE・TXT"
  TGroupBox* GroupBox6;        // the scramble value (no caption)
  TCheckBox* CheckBox1;        // "スクランブル値を固定する"
  TEdit* Edit1;                // scramble value, digits only, at most 5
  TUpDown* UpDown3;            // 1..65535 on Edit1
  TButton* Button2;            // "現在値を挿入"
  TButton* Button4;            // "バージョン情報"
  TButton* Button1;            // "OK"
  TButton* Button3;            // "キャンセル"
  TLabel* Label19;             // hidden: "QUILLON DECODER\nVer.<version>"
  TEdit* Edit2;                // hidden: the version text

  // Handlers (bodies in unit2_handlers.cpp).
  void FormShow();
  void UpDown1Click(TUDBtnType button);
  void UpDown2Click(TUDBtnType button);
  void Edit5Change();
  void Edit6Change();
  void Box1Change();
  void InputFormatChange();  // any of the four format buttons changed
  void CheckBox1Click();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();

  // Scramble operations, also used by the start-up sequence.
  void ReadScrambleValue();
  void ApplyFixedScramble();
  void InsertCurrentScrambleValue();

  // Window edges in screen pixels, as the settings store them.
  int Top() const;
  int Left() const;
  void SetTop(int top);
  void SetLeft(int left);

 protected:
  void showEvent(QShowEvent* event) override;
  // As in every dialog: Return and Enter press the focused button, or "OK"
  // when no button has the focus; Escape presses "キャンセル".
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateControls();
};

}  // namespace quillon
