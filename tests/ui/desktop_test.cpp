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
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "needs the test desktop: eval \"$(scripts/desktop.sh start)\"";
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr)
        << "needs the test sound server: eval \"$(scripts/sound-server.sh start)\"";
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

}  // namespace
}  // namespace quillon
