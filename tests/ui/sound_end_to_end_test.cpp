// The real main window with the real sound layer, against the test sound
// server of the set-up QUILLON_SOUND_SETUP chooses (PulseAudio with or without
// shared memory, or PipeWire; tests/support/sound_setup.h): a generated signal
// played into the virtual cable must bring the quality figure to 100 and keep
// it there without the window ever saying that nothing arrives; with the server
// killed the window must say so within 1.5 s, and receive again once the
// server is back.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "audio/pulse_wave_backend.h"
#include "tests/support/sound_setup.h"
#include "tests/ui/cable_signal.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

namespace quillon {
namespace {

// The set-up's server is there and this process talks to it.
testing::AssertionResult SoundServerReady() {
  const std::string unusable = test::UseSoundSetup();
  if (!unusable.empty()) return testing::AssertionFailure() << unusable;
  std::printf("sound set-up: %s\n", test::SoundSetupName());
  return test::SoundServerExported();
}

constexpr char NoInputSuffix[] = "(入力なし)";

TEST(SoundEndToEnd, GeneratedSignalThroughTheVirtualCableReachesFullQuality) {
  ASSERT_TRUE(SoundServerReady());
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

    // A player that asks for 200 ms: a clean signal, as a radio into a sound
    // card gives. At 40 ms, on a loaded machine without real-time scheduling,
    // the player itself (and PipeWire's graph at the small quantum it asks
    // for) now and then leaves a gap, which costs a burst or two of a block.
    QProcess player;
    player.start(QStringLiteral("paplay"), {"--latency-msec=200", "--device=rx_test", wav});
    ASSERT_TRUE(player.waitForStarted(5000));

    QElapsedTimer clock;
    clock.start();
    const bool full =
        QTest::qWaitFor([&] { return form1.Label18->Text() == QStringLiteral("100"); }, 40000);
    const qint64 elapsedMs = clock.elapsed();
    EXPECT_TRUE(full) << "quality stayed at '" << form1.Label18->Text().toStdString()
                      << "', signal '" << form1.Label17->Text().toStdString() << "'";
    std::printf("quality 100 after %lld ms\n", static_cast<long long>(elapsedMs));
    EXPECT_EQ(form1.CGauge1->ForeColor(), colours::Lime);

    // The clean signal goes on for 20 s: the window, sampled 4 times a
    // second, never says that nothing arrives, and shows quality 100 in at
    // least 85 % of the samples.
    int samples = 0, full100 = 0, noInput = 0;
    std::map<QString, int> qualities;  // for the message: how often each figure showed
    for (QElapsedTimer span; samples == 0 || span.elapsed() < 20000; ++samples) {
      if (samples == 0) span.start();
      QTest::qWait(250);
      full100 += form1.Label18->Text() == QStringLiteral("100");
      ++qualities[form1.Label18->Text()];
      noInput += form1.Label15->Text().endsWith(QString::fromUtf8(NoInputSuffix));
    }
    std::string shown;
    for (const auto& [text, count] : qualities) {
      shown += " '" + text.toStdString() + "' x" + std::to_string(count);
    }
    std::printf("over 20 s: quality 100 in %d of %d samples, no input in %d; shown:%s\n", full100,
                samples, noInput, shown.c_str());
    EXPECT_EQ(noInput, 0) << "of " << samples << " samples";
    EXPECT_GE(full100 * 100, samples * 85) << full100 << " of " << samples << " samples";
    player.kill();
    player.waitForFinished(5000);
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

// Starts the test server again for the same runtime dir (a no-op while it runs).
bool StartServer() {
  QProcess script;
  script.setProcessEnvironment(test::ServerScriptEnvironment());
  script.start("bash", {test::ServerScript(), "start"});
  if (!script.waitForStarted(5000)) return false;
  if (!QTest::qWaitFor([&] { return script.state() == QProcess::NotRunning; }, 20000)) {
    return false;
  }
  return script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

TEST(SoundEndToEnd, ServerKilledTheWindowSaysNothingArrivesAndReceivesAgainWhenItIsBack) {
  ASSERT_TRUE(SoundServerReady());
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

    const pid_t pid = test::ServerPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    QElapsedTimer sinceKill;
    sinceKill.start();
    const bool told = QTest::qWaitFor(
        [&] { return form1.Label15->Text() == QStringLiteral("RX_Test_Input(入力なし)"); }, 5000);
    const qint64 toldAfterMs = sinceKill.elapsed();
    ASSERT_TRUE(told) << "the input box still reads " << form1.Label15->Text().toStdString();
    std::printf("no input shown %lld ms after the kill\n", static_cast<long long>(toldAfterMs));
    // A second after the last block, which came at most one block (160 ms)
    // and a wake-up before the kill.
    EXPECT_GE(toldAfterMs, 800);
    EXPECT_LE(toldAfterMs, 1500);
    EXPECT_EQ(form1.Label15->FontColor(), colours::Red);
    EXPECT_EQ(form1.Label18->Text(), QStringLiteral("  0"));
    EXPECT_EQ(form1.Label17->Text(), QStringLiteral("  0"));
    EXPECT_EQ(form1.CGauge1->ForeColor(), colours::Red);
    player.kill();
    player.waitForFinished(5000);

    QTest::qWait(10000 - static_cast<int>(sinceKill.elapsed()));  // 10 s without a server
    EXPECT_EQ(form1.Label15->Text(), QStringLiteral("RX_Test_Input(入力なし)"));
    ASSERT_TRUE(StartServer());
    QElapsedTimer sinceBack;
    sinceBack.start();
    ASSERT_TRUE(play());
    // Good reception again within 3 s of the server's return: the input box
    // back to the device's name and the quality gauge lime.
    const bool good = QTest::qWaitFor(
        [&] {
          return form1.Label15->Text() == QStringLiteral("RX_Test_Input") &&
                 form1.CGauge1->ForeColor() == colours::Lime;
        },
        30000);
    const qint64 goodAfterMs = sinceBack.elapsed();
    EXPECT_TRUE(good);
    std::printf("good reception %lld ms after the server was back\n",
                static_cast<long long>(goodAfterMs));
    EXPECT_LE(goodAfterMs, 3000);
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
