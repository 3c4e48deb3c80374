// The program on an X desktop with a window manager (scripts/desktop.sh),
// started as a user starts it: framed by the window manager, closed through
// it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/ui/desktop_session.h"

namespace quillon {
namespace {

using desktop::ClientGeometry;
using desktop::DesktopSession;
using desktop::MeasureWindow;

const char* const Devices = "[INI]\nINPUTDEVICE=RX_Test_Input\nOUTPUTDEVICE=RX_Test_Sink\n";

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "needs the test desktop: eval \"$(scripts/desktop.sh start)\"";
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr)
        << "needs the test sound server: eval \"$(scripts/sound-server.sh start)\"";
  }

  DesktopSession session{QUILLON_DECODER_PATH, QUILLON_DESKTOP_WORK};
};

TEST_F(DesktopTest, CloseBoxThroughTheWindowManagerSavesTheSettings) {
  session.WriteSettings(std::string("[WINDOW]\nTOP=200\nLEFT=300\nWIDTH=500\nHEIGHT=450\n") +
                        Devices);
  const std::string window = session.Start();
  ASSERT_FALSE(window.empty()) << session.Log();
  const ClientGeometry shown = MeasureWindow(window);
  EXPECT_GT(shown.FrameTop, 0) << "the window manager framed no window";
  EXPECT_EQ(shown.Width, 500);
  EXPECT_EQ(shown.Height, 450);

  session.CloseThroughTheWindowManager(window);
  const std::optional<int> status = session.WaitForExit(15000);
  ASSERT_TRUE(status.has_value()) << "the program did not end on the close request";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << session.Log();
  EXPECT_EQ(session.IniInteger("WIDTH"), 500);
  EXPECT_EQ(session.IniInteger("HEIGHT"), 450);
  EXPECT_TRUE(session.IniInteger("TOP").has_value());
  EXPECT_TRUE(session.IniInteger("LEFT").has_value());
}

}  // namespace
}  // namespace quillon
