// quillon-monitor as a program against the test sound server
// (scripts/sound-server.sh) and its virtual cable: a generated signal played
// into the cable (sink rx_test, heard by the source rx_in) must give the rows
// and symbols of a clean signal; the events, the server's death and return, a
// new default input, a late device, the signals and a closed standard output
// are checked as a script would see them. The program's own command line
// mistakes are checked first, without a server.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/sound_setup.h"
#include "tools/signal_gen.h"

namespace quillon {
namespace {

constexpr int SyncFirst = 201, SyncLast = 248;
constexpr int RecordBytes = 342;

int64_t WallMs() { return QDateTime::currentMSecsSinceEpoch(); }

// "2026-12-17T14:03:09.042Z" as ms since 1970, or -1.
int64_t ParseTime(const QString& text) {
  const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  return time.isValid() && text.endsWith('Z') ? time.toMSecsSinceEpoch() : -1;
}

struct Line {
  int64_t Time = -1;  // the line's own time stamp
  QStringList Fields;
};

// The monitor as a child process; its output lines as they come.
class Monitor {
 public:
  explicit Monitor(const QStringList& arguments, const QString& configHome,
                   const QStringList& settings = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", configHome);
    for (const QString& setting : settings) {
      environment.insert(setting.section('=', 0, 0), setting.section('=', 1));
    }
    process_.setProcessEnvironment(environment);
    process_.start(QStringLiteral(QUILLON_MONITOR), arguments);
  }
  ~Monitor() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  bool Started() { return process_.waitForStarted(5000); }

  // Reads what has come; waits at most `ms` for more.
  void Pump(int ms = 50) {
    process_.waitForReadyRead(ms);
    Take(QProcess::StandardOutput, outBytes_, rows_);
    Take(QProcess::StandardError, errBytes_, events_);
  }

  // Waits until `done` holds (pumping); false after `ms`.
  template <typename Done>
  bool WaitFor(const Done& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > ms) return false;
      Pump(50);
    }
    return true;
  }

  // The event lines with `word`.
  std::vector<Line> Events(const QString& word) const {
    std::vector<Line> found;
    for (const Line& line : events_) {
      if (line.Fields.size() > 1 && line.Fields[1] == word) found.push_back(line);
    }
    return found;
  }

  // The words of the events so far, in order.
  QStringList EventWords() const {
    QStringList words;
    for (const Line& line : events_) words << line.Fields.value(1);
    return words;
  }

  bool Ends(int ms) {
    return WaitFor([&] { return process_.state() == QProcess::NotRunning; }, ms);
  }

  QProcess& Process() { return process_; }
  const std::vector<Line>& Rows() const { return rows_; }
  const QByteArray& Out() const { return outBytes_; }
  std::string AllErr() const { return errBytes_.toStdString(); }

 private:
  void Take(QProcess::ProcessChannel channel, QByteArray& bytes, std::vector<Line>& lines) {
    process_.setReadChannel(channel);
    const QByteArray more = process_.readAll();
    if (more.isEmpty()) return;
    const qsizetype before = bytes.size();
    bytes += more;
    // Whole lines only; a partial one waits for its end.
    qsizetype start = before == 0 ? 0 : bytes.lastIndexOf('\n', before - 1) + 1;
    for (qsizetype end; (end = bytes.indexOf('\n', start)) >= 0; start = end + 1) {
      const QString text = QString::fromUtf8(bytes.mid(start, end - start));
      Line line;
      line.Fields = text.split('\t');
      line.Time = ParseTime(line.Fields[0]);
      if (line.Time >= 0) lines.push_back(line);
    }
  }

  QProcess process_;
  QByteArray outBytes_, errBytes_;
  std::vector<Line> rows_, events_;
};

// How often a thread of a process has blocked: its voluntary context switches.
long long VoluntarySwitches(qint64 pid, qint64 thread) {
  QFile status(QString("/proc/%1/task/%2/status").arg(pid).arg(thread));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("voluntary_ctxt_switches:")) return line.mid(24).trimmed().toLongLong();
  }
  return -1;
}

QString RunProgram(const QString& program, const QStringList& arguments, int* status = nullptr) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(30000);
  if (status != nullptr) {
    *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

QString Pactl(const QStringList& arguments, int* status = nullptr) {
  return RunProgram("pactl", arguments, status);
}

// The set-up's server script (tests/support/sound_setup.h) with `mode`.
bool SoundServerScript(const char* mode) {
  QProcess script;
  script.setProcessEnvironment(test::ServerScriptEnvironment());
  script.start("bash", {test::ServerScript(), mode});
  return script.waitForFinished(30000) && script.exitStatus() == QProcess::NormalExit &&
         script.exitCode() == 0;
}

class MonitorLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test::UseSoundSetup(); !why.empty()) GTEST_SKIP() << why;
    std::printf("on %s\n", test::SoundSetupName());
    ASSERT_TRUE(dir_.isValid());
    wav_ = dir_.filePath("signal.wav");
    // A clean IF signal at +300 Hz, long enough for every test.
    int status = -1;
    RunProgram(QUILLON_GEN, {"--seconds", "90", "--format", "if-left", "--offset", "300", "--phase",
                      "70", "--seed", "5", wav_},
        &status);
    ASSERT_EQ(status, 0) << "quillon-gen failed";
  }
  void TearDown() override {
    StopPlaying();
    // The last loaded first: a source on a sink goes before the sink.
    for (auto it = modules_.crbegin(); it != modules_.crend(); ++it) Pactl({"unload-module", *it});
  }

  bool Play(const QString& sink = "rx_test") {
    StopPlaying();
    // 200 ms of latency: on a loaded machine a player asking for 40 ms falls
    // behind and leaves gaps in the feed (seen on PipeWire).
    player_.start("paplay", {"--latency-msec=200", "--device=" + sink, wav_});
    return player_.waitForStarted(5000);
  }
  void StopPlaying() {
    if (player_.state() != QProcess::NotRunning) {
      player_.kill();
      player_.waitForFinished(5000);
    }
  }
  // Loads a module for this test; it is unloaded at the end.
  bool Load(const QStringList& arguments) {
    int status = -1;
    const QString index = Pactl(QStringList{"load-module"} + arguments, &status).trimmed();
    if (status != 0) return false;
    modules_ << index;
    return true;
  }

  QString Config() const { return dir_.filePath("config"); }

  // Rows of a clean signal: both sync words and quality 100.
  static int CleanRows(const std::vector<Line>& rows, std::size_t from = 0) {
    int clean = 0;
    for (std::size_t i = from; i < rows.size(); ++i) {
      clean += rows[i].Fields.size() == 10 && rows[i].Fields[4] == "2" && rows[i].Fields[5] == "100";
    }
    return clean;
  }

  QTemporaryDir dir_;
  QString wav_;
  QProcess player_;
  QStringList modules_;
};

TEST(MonitorCommandLine, BadUsageIsOneLineAndStatus2) {
  struct Case {
    QStringList arguments;
    const char* names;  // what the line must name
  };
  const Case cases[] = {
      {{"--bogus"}, "--bogus"},       {{"--format", "iqq"}, "iqq"},
      {{"--afc", "maybe"}, "maybe"},  {{"--step", "12x"}, "12x"},
      {{"--step", "40000"}, "40000"}, {{"--step", " 5"}, "' 5'"},
      {{"--step", "5 "}, "'5 '"},     {{"--step", "\t5"}, "--step"},
      {{"--summary", " 2"}, "' 2'"},  {{"--summary", "0"}, "--summary"},
      {{"--summary", "1.5"}, "1.5"},  {{"--device"}, "--device"},
      {{"stray"}, "stray"},
  };
  for (const Case& c : cases) {
    QProcess process;
    process.start(QStringLiteral(QUILLON_MONITOR), c.arguments);
    ASSERT_TRUE(process.waitForFinished(10000)) << c.arguments.join(' ').toStdString();
    const QString err = QString::fromUtf8(process.readAllStandardError());
    SCOPED_TRACE(c.arguments.join(' ').toStdString() + ": " + err.toStdString());
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_EQ(err.count('\n'), 1);
    EXPECT_TRUE(err.contains(c.names));
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
  }
}

TEST(MonitorCommandLine, UsesNoQtLibrary) {
  int status = -1;
  const QString libraries = RunProgram("ldd", {QStringLiteral(QUILLON_MONITOR)}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(libraries.contains("libpulse")) << libraries.toStdString();
  EXPECT_FALSE(libraries.contains("libQt", Qt::CaseInsensitive)) << libraries.toStdString();
}

// Without a sound server the monitor waits for one; signals in any number,
// however close together, end it with status 0 (not by the signal).
TEST(MonitorCommandLine, SignalsInAnyNumberEndItWithStatus0) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QStringList noServer = {"PULSE_SERVER=unix:" + dir.filePath("no-server")};
  for (const int count : {1, 2, 3, 30}) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(::testing::Message() << count << " signals, run " << run);
      Monitor monitor({"--device", "rx_in"}, dir.filePath("config"), noServer);
      ASSERT_TRUE(monitor.Started());
      ASSERT_TRUE(monitor.WaitFor([&] { return !monitor.Events("waiting").empty(); }, 10000))
          << monitor.AllErr();
      const pid_t pid = static_cast<pid_t>(monitor.Process().processId());
      for (int i = 0; i < count; ++i) ::kill(pid, i % 2 == 0 ? SIGTERM : SIGHUP);
      ASSERT_TRUE(monitor.Ends(5000));
      EXPECT_EQ(monitor.Process().exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(monitor.Process().exitCode(), 0) << monitor.AllErr();
    }
  }
}

// A monitor without a sound server (it waits for one) and with its own
// settings file, for what happens before any block.
class MonitorWithoutServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString Config() const { return dir_.filePath("config"); }
  QString SettingsFile() const { return Config() + "/quillon-decoder/quillon-decoder.ini"; }
  void WriteSettings(const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(Config() + "/quillon-decoder"));
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
  }
  QStringList NoServer() const { return {"PULSE_SERVER=unix:" + dir_.filePath("no-server")}; }

  // Runs a monitor that must refuse to start: status 2, one line naming `names`.
  void ExpectRefused(const QStringList& arguments, const QStringList& names) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", Config());
    environment.insert("PULSE_SERVER", "unix:" + dir_.filePath("no-server"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QUILLON_MONITOR), arguments);
    if (!process.waitForFinished(10000)) {
      process.kill();
      process.waitForFinished(5000);
      FAIL() << "it ran on";
    }
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 2) << err.toStdString();
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    for (const QString& name : names) EXPECT_TRUE(err.contains(name)) << err.toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
  }

  // Runs a monitor that must start and wait; ends it with a signal.
  void ExpectRuns(const QStringList& arguments) {
    Monitor monitor(arguments, Config(), NoServer());
    ASSERT_TRUE(monitor.Started());
    EXPECT_TRUE(monitor.WaitFor([&] { return !monitor.Events("waiting").empty(); }, 10000))
        << monitor.AllErr();
    ::kill(static_cast<pid_t>(monitor.Process().processId()), SIGTERM);
    ASSERT_TRUE(monitor.Ends(5000));
    EXPECT_EQ(monitor.Process().exitCode(), 0) << monitor.AllErr();
  }

  QTemporaryDir dir_;
};

// The settings file's step and frequency control are held to the limits of
// --step and --afc; the option, when given, stands in for the key.
TEST_F(MonitorWithoutServer, SettingsValuesBeyondTheOptionsLimitsAreRefused) {
  struct Case {
    QByteArray demod;       // the [DEMOD] keys
    QStringList arguments;  // besides --device
    bool refused;
    QString names;  // what the refusal names
  };
  const Case cases[] = {
      {"PRECFREQ=2147483647", {}, true, "PRECFREQ=2147483647"},
      {"PRECFREQ=-2147483648", {}, true, "PRECFREQ=-2147483648"},
      {"PRECFREQ=22501", {}, true, "PRECFREQ=22501"},
      {"PRECFREQ=-22501", {}, true, "PRECFREQ=-22501"},
      {"AFC1=99", {}, true, "AFC1=99"},
      {"AFC1=-1", {}, true, "AFC1=-1"},
      {"AFC1=3", {}, true, "AFC1=3"},
      {"PRECFREQ=22500\nAFC1=0", {}, false, {}},
      {"PRECFREQ=-22500\nAFC1=2", {}, false, {}},
      {"PRECFREQ=2147483647", {"--step", "5"}, false, {}},
      {"AFC1=99", {"--afc", "hold"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.demod.toStdString() + " " + c.arguments.join(' ').toStdString());
    WriteSettings("[DEMOD]\n" + c.demod + "\n");
    const QStringList arguments = QStringList{"--device", "rx_in"} + c.arguments;
    if (c.refused) {
      ExpectRefused(arguments, {c.names, SettingsFile()});
    } else {
      ExpectRuns(arguments);
    }
  }
}

// --symbols never names the settings file the monitor reads (whatever the
// spelling), which stays as it was.
TEST_F(MonitorWithoutServer, TheSettingsFileIsRefusedAsTheSymbolsFile) {
  ASSERT_TRUE(QDir().mkpath(Config() + "/quillon-decoder"));
  const QString link = dir_.filePath("link.ini");
  const QString spellings[] = {
      SettingsFile(), link, Config() + "/quillon-decoder/../quillon-decoder/quillon-decoder.ini"};
  // While the file is not there yet, its name.
  ExpectRefused({"--device", "rx_in", "--symbols", SettingsFile()}, {"settings file"});
  EXPECT_FALSE(QFile::exists(SettingsFile()));
  const QByteArray text = "[DEMOD]\nFORMAT=2\n";
  WriteSettings(text);
  ASSERT_TRUE(QFile::link(SettingsFile(), link));
  for (const QString& spelling : spellings) {
    SCOPED_TRACE(spelling.toStdString());
    ExpectRefused({"--device", "rx_in", "--symbols", spelling}, {"settings file"});
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text);
  }
}

// A FIFO as --symbols: an event says the monitor waits for a reader (it does
// not hang before any event); a reader gets the header at once; a signal ends
// the wait with status 0.
TEST_F(MonitorWithoutServer, ASymbolsFifoWithoutAReaderIsSaidAndWaitedFor) {
  const QString fifo = dir_.filePath("symbols.fifo");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  for (const bool reader : {true, false}) {
    SCOPED_TRACE(reader ? "a reader comes" : "a signal ends the wait");
    Monitor monitor({"--device", "rx_in", "--symbols", fifo}, Config(), NoServer());
    ASSERT_TRUE(monitor.Started());
    ASSERT_TRUE(
        monitor.WaitFor([&] { return !monitor.Events("waiting-for-reader").empty(); }, 10000))
        << monitor.AllErr();
    EXPECT_EQ(monitor.Events("waiting-for-reader")[0].Fields.value(2), fifo);
    EXPECT_TRUE(monitor.Events("waiting").empty()) << "nothing started before the reader";
    if (reader) {
      QFile in(fifo);
      ASSERT_TRUE(in.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
      QByteArray header;
      QElapsedTimer clock;
      clock.start();
      while (header.size() < 16 && clock.elapsed() < 10000) header += in.read(16 - header.size());
      EXPECT_TRUE(header.startsWith("QSYM")) << header.toHex().toStdString();
      EXPECT_TRUE(monitor.WaitFor([&] { return !monitor.Events("waiting").empty(); }, 10000))
          << monitor.AllErr();
    }
    ::kill(static_cast<pid_t>(monitor.Process().processId()), SIGTERM);
    ASSERT_TRUE(monitor.Ends(5000));
    EXPECT_EQ(monitor.Process().exitCode(), 0) << monitor.AllErr();
  }
}

// Tabs and line breaks in a name are escaped: each event stays one line with
// its fields.
TEST_F(MonitorWithoutServer, ADeviceNameWithTabsAndNewlinesKeepsTheEventOneLine) {
  Monitor monitor({"--device", "a\tb\nc\\d"}, Config(), NoServer());
  ASSERT_TRUE(monitor.Started());
  ASSERT_TRUE(monitor.WaitFor([&] { return !monitor.Events("waiting").empty(); }, 10000))
      << monitor.AllErr();
  ::kill(static_cast<pid_t>(monitor.Process().processId()), SIGTERM);
  ASSERT_TRUE(monitor.Ends(5000));
  monitor.Pump(0);
  const Line waiting = monitor.Events("waiting").front();
  EXPECT_EQ(waiting.Fields,
            QStringList({waiting.Fields[0], "waiting", "a\\tb\\nc\\\\d", "inputs: (none)"}));
  // Every line of standard error is an event with its time.
  for (const QByteArray& line : QByteArray::fromStdString(monitor.AllErr()).split('\n')) {
    if (line.isEmpty()) continue;
    EXPECT_GE(ParseTime(QString::fromUtf8(line.split('\t')[0])), 0) << line.toStdString();
  }
}

TEST_F(MonitorLive, ListsTheInputsRealOnesFirst) {
  int status = -1;
  const QStringList lines =
      RunProgram(QUILLON_MONITOR, {"--list-devices"}, &status).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(status, 0);
  const int cable = static_cast<int>(lines.indexOf("rx_in\tRX_Test_Input"));
  const int monitor = static_cast<int>(lines.indexOf("rx_test.monitor\tMonitor of RX_Test_Sink"));
  EXPECT_GE(cable, 0) << lines.join('|').toStdString();
  EXPECT_GT(monitor, cable) << lines.join('|').toStdString();
}

TEST_F(MonitorLive, CleanSignalGivesFullRowsAndASignalEndsItWithTheLastRowComplete) {
  ASSERT_TRUE(Play());
  Monitor monitor({"--device", "rx_in", "--format", "if-left", "--afc", "on"}, Config());
  ASSERT_TRUE(monitor.Started());
  ASSERT_TRUE(monitor.WaitFor([&] { return CleanRows(monitor.Rows()) >= 10; }, 40000))
      << monitor.AllErr();
  const std::vector<Line> started = monitor.Events("started");
  ASSERT_EQ(started.size(), 1u) << monitor.AllErr();
  EXPECT_EQ(started[0].Fields.mid(2), QStringList({"rx_in", "if-left"}));
  EXPECT_TRUE(monitor.Out().startsWith("time\tblock\toffset_estimate_hz\t"));
  // Blocks counted from 0, one row each, times rising.
  const std::vector<Line>& rows = monitor.Rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Fields.value(1), QString::number(i));
    if (i > 0) {
      EXPECT_GE(rows[i].Time, rows[i - 1].Time);
    }
  }
  // The estimate of a +300 Hz IF.
  EXPECT_NEAR(rows.back().Fields[2].toInt(), -300, 3);

  // While blocks flow, the monitor's own thread wakes for them and for little
  // else: about once a block (the server and the device list are looked at
  // after a block's row, not on a timer of their own).
  const qint64 pid = monitor.Process().processId();
  const std::size_t rowsBefore = rows.size();
  const long long wakesBefore = VoluntarySwitches(pid, pid);
  ASSERT_GE(wakesBefore, 0);
  monitor.WaitFor([] { return false; }, 4000);
  const long long wakes = VoluntarySwitches(pid, pid) - wakesBefore;
  const std::size_t blocks = monitor.Rows().size() - rowsBefore;
  ASSERT_GE(blocks, 15u);
  const double wakesPerBlock = static_cast<double>(wakes) / static_cast<double>(blocks);
  std::printf("the monitor's thread woke %.2f times per block\n", wakesPerBlock);
  EXPECT_LE(wakesPerBlock, 1.4) << wakes << " wake-ups for " << blocks << " blocks";

  // One signal, two back to back (as timeout(1) sends them, to the process
  // and to its group), and a burst of all three (a signal still pending takes
  // in another of its kind, not one of another kind): each ends it the same way.
  std::vector<int> burst;
  for (int i = 0; i < 21; ++i) burst.push_back(i % 3 == 0 ? SIGTERM : i % 3 == 1 ? SIGINT : SIGHUP);
  const std::vector<int> signalSets[] = {{SIGTERM}, {SIGINT}, {SIGHUP}, {SIGTERM, SIGTERM}, burst};
  for (const std::vector<int>& sent : signalSets) {
    SCOPED_TRACE(::testing::Message() << sent.size() << " signals, the first " << sent[0]);
    Monitor again({"--device", "rx_in", "--format", "if-left"}, Config());
    ASSERT_TRUE(again.Started());
    ASSERT_TRUE(again.WaitFor([&] { return again.Rows().size() >= 3; }, 30000));
    QElapsedTimer clock;
    clock.start();
    for (const int signal : sent) ::kill(static_cast<pid_t>(again.Process().processId()), signal);
    ASSERT_TRUE(again.Ends(5000));
    EXPECT_LT(clock.elapsed(), 1000);
    again.Pump(0);
    EXPECT_EQ(again.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(again.Process().exitCode(), 0) << again.AllErr();
    EXPECT_TRUE(again.Out().endsWith('\n'));
    EXPECT_EQ(again.Rows().back().Fields.size(), 10);
  }
}

TEST_F(MonitorLive, SymbolsOnStandardOutputCarryTheSyncWords) {
  ASSERT_TRUE(Play());
  Monitor monitor({"--device", "rx_in", "--format", "if-left", "--symbols", "-"}, Config());
  ASSERT_TRUE(monitor.Started());
  ASSERT_TRUE(monitor.WaitFor([&] { return monitor.Out().size() >= 16 + 48 * RecordBytes; },
                              40000))
      << monitor.AllErr();
  ::kill(static_cast<pid_t>(monitor.Process().processId()), SIGTERM);
  ASSERT_TRUE(monitor.Ends(5000));
  monitor.Pump(0);
  const QByteArray out = monitor.Out();
  ASSERT_TRUE(out.startsWith("QSYM"));
  ASSERT_EQ((out.size() - 16) % RecordBytes, 0) << "records cut: " << out.size();
  const auto byte = [&](qsizetype at) { return static_cast<uint8_t>(out[at]); };
  const int records = static_cast<int>((out.size() - 16) / RecordBytes);
  int matched = 0, looked = 0;
  bool fed = false;  // counted from the first burst that arrives whole
  for (int r = 0; r < records; ++r) {
    const qsizetype at = 16 + qsizetype{r} * RecordBytes;
    const uint32_t block = byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | uint32_t{byte(at + 3)} << 24;
    EXPECT_EQ(block, static_cast<uint32_t>(r));
    if (r < 4) continue;  // the window fills and the frequency control settles
    for (int burst = 0; burst < 2; ++burst) {
      int agree[3] = {0, 0, 0};
      for (int p = SyncFirst; p <= SyncLast; ++p) {
        const int i = 450 * burst + p;
        const int dibit = (byte(at + 4 + i / 4) >> (6 - 2 * (i % 4))) & 3;
        for (int word : {1, 2}) agree[word] += dibit == GeneratorSyncDibit(word, p - SyncFirst);
      }
      const bool whole = agree[1] == 48 || agree[2] == 48;
      if (!fed && !whole) continue;  // the feed has not reached the cable yet
      fed = true;
      ++looked;
      matched += whole;
    }
  }
  // A loaded machine may lose a stretch of the feed (the player or the capture
  // late), and a block around it loses its bursts; most bursts come whole.
  ASSERT_GT(looked, 60);
  EXPECT_GT(2 * matched, looked) << matched << " of " << looked
                                 << " bursts with their sync word decided as sent";
}

TEST_F(MonitorLive, ServerKilledNoInputNoRowsAndRowsAgainWhenItIsBack) {
  struct ServerBack {
    ~ServerBack() { SoundServerScript("start"); }
  } serverBack;
  ASSERT_TRUE(Play());
  Monitor monitor({"--device", "rx_in", "--format", "if-left"}, Config());
  ASSERT_TRUE(monitor.Started());
  ASSERT_TRUE(monitor.WaitFor([&] { return CleanRows(monitor.Rows()) >= 3; }, 40000))
      << monitor.AllErr();

  const pid_t server = test::ServerPid();
  ASSERT_GT(server, 0);
  const int64_t killedAt = WallMs();
  ASSERT_EQ(::kill(server, SIGKILL), 0);
  StopPlaying();
  // Ten seconds without a server.
  monitor.WaitFor([] { return false; }, 10000);
  ASSERT_TRUE(SoundServerScript("start"));
  const int64_t backAt = WallMs();
  ASSERT_TRUE(Play());
  const std::size_t rowsBefore = monitor.Rows().size();
  ASSERT_TRUE(monitor.WaitFor([&] { return CleanRows(monitor.Rows(), rowsBefore) >= 3; }, 30000))
      << monitor.AllErr();

  // (A no-input before the kill is the start, before the first block came.)
  std::vector<Line> noInput = monitor.Events("no-input");
  noInput.erase(std::remove_if(noInput.begin(), noInput.end(),
                               [&](const Line& line) { return line.Time < killedAt; }),
                noInput.end());
  ASSERT_EQ(noInput.size(), 1u) << monitor.AllErr();
  EXPECT_LE(noInput[0].Time - killedAt, 1500) << monitor.AllErr();
  EXPECT_EQ(monitor.Events("server-lost").size(), 1u) << monitor.AllErr();
  EXPECT_EQ(monitor.Events("server-back").size(), 1u) << monitor.AllErr();
  const std::vector<Line> inputBack = monitor.Events("input-back");
  ASSERT_FALSE(inputBack.empty());
  EXPECT_GT(inputBack.back().Time, backAt) << monitor.AllErr();
  // In the order they happened: the server is back before blocks are.
  const QStringList words = monitor.EventWords();
  EXPECT_LT(words.indexOf("server-back"), words.lastIndexOf("input-back")) << monitor.AllErr();
  // No rows in the gap (a block under way at the kill may still come).
  int64_t firstAfter = -1;
  for (const Line& row : monitor.Rows()) {
    EXPECT_FALSE(row.Time > killedAt + 400 && row.Time < backAt) << row.Fields.join(' ').toStdString();
    if (row.Time >= backAt && firstAfter < 0) firstAfter = row.Time;
  }
  ASSERT_GE(firstAfter, 0);
  std::printf("no-input %lld ms after the kill, first row %lld ms after the server was back\n",
              static_cast<long long>(noInput[0].Time - killedAt),
              static_cast<long long>(firstAfter - backAt));
  EXPECT_LE(firstAfter - backAt, 3000);
}

// A monitor started before the sound server: once the server is there it
// starts on its input, and the wait for the first block of a server that has
// just started is not reported as a loss of input.
TEST_F(MonitorLive, StartedBeforeTheServerItReportsNoLossWhenTheFirstBlocksCome) {
  struct ServerBack {
    ~ServerBack() { SoundServerScript("start"); }
  } serverBack;
  const pid_t server = test::ServerPid();
  ASSERT_GT(server, 0);
  ASSERT_EQ(::kill(server, SIGKILL), 0);
  QThread::msleep(300);
  Monitor monitor({"--device", "rx_in", "--format", "if-left"}, Config());
  ASSERT_TRUE(monitor.Started());
  ASSERT_TRUE(monitor.WaitFor([&] { return !monitor.Events("waiting").empty(); }, 10000))
      << monitor.AllErr();
  // (The killed server may linger a moment as a process not yet reaped, which
  // the script takes for a running one.)
  QElapsedTimer clock;
  clock.start();
  while (!SoundServerScript("start") && clock.elapsed() < 20000) QThread::msleep(500);
  ASSERT_GT(test::ServerPid(), 0);
  ASSERT_TRUE(Play());
  ASSERT_TRUE(monitor.WaitFor([&] { return CleanRows(monitor.Rows()) >= 3; }, 40000))
      << monitor.AllErr();
  // A little longer: a no-input held back would be said by now.
  monitor.WaitFor([] { return false; }, 1000);
  ASSERT_EQ(monitor.Events("started").size(), 1u) << monitor.AllErr();
  std::printf(
      "first row %lld ms after started\n",
      static_cast<long long>(monitor.Rows().front().Time - monitor.Events("started")[0].Time));
  EXPECT_TRUE(monitor.Events("no-input").empty()) << monitor.AllErr();
  EXPECT_TRUE(monitor.Events("input-back").empty()) << monitor.AllErr();
}

TEST_F(MonitorLive, AnotherDefaultInputLeavesTheCaptureOnTheChosenOne) {
  ASSERT_TRUE(Play());
  Monitor monitor({"--device", "rx_in", "--format", "if-left"}, Config());
  ASSERT_TRUE(monitor.Started());
  ASSERT_TRUE(monitor.WaitFor([&] { return CleanRows(monitor.Rows()) >= 3; }, 40000));
  // Another input (of a sink nothing plays into: silence, which would give no
  // sync word), made the default; PipeWire's server has no sine source.
  ASSERT_TRUE(Load({"module-null-sink", "sink_name=quillon_other_sink",
                    "sink_properties=device.description=Quillon_Other_Sink"}));
  ASSERT_TRUE(Load({"module-remap-source", "master=quillon_other_sink.monitor",
                    "source_name=quillon_other",
                    "source_properties=device.description=Quillon_Other"}));
  int status = -1;
  Pactl({"set-default-source", "quillon_other"}, &status);
  ASSERT_EQ(status, 0);
  const std::size_t rowsBefore = monitor.Rows().size();
  // The other input would give no sync word at all.
  EXPECT_TRUE(monitor.WaitFor([&] { return CleanRows(monitor.Rows(), rowsBefore + 2) >= 8; },
                              30000))
      << "the rows after the change";
  // The server itself says where the monitor's capture is.
  const QString ownPid = QString::number(monitor.Process().processId());
  const QString outputs = Pactl({"list", "source-outputs"});
  QString source;
  bool found = false;
  for (const QString& raw : outputs.split('\n')) {
    const QString line = raw.trimmed();
    if (line.startsWith("Source: ")) source = line.mid(8);
    if (line == "application.process.id = \"" + ownPid + "\"") {
      found = true;
      break;
    }
  }
  Pactl({"set-default-source", "rx_in"});
  ASSERT_TRUE(found) << outputs.toStdString();
  const QString sources = Pactl({"list", "short", "sources"});
  QString cableIndex;
  for (const QString& line : sources.split('\n')) {
    if (line.section('\t', 1, 1) == "rx_in") cableIndex = line.section('\t', 0, 0);
  }
  EXPECT_EQ(source.toStdString(), cableIndex.toStdString());
  EXPECT_TRUE(monitor.Events("device-gone").empty());
}

// The late input is the monitor of a sink made during the test, fed once it
// is there. (A source remapped from the cable's sink, made while the cable
// plays, will not do on PipeWire: for its first seconds, under load for half a
// minute, it delivers a signal that no longer decodes, to parecord as well.)
TEST_F(MonitorLive, ADeviceThatAppearsLaterIsTaken) {
  Monitor monitor({"--device", "quillon_late.monitor", "--format", "if-left"}, Config());
  ASSERT_TRUE(monitor.Started());
  ASSERT_TRUE(monitor.WaitFor([&] { return !monitor.Events("waiting").empty(); }, 10000))
      << monitor.AllErr();
  const Line waiting = monitor.Events("waiting").front();
  EXPECT_EQ(waiting.Fields.value(2), "quillon_late.monitor");
  EXPECT_TRUE(waiting.Fields.value(3).contains("rx_in")) << "names the inputs that are there";
  monitor.WaitFor([] { return false; }, 1000);
  EXPECT_TRUE(monitor.Rows().empty());
  EXPECT_EQ(monitor.Process().state(), QProcess::Running);

  ASSERT_TRUE(Load({"module-null-sink", "sink_name=quillon_late",
                    "sink_properties=device.description=Quillon_Late"}));
  ASSERT_TRUE(Play("quillon_late"));
  ASSERT_TRUE(monitor.WaitFor([&] { return CleanRows(monitor.Rows()) >= 3; }, 30000))
      << monitor.AllErr() << "last rows:\n" << monitor.Out().right(1500).toStdString();
  const std::vector<Line> started = monitor.Events("started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].Fields.value(2), "quillon_late.monitor");
}

TEST_F(MonitorLive, SummaryRowsAndAClosedStandardOutput) {
  ASSERT_TRUE(Play());
  Monitor monitor({"--device", "rx_in", "--format", "if-left", "--summary", "2"}, Config());
  ASSERT_TRUE(monitor.Started());
  // An interval of a clean signal: every block with both sync words at quality 100.
  const auto clean = [&] {
    for (std::size_t i = 1; i < monitor.Rows().size(); ++i) {
      const QStringList& f = monitor.Rows()[i].Fields;
      if (f.size() == 9 && f[3] == "100.0" && f[4] == "100.0" && f[5] == "100") return true;
    }
    return false;
  };
  ASSERT_TRUE(monitor.WaitFor(clean, 60000)) << monitor.Out().toStdString();
  EXPECT_TRUE(monitor.Out().startsWith("time\tblocks\tno_input_s\tboth_sync_pct\t"));
  // After the first interval (the start, before blocks flow): 12.5 blocks in 2 s, no gap.
  for (std::size_t i = 1; i < monitor.Rows().size(); ++i) {
    const QStringList& f = monitor.Rows()[i].Fields;
    SCOPED_TRACE(f.join(' ').toStdString());
    ASSERT_EQ(f.size(), 9);
    EXPECT_GE(f[1].toInt(), 11);
    EXPECT_LE(f[1].toInt(), 14);
    EXPECT_EQ(f[2], "0.0");
    EXPECT_NEAR(f[7].toDouble(), -300.0, 3.0);
  }

  // The reader goes away, of the rows or of the symbols: the monitor ends by itself,
  // quietly, with status 1 (the analyzer's and the generator's answer too).
  for (const char* output : {"| head -n 3", "--symbols - | head -c 1000"}) {
    SCOPED_TRACE(output);
    QProcess pipeline;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", Config());
    environment.insert("MONITOR", QUILLON_MONITOR);
    environment.insert("ERRORS", dir_.filePath("closed.err"));
    pipeline.setProcessEnvironment(environment);
    pipeline.start("bash", {"-c", QString("\"$MONITOR\" --device rx_in --format if-left "
                                          "2>\"$ERRORS\" %1 >/dev/null; echo \"${PIPESTATUS[0]}\"")
                                      .arg(output)});
    ASSERT_TRUE(pipeline.waitForFinished(30000)) << "the monitor did not end";
    EXPECT_EQ(QString::fromUtf8(pipeline.readAllStandardOutput()).trimmed(), "1");
    QFile errors(dir_.filePath("closed.err"));
    ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
    const QByteArray err = errors.readAll();
    EXPECT_FALSE(err.contains("quillon-monitor:")) << err.toStdString();
    EXPECT_TRUE(err.contains("\tstarted\t")) << err.toStdString();
  }
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
