#pragma once
// The only reader and writer of the settings file.

namespace quillon {

struct AppGlobals;
class TForm1;
class TForm2;

// Reads every key of g.SettingsPath and applies it to the two windows, the
// globals and the receiver state; fills the device lists; zeroes the buffers.
void LoadSettings(TForm1& form1, TForm2& form2, AppGlobals& g);

// Writes the eight keys. On a write failure shows an error naming the file,
// stops there and returns false; the caller goes on either way.
bool SaveSettings(TForm1& form1, TForm2& form2, AppGlobals& g);

}  // namespace quillon
