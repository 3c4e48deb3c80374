// Opening a recording through libsndfile and handing it out as 45000 Hz stereo
// 16-bit blocks: scaled, clipped and resampled. A stream's container is judged and
// relayed or spooled in recording_stream.cpp; what a header declares is read in
// recording_header.cpp.
#include "tools/recording_input.h"

#include <fcntl.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "dsp/constants.h"
#include "dsp/front_end.h"
#include "tools/recording_header.h"
#include "tools/recording_stream.h"
#include "tools/format_names.h"

namespace quillon {

using namespace recording_header;
using namespace recording_stream;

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

// Turns in the table of --shift (one pass of it).
constexpr std::size_t ShiftTableTurns = 1024;

// Bytes of a file in which its header's sample rate is looked for.
constexpr std::size_t HeaderRateBytes = 65536;

struct StreamResampler {
  soxr_t Handle = nullptr;
  ~StreamResampler() {
    if (Handle != nullptr) soxr_delete(Handle);
  }
};

namespace {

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

  // What libsndfile reads the header from when looking for the length it declares.
  int headerFd = -1;
  SF_INFO info{};
  if (options.Raw) {
    // Headerless: read as it is, from a file or a stream alike.
    info.samplerate = options.Raw->RateHz;
    info.channels = options.Raw->Channels;
    info.format = options.Raw->SndfileFormat;
    file_ = sf_open_fd(fd, SFM_READ, &info, ownDescriptor ? SF_TRUE : SF_FALSE);
    if (file_ == nullptr) {
      ownDescriptor = false;
      return fail("cannot be read as " + RawFormatText(*options.Raw) + " (" +
                  sf_strerror(nullptr) + ")");
    }
    ownDescriptor = false;
    facts_.LengthUnchecked = "headerless samples declare no length";
  } else {
    std::vector<uint8_t> firstBytes(SniffBytes);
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
  }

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
  shifting_ = options.ShiftHz != 0;
  if (shifting_) {
    if (info.channels != 2 ||
        (options.InputFormat != FormatIQ && options.InputFormat != FormatQI)) {
      return refuse("cannot be shifted: --shift takes complex input, 2 channels read as "
                    "--format iq or qi");
    }
    if (std::abs(options.ShiftHz) >= info.samplerate / 2.0) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "cannot be shifted by %g Hz: --shift must stay below half its rate "
                    "(%d Hz)",
                    options.ShiftHz, info.samplerate / 2);
      return refuse(text);
    }
    // The band turns by -ShiftHz: what lay at +ShiftHz comes to its centre.
    const double step = -2.0 * M_PI * options.ShiftHz / info.samplerate;
    turnRe_.resize(ShiftTableTurns);
    turnIm_.resize(ShiftTableTurns);
    for (std::size_t k = 0; k < ShiftTableTurns; ++k) {
      turnRe_[k] = std::cos(step * static_cast<double>(k));
      turnIm_[k] = std::sin(step * static_cast<double>(k));
    }
    passStepRe_ = std::cos(step * ShiftTableTurns);
    passStepIm_ = std::sin(step * ShiftTableTurns);
    passRe_ = 1;
    passIm_ = 0;
    turnIndex_ = 0;
    inPhaseChannel_ = options.InputFormat == FormatIQ ? 0 : 1;
  }

  // Floating-point recordings would saturate at full scale if read as 16-bit values by
  // the library; they are read as floating point below, and other encodings (decoded
  // by the library in floating point, such as Vorbis) saturate rather than wrap.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);

  direct_ = !facts_.Resampled && !facts_.FloatingPoint && !shifting_ && info.channels == 2;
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
  } else if (facts_.FloatingPoint || shifting_) {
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
    // Well inside full scale (and not a NaN): nothing to look at further.
    if (value > -0.999 && value < 0.999) continue;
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

// --shift: each complex sample turned by the pass's turn times the table's.
void RecordingInput::MixDown(double* samples, int64_t frames) {
  const int i = inPhaseChannel_, q = 1 - inPhaseChannel_;
  int64_t n = 0;
  while (n < frames) {
    const std::size_t run = std::min<std::size_t>(ShiftTableTurns - turnIndex_,
                                                  static_cast<std::size_t>(frames - n));
    const double passRe = passRe_, passIm = passIm_;
    const double* turnRe = turnRe_.data() + turnIndex_;
    const double* turnIm = turnIm_.data() + turnIndex_;
    double* frame = samples + 2 * n;
    for (std::size_t k = 0; k < run; ++k, frame += 2) {
      const double re = passRe * turnRe[k] - passIm * turnIm[k];
      const double im = passRe * turnIm[k] + passIm * turnRe[k];
      const double inPhase = frame[i], quadrature = frame[q];
      frame[i] = inPhase * re - quadrature * im;
      frame[q] = inPhase * im + quadrature * re;
    }
    n += static_cast<int64_t>(run);
    turnIndex_ += run;
    if (turnIndex_ == ShiftTableTurns) {
      turnIndex_ = 0;
      const double re = passRe_ * passStepRe_ - passIm_ * passStepIm_;
      const double im = passRe_ * passStepIm_ + passIm_ * passStepRe_;
      const double length = std::sqrt(re * re + im * im);
      passRe_ = re / length;
      passIm_ = im / length;
    }
  }
}

// Fills the batch with 45000 Hz stereo frames; fewer than a batch means the end.
int64_t RecordingInput::FillBatch() {
  const int channels = facts_.Channels;
  if (!facts_.Resampled && !facts_.FloatingPoint && !shifting_) {
    return ReadShortFrames(batchFrames_);
  }
  if (!facts_.Resampled) {
    const int64_t got = ReadDoubleFrames(sourceDoubles_.data(), batchFrames_);
    if (shifting_) {
      CleanSourceSamples(got * channels);
      MixDown(sourceDoubles_.data(), got);
    }
    StoreScaled(sourceDoubles_.data(), got, channels, batch_.data());
    return got;
  }

  int64_t filled = 0;
  while (filled < batchFrames_) {
    if (sourcePosition_ == sourceAvailable_ && !sourceEnded_) {
      sourceAvailable_ = ReadDoubleFrames(sourceDoubles_.data(), sourceChunkFrames_);
      CleanSourceSamples(sourceAvailable_ * channels);
      if (shifting_) MixDown(sourceDoubles_.data(), sourceAvailable_);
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
