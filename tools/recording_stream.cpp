/*
 * Judges a byte stream by its first bytes and carries it on in one of two ways: relayed through a
 * pipe as it arrives, or copied whole into a temporary file that can be sought. Both carriers
 * write the bytes already read for judging before anything else, since a stream cannot be rewound
 * to give them again. SniffContainer goes by magic bytes alone, StreamsFromPipe by the encoding
 * once that is known.
 */
#include "tools/recording_stream.h"

#include <fcntl.h>
#include <pthread.h>
#include <sndfile.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/recording_input.h"

namespace quillon {
namespace recording_stream {
namespace {

// A pipe may take fewer bytes than offered, so the rest is offered again. On a failed write errno
// still holds the cause, which the spooling code puts in its message.
bool WriteFully(int fd, const uint8_t* from, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, from, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    from += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool StartsWith(std::span<const uint8_t> bytes, std::size_t offset, const char* text) {
  const std::size_t length = std::strlen(text);
  return bytes.size() >= offset + length && std::memcmp(bytes.data() + offset, text, length) == 0;
}

// A pipe hands over what it has, so a single read can be short long before the end; only a result
// below `count` means the input ended. After an error, bytes already stored in `to` go unreported.
ssize_t ReadFully(int fd, uint8_t* to, std::size_t count) {
  std::size_t total = 0;
  while (total < count) {
    const ssize_t got = read(fd, to + total, count - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(total);
}

std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string text;
  char hex[4];
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += hex;
  }
  return text;
}

void RelayStandardInput(int from, int to, std::vector<uint8_t> prefix,
                        std::shared_ptr<RelayStatus> status, bool closeSource) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // Only this thread's mask changes. With the signal blocked, a write to a pipe nobody reads fails
  // with EPIPE instead of ending the process, and WriteFully turns that into the end of the copy.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  if (WriteFully(to, prefix.data(), prefix.size())) {
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
      const ssize_t got = read(from, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        // Stored before the pipe is closed, because the reader sees the same end of file after a
        // failed read as after a finished one.
        status->ReadErrno.store(errno);
        break;
      }
      if (got == 0 || !WriteFully(to, buffer.data(), static_cast<std::size_t>(got))) break;
    }
  }
  // The reader gets its end of file only once the write end is closed, however the copy ended.
  // `to` is closed here in any case, `from` only on request.
  close(to);
  if (closeSource) close(from);
}

int SpoolToTemporaryFile(int from, std::span<const uint8_t> prefix, const std::string& what,
                         const std::string& streamName, int64_t limitBytes, std::string& error) {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || *directory == '\0') directory = "/tmp";
  std::string pattern = std::string(directory) + "/quillon-analyze-XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "is " + what + ", and no temporary file for it could be made in " +
            directory + ": " + std::strerror(errno);
    return -1;
  }
  unlink(pattern.c_str());  // nothing is left behind, however the program ends

  // The message, strerror(errno) included, is built before this runs, so close cannot disturb the
  // cause it reports.
  auto fail = [&](const std::string& text) {
    close(fd);
    error = text;
    return -1;
  };
  const std::string spooling = "is " + what + ", so " + streamName +
                               " is first copied to a temporary file in " +
                               directory;
  int64_t total = static_cast<int64_t>(prefix.size());
  if (!WriteFully(fd, prefix.data(), prefix.size())) {
    return fail(spooling + ", and writing it failed: " + std::strerror(errno));
  }
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    const ssize_t got = read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::string("cannot be read: ") + std::strerror(errno));
    if (got == 0) break;
    total += got;
    // Checked after each read and before its write, with the prefix counted in: a total of exactly
    // limitBytes passes. The shift by 20 turns bytes into MiB, so 4 GiB is shown as 4096 MiB.
    if (total > limitBytes) {
      char limit[64];
      std::snprintf(limit, sizeof limit, "%lld MiB", static_cast<long long>(limitBytes >> 20));
      return fail(spooling + ", and it is longer than the limit of " + limit +
                  "; give the recording by file name");
    }
    if (!WriteFully(fd, buffer.data(), static_cast<std::size_t>(got))) {
      return fail(spooling + ", and writing it failed: " + std::strerror(errno));
    }
  }
  // Writing left the offset at the end, and the container must be read from its first byte. The
  // caller owns the returned descriptor; closing it frees the unlinked file.
  if (lseek(fd, 0, SEEK_SET) != 0) return fail(spooling + ", and it cannot be read back");
  return fd;
}

}  // namespace recording_stream

using namespace recording_stream;

SniffedContainer SniffContainer(std::span<const uint8_t> bytes) {
  // The GUID that opens a Sony Wave64 file ("riff" and 12 more bytes).
  static const uint8_t W64Riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                      0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
  // Streamed: read correctly by libsndfile from a pipe, header first.
  if ((StartsWith(bytes, 0, "RIFF") || StartsWith(bytes, 0, "RIFX")) &&
      StartsWith(bytes, 8, "WAVE")) {
    return {"WAV", StreamHandling::Stream};
  }
  if (bytes.size() >= sizeof W64Riff && std::memcmp(bytes.data(), W64Riff, sizeof W64Riff) == 0) {
    return {"W64", StreamHandling::Stream};
  }
  if (StartsWith(bytes, 0, "FORM") &&
      (StartsWith(bytes, 8, "AIFF") || StartsWith(bytes, 8, "AIFC"))) {
    return {"AIFF", StreamHandling::Stream};
  }
  if (StartsWith(bytes, 0, ".snd") || StartsWith(bytes, 0, "dns."))
    return {"AU", StreamHandling::Stream};
  if (StartsWith(bytes, 0, "NIST_1A")) return {"NIST", StreamHandling::Stream};
  // The marker comes in both byte orders, with 1 to 4 in the byte next to the zero: 64 A3 02 00
  // and 00 02 A3 64 both match.
  const bool ircamMarker =
      bytes.size() >= 4 &&
      ((bytes[0] == 0x64 && bytes[1] == 0xA3 && bytes[2] >= 1 && bytes[2] <= 4 && bytes[3] == 0) ||
       (bytes[0] == 0 && bytes[1] >= 1 && bytes[1] <= 4 && bytes[2] == 0xA3 && bytes[3] == 0x64));
  if (ircamMarker) return {"IRCAM", StreamHandling::Stream};
  if (StartsWith(bytes, 0, " paf") || StartsWith(bytes, 0, "fap ")) {
    return {"PAF", StreamHandling::Stream};
  }
  if (StartsWith(bytes, 0, "2BIT")) return {"AVR", StreamHandling::Stream};
  if (StartsWith(bytes, 0, "PVF1")) return {"PVF", StreamHandling::Stream};
  if (StartsWith(bytes, 0, "MATLAB 5.0")) return {"MAT5", StreamHandling::Stream};
  // Spooled: libsndfile seeks in these, or reads them wrongly from a pipe.
  if (StartsWith(bytes, 0, "RF64")) return {"RF64", StreamHandling::Spool};
  if (StartsWith(bytes, 0, "caff")) return {"CAF", StreamHandling::Spool};
  if (StartsWith(bytes, 0, "fLaC")) return {"FLAC", StreamHandling::Spool};
  if (StartsWith(bytes, 0, "OggS")) return {"Ogg", StreamHandling::Spool};
  if (StartsWith(bytes, 0, "Creative Voice File")) return {"VOC", StreamHandling::Spool};
  // An ID3 tag or an MPEG audio frame sync (11 bits set). From a pipe, libsndfile's MPEG
  // probe reads outside its buffer on such data; from a file it is sound.
  if (StartsWith(bytes, 0, "ID3") ||
      (bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0)) {
    // The mask keeps the top three bits of the second byte, which complete the sync begun by FF:
    // FF FB matches (FB & E0 is E0), FF 1F does not.
    return {"MPEG audio", StreamHandling::Spool};
  }
  return {nullptr, StreamHandling::Refuse};
}

bool StreamsFromPipe(int format) {
  // libsndfile cannot open a 24-bit PAF from a pipe.
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_PAF &&
      (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24) {
    return false;
  }
  // The byte-order bits of `format` lie outside both masks and play no part. 16-bit PCM in a WAV
  // gives true; an ADPCM encoding falls to the default and is spooled.
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return true;
    default:
      return false;
  }
}

}  // namespace quillon
