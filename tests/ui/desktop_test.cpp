// The program on an X desktop with a window manager (scripts/desktop.sh),
// started as a user starts it: framed by openbox, driven with the pointer
// through the X server, closed through the window manager or by a signal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/ui/desktop_session.h"

namespace quillon {
namespace {

using desktop::ClientGeometry;
using desktop::DesktopSession;
using desktop::MeasureWindow;
using desktop::OpenPopupCount;
using desktop::Shell;
using desktop::WaitFor;

const char* const Devices = "[INI]\nINPUTDEVICE=RX_Test_Input\nOUTPUTDEVICE=RX_Test_Sink\n";
constexpr int ScreenWidth = 1280, ScreenHeight = 1024;  // scripts/desktop.sh

std::string WindowSettings(int top, int left, int width, int height) {
  return "[WINDOW]\nTOP=" + std::to_string(top) + "\nLEFT=" + std::to_string(left) +
         "\nWIDTH=" + std::to_string(width) + "\nHEIGHT=" + std::to_string(height) + "\n" + Devices;
}

// A point of the window's own background (no control there), relative to the
// client area: right of the output row, below the constellation's captions.
constexpr int BackgroundX = 300, BackgroundY = 152;

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = desktop::MissingTestServers();
    ASSERT_TRUE(missing.empty()) << missing;
  }

  // Starts the program and waits for its framed window.
  std::string StartFramed() {
    const std::string window = session.Start();
    EXPECT_FALSE(window.empty()) << session.Log();
    if (!window.empty()) {
      EXPECT_GT(MeasureWindow(window).FrameTop, 0) << "no frame";
    }
    return window;
  }

  // The program ended by itself, with status 0.
  void ExpectEnded() {
    const std::optional<int> status = session.WaitForExit(15000);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                 << session.Log();
  }

  void Close(const std::string& window) {
    session.CloseThroughTheWindowManager(window);
    ExpectEnded();
  }

  DesktopSession session{QUILLON_DECODER_PATH, QUILLON_DESKTOP_WORK};
};

TEST_F(DesktopTest, RestartsLeaveTheWindowWhereItWas) {
  session.WriteSettings(WindowSettings(200, 300, 500, 450));
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    const std::string window = StartFramed();
    ASSERT_FALSE(window.empty());
    const ClientGeometry shown = MeasureWindow(window);
    // TOP and LEFT are the frame's corner; the client area sits inside the frame.
    EXPECT_EQ(shown.FrameOriginLeft(), 300);
    EXPECT_EQ(shown.FrameOriginTop(), 200);
    EXPECT_EQ(shown.Width, 500);
    EXPECT_EQ(shown.Height, 450);
    Close(window);
    EXPECT_EQ(session.IniInteger("TOP"), 200);
    EXPECT_EQ(session.IniInteger("LEFT"), 300);
    EXPECT_EQ(session.IniInteger("WIDTH"), 500);
    EXPECT_EQ(session.IniInteger("HEIGHT"), 450);
  }
}

TEST_F(DesktopTest, RightClickOpensTheMenuEveryTimeAndMovesNothing) {
  session.WriteSettings(WindowSettings(200, 300, 417, 385));
  const std::string window = StartFramed();
  ASSERT_FALSE(window.empty());
  const ClientGeometry before = MeasureWindow(window);
  const std::string pid = std::to_string(session.Pid());
  const std::string background = std::to_string(BackgroundX) + " " + std::to_string(BackgroundY);
  int opened = 0;
  for (int click = 1; click <= 10; ++click) {
    Shell("xdotool mousemove --window " + window + " " + background + " click 3");
    if (WaitFor([&] { return OpenPopupCount(session.Pid()) == 1; }, 3000)) ++opened;
    // Away with the pointer: a move left running would drag the window along.
    Shell("xdotool mousemove 1000 900");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const ClientGeometry now = MeasureWindow(window);
    EXPECT_EQ(now.Left, before.Left) << "click " << click;
    EXPECT_EQ(now.Top, before.Top) << "click " << click;
    Shell("xdotool key Escape");
    WaitFor([&] { return OpenPopupCount(session.Pid()) == 0; }, 3000);
  }
  EXPECT_EQ(opened, 10);

  // Two right-clicks within the double-click time (the X server stamps them
  // 100 ms apart however busy the program is): the second press makes a menu
  // as the first did, and the double click that follows leaves it open.
  Shell("xdotool mousemove --window " + window + " " + background +
        " click --repeat 2 --delay 100 3");
  EXPECT_TRUE(WaitFor([&] { return OpenPopupCount(session.Pid()) == 1; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(OpenPopupCount(session.Pid()), 1) << "the double right-click closed its menu";
  Shell("xdotool key Escape");
  ASSERT_TRUE(WaitFor([&] { return OpenPopupCount(session.Pid()) == 0; }, 3000));

  // The left button still drags the window; the drag ends with the button.
  Shell("xdotool mousemove --window " + window + " " + background +
        " mousedown 1 sleep 0.3 mousemove_relative -- 40 30 sleep 0.3 mousemove_relative -- 10 10"
        " sleep 0.3 mouseup 1");
  ASSERT_TRUE(WaitFor([&] { return MeasureWindow(window).Left == before.Left + 50; }, 3000));
  Shell("xdotool mousemove 100 100");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ClientGeometry dragged = MeasureWindow(window);
  EXPECT_EQ(dragged.Left, before.Left + 50);
  EXPECT_EQ(dragged.Top, before.Top + 40);
  Close(window);
  EXPECT_EQ(session.IniInteger("LEFT"), 350);
  EXPECT_EQ(session.IniInteger("TOP"), 240);
}

// A quick click (press and release at once, as a touchpad's tap gives) on the
// background or on a gauge: the move the press asks the window manager for
// comes after the button is already up, and must not leave the window on the
// pointer.
TEST_F(DesktopTest, QuickLeftClicksLeaveTheWindowWhereItIs) {
  session.WriteSettings(WindowSettings(200, 300, 417, 385));
  const std::string window = StartFramed();
  ASSERT_FALSE(window.empty());
  const ClientGeometry before = MeasureWindow(window);
  const struct {
    const char* name;
    int x, y;
  } places[] = {{"background", BackgroundX, BackgroundY},
                {"quality gauge", 140, 73}};  // CGauge1: 36..256 x 67..79
  for (const auto& place : places) {
    int stuck = 0;
    for (int click = 1; click <= 6; ++click) {
      Shell("xdotool mousemove --window " + window + " " + std::to_string(place.x) + " " +
            std::to_string(place.y) + " click 1");
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      // Away with the pointer: a window left on it follows.
      Shell("xdotool mousemove 1000 900");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const ClientGeometry now = MeasureWindow(window);
      if (now.Left != before.Left || now.Top != before.Top) {
        ++stuck;
        // Ends the move where it began, for the next try.
        Shell("xdotool key Escape");
        WaitFor([&] { return MeasureWindow(window).Left == before.Left; }, 3000);
      }
    }
    EXPECT_EQ(stuck, 0) << place.name << ": the window followed the pointer after " << stuck
                        << " of 6 clicks";
  }
  // A press held and moved still drags it.
  Shell("xdotool mousemove --window " + window + " " + std::to_string(BackgroundX) + " " +
        std::to_string(BackgroundY) + " mousedown 1 sleep 0.3 mousemove_relative -- 30 20" +
        " sleep 0.3 mouseup 1");
  EXPECT_TRUE(WaitFor([&] { return MeasureWindow(window).Left == before.Left + 30; }, 3000));
  Close(window);
  EXPECT_EQ(session.IniInteger("LEFT"), 330);
  EXPECT_EQ(session.IniInteger("TOP"), 220);
}

TEST_F(DesktopTest, TerminationSignalsSaveTheSettingsLikeTheCloseBox) {
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::testing::Message() << "signal " << signalNumber);
    session.WriteSettings(WindowSettings(150, 250, 450, 400));
    const std::string window = StartFramed();
    ASSERT_FALSE(window.empty());
    // Moved by the user before the signal comes: the new place is saved.
    Shell("xdotool windowmove " + window + " 420 310");
    ASSERT_TRUE(WaitFor([&] { return MeasureWindow(window).FrameOriginLeft() == 420; }, 3000));
    const ClientGeometry moved = MeasureWindow(window);
    ::kill(session.Pid(), signalNumber);
    ExpectEnded();
    EXPECT_EQ(session.IniInteger("LEFT"), moved.FrameOriginLeft());
    EXPECT_EQ(session.IniInteger("TOP"), moved.FrameOriginTop());
    EXPECT_EQ(session.IniInteger("WIDTH"), 450);
    EXPECT_EQ(desktop::IniValue(session.SettingsPath(), "INPUTDEVICE"), "RX_Test_Input");
  }
}

TEST_F(DesktopTest, AbsurdSizesAndPositionsAreBroughtOntoTheScreen) {
  session.WriteSettings(WindowSettings(-50000, -50000, 60000, 60000));
  int savedWidth = 0, savedHeight = 0;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    const std::string window = StartFramed();
    ASSERT_FALSE(window.empty());
    // Settled once the window manager's frame is known.
    WaitFor(
        [&] {
          const ClientGeometry g = MeasureWindow(window);
          return g.Width + g.FrameLeft + g.FrameRight <= ScreenWidth &&
                 g.Height + g.FrameTop + g.FrameBottom <= ScreenHeight;
        },
        5000);
    const ClientGeometry shown = MeasureWindow(window);
    EXPECT_GE(shown.FrameOriginLeft(), 0);
    EXPECT_GE(shown.FrameOriginTop(), 0);
    EXPECT_LE(shown.Left + shown.Width + shown.FrameRight, ScreenWidth);
    EXPECT_LE(shown.Top + shown.Height + shown.FrameBottom, ScreenHeight);
    Close(window);
    // The corrected values are what the next start finds.
    EXPECT_EQ(session.IniInteger("LEFT"), shown.FrameOriginLeft());
    EXPECT_EQ(session.IniInteger("TOP"), shown.FrameOriginTop());
    EXPECT_EQ(session.IniInteger("WIDTH"), shown.Width);
    EXPECT_EQ(session.IniInteger("HEIGHT"), shown.Height);
    if (run == 2) {
      EXPECT_EQ(shown.Width, savedWidth);
      EXPECT_EQ(shown.Height, savedHeight);
    }
    savedWidth = shown.Width;
    savedHeight = shown.Height;
  }
}

// Stored sizes that are not positive and positions at the ends of the integer
// range come up on the screen, and every close path saves where the window is.
TEST_F(DesktopTest, StoredPlacementsOutOfReachComeUpOnTheScreenAndAreSavedFromThere) {
  struct Row {
    const char* name;
    const char* settings;
    bool keepsCorner;  // the frame's corner is where the file says (300, 200)
  };
  const Row rows[] = {
      {"negative sizes", "[WINDOW]\nLEFT=300\nTOP=200\nWIDTH=-5\nHEIGHT=-5\n", true},
      {"zero sizes", "[WINDOW]\nLEFT=300\nTOP=200\nWIDTH=0\nHEIGHT=0\n", true},
      {"largest left", "[WINDOW]\nLEFT=2147483647\nTOP=200\nWIDTH=500\nHEIGHT=450\n", false},
      {"smallest top, height -1", "[WINDOW]\nLEFT=300\nTOP=-2147483648\nWIDTH=500\nHEIGHT=-1\n",
       false},
  };
  for (const Row& row : rows) {
    for (const bool bySignal : {false, true}) {
      SCOPED_TRACE(::testing::Message() << row.name << (bySignal ? ", SIGTERM" : ", close box"));
      session.WriteSettings(std::string(row.settings) + Devices);
      const std::string window = StartFramed();
      ASSERT_FALSE(window.empty());
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settled
      const ClientGeometry shown = MeasureWindow(window);
      EXPECT_GE(shown.FrameOriginLeft(), 0);
      EXPECT_GE(shown.FrameOriginTop(), 0);
      EXPECT_LE(shown.Left + shown.Width + shown.FrameRight, ScreenWidth);
      EXPECT_LE(shown.Top + shown.Height + shown.FrameBottom, ScreenHeight);
      if (row.keepsCorner) {
        EXPECT_EQ(shown.FrameOriginLeft(), 300);
        EXPECT_EQ(shown.FrameOriginTop(), 200);
      }
      if (bySignal) {
        ::kill(session.Pid(), SIGTERM);
        ExpectEnded();
      } else {
        Close(window);
      }
      EXPECT_EQ(session.IniInteger("LEFT"), shown.FrameOriginLeft());
      EXPECT_EQ(session.IniInteger("TOP"), shown.FrameOriginTop());
      EXPECT_EQ(session.IniInteger("WIDTH"), shown.Width);
      EXPECT_EQ(session.IniInteger("HEIGHT"), shown.Height);
    }
  }
}

// The program's windows found by title, "" when none is shown.
std::string ShownWindow(pid_t pid, const std::string& title) {
  const std::string found = Shell("xdotool search --all --onlyvisible --pid " +
                                  std::to_string(pid) +
                                  " --name '^" + title + "$'");
  return found.substr(0, found.find('\n'));
}

// Maximising is not offered, and a request for it leaves the window as it is;
// both windows carry the program's icon.
TEST_F(DesktopTest, TheWindowCannotBeMaximisedAndCarriesTheIcon) {
  session.WriteSettings(WindowSettings(200, 300, 500, 450));
  const std::string window = StartFramed();
  ASSERT_FALSE(window.empty());
  const ClientGeometry before = MeasureWindow(window);
  EXPECT_EQ(Shell("xprop -id " + window + " _NET_WM_ALLOWED_ACTIONS").find("MAXIMIZE"),
            std::string::npos);
  Shell("wmctrl -i -r " + window + " -b add,maximized_vert,maximized_horz");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const ClientGeometry after = MeasureWindow(window);
  EXPECT_EQ(after.Left, before.Left);
  EXPECT_EQ(after.Top, before.Top);
  EXPECT_EQ(after.Width, before.Width);
  EXPECT_EQ(after.Height, before.Height);
  EXPECT_EQ(Shell("xprop -id " + window + " _NET_WM_STATE").find("MAXIMIZED"), std::string::npos);

  // The icon, on the main window and on the settings dialog (opened by 設定).
  const auto hasIcon = [](const std::string& id) {
    return Shell("xprop -id " + id + " _NET_WM_ICON").find("_NET_WM_ICON(CARDINAL) =") !=
           std::string::npos;
  };
  EXPECT_TRUE(hasIcon(window));
  Shell("xdotool mousemove --window " + window + " 273 16 click 1");
  std::string dialog;
  ASSERT_TRUE(WaitFor([&] { return !(dialog = ShownWindow(session.Pid(), "設定")).empty(); },
                      5000));
  EXPECT_TRUE(hasIcon(dialog));
  Close(window);
}

// The settings dialog's keys, typed on the desktop: Escape is キャンセル (nothing
// saved), Return is OK (the settings saved, the moved window's place with them).
TEST_F(DesktopTest, TheSettingsDialogTakesEscapeAndReturn) {
  session.WriteSettings(WindowSettings(200, 300, 500, 450));
  const std::string window = StartFramed();
  ASSERT_FALSE(window.empty());
  const auto openDialog = [&] {
    Shell("xdotool mousemove --window " + window + " 273 16 click 1");
    std::string dialog;
    WaitFor([&] { return !(dialog = ShownWindow(session.Pid(), "設定")).empty(); }, 5000);
    return dialog;
  };
  const auto dialogGone = [&] {
    return WaitFor([&] { return ShownWindow(session.Pid(), "設定").empty(); }, 5000);
  };

  Shell("xdotool windowmove " + window + " 420 310");
  ASSERT_TRUE(WaitFor([&] { return MeasureWindow(window).FrameOriginLeft() == 420; }, 3000));
  std::string dialog = openDialog();
  ASSERT_FALSE(dialog.empty());
  Shell("xdotool windowactivate --sync " + dialog + " key Escape");
  EXPECT_TRUE(dialogGone()) << "Escape left the dialog open";
  EXPECT_EQ(session.IniInteger("LEFT"), 300);  // nothing saved

  dialog = openDialog();
  ASSERT_FALSE(dialog.empty());
  Shell("xdotool windowactivate --sync " + dialog + " key Return");
  EXPECT_TRUE(dialogGone()) << "Return left the dialog open";
  EXPECT_TRUE(WaitFor([&] { return session.IniInteger("LEFT") == 420; }, 3000));
  Close(window);
}

// The version box leaves the main window usable: 設定 opens the dialog while
// the box is open.
TEST_F(DesktopTest, TheVersionBoxLeavesTheMainWindowUsable) {
  session.WriteSettings(WindowSettings(200, 300, 500, 450));
  const std::string window = StartFramed();
  ASSERT_FALSE(window.empty());
  const std::string background = std::to_string(BackgroundX) + " " + std::to_string(BackgroundY);
  Shell("xdotool mousemove --window " + window + " " + background + " click 3");
  ASSERT_TRUE(WaitFor([&] { return OpenPopupCount(session.Pid()) == 1; }, 3000));
  Shell("xdotool key Down Down Return");  // 設定, バージョン情報
  std::string box;
  ASSERT_TRUE(WaitFor([&] { return !(box = ShownWindow(session.Pid(), "バージョン情報")).empty(); },
                      5000));
  Shell("xdotool mousemove --window " + window + " 273 16 click 1");
  EXPECT_TRUE(WaitFor([&] { return !ShownWindow(session.Pid(), "設定").empty(); }, 5000));
  EXPECT_FALSE(ShownWindow(session.Pid(), "バージョン情報").empty());
  Close(window);
}

// One receiver per settings file: a second start brings the running window to
// the front and ends; a crash leaves no claim behind; a portable copy with its
// own settings file runs beside it.
TEST_F(DesktopTest, ASecondStartOnTheSameSettingsFileBringsTheFirstForward) {
  session.WriteSettings(WindowSettings(200, 300, 500, 450));
  const std::string window = StartFramed();
  ASSERT_FALSE(window.empty());
  Shell("xdotool windowminimize --sync " + window);
  ASSERT_TRUE(WaitFor(
      [&] { return Shell("xwininfo -id " + window).find("IsViewable") == std::string::npos; },
      3000));

  const pid_t second = session.Spawn();
  ASSERT_GT(second, 0);
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return ::waitpid(second, &status, WNOHANG) == second; }, 15000))
      << "the second start still runs";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(WaitFor(
      [&] { return Shell("xwininfo -id " + window).find("IsViewable") != std::string::npos; },
      5000))
      << "the running window did not come back";

  // Another copy with its own settings file runs at the same time.
  DesktopSession other{QUILLON_DECODER_PATH, QUILLON_DESKTOP_WORK};
  other.WriteSettings(WindowSettings(300, 400, 500, 450));
  const std::string otherWindow = other.Start();
  EXPECT_FALSE(otherWindow.empty()) << other.Log();
  EXPECT_FALSE(ShownWindow(session.Pid(), "Quillon Decoder").empty());
  if (!otherWindow.empty()) other.CloseThroughTheWindowManager(otherWindow);
  EXPECT_TRUE(other.WaitForExit(15000).has_value());

  // A crash gives the settings file free again.
  session.Crash();
  const std::string again = StartFramed();
  EXPECT_FALSE(again.empty());
  if (!again.empty()) Close(again);
}

}  // namespace
}  // namespace quillon
