/*
 * Moves settings between the receiver's core and its windows. On load, the values from
 * LoadCoreSettings are pushed into the controls; setting a check box can run its click action, so
 * the order of assignments matters. On save, the window bounds are gathered, the core writes the
 * file, and only then is the scramble box read. Each save step reports its own failure in an error
 * box and in SaveOutcome.
 */
#include "ui/settings_windows.h"

#include "app/app_core.h"
#include "app/window_placement.h"
#include "ui/gui_platform.h"
#include "ui/unit1.h"
#include "ui/unit2.h"
#include "ui/window_frame.h"

namespace quillon {
namespace {

// Refilling is silent: TComboBox runs OnChange only for the user's choice, so replacing the
// entries and selecting one here does not count as picking a device.
void ShowDeviceList(TComboBox& list, const std::vector<std::string>& names, int selected) {
  list.Clear();
  for (const std::string& name : names) list.Add(QString::fromStdString(name));
  list.SetItemIndex(selected);
}

}  // namespace

void ShowLoadedSettings(TForm1& form1, TForm2& form2, const LoadedSettings& loaded) {
  const Settings& s = loaded.File;
  // Whatever the file holds, the windows get values the window system can
  // take; a size that is not positive is the default's. The windows are then
  // brought onto a screen, and saved from there.
  const WindowBounds stored =
      StoredBoundsWithinReach({s.Left, s.Top, s.Width, s.Height}, MainWindowDefaultBounds);
  form1.SetTop(stored.Top);
  form1.SetLeft(stored.Left);
  form1.SetClientWidth(stored.ClientWidth);
  form1.SetClientHeight(stored.ClientHeight);
  form2.SetTop(StoredPositionWithinReach(s.Top2));
  form2.SetLeft(StoredPositionWithinReach(s.Left2));

  // SetChecked runs OnClick only when the state differs. A true value on an unchecked box
  // therefore acts like a user's click, while a value the box already shows triggers nothing.
  form2.CheckBox6->SetChecked(s.UpdateCheck);
  form2.CheckBox2->SetChecked(s.Raw);
  form2.CheckBox3->SetChecked(s.Ctrl);
  form2.CheckBox5->SetChecked(s.Wav);
  form2.CheckBox4->SetChecked(s.Amr);

  // The mark only: the display tick is started or stopped by start-up.
  form1.N4->SetChecked(s.ConstellationOn);

  form1.CheckBox2->SetChecked(s.ControlMessages);
  form1.CheckBox3->SetChecked(s.Broadcast);
  form1.CheckBox1->SetChecked(s.MessageDetails);

  // The volume starts at 100 whatever was loaded. The label is set separately because a slider
  // already at 100 reports no change.
  form1.TrackBar1->SetPosition(100);
  form1.Label8->SetText("VOL 100");

  // The scramble box first: the check box's click action reads it, and finds
  // the value of the file there.
  form2.Edit1->SetText(QString::number(s.ScrambleValue));
  form2.CheckBox1->SetChecked(s.ScrambleFixed != 0);
  // The box holds at most five digits; the receiver keeps the whole value.
  SetScrambleValue(form2.G, s.ScrambleValue);

  form1.Label20->SetText("追従");
  form1.ApplyAfcIndicator(static_cast<AfcMode>(s.AfcMode));

  TRadioButton* const formatButtons[] = {form2.RadioButton1, form2.RadioButton2, form2.RadioButton3,
                                         form2.RadioButton4};
  // FormatButton counts from zero: 0 checks RadioButton1, 3 checks RadioButton4. The other buttons
  // of the group uncheck themselves.
  formatButtons[loaded.FormatButton]->SetChecked(true);

  ShowDeviceList(*form2.ComboBox1, loaded.InputDevices, loaded.InputSelected);
  ShowDeviceList(*form2.ComboBox6, loaded.OutputDevices, loaded.OutputSelected);
  form1.ShowDeviceIndicators(CurrentDeviceIndicators(form2.G));
}

void ShowDeviceLists(TForm2& form2, const DeviceLists& lists) {
  ShowDeviceList(*form2.ComboBox1, lists.InputDevices, lists.InputSelected);
  ShowDeviceList(*form2.ComboBox6, lists.OutputDevices, lists.OutputSelected);
}

void LoadSettings(TForm1& form1, TForm2& form2, AppGlobals& g) {
  ShowLoadedSettings(form1, form2, LoadCoreSettings(g));
}

// Sizes are client sizes, matching what ShowLoadedSettings restores; form2 contributes only its
// position. SpectrumForm must exist, since it is dereferenced here.
WindowPlacement CurrentPlacement(const TForm1& form1, const TForm2& form2) {
  WindowPlacement placement;
  const WindowBounds main = ShownBounds(form1);
  placement.Left = main.Left;
  placement.Top = main.Top;
  placement.Width = main.ClientWidth;
  placement.Height = main.ClientHeight;
  const WindowBounds dialog = ShownBounds(form2);
  placement.Left2 = dialog.Left;
  placement.Top2 = dialog.Top;
  const SpectrumWindow& spectrum = *form1.SpectrumForm;
  const WindowBounds shown = ShownBounds(spectrum);
  SpectrumWindowSettings w;
  w.Left = shown.Left;
  w.Top = shown.Top;
  w.Width = shown.ClientWidth;
  w.Height = shown.ClientHeight;
  w.SpanHz = spectrum.SpanHz();
  w.MinDb = spectrum.LevelRange().MinDb;
  w.MaxDb = spectrum.LevelRange().MaxDb;
  placement.Spectrum = w;
  return placement;
}

void ShowSaveError(const std::string& error) {
  ShowErrorMessage(QString::fromStdString(error), QString::fromUtf8(ApplicationTitle));
}

// Only a conversion failure, such as an empty box, becomes a false result with its message in
// error; other exceptions pass through. On success error is left untouched.
bool ReadScrambleForSave(TForm2& form2, std::string& error) {
  try {
    form2.ReadScrambleValue();
    return true;
  } catch (const EConvertError& e) {
    error = e.what();
    return false;
  }
}

// The steps are independent: a failed write does not skip the scramble check, so one call can show
// two error boxes, the file's first. The text in error can be reused because each message is shown
// before the next step.
SaveOutcome SaveSettingsWithOutcome(TForm1& form1, TForm2& form2, AppGlobals& g) {
  SaveOutcome outcome;
  std::string error;
  outcome.FileWritten = SaveCoreSettings(g, CurrentPlacement(form1, form2), error);
  if (!outcome.FileWritten) ShowSaveError(error);
  outcome.ScrambleValueRead = ReadScrambleForSave(form2, error);
  if (!outcome.ScrambleValueRead) ShowSaveError(error);
  return outcome;
}

// False does not mean the file is unwritten: an unreadable scramble value alone gives false after
// a successful write. Callers that need the difference use SaveSettingsWithOutcome.
bool SaveSettings(TForm1& form1, TForm2& form2, AppGlobals& g) {
  const SaveOutcome outcome = SaveSettingsWithOutcome(form1, form2, g);
  return outcome.FileWritten && outcome.ScrambleValueRead;
}

}  // namespace quillon
