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
                        std::shared_ptr<RelayStatus> status) {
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
}

// Copies standard input, after its sniffed first bytes, into an unlinked temporary
// file of TMPDIR (or /tmp) and returns its descriptor at offset 0, or -1 with `error` set.
int SpoolToTemporaryFile(int from, std::span<const uint8_t> prefix, const char* containerName,
                         int64_t limitBytes, std::string& error) {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || *directory == '\0') directory = "/tmp";
  std::string pattern = std::string(directory) + "/quillon-analyze-XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error = std::string("is ") + containerName +
            ", which is read by seeking, and no temporary file for it could be made in " +
            directory + ": " + std::strerror(errno);
    return -1;
  }
  unlink(pattern.c_str());  // nothing is left behind, however the program ends

  auto fail = [&](const std::string& text) {
    close(fd);
    error = text;
    return -1;
  };
  const std::string spooling = std::string("is ") + containerName +
                               ", which is read by seeking, so standard input is first copied "
                               "to a temporary file in " +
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
  if (S_ISDIR(status.st_mode)) return fail("is a directory, not a recording");

  std::vector<uint8_t> firstBytes(SniffBytes);
  bool regularFile = S_ISREG(status.st_mode);
  if (regularFile) {
    const ssize_t got = pread(fd, firstBytes.data(), firstBytes.size(), 0);
    firstBytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  } else if (fromStandardInput) {
    // A pipe (or another stream): judge the container before libsndfile sees a byte.
    const ssize_t got = ReadFully(fd, firstBytes.data(), firstBytes.size());
    if (got < 0) return fail(std::string("cannot be read: ") + std::strerror(errno));
    firstBytes.resize(static_cast<std::size_t>(got));
    if (firstBytes.empty()) return fail("contains no data");
    const SniffedContainer container = SniffContainer(firstBytes);
    switch (container.Handling) {
      case StreamHandling::Refuse:
        return fail(
            "is not a recording in a container read from standard input (it begins with "
            "the bytes " +
            HexBytes(firstBytes) +
            "); standard input takes WAV, W64, AIFF, AU, NIST, IRCAM, PAF, AVR, PVF, "
            "MAT5, RF64, CAF, FLAC, Ogg, VOC and MPEG audio; give other recordings by "
            "file name");
      case StreamHandling::Spool: {
        fd = SpoolToTemporaryFile(fd, firstBytes, container.Name, options.SpoolLimitBytes, error);
        if (fd < 0) return false;
        ownDescriptor = true;
        regularFile = true;
        break;
      }
      case StreamHandling::Stream: {
        int relayPipe[2];
        if (pipe2(relayPipe, O_CLOEXEC) != 0) {
          return fail(std::string("cannot be relayed: ") + std::strerror(errno));
        }
        relay_ = std::make_shared<RelayStatus>();
        std::thread(RelayStandardInput, fd, relayPipe[1], firstBytes, relay_).detach();
        fd = relayPipe[0];
        ownDescriptor = true;
        break;
      }
    }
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
    if (sf_error(nullptr) == LibsndfileBadFileCode && regularFile) {
      return fail("not a readable sound file (its data cannot be decoded)");
    }
    return fail(std::string("not a readable sound file (") + sf_strerror(nullptr) + ")");
  }
  ownDescriptor = false;  // the library owns it now

  facts_.SampleRateHz = info.samplerate;
  facts_.Channels = info.channels;
  facts_.Frames = info.seekable ? info.frames : -1;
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
  if (info.samplerate <= 0) return refuse("declares no valid sample rate");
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
