#pragma once
// The only reader and writer of the settings file.

namespace quillon {

struct AppGlobals;
class TForm1;
class TForm2;

// Reads every key of g.SettingsPath and applies it to the two windows, the
// globals and the receiver state; fills the device lists; zeroes the buffers.
void LoadSettings(TForm1& form1, TForm2& form2, AppGlobals& g);

// Writes the eight keys, then sets ScrambleValue from the dialog's Edit1. On a
// write failure shows an error naming the file and writes no further key; when
// Edit1 holds no integer shows the invalid-integer error and leaves
// ScrambleValue. Returns false after either; the caller goes on either way.
bool SaveSettings(TForm1& form1, TForm2& form2, AppGlobals& g);

// What SaveSettings got done. It never throws: a write failure and a
// scramble-value box that holds no integer are both shown in the error box.
struct SaveOutcome {
  bool FileWritten = false;        // all eight keys are in the file
  bool ScrambleValueRead = false;  // ScrambleValue took the dialog's Edit1
};

// SaveSettings, telling the two failures apart (the dialog's "OK" stays open
// when Edit1 holds no integer, but closes after a write failure).
SaveOutcome SaveSettingsWithOutcome(TForm1& form1, TForm2& form2, AppGlobals& g);

}  // namespace quillon
