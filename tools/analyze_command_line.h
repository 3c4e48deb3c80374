#pragma once
// quillon-analyze's command line: the options, the usage text, the one-line
// messages and exit statuses of bad input and failed output, and the checks
// that no output destroys the recording or waits for ever.

#include <optional>
#include <string>
#include <vector>

#include "app/receiver.h"
#include "dsp/front_end.h"
#include "tools/file_identity.h"
#include "tools/cli_options.h"
#include "tools/raw_format.h"

namespace quillon::analyze {

inline constexpr const char* ProgramName = "quillon-analyze";

struct AnalyzeOptions {
  const char* Path = nullptr;
  int Format = FormatIQ;
  AfcMode Afc = AfcMode::On;
  int StepHz = 0;
  const char* SymbolsPath = nullptr;  // --symbols; "-" is standard output
  const char* PlotPath = nullptr;     // --plot
  cli::SampleChoices Samples;         // --raw (FILE holds headerless samples), --shift
};

// Reads the command line. --help and --version are answered here; a bad
// command line ends the program with a one-line message and status 2.
AnalyzeOptions ParseCommandLine(int argc, char** argv);

// An output that cannot be written: the message, status 1.
[[noreturn]] void OutputError(const std::string& message);

// A failed write: a reader that went away (a closed pipe, `| head`) ends the program
// quietly with status 1; any other failure says which output and why.
[[noreturn]] void WriteFailed(int failureErrno, const std::string& message);

// An input that cannot be used: "quillon-analyze: NAME: " and the message, status 2.
[[noreturn]] void InputError(const char* displayName, const char* format, ...);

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
                           const std::vector<FileIdentity>& input);

}  // namespace quillon::analyze
