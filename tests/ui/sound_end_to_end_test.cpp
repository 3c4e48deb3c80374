// The real main window with the real sound layer, against the test sound
// server (scripts/sound-server.sh): a generated signal played into the virtual
// cable must bring the quality figure to 100; with the server killed the window
// must say that nothing arrives, and receive again once the server is back.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "audio/pulse_wave_backend.h"
#include "tests/ui/cable_signal.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

namespace quillon {
namespace {

TEST(SoundEndToEnd, GeneratedSignalThroughTheVirtualCableReachesFullQuality) {
  ASSERT_TRUE(test::SoundServerExported());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString wav = dir.filePath(QStringLiteral("signal.wav"));
  const QString settingsPath = dir.filePath(QStringLiteral("quillon-decoder.ini"));
  ASSERT_TRUE(test::GenerateSignal({"--seconds", "30", "--format", "iq", "--offset", "180",
                                    "--phase", "30", "--esn0", "25", "--seed", "11"},
                                   wav));
  ASSERT_TRUE(test::WriteWholeFile(settingsPath, test::CableSettings));

  std::vector<std::string> errors;
  const MessageHook oldError = SetErrorMessageHook(
      [&](const QString& text, const QString&) { errors.push_back(text.toStdString()); });
  int terminations = 0;
  const auto oldTerminate = SetTerminateHook([&] { ++terminations; });

  AppGlobals g;
  g.SettingsPath = settingsPath.toStdString();
  PulseWaveBackend backend;
  g.Streams.Backend = &backend;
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
  g.Streams.Backend = nullptr;
  SetErrorMessageHook(oldError);
  SetTerminateHook(oldTerminate);
}

pid_t ServerPid() {
  QFile file(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/pulse/pid");
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return static_cast<pid_t>(file.readAll().trimmed().toLong());
}

// Starts the test server again for the same runtime dir (a no-op while it runs).
bool StartServer() {
  QProcess script;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QUILLON_PULSE_DIR", qEnvironmentVariable("XDG_RUNTIME_DIR"));
  script.setProcessEnvironment(environment);
  script.start("bash", {QStringLiteral(QUILLON_SOURCE_DIR "/scripts/sound-server.sh"), "start"});
  if (!script.waitForStarted(5000)) return false;
  if (!QTest::qWaitFor([&] { return script.state() == QProcess::NotRunning; }, 20000)) {
    return false;
  }
  return script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

TEST(SoundEndToEnd, ServerKilledTheWindowSaysNothingArrivesAndReceivesAgainWhenItIsBack) {
  ASSERT_TRUE(test::SoundServerExported());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString wav = dir.filePath(QStringLiteral("signal.wav"));
  const QString settingsPath = dir.filePath(QStringLiteral("quillon-decoder.ini"));
  ASSERT_TRUE(test::GenerateSignal(
      {"--seconds", "60", "--format", "iq", "--offset", "-120", "--esn0", "25", "--seed", "12"},
      wav));
  ASSERT_TRUE(test::WriteWholeFile(settingsPath, test::CableSettings));
  // Whatever happens below, the server is left running for the other tests.
  struct ServerBack {
    ~ServerBack() { StartServer(); }
  } serverBack;

  std::vector<std::string> errors;
  const MessageHook oldError = SetErrorMessageHook(
      [&](const QString& text, const QString&) { errors.push_back(text.toStdString()); });
  QProcess player;
  const auto play = [&] {
    player.start(QStringLiteral("paplay"), {"--latency-msec=40", "--device=rx_test", wav});
    return player.waitForStarted(5000);
  };

  AppGlobals g;
  g.SettingsPath = settingsPath.toStdString();
  PulseWaveBackend backend;
  g.Streams.Backend = &backend;
  {
    TForm1 form1(g);
    TForm2 form2(form1, g);
    form1.show();
    const auto receiving = [&] {
      return form1.Label18->Text() == QStringLiteral("100") &&
             form1.Label15->Text() == QStringLiteral("RX_Test_Input");
    };
    ASSERT_TRUE(play());
    ASSERT_TRUE(QTest::qWaitFor(receiving, 40000)) << "no quality 100 before the kill";

    const pid_t pid = ServerPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    QElapsedTimer sinceKill;
    sinceKill.start();
    const bool told = QTest::qWaitFor(
        [&] { return form1.Label15->Text() == QStringLiteral("RX_Test_Input(入力なし)"); }, 5000);
    const qint64 toldAfterMs = sinceKill.elapsed();
    ASSERT_TRUE(told) << "the input box still reads " << form1.Label15->Text().toStdString();
    std::printf("no input shown %lld ms after the kill\n", static_cast<long long>(toldAfterMs));
    EXPECT_GE(toldAfterMs, 900);
    EXPECT_EQ(form1.Label15->FontColor(), colours::Red);
    EXPECT_EQ(form1.Label18->Text(), QStringLiteral("  0"));
    EXPECT_EQ(form1.Label17->Text(), QStringLiteral("  0"));
    EXPECT_EQ(form1.CGauge1->ForeColor(), colours::Red);
    player.kill();
    player.waitForFinished(5000);

    QTest::qWait(3000);  // a while without a server, the window ticking on
    EXPECT_EQ(form1.Label15->Text(), QStringLiteral("RX_Test_Input(入力なし)"));
    ASSERT_TRUE(StartServer());
    QElapsedTimer sinceBack;
    sinceBack.start();
    ASSERT_TRUE(play());
    const bool back = QTest::qWaitFor(receiving, 30000);
    EXPECT_TRUE(back) << "quality '" << form1.Label18->Text().toStdString() << "', input box '"
                      << form1.Label15->Text().toStdString() << "'";
    std::printf("quality 100 again %lld ms after the server was back\n",
                static_cast<long long>(sinceBack.elapsed()));
    EXPECT_EQ(form1.Label15->FontColor(), colours::White);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? std::string() : errors.front());
    player.kill();
    player.waitForFinished(5000);
    bool canClose = false;
    form1.FormCloseQuery(canClose);
  }
  g.Streams.Backend = nullptr;
  SetErrorMessageHook(oldError);
}

}  // namespace
}  // namespace quillon
