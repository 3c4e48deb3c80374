// The settings dialog's handlers and the scramble-value operations.
#include <string>

#include "app/app_core.h"
#include "ui/settings_windows.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

namespace quillon {
namespace {

// The user's actions reach these handlers through Qt's signals, which must not
// be left by an exception: a box that holds no integer shows the invalid-integer
// message of StrToInt and ends the action there.
template <typename Action>
void StopOnInvalidInteger(Action&& action) {
  try {
    action();
  } catch (const EConvertError& error) {
    ShowErrorMessage(QString::fromStdString(error.what()), QString::fromUtf8(ApplicationTitle));
  }
}

}  // namespace

void TForm2::FormShow() {
  Edit5->SetText(QString::number(Form1.Top()));
  Edit6->SetText(QString::number(Form1.Left()));
  Edit1->SetEnabled(!CheckBox1->Checked());
}

// "X" is the main window's top edge, "Y" its left edge. The spinner has already
// stepped its box when these run.
void TForm2::UpDown1Click(TUDBtnType) {
  StopOnInvalidInteger([this] { Form1.SetTop(StrToInt(Edit5->Text())); });
}

void TForm2::UpDown2Click(TUDBtnType) {
  StopOnInvalidInteger([this] { Form1.SetLeft(StrToInt(Edit6->Text())); });
}

// A typed position takes effect at the next spinner click.
void TForm2::Edit5Change() {}

void TForm2::Edit6Change() {}

// Either list: save, let the devices settle, restart both streams on the
// devices the reloaded file names. A failed save does not stop the change.
void TForm2::Box1Change() {
  // The save's last step reads the scramble box; the reload then sets the value
  // from the file again.
  std::string scrambleError;
  const bool scrambleRead = ReadScrambleForSave(*this, scrambleError);
  const DeviceChangeResult change = Form1.Live.ChangeDevices(
      CurrentPlacement(Form1, *this), {ComboBox1->ItemIndex(), ComboBox6->ItemIndex()});
  if (!change.Saved) ShowSaveError(change.SaveError);
  if (!scrambleRead) ShowSaveError(scrambleError);
  ShowLoadedSettings(Form1, *this, change.Loaded);
}

// The input-format buttons: the first one checked (none: the first format)
// goes to the receiver, which uses it from the next processed block on.
void TForm2::InputFormatChange() {
  const TRadioButton* buttons[] = {RadioButton1, RadioButton2, RadioButton3, RadioButton4};
  int format = 0;
  for (int i = 0; i < 4; ++i) {
    if (buttons[i]->Checked()) {
      format = i;
      break;
    }
  }
  SetInputFormat(G, format);
}

// Runs only by program (start-up and LoadSettings); a conversion error goes to
// the caller.
void TForm2::CheckBox1Click() {
  if (CheckBox1->Checked()) {
    Edit1->SetEnabled(false);
    Button2->SetEnabled(false);
    ApplyFixedScramble();
  } else {
    Edit1->SetEnabled(true);
    Button2->SetEnabled(true);
    Form1.Label21->SetFontColor(colours::Lime);
  }
  ReadScrambleValue();
}

// "OK": save, then hide. When Edit1 holds no integer the file is still written
// but the dialog stays open; a write failure still closes it.
void TForm2::Button1Click() {
  const SaveOutcome outcome = SaveSettingsWithOutcome(Form1, *this, G);
  if (outcome.ScrambleValueRead) close();
}

void TForm2::Button2Click() { InsertCurrentScrambleValue(); }

// "キャンセル": hide; nothing is saved or undone.
void TForm2::Button3Click() { close(); }

void TForm2::Button4Click() { Form1.ShowVersionBox(); }

void TForm2::ReadScrambleValue() { SetScrambleValue(G, StrToInt(Edit1->Text())); }

void TForm2::ApplyFixedScramble() { FixScrambleValue(G, StrToInt(Edit1->Text())); }

void TForm2::InsertCurrentScrambleValue() {
  Edit1->SetText(QString::number(G.Display.CurrentScrambleValue));
}

}  // namespace quillon
