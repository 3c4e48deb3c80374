#pragma once
// The settings as the two windows show them: the window side of loading and
// saving the settings file. The file itself is read and written by settings/
// through the application core (app/app_core.h).

#include <string>

#include "app/app_core.h"

namespace quillon {

class TForm1;
class TForm2;

// Copies a loaded settings file into both windows: positions and sizes, the
// check boxes (running their click actions where they change), the volume, the
// AFC indicator, the input-format buttons, the device lists and labels, the
// scramble value.
void ShowLoadedSettings(TForm1& form1, TForm2& form2, const LoadedSettings& loaded);

// Loads the whole settings file into the receiver and both windows.
void LoadSettings(TForm1& form1, TForm2& form2, AppGlobals& g);

// The windows' places, as the settings file keeps them.
WindowPlacement CurrentPlacement(const TForm1& form1, const TForm2& form2);

// What SaveSettings got done. It never throws: a write failure and a
// scramble-value box that holds no integer are both shown in the error box.
struct SaveOutcome {
  bool FileWritten = false;        // all eight keys are in the file
  bool ScrambleValueRead = false;  // ScrambleValue took the dialog's Edit1
};

// Shows why the settings file could not be written.
void ShowSaveError(const std::string& error);

// The last step of saving: ScrambleValue from the dialog's Edit1. When Edit1
// holds no integer, returns false and puts the invalid-integer message into
// `error`, leaving ScrambleValue.
bool ReadScrambleForSave(TForm2& form2, std::string& error);

// Writes the eight keys, then sets ScrambleValue from the dialog's Edit1,
// showing each failure in the error box.
SaveOutcome SaveSettingsWithOutcome(TForm1& form1, TForm2& form2, AppGlobals& g);
// The same; true when both steps succeeded. The caller goes on either way.
bool SaveSettings(TForm1& form1, TForm2& form2, AppGlobals& g);

}  // namespace quillon
