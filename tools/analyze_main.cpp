// quillon-analyze: runs a recording through the receiver's block processing,
// one 7200-frame block at a time, and prints one table row per block; on request it
// also writes the demodulated symbols (--symbols) and a picture (--plot).
//
// Exit status: 0 success, 1 an output could not be written, 2 bad command line or
// unusable input.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "app/program_info.h"
#include "app/receiver_chain.h"
#include "dsp/constants.h"
#include "dsp/front_end.h"
#include "dsp/spectrum.h"
#include "tools/analysis_plot.h"
#include "tools/block_table.h"
#include "tools/cli_names.h"
#include "tools/cli_numbers.h"
#include "tools/cli_usage.h"
#include "tools/gap_marks.h"
#include "tools/output_file.h"
#include "tools/progress_bar.h"
#include "tools/recording_input.h"
#include "tools/signal_gen.h"
#include "tools/symbol_writer.h"

namespace {

using namespace quillon;

constexpr const char* ProgramName = "quillon-analyze";
constexpr int ExitWriteFailed = 1;
constexpr int ExitBadInput = 2;
constexpr int MaxStepHz = SampleRateHz / 2;

struct AnalyzeOptions {
  const char* Path = nullptr;
  int Format = FormatIQ;
  AfcMode Afc = AfcMode::On;
  int StepHz = 0;
  const char* SymbolsPath = nullptr;  // --symbols; "-" is standard output
  const char* PlotPath = nullptr;     // --plot
};

void PrintUsage(std::FILE* out) {
  std::fprintf(
      out,
      "usage: %s [--format iq|qi|if-left|if-right] [--afc off|hold|on] [--step HZ]\n"
      "       [--symbols FILE] [--plot FILE.png] FILE\n"
      "  FILE       a recording in any format libsndfile reads (WAV, RF64, W64, FLAC, CAF,\n"
      "             AIFF, ...), 8 to 64-bit integer or floating point, at 1000 Hz to\n"
      "             100 MHz (converted to 45000 Hz); stereo, or mono with --format if-left.\n"
      "             - reads standard input (as is any input that cannot seek): WAV, W64,\n"
      "             AIFF, AU, NIST, IRCAM, PAF, AVR, PVF and MAT5 in PCM, floating point,\n"
      "             u-law or A-law are streamed; other encodings, RF64, CAF, FLAC, Ogg, VOC\n"
      "             and MPEG audio are first copied to a temporary file (in TMPDIR, up to\n"
      "             %lld MiB)\n"
      "  --format   input layout (or 0..3), default iq\n"
      "  --afc      frequency control: off, hold or on (or 0..2), default on\n"
      "  --step     manual frequency step in Hz applied at the first block, default 0\n"
      "  --symbols  writes the demodulated symbols of every block to FILE (binary, see\n"
      "             the manual page); - writes them to standard output and prints no table\n"
      "  --plot     draws offset, correction, quality, level, the constellation density\n"
      "             and the band's waterfall into FILE.png\n"
      "  --help, --version  print this text, or the name and version, and exit\n"
      "Prints one tab-separated row per 7200-frame block; a summary goes to standard error.\n"
      "Exit status: 0 success, 1 an output could not be written, 2 bad command line or input.\n",
      ProgramName, static_cast<long long>(DefaultSpoolLimitBytes >> 20));
}

[[noreturn]] void UsageError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ExitWithUsageError(ProgramName, ExitBadInput, format, args);
}

[[noreturn]] void OutputError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", ProgramName, message.c_str());
  std::exit(ExitWriteFailed);
}

// A failed write: a reader that went away (a closed pipe, `| head`) ends the program
// quietly with status 1; any other failure says which output and why.
[[noreturn]] void WriteFailed(int failureErrno, const std::string& message) {
  if (failureErrno == EPIPE) std::exit(ExitWriteFailed);
  OutputError(message);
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

AnalyzeOptions ParseCommandLine(int argc, char** argv) {
  AnalyzeOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const bool isOption = arg[0] == '-' && arg[1] == '-';
    if (const InfoOption info = ClassifyInfoOption(arg); info != InfoOption::None) {
      std::exit(AnswerInfoOption(info, ProgramName, PrintUsage));
    }
    // "-" is standard input; any other word that begins with one dash is an option
    // this program does not have (a file of that name is given after "--" or as ./-x).
    if (arg[0] == '-' && arg[1] != '-' && arg[1] != '\0') {
      UsageError("unknown option %s", arg);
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
        if (!ParseAfcMode(value, options.Afc)) {
          UsageError("unknown --afc '%s': use off, hold or on", value);
        }
      } else if (std::strcmp(arg, "--symbols") == 0) {
        options.SymbolsPath = value;
      } else if (std::strcmp(arg, "--plot") == 0) {
        if (std::strcmp(value, "-") == 0) UsageError("--plot needs a file name, not '-'");
        options.PlotPath = value;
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

// What the summary adds for recordings that are not 45000 Hz stereo integer.
std::string ConversionNotes(const RecordingFacts& facts, const RecordingInput& input) {
  std::string notes;
  char text[160];
  if (facts.Channels == 1) notes += "; mono, read as the IF in the left channel";
  if (facts.Resampled) {
    std::snprintf(text, sizeof text, "; resampled from %d Hz to %d Hz (libsoxr, high quality)",
                  facts.SampleRateHz, SampleRateHz);
    notes += text;
  }
  if (facts.FloatingPoint || facts.Resampled) {
    std::snprintf(text, sizeof text, "; %lld samples clipped to 16 bits",
                  static_cast<long long>(input.ClippedSamples()));
    notes += text;
  }
  if (input.InvalidSamples() > 0) {
    std::snprintf(text, sizeof text, "; %lld samples were not numbers and read as 0",
                  static_cast<long long>(input.InvalidSamples()));
    notes += text;
  }
  return notes;
}

// Where --symbols and --plot land (ResolveOutputTarget); empty for none and for "-".
struct OutputTargets {
  std::string Symbols, Plot;
};

// Refuses an output that would destroy the recording (the same file, also through a
// link or a descriptor's name such as /dev/fd/3) or wait for ever (a FIFO), and two
// outputs that land on the same file. Run before the recording is opened, so that
// nothing is read in vain, and again once it is open, against the files it is read
// through (`input`): a descriptor's name means another file once the input has taken
// that descriptor.
OutputTargets CheckOutputs(const AnalyzeOptions& options, bool tableToStandardOutput,
                           const std::vector<FileIdentity>& input) {
  const bool fromStdin = std::strcmp(options.Path, "-") == 0;
  const char* inputName = fromStdin ? "standard input" : options.Path;
  auto isInput = [&input](const FileIdentity& identity) {
    return std::find(input.begin(), input.end(), identity) != input.end();
  };
  struct Output {
    const char* option;
    const char* path;
    std::string* target;
  };
  OutputTargets targets;
  const Output outputs[] = {{"--symbols", options.SymbolsPath, &targets.Symbols},
                            {"--plot", options.PlotPath, &targets.Plot}};
  for (const Output& output : outputs) {
    if (output.path == nullptr || std::strcmp(output.path, "-") == 0) continue;
    *output.target = ResolveOutputTarget(output.path);
    const char* target = output.target->c_str();
    if (IsFifo(target)) {
      UsageError("%s %s is a FIFO; give a regular file (or --symbols - and a pipe)",
                 output.option, output.path);
    }
    if (isInput(IdentityOfPath(target))) {
      UsageError("%s %s is the recording being read (%s); give another file", output.option,
                 output.path, inputName);
    }
  }
  if (!targets.Symbols.empty() && !targets.Plot.empty() &&
      (targets.Symbols == targets.Plot ||
       IdentityOfPath(targets.Symbols.c_str()) == IdentityOfPath(targets.Plot.c_str()))) {
    UsageError("--symbols and --plot name the same file %s", options.PlotPath);
  }
  const bool anythingToStandardOutput =
      tableToStandardOutput ||
      (options.SymbolsPath != nullptr && std::strcmp(options.SymbolsPath, "-") == 0);
  struct stat standardOutput {};
  if (anythingToStandardOutput && fstat(STDOUT_FILENO, &standardOutput) == 0 &&
      S_ISREG(standardOutput.st_mode) && isInput(IdentityOfDescriptor(STDOUT_FILENO))) {
    UsageError("standard output is the recording being read (%s)", inputName);
  }
  return targets;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is written to standard output.
  static char outputBuffer[1 << 16];
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  // A reader that goes away is seen as a failed write (EPIPE), not as a signal.
  signal(SIGPIPE, SIG_IGN);

  const AnalyzeOptions options = ParseCommandLine(argc, argv);
  const bool fromStdin = std::strcmp(options.Path, "-") == 0;
  const char* displayName = fromStdin ? "standard input" : options.Path;
  const bool printTable =
      options.SymbolsPath == nullptr || std::strcmp(options.SymbolsPath, "-") != 0;
  CheckOutputs(options, printTable,
               {fromStdin ? IdentityOfDescriptor(STDIN_FILENO) : IdentityOfPath(options.Path)});

  RecordingInput input;
  RecordingOpenOptions openOptions;
  openOptions.InputFormat = options.Format;
  std::string error;
  if (!input.Open(options.Path, openOptions, error)) InputError(displayName, "%s", error.c_str());
  const RecordingFacts& facts = input.Facts();
  // The outputs' places are fixed now, against the recording as it was opened.
  const OutputTargets targets = CheckOutputs(options, printTable, input.OpenedFiles());
  // Where the receiver's recording says that the input stopped.
  const std::vector<BlockGap> gaps =
      fromStdin ? std::vector<BlockGap>() : ReadGapMarks(options.Path, facts.SampleRateHz);

  // The outputs are created once the input is known to be usable, under temporary names
  // that become theirs only when the analysis succeeds.
  SymbolWriter symbols;
  OutputFile symbolsFile, plotFile;
  if (options.SymbolsPath != nullptr) {
    const bool toStandardOutput = std::strcmp(options.SymbolsPath, "-") == 0;
    if (!toStandardOutput &&
        !symbolsFile.Create(targets.Symbols, options.SymbolsPath, input.OpenedFiles(), error)) {
      OutputError(error);
    }
    const char* writePath =
        toStandardOutput ? options.SymbolsPath : symbolsFile.WritePath().c_str();
    if (!symbols.Open(writePath, error, options.SymbolsPath)) OutputError(error);
  }
  std::unique_ptr<AnalysisPlotData> plot;
  std::unique_ptr<SpectrumState> spectrum;  // the waterfall of the picture
  std::unique_ptr<SpectrumResult> spectrumRow;
  AnalysisPlotter plotter;
  if (options.PlotPath != nullptr) {
    if (!plotter.Load(error)) OutputError(error);
    // Found out now rather than after a long analysis: the picture's file can be made.
    if (!plotFile.Create(targets.Plot, options.PlotPath, input.OpenedFiles(), error)) {
      OutputError(error);
    }
    plot = std::make_unique<AnalysisPlotData>();
    spectrum = std::make_unique<SpectrumState>();
    spectrumRow = std::make_unique<SpectrumResult>();
    for (const BlockGap& gap : gaps) plot->AddGap({gap.Block, gap.Milliseconds});
  }
  BlockTableWriter table(stdout, "standard output");

  // Everything the block loop works in, created once, so that it allocates nothing.
  ReceiverChain chain;
  BuildReceiverChain(chain, ChainOptions{options.Format, options.Afc, options.StepHz});
  if (spectrum) PrepareSpectrum(*spectrum, chain.Setup.Filter);
  BlockResult row{};

  ProgressBar progress(stderr, isatty(STDERR_FILENO) != 0, facts.Frames, facts.SampleRateHz);
  auto stopOnWriteFailure = [&]() {
    if (table.Failed()) {
      progress.Clear();
      WriteFailed(table.FailureErrno(), table.FailureMessage());
    }
    if (symbols.Failed()) {
      progress.Clear();
      WriteFailed(symbols.FailureErrno(), symbols.FailureMessage());
    }
  };

  int64_t blocks = 0, framesRead = 0, leftoverFrames = 0, blocksWithBothWords = 0;
  long long qualitySum = 0;
  bool headerPrinted = false;
  for (;;) {
    const int16_t* block = nullptr;
    const int64_t got = input.Next(block);
    framesRead += got;
    // The header waits for the first audio data, so that rejected input prints no table.
    if (got > 0 && !headerPrinted && printTable) {
      table.WriteHeader();
      headerPrinted = true;
    }
    if (got < BlockFrames) {
      leftoverFrames = got;
      break;
    }
    RunRecordedBlock(chain, blocks, std::span(block, CaptureBlockSamples), row);
    if (row.DemodulatorFailed) {
      progress.Clear();
      InputError(displayName, "block %lld: the demodulator failed: %s",
                 static_cast<long long>(blocks), row.DemodulatorFault);
    }
    if (printTable) table.WriteRow(blocks, row);
    if (symbols.IsOpen()) symbols.Write(blocks, chain.Buffers->PackedSymbols);
    // A stream (a pipe from a receiving program) hands each block on as it is analyzed;
    // a file keeps the large output buffers.
    if (facts.Streamed) {
      if (printTable) table.Flush();
      if (symbols.IsOpen()) symbols.Flush();
    }
    stopOnWriteFailure();
    if (plot) {
      plot->AddBlock(
          {row.OffsetEstimateHz, row.CorrectionHz, static_cast<int16_t>(row.QualityPercent),
           static_cast<int16_t>(row.SignalLevel)},
          chain.Buffers->ConstellationI, chain.Buffers->ConstellationQ);
      // The band as the spectrum window would show it: the block's baseband window.
      SpectrumStep(*spectrum, chain.Setup.Tables, chain.Buffers->BaseI, chain.Buffers->BaseQ,
                   chain.Chain.InputFormat, row.OffsetEstimateHz, row.CorrectionHz,
                   *spectrumRow);
      plot->AddSpectrumRow(spectrumRow->RowDb);
    }

    if (row.SyncCount == 2) ++blocksWithBothWords;
    qualitySum += row.QualityPercent;
    ++blocks;
    progress.Update(input.InputFramesRead());
  }
  progress.Clear();

  const std::string readError = input.ReadError();
  const int64_t inputFrames = input.InputFramesRead();
  input.Close();
  if (printTable) table.Flush();
  stopOnWriteFailure();
  if (!symbols.Finish(error)) WriteFailed(symbols.FailureErrno(), error);
  if (!readError.empty() && framesRead == 0) InputError(displayName, "%s", readError.c_str());
  if (framesRead == 0) InputError(displayName, "contains no audio data");

  const double seconds = static_cast<double>(framesRead) / SampleRateHz;
  const double bothWordsPercent =
      blocks > 0 ? 100.0 * static_cast<double>(blocksWithBothWords) / static_cast<double>(blocks)
                 : 0.0;
  const double meanQuality =
      blocks > 0 ? static_cast<double>(qualitySum) / static_cast<double>(blocks) : 0.0;
  std::string notes = ConversionNotes(facts, input) + GapSummary(gaps);
  // A header that declares more than the file holds: the recording was cut short. What is
  // there is good, so the rows stand and the status stays 0.
  if (readError.empty() && facts.DeclaredFrames > inputFrames) {
    char text[240];
    const int64_t missing = facts.DeclaredFrames - inputFrames;
    std::snprintf(text, sizeof text,
                  "; cut short: its header declares %lld frames (%.2f s), %lld frames "
                  "(%.2f s) of them are missing",
                  static_cast<long long>(facts.DeclaredFrames),
                  static_cast<double>(facts.DeclaredFrames) / facts.SampleRateHz,
                  static_cast<long long>(missing),
                  static_cast<double>(missing) / facts.SampleRateHz);
    notes += text;
  } else if (readError.empty() && facts.DeclaredDataBytes > facts.HeldDataBytes) {
    // An encoding whose bytes do not tell its frames: the cut is told in bytes.
    char text[200];
    std::snprintf(text, sizeof text,
                  "; cut short: its header declares %lld bytes of audio data, the file holds "
                  "%lld of them",
                  static_cast<long long>(facts.DeclaredDataBytes),
                  static_cast<long long>(facts.HeldDataBytes));
    notes += text;
  } else if (!facts.LengthUnchecked.empty() && !facts.LengthUnknown &&
             !(facts.Frames >= 0 && inputFrames < facts.Frames)) {
    notes += "; its length could not be checked (" + facts.LengthUnchecked + ")";
  }
  std::fprintf(stderr,
               "%s: %s: %lld blocks, %.2f s of signal, both sync words in %.1f %% of blocks, "
               "mean quality %.1f, %lld frames after the last whole block%s\n",
               ProgramName, displayName, static_cast<long long>(blocks), seconds, bothWordsPercent,
               meanQuality, static_cast<long long>(leftoverFrames), notes.c_str());
  if (plot) {
    char subtitle[200];
    std::snprintf(subtitle, sizeof subtitle,
                  "%lld blocks, %.2f s, both sync words in %.1f %% of blocks, mean quality %.1f%s",
                  static_cast<long long>(blocks), seconds, bothWordsPercent, meanQuality,
                  facts.Resampled ? ", resampled to 45000 Hz" : "");
    if (!plotter.Write(*plot, std::string(ProgramName) + ": " + displayName, subtitle,
                       plotFile.WritePath().c_str(), error)) {
      // The message names the file the user gave, not the temporary one.
      const std::string& written = plotFile.WritePath();
      for (std::size_t at = error.find(written); at != std::string::npos;
           at = error.find(written, at + std::strlen(options.PlotPath))) {
        error.replace(at, written.size(), options.PlotPath);
      }
      OutputError(error);
    }
  }
  // The outputs take their names only when the whole recording was read: a damaged one
  // ends with status 2 below, and its outputs' temporary files are removed on the way out.
  const bool damaged = !readError.empty() || facts.LengthUnknown ||
                       (facts.Frames >= 0 && inputFrames < facts.Frames);
  if (!damaged && (!symbolsFile.Commit(error) || !plotFile.Commit(error))) OutputError(error);
  // The rows printed so far stand; the status tells that the recording is damaged.
  if (!readError.empty()) InputError(displayName, "reading stopped early: %s", readError.c_str());
  if (facts.LengthUnknown) {
    InputError(displayName,
               "damaged or cut short: its length could not be found, and %lld frames could "
               "be read",
               static_cast<long long>(inputFrames));
  }
  if (facts.Frames >= 0 && inputFrames < facts.Frames) {
    InputError(displayName,
               "damaged or cut short: %lld of the %lld frames its header declares could be read",
               static_cast<long long>(inputFrames), static_cast<long long>(facts.Frames));
  }
  return 0;
}
