// The real main window with the real sound layer, against the test sound
// server (scripts/sound-server.sh): a generated signal played into the virtual
// cable must bring the quality figure to 100.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "audio/pulse_wave_backend.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

namespace quillon {
namespace {

TEST(SoundEndToEnd, GeneratedSignalThroughTheVirtualCableReachesFullQuality) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr)
      << "needs the test sound server: eval \"$(scripts/sound-server.sh start)\"";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString wav = dir.filePath(QStringLiteral("signal.wav"));
  const QString settingsPath = dir.filePath(QStringLiteral("quillon-decoder.ini"));

  QProcess generator;
  generator.start(QStringLiteral(QUILLON_GEN_PATH),
                  {"--seconds", "30", "--format", "iq", "--offset", "180", "--phase", "30",
                   "--esn0", "25", "--seed", "11", wav});
  ASSERT_TRUE(generator.waitForFinished(60000));
  ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();

  {
    QFile settings(settingsPath);
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[INI]\nINPUTDEVICE=RX_Test_Input\nOUTPUTDEVICE=RX_Test_Sink\n");
  }

  std::vector<std::string> errors;
  const MessageHook oldError = SetErrorMessageHook(
      [&](const QString& text, const QString&) { errors.push_back(text.toStdString()); });
  int terminations = 0;
  const auto oldTerminate = SetTerminateHook([&] { ++terminations; });

  AppGlobals g;
  g.SettingsPath = settingsPath.toStdString();
  PulseWaveBackend backend;
  g.Backend = &backend;
  {
    TForm1 form1(g);
    TForm2 form2(form1, g);
    form1.show();
    EXPECT_EQ(form1.Label15->Text(), QStringLiteral("RX_Test_Input"));

    QProcess player;
    player.start(QStringLiteral("paplay"), {"--latency-msec=40", "--device=rx_test", wav});
    ASSERT_TRUE(player.waitForStarted(5000));

    QElapsedTimer clock;
    clock.start();
    const bool full =
        QTest::qWaitFor([&] { return form1.Label18->Text() == QStringLiteral("100"); }, 40000);
    const qint64 elapsedMs = clock.elapsed();
    player.kill();
    player.waitForFinished(5000);

    EXPECT_TRUE(full) << "quality stayed at '" << form1.Label18->Text().toStdString()
                      << "', signal '" << form1.Label17->Text().toStdString() << "'";
    std::printf("quality 100 after %lld ms\n", static_cast<long long>(elapsedMs));
    EXPECT_EQ(form1.CGauge1->ForeColor(), colours::Lime);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? std::string() : errors.front());
    EXPECT_EQ(terminations, 0);

    bool canClose = false;
    form1.FormCloseQuery(canClose);
    EXPECT_TRUE(canClose);
  }
  g.Backend = nullptr;
  SetErrorMessageHook(oldError);
  SetTerminateHook(oldTerminate);
}

}  // namespace
}  // namespace quillon
