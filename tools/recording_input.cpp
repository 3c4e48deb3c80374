#include "tools/recording_input.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include "dsp/constants.h"
#include "dsp/front_end.h"
#include "tools/signal_gen.h"

namespace quillon {

// libsndfile's own code for "File does not exist or is not a regular file (possibly a
// pipe?)", which it also returns when a decoder gives up on a regular file.
constexpr int LibsndfileBadFileCode = 7;

// A file is read 16 blocks per call (fewer system and library calls per block); a pipe
// one block at a time, so that each row appears as soon as its audio has arrived.
constexpr int64_t FileBatchBlocks = 16;
// Frames of the recording's own rate per read when resampling.
constexpr int64_t FileSourceChunkFrames = 65536;
constexpr int64_t PipeSourceChunkFrames = 2048;

constexpr double FullScale = 32768.0;

// Bytes of a file in which its header's sample rate is looked for.
constexpr std::size_t HeaderRateBytes = 65536;

struct StreamResampler {
  soxr_t Handle = nullptr;
  ~StreamResampler() {
    if (Handle != nullptr) soxr_delete(Handle);
  }
};

// Shared by the reader and the relay thread, which outlives neither the process nor
// this record (the thread holds its own reference).
struct RelayStatus {
  std::atomic<int> ReadErrno{0};
};

namespace {

bool StartsWith(std::span<const uint8_t> bytes, std::size_t offset, const char* text) {
  const std::size_t length = std::strlen(text);
  return bytes.size() >= offset + length && std::memcmp(bytes.data() + offset, text, length) == 0;
}

// Reads until `count` bytes or the end; returns the bytes read, or -1 with errno set.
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

std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string text;
  char hex[4];
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += hex;
  }
  return text;
}

// Copies the sniffed bytes and then the rest of `from` into the pipe `to`, so that
// libsndfile reads standard input from its first byte, as a pipe, as it always did.
// SIGPIPE is blocked here: when the reader stops early the copy simply ends.
void RelayStandardInput(int from, int to, std::vector<uint8_t> prefix,
                        std::shared_ptr<RelayStatus> status, bool closeSource) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  if (WriteFully(to, prefix.data(), prefix.size())) {
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
      const ssize_t got = read(from, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        status->ReadErrno.store(errno);
        break;
      }
      if (got == 0 || !WriteFully(to, buffer.data(), static_cast<std::size_t>(got))) break;
    }
  }
  close(to);
  if (closeSource) close(from);
}

// Copies a stream, after its first bytes read already, into an unlinked temporary
// file of TMPDIR (or /tmp) and returns its descriptor at offset 0, or -1 with `error` set.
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
  if (lseek(fd, 0, SEEK_SET) != 0) return fail(spooling + ", and it cannot be read back");
  return fd;
}

// libsndfile's MPEG decoder prints its own notes while it probes data that only starts
// like MPEG audio; the analyzer says in one line what it found instead.
SNDFILE* OpenQuietly(int fd, SF_INFO& info, bool closeDescriptor) {
  std::fflush(stderr);
  const int savedError = dup(STDERR_FILENO);
  const int nullDevice = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (savedError >= 0 && nullDevice >= 0) dup2(nullDevice, STDERR_FILENO);
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, closeDescriptor ? SF_TRUE : SF_FALSE);
  if (savedError >= 0) {
    dup2(savedError, STDERR_FILENO);
    close(savedError);
  }
  if (nullDevice >= 0) close(nullDevice);
  return file;
}

// Reads up to `frames` frames; a pipe may deliver them in pieces. Returns the frames read.
int64_t ReadShorts(SNDFILE* file, int16_t* to, int channels, int64_t frames) {
  int64_t total = 0;
  while (total < frames) {
    const sf_count_t got = sf_readf_short(file, to + channels * total, frames - total);
    if (got <= 0) break;
    total += got;
  }
  return total;
}

// A header read through libsndfile without a file of its own: `Bytes` (a stream's
// first bytes) or the descriptor `Fd` (read with pread, never moved), with a length
// that the caller chooses, so that the library takes the lengths the header declares
// rather than the ones it would shrink to what the file holds.
struct HeaderSource {
  std::span<const uint8_t> Bytes;
  int Fd = -1;
  sf_count_t Length = 0;
  sf_count_t Position = 0;
};

sf_count_t HeaderLength(void* user) { return static_cast<HeaderSource*>(user)->Length; }
sf_count_t HeaderSeek(sf_count_t offset, int whence, void* user) {
  auto* source = static_cast<HeaderSource*>(user);
  const sf_count_t base = whence == SEEK_SET ? 0
                          : whence == SEEK_CUR ? source->Position
                                               : source->Length;
  source->Position = std::clamp<sf_count_t>(base + offset, 0, source->Length);
  return source->Position;
}
sf_count_t HeaderRead(void* to, sf_count_t count, void* user) {
  auto* source = static_cast<HeaderSource*>(user);
  if (count <= 0) return 0;
  sf_count_t got = 0;
  if (source->Fd >= 0) {
    const ssize_t read = pread(source->Fd, to, static_cast<std::size_t>(count), source->Position);
    got = read > 0 ? read : 0;
  } else if (source->Position < static_cast<sf_count_t>(source->Bytes.size())) {
    got = std::min<sf_count_t>(count,
                               static_cast<sf_count_t>(source->Bytes.size()) - source->Position);
    std::memcpy(to, source->Bytes.data() + source->Position, static_cast<std::size_t>(got));
  }
  source->Position += got;
  return got;
}
sf_count_t HeaderWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t HeaderTell(void* user) { return static_cast<HeaderSource*>(user)->Position; }

// Opens the header as if the file were `length` bytes long; false when the library
// cannot read it.
bool ReadHeader(std::span<const uint8_t> bytes, int fd, sf_count_t length, SF_INFO& info) {
  SF_VIRTUAL_IO io{HeaderLength, HeaderSeek, HeaderRead, HeaderWrite, HeaderTell};
  HeaderSource source{bytes, fd, length, 0};
  info = SF_INFO{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &source);
  if (file == nullptr) return false;
  sf_close(file);
  return true;
}

uint32_t BigEndian32(const uint8_t* from) {
  return uint32_t{from[0]} << 24 | uint32_t{from[1]} << 16 | uint32_t{from[2]} << 8 | from[3];
}
uint64_t LittleEndian64(const uint8_t* from) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | from[i];
  return value;
}

// The offset field of an AIFF's sound data chunk (0 when there is none to be found).
uint32_t AiffSoundDataOffset(std::span<const uint8_t> bytes) {
  std::size_t at = 12;
  while (at + 16 <= bytes.size()) {
    const uint32_t size = BigEndian32(bytes.data() + at + 4);
    if (std::memcmp(bytes.data() + at, "SSND", 4) == 0) return BigEndian32(bytes.data() + at + 8);
    at += 8 + static_cast<std::size_t>(size) + (size & 1);
  }
  return 0;
}

// Bits of one sample in the file, for the placeholder lengths below (ADPCM and the
// like counted as 4).
int EncodedBits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 32;
    case SF_FORMAT_DOUBLE:
      return 64;
    default:
      return 4;
  }
}

uint32_t LittleEndian32(const uint8_t* from) {
  return uint32_t{from[3]} << 24 | uint32_t{from[2]} << 16 | uint32_t{from[1]} << 8 | from[0];
}
uint64_t BigEndian64(const uint8_t* from) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | from[i];
  return value;
}

// Reads `count` bytes of the header at `offset`: from the stream's first bytes, or from
// the file `fd` (with pread, never moving it); false when they are not all there.
bool ReadHeaderBytes(std::span<const uint8_t> bytes, int fd, uint64_t offset, void* to,
                     std::size_t count) {
  if (fd >= 0) {
    return pread(fd, to, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
  }
  if (offset > bytes.size() || bytes.size() - offset < count) return false;
  std::memcpy(to, bytes.data() + offset, count);
  return true;
}

// Where a header says the audio data lies: `Bytes` from `Start`, or no length at all
// (a field that says "unknown", or the placeholder a program writing to a pipe leaves).
struct DataExtent {
  uint64_t Start = 0;
  uint64_t Bytes = 0;
  bool Declared = true;
};

// Programs writing a 32-bit container to a pipe cannot go back to the header and put a
// placeholder there: sox 0x7FFFF000 bytes of WAV data and 0x7F000000 of AIFF, others
// the largest value or "unknown" (0xFFFFFFFF). A length near these says nothing; any
// other is believed, also one beyond 2 GiB (the generator's six hours of WAV declare
// 3.9 GB).
bool IsPlaceholderSize(uint64_t size) {
  // A little below each, for writers that take their header's bytes off.
  constexpr uint64_t Below = 4096;
  auto within = [size](uint64_t low, uint64_t high) { return size >= low && size <= high; };
  return within(0x7F000000 - Below, 0x7F000000) || within(0x7FFFF000 - Below, 0x7FFFFFFF) ||
         within(0xFFFFFFFF - Below, 0xFFFFFFFF);
}

std::optional<DataExtent> ThirtyTwoBitExtent(uint64_t start, uint64_t size) {
  if (IsPlaceholderSize(size)) return DataExtent{start, 0, false};
  return DataExtent{start, size, true};
}

// WAV, WAVEX (RIFF, or RIFX big-endian) and RF64: the data chunk, whose size RF64 keeps
// in its ds64 chunk.
std::optional<DataExtent> RiffExtent(std::span<const uint8_t> bytes, int fd) {
  uint8_t head[12];
  if (!ReadHeaderBytes(bytes, fd, 0, head, sizeof head)) return std::nullopt;
  const bool bigEndian = std::memcmp(head, "RIFX", 4) == 0;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
  uint64_t ds64DataBytes = 0;
  uint64_t at = 12;
  for (int chunks = 0; chunks < 64; ++chunks) {
    uint8_t chunk[24];
    if (!ReadHeaderBytes(bytes, fd, at, chunk, 8)) return std::nullopt;
    const uint32_t size = bigEndian ? BigEndian32(chunk + 4) : LittleEndian32(chunk + 4);
    if (rf64 && std::memcmp(chunk, "ds64", 4) == 0) {
      if (!ReadHeaderBytes(bytes, fd, at + 8, chunk + 8, 16)) return std::nullopt;
      ds64DataBytes = LittleEndian64(chunk + 16);
    }
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (rf64 && size == 0xFFFFFFFF) return DataExtent{at + 8, ds64DataBytes, true};
      return ThirtyTwoBitExtent(at + 8, size);
    }
    at += 8 + uint64_t{size} + (size & 1);
  }
  return std::nullopt;
}

// AIFF and AIFC: the sound data chunk, after its offset and block size fields.
std::optional<DataExtent> AiffExtent(std::span<const uint8_t> bytes, int fd) {
  uint64_t at = 12;
  for (int chunks = 0; chunks < 64; ++chunks) {
    uint8_t chunk[16];
    if (!ReadHeaderBytes(bytes, fd, at, chunk, 8)) return std::nullopt;
    const uint32_t size = BigEndian32(chunk + 4);
    if (std::memcmp(chunk, "SSND", 4) == 0) {
      if (!ReadHeaderBytes(bytes, fd, at + 8, chunk + 8, 8) || size < 8) return std::nullopt;
      const uint32_t offset = BigEndian32(chunk + 8);
      if (IsPlaceholderSize(size - 8)) return DataExtent{at + 16, 0, false};
      if (offset > size - 8) return std::nullopt;
      return DataExtent{at + 16 + offset, uint64_t{size} - 8 - offset, true};
    }
    at += 8 + uint64_t{size} + (size & 1);
  }
  return std::nullopt;
}

// AU: the data offset and size fields (0xFFFFFFFF: unknown).
std::optional<DataExtent> AuExtent(std::span<const uint8_t> bytes, int fd) {
  uint8_t head[12];
  if (!ReadHeaderBytes(bytes, fd, 0, head, sizeof head)) return std::nullopt;
  const bool bigEndian = std::memcmp(head, ".snd", 4) == 0;
  const uint32_t offset = bigEndian ? BigEndian32(head + 4) : LittleEndian32(head + 4);
  const uint32_t size = bigEndian ? BigEndian32(head + 8) : LittleEndian32(head + 8);
  return ThirtyTwoBitExtent(offset, size);
}

// Sony Wave64: the data chunk, whose 64-bit size counts its 24-byte header.
std::optional<DataExtent> W64Extent(std::span<const uint8_t> bytes, int fd) {
  static const uint8_t DataGuid[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                       0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  uint64_t at = 40;  // after the riff and wave GUIDs and the file's length
  for (int chunks = 0; chunks < 64; ++chunks) {
    uint8_t chunk[24];
    if (!ReadHeaderBytes(bytes, fd, at, chunk, sizeof chunk)) return std::nullopt;
    const uint64_t size = LittleEndian64(chunk + 16);
    const bool data = std::memcmp(chunk, DataGuid, sizeof DataGuid) == 0;
    // A program writing to a pipe leaves 0 there.
    if (data && size <= 24) return DataExtent{at + 24, 0, false};
    if (size < 24 || size > (uint64_t{1} << 62)) return std::nullopt;
    if (data) return DataExtent{at + 24, size - 24, true};
    at += (size + 7) & ~uint64_t{7};
  }
  return std::nullopt;
}

// CAF: the data chunk (a size of -1: unknown), after its edit count.
std::optional<DataExtent> CafExtent(std::span<const uint8_t> bytes, int fd) {
  uint64_t at = 8;
  for (int chunks = 0; chunks < 64; ++chunks) {
    uint8_t chunk[12];
    if (!ReadHeaderBytes(bytes, fd, at, chunk, sizeof chunk)) return std::nullopt;
    const uint64_t size = BigEndian64(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (size == ~uint64_t{0}) return DataExtent{at + 16, 0, false};
      if (size < 4) return std::nullopt;
      return DataExtent{at + 16, size - 4, true};
    }
    if (size > (uint64_t{1} << 62)) return std::nullopt;
    at += 12 + size;
  }
  return std::nullopt;
}

// Creative VOC: the sound blocks (types 1, 2 and 9), each with a 24-bit size, from the
// first to the terminator or to the first that reaches beyond the file's end.
std::optional<DataExtent> VocExtent(int fd, uint64_t fileBytes) {
  uint8_t head[26];
  if (fd < 0 || !ReadHeaderBytes({}, fd, 0, head, sizeof head)) return std::nullopt;
  uint64_t at = uint64_t{head[20]} | uint64_t{head[21]} << 8;
  uint64_t start = 0, end = 0;
  bool sound = false;
  while (at + 4 <= fileBytes) {
    uint8_t block[4];
    if (!ReadHeaderBytes({}, fd, at, block, sizeof block) || block[0] == 0) break;
    const uint64_t size = uint64_t{block[1]} | uint64_t{block[2]} << 8 | uint64_t{block[3]} << 16;
    if (block[0] == 1 || block[0] == 2 || block[0] == 9) {
      const uint64_t parameters = block[0] == 1 ? 2 : block[0] == 9 ? 12 : 0;
      if (!sound) start = at + 4 + parameters;
      sound = true;
      end = at + 4 + size;
    }
    at += 4 + size;
  }
  if (!sound || end < start) return std::nullopt;
  return DataExtent{start, end - start, true};
}

// MATLAB 5: the last array's last element, the samples; from the stream's first bytes
// too (the tags come before the samples).
std::optional<DataExtent> Mat5Extent(std::span<const uint8_t> bytes, int fd) {
  uint8_t mark[2];
  if (!ReadHeaderBytes(bytes, fd, 126, mark, sizeof mark)) return std::nullopt;
  const bool littleEndian = mark[0] == 'I' && mark[1] == 'M';
  auto value = [littleEndian](const uint8_t* from) {
    return littleEndian ? LittleEndian32(from) : BigEndian32(from);
  };
  // The top-level arrays: the sample rate's, then the samples'.
  uint64_t at = 128, array = 0, arrayEnd = 0;
  for (int elements = 0; elements < 16; ++elements) {
    uint8_t tag[8];
    if (!ReadHeaderBytes(bytes, fd, at, tag, sizeof tag)) break;
    const uint32_t size = value(tag + 4);
    if (value(tag) != 14) return std::nullopt;  // miMATRIX
    array = at;
    arrayEnd = at + 8 + size;
    at = arrayEnd;
  }
  if (array == 0) return std::nullopt;
  // Within the last array: flags, dimensions, name, then the samples.
  uint64_t element = array + 8, samples = 0, samplesBytes = 0;
  for (int elements = 0; elements < 8 && element < arrayEnd; ++elements) {
    uint8_t tag[8];
    // A cut file, or a stream's first bytes, may end within the samples.
    if (!ReadHeaderBytes(bytes, fd, element, tag, sizeof tag)) break;
    const uint32_t type = value(tag);
    if ((type >> 16) != 0) {  // a small element: its data in the tag's second half
      element += 8;
      continue;
    }
    const uint32_t size = value(tag + 4);
    samples = element + 8;
    samplesBytes = size;
    element += 8 + ((uint64_t{size} + 7) & ~uint64_t{7});
  }
  if (samples == 0) return std::nullopt;
  return DataExtent{samples, samplesBytes, true};
}

// Amiga IFF (8SVX, 16SV): the BODY chunk.
std::optional<DataExtent> SvxExtent(std::span<const uint8_t> bytes, int fd) {
  uint64_t at = 12;
  for (int chunks = 0; chunks < 64; ++chunks) {
    uint8_t chunk[8];
    if (!ReadHeaderBytes(bytes, fd, at, chunk, sizeof chunk)) return std::nullopt;
    const uint32_t size = BigEndian32(chunk + 4);
    if (std::memcmp(chunk, "BODY", 4) == 0) return ThirtyTwoBitExtent(at + 8, size);
    at += 8 + uint64_t{size} + (size & 1);
  }
  return std::nullopt;
}

// Audio Visual Research: the frame count at byte 26, the samples after the 128-byte header.
std::optional<DataExtent> AvrExtent(std::span<const uint8_t> bytes, int fd, int channels,
                                    int bytesPerSample) {
  uint8_t count[4];
  if (!ReadHeaderBytes(bytes, fd, 26, count, sizeof count)) return std::nullopt;
  return DataExtent{128, uint64_t{BigEndian32(count)} * channels * bytesPerSample, true};
}

// The `sample_count` of a NIST SPHERE header (samples of one channel), -1 when absent.
int64_t NistDeclaredFrames(std::span<const uint8_t> bytes, int fd) {
  char header[1025] = {};
  if (fd >= 0) {
    if (pread(fd, header, 1024, 0) <= 0) return -1;
  } else {
    std::memcpy(header, bytes.data(), std::min<std::size_t>(bytes.size(), 1024));
  }
  const char* field = std::strstr(header, "\nsample_count -i ");
  if (field == nullptr) return -1;
  char* end = nullptr;
  const long long count = std::strtoll(field + 17, &end, 10);
  return end != field + 17 && count >= 0 ? count : -1;
}

}  // namespace

// What the header says of the recording's length, read from the header itself: never
// through libsndfile with a length the file does not have (its readers of some
// containers then walk through a terabyte that is not there).
struct DeclaredLength {
  int64_t Frames = -1;    // the frames it declares, where its encoding tells them exactly
  int64_t DataBytes = -1; // otherwise the bytes of audio data it declares,
  uint64_t DataStart = 0; // from here
  std::string Unchecked;  // why the length cannot be checked, when it cannot
};

namespace {

DeclaredLength JudgeHeaderLength(std::span<const uint8_t> bytes, int fd, uint64_t fileBytes,
                               const SF_INFO& info) {
  DeclaredLength length;
  const int major = info.format & SF_FORMAT_TYPEMASK;
  // The decoders of these find a cut themselves: a length that the stream declares and
  // the file does not hold ends the reading with an error, or the end is not found.
  if (major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG) return length;
  const int bits = EncodedBits(info.format);
  const bool wholeBytes = StreamsFromPipe(info.format & SF_FORMAT_SUBMASK) && bits % 8 == 0;
  const uint64_t bytesPerFrame = static_cast<uint64_t>(info.channels) * (bits / 8);
  std::optional<DataExtent> extent;
  switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
      extent = RiffExtent(bytes, fd);
      break;
    case SF_FORMAT_AIFF:
      extent = AiffExtent(bytes, fd);
      break;
    case SF_FORMAT_AU:
      extent = AuExtent(bytes, fd);
      break;
    case SF_FORMAT_W64:
      extent = W64Extent(bytes, fd);
      break;
    case SF_FORMAT_CAF:
      extent = CafExtent(bytes, fd);
      break;
    case SF_FORMAT_VOC:
      extent = VocExtent(fd, fileBytes);
      break;
    case SF_FORMAT_MAT5:
      extent = Mat5Extent(bytes, fd);
      break;
    case SF_FORMAT_SVX:
      extent = SvxExtent(bytes, fd);
      break;
    case SF_FORMAT_AVR:
      if (wholeBytes) extent = AvrExtent(bytes, fd, info.channels, bits / 8);
      break;
    case SF_FORMAT_NIST:
      length.Frames = NistDeclaredFrames(bytes, fd);
      if (length.Frames < 0) length.Unchecked = "its header declares no sample count";
      return length;
    default:
      break;
  }
  if (!extent) {
    SF_FORMAT_INFO format{};
    format.format = major;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format);
    length.Unchecked = std::string("no length is read from ") +
                       (format.name != nullptr ? format.name : "this container") + " headers";
    return length;
  }
  if (!extent->Declared) {
    length.Unchecked = "its header gives the placeholder length of a program writing to a pipe";
    return length;
  }
  if (wholeBytes && bytesPerFrame > 0) {
    length.Frames = static_cast<int64_t>(extent->Bytes / bytesPerFrame);
  } else {
    length.DataBytes = static_cast<int64_t>(extent->Bytes);
    length.DataStart = extent->Start;
  }
  return length;
}

// An 80-bit IEEE extended number, as AIFF stores its rate.
double Extended80(const uint8_t* from) {
  const bool negative = (from[0] & 0x80) != 0;
  const int exponent = (from[0] & 0x7F) << 8 | from[1];
  const uint64_t mantissa = BigEndian64(from + 2);
  double value = 0.0;
  if (exponent == 0x7FFF) {
    value = (mantissa << 1) != 0 ? std::numeric_limits<double>::quiet_NaN()
                                 : std::numeric_limits<double>::infinity();
  } else {
    value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  }
  return negative ? -value : value;
}

// The sample rate a header declares, read from the header itself where libsndfile would
// turn it into an integer it can misread (an AIFF's NaN as 67108864 Hz) or refuse with
// words about its own structures: WAV, RF64, AIFF, AU and CAF. Nothing for the others.
std::optional<double> HeaderSampleRate(std::span<const uint8_t> bytes) {
  const uint8_t* b = bytes.data();
  const std::size_t size = bytes.size();
  const bool riff = StartsWith(bytes, 0, "RIFF") || StartsWith(bytes, 0, "RF64");
  if ((riff || StartsWith(bytes, 0, "RIFX")) && StartsWith(bytes, 8, "WAVE")) {
    for (std::size_t at = 12; at + 16 <= size;) {
      const uint32_t length = riff ? LittleEndian32(b + at + 4) : BigEndian32(b + at + 4);
      if (std::memcmp(b + at, "fmt ", 4) == 0) {
        return riff ? LittleEndian32(b + at + 12) : BigEndian32(b + at + 12);
      }
      at += 8 + static_cast<std::size_t>(length) + (length & 1);
    }
    return std::nullopt;
  }
  if (StartsWith(bytes, 0, "FORM") &&
      (StartsWith(bytes, 8, "AIFF") || StartsWith(bytes, 8, "AIFC"))) {
    for (std::size_t at = 12; at + 26 <= size;) {
      const uint32_t length = BigEndian32(b + at + 4);
      if (std::memcmp(b + at, "COMM", 4) == 0) return Extended80(b + at + 16);
      at += 8 + static_cast<std::size_t>(length) + (length & 1);
    }
    return std::nullopt;
  }
  if (StartsWith(bytes, 0, ".snd") && size >= 20) return BigEndian32(b + 16);
  if (StartsWith(bytes, 0, "dns.") && size >= 20) return LittleEndian32(b + 16);
  if (StartsWith(bytes, 0, "caff")) {
    for (std::size_t at = 8; at + 20 <= size;) {
      const uint64_t length = BigEndian64(b + at + 4);
      if (std::memcmp(b + at, "desc", 4) == 0) {
        const uint64_t bits = BigEndian64(b + at + 12);
        double rate = 0.0;
        std::memcpy(&rate, &bits, sizeof rate);
        return rate;
      }
      if (length > size) break;
      at += 12 + static_cast<std::size_t>(length);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// A rate as the user should read it: whole numbers in full, others as %g, and NaN and
// the infinities by name.
std::string RateText(double rate) {
  if (std::isnan(rate)) return "NaN";
  if (std::isinf(rate)) return rate > 0 ? "+inf" : "-inf";
  char text[64];
  if (rate == std::floor(rate) && std::fabs(rate) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", rate);
  } else {
    std::snprintf(text, sizeof text, "%g", rate);
  }
  return text;
}

// Why a rate is refused, empty when it is accepted.
std::string RateRefusal(double rate) {
  if (!(rate > 0) || std::isinf(rate)) return "declares a sample rate of " + RateText(rate) + " Hz";
  // The library reads the whole hertz; the rates between are judged as it reads them.
  const double whole = std::floor(rate);
  if (whole < MinimumSampleRateHz) {
    return "has a sample rate of " + RateText(rate) + " Hz; rates below " +
           std::to_string(MinimumSampleRateHz) + " Hz are refused, as no sound card delivers them";
  }
  if (whole > MaximumSampleRateHz) {
    return "has a sample rate of " + RateText(rate) + " Hz; rates above " +
           std::to_string(MaximumSampleRateHz) + " Hz are refused, as no receiver delivers them";
  }
  return {};
}

// libsndfile's own words when a header declares a rate of 0 ("SF_INFO struct
// incomplete"): its log of the failed open tells which field it was.
bool HeaderDeclaresNoRate() {
  char log[8192] = {};
  sf_command(nullptr, SFC_GET_LOG_INFO, log, sizeof log);
  const char* line = std::strstr(log, "\n Sample rate :");
  if (line == nullptr) return false;
  char* end = nullptr;
  const long rate = std::strtol(line + 15, &end, 10);
  return end != line + 15 && rate == 0;
}

}  // namespace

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

RecordingInput::RecordingInput() = default;

RecordingInput::~RecordingInput() { Close(); }

void RecordingInput::Close() {
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
  resampler_.reset();
}

bool RecordingInput::Open(const char* path, const RecordingOpenOptions& options,
                          std::string& error) {
  Close();
  facts_ = RecordingFacts{};
  openedFiles_.clear();
  relay_.reset();
  const bool fromStandardInput = std::strcmp(path, "-") == 0;
  int fd = options.StandardInput;
  if (!fromStandardInput) {
    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = std::string("cannot open: ") + std::strerror(errno);
      return false;
    }
  }
  bool ownDescriptor = !fromStandardInput;
  auto fail = [&](std::string text) {
    if (ownDescriptor) close(fd);
    error = std::move(text);
    return false;
  };

  struct stat status {};
  if (fstat(fd, &status) != 0) return fail(std::string("cannot be read: ") + std::strerror(errno));
  openedFiles_.push_back({true, status.st_dev, status.st_ino});
  if (S_ISDIR(status.st_mode)) return fail("is a directory, not a recording");

  std::vector<uint8_t> firstBytes(SniffBytes);
  // What libsndfile reads the header from when looking for the length it declares.
  int headerFd = -1;
  const bool seekable = S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
  bool regularFile = seekable;
  if (seekable) {
    const ssize_t got = pread(fd, firstBytes.data(), firstBytes.size(), 0);
    firstBytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    headerFd = fd;
  } else {
    // A pipe, FIFO, socket or character device, by whatever name: judge the container
    // before libsndfile sees a byte.
    const std::string streamName = fromStandardInput ? "standard input" : "a stream";
    const ssize_t got = ReadFully(fd, firstBytes.data(), firstBytes.size());
    if (got < 0) return fail(std::string("cannot be read: ") + std::strerror(errno));
    firstBytes.resize(static_cast<std::size_t>(got));
    if (firstBytes.empty()) return fail("contains no data");
    const SniffedContainer container = SniffContainer(firstBytes);
    StreamHandling handling = container.Handling;
    if (handling == StreamHandling::Refuse) {
      return fail("is not a recording in a container read from " + streamName +
                  " (it begins with the bytes " + HexBytes(firstBytes) + "); " + streamName +
                  " takes WAV, W64, AIFF, AU, NIST, IRCAM, PAF, AVR, PVF, MAT5, RF64, CAF, "
                  "FLAC, Ogg, VOC and MPEG audio; give other recordings by file name");
    }
    if (handling == StreamHandling::Stream) {
      // The header tells the encoding: only those read alike from a pipe and by name
      // are streamed, and an AIFF whose sound data starts after an offset is not.
      const std::size_t sniffed = firstBytes.size();
      firstBytes.resize(StreamHeaderBytes);
      const ssize_t more = ReadFully(fd, firstBytes.data() + sniffed, StreamHeaderBytes - sniffed);
      if (more < 0) return fail(std::string("cannot be read: ") + std::strerror(errno));
      firstBytes.resize(sniffed + static_cast<std::size_t>(more));
      SF_INFO header{};
      const bool known =
          ReadHeader(firstBytes, -1, static_cast<sf_count_t>(firstBytes.size()), header) ||
          ReadHeader(firstBytes, -1, sf_count_t{1} << 40, header);
      const bool aiffOffset = std::strcmp(container.Name, "AIFF") == 0 &&
                              AiffSoundDataOffset(firstBytes) != 0;
      if (!known || !StreamsFromPipe(header.format) || aiffOffset) {
        handling = StreamHandling::Spool;
      } else {
        SetLength(JudgeHeaderLength(firstBytes, -1, 0, header), -1);
      }
    }
    if (handling == StreamHandling::Spool) {
      const std::string what =
          container.Handling == StreamHandling::Spool
              ? std::string(container.Name) + ", which is read by seeking"
              : std::string(container.Name) + " in an encoding or layout read only from a file";
      const int spooled = SpoolToTemporaryFile(fd, firstBytes, what, streamName,
                                               options.SpoolLimitBytes, error);
      if (ownDescriptor) close(fd);
      if (spooled < 0) return false;
      fd = spooled;
      ownDescriptor = true;
      regularFile = true;
      headerFd = fd;
    } else {
      int relayPipe[2];
      if (pipe2(relayPipe, O_CLOEXEC) != 0) {
        return fail(std::string("cannot be relayed: ") + std::strerror(errno));
      }
      relay_ = std::make_shared<RelayStatus>();
      // The relay owns the named stream's descriptor from here on.
      std::thread(RelayStandardInput, fd, relayPipe[1], firstBytes, relay_, ownDescriptor)
          .detach();
      fd = relayPipe[0];
      ownDescriptor = true;
      facts_.Streamed = true;
    }
  }

  // The temporary copy or the relay pipe.
  if (const FileIdentity read = IdentityOfDescriptor(fd); !(read == openedFiles_.front())) {
    openedFiles_.push_back(read);
  }

  // The rate the header declares, judged before libsndfile reads it as an integer.
  {
    std::vector<uint8_t> head;
    if (headerFd >= 0) {
      head.resize(HeaderRateBytes);
      const ssize_t got = pread(headerFd, head.data(), head.size(), 0);
      head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    const std::optional<double> rate = HeaderSampleRate(headerFd >= 0 ? head : firstBytes);
    if (rate && !RateRefusal(*rate).empty()) return fail(RateRefusal(*rate));
  }

  const bool mpegLike = SniffContainer(firstBytes).Name != nullptr &&
                        std::strcmp(SniffContainer(firstBytes).Name, "MPEG audio") == 0;
  SF_INFO info{};
  file_ = mpegLike ? OpenQuietly(fd, info, ownDescriptor)
                   : sf_open_fd(fd, SFM_READ, &info, ownDescriptor ? SF_TRUE : SF_FALSE);
  if (file_ == nullptr) {
    // sf_open_fd closes a descriptor it was given to close, even when it fails.
    ownDescriptor = false;
    if (mpegLike) {
      return fail(
          "not a readable sound file (it begins like MPEG audio, but no MPEG audio "
          "can be decoded from it)");
    }
    if (HeaderDeclaresNoRate()) return fail("declares a sample rate of 0 Hz");
    if (sf_error(nullptr) == LibsndfileBadFileCode && regularFile) {
      return fail("not a readable sound file (its data cannot be decoded)");
    }
    return fail(std::string("not a readable sound file (") + sf_strerror(nullptr) + ")");
  }
  ownDescriptor = false;  // the library owns it now

  facts_.SampleRateHz = info.samplerate;
  facts_.Channels = info.channels;
  facts_.LengthUnknown = info.seekable && info.frames == SF_COUNT_MAX;
  facts_.Frames = info.seekable && !facts_.LengthUnknown ? info.frames : -1;
  if (headerFd >= 0) {
    struct stat file {};
    const uint64_t fileBytes = fstat(headerFd, &file) == 0 ? static_cast<uint64_t>(file.st_size) : 0;
    SetLength(JudgeHeaderLength({}, headerFd, fileBytes, info), static_cast<int64_t>(fileBytes));
  }
  const int encoding = info.format & SF_FORMAT_SUBMASK;
  facts_.FloatingPoint = encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE;
  facts_.Resampled = info.samplerate != SampleRateHz;

  auto refuse = [&](std::string text) {
    Close();
    error = std::move(text);
    return false;
  };
  if (info.channels < 1 || info.channels > 2) {
    return refuse("has " + std::to_string(info.channels) +
                  " channels; 2 channels are read, or 1 with --format if-left");
  }
  if (info.channels == 1 && options.InputFormat != FormatIfLeft) {
    return refuse(std::string("is mono (1 channel); --format ") + FormatName(options.InputFormat) +
                  " needs 2 channels; a mono recording is read as the IF with --format if-left");
  }
  if (const std::string refusal = RateRefusal(info.samplerate); !refusal.empty()) {
    return refuse(refusal);
  }
  if (info.seekable && info.frames == 0) return refuse("contains no audio data");

  // Floating-point recordings would saturate at full scale if read as 16-bit values by
  // the library; they are read as floating point below, and other encodings (decoded
  // by the library in floating point, such as Vorbis) saturate rather than wrap.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);

  direct_ = !facts_.Resampled && !facts_.FloatingPoint && info.channels == 2;
  batchFrames_ = (info.seekable ? FileBatchBlocks : 1) * BlockFrames;
  batch_.assign(2 * static_cast<std::size_t>(batchFrames_), 0);
  if (facts_.Resampled) {
    soxr_error_t soxrError = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    resampler_ = std::make_unique<StreamResampler>();
    resampler_->Handle = soxr_create(info.samplerate, SampleRateHz, info.channels, &soxrError, &io,
                                     &quality, &runtime);
    if (resampler_->Handle == nullptr || soxrError != nullptr) {
      return refuse("cannot be converted from " + std::to_string(info.samplerate) + " Hz to " +
                    std::to_string(SampleRateHz) +
                    " Hz (libsoxr: " + (soxrError != nullptr ? soxrError : "no resampler") + ")");
    }
    sourceChunkFrames_ = info.seekable ? FileSourceChunkFrames : PipeSourceChunkFrames;
    sourceDoubles_.assign(static_cast<std::size_t>(sourceChunkFrames_ * info.channels), 0.0);
    resampledDoubles_.assign(static_cast<std::size_t>(batchFrames_ * info.channels), 0.0);
  } else if (facts_.FloatingPoint) {
    sourceDoubles_.assign(static_cast<std::size_t>(batchFrames_ * info.channels), 0.0);
  } else if (!direct_) {
    monoShorts_.assign(static_cast<std::size_t>(batchFrames_), 0);
  }
  available_ = position_ = 0;
  ended_ = sourceEnded_ = false;
  sourceAvailable_ = sourcePosition_ = 0;
  inputFramesRead_ = clippedSamples_ = invalidSamples_ = 0;
  resampleError_.clear();
  return true;
}

void RecordingInput::SetLength(const DeclaredLength& length, int64_t fileBytes) {
  facts_.DeclaredFrames = length.Frames;
  facts_.LengthUnchecked = length.Unchecked;
  if (length.DataBytes < 0) return;
  if (fileBytes < 0) {
    facts_.LengthUnchecked = "the stream's length in bytes is not known";
    return;
  }
  const int64_t held = std::max<int64_t>(0, fileBytes - static_cast<int64_t>(length.DataStart));
  if (held < length.DataBytes) {
    facts_.DeclaredDataBytes = length.DataBytes;
    facts_.HeldDataBytes = held;
  }
}

int64_t RecordingInput::Next(const int16_t*& block) {
  if (position_ == available_ && !ended_) {
    available_ = FillBatch();
    position_ = 0;
    ended_ = available_ < batchFrames_;
  }
  const int64_t frames = std::min<int64_t>(BlockFrames, available_ - position_);
  block = batch_.data() + 2 * position_;
  position_ += frames;
  return frames;
}

int64_t RecordingInput::ReadDoubleFrames(double* to, int64_t frames) {
  int64_t total = 0;
  while (total < frames) {
    const sf_count_t got = sf_readf_double(file_, to + facts_.Channels * total, frames - total);
    if (got <= 0) break;
    total += got;
  }
  inputFramesRead_ += total;
  return total;
}

int64_t RecordingInput::ReadShortFrames(int64_t frames) {
  if (direct_) {
    const int64_t got = ReadShorts(file_, batch_.data(), 2, frames);
    inputFramesRead_ += got;
    return got;
  }
  // Mono: the single channel becomes the left one; the right channel stays 0.
  const int64_t got = ReadShorts(file_, monoShorts_.data(), 1, frames);
  inputFramesRead_ += got;
  for (int64_t i = 0; i < got; ++i) {
    batch_[2 * i] = monoShorts_[i];
    batch_[2 * i + 1] = 0;
  }
  return got;
}

// Floating point to the 16-bit scale: 1.0 is 32768, rounded to the nearest integer
// (halves away from zero) and clipped to -32768..32767. A NaN becomes 0.
void RecordingInput::StoreScaled(const double* samples, int64_t frames, int channels, int16_t* to) {
  auto convert = [this](double value) -> int16_t {
    const double scaled = std::round(value * FullScale);
    if (std::isnan(scaled)) {
      ++invalidSamples_;
      return 0;
    }
    if (scaled > 32767.0) {
      ++clippedSamples_;
      return 32767;
    }
    if (scaled < -32768.0) {
      ++clippedSamples_;
      return -32768;
    }
    return static_cast<int16_t>(scaled);
  };
  for (int64_t i = 0; i < frames; ++i) {
    to[2 * i] = convert(samples[channels * i]);
    to[2 * i + 1] = channels == 2 ? convert(samples[channels * i + 1]) : int16_t{0};
  }
}

// Before resampling, in the recording's own samples: a NaN becomes 0, and a value
// beyond the 16-bit range (an infinity, or a finite 3e38) full scale of its sign, each
// counted once, so that the filter never spreads them over their neighbours.
void RecordingInput::CleanSourceSamples(int64_t count) {
  constexpr double Highest = 32767.0 / FullScale;
  double* samples = sourceDoubles_.data();
  for (int64_t i = 0; i < count; ++i) {
    const double value = samples[i];
    // The test StoreScaled applies: in range once scaled and rounded.
    const double scaled = std::round(value * FullScale);
    if (scaled >= -32768.0 && scaled <= 32767.0) continue;
    if (std::isnan(value)) {
      samples[i] = 0.0;
      ++invalidSamples_;
    } else {
      samples[i] = value > 0 ? Highest : -1.0;
      ++clippedSamples_;
    }
  }
}

// Fills the batch with 45000 Hz stereo frames; fewer than a batch means the end.
int64_t RecordingInput::FillBatch() {
  const int channels = facts_.Channels;
  if (!facts_.Resampled && !facts_.FloatingPoint) return ReadShortFrames(batchFrames_);
  if (!facts_.Resampled) {
    const int64_t got = ReadDoubleFrames(sourceDoubles_.data(), batchFrames_);
    StoreScaled(sourceDoubles_.data(), got, channels, batch_.data());
    return got;
  }

  int64_t filled = 0;
  while (filled < batchFrames_) {
    if (sourcePosition_ == sourceAvailable_ && !sourceEnded_) {
      sourceAvailable_ = ReadDoubleFrames(sourceDoubles_.data(), sourceChunkFrames_);
      CleanSourceSamples(sourceAvailable_ * channels);
      sourcePosition_ = 0;
      sourceEnded_ = sourceAvailable_ < sourceChunkFrames_;
    }
    const std::size_t room = static_cast<std::size_t>(batchFrames_ - filled);
    std::size_t consumed = 0, produced = 0;
    soxr_error_t soxrError = nullptr;
    if (sourcePosition_ < sourceAvailable_) {
      soxrError =
          soxr_process(resampler_->Handle, sourceDoubles_.data() + channels * sourcePosition_,
                       static_cast<std::size_t>(sourceAvailable_ - sourcePosition_), &consumed,
                       resampledDoubles_.data(), room, &produced);
      sourcePosition_ += static_cast<int64_t>(consumed);
    } else {
      // The input has ended: drain what the filter still holds.
      soxrError = soxr_process(resampler_->Handle, nullptr, 0, nullptr, resampledDoubles_.data(),
                               room, &produced);
      if (produced == 0) break;
    }
    if (soxrError != nullptr) {
      resampleError_ = std::string("resampling failed (libsoxr: ") + soxrError + ")";
      break;
    }
    StoreScaled(resampledDoubles_.data(), static_cast<int64_t>(produced), channels,
                batch_.data() + 2 * filled);
    filled += static_cast<int64_t>(produced);
  }
  return filled;
}

std::string RecordingInput::ReadError() const {
  if (file_ != nullptr && sf_error(file_) != 0) return sf_strerror(file_);
  if (relay_ != nullptr && relay_->ReadErrno.load() != 0) {
    return std::string("standard input could not be read: ") +
           std::strerror(relay_->ReadErrno.load());
  }
  return resampleError_;
}

}  // namespace quillon
