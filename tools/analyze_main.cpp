// quillon-analyze: runs a recording through the receiver's block processing,
// one 7200-frame block at a time, and prints one table row per block.
//
// Exit status: 0 success, 2 bad command line or unusable input.

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "app/block_chain.h"
#include "app/receiver.h"
#include "dsp/constants.h"
#include "dsp/front_end.h"
#include "tools/cli_numbers.h"
#include "tools/signal_gen.h"

namespace {

using namespace quillon;

constexpr const char* ProgramName = "quillon-analyze";
constexpr int ExitBadInput = 2;
constexpr double LongRecordingSeconds = 60.0;  // a progress bar only from this length on
constexpr int MaxStepHz = SampleRateHz / 2;

struct AnalyzeOptions {
  const char* Path = nullptr;
  int Format = FormatIQ;
  AfcMode Afc = AfcMode::On;
  int StepHz = 0;
};

void PrintUsage(std::FILE* out) {
  std::fprintf(
      out,
      "usage: %s [--format iq|qi|if-left|if-right] [--afc off|hold|on] [--step HZ] FILE\n"
      "  FILE      a 45000 Hz stereo recording (WAV, RF64, FLAC, ...); - reads standard input\n"
      "  --format  input layout (or 0..3), default iq\n"
      "  --afc     frequency control: off, hold or on (or 0..2), default on\n"
      "  --step    manual frequency step in Hz applied at the first block, default 0\n"
      "Prints one tab-separated row per 7200-frame block; a summary goes to standard error.\n",
      ProgramName);
}

[[noreturn]] void UsageError(const char* format, ...) {
  std::fprintf(stderr, "%s: ", ProgramName);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, " (try --help)\n");
  std::exit(ExitBadInput);
}

[[noreturn]] void InputError(const char* displayName, const char* format, ...) {
  std::fprintf(stderr, "%s: %s: ", ProgramName, displayName);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::exit(ExitBadInput);
}

bool ParseAfcMode(const char* text, AfcMode& mode) {
  if (std::strcmp(text, "off") == 0 || std::strcmp(text, "0") == 0) {
    mode = AfcMode::Off;
  } else if (std::strcmp(text, "hold") == 0 || std::strcmp(text, "1") == 0) {
    mode = AfcMode::Hold;
  } else if (std::strcmp(text, "on") == 0 || std::strcmp(text, "2") == 0) {
    mode = AfcMode::On;
  } else {
    return false;
  }
  return true;
}

AnalyzeOptions ParseCommandLine(int argc, char** argv) {
  AnalyzeOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const bool isOption = arg[0] == '-' && arg[1] == '-';
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      PrintUsage(stdout);
      std::exit(0);
    }
    if (isOption && arg[2] == '\0') {  // "--": everything after is the file
      if (i + 1 < argc && options.Path == nullptr) options.Path = argv[++i];
      if (i + 1 < argc) UsageError("more than one input file given");
      break;
    }
    if (isOption) {
      if (i + 1 >= argc) UsageError("option %s needs a value", arg);
      const char* value = argv[++i];
      if (std::strcmp(arg, "--format") == 0) {
        options.Format = ParseFormatName(value);
        if (options.Format < 0) {
          UsageError("unknown --format '%s': use iq, qi, if-left, if-right or 0..3", value);
        }
      } else if (std::strcmp(arg, "--afc") == 0) {
        if (!ParseAfcMode(value, options.Afc))
          UsageError("unknown --afc '%s': use off, hold or on", value);
      } else if (std::strcmp(arg, "--step") == 0) {
        long long step = 0;
        if (!ParseIntArg(value, step) || step < -MaxStepHz || step > MaxStepHz) {
          UsageError("--step needs a whole number of Hz from %d to %d, not '%s'", -MaxStepHz,
                     MaxStepHz, value);
        }
        options.StepHz = static_cast<int>(step);
      } else {
        UsageError("unknown option %s", arg);
      }
      continue;
    }
    if (options.Path != nullptr) UsageError("more than one input file given");
    options.Path = arg;
  }
  if (options.Path == nullptr) UsageError("no input file given");
  return options;
}

// Opens the recording; on any problem prints one line naming it and exits 2.
SNDFILE* OpenRecording(const AnalyzeOptions& options, const char* displayName, SF_INFO& info) {
  int fd = 0;
  bool ownDescriptor = false;
  if (std::strcmp(options.Path, "-") != 0) {
    fd = open(options.Path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) InputError(displayName, "cannot open: %s", std::strerror(errno));
    ownDescriptor = true;
  }
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    InputError(displayName, "is a directory, not a recording");
  }

  info = SF_INFO{};
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, ownDescriptor ? SF_TRUE : SF_FALSE);
  if (file == nullptr) {
    InputError(displayName, "not a readable sound file (%s)", sf_strerror(nullptr));
  }
  const bool rateWrong = info.samplerate != SampleRateHz;
  const bool channelsWrong = info.channels != 2;
  if (rateWrong && channelsWrong) {
    InputError(displayName, "has %d Hz with %d channel(s); %d Hz with 2 channels is needed",
               info.samplerate, info.channels, SampleRateHz);
  }
  if (rateWrong) {
    InputError(displayName, "sample rate is %d Hz; %d Hz is needed", info.samplerate, SampleRateHz);
  }
  if (channelsWrong) {
    InputError(displayName, "has %d channel(s); 2 channels (stereo) are needed", info.channels);
  }
  if (info.seekable && info.frames == 0) InputError(displayName, "contains no audio data");
  // Floating-point recordings saturate at full scale, as a sound card would.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return file;
}

// Reads up to `frames` frames; a pipe may deliver them in pieces. Returns the frames read.
sf_count_t ReadFrames(SNDFILE* file, int16_t* to, sf_count_t frames) {
  sf_count_t total = 0;
  while (total < frames) {
    const sf_count_t got = sf_readf_short(file, to + 2 * total, frames - total);
    if (got <= 0) break;
    total += got;
  }
  return total;
}

// Hands out the recording block by block. A file is read several blocks at a time (fewer
// system calls and library calls per block); a pipe one block at a time, so that each
// row appears as soon as its audio has arrived.
class BlockReader {
 public:
  BlockReader(SNDFILE* file, bool seekable)
      : file_(file),
        batchFrames_(seekable ? FileBatchBlocks * BlockFrames : BlockFrames),
        buffer_(2 * static_cast<std::size_t>(batchFrames_)) {}

  // Points `block` at the next frames, up to one block of them; returns how many. Fewer
  // than a block: the recording ended there (or could not be read further).
  sf_count_t Next(const int16_t*& block) {
    if (position_ == available_ && !ended_) {
      available_ = ReadFrames(file_, buffer_.data(), batchFrames_);
      position_ = 0;
      ended_ = available_ < batchFrames_;
    }
    const sf_count_t frames = std::min<sf_count_t>(BlockFrames, available_ - position_);
    block = buffer_.data() + 2 * position_;
    position_ += frames;
    return frames;
  }

 private:
  static constexpr int FileBatchBlocks = 16;  // 460 KB
  SNDFILE* file_;
  sf_count_t batchFrames_;
  std::vector<int16_t> buffer_;
  sf_count_t available_ = 0;  // frames in buffer_
  sf_count_t position_ = 0;   // the next frame to hand out
  bool ended_ = false;        // the last read came back short
};

struct ProgressBar {
  bool Enabled = false;
  sf_count_t TotalBlocks = 0;
  int ShownPercent = -1;

  void Update(sf_count_t blocksDone) {
    if (!Enabled || TotalBlocks <= 0) return;
    const int percent = static_cast<int>(100 * blocksDone / TotalBlocks);
    if (percent == ShownPercent) return;
    ShownPercent = percent;
    constexpr int Width = 40;
    char bar[Width + 1];
    const int filled = percent * Width / 100;
    for (int i = 0; i < Width; ++i) bar[i] = i < filled ? '#' : '.';
    bar[Width] = '\0';
    std::fprintf(stderr, "\r[%s] %3d %%", bar, percent);
    std::fflush(stderr);
  }
  void Clear() {
    if (Enabled && ShownPercent >= 0) std::fprintf(stderr, "\r%*s\r", 48, "");
  }
};

void PrintHeader() {
  std::printf(
      "block\toffset_estimate_hz\tblock_offset_hz\tsync_count\tquality\tsignal_level\t"
      "sample_phase\tsync_offset\tcarrier_phase\n");
}

}  // namespace

int main(int argc, char** argv) {
  const AnalyzeOptions options = ParseCommandLine(argc, argv);
  const bool fromStdin = std::strcmp(options.Path, "-") == 0;
  const char* displayName = fromStdin ? "standard input" : options.Path;

  SF_INFO info{};
  SNDFILE* file = OpenRecording(options, displayName, info);

  // Everything the chain works in is created here, once; the block loop allocates nothing.
  auto buffers = std::make_unique<SampleBuffers>();
  ReceiverState state{};
  ChainState chain{};
  ChainSetup setup{};
  BuildChainSetup(setup);
  chain.AfcMode = options.Afc;
  chain.InputFormat = options.Format;
  state.PendingStepHz = options.StepHz;
  BlockResult result{};
  BlockReader reader(file, info.seekable != 0);

  static char outputBuffer[1 << 16];
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);

  ProgressBar progress;
  progress.Enabled = isatty(STDERR_FILENO) && info.seekable &&
                     info.frames >= static_cast<sf_count_t>(LongRecordingSeconds * SampleRateHz);
  progress.TotalBlocks = info.frames / BlockFrames;

  sf_count_t blocks = 0, framesRead = 0, leftoverFrames = 0, blocksWithBothWords = 0;
  long long qualitySum = 0;
  int captureNext = 0;
  bool headerPrinted = false;
  for (;;) {
    const int16_t* block = nullptr;
    const sf_count_t got = reader.Next(block);
    framesRead += got;
    // The header waits for the first audio data, so that rejected input prints no table.
    if (got > 0 && !headerPrinted) {
      PrintHeader();
      headerPrinted = true;
    }
    if (got < BlockFrames) {
      leftoverFrames = got;
      break;
    }
    captureNext ^= 1;
    const CaptureBlock capture{std::span(block, CaptureBlockSamples), options.Format,
                               options.Format};
    RunBlock(capture, captureNext, *buffers, state, chain, setup, result);
    if (result.DemodulatorFailed) {
      progress.Clear();
      InputError(displayName, "block %lld: the demodulator failed: %s",
                 static_cast<long long>(blocks), result.DemodulatorFault);
    }
    std::printf("%lld\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", static_cast<long long>(blocks),
                result.OffsetEstimateHz, result.CorrectionHz, result.SyncCount,
                result.QualityPercent, result.SignalLevel, result.SamplePhase, result.SyncOffset,
                result.CarrierPhase);

    if (result.SyncCount == 2) ++blocksWithBothWords;
    qualitySum += result.QualityPercent;
    ++blocks;
    progress.Update(blocks);
  }
  progress.Clear();

  const int readError = sf_error(file);
  char readErrorText[256] = {};
  if (readError != 0) std::snprintf(readErrorText, sizeof readErrorText, "%s", sf_strerror(file));
  sf_close(file);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: cannot write the table: %s\n", ProgramName, std::strerror(errno));
    return 1;
  }
  if (readError != 0 && framesRead == 0) InputError(displayName, "%s", readErrorText);
  if (framesRead == 0) InputError(displayName, "contains no audio data");

  const double seconds = static_cast<double>(framesRead) / SampleRateHz;
  std::fprintf(stderr,
               "%s: %s: %lld blocks, %.2f s of signal, both sync words in %.1f %% of blocks, "
               "mean quality %.1f, %lld frames after the last whole block\n",
               ProgramName, displayName, static_cast<long long>(blocks), seconds,
               blocks > 0 ? 100.0 * static_cast<double>(blocksWithBothWords) / blocks : 0.0,
               blocks > 0 ? static_cast<double>(qualitySum) / blocks : 0.0,
               static_cast<long long>(leftoverFrames));
  // The rows printed so far stand; the status tells that the recording is damaged.
  if (readError != 0) InputError(displayName, "reading stopped early: %s", readErrorText);
  if (info.seekable && framesRead < info.frames) {
    InputError(displayName,
               "damaged or cut short: %lld of the %lld frames its header declares could be read",
               static_cast<long long>(framesRead), static_cast<long long>(info.frames));
  }
  return 0;
}
