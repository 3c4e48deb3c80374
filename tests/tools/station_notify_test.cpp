// quillon-monitor under a service manager's notify protocol, the socket being
// the test's own datagram socket: READY=1, STATUS= lines, and WATCHDOG=1 only
// while the monitor's loop and its sound thread go round: pings go on without
// a sound server (an absent input is progress), and through a 30 s outage of
// the private sound server, but stop once a test hook wedges the sound thread.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sound_setup.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

int64_t SinceMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A notify socket: every datagram with the time it came.
class NotifySocket {
 public:
  explicit NotifySocket(const QString& path) : path_(path.toStdString()) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval wait{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    thread_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) continue;
        const std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back({SinceMs(start_), std::string(buffer, static_cast<std::size_t>(got))});
      }
    });
  }
  ~NotifySocket() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool Bound() const { return bound_; }
  std::string Path() const { return path_; }

  struct Message {
    int64_t Ms;  // since the socket was made
    std::string Text;
  };
  std::vector<Message> Messages() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // The times of the WATCHDOG=1 messages.
  std::vector<int64_t> Pings() {
    std::vector<int64_t> pings;
    for (const Message& m : Messages()) {
      if (m.Text == "WATCHDOG=1") pings.push_back(m.Ms);
    }
    return pings;
  }
  int64_t Now() const { return SinceMs(start_); }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  const Clock::time_point start_ = Clock::now();
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Message> messages_;
  std::thread thread_;
};

QProcess* StartMonitor(QProcess& process, const QString& configHome, const NotifySocket& socket,
                       const QStringList& arguments, const QStringList& settings) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_CONFIG_HOME", configHome);
  environment.insert("NOTIFY_SOCKET", QString::fromStdString(socket.Path()));
  environment.insert("WATCHDOG_USEC", "2000000");  // a ping a second
  for (const QString& setting : settings) {
    environment.insert(setting.section('=', 0, 0), setting.section('=', 1));
  }
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(QUILLON_MONITOR), arguments);
  return &process;
}

std::string AllText(NotifySocket& socket) {
  std::string all;
  for (const auto& m : socket.Messages()) all += std::to_string(m.Ms) + ": " + m.Text + "\n";
  return all;
}

TEST(ServiceNotify, PingsStopWhenTheSoundThreadWedgesAndOnlyThen) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // No sound server: the input is absent, which is no reason to stop pinging.
  const QString noServer = "PULSE_SERVER=unix:" + dir.filePath("no-server");
  NotifySocket healthySocket(dir.filePath("healthy")), wedgedSocket(dir.filePath("wedged"));
  ASSERT_TRUE(healthySocket.Bound() && wedgedSocket.Bound());
  QProcess healthy, wedged;
  StartMonitor(healthy, dir.path(), healthySocket, {"--device", "rx_in"}, {noServer});
  StartMonitor(wedged, dir.path(), wedgedSocket, {"--device", "rx_in"},
               {noServer, "QUILLON_TEST_WEDGE_SOUND_THREAD=3000"});
  ASSERT_TRUE(healthy.waitForStarted(5000) && wedged.waitForStarted(5000));

  // Wedged at 3 s; its pings end within the 10 s allowed and one interval.
  QThread::sleep(17);
  const int64_t now = wedgedSocket.Now();
  EXPECT_EQ(wedged.state(), QProcess::Running) << "the loop runs on";
  for (NotifySocket* socket : {&healthySocket, &wedgedSocket}) {
    const std::string all = AllText(*socket);
    const auto messages = socket->Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.front().Text.find("READY=1"), std::string::npos) << all;
    EXPECT_NE(all.find("STATUS=waiting for rx_in"), std::string::npos) << all;
  }
  const std::vector<int64_t> healthyPings = healthySocket.Pings();
  const std::vector<int64_t> wedgedPings = wedgedSocket.Pings();
  // Before the wedge both ping, a second apart.
  EXPECT_GE(std::count_if(wedgedPings.begin(), wedgedPings.end(),
                          [](int64_t ms) { return ms < 3000; }),
            2)
      << AllText(wedgedSocket);
  // In the last 3 s: the healthy one pings, the wedged one no longer does.
  const auto recent = [&](const std::vector<int64_t>& pings) {
    return std::count_if(pings.begin(), pings.end(), [&](int64_t ms) { return ms > now - 3000; });
  };
  EXPECT_GE(recent(healthyPings), 2) << AllText(healthySocket);
  EXPECT_EQ(recent(wedgedPings), 0) << AllText(wedgedSocket);
  // And the healthy one never missed one by much.
  for (std::size_t i = 1; i < healthyPings.size(); ++i) {
    EXPECT_LT(healthyPings[i] - healthyPings[i - 1], 2500) << AllText(healthySocket);
  }
  for (QProcess* process : {&healthy, &wedged}) {
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    EXPECT_TRUE(process->waitForFinished(10000));
  }
  EXPECT_NE(AllText(healthySocket).find("STOPPING=1"), std::string::npos);
}

// The sound server gone for 30 s: the status says so, the pings go on.
TEST(ServiceNotify, PingsGoOnThroughA30sSoundServerOutage) {
  if (const std::string why = test::UseSoundSetup(); !why.empty()) GTEST_SKIP() << why;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess gen;
  gen.start(QUILLON_GEN, {"--seconds", "90", "--format", "if-left", "--offset", "300", "--seed",
                          "5", dir.filePath("signal.wav")});
  ASSERT_TRUE(gen.waitForFinished(30000) && gen.exitCode() == 0);
  QProcess player;
  const auto play = [&] {
    player.start("paplay", {"--latency-msec=200", "--device=rx_test", dir.filePath("signal.wav")});
    return player.waitForStarted(5000);
  };
  const auto serverScript = [](const char* mode) {
    QProcess script;
    script.setProcessEnvironment(test::ServerScriptEnvironment());
    script.start("bash", {test::ServerScript(), mode});
    return script.waitForFinished(30000) && script.exitCode() == 0;
  };
  struct ServerBack {
    std::function<bool(const char*)> script;
    ~ServerBack() { script("start"); }
  } serverBack{serverScript};
  ASSERT_TRUE(play());

  NotifySocket socket(dir.filePath("notify"));
  ASSERT_TRUE(socket.Bound());
  QProcess monitor;
  StartMonitor(monitor, dir.path(), socket, {"--device", "rx_in", "--format", "if-left"}, {});
  ASSERT_TRUE(monitor.waitForStarted(5000));
  const auto saw = [&](const char* text, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      if (AllText(socket).find(text) != std::string::npos) return true;
      QThread::msleep(100);
    }
    return false;
  };
  ASSERT_TRUE(saw("STATUS=receiving rx_in: quality 100, -300 Hz", 20000)) << AllText(socket);

  const pid_t server = test::ServerPid();
  ASSERT_GT(server, 0);
  const int64_t killedAt = socket.Now();
  ASSERT_EQ(::kill(server, SIGKILL), 0);
  player.kill();
  player.waitForFinished(5000);
  EXPECT_TRUE(saw("STATUS=no input from rx_in for ", 5000)) << AllText(socket);
  QThread::sleep(30);
  ASSERT_TRUE(serverScript("start"));
  ASSERT_TRUE(play());
  const int64_t backAt = socket.Now();
  EXPECT_TRUE(saw("STATUS=no input from rx_in for 2", 1000)) << "counted on: " << AllText(socket);

  const std::vector<int64_t> pings = socket.Pings();
  int during = 0;
  int64_t last = killedAt;
  for (const int64_t ping : pings) {
    if (ping <= killedAt || ping > backAt) continue;
    ++during;
    EXPECT_LT(ping - last, 2500) << "a gap in the pings at " << ping << "\n" << AllText(socket);
    last = ping;
  }
  EXPECT_GE(during, 25) << AllText(socket);
  EXPECT_LT(backAt - last, 2500) << AllText(socket);
  player.kill();
  player.waitForFinished(5000);
  ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
  EXPECT_TRUE(monitor.waitForFinished(10000));
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
