// The monitor's HTTP server on loopback, in process: /metrics read by a real
// OpenMetrics parser and /status as JSON, both matching the records the
// station was given; and clients that misbehave, many at once, are answered
// or refused without a crash or growth.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tools/http_server.h"
#include "tools/station_http.h"
#include "tools/station_state.h"

namespace quillon {
namespace {

// A connection to the server; -1 when refused.
int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Closing on failure keeps refused attempts from using up descriptors; on success the caller
  // owns the socket and closes it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes, or until `ms` pass.
std::string ReadAll(int fd, int ms = 5000) {
  std::string reply;
  // The deadline is fixed once and the remaining time recomputed on each pass, so a server sending
  // a few bytes at a time cannot stretch the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without limit, so the loop ends first. Less than a
    // millisecond left truncates to 0 and ends it too.
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  return reply;
}

// One request, the whole reply (status line, headers, body).
std::string Request(int port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return {};
  (void)!::write(fd, request.data(), request.size());
  // Reading ends when the server closes the connection. If a request lacks "Connection: close" and
  // the server keeps the connection open, the 5-second limit ends it instead.
  std::string reply = ReadAll(fd);
  ::close(fd);
  return reply;
}

int StatusOf(const std::string& reply) {
  int status = 0;
  // %*d skips the minor version without counting as a conversion, so a good status line gives
  // exactly 1: "HTTP/1.1 404 Not Found" returns 404. An empty or malformed reply gives 0, the
  // value the table of misbehaving clients uses for a closed connection.
  return std::sscanf(reply.c_str(), "HTTP/1.%*d %d", &status) == 1 ? status : 0;
}

std::string BodyOf(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

std::string Get(int port, const std::string& path) {
  return Request(port, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

// The samples of an OpenMetrics text as the parser reads them, one a line.
std::string ParsedSamples(const std::string& text, int& status) {
  char name[] = "/tmp/metrics-XXXXXX";
  const int fd = ::mkstemp(name);
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
  // The parser's standard error joins its output, so its complaint ends up in the returned text
  // and in the tests' failure messages.
  const std::string command =
      std::string("/usr/bin/python3 " QUILLON_SOURCE_DIR "/tests/tools/openmetrics_samples.py < ") +
      name + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  // pclose waits for the command, so the temporary file is removed after the parser is done with
  // it. The status is 0 when the command exited with 0.
  status = ::pclose(pipe);
  ::unlink(name);
  return out;
}

long ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is followed by white space and the number; stol skips the white space left after
    // the 8 characters are cut off.
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

// Resident memory of this process, the server included, since it runs in process. stol stops
// before the " kB" at the end of the line.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class StationHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the server exists, so that its threads show up as a difference.
    threadsWithoutServer_ = ProcessThreads();
    state_ = std::make_shared<StationState>("9.8.7", "", "if-left");
    server_ = MakeStationServer(state_);
    std::string error;
    // Port 0 lets the system choose a free port, so tests running side by side don't collide;
    // Port() then gives the real number.
    ASSERT_TRUE(server_->Start("127.0.0.1", 0, error)) << error;
    port_ = server_->Port();
    ASSERT_GT(port_, 0);
  }

  // Two blocks, the events of a start on a hostile device name, an outage,
  // and a summary, as the monitor gives them.
  void Feed() {
    StationStateSink sink(*state_);
    // The name holds characters that need care in both output formats: quotes, a tab, a backslash
    // and a newline, plus a byte that is not valid UTF-8.
    const EventField started[] = {{"device", "rx \"in\"\t\\\n\xff"}, {"format", "if-left"}};
    sink.Event({"t0", "started", started});
    BlockResult row;
    row.OffsetEstimateHz = -301;
    row.CorrectionHz = -300;
    row.SyncCount = 2;
    row.QualityPercent = 75;
    row.SignalLevel = 83;
    sink.Block({0, "2026-12-17T14:03:09.042Z", &row, nullptr});
    // The second block differs in each figure, so sums and latest values can be told apart: 2 + 1
    // = 3 sync words in total, but quality 100 as the latest. Estimate and correction differ by 1
    // Hz, which reveals a mix-up between them.
    row.SyncCount = 1;
    row.QualityPercent = 100;
    row.OffsetEstimateHz = 1499;
    row.CorrectionHz = 1500;
    row.SignalLevel = 80;
    sink.Block({1, "2026-12-17T14:03:09.222Z", &row, nullptr});
    sink.Event({"t1", "no-input", {}});
    sink.Event({"t2", "input-back", {}});
    // The last event leaves the input down, with no-input counted twice and input-back once.
    sink.Event({"t3", "no-input", {}});
    SummaryFigures summary;
    summary.Time = "t4";
    summary.Blocks = 2;
    summary.SilentSeconds = 2.5;
    summary.MeanQuality = 87.5;
    sink.Summary(summary);
  }

  std::shared_ptr<StationState> state_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  long threadsWithoutServer_ = 0;
};

TEST_F(StationHttp, MetricsAreOpenMetricsWithTheFiguresGiven) {
  // Before any block: parsable, no figures yet.
  std::string reply = Get(port_, "/metrics");
  ASSERT_EQ(StatusOf(reply), 200) << reply;
  EXPECT_NE(reply.find("Content-Type: application/openmetrics-text; version=1.0.0"),
            std::string::npos)
      << reply;
  int status = -1;
  std::string samples = ParsedSamples(BodyOf(reply), status);
  ASSERT_EQ(status, 0) << samples;
  EXPECT_NE(samples.find("quillon_blocks_total{} 0.0\n"), std::string::npos) << samples;
  // The block counter starts at 0, while a figure with no measurement yet is left out rather than
  // shown as 0.
  EXPECT_EQ(samples.find("quillon_quality{}"), std::string::npos) << samples;

  Feed();
  samples = ParsedSamples(BodyOf(Get(port_, "/metrics")), status);
  ASSERT_EQ(status, 0) << samples;
  for (const char* expected : {
           "quillon_blocks_total{} 2.0\n",
           "quillon_sync_words_total{} 3.0\n",
           "quillon_no_input_seconds_total{} 2.5\n",
           "quillon_events_total{event=\"no-input\"} 2.0\n",
           "quillon_events_total{event=\"input-back\"} 1.0\n",
           "quillon_events_total{event=\"started\"} 1.0\n",
           "quillon_input_up{} 0.0\n",
           "quillon_quality{} 100.0\n",
           "quillon_level{} 80.0\n",
           "quillon_offset_estimate_hz{} 1499.0\n",
           "quillon_correction_hz{} 1500.0\n",
           // The name comes back whole, its bad byte as U+FFFD.
           "quillon_station_info{device=\"rx \"in\"\t\\\n\xef\xbf\xbd\",format=\"if-left\","
           "version=\"9.8.7\"} 1.0\n",
       }) {
    EXPECT_NE(samples.find(expected), std::string::npos) << expected << "\nin:\n" << samples;
  }
}

TEST_F(StationHttp, StatusIsTheLatestStateAsJson) {
  Feed();
  const std::string reply = Get(port_, "/status");
  ASSERT_EQ(StatusOf(reply), 200) << reply;
  nlohmann::json status;
  ASSERT_NO_THROW(status = nlohmann::json::parse(BodyOf(reply))) << reply;
  EXPECT_EQ(status.at("device"), "rx \"in\"\t\\\n\xef\xbf\xbd");
  EXPECT_EQ(status.at("format"), "if-left");
  EXPECT_EQ(status.at("input"), "down");
  EXPECT_EQ(status.at("blocks_total"), 2);
  // This is the index of the newest block, counted from 0, so it is one less than blocks_total.
  EXPECT_EQ(status.at("block").at("block"), 1);
  EXPECT_EQ(status.at("block").at("quality"), 100);
  EXPECT_EQ(status.at("block").at("offset_estimate_hz"), 1499);
  EXPECT_EQ(status.at("block").at("block_offset_hz"), 1500);
  EXPECT_EQ(status.at("block").at("time"), "2026-12-17T14:03:09.222Z");
  EXPECT_DOUBLE_EQ(status.at("summary").at("mean_quality").get<double>(), 87.5);
  EXPECT_EQ(status.at("events_total").at("no-input"), 2);
}

TEST_F(StationHttp, MisbehavingClientsAreAnsweredOrRefused) {
  struct Case {
    const char* what;
    std::string request;
    std::vector<int> statuses;  // any of these, or the connection closed (0)
  };
  // The garbage bytes need their explicit length of 11: they include zeros, at which a plain C
  // string would end.
  const Case cases[] = {
      {"unknown method", "BREW /metrics HTTP/1.1\r\nHost: x\r\n\r\n", {405, 400, 501}},
      {"POST", "POST /status HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", {405}},
      {"dot-dot path", "GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", {404, 400}},
      {"encoded dot-dot", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", {404, 400}},
      {"unknown path", "GET /admin HTTP/1.1\r\nHost: x\r\n\r\n", {404}},
      {"under a route", "GET /metrics/x HTTP/1.1\r\nHost: x\r\n\r\n", {404}},
      {"oversized header",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n",
       {413, 431, 400, 0}},
      {"garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n",
       {400, 0}},
      {"no version", "GET /metrics\r\n\r\n", {400, 505, 0}},
  };
  for (const Case& c : cases) {
    const std::string reply = Request(port_, c.request);
    const int status = StatusOf(reply);
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end())
        << c.what << ": " << reply.substr(0, 200);
    // /etc/passwd normally has a line starting with "root:", so this catches its contents even
    // under an accepted status.
    EXPECT_EQ(reply.find("root:"), std::string::npos) << c.what;
  }
  // And it still serves.
  EXPECT_EQ(StatusOf(Get(port_, "/status")), 200);
}

TEST_F(StationHttp, AHundredClientsAtOnceNeitherCrashNorGrowIt) {
  Feed();
  // Each round: 100 connections opened at once, then all of them asked.
  const auto round = [&] {
    std::vector<int> fds;
    // The kernel can complete connections before the server accepts them, so success here doesn't
    // mean that a pool thread is already serving the client.
    for (int i = 0; i < 100; ++i) fds.push_back(Connect(port_));
    int answered = 0, refused = 0;
    std::vector<std::thread> clients;
    // Sized before the threads start; each thread writes its own element, so no lock is needed and
    // nothing moves.
    std::vector<int> results(fds.size(), 0);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // i is captured by value because the loop changes it; the rest is captured by reference,
      // which holds because the threads are joined before round returns.
      clients.emplace_back([&, i] {
        if (fds[i] < 0) return;
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        (void)!::write(fds[i], request.data(), request.size());
        results[i] = StatusOf(ReadAll(fds[i], 20000));
      });
    }
    for (std::thread& client : clients) client.join();
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (results[i] == 200) {
        ++answered;
      } else {
        ++refused;
      }
      if (fds[i] >= 0) ::close(fds[i]);
    }
    EXPECT_EQ(answered + refused, 100);
    EXPECT_GE(answered, 16);  // at least a pool's worth served
    return answered;
  };
  round();
  // Measured after a first round, so memory taken once and then reused is not counted as growth.
  const long residentAfterFirst = ResidentKiB();
  for (int i = 0; i < 3; ++i) round();
  // No thread per client: the pool of 16 and the server's own two or three.
  EXPECT_LE(ProcessThreads(), threadsWithoutServer_ + HttpServer::MaxConnections + 3);
  // Three more rounds cost nothing lasting (a generous 4 MiB for the allocator).
  // Under AddressSanitizer freed memory is held back on purpose: not measured.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(ResidentKiB() - residentAfterFirst, 4096);
#else
  (void)residentAfterFirst;
#endif
  EXPECT_EQ(StatusOf(Get(port_, "/status")), 200);
}

TEST(ListenAddress, PortAloneIsLoopbackAndOthersOnlyWhenNamed) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    int port;
  };
  // In ::1:9100 the colons leave unclear where the port starts, so it must be refused; brackets
  // settle it and stay in the returned address. 65536 is one past the largest port.
  const Case cases[] = {
      {"9100", true, "127.0.0.1", 9100},
      {"0.0.0.0:8073", true, "0.0.0.0", 8073},
      {"[::1]:9100", true, "[::1]", 9100},
      {"::1:9100", false, "", 0},
      {":9100", false, "", 0},
      {"9100x", false, "", 0},
      {"65536", false, "", 0},
      {"-1", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string address, problem;
    int port = -1;
    EXPECT_EQ(ParseListenAddress(c.text, address, port, problem), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address, c.address) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_FALSE(problem.empty()) << c.text;
    }
  }
}

}  // namespace
}  // namespace quillon
