#pragma once
// Where the settings file and the input recordings live on a Linux desktop.
//
// The settings file: a file named after the executable with ".ini" beside it
// is used when it already exists (portable use: the program and its settings
// in one folder). Otherwise the file is
// $XDG_CONFIG_HOME/quillon-decoder/quillon-decoder.ini (XDG_CONFIG_HOME
// defaulting to ~/.config), whose folder the first save creates. Nothing here
// ever creates a file beside the executable: installed into /usr/local/bin and
// run as root, that folder would be writable.

#include <string>

namespace quillon {

// The environment that decides the paths, taken apart so that tests can give
// their own. Empty fields are unset variables.
struct DesktopEnvironment {
  std::string Home;           // $HOME, or the password database's home folder
  std::string XdgConfigHome;  // $XDG_CONFIG_HOME
};

// The environment of this process. Home falls back to the password database
// when $HOME is unset or empty.
DesktopEnvironment CurrentDesktopEnvironment();

// The running program's own file (/proc/self/exe), or "" when it cannot be read.
std::string ExecutablePath();

// The settings file beside the executable: its path with the extension
// replaced by ".ini" ("/opt/q/quillon-decoder" → "/opt/q/quillon-decoder.ini").
std::string PortableSettingsPath(const std::string& executablePath);

// The per-user settings file: <config>/quillon-decoder/quillon-decoder.ini,
// where <config> is XdgConfigHome when it is an absolute path (the XDG rules
// ignore a relative one) and Home + "/.config" otherwise. "" when neither
// gives an absolute folder.
std::string UserSettingsPath(const DesktopEnvironment& environment);

// The settings file to use: the portable one when a regular file (or a link to
// one) stands there, the per-user one otherwise.
std::string ChooseSettingsPath(const std::string& executablePath,
                               const DesktopEnvironment& environment);

// Creates the folder that will hold `settingsPath` when it is missing (mode
// 0700, parents included, as the XDG rules ask for configuration folders).
// True when the folder exists afterwards; otherwise `error` says why.
bool PrepareSettingsFolder(const std::string& settingsPath, std::string& error);

// The default folder for input recordings: the user's music folder
// (XDG_MUSIC_DIR of <config>/user-dirs.dirs) when it names an existing folder
// other than the home folder itself, otherwise the home folder.
std::string DefaultRecordingFolder(const DesktopEnvironment& environment);

}  // namespace quillon
