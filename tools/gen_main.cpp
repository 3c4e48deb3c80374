// quillon-gen: writes a reproducible test recording of the air interface as a
// 16-bit PCM WAV file at 45000 frames/s, stereo.
//
// Exit status: 0 success, 1 the output could not be written, 2 bad command line.

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/program_info.h"
#include "dsp/constants.h"
#include "tools/cli_numbers.h"
#include "tools/cli_usage.h"
#include "tools/signal_gen.h"

namespace {

using namespace quillon;

constexpr const char* ProgramName = "quillon-gen";
constexpr int ExitWriteFailed = 1;
constexpr int ExitBadUsage = 2;
// A plain WAV file stays below 4 GiB up to about 6.6 hours at 4 bytes per frame.
constexpr double MaxSeconds = 6.0 * 3600.0;
constexpr double MaxOffsetHz = 10000.0;
constexpr double MinEsN0Db = -30.0;
constexpr double MaxEsN0Db = 200.0;

void PrintUsage(std::FILE* out) {
  std::fprintf(
      out,
      "usage: %s [options] OUT.wav   (- writes to standard output)\n"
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
      "  --help, --version  print this text, or the name and version, and exit\n",
      ProgramName, MaxSeconds, MaxOffsetHz, MinEsN0Db, MaxEsN0Db);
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
  GenOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (const InfoOption info = ClassifyInfoOption(arg); info != InfoOption::None) {
      std::exit(AnswerInfoOption(info, ProgramName, PrintUsage));
    }
    if (arg[0] == '-' && arg[1] == '-') {
      if (i + 1 >= argc) UsageError("option %s needs a value", arg);
      const char* value = argv[++i];
      SignalOptions& s = options.Signal;
      if (std::strcmp(arg, "--seconds") == 0) {
        options.Seconds = DoubleOption(arg, value, 0.0, MaxSeconds, false);
      } else if (std::strcmp(arg, "--format") == 0) {
        s.Format = ParseFormatName(value);
        if (s.Format < 0) {
          UsageError("unknown --format '%s': use iq, qi, if-left, if-right or 0..3", value);
        }
      } else if (std::strcmp(arg, "--offset") == 0) {
        s.OffsetHz = DoubleOption(arg, value, -MaxOffsetHz, MaxOffsetHz, true);
      } else if (std::strcmp(arg, "--phase") == 0) {
        s.PhaseDeg = DoubleOption(arg, value, -1e6, 1e6, true);
      } else if (std::strcmp(arg, "--esn0") == 0) {
        s.EsN0Db = DoubleOption(arg, value, MinEsN0Db, MaxEsN0Db, true);
        s.AddNoise = true;
      } else if (std::strcmp(arg, "--amplitude") == 0) {
        s.Amplitude = DoubleOption(arg, value, 0.0, 1.0, false);
      } else if (std::strcmp(arg, "--rolloff") == 0) {
        s.Rolloff = DoubleOption(arg, value, 0.0, 1.0, true);
      } else if (std::strcmp(arg, "--timing") == 0) {
        long long timing = -1;
        if (!ParseIntArg(value, timing) || timing < 0 || timing >= GenSamplesPerSymbol) {
          UsageError("--timing needs a whole number of samples from 0 to 7, not '%s'", value);
        }
        s.TimingSamples = static_cast<int>(timing);
      } else if (std::strcmp(arg, "--seed") == 0) {
        if (!ParseUnsignedArg(value, s.Seed)) {
          UsageError("--seed needs an unsigned whole number, not '%s'", value);
        }
      } else {
        UsageError("unknown option %s", arg);
      }
      continue;
    }
    if (options.Path != nullptr) UsageError("more than one output file given");
    options.Path = arg;
  }
  if (options.Path == nullptr) UsageError("no output file given");
  return options;
}

// libsndfile writes a WAV header with provisional sizes and rewrites it when the
// file is closed, so it refuses a pipe. For standard output the recording is
// therefore written twice through libsndfile's virtual I/O: a first pass of the
// same length captures the final header (the sample data is discarded), and the
// second pass streams the real samples, emitting that header in place of the
// provisional one and dropping the rewrite at close. Memory stays flat.
struct PipeSink {
  static constexpr sf_count_t HeaderLimit = 4096;  // bytes kept by the capture pass
  bool Capture = true;
  int Fd = STDOUT_FILENO;
  sf_count_t Position = 0;            // libsndfile's current offset
  sf_count_t Length = 0;              // logical file length
  sf_count_t Emitted = 0;             // bytes already written to Fd (a prefix of the file)
  std::vector<unsigned char> Header;  // capture: bytes below HeaderLimit; stream: the final header
  bool Failed = false;
};

bool WriteAll(int fd, const unsigned char* data, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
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

SF_INFO RecordingFormat() {
  SF_INFO info{};
  info.samplerate = SampleRateHz;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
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

}  // namespace

int main(int argc, char** argv) {
  const GenOptions options = ParseCommandLine(argc, argv);
  const bool toStdout = std::strcmp(options.Path, "-") == 0;
  const char* displayName = toStdout ? "standard output" : options.Path;
  if (toStdout && isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "%s: refusing to write a recording to a terminal\n", ProgramName);
    return ExitBadUsage;
  }

  SignalGenerator generator;
  InitSignalGenerator(generator, options.Signal);
  long long totalFrames = static_cast<long long>(options.Seconds * SampleRateHz + 0.5);
  if (totalFrames < 1) totalFrames = 1;

  SF_VIRTUAL_IO sinkIo{SinkLength, SinkSeek, SinkRead, SinkWrite, SinkTell};
  PipeSink sink;
  if (toStdout) {
    SF_INFO captureInfo = RecordingFormat();
    SNDFILE* capture = sf_open_virtual(&sinkIo, SFM_WRITE, &captureInfo, &sink);
    if (capture == nullptr || !WriteFrames(capture, nullptr, totalFrames) ||
        sf_close(capture) != 0) {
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
  }

  SF_INFO info = RecordingFormat();
  SNDFILE* file = toStdout ? sf_open_virtual(&sinkIo, SFM_WRITE, &info, &sink)
                           : sf_open(options.Path, SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "%s: %s: cannot create: %s\n", ProgramName, displayName,
                 sf_strerror(nullptr));
    return ExitWriteFailed;
  }
  const bool written = WriteFrames(file, &generator, totalFrames);
  char errorText[256] = {};
  if (!written) std::snprintf(errorText, sizeof errorText, "%s", sf_strerror(file));
  const bool closed = sf_close(file) == 0;
  if (!written || !closed || sink.Failed) {
    std::fprintf(stderr, "%s: %s: write failed%s%s\n", ProgramName, displayName,
                 errorText[0] ? ": " : "", errorText);
    return ExitWriteFailed;
  }
  if (generator.ClippedSamples > 0) {
    std::fprintf(stderr, "%s: %s: %zu samples clipped at full scale; lower --amplitude\n",
                 ProgramName, displayName, generator.ClippedSamples);
  }
  return 0;
}
