// quillon-gen: writes a reproducible test recording of the air interface as
// 16-bit PCM at 45000 frames/s, stereo, in the container the output's name
// gives (WAV when it gives none).
//
// Exit status: 0 success, 1 the output could not be written (a reader that
// went away ends it quietly), 2 bad command line.

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/program_info.h"
#include "dsp/constants.h"
#include "tools/cli_numbers.h"
#include "tools/cli_options.h"
#include "tools/cli_usage.h"
#include "tools/output_file.h"
#include "tools/signal_gen.h"

namespace {

using namespace quillon;

constexpr const char* ProgramName = "quillon-gen";
constexpr int ExitWriteFailed = cli::ExitOutputFailed;
constexpr int ExitBadUsage = cli::ExitBadUsage;
// A plain WAV file stays below 4 GiB up to about 6.6 hours at 4 bytes per frame.
constexpr double MaxSeconds = 6.0 * 3600.0;
constexpr double MaxOffsetHz = 10000.0;
constexpr double MinEsN0Db = -30.0;
constexpr double MaxEsN0Db = 200.0;

// The containers written, picked by the output name's extension (any case).
struct Container {
  const char* Extension;
  int Format;
};
constexpr Container Containers[] = {
    {"wav", SF_FORMAT_WAV},   {"flac", SF_FORMAT_FLAC}, {"aif", SF_FORMAT_AIFF},
    {"aiff", SF_FORMAT_AIFF}, {"au", SF_FORMAT_AU},     {"snd", SF_FORMAT_AU},
    {"caf", SF_FORMAT_CAF},   {"w64", SF_FORMAT_W64},   {"rf64", SF_FORMAT_RF64},
};
constexpr const char* ContainerList = ".wav, .flac, .aif/.aiff, .au/.snd, .caf, .w64, .rf64";
// Sound files libsndfile does not list that a name may still promise.
constexpr const char* OtherSoundExtensions[] = {"mp3", "mp2", "ogg", "oga", "opus", "m4a",
                                                "aac", "wma", "ape", "wv",  "mka",  "aifc"};

void PrintUsage(std::FILE* out) {
  std::fprintf(
      out,
      "usage: %s [options] [--] OUT\n"
      "  OUT's extension picks the container (16-bit PCM, 45000 frames/s, stereo):\n"
      "  %s; another name gets WAV.\n"
      "  - writes WAV to standard output; a FIFO is written once a reader opens it.\n"
      "  --seconds S      length, 0 < S <= %.0f, default 10\n"
      "  --format F       iq, qi, if-left, if-right (or 0..3), default iq; the IF layouts put\n"
      "                   the signal on a real carrier at +12000 Hz in the chosen channel\n"
      "  --offset HZ      carrier offset, |HZ| <= %.0f, default 0\n"
      "  --phase DEG      carrier phase at the first sample, default 0\n"
      "  --esn0 DB        add white Gaussian noise at this Es/N0 (%.0f..%.0f); default none\n"
      "  --amplitude A    an ideal symbol's I and Q components as a fraction of full scale,\n"
      "                   0 < A <= 1, default 0.25\n"
      "  --rolloff R      raised-cosine roll-off, 0 <= R <= 1, default 0.35\n"
      "  --timing N       symbol centres N samples (0..7) into each 8-sample period, default 0\n"
      "  --seed N         random seed (unsigned integer), default 1\n"
      "  --help, --version  print this text, or the name and version, and exit\n"
      "A value follows its option as the next word or after = (--format iq or --format=iq);\n"
      "-- ends the options.\n",
      ProgramName, ContainerList, MaxSeconds, MaxOffsetHz, MinEsN0Db, MaxEsN0Db);
}

[[noreturn]] void UsageError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ExitWithUsageError(ProgramName, ExitBadUsage, format, args);
}

double DoubleOption(const char* name, const char* value, double low, double high,
                    bool lowIncluded) {
  double parsed = 0.0;
  const bool inRange = ParseDoubleArg(value, parsed) &&
                       (lowIncluded ? parsed >= low : parsed > low) && parsed <= high;
  if (!inRange) {
    UsageError("%s needs a number %s %g and <= %g, not '%s'", name, lowIncluded ? ">=" : ">", low,
               high, value);
  }
  return parsed;
}

struct GenOptions {
  const char* Path = nullptr;
  double Seconds = 10.0;
  SignalOptions Signal;
};

GenOptions ParseCommandLine(int argc, char** argv) {
  enum : int {
    OptSeconds = cli::FirstProgramOption,
    OptOffset,
    OptPhase,
    OptEsN0,
    OptAmplitude,
    OptRolloff,
    OptTiming,
    OptSeed
  };
  cli::OptionReader reader(ProgramName, PrintUsage, argc, argv,
                           {{"seconds", required_argument, nullptr, OptSeconds},
                            cli::FormatOption,
                            {"offset", required_argument, nullptr, OptOffset},
                            {"phase", required_argument, nullptr, OptPhase},
                            {"esn0", required_argument, nullptr, OptEsN0},
                            {"amplitude", required_argument, nullptr, OptAmplitude},
                            {"rolloff", required_argument, nullptr, OptRolloff},
                            {"timing", required_argument, nullptr, OptTiming},
                            {"seed", required_argument, nullptr, OptSeed}});
  GenOptions options;
  SignalOptions& s = options.Signal;
  cli::ChainChoices chain;
  for (int id = reader.Next(); id != cli::OptionReader::End; id = reader.Next()) {
    const char* value = reader.Value();
    if (reader.TakeChainOption(id, chain)) continue;
    switch (id) {
      case OptSeconds:
        options.Seconds = DoubleOption("--seconds", value, 0.0, MaxSeconds, false);
        break;
      case OptOffset:
        s.OffsetHz = DoubleOption("--offset", value, -MaxOffsetHz, MaxOffsetHz, true);
        break;
      case OptPhase:
        s.PhaseDeg = DoubleOption("--phase", value, -1e6, 1e6, true);
        break;
      case OptEsN0:
        s.EsN0Db = DoubleOption("--esn0", value, MinEsN0Db, MaxEsN0Db, true);
        s.AddNoise = true;
        break;
      case OptAmplitude:
        s.Amplitude = DoubleOption("--amplitude", value, 0.0, 1.0, false);
        break;
      case OptRolloff:
        s.Rolloff = DoubleOption("--rolloff", value, 0.0, 1.0, true);
        break;
      case OptTiming: {
        long long timing = -1;
        if (!ParseIntArg(value, timing) || timing < 0 || timing >= GenSamplesPerSymbol) {
          UsageError("--timing needs a whole number of samples from 0 to 7, not '%s'", value);
        }
        s.TimingSamples = static_cast<int>(timing);
        break;
      }
      case OptSeed:
        if (!ParseUnsignedArg(value, s.Seed)) {
          UsageError("--seed needs an unsigned whole number, not '%s'", value);
        }
        break;
      default:  // the output's name ("-" is standard output)
        if (options.Path != nullptr) {
          UsageError("more than one output file given: '%s' and '%s'", options.Path, value);
        }
        options.Path = value;
        break;
    }
  }
  if (options.Path == nullptr) UsageError("no output file given");
  if (chain.Format) s.Format = *chain.Format;
  return options;
}

bool SameExtension(const std::string& extension, const char* known) {
  if (extension.size() != std::strlen(known)) return false;
  for (std::size_t i = 0; i < extension.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(extension[i])) != known[i]) return false;
  }
  return true;
}

// Whether libsndfile knows `extension` as one of its containers.
bool LibsndfileExtension(const std::string& extension) {
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO format{};
    format.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &format, sizeof format) == 0 &&
        format.extension != nullptr && SameExtension(extension, format.extension)) {
      return true;
    }
  }
  return false;
}

// The container the output's name asks for: by its extension; WAV for a name
// without one or with one that names no sound file. A sound file's extension
// that is not written here is refused (status 2) rather than given WAV bytes.
int ContainerOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const std::string base = slash != nullptr ? slash + 1 : path;
  const std::size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return SF_FORMAT_WAV;
  const std::string extension = base.substr(dot + 1);
  for (const Container& container : Containers) {
    if (SameExtension(extension, container.Extension)) return container.Format;
  }
  bool sound = LibsndfileExtension(extension);
  for (const char* other : OtherSoundExtensions) sound = sound || SameExtension(extension, other);
  if (sound) {
    UsageError(
        "'%s' names a .%s file, which is not written here; the extension picks the "
        "container: %s",
        path, extension.c_str(), ContainerList);
  }
  return SF_FORMAT_WAV;
}

// libsndfile writes a WAV header with provisional sizes and rewrites it when the
// file is closed, so it refuses a pipe. For standard output and a FIFO the
// recording is therefore written twice through libsndfile's virtual I/O: a first
// pass of the same length captures the final header (the sample data is
// discarded), and the second pass streams the real samples, emitting that header
// in place of the provisional one and dropping the rewrite at close. Memory stays
// flat.
struct PipeSink {
  static constexpr sf_count_t HeaderLimit = 4096;  // bytes kept by the capture pass
  bool Capture = true;
  int Fd = STDOUT_FILENO;
  sf_count_t Position = 0;            // libsndfile's current offset
  sf_count_t Length = 0;              // logical file length
  sf_count_t Emitted = 0;             // bytes already written to Fd (a prefix of the file)
  std::vector<unsigned char> Header;  // capture: bytes below HeaderLimit; stream: the final header
  bool Failed = false;
  int Errno = 0;  // of the first failed write, 0 if none
};

// Writes everything; false with errno set when a write fails.
bool WriteAll(int fd, const unsigned char* data, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = EIO;
      return false;
    }
    data += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

sf_count_t SinkLength(void* user) { return static_cast<PipeSink*>(user)->Length; }
sf_count_t SinkTell(void* user) { return static_cast<PipeSink*>(user)->Position; }
sf_count_t SinkRead(void*, sf_count_t, void*) { return 0; }

sf_count_t SinkSeek(sf_count_t offset, int whence, void* user) {
  auto* sink = static_cast<PipeSink*>(user);
  if (whence == SEEK_CUR) offset += sink->Position;
  if (whence == SEEK_END) offset += sink->Length;
  sink->Position = std::max<sf_count_t>(offset, 0);
  return sink->Position;
}

sf_count_t SinkWrite(const void* data, sf_count_t count, void* user) {
  auto* sink = static_cast<PipeSink*>(user);
  const auto* bytes = static_cast<const unsigned char*>(data);
  const sf_count_t start = sink->Position;
  if (sink->Capture) {
    const sf_count_t end = std::min(start + count, PipeSink::HeaderLimit);
    if (end > start) {
      if (static_cast<sf_count_t>(sink->Header.size()) < end) sink->Header.resize(end);
      std::copy(bytes, bytes + (end - start), sink->Header.begin() + start);
    }
  } else if (start + count > sink->Emitted) {
    if (start > sink->Emitted) {
      sink->Failed = true;  // a hole would have to be filled later: not a stream
    } else {
      const sf_count_t headerLength = static_cast<sf_count_t>(sink->Header.size());
      for (sf_count_t offset = sink->Emitted; offset < start + count && !sink->Failed;) {
        const bool inHeader = offset < headerLength;
        const sf_count_t runEnd = inHeader ? std::min(start + count, headerLength) : start + count;
        const unsigned char* source =
            inHeader ? sink->Header.data() + offset : bytes + (offset - start);
        if (!WriteAll(sink->Fd, source, static_cast<std::size_t>(runEnd - offset))) {
          sink->Failed = true;
          if (sink->Errno == 0) sink->Errno = errno;
        }
        offset = runEnd;
      }
      sink->Emitted = start + count;
    }
  }
  sink->Position = start + count;
  sink->Length = std::max(sink->Length, sink->Position);
  return count;
}

// A file (or a device) written through libsndfile's virtual I/O, so that the
// reason of a failed write (a full disk) is known and said.
struct FileSink {
  int Fd = -1;
  int Errno = 0;  // of the first failed write or seek, 0 if none
};

sf_count_t FileLength(void* user) {
  struct stat status {};
  return fstat(static_cast<FileSink*>(user)->Fd, &status) == 0 ? status.st_size : 0;
}
sf_count_t FileTell(void* user) { return lseek(static_cast<FileSink*>(user)->Fd, 0, SEEK_CUR); }
sf_count_t FileSeek(sf_count_t offset, int whence, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const off_t position = lseek(sink->Fd, offset, whence);
  if (position < 0 && sink->Errno == 0) sink->Errno = errno;
  return position;
}
sf_count_t FileRead(void* data, sf_count_t count, void* user) {
  const ssize_t got = read(static_cast<FileSink*>(user)->Fd, data, static_cast<std::size_t>(count));
  return got < 0 ? 0 : got;
}
sf_count_t FileWrite(const void* data, sf_count_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  if (sink->Errno != 0) return 0;
  if (!WriteAll(sink->Fd, static_cast<const unsigned char*>(data),
                static_cast<std::size_t>(count))) {
    sink->Errno = errno;
    return 0;
  }
  return count;
}

SF_INFO RecordingFormat(int container) {
  SF_INFO info{};
  info.samplerate = SampleRateHz;
  info.channels = 2;
  info.format = container | SF_FORMAT_PCM_16;
  return info;
}

// Writes totalFrames frames from the generator, or silence when generator is null.
bool WriteFrames(SNDFILE* file, SignalGenerator* generator, long long totalFrames) {
  std::vector<int16_t> block(CaptureBlockSamples, 0);
  for (long long left = totalFrames; left > 0;) {
    const long long frames = std::min<long long>(left, BlockFrames);
    std::span<int16_t> part(block.data(), static_cast<std::size_t>(2 * frames));
    if (generator != nullptr) GenerateFrames(*generator, part);
    if (sf_writef_short(file, part.data(), frames) != frames) return false;
    left -= frames;
  }
  return true;
}

// A failed write: a reader that went away (a closed pipe, `| head`) ends the
// program quietly; any other failure is said with its reason.
int WriteFailed(const char* name, int failureErrno, const char* fallback) {
  if (failureErrno == EPIPE) cli::EndForClosedOutput();
  std::fprintf(stderr, "%s: %s: write failed: %s\n", ProgramName, name,
               failureErrno != 0 ? std::strerror(failureErrno) : fallback);
  return ExitWriteFailed;
}

// Opens a FIFO for writing; says so when no reader has it open yet, then waits for one.
int OpenFifo(const char* path) {
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENXIO) {
    std::fprintf(stderr, "%s: %s: waiting for a reader\n", ProgramName, path);
    do {
      fd = open(path, O_WRONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Standard output or a FIFO: a WAV stream (see PipeSink).
int WriteStream(int fd, const char* displayName, SignalGenerator& generator,
                long long totalFrames) {
  SF_VIRTUAL_IO sinkIo{SinkLength, SinkSeek, SinkRead, SinkWrite, SinkTell};
  PipeSink sink;
  sink.Fd = fd;
  SF_INFO captureInfo = RecordingFormat(SF_FORMAT_WAV);
  SNDFILE* capture = sf_open_virtual(&sinkIo, SFM_WRITE, &captureInfo, &sink);
  if (capture == nullptr || !WriteFrames(capture, nullptr, totalFrames) || sf_close(capture) != 0) {
    std::fprintf(stderr, "%s: %s: cannot prepare the WAV header: %s\n", ProgramName, displayName,
                 sf_strerror(capture));
    return ExitWriteFailed;
  }
  const sf_count_t headerLength = sink.Length - 4 * static_cast<sf_count_t>(totalFrames);
  if (headerLength <= 0 || headerLength > static_cast<sf_count_t>(sink.Header.size())) {
    std::fprintf(stderr, "%s: %s: unexpected WAV layout, write to a file instead\n", ProgramName,
                 displayName);
    return ExitWriteFailed;
  }
  sink.Header.resize(static_cast<std::size_t>(headerLength));
  sink.Capture = false;
  sink.Position = sink.Length = sink.Emitted = 0;

  SF_INFO info = RecordingFormat(SF_FORMAT_WAV);
  SNDFILE* file = sf_open_virtual(&sinkIo, SFM_WRITE, &info, &sink);
  if (file == nullptr) return WriteFailed(displayName, sink.Errno, sf_strerror(nullptr));
  const bool written = WriteFrames(file, &generator, totalFrames);
  const bool closed = sf_close(file) == 0;
  if (!written || !closed || sink.Failed) {
    return WriteFailed(displayName, sink.Errno, "the stream could not be written");
  }
  return 0;
}

// A file: made under a temporary name beside it and renamed to it once whole
// (OutputFile), so that a failure (a full disk) leaves neither a partial file nor
// an empty one and an existing file as it was. A device (/dev/null) is written in
// place.
int WriteFile(const char* path, int container, SignalGenerator& generator, long long totalFrames) {
  OutputFile output;
  std::string error;
  FileSink sink;
  if (!output.Create(ResolveOutputTarget(path), path, {}, error, &sink.Fd)) {
    std::fprintf(stderr, "%s: %s\n", ProgramName, error.c_str());
    return ExitWriteFailed;
  }
  if (sink.Fd < 0) {  // a device, written in place
    sink.Fd = open(output.WritePath().c_str(), O_RDWR | O_CLOEXEC);
    if (sink.Fd < 0) sink.Fd = open(output.WritePath().c_str(), O_WRONLY | O_CLOEXEC);
  }
  if (sink.Fd < 0) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", ProgramName, path, std::strerror(errno));
    return ExitWriteFailed;
  }
  SF_VIRTUAL_IO fileIo{FileLength, FileSeek, FileRead, FileWrite, FileTell};
  SF_INFO info = RecordingFormat(container);
  SNDFILE* file = sf_open_virtual(&fileIo, SFM_WRITE, &info, &sink);
  bool ok = file != nullptr;
  char errorText[256] = {};
  if (!ok) std::snprintf(errorText, sizeof errorText, "%s", sf_strerror(nullptr));
  if (ok && !WriteFrames(file, &generator, totalFrames)) {
    std::snprintf(errorText, sizeof errorText, "%s", sf_strerror(file));
    ok = false;
  }
  if (file != nullptr && sf_close(file) != 0) ok = false;
  if (close(sink.Fd) != 0 && sink.Errno == 0) sink.Errno = errno;
  if (!ok || sink.Errno != 0) {
    output.Discard();
    return WriteFailed(path, sink.Errno, errorText[0] != '\0' ? errorText : "unknown error");
  }
  if (!output.Commit(error)) {
    std::fprintf(stderr, "%s: %s\n", ProgramName, error.c_str());
    return ExitWriteFailed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away shows as EPIPE on the next write, not as a signal.
  signal(SIGPIPE, SIG_IGN);
  const GenOptions options = ParseCommandLine(argc, argv);
  const bool toStdout = std::strcmp(options.Path, "-") == 0;
  const char* displayName = toStdout ? "standard output" : options.Path;
  if (toStdout && isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "%s: refusing to write a recording to a terminal\n", ProgramName);
    return ExitBadUsage;
  }
  const int container = toStdout ? SF_FORMAT_WAV : ContainerOf(options.Path);
  struct stat output {};
  const bool toFifo = !toStdout && stat(options.Path, &output) == 0 && S_ISFIFO(output.st_mode);
  if (toFifo && container != SF_FORMAT_WAV) {
    UsageError("'%s' is a FIFO, which takes a WAV stream only; name it without the extension",
               options.Path);
  }

  SignalGenerator generator;
  InitSignalGenerator(generator, options.Signal);
  long long totalFrames = static_cast<long long>(options.Seconds * SampleRateHz + 0.5);
  if (totalFrames < 1) totalFrames = 1;

  int status = 0;
  if (toStdout) {
    status = WriteStream(STDOUT_FILENO, displayName, generator, totalFrames);
  } else if (toFifo) {
    const int fd = OpenFifo(options.Path);
    if (fd < 0) {
      std::fprintf(stderr, "%s: cannot create %s: %s\n", ProgramName, options.Path,
                   std::strerror(errno));
      return ExitWriteFailed;
    }
    status = WriteStream(fd, displayName, generator, totalFrames);
    close(fd);
  } else {
    status = WriteFile(options.Path, container, generator, totalFrames);
  }
  if (status != 0) return status;
  if (generator.ClippedSamples > 0) {
    std::fprintf(stderr, "%s: %s: %zu samples clipped at full scale; lower --amplitude\n",
                 ProgramName, displayName, generator.ClippedSamples);
  }
  return 0;
}
