#include "tools/recording_header.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "tools/recording_input.h"
#include "tools/recording_stream.h"

namespace quillon::recording_header {
namespace {

using recording_stream::StartsWith;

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

uint32_t BigEndian32(const uint8_t* from) {
  return uint32_t{from[0]} << 24 | uint32_t{from[1]} << 16 | uint32_t{from[2]} << 8 | from[3];
}
uint64_t LittleEndian64(const uint8_t* from) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | from[i];
  return value;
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

}  // namespace

bool ReadHeader(std::span<const uint8_t> bytes, int fd, sf_count_t length, SF_INFO& info) {
  SF_VIRTUAL_IO io{HeaderLength, HeaderSeek, HeaderRead, HeaderWrite, HeaderTell};
  HeaderSource source{bytes, fd, length, 0};
  info = SF_INFO{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &source);
  if (file == nullptr) return false;
  sf_close(file);
  return true;
}

uint32_t AiffSoundDataOffset(std::span<const uint8_t> bytes) {
  std::size_t at = 12;
  while (at + 16 <= bytes.size()) {
    const uint32_t size = BigEndian32(bytes.data() + at + 4);
    if (std::memcmp(bytes.data() + at, "SSND", 4) == 0) return BigEndian32(bytes.data() + at + 8);
    at += 8 + static_cast<std::size_t>(size) + (size & 1);
  }
  return 0;
}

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

bool HeaderDeclaresNoRate() {
  char log[8192] = {};
  sf_command(nullptr, SFC_GET_LOG_INFO, log, sizeof log);
  const char* line = std::strstr(log, "\n Sample rate :");
  if (line == nullptr) return false;
  char* end = nullptr;
  const long rate = std::strtol(line + 15, &end, 10);
  return end != line + 15 && rate == 0;
}

}  // namespace quillon::recording_header
