// The settings dialog's handlers. First bodies, enough for the main window's
// start-up sequence; the settings work completes them.
#include <QThread>

#include "app/app_globals.h"
#include "settings/settings_io.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

namespace quillon {

void TForm2::FormShow() {
  Edit5->SetText(QString::number(Form1.Top()));
  Edit6->SetText(QString::number(Form1.Left()));
  Edit1->SetEnabled(!CheckBox1->Checked());
}

void TForm2::UpDown1Click(TUDBtnType) { Form1.SetTop(StrToInt(Edit5->Text())); }

void TForm2::UpDown2Click(TUDBtnType) { Form1.SetLeft(StrToInt(Edit6->Text())); }

void TForm2::Edit5Change() {}

void TForm2::Edit6Change() {}

void TForm2::Box1Change() {
  SaveSettings(Form1, *this, G);
  QThread::msleep(100);
  CloseAudio(*G.Rings, *G.Backend);
  LoadSettings(Form1, *this, G);
  OpenAudio(*G.Rings, *G.Backend, G.InputDeviceId, G.OutputDeviceId, G.Chain.LastProcessedCapture);
}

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

void TForm2::Button1Click() {
  SaveSettings(Form1, *this, G);
  close();
}

void TForm2::Button2Click() { InsertCurrentScrambleValue(); }

void TForm2::Button3Click() { close(); }

void TForm2::Button4Click() { Form1.ShowVersionBox(); }

void TForm2::ReadScrambleValue() { G.State.ScrambleValue = StrToInt(Edit1->Text()); }

void TForm2::ApplyFixedScramble() {
  G.State.ScrambleValue = StrToInt(Edit1->Text());
  G.State.ScrambleFixed = 1;
  G.State.FixedScrambleValue = G.State.ScrambleValue;
  G.CurrentScrambleValue = 65535;
}

void TForm2::InsertCurrentScrambleValue() { Edit1->SetText(QString::number(G.CurrentScrambleValue)); }

}  // namespace quillon
