// The rings on QtWaveBackend against a real sound server: the private
// PulseAudio server of scripts/sound-server.sh with its virtual cable
// (sink RX_Test_Sink -> source RX_Test_Input). The test command starts it and
// exports PULSE_SERVER and XDG_RUNTIME_DIR.
//
// A receiver is emulated as the program runs it: a 10 ms timer calls the
// capture step, and the playback step whenever a new block came in.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_rings.h"
#include "audio/qt_wave_backend.h"
#include "dsp/constants.h"

namespace quillon {
namespace {

constexpr double Pi = 3.141592653589793;
constexpr int FeedToneHz = 1000;  // the I/Q tone played into the cable
constexpr int16_t FeedAmplitude = 16384;
constexpr int VoiceToneHz = 500;  // the tone the test puts into VoiceOut
constexpr int16_t VoiceAmplitude = 8192;

// What one captured block looked like, taken from InputI/InputQ 7200..14399.
struct BlockInfo {
  double rmsI = 0;
  double rmsQ = 0;
  double rotationHz = 0;  // frequency of I + jQ: positive when Q lags I by 90 degrees
  int crossingsI = 0;     // sign changes of I
  std::complex<double> first, last;
};

BlockInfo Analyse(const std::vector<double>& inputI, const std::vector<double>& inputQ) {
  BlockInfo info;
  std::complex<double> rotation{0, 0};
  double sumI = 0, sumQ = 0;
  for (int f = 0; f < BlockFrames; ++f) {
    const std::complex<double> z{inputI[BlockFrames + f], inputQ[BlockFrames + f]};
    sumI += z.real() * z.real();
    sumQ += z.imag() * z.imag();
    if (f > 0) {
      const std::complex<double> previous{inputI[BlockFrames + f - 1], inputQ[BlockFrames + f - 1]};
      rotation += std::conj(previous) * z;
      if ((previous.real() < 0) != (z.real() < 0)) ++info.crossingsI;
    }
  }
  info.rmsI = std::sqrt(sumI / BlockFrames);
  info.rmsQ = std::sqrt(sumQ / BlockFrames);
  info.rotationHz = std::arg(rotation) * SampleRateHz / (2 * Pi);
  info.first = {inputI[BlockFrames], inputQ[BlockFrames]};
  info.last = {inputI[2 * BlockFrames - 1], inputQ[2 * BlockFrames - 1]};
  return info;
}

// The block carries the fed I/Q tone (in I/Q format: I = left, Q = right).
bool CarriesFeedTone(const BlockInfo& block) {
  const double expectedRms = FeedAmplitude / 32768.0 / std::sqrt(2.0);
  return std::abs(block.rotationHz - FeedToneHz) < 25 &&
         std::abs(block.rmsI - expectedRms) < 0.08 && std::abs(block.rmsQ - expectedRms) < 0.08;
}

// The tone continues across the boundary between two blocks: nothing lost or
// repeated in between.
bool ContinuesFeedTone(const BlockInfo& previous, const BlockInfo& block) {
  const double step = 2 * Pi * FeedToneHz / SampleRateHz;
  return std::abs(previous.last * std::polar(1.0, step) - block.first) < 0.06;
}

// A 45000 Hz stereo 16-bit WAV: left = A cos, right = A sin of the feed tone.
bool WriteFeedWave(const QString& path, int seconds) {
  const uint32_t frames = static_cast<uint32_t>(SampleRateHz * seconds);
  const uint32_t dataBytes = frames * 4;
  std::vector<uint8_t> bytes;
  bytes.reserve(44 + dataBytes);
  auto put = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  auto tag = [&](const char* text) { bytes.insert(bytes.end(), text, text + 4); };
  tag("RIFF");
  put(36 + dataBytes, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);  // PCM
  put(2, 2);
  put(SampleRateHz, 4);
  put(SampleRateHz * 4, 4);
  put(4, 2);
  put(16, 2);
  tag("data");
  put(dataBytes, 4);
  for (uint32_t n = 0; n < frames; ++n) {
    const double angle = 2 * Pi * FeedToneHz * (n % SampleRateHz) / SampleRateHz;
    put(static_cast<uint16_t>(static_cast<int16_t>(std::lround(FeedAmplitude * std::cos(angle)))),
        2);
    put(static_cast<uint16_t>(static_cast<int16_t>(std::lround(FeedAmplitude * std::sin(angle)))),
        2);
  }
  QFile file(path);
  return file.open(QIODevice::WriteOnly) &&
         file.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

// Names of the sources that client capture streams record from, as the server
// itself reports them.
std::vector<std::string> SourcesInUse() {
  auto run = [](const QString& what) {
    QProcess pactl;
    pactl.start("pactl", {"list", "short", what});
    pactl.waitForFinished(10000);
    return QString::fromUtf8(pactl.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  };
  std::map<QString, std::string> sourceNames;  // index -> name
  for (const QString& line : run("sources")) {
    const QStringList fields = line.split('\t');
    if (fields.size() > 1) sourceNames[fields[0]] = fields[1].toStdString();
  }
  std::vector<std::string> inUse;
  // index, source, client, driver, ...: only the clients' streams, not the
  // one the cable's remapping module records from its master.
  for (const QString& line : run("source-outputs")) {
    const QStringList fields = line.split('\t');
    if (fields.size() > 3 && fields[3] == "protocol-native.c") {
      inUse.push_back(sourceNames[fields[1]]);
    }
  }
  return inUse;
}

int IndexOf(const std::vector<std::string>& names, const std::string& name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// The receiver's use of the rings, as the processing tick makes it.
struct LiveReceiver {
  QtWaveBackend backend;
  std::unique_ptr<AudioRings> rings = std::make_unique<AudioRings>();
  std::vector<double> inputI = std::vector<double>(SampleBufferLength);
  std::vector<double> inputQ = std::vector<double>(SampleBufferLength);
  std::vector<uint8_t> voiceOut = std::vector<uint8_t>(VoiceOutBytes);
  int lastProcessedCapture = 0;
  bool open = false;
  std::vector<BlockInfo> blocks;
  int playbackBlocksWritten = 0;

  void Open(uint32_t inputDevice, uint32_t outputDevice) {
    OpenAudio(*rings, backend, inputDevice, outputDevice, lastProcessedCapture);
    open = true;
  }
  void Close() {
    if (open) CloseAudio(*rings, backend);
    open = false;
  }

  void Tick() {
    if (!open) return;
    CaptureStep(*rings, backend, 0, inputI, inputQ);
    if (lastProcessedCapture != rings->CaptureNext) {
      // The first pass after opening runs over the empty window, not a block.
      if (lastProcessedCapture != 9) blocks.push_back(Analyse(inputI, inputQ));
      const int queued = rings->PlaybackQueued;
      const int next = rings->PlaybackNext;
      PlaybackStep(*rings, backend, voiceOut);
      if (rings->PlaybackQueued != queued || rings->PlaybackNext != next) ++playbackBlocksWritten;
    }
    std::copy(inputI.begin() + BlockFrames, inputI.begin() + 2 * BlockFrames, inputI.begin());
    std::copy(inputQ.begin() + BlockFrames, inputQ.begin() + 2 * BlockFrames, inputQ.begin());
    lastProcessedCapture = rings->CaptureNext;
  }
};

class SoundServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
      GTEST_SKIP() << "PULSE_SERVER is not set: run under scripts/test.sh, or eval the output of "
                      "scripts/sound-server.sh start first";
    }
    ASSERT_TRUE(workDir.isValid());
    receiver = std::make_unique<LiveReceiver>();
  }

  void TearDown() override {
    if (receiver) receiver->Close();
    receiver.reset();
    StopFeed();
    if (serverNeedsRestore) RestartServer();
  }

  // Runs the 10 ms tick for at most milliseconds, or until done() holds.
  void RunFor(int milliseconds, const std::function<bool()>& done = {}) {
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      receiver->Tick();
      if (done && done()) loop.quit();
    });
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    tick.start();
    loop.exec();
  }

  // Runs until a block from index `from` on carries the feed tone; true if one did.
  bool WaitForFeedTone(std::size_t from, int milliseconds) {
    auto found = [&] {
      for (std::size_t i = from; i < receiver->blocks.size(); ++i) {
        if (CarriesFeedTone(receiver->blocks[i])) return true;
      }
      return false;
    };
    RunFor(milliseconds, found);
    return found();
  }

  void StartFeed() {
    const QString path = workDir.filePath("feed.wav");
    if (!QFile::exists(path)) {
      ASSERT_TRUE(WriteFeedWave(path, 20));
    }
    StopFeed();
    feed = std::make_unique<QProcess>();
    feed->start("paplay", {"--latency-msec=40", "--device=rx_test", path});
    ASSERT_TRUE(feed->waitForStarted(5000)) << "paplay did not start";
  }

  void StopFeed() {
    if (!feed) return;
    if (feed->state() != QProcess::NotRunning) {
      feed->kill();
      feed->waitForFinished(5000);
    }
    feed.reset();
  }

  void OpenOnCable() {
    const int input = IndexOf(receiver->backend.InputDeviceNames(), "RX_Test_Input");
    const int output = IndexOf(receiver->backend.OutputDeviceNames(), "RX_Test_Sink");
    ASSERT_GE(input, 0);
    ASSERT_GE(output, 0);
    receiver->Open(static_cast<uint32_t>(input), static_cast<uint32_t>(output));
  }

  static pid_t ServerPid() {
    QFile file(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/pulse/pid");
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return static_cast<pid_t>(file.readAll().trimmed().toLong());
  }

  // Runs scripts/sound-server.sh start for the same runtime dir, ticking meanwhile.
  bool RestartServer() {
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUILLON_PULSE_DIR", qEnvironmentVariable("XDG_RUNTIME_DIR"));
    script.setProcessEnvironment(environment);
    script.start("bash", {QString(QUILLON_SOURCE_DIR) + "/scripts/sound-server.sh", "start"});
    if (!script.waitForStarted(5000)) return false;
    if (receiver) {
      RunFor(20000, [&] { return script.state() == QProcess::NotRunning; });
    }
    script.waitForFinished(20000);
    const bool ok = script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
    if (ok) serverNeedsRestore = false;
    return ok;
  }

  QTemporaryDir workDir;
  std::unique_ptr<LiveReceiver> receiver;
  std::unique_ptr<QProcess> feed;
  bool serverNeedsRestore = false;
};

TEST_F(SoundServerTest, DeviceLists_ShowTheCableByName) {
  const std::vector<std::string> inputs = receiver->backend.InputDeviceNames();
  const std::vector<std::string> outputs = receiver->backend.OutputDeviceNames();
  EXPECT_GE(IndexOf(inputs, "RX_Test_Input"), 0) << "inputs: " << ::testing::PrintToString(inputs);
  EXPECT_GE(IndexOf(outputs, "RX_Test_Sink"), 0)
      << "outputs: " << ::testing::PrintToString(outputs);
}

TEST_F(SoundServerTest, OpeningANumberBeyondTheListDeliversNothing) {
  const auto inputs = static_cast<uint32_t>(receiver->backend.InputDeviceNames().size());
  const auto outputs = static_cast<uint32_t>(receiver->backend.OutputDeviceNames().size());
  ASSERT_GT(inputs, 0u);
  receiver->Open(inputs + 5, outputs + 5);
  EXPECT_EQ(receiver->rings->CaptureHandle, 0);
  EXPECT_EQ(receiver->rings->PlaybackHandle, 0);

  RunFor(500);
  EXPECT_TRUE(receiver->blocks.empty());
  EXPECT_EQ(receiver->playbackBlocksWritten, 1) << "only the pass over the empty window";
  EXPECT_FALSE(receiver->backend.CaptureConnected());
}

TEST_F(SoundServerTest, Capture_BlocksFromTheCableArriveAtRealTimePaceCarryingTheSignal) {
  StartFeed();
  OpenOnCable();
  ASSERT_TRUE(WaitForFeedTone(0, 10000))
      << "no block carried the tone within 10 s; blocks: " << receiver->blocks.size();
  EXPECT_EQ(receiver->backend.CaptureDeviceDescription(), "RX_Test_Input");

  const std::size_t from = receiver->blocks.size();
  QElapsedTimer clock;
  clock.start();
  RunFor(4000);
  const double seconds = clock.elapsed() / 1000.0;
  const auto& blocks = receiver->blocks;
  const std::size_t count = blocks.size() - from;

  // 160 ms a block: about 25 in 4 s. Generous bounds: a pace check, not a benchmark.
  const double expected = seconds / 0.16;
  EXPECT_GE(count, static_cast<std::size_t>(expected * 0.7));
  EXPECT_LE(count, static_cast<std::size_t>(expected * 1.3) + 1);

  std::size_t good = 0;
  for (std::size_t i = from; i < blocks.size(); ++i) {
    if (CarriesFeedTone(blocks[i]) && ContinuesFeedTone(blocks[i - 1], blocks[i])) ++good;
  }
  EXPECT_GE(good, count * 8 / 10) << "of " << count << " blocks; last: rotation "
                                  << blocks.back().rotationHz << " Hz, rms " << blocks.back().rmsI
                                  << " / " << blocks.back().rmsQ;
}

TEST_F(SoundServerTest, Playback_OutputStreamKeepsTakingBlocksAndTheyReachTheServer) {
  // VoiceOut's first block holds a whole number of periods of the voice tone,
  // so repeating it gives a continuous tone; the cable brings it back to capture.
  for (int n = 0; n < PlaybackBlockBytes / 2; ++n) {
    const auto sample = static_cast<uint16_t>(static_cast<int16_t>(
        std::lround(VoiceAmplitude * std::sin(2 * Pi * VoiceToneHz * n / PlaybackRateHz))));
    receiver->voiceOut[2 * n] = static_cast<uint8_t>(sample & 0xFF);
    receiver->voiceOut[2 * n + 1] = static_cast<uint8_t>(sample >> 8);
  }
  const double expectedRms = VoiceAmplitude / 32768.0 / std::sqrt(2.0);
  const int expectedCrossings = 2 * VoiceToneHz * BlockFrames / SampleRateHz;  // 160
  auto carriesVoice = [&](const BlockInfo& block) {
    return std::abs(block.crossingsI - expectedCrossings) <= 12 &&
           std::abs(block.rmsI - expectedRms) < 0.05;
  };

  OpenOnCable();
  RunFor(10000, [&] { return !receiver->blocks.empty() && carriesVoice(receiver->blocks.back()); });
  ASSERT_FALSE(receiver->blocks.empty()) << "no capture block within 10 s";
  ASSERT_TRUE(carriesVoice(receiver->blocks.back()))
      << "the played tone did not come back within 10 s";
  EXPECT_TRUE(receiver->backend.PlaybackConnected());
  EXPECT_EQ(receiver->backend.PlaybackDeviceDescription(), "RX_Test_Sink");

  const std::size_t from = receiver->blocks.size();
  const int writtenBefore = receiver->playbackBlocksWritten;
  RunFor(4000);
  const std::size_t captured = receiver->blocks.size() - from;
  const int written = receiver->playbackBlocksWritten - writtenBefore;
  EXPECT_GE(captured, 17u);
  // One playback block per captured block when the device keeps up.
  EXPECT_GE(written, static_cast<int>(captured * 8 / 10)) << "captured " << captured;
  std::size_t withVoice = 0;
  for (std::size_t i = from; i < receiver->blocks.size(); ++i)
    withVoice += carriesVoice(receiver->blocks[i]);
  EXPECT_GE(withVoice, captured * 8 / 10);
}

TEST_F(SoundServerTest, ServerKilledAndRestarted_CaptureAndPlaybackResumeByThemselves) {
  StartFeed();
  OpenOnCable();
  ASSERT_TRUE(WaitForFeedTone(0, 10000)) << "no tone before the kill";

  const pid_t pid = ServerPid();
  ASSERT_GT(pid, 0) << "no server pid file";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  serverNeedsRestore = true;
  RunFor(5000, [&] { return ::kill(pid, 0) != 0; });
  ASSERT_NE(::kill(pid, 0), 0) << "server did not stop";
  RunFor(300);  // the program notices the loss and carries on ticking
  EXPECT_FALSE(receiver->backend.CaptureConnected());
  StopFeed();

  ASSERT_TRUE(RestartServer());
  const std::size_t afterRestart = receiver->blocks.size();
  const int writtenAfterRestart = receiver->playbackBlocksWritten;
  StartFeed();
  ASSERT_TRUE(WaitForFeedTone(afterRestart, 15000))
      << "capture did not come back within 15 s of the restart";

  // Not just one block: the stream keeps going.
  const std::size_t resumed = receiver->blocks.size();
  RunFor(2000);
  EXPECT_GE(receiver->blocks.size() - resumed, 8u);
  EXPECT_TRUE(receiver->backend.CaptureConnected());
  EXPECT_TRUE(receiver->backend.PlaybackConnected());
  EXPECT_GT(receiver->playbackBlocksWritten, writtenAfterRestart + 4);
}

TEST_F(SoundServerTest, DeviceRemovedAndBack_CaptureGoesOnAndReturnsToTheDevice) {
  StartFeed();
  OpenOnCable();
  ASSERT_TRUE(WaitForFeedTone(0, 10000));

  // Remove the cable's input while it is in use; the server moves the stream
  // to its fallback (the sink's monitor, which hears the same feed).
  QProcess pactl;
  pactl.start("sh", {"-c",
                     "pactl unload-module $(pactl list short modules | "
                     "awk '/module-remap-source/ && /source_name=rx_in/ {print $1}')"});
  ASSERT_TRUE(pactl.waitForFinished(10000));
  serverNeedsRestore = true;  // TearDown loads it again through the server script
  const std::size_t removed = receiver->blocks.size();
  RunFor(2000);
  EXPECT_GE(receiver->blocks.size() - removed, 6u) << "capture stopped with the device removed";
  EXPECT_EQ(SourcesInUse(), std::vector<std::string>{"rx_test.monitor"});

  ASSERT_TRUE(RestartServer());  // loads the missing input again
  for (int i = 0; i < 25 && SourcesInUse() != std::vector<std::string>{"rx_in"}; ++i) RunFor(200);
  EXPECT_EQ(SourcesInUse(), std::vector<std::string>{"rx_in"}) << "not back on the device";
  const std::size_t back = receiver->blocks.size();
  EXPECT_TRUE(WaitForFeedTone(back, 5000)) << "no tone after returning to the device";
}

// For a developer, by hand, on any machine with a sound server (no private
// server needed): prints every block captured from one input device for 10 s.
//   QUILLON_WATCH_INPUT="<device name>" build/tests/audio/sound_server_tests
//       --gtest_also_run_disabled_tests --gtest_filter='*WatchInput*'
// Without QUILLON_WATCH_INPUT the first device of the list is used.
TEST(SoundServerWatch, DISABLED_WatchInput) {
  LiveReceiver receiver;
  const std::vector<std::string> inputs = receiver.backend.InputDeviceNames();
  for (std::size_t i = 0; i < inputs.size(); ++i)
    std::printf("input %zu: %s\n", i, inputs[i].c_str());
  const std::string wanted = qEnvironmentVariable("QUILLON_WATCH_INPUT").toStdString();
  const int device = wanted.empty() ? 0 : IndexOf(inputs, wanted);
  ASSERT_GE(device, 0) << "no input device named " << wanted;
  receiver.Open(static_cast<uint32_t>(device), 0);

  QEventLoop loop;
  QTimer tick;
  QElapsedTimer clock;
  clock.start();
  std::size_t shown = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    receiver.Tick();
    for (; shown < receiver.blocks.size(); ++shown) {
      const BlockInfo& block = receiver.blocks[shown];
      std::printf("%7.2f s  block %3zu  rms L/I %.4f  R/Q %.4f  I/Q rotation %+7.1f Hz\n",
                  clock.elapsed() / 1000.0, shown, block.rmsI, block.rmsQ, block.rotationHz);
    }
    std::fflush(stdout);
  });
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  tick.start(10);
  loop.exec();
  receiver.Close();
  EXPECT_GT(receiver.blocks.size(), 0u) << "no block arrived in 10 s";
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
