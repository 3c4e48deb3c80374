#pragma once
// A recording that arrives as a stream (standard input, a pipe, a FIFO, a socket):
// its container judged from the first bytes (SniffContainer and StreamsFromPipe in
// recording_input.h), then relayed to libsndfile through a pipe of our own, or first
// copied to a temporary file where libsndfile must seek.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quillon {

// Shared by the reader and the relay thread, which outlives neither the process nor
// this record (the thread holds its own reference).
struct RelayStatus {
  std::atomic<int> ReadErrno{0};
};

namespace recording_stream {

// Whether `text` (without its terminator) stands in `bytes` at `offset`.
bool StartsWith(std::span<const uint8_t> bytes, std::size_t offset, const char* text);

// Reads until `count` bytes or the end; returns the bytes read, or -1 with errno set.
ssize_t ReadFully(int fd, uint8_t* to, std::size_t count);

// Up to the first 8 bytes in hexadecimal ("52 49 46 46"), for messages.
std::string HexBytes(std::span<const uint8_t> bytes);

// Copies the sniffed bytes and then the rest of `from` into the pipe `to`, so that
// libsndfile reads standard input from its first byte, as a pipe, as it always did.
// SIGPIPE is blocked here: when the reader stops early the copy simply ends.
void RelayStandardInput(int from, int to, std::vector<uint8_t> prefix,
                        std::shared_ptr<RelayStatus> status, bool closeSource);

// Copies a stream, after its first bytes read already, into an unlinked temporary
// file of TMPDIR (or /tmp) and returns its descriptor at offset 0, or -1 with `error` set.
int SpoolToTemporaryFile(int from, std::span<const uint8_t> prefix, const std::string& what,
                         const std::string& streamName, int64_t limitBytes, std::string& error);

}  // namespace recording_stream
}  // namespace quillon
