// quillon-monitor --mqtt against a real broker (Debian's mosquitto, started
// here on a free loopback port with a configuration of its own) and
// mosquitto_sub as the subscriber: the retained status and the last will, a
// clean end, refused credentials, names with any bytes, and a broker that
// goes away for 10 s while events happen.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/sound_setup.h"

namespace quillon {
namespace {

// Binding with sin_port still zero lets the kernel pick an unused loopback port, which getsockname
// then reads back. The socket is closed before the return so that the broker, or the monitor's
// --http server, can listen on that port itself.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // This is both input and output for getsockname: it must hold the size of the buffer before the
  // call.
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A broker of the test's own.
class Broker {
 public:
  // The constructor only picks the port and writes the configuration; nothing runs until Start().
  // A non-empty `extra` takes the place of the "allow_anonymous true" line, so it must state its
  // own access rules. The file is closed when `config` goes out of scope, so it is complete on
  // disk by the time Start() names it.
  Broker(const QString& dir, const QString& extra = {}) : dir_(dir), port_(FreePort()) {
    QFile config(dir_ + "/mosquitto.conf");
    config.open(QIODevice::WriteOnly);
    // Each arg() call fills the lowest marker left, so the calls follow the numbers and not the
    // places in the text: the user name comes last because its marker is %4, although it stands on
    // the second line.
    config.write(QString("listener %1 127.0.0.1\n"
                         // Started as root it would become "mosquitto", who
                         // cannot read the test's private folder.
                         "user %4\n"
                         "persistence true\npersistence_location %2/\n"
                         "autosave_interval 1\n%3")
                     .arg(port_)
                     .arg(dir_)
                     .arg(extra.isEmpty() ? "allow_anonymous true\n" : extra)
                     .arg(QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name))
                     .toUtf8());
  }
  ~Broker() { Stop(); }
  // It may be called again after Stop(): port, configuration and persistence folder stay the same,
  // so a restarted broker is found at the old URL and still knows its saved sessions. False means
  // that the program did not start, or took no connection in 100 tries 50 ms apart, some 5 s.
  bool Start() {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start("mosquitto", {"-c", dir_ + "/mosquitto.conf"});
    if (!process_.waitForStarted(5000)) return false;
    // Ready once it takes a connection.
    for (int i = 0; i < 100; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port_));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      if (up) return true;
      QThread::msleep(50);
    }
    return false;
  }
  // It does nothing when the broker is not running, so the destructor may follow an explicit
  // Stop(). The last wait returns at once if the broker ended by itself, and otherwise reaps it
  // after the kill.
  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();  // it saves its sessions on the way out
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }
  int Port() const { return port_; }
  // The path of the URL is the topic prefix: with "s" the monitor publishes below "s/", for
  // example on "s/events".
  QString Url(const QString& prefix) const {
    return QString("mqtt://127.0.0.1:%1/%2").arg(port_).arg(prefix);
  }

 private:
  QString dir_;
  int port_;
  QProcess process_;
};

// mosquitto_sub: at most `count` messages of `topic` within `seconds`, "topic payload" lines.
QString Subscribe(const Broker& broker, const QString& topic, int count, int seconds,
                  const QStringList& more = {}) {
  // The call blocks until mosquitto_sub ends, through -C once `count` messages have come or
  // through -W once the time is up. Too few messages therefore show up as a short or empty result
  // and not as an error of their own.
  QProcess sub;
  sub.start("mosquitto_sub", QStringList{"-h", "127.0.0.1", "-p", QString::number(broker.Port()),
                                         "-t", topic, "-v", "-C", QString::number(count), "-W",
                                         QString::number(seconds)} +
                                 more);
  // The 5 s on top let mosquitto_sub reach its own -W limit first, so that what it printed until
  // then is still collected.
  sub.waitForFinished((seconds + 5) * 1000);
  return QString::fromUtf8(sub.readAllStandardOutput());
}

// The monitor; without a sound server unless `sound`.
class Monitor {
 public:
  // The process is started without waiting for it; callers find out how far it is with
  // WaitForErr(). Its configuration folder is the test's own, so the user's settings play no part.
  // `program` can be a shell that execs the monitor, for arguments a QString cannot hold.
  Monitor(const QStringList& arguments, const QString& configHome, bool sound = false,
          const QString& program = QStringLiteral(QUILLON_MONITOR)) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", configHome);
    // No socket exists under this name, so the monitor finds no sound server even on a machine
    // that runs one.
    if (!sound) environment.insert("PULSE_SERVER", "unix:" + configHome + "/no-server");
    process_.setProcessEnvironment(environment);
    process_.start(program, arguments);
  }
  // A failed ASSERT leaves the test early; killing the process here keeps the monitor from
  // outliving it.
  ~Monitor() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  // Waits until standard error holds `text` `times` times.
  bool WaitForErr(const QString& text, int ms, int times = 1) {
    // The search covers everything read since the start and not just new output. A text that was
    // seen before counts at once, so waiting for a second "mqtt-connected" needs `times` 2.
    QElapsedTimer clock;
    clock.start();
    while (err_.count(text) < times) {
      if (clock.elapsed() > ms) return false;
      // This wait watches the current read channel, which is standard output unless changed. Its
      // short limit makes sure that standard error is looked at again soon, even when nothing
      // arrives on the other channel.
      process_.waitForReadyRead(50);
      err_ += QString::fromUtf8(process_.readAllStandardError());
    }
    return true;
  }
  // What the process wrote last is fetched after its end, so Err() is complete once this has
  // returned true.
  bool Ends(int ms) {
    const bool ended = process_.waitForFinished(ms);
    err_ += QString::fromUtf8(process_.readAllStandardError());
    return ended;
  }
  QProcess& Process() { return process_; }
  const QString& Err() const { return err_; }

 private:
  QProcess process_;
  QString err_;
};

class StationMqtt : public ::testing::Test {
 protected:
  // The folder is new for each test and holds the broker's configuration and its saved state, so
  // no retained message or session passes from one test to the next.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QTemporaryDir dir_;
};

TEST_F(StationMqtt, OnlineRetainedAndOfflineByWillOrByAByeBye) {
  Broker broker(dir_.path());
  ASSERT_TRUE(broker.Start());
  struct Case {
    const char* what;
    int signal;
  };
  // SIGKILL leaves the monitor no chance to say anything, so "offline" can then come only from the
  // will it left with the broker. With SIGTERM it can end the connection in an orderly way, where
  // a broker does not send the will, so the monitor must publish the status itself.
  for (const Case c : {Case{"killed", SIGKILL}, Case{"ended", SIGTERM}}) {
    SCOPED_TRACE(c.what);
    // Each case has its own prefix; otherwise the "offline" retained from the first round could
    // pass for that of the second.
    const QString prefix = QString("station/%1").arg(c.what);
    Monitor monitor({"--mqtt", broker.Url(prefix)}, dir_.path());
    ASSERT_TRUE(monitor.WaitForErr("mqtt-connected", 10000)) << monitor.Err().toStdString();
    // A subscriber that comes later gets the retained status.
    EXPECT_EQ(Subscribe(broker, prefix + "/status", 1, 5), prefix + "/status online\n");
    ::kill(static_cast<pid_t>(monitor.Process().processId()), c.signal);
    ASSERT_TRUE(monitor.Ends(10000));
    EXPECT_EQ(Subscribe(broker, prefix + "/status", 1, 5), prefix + "/status offline\n");
  }
}

TEST_F(StationMqtt, EventsCarryAnyNameAsValidJson) {
  Broker broker(dir_.path());
  ASSERT_TRUE(broker.Start());
  QProcess sub;
  // The subscriber ends after two events, or after 15 s with fewer; the test waits for that end
  // and not for the monitor's.
  sub.start("mosquitto_sub", {"-h", "127.0.0.1", "-p", QString::number(broker.Port()), "-t",
                              "s/events", "-C", "2", "-W", "15"});
  ASSERT_TRUE(sub.waitForStarted(5000));
  QThread::msleep(500);  // subscribed before the monitor speaks
  // A byte that is not UTF-8 cannot pass through a QString: the shell's printf writes it.
  Monitor monitor({"-c", "exec \"$0\" --mqtt \"$1\" --device \"$(printf 'rx \"in\"\\t\\377 end')\"",
                   QStringLiteral(QUILLON_MONITOR), broker.Url("s")},
                  dir_.path(), false, "/bin/sh");
  ASSERT_TRUE(sub.waitForFinished(20000));
  // Without trimmed() the newline at the end would give an empty last element, which is not JSON
  // and would fail the parse below.
  const QList<QByteArray> lines = sub.readAllStandardOutput().trimmed().split('\n');
  // Which of the two events is the "waiting" one is left open; it only has to be among them.
  bool sawWanted = false;
  for (const QByteArray& line : lines) {
    nlohmann::json event;
    ASSERT_NO_THROW(event = nlohmann::json::parse(line.toStdString())) << line.toStdString();
    EXPECT_EQ(event.at("type"), "event");
    if (event.at("event") == "waiting") {
      // The quotes and the tab come back unchanged through JSON's escapes. The byte 0xFF (octal
      // 377 in the printf) cannot occur in UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
      EXPECT_EQ(event.at("wanted").get<std::string>(), "rx \"in\"\t\xef\xbf\xbd end");
      sawWanted = true;
    }
  }
  EXPECT_TRUE(sawWanted) << sub.readAllStandardOutput().toStdString();
}

TEST_F(StationMqtt, CredentialsRefusedSaySo) {
  // A broker that wants a user and a password.
  QProcess passwd;
  // The -c option creates the file and -b takes the password from the command line, so nothing is
  // asked at a terminal. The one account is "station" with the password "right".
  passwd.start("mosquitto_passwd", {"-c", "-b", dir_.filePath("passwords"), "station", "right"});
  ASSERT_TRUE(passwd.waitForFinished(10000) && passwd.exitCode() == 0);
  Broker broker(dir_.path(),
                "allow_anonymous false\npassword_file " + dir_.filePath("passwords") + "\n");
  ASSERT_TRUE(broker.Start());
  // Every call rewrites the same file, so only the latest text and mode are in force. The mode is
  // set after the text is written and the file closed.
  const auto authFile = [&](const char* text, QFile::Permissions mode) {
    QFile file(dir_.filePath("auth"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
    file.close();
    file.setPermissions(mode);
    return file.fileName();
  };
  {
    const QString auth = authFile("station:wrong\n", QFile::ReadOwner | QFile::WriteOwner);
    Monitor monitor({"--mqtt", broker.Url("s"), "--mqtt-auth", auth}, dir_.path());
    EXPECT_TRUE(monitor.WaitForErr("refused the connection", 10000)) << monitor.Err().toStdString();
    // The refusal must be reported without repeating the password, which is the word "wrong"
    // itself.
    EXPECT_FALSE(monitor.Err().contains("wrong"));
  }
  {
    const QString auth = authFile("station:right\n", QFile::ReadOwner | QFile::WriteOwner);
    Monitor monitor({"--mqtt", broker.Url("s"), "--mqtt-auth", auth}, dir_.path());
    EXPECT_TRUE(monitor.WaitForErr("mqtt-connected", 10000)) << monitor.Err().toStdString();
    EXPECT_FALSE(monitor.Err().contains("refused"));
  }
  {
    // The credentials are right this time; only the read permission for others differs from the
    // block before. The monitor has to end by itself with status 2 and name the permission,
    // without showing the password.
    const QString auth = authFile("station:right\n", QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ReadOther);
    Monitor monitor({"--mqtt", broker.Url("s"), "--mqtt-auth", auth}, dir_.path());
    ASSERT_TRUE(monitor.Ends(10000));
    EXPECT_EQ(monitor.Process().exitCode(), 2);
    EXPECT_TRUE(monitor.Err().contains("may be read by others")) << monitor.Err().toStdString();
    EXPECT_FALSE(monitor.Err().contains("right"));
  }
}

// The broker away for 10 s while the input stops and comes back: the monitor
// reconnects by itself and the events of the outage reach a subscriber.
TEST_F(StationMqtt, ABrokerAwayFor10sGetsTheEventsOfItsAbsence) {
  // A non-empty answer is the reason why the sound setup cannot be used here, and the test is then
  // skipped, not failed.
  if (const std::string why = test::UseSoundSetup(); !why.empty()) GTEST_SKIP() << why;
  QProcess gen;
  gen.start(QUILLON_GEN, {"--seconds", "60", "--format", "if-left", "--offset", "300", "--seed",
                          "5", dir_.filePath("signal.wav")});
  ASSERT_TRUE(gen.waitForFinished(30000) && gen.exitCode() == 0);
  QProcess player;
  const auto play = [&] {
    // The signal is played into rx_test, and the monitor listens on rx_in.
    player.start("paplay", {"--latency-msec=200", "--device=rx_test", dir_.filePath("signal.wav")});
    return player.waitForStarted(5000);
  };
  ASSERT_TRUE(play());

  Broker broker(dir_.path());
  ASSERT_TRUE(broker.Start());
  Monitor monitor({"--device", "rx_in", "--format", "if-left", "--mqtt", broker.Url("s")},
                  dir_.path(), true);
  ASSERT_TRUE(monitor.WaitForErr("mqtt-connected", 10000)) << monitor.Err().toStdString();
  ASSERT_TRUE(monitor.WaitForErr("started", 10000)) << monitor.Err().toStdString();
  // A subscriber whose session the broker keeps (QoS 1), away meanwhile.
  const QStringList session = {"-c", "-i", "station-test", "-q", "1"};
  // This call is made only to register the session, so its result is ignored. It has to happen
  // before the broker stops, because events published later are kept only for sessions that
  // already exist.
  Subscribe(broker, "s/events", 1, 1, session);
  QThread::sleep(3);  // blocks arrive

  QElapsedTimer away;
  // The clock starts before the broker is stopped, so the 10 s include its shutdown and the
  // suspending and resuming below.
  away.start();
  broker.Stop();
  ASSERT_TRUE(monitor.WaitForErr("mqtt-lost", 5000)) << monitor.Err().toStdString();
  // The input stops (its source suspended) and comes back.
  const auto suspend = [](const char* on) {
    QProcess pactl;
    pactl.start("pactl", {"suspend-source", "rx_in", on});
    return pactl.waitForFinished(10000) && pactl.exitCode() == 0;
  };
  ASSERT_TRUE(suspend("1"));
  // The loss must have been noticed before the source is resumed; a shorter pause might produce
  // neither of the two events.
  ASSERT_TRUE(monitor.WaitForErr("no-input", 5000)) << monitor.Err().toStdString();
  ASSERT_TRUE(suspend("0"));
  ASSERT_TRUE(monitor.WaitForErr("input-back", 8000)) << monitor.Err().toStdString();
  // Only the rest of the 10 s is slept: after 7 s of steps, 3 s more. If the steps took longer,
  // the maximum with 0 prevents a negative time.
  QThread::msleep(std::max<qint64>(0, 10000 - away.elapsed()));
  // With the waits of 1, 2, 4 and 8 s the tries fall at about 1, 3, 7 and 15 s after the loss, so
  // the one at 15 s is the first to find this broker.
  ASSERT_TRUE(broker.Start());
  // Tried again after 1, 2, 4, 8 s...: back within some 16 s of the loss; 35 s allowed.
  ASSERT_TRUE(monitor.WaitForErr("mqtt-connected", 35000 - static_cast<int>(away.elapsed()), 2))
      << monitor.Err().toStdString();
  // Under the same client id the broker hands over what it queued for the session, although this
  // subscriber connects only after the events were published.
  const QString events = Subscribe(broker, "s/events", 2, 5, session);
  EXPECT_TRUE(events.contains("\"event\":\"no-input\"")) << events.toStdString();
  EXPECT_TRUE(events.contains("\"event\":\"input-back\"")) << events.toStdString();
  player.kill();
  player.waitForFinished(5000);
}

// The monitor on the private sound server's cable with --http and its rows:
// /status names a block that is among the rows, with the row's figures, and
// /metrics (read back by the parser) counts what the rows show.
TEST_F(StationMqtt, HttpStatusAndMetricsMatchTheRows) {
  if (const std::string why = test::UseSoundSetup(); !why.empty()) GTEST_SKIP() << why;
  QProcess gen;
  gen.start(QUILLON_GEN, {"--seconds", "30", "--format", "if-left", "--offset", "300", "--seed",
                          "5", dir_.filePath("signal.wav")});
  ASSERT_TRUE(gen.waitForFinished(30000) && gen.exitCode() == 0);
  QProcess player;
  player.start("paplay", {"--latency-msec=200", "--device=rx_test", dir_.filePath("signal.wav")});
  ASSERT_TRUE(player.waitForStarted(5000));
  const int port = FreePort();
  Monitor monitor({"--device", "rx_in", "--format", "if-left", "--http", QString::number(port)},
                  dir_.path(), true);
  // Only the body is returned, since -s silences curl's progress and error output. If the request
  // fails the result is empty, and parsing it as JSON then throws.
  const auto fetch = [&](const char* path) {
    QProcess curl;
    curl.start("curl", {"-s", QString("http://127.0.0.1:%1%2").arg(port).arg(path)});
    curl.waitForFinished(10000);
    return curl.readAllStandardOutput();
  };
  QByteArray rows;
  // It adds what has newly arrived to `rows` and returns the number of complete rows, which is -1
  // until the header line has come. Each call waits up to 50 ms, so the loop below needs no sleep
  // of its own.
  const auto rowsSoFar = [&] {
    monitor.Process().waitForReadyRead(50);
    monitor.Process().setReadChannel(QProcess::StandardOutput);
    rows += monitor.Process().readAll();
    return rows.count('\n') - 1;  // the header
  };
  QElapsedTimer clock;
  clock.start();
  while (rowsSoFar() < 12 && clock.elapsed() < 30000) {
  }
  ASSERT_GE(rowsSoFar(), 12) << rows.toStdString();
  // The order matters: /status is fetched first, so the counters in /metrics can only be equal or
  // further on.
  const nlohmann::json status = nlohmann::json::parse(fetch("/status").toStdString());
  const QByteArray metrics = fetch("/metrics");
  ::kill(static_cast<pid_t>(monitor.Process().processId()), SIGTERM);
  ASSERT_TRUE(monitor.Ends(10000));
  // Rows written between the last read and the end are still in the pipe; without this call the
  // row that /status names could be missing.
  rowsSoFar();
  player.kill();
  player.waitForFinished(5000);

  // The row of the block /status names, field by field.
  const long long number = status.at("block").at("block").get<long long>();
  QList<QByteArray> row;
  long long syncWords = 0;
  for (const QByteArray& line : rows.split('\n').mid(1)) {
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() != 10) continue;
    // The total in /status covers the blocks up to the one it names, so later rows are left out.
    // With sync counts 2, 1, 2, 2 and `number` 2 the sum is 5.
    if (fields[1].toLongLong() <= number) syncWords += fields[4].toLongLong();
    if (fields[1].toLongLong() == number) row = fields;
  }
  ASSERT_EQ(row.size(), 10) << number << "\n" << rows.toStdString();
  EXPECT_EQ(status.at("block").at("time").get<std::string>(), row[0].toStdString());
  EXPECT_EQ(status.at("block").at("offset_estimate_hz"), row[2].toInt());
  EXPECT_EQ(status.at("block").at("block_offset_hz"), row[3].toInt());
  EXPECT_EQ(status.at("block").at("sync_count"), row[4].toInt());
  EXPECT_EQ(status.at("block").at("quality"), row[5].toInt());
  EXPECT_EQ(status.at("block").at("signal_level"), row[6].toInt());
  // Block numbers start at 0, so block 11 is the twelfth.
  EXPECT_EQ(status.at("blocks_total"), number + 1);
  EXPECT_EQ(status.at("sync_words_total"), syncWords);
  EXPECT_EQ(status.at("device"), "rx_in");
  EXPECT_EQ(status.at("input"), "up");
  // /metrics a moment later: through the parser, at least as far as /status.
  QProcess parser;
  parser.start("/usr/bin/python3", {QUILLON_SOURCE_DIR "/tests/tools/openmetrics_samples.py"});
  parser.write(metrics);
  // Closing the channel gives the parser its end of input.
  parser.closeWriteChannel();
  ASSERT_TRUE(parser.waitForFinished(20000));
  ASSERT_EQ(parser.exitCode(), 0) << parser.readAllStandardError().toStdString();
  const QString samples = QString::fromUtf8(parser.readAllStandardOutput());
  // If the sample is missing the value stays -1, and the lower bound below fails.
  long long blocksTotal = -1;
  for (const QString& line : samples.split('\n')) {
    if (line.startsWith("quillon_blocks_total{} ")) blocksTotal = line.section(' ', 1).toDouble();
  }
  EXPECT_GE(blocksTotal, number + 1) << samples.toStdString();
  // The upper bound is the number of rows at the monitor's end, header not counted. If /status
  // named block 11 and 14 rows were written, any count from 12 to 14 passes.
  EXPECT_LE(blocksTotal, rows.count('\n') - 1) << samples.toStdString();
  EXPECT_TRUE(samples.contains("quillon_station_info{device=\"rx_in\",format=\"if-left\""))
      << samples.toStdString();
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
