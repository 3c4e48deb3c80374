#include "settings/settings_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace quillon {
namespace {

constexpr const char* SettingsFolderName = "quillon-decoder";
constexpr const char* SettingsFileName = "quillon-decoder.ini";

bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The user's configuration folder, "" when there is no absolute one.
std::string ConfigFolder(const DesktopEnvironment& environment) {
  if (IsAbsolute(environment.XdgConfigHome)) {
    return WithoutTrailingSlashes(environment.XdgConfigHome);
  }
  if (IsAbsolute(environment.Home)) {
    const std::string home = WithoutTrailingSlashes(environment.Home);
    return (home == "/" ? std::string() : home) + "/.config";
  }
  return {};
}

// The value of XDG_MUSIC_DIR in user-dirs.dirs: a double-quoted text that
// starts with "$HOME" or "/", with backslash escapes as in the shell. Other
// forms are not written by the desktop's tools and are ignored.
std::string MusicFolderFromUserDirs(const std::string& userDirsPath, const std::string& home) {
  std::ifstream in(userDirsPath);
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] == '#') continue;
    static constexpr std::string_view Key = "XDG_MUSIC_DIR=";
    if (line.compare(at, Key.size(), Key) != 0) continue;
    at += Key.size();
    if (at >= line.size() || line[at] != '"') continue;
    ++at;
    std::string value;
    bool closed = false;
    for (; at < line.size(); ++at) {
      const char c = line[at];
      if (c == '\\' && at + 1 < line.size()) {
        value += line[++at];
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        value += c;
      }
    }
    if (!closed) continue;
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      if (!IsAbsolute(home)) continue;
      value = WithoutTrailingSlashes(home) + value.substr(5);
    } else if (!IsAbsolute(value)) {
      continue;
    }
    // As in the shell script the file is written for, the last assignment wins.
    found = WithoutTrailingSlashes(value);
  }
  return found;
}

}  // namespace

DesktopEnvironment CurrentDesktopEnvironment() {
  DesktopEnvironment environment;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    environment.Home = home;
  } else if (const passwd* entry = ::getpwuid(::getuid());
             entry != nullptr && entry->pw_dir != nullptr) {
    environment.Home = entry->pw_dir;
  }
  if (const char* config = std::getenv("XDG_CONFIG_HOME")) environment.XdgConfigHome = config;
  return environment;
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string PortableSettingsPath(const std::string& executablePath) {
  const std::size_t slash = executablePath.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = executablePath.rfind('.');
  // A dot that starts the name ("/opt/.hidden") or sits in a folder name is no extension.
  if (dot == std::string::npos || dot <= nameStart) dot = executablePath.size();
  return executablePath.substr(0, dot) + ".ini";
}

std::string UserSettingsPath(const DesktopEnvironment& environment) {
  const std::string config = ConfigFolder(environment);
  if (config.empty()) return {};
  return config + "/" + SettingsFolderName + "/" + SettingsFileName;
}

std::string ChooseSettingsPath(const std::string& executablePath,
                               const DesktopEnvironment& environment) {
  if (!executablePath.empty()) {
    const std::string portable = PortableSettingsPath(executablePath);
    struct stat info {};
    if (::stat(portable.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return portable;
  }
  return UserSettingsPath(environment);
}

bool PrepareSettingsFolder(const std::string& settingsPath, std::string& error) {
  error.clear();
  const std::size_t slash = settingsPath.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;  // the current or the root folder
  const std::string folder = settingsPath.substr(0, slash);
  // Each missing folder from the top down; an existing one is left as it is.
  for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string part = folder.substr(0, end);
    if (!IsDirectory(part) && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = part + ": " + std::strerror(errno);
      return false;
    }
    if (end == std::string::npos) break;
  }
  if (!IsDirectory(folder)) {
    error = folder + ": " + std::strerror(ENOTDIR);
    return false;
  }
  return true;
}

std::string DefaultRecordingFolder(const DesktopEnvironment& environment) {
  const std::string home = WithoutTrailingSlashes(environment.Home);
  const std::string config = ConfigFolder(environment);
  if (!config.empty()) {
    const std::string music = MusicFolderFromUserDirs(config + "/user-dirs.dirs", home);
    // The desktop's tools set a folder to the home folder itself to disable it.
    if (!music.empty() && music != home && IsDirectory(music)) return music;
  }
  return home;
}

}  // namespace quillon
