#pragma once
// The tools' command lines (quillon-analyze, quillon-gen, quillon-monitor),
// read with getopt_long: every long option takes `--name=value` as well as
// `--name value`, "--" ends the options, and a bad command line is one line on
// standard error, "NAME: what is wrong (try --help)", with exit status 2.
// Here too the options the analyzer and the monitor share: with the receiver's
// chain, --format, --afc and --step, and for their samples, --raw and --shift:
// their entries, values, limits and words.

#include <getopt.h>

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <vector>

#include "app/receiver.h"
#include "dsp/constants.h"
#include "tools/raw_format.h"

namespace quillon::cli {

// The tools' exit statuses: an output that could not be written (also a reader
// that went away, see EndForClosedOutput) and a bad command line.
inline constexpr int ExitOutputFailed = 1;
inline constexpr int ExitBadUsage = 2;

// A manual step reaches at most half the sample rate either way.
inline constexpr int MaxStepHz = SampleRateHz / 2;

// Identifiers of long options without a short letter: above every character.
enum SharedOption : int { OptFormat = 0x100, OptAfc, OptStep, OptRaw, OptShift };
// Where a program's own identifiers begin.
inline constexpr int FirstProgramOption = 0x200;

inline constexpr option FormatOption{"format", required_argument, nullptr, OptFormat};
inline constexpr option AfcOption{"afc", required_argument, nullptr, OptAfc};
inline constexpr option StepOption{"step", required_argument, nullptr, OptStep};
inline constexpr option RawOption{"raw", required_argument, nullptr, OptRaw};
inline constexpr option ShiftOption{"shift", required_argument, nullptr, OptShift};

// What --format, --afc and --step chose; unset where the option is not given.
struct ChainChoices {
  std::optional<int> Format;
  std::optional<AfcMode> Afc;
  std::optional<int> StepHz;
};

// What --raw and --shift chose: headerless samples of this form, and the
// frequency in the band moved to its centre (0: none).
struct SampleChoices {
  std::optional<RawFormat> Raw;
  double ShiftHz = 0;
};

// Reads one program's command line in order. --help/-h and --version/-V are
// answered where they are met (the program ends); an unknown option (also an
// abbreviated one: names are spelled whole), a missing value or a value given
// to an option that takes none ends the program with status 2.
class OptionReader {
 public:
  // Operand: a word that is not an option (Value() is the word); End: none left.
  static constexpr int Operand = 1;
  static constexpr int End = -1;

  OptionReader(const char* program, void (*printUsage)(std::FILE* out), int argc, char** argv,
               std::initializer_list<option> options);

  // The next option's identifier (its value in Value()), Operand or End. The
  // words after "--" come as operands, whatever they look like.
  int Next();
  const char* Value() const { return value_; }

  // Takes --format, --afc or --step; false for any other identifier. A value
  // out of range ends the program with status 2.
  bool TakeChainOption(int id, ChainChoices& choices) const;
  // Takes --raw or --shift; false for any other identifier. A value that is
  // not one ends the program with status 2.
  bool TakeSampleOption(int id, SampleChoices& choices) const;

  // A bad command line: the program's name, the text, " (try --help)", status 2.
  [[noreturn]] void Error(const char* format, ...) const __attribute__((format(printf, 2, 3)));

 private:
  const char* NameOf(int id) const;

  const char* program_;
  void (*printUsage_)(std::FILE*);
  int argc_;
  char** argv_;
  std::vector<option> options_;  // ends with the zero entry getopt_long wants
  const char* value_ = nullptr;
  bool optionsEnded_ = false;
};

// A reader of standard output (or of a --symbols pipe) that went away, as `| head`
// does: the program ends quietly, nothing said, with ExitOutputFailed, since it
// stopped before it was done or told to.
[[noreturn]] void EndForClosedOutput();

}  // namespace quillon::cli
