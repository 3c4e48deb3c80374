#pragma once
// A network source of headerless samples, read on a thread of its own and
// written, whole frames only, into a pipe that the conversion reads as it
// would read standard input:
//   - UDP: datagrams on a local address; a datagram that is not a whole
//     number of frames keeps its whole frames and is counted; datagrams
//     stopping for longer than a block and coming again are a gap.
//   - TCP: a connection to a server, made again for ever when it fails or
//     ends, 1 s after the first failure, doubling up to 30 s; a part frame
//     left when a connection ends is dropped, so frames never shift.
// The pipe is bounded: when the conversion falls behind, what does not fit is
// dropped and counted, never queued. What happens is kept as events for the
// caller to take; the rate the samples arrive at is compared, over each 10 s
// of arriving data, with the rate declared.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/stream_backend.h"

namespace quillon {

// Words: "gap", "partial-frames", "dropped", "rate", "bad-header".
using FeedEvent = SourceEvent;

class NetworkFeed {
 public:
  enum class Protocol { Udp, Tcp };
  struct Settings {
    Protocol Type = Protocol::Udp;
    std::string Host;  // UDP: the address listened on; TCP: the server
    int Port = 0;
    int FrameBytes = 2;     // bytes of one frame of the samples
    int DeclaredRateHz = 48000;
    // TCP: a header every connection must begin with (checked, then not passed
    // on), and bytes sent on every connection once it has come (empty: none).
    std::vector<uint8_t> Greeting;
    std::string HeaderMagic;  // e.g. "RTL0": the first 4 of HeaderBytes bytes
    int HeaderBytes = 0;
  };

  // Resolves the address and, for UDP, binds the socket; starts the thread.
  // On failure nullptr with `error` naming the problem.
  static std::unique_ptr<NetworkFeed> Start(const Settings& settings, std::string& error);
  ~NetworkFeed();
  NetworkFeed(const NetworkFeed&) = delete;
  NetworkFeed& operator=(const NetworkFeed&) = delete;

  // The pipe's end the conversion reads.
  int ReadFd() const;
  // TCP: a connection is up now. UDP: always.
  bool Connected() const;
  // The events since the last call (no allocation when there are none).
  std::vector<FeedEvent> TakeEvents();

  // Counters, for the events' details and tests.
  uint64_t PartialDatagrams() const;
  uint64_t DroppedBytes() const;

  struct State;

 private:
  explicit NetworkFeed(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace quillon
