// The settings dialog's handlers and the scramble-value operations.
#include <chrono>
#include <thread>

#include "app/app_globals.h"
#include "settings/settings_io.h"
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
// devices the reloaded file names. A failed save (shown by SaveSettings) does
// not stop the change.
void TForm2::Box1Change() {
  SaveSettings(Form1, *this, G);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (G.Backend != nullptr) CloseAudio(*G.Rings, *G.Backend);
  LoadSettings(Form1, *this, G);
  if (G.Backend != nullptr) {
    OpenAudio(*G.Rings, *G.Backend, G.InputDeviceId, G.OutputDeviceId,
              G.Chain.LastProcessedCapture);
  }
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

void TForm2::ReadScrambleValue() { G.State.ScrambleValue = StrToInt(Edit1->Text()); }

void TForm2::ApplyFixedScramble() {
  G.State.ScrambleValue = StrToInt(Edit1->Text());
  G.State.ScrambleFixed = 1;
  G.State.FixedScrambleValue = G.State.ScrambleValue;
  G.CurrentScrambleValue = 65535;
}

void TForm2::InsertCurrentScrambleValue() {
  Edit1->SetText(QString::number(G.CurrentScrambleValue));
}

}  // namespace quillon
