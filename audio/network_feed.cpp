/*
 * Feeds headerless samples from a UDP socket or a TCP server into a pipe, always in whole frames.
 * Start resolves the address, makes the pipe and launches one detached thread, which runs either
 * the datagram loop or the connection loop. For each read that loop cuts the data to whole frames,
 * updates the rate watch, passes the frames on and then reports counted troubles. The caller and
 * the thread share one State: atomics carry the status and counters, a mutex guards the events,
 * and the settings and address are fixed before the thread starts.
 */
#include "audio/network_feed.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int PipeBytes = 1 << 20;           // about 5 s of 48000 Hz s16 stereo
constexpr std::size_t ReadBytes = 65536;     // the largest datagram, one read
constexpr auto GapAfter = std::chrono::milliseconds(160);  // a block
constexpr auto RateWindow = std::chrono::seconds(10);
constexpr double RateTolerance = 0.02;
constexpr auto FirstBackOff = std::chrono::seconds(1);
constexpr auto LongestBackOff = std::chrono::seconds(30);
constexpr auto CountEventsEvery = std::chrono::seconds(10);

int64_t Ms(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

// Held by shared_ptr from both the NetworkFeed and the detached thread, so it stays valid for
// whichever lasts longer. The window, RateOff and Said fields have no lock because only the
// reading thread touches them.
struct NetworkFeed::State {
  Settings Config;
  sockaddr_storage Address{};
  socklen_t AddressLength = 0;
  int Socket = -1;  // UDP: bound; TCP: the connection, -1 between connections
  int PipeRead = -1, PipeWrite = -1;
  int PipeCapacity = 0;
  std::atomic<bool> Connected{false};
  std::atomic<bool> FirstTryDone{false};
  std::atomic<uint64_t> Partial{0};
  std::atomic<uint64_t> Dropped{0};
  std::mutex EventsMutex;
  std::vector<FeedEvent> Events;
  // The rate watch: bytes since the window began (while data arrives).
  Clock::time_point WindowStart{};
  uint64_t WindowBytes = 0;
  bool RateOff = false;
  // Counted troubles, said at most every 10 s.
  uint64_t PartialSaid = 0, DroppedSaid = 0;
  Clock::time_point CountsSaidAt{};

  void Say(std::string word, std::string detail) {
    std::lock_guard<std::mutex> lock(EventsMutex);
    Events.push_back({std::move(word), std::move(detail)});
  }

  void SayCounts(Clock::time_point now) {
    // The first report goes out at once, as CountsSaidAt is still unset; afterwards both counters
    // share the one 10 s limit. This runs only when data has arrived, so a count held back waits
    // for a later read.
    if (now - CountsSaidAt < CountEventsEvery && CountsSaidAt != Clock::time_point{}) return;
    const uint64_t partial = Partial.load(), dropped = Dropped.load();
    if (partial != PartialSaid) {
      Say("partial-frames", std::to_string(partial) + " datagrams not a whole number of " +
                                std::to_string(Config.FrameBytes) + "-byte frames");
      PartialSaid = partial;
      CountsSaidAt = now;
    }
    if (dropped != DroppedSaid) {
      Say("dropped", std::to_string(dropped) + " bytes dropped, the receiver being behind");
      DroppedSaid = dropped;
      CountsSaidAt = now;
    }
  }

  // The rate over each 10 s of arriving data; a gap starts a new window.
  void WatchRate(Clock::time_point now, std::size_t bytes, bool afterGap) {
    // Starting afresh after a gap keeps the silence out of the average, which would otherwise look
    // like a slow source.
    if (afterGap || WindowStart == Clock::time_point{}) {
      WindowStart = now;
      WindowBytes = 0;
    }
    WindowBytes += bytes;
    const auto span = now - WindowStart;
    if (span < RateWindow) return;
    // Divides by the time really elapsed, since a window closes on the first read after 10 s. With
    // 4-byte frames, 1920000 bytes in 10 s are 480000 frames, so 48000 Hz.
    const double hz = static_cast<double>(WindowBytes) / Config.FrameBytes /
                      std::chrono::duration<double>(span).count();
    // At a declared 48000 Hz the tolerance is 960 Hz either way, so 47040 to 48960 passes.
    const bool off = std::abs(hz - Config.DeclaredRateHz) > RateTolerance * Config.DeclaredRateHz;
    if (off || RateOff) {
      char text[120];
      std::snprintf(text, sizeof text, "arriving at %.0f Hz, declared %d", hz,
                    Config.DeclaredRateHz);
      // Said for each window that is off, and once more for the first window back within
      // tolerance, so the caller sees the recovery.
      if (off || RateOff != off) Say("rate", text);
    }
    RateOff = off;
    WindowStart = now;
    WindowBytes = 0;
  }

  // Whole frames into the pipe when they fit; dropped and counted otherwise.
  void Pass(const uint8_t* data, std::size_t bytes) {
    if (bytes == 0) return;
    int queued = 0;
    // The pipe is blocking, so the room is checked before writing. This thread is its only writer,
    // so the queued bytes can only shrink between the check and the write.
    if (ioctl(PipeRead, FIONREAD, &queued) != 0) queued = 0;
    if (PipeCapacity - queued < static_cast<int>(bytes)) {
      // All or nothing: the whole chunk goes, and as it holds only whole frames, the reader stays
      // aligned to frames.
      Dropped += bytes;
      return;
    }
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t wrote = write(PipeWrite, data + done, bytes - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return;
      done += static_cast<std::size_t>(wrote);
    }
  }
};

namespace {

bool Resolve(NetworkFeed::State& state, bool passive, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = state.Config.Type == NetworkFeed::Protocol::Udp ? SOCK_DGRAM : SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(state.Config.Port);
  const int failed = getaddrinfo(state.Config.Host.c_str(), port.c_str(), &hints, &found);
  if (failed != 0 || found == nullptr) {
    error = "cannot resolve '" + state.Config.Host + "': " + gai_strerror(failed);
    return false;
  }
  // Only the first result is kept, and it may be IPv4 or IPv6; the sockets take their family from
  // it. TCP reconnects use this same address without resolving again.
  std::memcpy(&state.Address, found->ai_addr, found->ai_addrlen);
  state.AddressLength = found->ai_addrlen;
  freeaddrinfo(found);
  return true;
}

void ReadDatagrams(std::shared_ptr<NetworkFeed::State> shared) {
  NetworkFeed::State& s = *shared;
  std::vector<uint8_t> buffer(ReadBytes);
  Clock::time_point last{};
  for (;;) {
    // MSG_TRUNC makes recv return the datagram's full length even when the buffer is shorter,
    // hence the min below. A result of 0 is an empty datagram, not an end, and still counts as an
    // arrival for the gap check.
    const ssize_t got = recv(s.Socket, buffer.data(), buffer.size(), MSG_TRUNC);
    if (got < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const Clock::time_point now = Clock::now();
    const bool gap = last != Clock::time_point{} && now - last > GapAfter;
    if (gap) s.Say("gap", std::to_string(Ms(now - last)) + " ms without datagrams");
    last = now;
    std::size_t bytes = std::min<std::size_t>(static_cast<std::size_t>(got), buffer.size());
    // With 4-byte frames a datagram of 1026 bytes keeps 1024 and adds one to Partial. FrameBytes
    // must not be zero.
    const std::size_t whole = bytes - bytes % static_cast<std::size_t>(s.Config.FrameBytes);
    if (whole != static_cast<std::size_t>(got)) ++s.Partial;
    // Counted before Pass, so the rate measures what arrives, including bytes the pipe then has no
    // room for.
    s.WatchRate(now, whole, gap);
    s.Pass(buffer.data(), whole);
    s.SayCounts(now);
  }
}

// Reads exactly `bytes` bytes from the connection; false when it ends first.
bool ReadExactly(int fd, uint8_t* to, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = recv(fd, to + done, bytes - done, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the peer closed the connection, so a header cut short fails just as an error
    // does.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Two hex digits for each byte, because a wrong header need not be readable text.
std::string Printable(const uint8_t* data, std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", data[i]);
    text += hex;
  }
  return text;
}

void ReadConnections(std::shared_ptr<NetworkFeed::State> shared) {
  NetworkFeed::State& s = *shared;
  std::vector<uint8_t> buffer(ReadBytes);
  auto backOff = FirstBackOff;
  for (;;) {
    const int fd = socket(s.Address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool up = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&s.Address),
                                 s.AddressLength) == 0;
    if (up && s.Config.HeaderBytes > 0) {
      std::vector<uint8_t> header(static_cast<std::size_t>(s.Config.HeaderBytes));
      // TCP may deliver the header in several pieces, so a single recv would not do.
      up = ReadExactly(fd, header.data(), header.size());
      const std::string& magic = s.Config.HeaderMagic;
      // The compare takes its length from the magic, so HeaderBytes must be at least that long.
      // Header bytes after the magic are read but not checked.
      if (up && std::memcmp(header.data(), magic.data(), magic.size()) != 0) {
        s.Say("bad-header", "the server sent " + Printable(header.data(), header.size()) +
                                " instead of " + magic + "...; trying again in " +
                                std::to_string(backOff.count()) + " s");
        up = false;
      }
    }
    if (up && !s.Config.Greeting.empty()) {
      // A partial send counts as failure. MSG_NOSIGNAL turns a connection closed by the server
      // into an error return instead of a SIGPIPE that would end the process.
      up = send(fd, s.Config.Greeting.data(), s.Config.Greeting.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(s.Config.Greeting.size());
    }
    if (!up) {
      if (fd >= 0) close(fd);
      // Set on failure too, so that Start stops waiting as soon as the first attempt is decided.
      s.FirstTryDone = true;
      std::this_thread::sleep_for(backOff);
      // Doubled after the sleep, so the delay named in the bad-header event is the one really
      // waited: 1, 2, 4, 8, 16, then 30 s.
      backOff = std::min(backOff * 2, std::chrono::duration_cast<std::chrono::seconds>(LongestBackOff));
      continue;
    }
    // Reset only once header and greeting have gone through; a server that accepts but sends a
    // wrong header is still retried ever more slowly.
    backOff = FirstBackOff;
    // Set before FirstTryDone, so when Start sees the try done, Connected already tells its
    // outcome.
    s.Connected = true;
    s.FirstTryDone = true;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::size_t held = 0;  // bytes of a part frame at the buffer's start
    Clock::time_point last{};
    for (;;) {
      // Appends behind the held bytes. With 4-byte frames, 10 bytes read pass 8 and hold 2; the
      // next 6 complete two more frames.
      const ssize_t got = recv(fd, buffer.data() + held, buffer.size() - held, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      const Clock::time_point now = Clock::now();
      // Here a gap only restarts the rate window; no event is said, unlike for UDP.
      const bool gap = last != Clock::time_point{} && now - last > GapAfter;
      last = now;
      const std::size_t bytes = held + static_cast<std::size_t>(got);
      const std::size_t whole = bytes - bytes % static_cast<std::size_t>(s.Config.FrameBytes);
      s.WatchRate(now, whole, gap);
      s.Pass(buffer.data(), whole);
      held = bytes - whole;
      std::memmove(buffer.data(), buffer.data() + whole, held);
      s.SayCounts(now);
    }
    close(fd);
    s.Connected = false;
    // Makes the next connection begin a new rate window, leaving out the time spent disconnected.
    s.WindowStart = Clock::time_point{};
    std::this_thread::sleep_for(backOff);
  }
}

}  // namespace

std::unique_ptr<NetworkFeed> NetworkFeed::Start(const Settings& settings, std::string& error) {
  auto state = std::make_shared<State>();
  state->Config = settings;
  const bool udp = settings.Type == Protocol::Udp;
  if (!Resolve(*state, udp, error)) return nullptr;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return nullptr;
  }
  state->PipeRead = pipeFds[0];
  state->PipeWrite = pipeFds[1];
  fcntl(state->PipeWrite, F_SETPIPE_SZ, PipeBytes);
  // The system may refuse the size asked for, so the real capacity is read back; Pass measures
  // free room against it.
  state->PipeCapacity = fcntl(state->PipeWrite, F_GETPIPE_SZ);
  if (udp) {
    state->Socket = socket(state->Address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (state->Socket >= 0) {
      // Takes effect only when set before bind.
      setsockopt(state->Socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      // Room for bursts while the thread is not scheduled (the system's limit may
      // allow less).
      const int receiveBytes = PipeBytes;
      setsockopt(state->Socket, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes);
    }
    if (state->Socket < 0 || bind(state->Socket, reinterpret_cast<const sockaddr*>(&state->Address),
                                  state->AddressLength) != 0) {
      error = "cannot listen on " + settings.Host + " port " + std::to_string(settings.Port) +
              ": " + std::strerror(errno);
      return nullptr;
    }
    state->Connected = true;
    std::thread(ReadDatagrams, state).detach();
  } else {
    std::thread(ReadConnections, state).detach();
    // A server that is there is connected before the caller first asks.
    const auto giveUp = Clock::now() + std::chrono::seconds(2);
    // The wait is bounded because connecting or reading the header can block for longer. When it
    // runs out, or the first try fails, Start still returns a feed and the thread goes on trying.
    while (!state->FirstTryDone.load() && Clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return std::unique_ptr<NetworkFeed>(new NetworkFeed(state));
}

NetworkFeed::NetworkFeed(std::shared_ptr<State> state) : state_(std::move(state)) {}
// The reading thread keeps its share of the state and ends with the process.
NetworkFeed::~NetworkFeed() = default;

int NetworkFeed::ReadFd() const { return state_->PipeRead; }
bool NetworkFeed::Connected() const { return state_->Connected.load(); }
uint64_t NetworkFeed::PartialDatagrams() const { return state_->Partial.load(); }
uint64_t NetworkFeed::DroppedBytes() const { return state_->Dropped.load(); }

std::vector<FeedEvent> NetworkFeed::TakeEvents() {
  std::vector<FeedEvent> taken;
  std::lock_guard<std::mutex> lock(state_->EventsMutex);
  // Swapping empties the shared list under the lock without copying events, so the reading thread
  // is held up only briefly.
  taken.swap(state_->Events);
  return taken;
}

}  // namespace quillon
