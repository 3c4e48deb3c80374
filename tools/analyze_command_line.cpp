/*
 * Turns the argument vector into an AnalyzeOptions and decides where the output files land, ending
 * the process when either cannot be done. Options are gathered in one loop, and defaults are
 * filled in afterwards, because the input layout's default depends on whether --raw was given. The
 * output check then compares the resolved targets with the identities of the input's files and
 * with each other. Bad input and failed output leave through helpers that do not return, so
 * callers carry no error path for them.
 */
#include "tools/analyze_command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/program_info.h"
#include "dsp/constants.h"
#include "tools/cli_numbers.h"
#include "tools/cli_options.h"
#include "tools/cli_usage.h"
#include "tools/output_file.h"
#include "tools/recording_input.h"
#include "tools/signal_gen.h"

namespace quillon::analyze {
namespace {

constexpr int ExitWriteFailed = cli::ExitOutputFailed;
constexpr int ExitBadInput = cli::ExitBadUsage;

void PrintUsage(std::FILE* out) {
  // The text is a printf format: its two conversions take ProgramName and the spool limit, and a
  // literal percent sign would have to be doubled. The shift turns bytes into whole MiB, so
  // 1073741824 would print as 1024.
  std::fprintf(
      out,
      "usage: %s [--format iq|qi|if-left|if-right] [--afc off|hold|on] [--step HZ]\n"
      "       [--raw ENCODING:RATE:CHANNELS] [--shift HZ] [--symbols FILE] [--plot FILE.png] FILE\n"
      "  FILE       a recording in any format libsndfile reads (WAV, RF64, W64, FLAC, CAF,\n"
      "             AIFF, ...), 8 to 64-bit integer or floating point, at 1000 Hz to\n"
      "             100 MHz (converted to 45000 Hz); stereo, or mono with --format if-left.\n"
      "             - reads standard input (as is any input that cannot seek): WAV, W64,\n"
      "             AIFF, AU, NIST, IRCAM, PAF, AVR, PVF and MAT5 in PCM, floating point,\n"
      "             u-law or A-law are streamed; other encodings, RF64, CAF, FLAC, Ogg, VOC\n"
      "             and MPEG audio are first copied to a temporary file (in TMPDIR, up to\n"
      "             %lld MiB)\n"
      "  --raw      FILE (or -) holds headerless samples: ENCODING s16le, s16be, s8, u8 or\n"
      "             f32le, RATE 1000 to 10000000 Hz, CHANNELS 1 (an IF, read as if-left) or 2\n"
      "  --shift    complex input (--format iq or qi): moves the signal at +HZ in the band\n"
      "             to its centre before resampling; |HZ| below half the input's rate\n"
      "  --format   input layout (or 0..3), default iq\n"
      "  --afc      frequency control: off, hold or on (or 0..2), default on\n"
      "  --step     manual frequency step in Hz applied at the first block, default 0\n"
      "  --symbols  writes the demodulated symbols of every block to FILE (binary, see\n"
      "             the manual page); - writes them to standard output and prints no table\n"
      "  --plot     draws offset, correction, quality, level, the constellation density\n"
      "             and the band's waterfall into FILE.png\n"
      "  --help, --version  print this text, or the name and version, and exit\n"
      "A value follows its option as the next word or after = (--format iq or --format=iq);\n"
      "-- ends the options.\n"
      "Prints one tab-separated row per 7200-frame block; a summary goes to standard error.\n"
      "Exit status: 0 success, 1 an output could not be written, 2 bad command line or input.\n",
      ProgramName, static_cast<long long>(DefaultSpoolLimitBytes >> 20));
}

// Callers rely on this not returning: they go on to use what they have just checked. The started
// va_list is handed over, and no va_end follows because control does not come back.
[[noreturn]] void UsageError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ExitWithUsageError(ProgramName, ExitBadInput, format, args);
}

}  // namespace

[[noreturn]] void OutputError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", ProgramName, message.c_str());
  std::exit(ExitWriteFailed);
}

[[noreturn]] void WriteFailed(int failureErrno, const std::string& message) {
  // EPIPE gets here as an errno only because main ignores SIGPIPE; otherwise the signal would end
  // the process first.
  if (failureErrno == EPIPE) cli::EndForClosedOutput();
  OutputError(message);
}

// The message is a printf format, so text from elsewhere has to go through "%s", as main does.
// std::exit flushes stdout, so rows still in its buffer come out, but it does not destroy the
// caller's local objects.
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
  enum : int { OptSymbols = cli::FirstProgramOption, OptPlot };
  cli::OptionReader reader(ProgramName, PrintUsage, argc, argv,
                           {cli::FormatOption, cli::AfcOption, cli::StepOption,
                            {"symbols", required_argument, nullptr, OptSymbols},
                            {"plot", required_argument, nullptr, OptPlot},
                            cli::RawOption,
                            cli::ShiftOption});
  AnalyzeOptions options;
  // Holds optionals, so that an option left out can be told from one given with its default value.
  cli::ChainChoices chain;
  for (int id = reader.Next(); id != cli::OptionReader::End; id = reader.Next()) {
    const char* value = reader.Value();
    if (reader.TakeChainOption(id, chain)) continue;
    if (reader.TakeSampleOption(id, options.Samples)) continue;
    switch (id) {
      case OptSymbols:
        options.SymbolsPath = value;
        break;
      case OptPlot:
        // CheckOutputs skips "-" for both options, so letting it through would leave PlotPath set
        // with an empty target.
        if (std::strcmp(value, "-") == 0) UsageError("--plot needs a file name, not '-'");
        options.PlotPath = value;
        break;
      // Any id without a case lands here, so an option added to the reader's list needs its own
      // case, or its value would be taken for the input file.
      default:  // the file; "-" is standard input
        if (options.Path != nullptr) UsageError("more than one input file given");
        options.Path = value;
        break;
    }
  }
  if (options.Path == nullptr) UsageError("no input file given");
  // Headerless mono is an IF in one channel.
  const bool monoRaw = options.Samples.Raw && options.Samples.Raw->Channels == 1;
  // An explicit --format wins: --raw s16le:48000:1 alone gives if-left, but with --format iq it
  // stays iq.
  options.Format = chain.Format.value_or(monoRaw ? FormatIfLeft : FormatIQ);
  // Tested on the settled format, so --shift 5000 with mono --raw is refused even when no --format
  // was typed. A shift of 0 passes with any layout.
  if (options.Samples.ShiftHz != 0 && options.Format != FormatIQ && options.Format != FormatQI) {
    UsageError("--shift takes complex input (--format iq or qi), not --format %s",
               FormatName(options.Format));
  }
  // These fallbacks overwrite the member defaults in AnalyzeOptions, and the usage text states
  // them too, so all three places must agree.
  options.Afc = chain.Afc.value_or(AfcMode::On);
  options.StepHz = chain.StepHz.value_or(0);
  return options;
}

OutputTargets CheckOutputs(const AnalyzeOptions& options, bool tableToStandardOutput,
                           const std::vector<FileIdentity>& input) {
  const bool fromStdin = std::strcmp(options.Path, "-") == 0;
  const char* inputName = fromStdin ? "standard input" : options.Path;
  auto isInput = [&input](const FileIdentity& identity) {
    return std::find(input.begin(), input.end(), identity) != input.end();
  };
  // Each entry points at its field in targets, so the loop below fills the result in place and one
  // set of checks serves both options.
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
  // Equal resolved paths settle the matter without the file having to exist; the identities catch
  // one file under two names, such as hard links.
  if (!targets.Symbols.empty() && !targets.Plot.empty() &&
      (targets.Symbols == targets.Plot ||
       IdentityOfPath(targets.Symbols.c_str()) == IdentityOfPath(targets.Plot.c_str()))) {
    UsageError("--symbols and --plot name the same file %s", options.PlotPath);
  }
  const bool anythingToStandardOutput =
      tableToStandardOutput ||
      (options.SymbolsPath != nullptr && std::strcmp(options.SymbolsPath, "-") == 0);
  struct stat standardOutput {};
  // Only a regular file counts: on a terminal, standard input and output may be the same device,
  // which is harmless. The case caught is appending to the recording with >>, where the output
  // would land in the file being read.
  if (anythingToStandardOutput && fstat(STDOUT_FILENO, &standardOutput) == 0 &&
      S_ISREG(standardOutput.st_mode) && isInput(IdentityOfDescriptor(STDOUT_FILENO))) {
    UsageError("standard output is the recording being read (%s)", inputName);
  }
  return targets;
}

}  // namespace quillon::analyze
