// The real main window with the real sound layer, against the test sound
// server of the set-up QUILLON_SOUND_SETUP chooses (PulseAudio with or without
// shared memory, or PipeWire; tests/support/sound_setup.h): a generated signal
// played into the virtual cable must bring the quality figure to 100 and keep
// it there without the window ever saying that nothing arrives. With the
// server killed, or the chosen input taken away, the window must say so
// within 1.5 s and receive again soon after it is back; started before the
// server, it must receive soon after the server comes up; and another input
// made the default must not take the reception over.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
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
  // The output on a sink of its own (see CableInputSettings).
  ASSERT_TRUE(test::WriteWholeFile(settingsPath, test::CableInputSettings));
  bool loaded = false;
  const QString outputModule =
      test::Pactl(QStringList{"load-module"} + test::OutputSinkArguments, &loaded).trimmed();
  ASSERT_TRUE(loaded) << "pactl load-module " << test::OutputSinkArguments.join(' ').toStdString();
  struct Unload {
    QString module;
    ~Unload() { test::Pactl({"unload-module", module}); }
  } unload{outputModule};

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

// Runs the set-up's server script with `mode` ("start": the server, the cable
// and the defaults; "cable": the cable's devices that are missing) for the
// same runtime dir, the window's events going on meanwhile.
bool RunServerScript(const QString& mode) {
  QProcess script;
  script.setProcessEnvironment(test::ServerScriptEnvironment());
  script.start("bash", {test::ServerScript(), mode});
  if (!script.waitForStarted(5000)) return false;
  if (!QTest::qWaitFor([&] { return script.state() == QProcess::NotRunning; }, 20000)) {
    return false;
  }
  return script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

// pactl with the window's events going on meanwhile (its ticks must not wait
// for the server's answer); whether it ran and succeeded, its output in `out`.
bool PactlWhileShowing(const QStringList& arguments, QString* out = nullptr) {
  QProcess pactl;
  pactl.start("pactl", arguments);
  if (!pactl.waitForStarted(5000)) return false;
  if (!QTest::qWaitFor([&] { return pactl.state() == QProcess::NotRunning; }, 10000)) {
    pactl.kill();
    pactl.waitForFinished(5000);
    return false;
  }
  if (out != nullptr) *out = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
  return pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

// The real window on the cable's devices (the settings file chooses them),
// a generated clean signal to play into the cable, and the server left as it
// was found: running, with the cable's devices and the defaults.
class SoundWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SoundServerReady());
    ASSERT_TRUE(dir.isValid());
    wav = dir.filePath(QStringLiteral("signal.wav"));
    const QString settingsPath = dir.filePath(QStringLiteral("quillon-decoder.ini"));
    ASSERT_TRUE(test::GenerateSignal(
        {"--seconds", "60", "--format", "iq", "--offset", "-120", "--esn0", "25", "--seed", "12"},
        wav));
    ASSERT_TRUE(test::WriteWholeFile(settingsPath, test::CableSettings));
    oldError = SetErrorMessageHook(
        [this](const QString& text, const QString&) { errors.push_back(text.toStdString()); });
    hooked = true;
    g.SettingsPath = settingsPath.toStdString();
  }

  void TearDown() override {
    StopPlayer();
    if (form1) {
      bool canClose = false;
      form1->FormCloseQuery(canClose);
    }
    form2.reset();
    form1.reset();
    g.Streams.Backend = nullptr;
    backend.reset();
    for (auto it = loadedModules.rbegin(); it != loadedModules.rend(); ++it) {
      test::Pactl({"unload-module", *it});
    }
    if (hooked) SetErrorMessageHook(oldError);
    // Whatever happened, the server, the cable and the defaults are back for
    // the other tests.
    if (serverNeedsRestore) RunServerScript(QStringLiteral("start"));
  }

  // The program starts: its sound layer, then its windows.
  void ShowWindow() {
    backend = std::make_unique<PulseWaveBackend>();
    g.Streams.Backend = backend.get();
    form1 = std::make_unique<TForm1>(g);
    form2 = std::make_unique<TForm2>(*form1, g);
    form1->show();
  }

  // The signal played into the cable. At 40 ms the player's stream starts
  // soonest; 200 ms keeps it from leaving gaps on a loaded machine.
  bool Play(int latencyMs) {
    StopPlayer();
    player.start(QStringLiteral("paplay"), {"--latency-msec=" + QString::number(latencyMs),
                                            "--device=rx_test", wav});
    return player.waitForStarted(5000);
  }

  void StopPlayer() {
    if (player.state() == QProcess::NotRunning) return;
    player.kill();
    player.waitForFinished(5000);
  }

  QString InputBox() const { return form1->Label15->Text(); }
  bool NoInputShown() const { return InputBox().endsWith(QString::fromUtf8(NoInputSuffix)); }

  // Good reception: the input box back to the device's name, and the quality
  // gauge lime.
  bool GoodReception() const {
    return InputBox() == QStringLiteral("RX_Test_Input") &&
           form1->CGauge1->ForeColor() == colours::Lime;
  }
  // Full reception: quality 100 on the device.
  bool Receiving() const {
    return form1->Label18->Text() == QStringLiteral("100") &&
           InputBox() == QStringLiteral("RX_Test_Input");
  }

  // Loads a module for this test only; TearDown unloads it.
  testing::AssertionResult LoadModule(const QStringList& arguments) {
    QString index;
    if (!PactlWhileShowing(QStringList{"load-module"} + arguments, &index)) {
      return testing::AssertionFailure() << "pactl load-module "
                                         << arguments.join(' ').toStdString();
    }
    loadedModules.push_back(index);
    return testing::AssertionSuccess();
  }

  QTemporaryDir dir;
  QString wav;
  std::vector<std::string> errors;
  MessageHook oldError;
  bool hooked = false;
  AppGlobals g;
  std::unique_ptr<PulseWaveBackend> backend;
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
  QProcess player;
  std::vector<QString> loadedModules;
  bool serverNeedsRestore = false;
};

// The input cut off while the window receives, and given back: the server
// killed and started again, or the chosen input (a USB device) unplugged and
// plugged in again with the signal still playing into the cable.
struct InputCut {
  const char* name;
  bool serverKilled;  // else the cable's input is taken from the server
  int seconds;
  int goodWithinMs;  // good reception again, from the input's return
};

void PrintTo(const InputCut& cut, std::ostream* out) { *out << cut.name; }

class SoundWindowCutTest : public SoundWindowTest,
                           public ::testing::WithParamInterface<InputCut> {};

TEST_P(SoundWindowCutTest, TheWindowSaysNothingArrivesAndReceivesAgainWhenTheInputIsBack) {
  const InputCut cut = GetParam();
  ShowWindow();
  ASSERT_TRUE(Play(40));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Receiving(); }, 40000)) << "no quality 100 before";

  QElapsedTimer sinceCut;
  if (cut.serverKilled) {
    const pid_t pid = test::ServerPid();
    ASSERT_GT(pid, 0);
    serverNeedsRestore = true;
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    sinceCut.start();
  } else {
    const QString module = test::ModuleOfSource(QStringLiteral("rx_in"));
    ASSERT_FALSE(module.isEmpty());
    serverNeedsRestore = true;
    sinceCut.start();
    ASSERT_TRUE(PactlWhileShowing({"unload-module", module}));
  }
  const bool told = QTest::qWaitFor([&] { return NoInputShown(); }, 5000);
  const qint64 toldAfterMs = sinceCut.elapsed();
  ASSERT_TRUE(told) << "the input box still reads " << InputBox().toStdString();
  std::printf("%s: no input shown %lld ms after the cut\n", cut.name,
              static_cast<long long>(toldAfterMs));
  // A second after the last block, which came at most one block (160 ms)
  // and a wake-up before the cut.
  EXPECT_GE(toldAfterMs, 800);
  EXPECT_LE(toldAfterMs, 1500);
  // The device's name stays, marked.
  EXPECT_EQ(InputBox().toStdString(), "RX_Test_Input(入力なし)");
  EXPECT_EQ(form1->Label15->FontColor(), colours::Red);
  EXPECT_EQ(form1->Label18->Text(), QStringLiteral("  0"));
  EXPECT_EQ(form1->Label17->Text(), QStringLiteral("  0"));
  EXPECT_EQ(form1->CGauge1->ForeColor(), colours::Red);
  if (cut.serverKilled) StopPlayer();  // it has lost its server too

  QTest::qWait(cut.seconds * 1000 - static_cast<int>(sinceCut.elapsed()));
  EXPECT_EQ(InputBox().toStdString(), "RX_Test_Input(入力なし)");
  if (cut.serverKilled) {
    ASSERT_TRUE(RunServerScript(QStringLiteral("start")));
    serverNeedsRestore = false;
  } else {
    ASSERT_TRUE(player.state() == QProcess::Running) << "the player stopped meanwhile";
    ASSERT_TRUE(RunServerScript(QStringLiteral("cable")));  // the same name again
  }
  QElapsedTimer sinceBack;
  sinceBack.start();
  if (cut.serverKilled) {
    ASSERT_TRUE(Play(40));
  }
  const bool good = QTest::qWaitFor([&] { return GoodReception(); }, 30000);
  const qint64 goodAfterMs = sinceBack.elapsed();
  EXPECT_TRUE(good) << "input box '" << InputBox().toStdString() << "'";
  std::printf("%s: good reception %lld ms after the input was back\n", cut.name,
              static_cast<long long>(goodAfterMs));
  EXPECT_LE(goodAfterMs, cut.goodWithinMs);
  const bool back = QTest::qWaitFor([&] { return Receiving(); }, 30000);
  EXPECT_TRUE(back) << "quality '" << form1->Label18->Text().toStdString() << "', input box '"
                    << InputBox().toStdString() << "'";
  std::printf("%s: quality 100 again %lld ms after the input was back\n", cut.name,
              static_cast<long long>(sinceBack.elapsed()));
  EXPECT_EQ(form1->Label15->FontColor(), colours::White);
  EXPECT_EQ(test::SourcesInUse(), std::vector<std::string>{"rx_in"});
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? std::string() : errors.front());
}

INSTANTIATE_TEST_SUITE_P(Cuts, SoundWindowCutTest,
                         ::testing::Values(InputCut{"ServerKilled10s", true, 10, 3000},
                                           InputCut{"InputGone5s", false, 5, 1500}),
                         [](const ::testing::TestParamInfo<InputCut>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(SoundWindowTest, StartedTenSecondsBeforeTheServer_ReceivesWithinThreeSecondsOfIt) {
  const pid_t pid = test::ServerPid();
  ASSERT_GT(pid, 0);
  serverNeedsRestore = true;
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ::kill(pid, 0) != 0; }, 5000)) << "still running";

  ShowWindow();
  QTest::qWait(10000);
  // No device listed yet, and nothing arriving.
  EXPECT_TRUE(NoInputShown()) << InputBox().toStdString();
  EXPECT_EQ(form1->CGauge1->ForeColor(), colours::Red);

  ASSERT_TRUE(RunServerScript(QStringLiteral("start")));
  serverNeedsRestore = false;
  QElapsedTimer sinceUp;
  sinceUp.start();
  ASSERT_TRUE(Play(40));
  const bool good = QTest::qWaitFor([&] { return GoodReception(); }, 30000);
  const qint64 goodAfterMs = sinceUp.elapsed();
  EXPECT_TRUE(good) << "input box '" << InputBox().toStdString() << "'";
  std::printf("started 10 s before the server: good reception %lld ms after it was up\n",
              static_cast<long long>(goodAfterMs));
  EXPECT_LE(goodAfterMs, 3000);
  EXPECT_EQ(test::SourcesInUse(), std::vector<std::string>{"rx_in"});
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? std::string() : errors.front());
}

TEST_F(SoundWindowTest, AnotherInputMadeTheDefault_ReceptionStaysOnTheChosenOneAndNeverDrops) {
  // The output on a sink of its own (see CableInputSettings).
  ASSERT_TRUE(LoadModule(test::OutputSinkArguments));
  ASSERT_TRUE(
      test::WriteWholeFile(QString::fromStdString(g.SettingsPath), test::CableInputSettings));
  ShowWindow();
  ASSERT_TRUE(Play(200));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Receiving(); }, 40000)) << "no quality 100 before";

  // As a desktop does when a headset is plugged in: the new input becomes the
  // default and the server moves the streams it may move onto it. It hears
  // nothing the cable carries: PulseAudio's sine source, or on PipeWire (which
  // has none) a second cable's input.
  QElapsedTimer sampling;
  sampling.start();
  ASSERT_TRUE(LoadModule({"module-switch-on-connect", "ignore_virtual=no"}));
  if (test::CurrentSoundSetup() == test::SoundSetup::PipeWire) {
    ASSERT_TRUE(LoadModule({"module-null-sink", "sink_name=quillon_sine_sink",
                            "sink_properties=device.description=Quillon_Sine_Sink"}));
    ASSERT_TRUE(LoadModule({"module-remap-source", "master=quillon_sine_sink.monitor",
                            "source_name=quillon_sine",
                            "source_properties=device.description=Quillon_Sine"}));
  } else {
    ASSERT_TRUE(LoadModule({"module-sine-source", "source_name=quillon_sine", "frequency=3000"}));
  }
  serverNeedsRestore = true;  // TearDown sets the defaults back
  ASSERT_TRUE(PactlWhileShowing({"set-default-source", "quillon_sine"}));
  const qint64 changedAtMs = sampling.elapsed();

  // From the first load on, for 5 s after the change, every 50 ms: never
  // "(入力なし)", never the red quality gauge of a lost signal.
  int samples = 0, noInput = 0, red = 0, lime = 0;
  std::string trace;  // the gauge's colour per sample, for the message
  while (sampling.elapsed() < changedAtMs + 5000) {
    QTest::qWait(50);
    ++samples;
    noInput += NoInputShown();
    const QColor gauge = form1->CGauge1->ForeColor();
    red += gauge == colours::Red;
    lime += gauge == colours::Lime;
    trace += gauge == colours::Lime ? '+' : gauge == colours::Red ? 'R' : 'y';
  }
  std::printf("default changed: %d samples, lime %d, red %d, no input %d\n", samples, lime, red,
              noInput);
  EXPECT_EQ(test::Pactl({"get-default-source"}).trimmed(), QStringLiteral("quillon_sine"));
  EXPECT_EQ(test::SourcesInUse(), std::vector<std::string>{"rx_in"});
  EXPECT_EQ(InputBox().toStdString(), "RX_Test_Input");
  EXPECT_EQ(noInput, 0) << trace;
  EXPECT_EQ(red, 0) << trace;
  // Mostly full quality. Not the 85 % of a quiet clean signal: on PipeWire, making a
  // sink and a source reshapes the running graph, and under load that has cost the
  // feed a glitch or two of a few blocks each (one sync word missed: the yellow gauge).
  EXPECT_GE(lime * 100, samples * 70) << trace;
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? std::string() : errors.front());
}

}  // namespace
}  // namespace quillon
