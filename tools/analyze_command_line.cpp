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
#include "tools/cli_names.h"
#include "tools/cli_numbers.h"
#include "tools/cli_usage.h"
#include "tools/output_file.h"
#include "tools/recording_input.h"
#include "tools/signal_gen.h"

namespace quillon::analyze {
namespace {

constexpr int ExitWriteFailed = 1;
constexpr int ExitBadInput = 2;
constexpr int MaxStepHz = SampleRateHz / 2;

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

}  // namespace

[[noreturn]] void OutputError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", ProgramName, message.c_str());
  std::exit(ExitWriteFailed);
}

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

}  // namespace quillon::analyze
