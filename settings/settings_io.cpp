#include "settings/settings_io.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "settings/device_names.h"
#include "settings/ini_file.h"
#include "ui/gui_platform.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

namespace quillon {
namespace {

// Every load restarts the processing from silence: this much of each sample
// array and of the voice output is cleared.
constexpr std::size_t ZeroedSamples = 50400;
constexpr std::size_t ZeroedVoiceBytes = 12800;
static_assert(ZeroedSamples <= SampleBufferLength && ZeroedVoiceBytes <= VoiceOutBytes);

// What a device label shows when there is no device of its kind.
const char* const NoDeviceText = "デバイスがありません";

// Start-up has no window events yet, and a device change must go on: the
// dialog's check box may run its click action while Edit1 still holds no
// integer (its design text at the first load, or what the user cleared it
// to). The click action then stops where the conversion failed, as any
// action does, and the load goes on; ScrambleValue and Edit1 are set from the
// file right after, and start-up fixes the value again.
void SetScrambleCheckBox(TForm2& form2, bool checked) {
  try {
    form2.CheckBox1->SetChecked(checked);
  } catch (const EConvertError&) {
  }
}

// Fills a device list, selects the saved device and shows its name.
// When no device matches, the first one is selected and used: keeping an
// older number there would open another device than the one the list and
// the label show (or none, when that number has gone). Only an empty list
// leaves `deviceId` as it was.
void SelectDevice(TComboBox& list, TLabel& label, const std::vector<std::string>& names,
                  const std::string& savedName, uint32_t& deviceId) {
  list.Clear();
  for (const std::string& name : names) list.Add(QString::fromStdString(name));
  list.SetItemIndex(0);
  const int match = FindSavedDevice(names, savedName);
  if (match >= 0) {
    list.SetItemIndex(match);
    deviceId = static_cast<uint32_t>(match);
  } else if (!names.empty()) {
    deviceId = 0;
  }
  const int selected = list.ItemIndex();
  if (selected >= 0 && selected < static_cast<int>(names.size())) {
    label.SetText(QString::fromStdString(names[static_cast<std::size_t>(selected)]));
  } else {
    label.SetText(NoDeviceText);
  }
}

// The name to save for a list: the entry the user sees selected. With no
// entry (no device of that kind right now) the name already saved stays, so
// starting once without the sound server does not forget the user's choice.
std::string NameToSave(const TComboBox& list, const IniFile& ini, const char* key,
                       const char* fallback) {
  const int selected = list.ItemIndex();
  if (selected >= 0 && selected < list.Count()) return list.itemText(selected).toStdString();
  return ini.ReadString("INI", key, fallback);
}

}  // namespace

void LoadSettings(TForm1& form1, TForm2& form2, AppGlobals& g) {
  const IniFile ini(g.SettingsPath);

  const int32_t top = ini.ReadInteger("WINDOW", "TOP", 100);
  form1.SetTop(top);
  const int32_t left = ini.ReadInteger("WINDOW", "LEFT", 100);
  form1.SetLeft(left);
  form1.SetClientWidth(ini.ReadInteger("WINDOW", "WIDTH", 416));
  form1.SetClientHeight(ini.ReadInteger("WINDOW", "HEIGHT", 416));
  // Wrapping 32-bit arithmetic: an absurd stored edge cannot overflow.
  const auto plus20 = [](int32_t edge) {
    return static_cast<int32_t>(static_cast<uint32_t>(edge) + 20u);
  };
  form2.SetTop(ini.ReadInteger("WINDOW", "TOP2", plus20(top)));
  form2.SetLeft(ini.ReadInteger("WINDOW", "LEFT2", plus20(left)));

  const std::string savedInput = ini.ReadString("INI", "INPUTDEVICE", "9");
  const std::string savedOutput = ini.ReadString("INI", "OUTPUTDEVICE", "0");

  g.RunningSeconds = ini.ReadInteger("INI", "RUNNINGTIME", 0);

  form2.CheckBox6->SetChecked(ini.ReadBool("INI", "UPDATECHK", true));
  form2.CheckBox2->SetChecked(ini.ReadBool("FILE", "RAW", false));
  form2.CheckBox3->SetChecked(ini.ReadBool("FILE", "CTRL", false));
  form2.CheckBox5->SetChecked(ini.ReadBool("FILE", "WAV", false));
  form2.CheckBox4->SetChecked(ini.ReadBool("FILE", "AMR", true));

  g.State.SyncHighlightOff = ini.ReadBool("DEMOD", "SWPI", false) ? 1 : 0;

  // The mark only: the display tick is started or stopped by start-up.
  form1.N4->SetChecked(ini.ReadBool("DEMOD", "CONSTE", true));

  form1.CheckBox2->SetChecked(ini.ReadBool("DISP", "BC", true));
  form1.CheckBox3->SetChecked(ini.ReadBool("DISP", "BCCH", true));
  form1.CheckBox1->SetChecked(ini.ReadBool("DISP", "REPST", true));

  form1.TrackBar1->SetPosition(100);
  form1.Label8->SetText("VOL 100");

  g.Chain.AfcMode = ini.ReadInteger("DEMOD", "AFC1", 2);
  g.Chain.InputFormat = ini.ReadInteger("DEMOD", "FORMAT", 0);
  g.State.PendingStepHz = ini.ReadInteger("DEMOD", "PRECFREQ", 0);
  SetScrambleCheckBox(form2, ini.ReadInteger("DEMOD", "SCRCONST", 0) != 0);
  g.State.ScrambleValue = ini.ReadInteger("DEMOD", "SCRVALUE", 65535);
  form2.Edit1->SetText(QString::number(g.State.ScrambleValue));

  form1.Label20->SetText("追従");
  form1.ApplyAfcIndicator(g.Chain.AfcMode);

  TRadioButton* const formatButtons[] = {form2.RadioButton1, form2.RadioButton2, form2.RadioButton3,
                                         form2.RadioButton4};
  const bool knownFormat = g.Chain.InputFormat >= 0 && g.Chain.InputFormat <= 3;
  formatButtons[knownFormat ? g.Chain.InputFormat : 0]->SetChecked(true);

  std::vector<std::string> inputNames, outputNames;
  if (g.Backend != nullptr) {
    inputNames = g.Backend->InputDeviceNames();
    outputNames = g.Backend->OutputDeviceNames();
  }
  SelectDevice(*form2.ComboBox1, *form1.Label15, inputNames, savedInput, g.InputDeviceId);
  SelectDevice(*form2.ComboBox6, *form1.Label2, outputNames, savedOutput, g.OutputDeviceId);

  if (SampleBuffers* buffers = g.Buffers.get()) {
    for (auto* samples : {&buffers->InputI, &buffers->InputQ, &buffers->WorkI, &buffers->WorkQ,
                          &buffers->BaseI, &buffers->BaseQ}) {
      std::fill_n(samples->begin(), ZeroedSamples, 0.0);
    }
    std::fill_n(buffers->VoiceOut.begin(), ZeroedVoiceBytes, uint8_t{0});
  }
}

SaveOutcome SaveSettingsWithOutcome(TForm1& form1, TForm2& form2, AppGlobals& g) {
  SaveOutcome outcome;
  IniFile ini(g.SettingsPath);
  const auto writeInteger = [&ini](const char* section, const char* key, int32_t value) {
    return ini.WriteInteger(section, key, value);
  };
  const auto writeString = [&ini](const char* section, const char* key, const std::string& value) {
    return ini.WriteString(section, key, value);
  };
  // Each write is tried only while the ones before it succeeded.
  outcome.FileWritten =
      writeInteger("WINDOW", "LEFT", form1.Left()) && writeInteger("WINDOW", "TOP", form1.Top()) &&
      writeInteger("WINDOW", "WIDTH", form1.ClientWidth()) &&
      writeInteger("WINDOW", "HEIGHT", form1.ClientHeight()) &&
      writeInteger("WINDOW", "LEFT2", form2.Left()) &&
      writeInteger("WINDOW", "TOP2", form2.Top()) &&
      writeString("INI", "INPUTDEVICE", NameToSave(*form2.ComboBox1, ini, "INPUTDEVICE", "9")) &&
      writeString("INI", "OUTPUTDEVICE", NameToSave(*form2.ComboBox6, ini, "OUTPUTDEVICE", "0"));
  if (!outcome.FileWritten) {
    ShowErrorMessage(
        QStringLiteral("設定ファイル %1 に書き込めません。\n%2")
            .arg(QString::fromStdString(ini.Path()), QString::fromStdString(ini.LastError())),
        QString::fromUtf8(ApplicationTitle));
  }

  try {
    g.State.ScrambleValue = StrToInt(form2.Edit1->Text());
    outcome.ScrambleValueRead = true;
  } catch (const EConvertError& error) {
    ShowErrorMessage(QString::fromStdString(error.what()), QString::fromUtf8(ApplicationTitle));
  }
  return outcome;
}

bool SaveSettings(TForm1& form1, TForm2& form2, AppGlobals& g) {
  const SaveOutcome outcome = SaveSettingsWithOutcome(form1, form2, g);
  return outcome.FileWritten && outcome.ScrambleValueRead;
}

}  // namespace quillon
