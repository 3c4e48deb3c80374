// The rings on PulseWaveBackend against a real sound server with a virtual
// cable (sink RX_Test_Sink -> source RX_Test_Input): the private PulseAudio
// server of scripts/sound-server.sh, with or without shared memory, or the
// private PipeWire stack of scripts/pipewire-server.sh, as QUILLON_SOUND_SETUP
// chooses (tests/support/sound_setup.h). The test command starts both servers
// and registers every test once per set-up. The tests kill and restart the
// server (by the process id its script reports), add sources to it and take
// the cable's input away; each leaves it as it found it.
//
// A receiver is emulated as the program runs it: a 10 ms timer calls the
// capture step, and the playback step whenever a new block came in.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/input_watch.h"
#include "audio/audio_rings.h"
#include "audio/pulse_wave_backend.h"
#include "dsp/constants.h"
#include "dsp/front_end.h"
#include "tests/support/sound_setup.h"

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
  double voiceI = 0;      // amplitude of the voice tone in I (a whole number of periods)
  std::complex<double> first, last;
};

BlockInfo Analyse(const std::vector<double>& inputI, const std::vector<double>& inputQ) {
  BlockInfo info;
  std::complex<double> rotation{0, 0};
  std::complex<double> voice{0, 0};
  double sumI = 0, sumQ = 0;
  for (int f = 0; f < BlockFrames; ++f) {
    const std::complex<double> z{inputI[BlockFrames + f], inputQ[BlockFrames + f]};
    voice += z.real() * std::polar(1.0, -2 * Pi * VoiceToneHz * f / SampleRateHz);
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
  info.voiceI = 2 * std::abs(voice) / BlockFrames;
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

// A 45000 Hz stereo 16-bit WAV: left = A cos, right = A sin of the feed tone;
// with `real`, the same real tone of `hz` in both channels; amplitude 0 for silence.
bool WriteFeedWave(const QString& path, int seconds, int hz = FeedToneHz, bool real = false,
                   int16_t amplitude = FeedAmplitude) {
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
    const double angle = 2 * Pi * hz * (n % SampleRateHz) / SampleRateHz;
    put(static_cast<uint16_t>(static_cast<int16_t>(std::lround(amplitude * std::cos(angle)))),
        2);
    put(static_cast<uint16_t>(static_cast<int16_t>(
            std::lround(amplitude * (real ? std::cos(angle) : std::sin(angle))))),
        2);
  }
  QFile file(path);
  return file.open(QIODevice::WriteOnly) &&
         file.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

// What a block from the sine source of these tests looks like: the same real
// tone in both channels (no rotation), 2 zero crossings per period. PulseAudio
// makes it with its sine source; PipeWire's PulseAudio server has none, so
// there a second cable carries the tone played into it.
constexpr int SineSourceHz = 3000;
bool CarriesSineSource(const BlockInfo& block) {
  const int expectedCrossings = 2 * SineSourceHz * BlockFrames / SampleRateHz;  // 960
  return std::abs(block.crossingsI - expectedCrossings) <= 40 && block.rmsI > 0.01;
}

bool IsSilent(const BlockInfo& block) { return block.rmsI < 1e-3 && block.rmsQ < 1e-3; }

using test::ModuleOfSource;
using test::Pactl;
using test::PactlLines;
using test::SourcesInUse;

int IndexOf(const std::vector<std::string>& names, const std::string& name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// The receiver's use of the rings, as the processing tick makes it.
struct LiveReceiver {
  PulseWaveBackend backend;
  std::unique_ptr<AudioRings> rings = std::make_unique<AudioRings>();
  std::vector<int16_t> taken = std::vector<int16_t>(CaptureBlockSamples);
  std::vector<double> inputI = std::vector<double>(SampleBufferLength);
  std::vector<double> inputQ = std::vector<double>(SampleBufferLength);
  std::vector<uint8_t> voiceOut = std::vector<uint8_t>(VoiceOutBytes);
  int lastProcessedCapture = 0;
  bool open = false;
  bool playback = false;
  std::vector<BlockInfo> blocks;
  int playbackBlocksWritten = 0;
  // The window's rate watch over the blocks as the ticks take them, and the
  // longest wait between two of them.
  InputRateWatch rate;
  int64_t lastBlockMs = 0;
  int64_t longestGapMs = 0;

  void Open(uint32_t inputDevice, uint32_t outputDevice) {
    OpenAudio(*rings, backend, inputDevice, outputDevice, lastProcessedCapture);
    open = true;
    playback = true;
  }
  // As the monitor has it: no playback stream.
  void OpenCaptureAlone(uint32_t inputDevice) {
    OpenCapture(*rings, backend, inputDevice, lastProcessedCapture);
    open = true;
    playback = false;
  }
  void Close() {
    if (open) playback ? CloseAudio(*rings, backend) : CloseCapture(*rings, backend);
    open = false;
  }

  void Tick() {
    if (!open) return;
    // The ring hands a block over as it came; the chain converts it (I/Q).
    if (TakeCaptureBlock(*rings, backend, std::span<int16_t, CaptureBlockSamples>(taken))) {
      ConvertCaptureFrames(taken, 0, inputI, inputQ);
      const int64_t now = SteadyClockMs();
      WatchInputRate(rate, now, true);
      if (lastBlockMs != 0) longestGapMs = std::max(longestGapMs, now - lastBlockMs);
      lastBlockMs = now;
    }
    if (lastProcessedCapture != rings->CaptureNext) {
      // The first pass after opening runs over the empty window, not a block.
      if (lastProcessedCapture != 9) blocks.push_back(Analyse(inputI, inputQ));
      if (playback) {
        const int queued = rings->PlaybackQueued;
        const int next = rings->PlaybackNext;
        PlaybackStep(*rings, backend, voiceOut);
        if (rings->PlaybackQueued != queued || rings->PlaybackNext != next) ++playbackBlocksWritten;
      }
    }
    std::copy(inputI.begin() + BlockFrames, inputI.begin() + 2 * BlockFrames, inputI.begin());
    std::copy(inputQ.begin() + BlockFrames, inputQ.begin() + 2 * BlockFrames, inputQ.begin());
    lastProcessedCapture = rings->CaptureNext;
  }
};

class SoundServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string unusable = test::UseSoundSetup();
    if (!unusable.empty()) GTEST_SKIP() << unusable;
    std::printf("sound set-up: %s\n", test::SoundSetupName());
    ASSERT_TRUE(workDir.isValid());
    receiver = std::make_unique<LiveReceiver>();
  }

  void TearDown() override {
    if (receiver) receiver->Close();
    receiver.reset();
    StopFeed();
    StopProcess(sinePlayer);
    for (auto it = loadedModules.rbegin(); it != loadedModules.rend(); ++it) {
      Pactl({"unload-module", *it});
    }
    // Brings back the server, the cable's devices and the defaults.
    if (serverNeedsRestore) RunServerScript("start");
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
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    tick.start();
    loop.exec();
  }

  // Runs until a block from index `from` on satisfies `wanted`; its index, or -1.
  int WaitForBlock(std::size_t from, const std::function<bool(const BlockInfo&)>& wanted,
                   int milliseconds) {
    auto find = [&] {
      for (std::size_t i = from; i < receiver->blocks.size(); ++i) {
        if (wanted(receiver->blocks[i])) return static_cast<int>(i);
      }
      return -1;
    };
    RunFor(milliseconds, [&] { return find() >= 0; });
    return find();
  }

  bool WaitForFeedTone(std::size_t from, int milliseconds) {
    return WaitForBlock(from, CarriesFeedTone, milliseconds) >= 0;
  }

  // What a stretch of steady capture gave: the blocks (against 160 ms a
  // block, the rate of the input), those that carry the feed's tone and
  // continue the block before, and the sound thread's wake-ups per block.
  struct CaptureRun {
    std::size_t from = 0, count = 0, good = 0;
    double seconds = 0, expected = 0, wakeupsPerBlock = 0;
  };
  CaptureRun RunCapture(int milliseconds) {
    CaptureRun run;
    run.from = receiver->blocks.size();
    const uint64_t wakeupsBefore = receiver->backend.SoundThreadWakeups();
    QElapsedTimer clock;
    clock.start();
    RunFor(milliseconds);
    run.seconds = clock.elapsed() / 1000.0;
    const auto& blocks = receiver->blocks;
    run.count = blocks.size() - run.from;
    run.expected = run.seconds / 0.16;
    run.wakeupsPerBlock = static_cast<double>(receiver->backend.SoundThreadWakeups() -
                                              wakeupsBefore) /
                          static_cast<double>(std::max<std::size_t>(run.count, 1));
    for (std::size_t i = std::max<std::size_t>(run.from, 1); i < blocks.size(); ++i) {
      if (CarriesFeedTone(blocks[i]) && ContinuesFeedTone(blocks[i - 1], blocks[i])) ++run.good;
    }
    return run;
  }

  // Whatever the transport, every byte the server sends is taken in as it
  // comes: the count is off only by the hand-over's timing at the two ends of
  // the run. Over the socket (PipeWire) the server sends whole fragments, and a
  // block is handed over 20-100 ms after its last frame, the gaps between
  // blocks running 100-190 ms; a run that starts just after a hand-over and
  // ends just before one has two blocks fewer than its length holds.
  static void ExpectRealTimePace(const CaptureRun& run) {
    EXPECT_GE(static_cast<double>(run.count), std::floor(run.expected) - 2);
    EXPECT_LE(static_cast<double>(run.count), std::ceil(run.expected) + 1);
  }

  // After the capture came back with nothing played into the cable: the
  // blocks are silent until the feed starts, and then carry its tone. Proves
  // that the blocks come from the device now, not from before.
  void ExpectSilenceThenTone(std::size_t from) {
    const int first = WaitForBlock(
        from, [](const BlockInfo&) { return true; }, 15000);
    ASSERT_GE(first, 0) << "no block within 15 s";
    RunFor(500);
    for (std::size_t i = static_cast<std::size_t>(first); i < receiver->blocks.size(); ++i) {
      EXPECT_TRUE(IsSilent(receiver->blocks[i]))
          << "block " << i << " not silent: rms " << receiver->blocks[i].rmsI;
    }
    const std::size_t beforeFeed = receiver->blocks.size();
    StartFeed();
    EXPECT_TRUE(WaitForFeedTone(beforeFeed, 5000)) << "the fed tone did not arrive within 5 s";
  }

  // Plays the feed tone (or as much silence) into the cable. The player asks
  // for 40 ms, so that the cable's input sends small chunks, unless told.
  void StartFeed(bool silent = false, int latencyMs = 40, int seconds = 30) {
    const QString path = workDir.filePath((silent ? "silence" : "feed") + QString::number(seconds) +
                                          ".wav");
    if (!QFile::exists(path)) {
      ASSERT_TRUE(silent ? WriteFeedWave(path, seconds, FeedToneHz, true, 0)
                         : WriteFeedWave(path, seconds));
    }
    StopFeed();
    feed = std::make_unique<QProcess>();
    feed->start("paplay",
                {"--latency-msec=" + QString::number(latencyMs), "--device=rx_test", path});
    ASSERT_TRUE(feed->waitForStarted(5000)) << "paplay did not start";
  }

  void StopFeed() { StopProcess(feed); }

  static void StopProcess(std::unique_ptr<QProcess>& process) {
    if (!process) return;
    if (process->state() != QProcess::NotRunning) {
      process->kill();
      process->waitForFinished(5000);
    }
    process.reset();
  }

  void OpenOnCable() {
    const int input = IndexOf(receiver->backend.InputDeviceNames(), "RX_Test_Input");
    const int output = IndexOf(receiver->backend.OutputDeviceNames(), "RX_Test_Sink");
    ASSERT_GE(input, 0);
    ASSERT_GE(output, 0);
    receiver->Open(static_cast<uint32_t>(input), static_cast<uint32_t>(output));
  }

  // The cable's input, the output on a sink of its own (see OutputSinkArguments).
  void OpenOnCableInputAlone() {
    LoadModule(test::OutputSinkArguments);
    const int input = IndexOf(receiver->backend.InputDeviceNames(), "RX_Test_Input");
    int output = -1;
    RunFor(5000, [&] {
      output = IndexOf(receiver->backend.OutputDeviceNames(), "RX_Test_Output");
      return output >= 0;
    });
    ASSERT_GE(input, 0);
    ASSERT_GE(output, 0) << "the output sink was not listed";
    receiver->Open(static_cast<uint32_t>(input), static_cast<uint32_t>(output));
  }

  // Loads a module for this test only; TearDown unloads it.
  void LoadModule(const QStringList& arguments) {
    bool ok = false;
    const QString index = Pactl(QStringList{"load-module"} + arguments, &ok).trimmed();
    ASSERT_TRUE(ok) << "pactl load-module " << arguments.join(' ').toStdString();
    loadedModules.push_back(index);
  }

  // On PipeWire, the second cable's sink and a player of the real tone into
  // it: what AddSineSource needs there, which on its own adds no input.
  void PrepareSineSource() {
    if (test::CurrentSoundSetup() != test::SoundSetup::PipeWire || sinePlayer) return;
    LoadModule({"module-null-sink", "sink_name=quillon_sine_sink",
                "sink_properties=device.description=Quillon_Sine_Sink"});
    const QString path = workDir.filePath("sine.wav");
    if (!QFile::exists(path)) {
      EXPECT_TRUE(WriteFeedWave(path, 30, SineSourceHz, true));
    }
    sinePlayer = std::make_unique<QProcess>();
    sinePlayer->start("paplay", {"--latency-msec=40", "--device=quillon_sine_sink", path});
    EXPECT_TRUE(sinePlayer->waitForStarted(5000)) << "paplay did not start";
  }

  // A second real input that hears a real tone of SineSourceHz; its description.
  std::string AddSineSource() {
    if (test::CurrentSoundSetup() != test::SoundSetup::PipeWire) {
      LoadModule({"module-sine-source", "source_name=quillon_sine",
                  "frequency=" + QString::number(SineSourceHz)});
      return "Sine source at 3000 Hz";
    }
    PrepareSineSource();
    LoadModule({"module-remap-source", "master=quillon_sine_sink.monitor",
                "source_name=quillon_sine", "source_properties=device.description=Quillon_Sine"});
    return "Quillon_Sine";
  }

  // The second input made the server's default.
  void AddSineSourceAsDefault() {
    AddSineSource();
    bool ok = false;
    Pactl({"set-default-source", "quillon_sine"}, &ok);
    serverNeedsRestore = true;  // TearDown sets the defaults back
    ASSERT_TRUE(ok);
  }

  // Stops the server by its process id, ticking meanwhile; true once it is gone.
  bool StopServer(int signal) {
    const pid_t pid = test::ServerPid();
    if (pid <= 0 || ::kill(pid, signal) != 0) return false;
    serverNeedsRestore = true;
    RunFor(5000, [&] { return ::kill(pid, 0) != 0; });
    return ::kill(pid, 0) != 0;
  }

  // Runs the set-up's server script with `mode` for the same runtime dir,
  // ticking meanwhile.
  bool RunServerScript(const QString& mode) {
    QProcess script;
    script.setProcessEnvironment(test::ServerScriptEnvironment());
    script.start("bash", {test::ServerScript(), mode});
    if (!script.waitForStarted(5000)) return false;
    if (receiver) {
      RunFor(20000, [&] { return script.state() == QProcess::NotRunning; });
    }
    script.waitForFinished(20000);
    const bool ok = script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
    if (ok && mode == "start") serverNeedsRestore = false;
    return ok;
  }

  QTemporaryDir workDir;
  std::unique_ptr<LiveReceiver> receiver;
  std::unique_ptr<QProcess> feed;
  std::unique_ptr<QProcess> sinePlayer;
  std::vector<QString> loadedModules;
  bool serverNeedsRestore = false;
};

TEST_F(SoundServerTest, DeviceLists_RealInputsFirstInServerOrderThenMonitors) {
  EXPECT_EQ(receiver->backend.InputDeviceNames(),
            (std::vector<std::string>{"RX_Test_Input", "Monitor of RX_Test_Sink"}));
  EXPECT_EQ(receiver->backend.OutputDeviceNames(), std::vector<std::string>{"RX_Test_Sink"});
  const uint64_t before = receiver->backend.DeviceListGeneration();

  // The server lists the sink's monitor first (it came first); the list puts
  // every real input, the new one too, before it.
  const std::string sine = AddSineSource();
  std::vector<std::string> expected{"RX_Test_Input", sine, "Monitor of RX_Test_Sink"};
  if (test::CurrentSoundSetup() == test::SoundSetup::PipeWire) {
    expected.push_back("Monitor of Quillon_Sine_Sink");  // the second cable's sink
  }
  RunFor(3000, [&] { return receiver->backend.InputDeviceNames() == expected; });
  EXPECT_NE(receiver->backend.DeviceListGeneration(), before) << "the lists did not change";
  EXPECT_EQ(receiver->backend.InputDeviceNames(), expected);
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
  // The sound thread tells of every buffer it fills (what wakes the tick).
  std::atomic<std::size_t> filled{0};
  ASSERT_TRUE(receiver->backend.ListenForCapture(
      [](void* count) { ++*static_cast<std::atomic<std::size_t>*>(count); }, &filled));
  StartFeed();
  // The output elsewhere: on PipeWire, playback going round into the cable's
  // input makes the input itself fall behind now and then.
  OpenOnCableInputAlone();
  ASSERT_TRUE(WaitForFeedTone(0, 10000))
      << "no block carried the tone within 10 s; blocks: " << receiver->blocks.size();
  EXPECT_EQ(receiver->backend.CaptureDeviceName(), "rx_in");
  EXPECT_EQ(receiver->backend.PlaybackDeviceName(), "rx_out");

  // 160 ms a block: 62.5 in 10 s.
  const CaptureRun run = RunCapture(10000);
  const auto& blocks = receiver->blocks;
  std::printf("%zu blocks in %.2f s (%.1f expected)\n", run.count, run.seconds, run.expected);
  RecordProperty("blocks_per_10s",
                 static_cast<int>(std::lround(run.count * 10 / run.seconds)));
  ExpectRealTimePace(run);

  // The signal carried: each block holds the tone and continues the one before.
  EXPECT_GE(run.good, run.count * 9 / 10)
      << "of " << run.count << " blocks; last: rotation " << blocks.back().rotationHz
      << " Hz, rms " << blocks.back().rmsI << " / " << blocks.back().rmsQ;

  // Every block the ticks took was told of, and at most the two buffers of the
  // ring besides.
  EXPECT_GE(filled.load(), blocks.size());
  EXPECT_LE(filled.load(), blocks.size() + 2);
  ASSERT_TRUE(receiver->backend.ListenForCapture(nullptr, nullptr));
  const std::size_t told = filled.load();
  RunFor(500);
  EXPECT_EQ(filled.load(), told) << "no calls once the listener is gone";
}

// The output on the cable's own sink, as a window set up with the cable as its
// only sink has it: the playback written block by block as the capture brings
// them goes round into the input. On PipeWire, with the graph's quantum at its
// largest (a player asking for 200 ms, or none), the server's requests for
// playback data held the capture back, which then came in bursts, up to four
// blocks half a second late, more than the ring's two buffers hold; whatever
// came beyond them was lost (45-50 blocks in 10 s). Every block comes now:
// over 30 s the count is off only by the hand-over's timing at either end of
// the run (a burst of four blocks at either end, should one still come), no
// wait between blocks comes near the second after which the window would say
// nothing arrives, and the window's rate watch,
// which the bursts make late by half a second now and then, never calls the
// input slow.
TEST_F(SoundServerTest, Capture_KeepsRealTimePaceWithThePlaybackIntoTheCablesOwnSink) {
  StartFeed(/*silent=*/false, /*latencyMs=*/200, /*seconds=*/50);
  OpenOnCable();
  ASSERT_TRUE(WaitForFeedTone(0, 10000))
      << "no block carried the tone within 10 s; blocks: " << receiver->blocks.size();
  EXPECT_EQ(receiver->backend.PlaybackDeviceName(), "rx_test");
  receiver->longestGapMs = 0;
  const CaptureRun run = RunCapture(30000);
  std::printf("%zu blocks in %.2f s (%.1f expected), %zu carrying the tone, %d played\n",
              run.count, run.seconds, run.expected, run.good, receiver->playbackBlocksWritten);
  RecordProperty("blocks_per_10s", static_cast<int>(std::lround(run.count * 10 / run.seconds)));
  // Twice the bursts at the ends: 95.5 % of the blocks at least, where the
  // loss was 6-27 %.
  EXPECT_GE(static_cast<double>(run.count), std::floor(run.expected) - 8);
  EXPECT_LE(static_cast<double>(run.count), std::ceil(run.expected) + 8);
  EXPECT_GE(run.good, run.count * 9 / 10) << "of " << run.count << " blocks";
  std::printf("rate watch: %s, %d %% of real time; longest wait between blocks %lld ms\n",
              receiver->rate.Slow ? "slow" : "real time", receiver->rate.Percent,
              static_cast<long long>(receiver->longestGapMs));
  EXPECT_FALSE(receiver->rate.Slow) << receiver->rate.Percent << " % of real time";
  EXPECT_LT(receiver->longestGapMs, NoInputAfterMs);
}

// The cable fed by a player that asks for 40 ms of latency makes the source
// send a chunk every few milliseconds; with our own playback into the cable as
// well, the sound thread still wakes only a few times per block, not hundreds.
TEST_F(SoundServerTest, TheSoundThreadWakesAFewTimesPerBlock) {
  StartFeed();
  OpenOnCable();
  ASSERT_TRUE(WaitForFeedTone(0, 10000));
  const CaptureRun run = RunCapture(4000);
  ASSERT_GE(run.count, 15u);
  std::printf("%.1f wake-ups of the sound thread per block\n", run.wakeupsPerBlock);
  EXPECT_GE(run.wakeupsPerBlock, 1.0);
  EXPECT_LE(run.wakeupsPerBlock, 3.0);
}

// Capture alone, as the monitor runs: the thread waits until the block being
// filled is due, so it wakes about once per block (twice, with a wait of half
// a block), and every block still comes, carrying the signal. Over shared
// memory 1.00; over the socket the last piece of a block now and then comes
// after the due time, which costs a second wake-up (1.0-1.3 seen).
TEST_F(SoundServerTest, WithCaptureAloneTheSoundThreadWakesAboutOncePerBlock) {
  StartFeed();
  const int input = IndexOf(receiver->backend.InputDeviceNames(), "RX_Test_Input");
  ASSERT_GE(input, 0);
  receiver->OpenCaptureAlone(static_cast<uint32_t>(input));
  ASSERT_TRUE(WaitForFeedTone(0, 10000));
  const CaptureRun run = RunCapture(6000);
  std::printf("%zu blocks in %.2f s, %.2f wake-ups of the sound thread per block\n", run.count,
              run.seconds, run.wakeupsPerBlock);
  ExpectRealTimePace(run);
  EXPECT_LE(run.wakeupsPerBlock, 1.6);
  EXPECT_GE(run.good, run.count * 9 / 10) << "of " << run.count << " blocks";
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
  // A block carries the voice when the tone is there for all but a few
  // milliseconds of it: PipeWire's graph, without real-time scheduling on a
  // loaded machine, now and then misses a cycle of a few milliseconds ("client
  // too slow" in its log), which the cable hears as a short gap. A block that
  // lost more than a sixth of its tone, or holds something else, does not count.
  const double expectedAmplitude = VoiceAmplitude / 32768.0;
  auto carriesVoice = [&](const BlockInfo& block) {
    return block.voiceI > expectedAmplitude * 5 / 6 && block.voiceI < expectedAmplitude * 1.1 &&
           block.rmsI < expectedAmplitude / std::sqrt(2.0) * 1.1;
  };

  if (test::CurrentSoundSetup() == test::SoundSetup::PipeWire) {
    // With our 16 kHz playback as the only stream into PipeWire's virtual
    // sink, the cable's input delivers only about three quarters of its audio,
    // in bursts (a behaviour of that set-up still open); another player on the
    // cable, as on any desktop with sound, keeps it steady. Silence, so that
    // only our tone is heard.
    StartFeed(/*silent=*/true);
  }
  OpenOnCable();
  RunFor(10000, [&] { return !receiver->blocks.empty() && carriesVoice(receiver->blocks.back()); });
  ASSERT_FALSE(receiver->blocks.empty()) << "no capture block within 10 s";
  ASSERT_TRUE(carriesVoice(receiver->blocks.back()))
      << "the played tone did not come back within 10 s";
  EXPECT_TRUE(receiver->backend.PlaybackConnected());
  EXPECT_EQ(receiver->backend.PlaybackDeviceName(), "rx_test");

  const std::size_t from = receiver->blocks.size();
  const int writtenBefore = receiver->playbackBlocksWritten;
  RunFor(4000);
  const std::size_t captured = receiver->blocks.size() - from;
  const int written = receiver->playbackBlocksWritten - writtenBefore;
  EXPECT_GE(captured, 17u);
  // One playback block per captured block when the device keeps up.
  EXPECT_GE(written, static_cast<int>(captured * 8 / 10)) << "captured " << captured;
  std::size_t withVoice = 0;
  std::string pattern;  // which blocks carried the voice, for the message
  for (std::size_t i = from; i < receiver->blocks.size(); ++i) {
    withVoice += carriesVoice(receiver->blocks[i]);
    pattern += carriesVoice(receiver->blocks[i]) ? '+' : '.';
  }
  std::printf("blocks carrying the played tone: %s (playback blocks written %d)\n",
              pattern.c_str(), written);
  EXPECT_GE(withVoice, captured * 8 / 10) << pattern;
}

// The server killed while the receiver runs, and started again after an
// outage: capture and playback come back by themselves, however long it was.
struct Outage {
  int seconds;
  int signal;
};

class ServerOutageTest : public SoundServerTest, public ::testing::WithParamInterface<Outage> {};

TEST_P(ServerOutageTest, CaptureAndPlaybackResumeByThemselves) {
  const Outage outage = GetParam();
  StartFeed();
  OpenOnCable();
  ASSERT_TRUE(WaitForFeedTone(0, 10000)) << "no tone before the kill";

  ASSERT_TRUE(StopServer(outage.signal)) << "the server did not stop";
  const std::size_t atKill = receiver->blocks.size();
  StopFeed();
  RunFor(outage.seconds * 1000);
  EXPECT_LE(receiver->blocks.size(), atKill + 2) << "blocks while the server was away";
  EXPECT_FALSE(receiver->backend.ServerConnected());
  EXPECT_FALSE(receiver->backend.CaptureConnected());

  ASSERT_TRUE(RunServerScript("start"));
  QElapsedTimer sinceUp;
  sinceUp.start();
  const std::size_t afterRestart = receiver->blocks.size();
  const int writtenAfterRestart = receiver->playbackBlocksWritten;
  const int first = WaitForBlock(
      afterRestart, [](const BlockInfo&) { return true; }, 15000);
  ASSERT_GE(first, 0) << "capture did not come back within 15 s of the restart";
  const qint64 backAfterMs = sinceUp.elapsed();
  std::printf("outage %d s: first block %lld ms after the server was up again\n", outage.seconds,
              static_cast<long long>(backAfterMs));
  RecordProperty("first_block_after_restart_ms", static_cast<int>(backAfterMs));
  // Back-off of at most 1 s, then a connection, a stream and one 160 ms block.
  EXPECT_LT(backAfterMs, 4000);
  ExpectSilenceThenTone(afterRestart);

  // Not just one block: the streams keep going.
  const std::size_t resumed = receiver->blocks.size();
  RunFor(2000);
  EXPECT_GE(receiver->blocks.size() - resumed, 8u);
  EXPECT_TRUE(receiver->backend.CaptureConnected());
  EXPECT_TRUE(receiver->backend.PlaybackConnected());
  EXPECT_GT(receiver->playbackBlocksWritten, writtenAfterRestart + 4);
  EXPECT_EQ(SourcesInUse(), std::vector<std::string>{"rx_in"});
}

INSTANTIATE_TEST_SUITE_P(Outages, ServerOutageTest,
                         ::testing::Values(Outage{1, SIGTERM}, Outage{10, SIGKILL},
                                           Outage{30, SIGKILL}),
                         [](const ::testing::TestParamInfo<Outage>& info) {
                           return std::to_string(info.param.seconds) + "s" +
                                  (info.param.signal == SIGKILL ? "_Killed" : "_Terminated");
                         });

TEST_F(SoundServerTest, StartedBeforeTheServer_CapturesOnceItIsUp) {
  ASSERT_TRUE(StopServer(SIGTERM));
  receiver = std::make_unique<LiveReceiver>();  // the program starts without a server
  EXPECT_TRUE(receiver->backend.InputDeviceNames().empty());
  EXPECT_TRUE(receiver->backend.OutputDeviceNames().empty());
  receiver->Open(0, 0);
  RunFor(5000);
  EXPECT_TRUE(receiver->blocks.empty());

  ASSERT_TRUE(RunServerScript("start"));
  QElapsedTimer sinceUp;
  sinceUp.start();
  const int first = WaitForBlock(
      0, [](const BlockInfo&) { return true; }, 15000);
  ASSERT_GE(first, 0) << "no capture within 15 s of the server coming up";
  std::printf("started 5 s before the server: first block %lld ms after it was up\n",
              static_cast<long long>(sinceUp.elapsed()));
  EXPECT_LT(sinceUp.elapsed(), 4000);
  ExpectSilenceThenTone(0);
  // Position 0 of the first list: the real input, not the monitor.
  EXPECT_EQ(receiver->backend.CaptureDeviceName(), "rx_in");
  EXPECT_EQ(receiver->backend.PlaybackDeviceName(), "rx_test");
}

TEST_F(SoundServerTest, AnotherInputBecomesTheDefault_CaptureStaysOnTheChosenOne) {
  StartFeed(/*silent=*/false, /*latencyMs=*/200);
  OpenOnCable();
  ASSERT_TRUE(WaitForFeedTone(0, 10000));

  // As a desktop does when a headset is plugged in: the new input becomes the
  // default and the server moves the streams it may move onto it. (The sink
  // that PipeWire's stand-in needs comes first: moving the feed onto it is not
  // what this test is about.)
  PrepareSineSource();
  LoadModule({"module-switch-on-connect", "ignore_virtual=no"});
  AddSineSourceAsDefault();
  const std::size_t changed = receiver->blocks.size();
  RunFor(4000);
  EXPECT_EQ(SourcesInUse(), std::vector<std::string>{"rx_in"});
  ASSERT_GE(receiver->blocks.size(), changed + 15);
  // Every block comes from the cable: the fed tone's rotation, never the sine.
  // The feed may miss part of a block or two (PipeWire rebuilds its graph as
  // the new devices join it, and on a loaded machine a player can fall
  // behind): a gap in the tone, not a block from elsewhere.
  const std::size_t allowedGaps = 2;
  std::size_t gaps = 0;
  for (std::size_t i = changed; i < receiver->blocks.size(); ++i) {
    const BlockInfo& block = receiver->blocks[i];
    EXPECT_LT(std::abs(block.rotationHz - FeedToneHz), 25) << "block " << i;
    EXPECT_FALSE(CarriesSineSource(block)) << "block " << i;
    if (!CarriesFeedTone(block)) {
      ++gaps;
      std::printf("block %zu: rotation %.1f Hz, rms %.3f / %.3f\n", i, block.rotationHz,
                  block.rmsI, block.rmsQ);
    }
  }
  EXPECT_LE(gaps, allowedGaps) << "blocks without the whole fed tone";
}

TEST_F(SoundServerTest, ChosenInputRemovedAndBackWhileAnotherIsDefault_CaptureReturnsToIt) {
  AddSineSourceAsDefault();
  StartFeed();
  OpenOnCable();
  ASSERT_TRUE(WaitForFeedTone(0, 10000));

  // The cable's input goes (a USB device unplugged): the stream ends with it
  // rather than move to the default.
  const QString module = ModuleOfSource("rx_in");
  ASSERT_FALSE(module.isEmpty());
  bool ok = false;
  Pactl({"unload-module", module}, &ok);
  ASSERT_TRUE(ok);
  serverNeedsRestore = true;
  RunFor(500);
  const std::size_t removed = receiver->blocks.size();
  RunFor(2000);
  EXPECT_EQ(receiver->blocks.size(), removed) << "blocks with the chosen input gone";
  EXPECT_TRUE(SourcesInUse().empty());
  EXPECT_FALSE(receiver->backend.CaptureConnected());
  StopFeed();

  // Plugged back: the same device name appears again, the default stays the sine.
  ASSERT_TRUE(RunServerScript("cable"));
  EXPECT_EQ(Pactl({"get-default-source"}).trimmed(), "quillon_sine");
  QElapsedTimer sinceBack;
  sinceBack.start();
  const int first = WaitForBlock(
      removed, [](const BlockInfo&) { return true; }, 10000);
  ASSERT_GE(first, 0) << "capture did not return to the device";
  std::printf("input back: first block %lld ms after it was listed again\n",
              static_cast<long long>(sinceBack.elapsed()));
  ExpectSilenceThenTone(removed);
  EXPECT_EQ(SourcesInUse(), std::vector<std::string>{"rx_in"});
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
