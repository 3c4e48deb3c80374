// Test entry point for the window tests: one application object for the whole
// run, the font substitutions of the program, and the offscreen platform when
// there is no display (listing the tests needs no application at all).
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/gui_platform.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
  quillon::TApplication application(argc, argv);
  quillon::InstallFontSubstitutions();
  return RUN_ALL_TESTS();
}
