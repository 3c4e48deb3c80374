// The main window inside this test program, on the X desktop with openbox
// (scripts/desktop.sh): what only the program itself can tell, the settings
// dialog's position boxes, against the frame the window manager put around
// the window.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "app/app_globals.h"
#include "settings/ini_file.h"
#include "tests/support/scripted_wave_backend.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

namespace quillon {
namespace {

TEST(DesktopWindow, DialogShowsTheSavedPositionAcrossRestarts) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr)
      << "needs the test desktop: eval \"$(scripts/desktop.sh start)\"";
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString settingsPath = dir.filePath(QStringLiteral("quillon-decoder.ini"));
  {
    QFile file(settingsPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[WINDOW]\nTOP=210\nLEFT=330\n");
  }
  const auto oldTerminate = SetTerminateHook([] {});
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    AppGlobals g;
    g.SettingsPath = settingsPath.toStdString();
    ScriptedWaveBackend backend;
    backend.inputNames = {"RX_Test_Input"};
    backend.outputNames = {"RX_Test_Sink"};
    g.Streams.Backend = &backend;
    TForm1 form1(g);
    TForm2 form2(form1, g);
    form1.show();
    // Settled: the frame around the client area, its corner where the file says.
    const auto settled = [&] {
      const QRect frame = form1.frameGeometry();
      return frame.contains(form1.geometry()) && frame.top() < form1.geometry().top() &&
             frame.topLeft() == QPoint(330, 210);
    };
    ASSERT_TRUE(QTest::qWaitFor(settled, 5000))
        << "frame " << form1.frameGeometry().x() << ", " << form1.frameGeometry().y() << " "
        << form1.frameGeometry().width() << " x " << form1.frameGeometry().height() << ", client "
        << form1.geometry().x() << ", " << form1.geometry().y();
    EXPECT_EQ(form1.Top(), 210);
    EXPECT_EQ(form1.Left(), 330);

    form1.Button1Click();
    EXPECT_EQ(form2.Edit5->Text(), QStringLiteral("210"));  // "X" holds the top edge
    EXPECT_EQ(form2.Edit6->Text(), QStringLiteral("330"));
    form2.hide();

    EXPECT_TRUE(form1.close());
    const IniFile ini(g.SettingsPath);
    EXPECT_EQ(ini.ReadInteger("WINDOW", "TOP", 0), 210);
    EXPECT_EQ(ini.ReadInteger("WINDOW", "LEFT", 0), 330);
    g.Streams.Backend = nullptr;
  }
  SetTerminateHook(oldTerminate);
}

}  // namespace
}  // namespace quillon
