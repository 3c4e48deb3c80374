// placeholder until the settings file layer lands: applies nothing.
#include "settings/settings_io.h"

namespace quillon {

void LoadSettings(TForm1&, TForm2&, AppGlobals&) {}
bool SaveSettings(TForm1&, TForm2&, AppGlobals&) { return true; }

}  // namespace quillon
