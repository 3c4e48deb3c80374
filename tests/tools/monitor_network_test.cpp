// quillon-monitor on network sources over loopback: UDP datagrams from socat
// and from a paced sender of the test's own (real-time, with pauses, a wrong
// rate and half frames), and a TCP server (socat) killed and started again.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/tool_runner.h"

extern char** environ;

namespace quillon {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

// "2026-12-17T14:03:09.042Z" as ms since 1970 (UTC), or -1.
int64_t StampMs(const std::string& stamp) {
  std::tm parts{};
  int ms = 0;
  if (std::sscanf(stamp.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &ms) != 7) {
    return -1;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&parts)) * 1000 + ms;
}

using Fields = std::vector<std::string>;

std::vector<Fields> Lines(const std::string& text) {
  std::vector<Fields> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Fields fields;
    std::istringstream fieldsIn(line);
    std::string field;
    while (std::getline(fieldsIn, field, '\t')) fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

// A free loopback port (for UDP or TCP) at the time of asking.
int FreePort(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Waits until something listens on the loopback TCP port (at most 5 s).
bool WaitListening(int port) {
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, ":%04X ", port);
  for (int waited = 0; waited < 5000; waited += 20) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
      // local address, then remote, then the state: 0A is LISTEN.
      if (line.find(wanted) != std::string::npos && line.find(" 0A ") != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A child process in a process group of its own, its output in files.
class Child {
 public:
  Child(const std::vector<std::string>& arguments, const fs::path& out, const fs::path& err) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  ~Child() { Stop(SIGKILL); }
  bool Running() const { return pid_ > 0; }
  // Ends the process group; the exit status (-1 when killed by a signal).
  int Stop(int signal = SIGTERM) {
    if (pid_ <= 0) return status_;
    kill(-pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    if (signal != SIGKILL) kill(-pid_, SIGKILL);  // whatever the group still holds
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Sends `bytes` as datagrams of `datagramBytes` at `bytesPerSecond`, from t0
// on the wall clock; returns when the last is sent.
void SendPaced(int port, const std::string& bytes, std::size_t datagramBytes,
               double bytesPerSecond) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < bytes.size(); at += datagramBytes) {
    const auto due = start + std::chrono::microseconds(static_cast<int64_t>(at / bytesPerSecond * 1e6));
    std::this_thread::sleep_until(due);
    const std::size_t size = std::min(datagramBytes, bytes.size() - at);
    sendto(fd, bytes.data() + at, size, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  close(fd);
}

class MonitorNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quillon-monitor-net-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "config");
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A generated signal as headerless samples: sox's options after -t raw.
  std::string Samples(const std::string& name, const std::string& soxOptions, double seconds) {
    const std::string wav = (dir_ / (name + ".wav")).string();
    const std::string raw = (dir_ / name).string();
    const auto run = testing::RunShell(
        testing::Tool(QUILLON_GEN, "--seconds " + std::to_string(seconds) + " '" + wav + "'") +
            " && sox -D '" + wav + "' -t raw " + soxOptions + " '" + raw + "'",
        dir_);
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    return testing::ReadWholeFile(raw);
  }
  std::unique_ptr<Child> Monitor(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{QUILLON_MONITOR};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return std::make_unique<Child>(all, dir_ / "out", dir_ / "err");
  }
  std::vector<Fields> Rows() { return Lines(testing::ReadWholeFile(dir_ / "out")); }
  std::vector<Fields> Events() { return Lines(testing::ReadWholeFile(dir_ / "err")); }
  std::string EventsText() { return testing::ReadWholeFile(dir_ / "err"); }
  // Waits until the monitor has written `rows` rows (after its header).
  bool WaitForRows(std::size_t rows, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (Rows().size() >= rows + 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits until the monitor has said `word` (at most `ms`).
  bool WaitForEvent(const std::string& word, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (!EventsNamed(word).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::vector<Fields> EventsNamed(const std::string& word) {
    std::vector<Fields> found;
    for (const Fields& event : Events()) {
      if (event.size() > 1 && event[1] == word) found.push_back(event);
    }
    return found;
  }

  fs::path dir_;
};

void ExpectCleanRows(const std::vector<Fields>& rows, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && i < rows.size(); ++i) {
    ASSERT_GE(rows[i].size(), 6u);
    EXPECT_EQ(rows[i][4], "2") << "row " << i;    // sync_count
    EXPECT_EQ(rows[i][5], "100") << "row " << i;  // quality
  }
}

// socat sending a generated signal's datagrams (all at once) gives its rows.
TEST_F(MonitorNetworkTest, UdpFromSocat_GivesCleanRows) {
  Samples("g.raw", "-r 48000 -e signed -b 16 -L", 3);
  const int port = FreePort(SOCK_DGRAM);
  auto monitor = Monitor({"--input", "udp:" + std::to_string(port), "--format", "iq", "--raw",
                          "s16le:48000:2"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto sent = testing::RunShell("socat -u -b 4800 OPEN:'" + (dir_ / "g.raw").string() +
                                          "' UDP:127.0.0.1:" + std::to_string(port),
                                      dir_);
  ASSERT_EQ(sent.ExitStatus, 0) << sent.Err;
  EXPECT_TRUE(WaitForRows(16, 10000)) << EventsText();
  EXPECT_EQ(monitor->Stop(), 0);
  const auto rows = Rows();
  ExpectCleanRows(rows, 3, rows.size());
  const auto started = EventsNamed("started");
  ASSERT_EQ(started.size(), 1u) << EventsText();
  EXPECT_EQ(started[0][2], "udp:127.0.0.1:" + std::to_string(port));
}

// Without --raw or --format a UDP source is the usual network audio: s16le mono
// at 48000 Hz, read as an IF in the left channel.
TEST_F(MonitorNetworkTest, UdpDefault_IsMonoAudioAt48000ReadAsIf) {
  const std::string wav = (dir_ / "if.wav").string(), raw = (dir_ / "if.raw").string();
  const auto made = testing::RunShell(
      testing::Tool(QUILLON_GEN, "--seconds 3 --format if-left --phase 70 '" + wav + "'") +
          " && sox -D '" + wav + "' -r 48000 -t raw -e signed -b 16 -L '" + raw + "' remix 1",
      dir_);
  ASSERT_EQ(made.ExitStatus, 0) << made.Err;
  const int port = FreePort(SOCK_DGRAM);
  auto monitor = Monitor({"--input", "udp:" + std::to_string(port)});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto sent = testing::RunShell(
      "socat -u -b 1920 OPEN:'" + raw + "' UDP:127.0.0.1:" + std::to_string(port), dir_);
  ASSERT_EQ(sent.ExitStatus, 0) << sent.Err;
  EXPECT_TRUE(WaitForRows(16, 10000)) << EventsText();
  EXPECT_EQ(monitor->Stop(), 0);
  const auto started = EventsNamed("started");
  ASSERT_EQ(started.size(), 1u) << EventsText();
  EXPECT_EQ(started[0][3], "if-left");
  const auto rows = Rows();
  ExpectCleanRows(rows, 4, rows.size());
}

// A real-time sender whose datagrams carry a half frame each, stopping for 5 s:
// the whole frames stay in step (clean rows), the half frames are counted, the
// pause gives no-input within 1.5 s and a gap, its end rows within 1.5 s.
TEST_F(MonitorNetworkTest, UdpPausedSenderWithHalfFrames_GivesNoInputGapAndRowsAgain) {
  const std::string samples = Samples("g.raw", "-r 48000 -e signed -b 16 -L", 3);
  const int port = FreePort(SOCK_DGRAM);
  auto monitor = Monitor({"--input", "udp:127.0.0.1:" + std::to_string(port), "--format", "iq",
                          "--raw", "s16le:48000:2"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // 20 ms of frames and two bytes of the next frame in each datagram.
  std::string odd;
  constexpr std::size_t Frames20Ms = 960 * 4;
  for (std::size_t at = 0; at < samples.size(); at += Frames20Ms) {
    odd += samples.substr(at, Frames20Ms);
    odd += std::string("\x7f\x7f", 2);
  }
  constexpr double BytesPerSecond = (Frames20Ms + 2) * 50.0;
  SendPaced(port, odd, Frames20Ms + 2, BytesPerSecond);
  const int64_t stopped = NowMs();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const int64_t resumed = NowMs();
  SendPaced(port, odd, Frames20Ms + 2, BytesPerSecond);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(monitor->Stop(), 0);

  const auto rows = Rows();
  ASSERT_GE(rows.size(), 30u) << EventsText();
  const auto noInput = EventsNamed("no-input");
  ASSERT_EQ(noInput.size(), 1u) << EventsText();
  EXPECT_LE(StampMs(noInput[0][0]) - stopped, 1500);
  EXPECT_GE(StampMs(noInput[0][0]) - stopped, 0);
  ASSERT_EQ(EventsNamed("input-back").size(), 1u) << EventsText();
  std::size_t firstAfter = 0;
  for (std::size_t i = 1; i < rows.size() && firstAfter == 0; ++i) {
    if (StampMs(rows[i][0]) > resumed) firstAfter = i;
  }
  ASSERT_GT(firstAfter, 0u);
  EXPECT_LE(StampMs(rows[firstAfter][0]) - resumed, 1500);
  // The signal starts again after the pause: a new lock, as at the start.
  ExpectCleanRows(rows, 3, firstAfter);
  ExpectCleanRows(rows, firstAfter + 3, rows.size());
  const auto gap = EventsNamed("gap");
  ASSERT_EQ(gap.size(), 1u) << EventsText();
  EXPECT_NE(gap[0][2].find("ms without datagrams"), std::string::npos);
  const auto partial = EventsNamed("partial-frames");
  ASSERT_GE(partial.size(), 1u) << EventsText();
  EXPECT_NE(partial[0][2].find("not a whole number of 4-byte frames"), std::string::npos);
}

// Samples arriving 5 % slower than declared for over 10 s: a rate event.
TEST_F(MonitorNetworkTest, UdpRateFivePercentOff_IsSaid) {
  const std::string samples = Samples("g.raw", "-r 48000 -e signed -b 16 -L", 12);
  const int port = FreePort(SOCK_DGRAM);
  auto monitor = Monitor({"--input", "udp:" + std::to_string(port), "--format", "iq", "--raw",
                          "s16le:48000:2"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  SendPaced(port, samples, 1920, 48000 * 4 * 0.95);
  EXPECT_EQ(monitor->Stop(), 0);
  const auto rate = EventsNamed("rate");
  ASSERT_EQ(rate.size(), 1u) << EventsText();
  int arriving = 0, declared = 0;
  ASSERT_EQ(std::sscanf(rate[0][2].c_str(), "arriving at %d Hz, declared %d", &arriving, &declared),
            2)
      << rate[0][2];
  EXPECT_EQ(declared, 48000);
  EXPECT_NEAR(arriving, 45600, 500);
}

// A TCP server (socat) killed and started again: server-lost, then the
// connection made again by itself (server-back) and rows again.
TEST_F(MonitorNetworkTest, TcpServerKilledAndRestarted_IsReconnected) {
  Samples("g.raw", "-r 48000 -e signed -b 16 -L", 3);
  const int port = FreePort(SOCK_STREAM);
  const std::vector<std::string> server{
      "socat", "-u", "SYSTEM:cat '" + (dir_ / "g.raw").string() + "'; sleep 60",
      "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr"};
  auto first = std::make_unique<Child>(server, dir_ / "server.out", dir_ / "server.err");
  ASSERT_TRUE(WaitListening(port));
  auto monitor = Monitor({"--input", "tcp:127.0.0.1:" + std::to_string(port), "--format", "iq",
                          "--raw", "s16le:48000:2"});
  ASSERT_TRUE(WaitForRows(16, 10000)) << EventsText();
  first->Stop(SIGKILL);
  ASSERT_TRUE(WaitForEvent("server-lost", 3000)) << EventsText();
  ASSERT_EQ(EventsNamed("server-lost").size(), 1u) << EventsText();
  const std::size_t rowsBefore = Rows().size();
  auto second = std::make_unique<Child>(server, dir_ / "server.out", dir_ / "server.err");
  EXPECT_TRUE(WaitForRows(rowsBefore - 1 + 10, 15000)) << EventsText();
  // Said at the next look at the connection, which may come after the rows.
  EXPECT_TRUE(WaitForEvent("server-back", 1000)) << EventsText();
  EXPECT_EQ(monitor->Stop(), 0);
  EXPECT_EQ(EventsNamed("server-back").size(), 1u) << EventsText();
  const auto rows = Rows();
  ExpectCleanRows(rows, rowsBefore + 3, rows.size());
}

// No server at the start: server-lost at once, the monitor waits; bad
// addresses are refused.
TEST_F(MonitorNetworkTest, TcpWithoutServer_WaitsSayingSo) {
  const int port = FreePort(SOCK_STREAM);
  auto monitor = Monitor({"--input", "tcp:127.0.0.1:" + std::to_string(port)});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(monitor->Stop(), 0);
  const auto events = Events();
  ASSERT_GE(events.size(), 2u) << EventsText();
  EXPECT_EQ(events[0][1], "server-lost");
  EXPECT_EQ(events[1][1], "started");
}

// A wide u8 I/Q band at 288 kHz as a dongle tuned 50 kHz above the wanted
// signal gives it (the signal at -50 kHz, a DC spike at the centre).
std::string DongleBand(const std::string& f32) {
  constexpr double Rate = 288000, SignalHz = -50000;
  std::string band;
  const float* values = reinterpret_cast<const float*>(f32.data());
  const std::size_t frames = f32.size() / 8;
  auto toU8 = [](double value) {
    const double scaled = std::round(value * 128 + 128);
    return static_cast<char>(static_cast<uint8_t>(std::clamp(scaled, 0.0, 255.0)));
  };
  for (std::size_t n = 0; n < frames; ++n) {
    const double phase = 2 * M_PI * SignalHz * static_cast<double>(n) / Rate;
    const double i = values[2 * n], q = values[2 * n + 1];
    band += toU8(i * std::cos(phase) - q * std::sin(phase) + 0.1);
    band += toU8(i * std::sin(phase) + q * std::cos(phase) + 0.1);
  }
  return band;
}

// An rtl_tcp server (the test's own) killed and started again: every connection
// gets the settings (rate, frequency 50 kHz above --freq, manual gain in tenths
// of dB, ppm), the signal decodes cleanly, and the connection is made again.
TEST_F(MonitorNetworkTest, RtlTcp_SetsTheDongleOnEveryConnectionAndDecodes) {
  const std::string f32 = Samples("g.f32", "-r 288000 -e float -b 32 -L", 4);
  {
    std::ofstream out(dir_ / "band.u8", std::ios::binary);
    out << DongleBand(f32);
  }
  const int port = FreePort(SOCK_STREAM);
  const std::vector<std::string> server{"python3",        RTL_TCP_SERVER,
                                        "--port",         std::to_string(port),
                                        "--samples",      (dir_ / "band.u8").string(),
                                        "--log",          (dir_ / "commands").string()};
  auto first = std::make_unique<Child>(server, dir_ / "server.out", dir_ / "server.err");
  for (int waited = 0; waited < 5000 && testing::ReadWholeFile(dir_ / "server.out").empty();
       waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto monitor = Monitor({"--input", "rtl_tcp:127.0.0.1:" + std::to_string(port), "--freq",
                          "100000000", "--gain", "20.7", "--ppm", "-3"});
  ASSERT_TRUE(WaitForRows(12, 10000)) << EventsText();
  first->Stop(SIGKILL);
  ASSERT_TRUE(WaitForEvent("server-lost", 3000)) << EventsText();
  ASSERT_EQ(EventsNamed("server-lost").size(), 1u) << EventsText();
  const std::size_t rowsBefore = Rows().size();
  auto second = std::make_unique<Child>(server, dir_ / "server.out", dir_ / "server.err");
  EXPECT_TRUE(WaitForRows(rowsBefore - 1 + 8, 15000)) << EventsText();
  // Said at the next look at the connection, which may come after the rows.
  EXPECT_TRUE(WaitForEvent("server-back", 1000)) << EventsText();
  EXPECT_EQ(monitor->Stop(), 0);
  EXPECT_EQ(EventsNamed("server-back").size(), 1u) << EventsText();
  const auto rows = Rows();
  ExpectCleanRows(rows, 4, rowsBefore - 1);
  ExpectCleanRows(rows, rowsBefore + 4, rows.size());
  const std::string settings = "2 288000\n1 100050000\n3 1\n4 207\n5 4294967293\n";
  EXPECT_EQ(testing::ReadWholeFile(dir_ / "commands"), settings + settings);
}

// A server that is not rtl_tcp: an event naming what it sent, and no rows.
TEST_F(MonitorNetworkTest, RtlTcpServerSendingSomethingElse_IsSaidAndRetried) {
  {
    std::ofstream out(dir_ / "band.u8", std::ios::binary);
    out << std::string(100000, '\x80');
  }
  const int port = FreePort(SOCK_STREAM);
  auto server = std::make_unique<Child>(
      std::vector<std::string>{"python3", RTL_TCP_SERVER, "--port", std::to_string(port),
                               "--samples", (dir_ / "band.u8").string(), "--log",
                               (dir_ / "commands").string(), "--header", "HTTP/1.1 200 "},
      dir_ / "server.out", dir_ / "server.err");
  for (int waited = 0; waited < 5000 && testing::ReadWholeFile(dir_ / "server.out").empty();
       waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto monitor =
      Monitor({"--input", "rtl_tcp:127.0.0.1:" + std::to_string(port), "--freq", "7000000"});
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(monitor->Stop(), 0);
  const auto bad = EventsNamed("bad-header");
  ASSERT_GE(bad.size(), 2u) << EventsText();
  EXPECT_EQ(bad[0][2], "the server sent 485454502f312e3120323030 instead of RTL0...; trying again in 1 s");
  EXPECT_NE(bad[1][2].find("trying again in 2 s"), std::string::npos);
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(testing::ReadWholeFile(dir_ / "commands"), "");
}

TEST_F(MonitorNetworkTest, BadAddresses_AreRefusedInOneLine) {
  const int busy = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
  struct Case {
    std::string Input;
    const char* Named;
  };
  const Case cases[] = {
      {"tcp:no-such-host.invalid:1234", "cannot resolve 'no-such-host.invalid'"},
      {"udp:192.0.2.1:7355", "cannot listen on 192.0.2.1 port 7355"},
      {"udp:" + std::to_string(ntohs(address.sin_port)), "cannot listen on 127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Input);
    auto monitor = Monitor({"--input", c.Input});
    EXPECT_EQ(monitor->Stop(0), 2);
    EXPECT_EQ(testing::CountLines(EventsText()), 1) << EventsText();
    EXPECT_NE(EventsText().find(c.Named), std::string::npos) << EventsText();
  }
  close(busy);
}

}  // namespace
}  // namespace quillon
