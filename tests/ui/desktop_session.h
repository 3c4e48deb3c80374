#pragma once
// The receiver as a user runs it on an X desktop with a window manager
// (scripts/desktop.sh: Xvfb and openbox; DISPLAY exported): a copy of the
// program in a private folder with its settings file beside it, started as a
// process of its own, its window found, measured and closed through the
// window manager with the desktop's own tools (xdotool, xwininfo, xprop,
// wmctrl).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillon::desktop {

// What a test of the program on the desktop needs and does not have: the
// test desktop and the test sound server, exported by their scripts. Empty
// when both are there.
inline std::string MissingTestServers() {
  if (std::getenv("DISPLAY") == nullptr) {
    return "needs the test desktop: eval \"$(scripts/desktop.sh start)\"";
  }
  if (std::getenv("PULSE_SERVER") == nullptr) {
    return "needs the test sound server: eval \"$(scripts/sound-server.sh start)\"";
  }
  return {};
}

// Output of a shell command (its standard output only). Arguments come from
// the tests themselves: numbers and paths of the tests' own folders.
inline std::string Shell(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    ::pclose(pipe);
  }
  return output;
}

template <typename Condition>
bool WaitFor(Condition condition, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// A window's client area on the screen, and the frame the window manager put
// around it (_NET_FRAME_EXTENTS).
struct ClientGeometry {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int FrameLeft = 0, FrameRight = 0, FrameTop = 0, FrameBottom = 0;
  int FrameOriginLeft() const { return Left - FrameLeft; }
  int FrameOriginTop() const { return Top - FrameTop; }
};

inline int FieldAfter(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) throw std::runtime_error("no '" + label + "' in: " + text);
  return std::stoi(text.substr(at + label.size()));
}

inline ClientGeometry MeasureWindow(const std::string& window) {
  ClientGeometry geometry;
  const std::string info = Shell("xwininfo -id " + window);
  geometry.Left = FieldAfter(info, "Absolute upper-left X:");
  geometry.Top = FieldAfter(info, "Absolute upper-left Y:");
  geometry.Width = FieldAfter(info, "Width:");
  geometry.Height = FieldAfter(info, "Height:");
  const std::string extents = Shell("xprop -id " + window + " _NET_FRAME_EXTENTS");
  const std::size_t equals = extents.find('=');
  if (equals != std::string::npos) {
    char comma;
    std::istringstream in(extents.substr(equals + 1));
    in >> geometry.FrameLeft >> comma >> geometry.FrameRight >> comma >> geometry.FrameTop >>
        comma >> geometry.FrameBottom;
  }
  return geometry;
}

// The program's menus that are open: windows of process `pid` straight on the
// root window, viewable and override-redirect (popup menus are not framed).
inline int OpenPopupCount(pid_t pid) {
  int count = 0;
  std::istringstream children(Shell("xwininfo -root -children"));
  std::string line;
  while (std::getline(children, line)) {
    const std::size_t at = line.find("0x");
    if (at == std::string::npos || line.find_first_not_of(' ') != at) continue;
    const std::string id = line.substr(at, line.find(' ', at) - at);
    const std::string owner = Shell("xprop -id " + id + " _NET_WM_PID");
    if (owner.find("= " + std::to_string(pid)) == std::string::npos) continue;
    const std::string info = Shell("xwininfo -id " + id);
    if (info.find("Map State: IsViewable") != std::string::npos &&
        info.find("Override Redirect State: yes") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

// A value of the settings file, read plainly (the test's own little reader,
// so that a fault in the program's INI layer cannot hide itself).
inline std::optional<std::string> IniValue(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) {
      std::string value = line.substr(key.size() + 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      return value;
    }
  }
  return std::nullopt;
}

class DesktopSession {
 public:
  // `programPath`: the built quillon-decoder. The copy lives in a folder of
  // its own under `workRoot`, beside its own settings file.
  DesktopSession(const std::string& programPath, const std::string& workRoot) {
    std::filesystem::create_directories(workRoot);
    std::string pattern = workRoot + "/session-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    program_ = folder_ + "/quillon-decoder";
    std::error_code linkError;
    std::filesystem::create_hard_link(programPath, program_, linkError);
    if (linkError) std::filesystem::copy_file(programPath, program_);
  }
  ~DesktopSession() {
    Kill();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::string& Folder() const { return folder_; }
  std::string SettingsPath() const { return program_ + ".ini"; }

  void WriteSettings(const std::string& text) const {
    std::ofstream out(SettingsPath(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string ReadSettings() const {
    std::ifstream in(SettingsPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::optional<int> IniInteger(const std::string& key) const {
    const std::optional<std::string> text = IniValue(SettingsPath(), key);
    if (!text) return std::nullopt;
    return std::stoi(*text);
  }

  // Starts the program on the X desktop (QT_QPA_PLATFORM=xcb) and waits for
  // its main window to be mapped; returns the window id, "" on failure. (xdotool
  // matches any of its criteria unless told --all.)
  std::string Start() {
    pid_ = Spawn();
    if (pid_ <= 0) return {};
    std::string window;
    WaitFor(
        [&] {
          const std::string found = Shell("xdotool search --all --onlyvisible --pid " +
                                          std::to_string(pid_) + " --name '^Quillon Decoder$'");
          window = found.substr(0, found.find('\n'));
          return !window.empty();
        },
        20000);
    if (!window.empty()) {
      // The window manager has framed the window once it announces the frame.
      WaitFor([&] { return MeasureWindow(window).FrameTop > 0; }, 5000);
    }
    return window;
  }

  // One more start of the program, beside the one Start made (the caller
  // waits for it); its output goes to the same log. -1 on failure.
  pid_t Spawn() {
    if (std::getenv("DISPLAY") == nullptr) throw std::runtime_error("no DISPLAY");
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::string(*variable).rfind("QT_QPA_PLATFORM=", 0) != 0) {
        environment.emplace_back(*variable);
      }
    }
    environment.emplace_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string logPath = folder_ + "/program.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {program_.data(), nullptr};
    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
  }

  // Ends the program at once, as a crash would.
  void Crash() { Kill(); }

  pid_t Pid() const { return pid_; }

  // Waits for the program to end; its exit status (as waitpid gives it), or
  // nullopt when it still runs after `milliseconds`.
  std::optional<int> WaitForExit(int milliseconds) {
    int status = 0;
    const bool ended = WaitFor(
        [&] { return pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == pid_; }, milliseconds);
    if (!ended) return std::nullopt;
    pid_ = -1;
    return status;
  }

  // The close request a desktop sends when the user clicks the close box.
  void CloseThroughTheWindowManager(const std::string& window) const {
    Shell("wmctrl -i -c " + window);
  }

  std::string Log() const {
    std::ifstream in(folder_ + "/program.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  std::string folder_;
  std::string program_;
  pid_t pid_ = -1;
};

}  // namespace quillon::desktop
