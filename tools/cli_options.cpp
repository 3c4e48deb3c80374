#include "tools/cli_options.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/program_info.h"
#include "tools/cli_numbers.h"
#include "tools/cli_usage.h"
#include "tools/format_names.h"

namespace quillon::cli {
namespace {

// "off", "hold", "on" or 0..2.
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

// No short letters beyond the two every program answers; a leading '-' returns
// the operands in order (whatever POSIXLY_CORRECT says), ':' reports a missing
// value apart from an unknown option.
constexpr const char* ShortOptions = "-:hV";

}  // namespace

OptionReader::OptionReader(const char* program, void (*printUsage)(std::FILE* out), int argc,
                           char** argv, std::initializer_list<option> options)
    : program_(program), printUsage_(printUsage), argc_(argc), argv_(argv), options_(options) {
  options_.push_back({"help", no_argument, nullptr, 'h'});
  options_.push_back({"version", no_argument, nullptr, 'V'});
  options_.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;  // every message is the program's own
  optind = 0;  // a fresh scan
}

const char* OptionReader::NameOf(int id) const {
  for (const option& entry : options_) {
    if (entry.name != nullptr && entry.val == id) return entry.name;
  }
  return "?";
}

int OptionReader::Next() {
  value_ = nullptr;
  if (optionsEnded_) {
    if (optind >= argc_) return End;
    value_ = argv_[optind++];
    return Operand;
  }
  const int id = getopt_long(argc_, argv_, ShortOptions, options_.data(), nullptr);
  if (id == -1) {  // "--" or the end: the words left are operands
    optionsEnded_ = true;
    return Next();
  }
  value_ = optarg;
  if (id == '?') {
    if (optopt == 0) {  // no such long option (optind is past its word)
      const char* word = argv_[optind - 1];
      Error("unknown option %.*s", static_cast<int>(std::strcspn(word, "=")), word);
    }
    if (optopt >= OptFormat || optopt == 'h' || optopt == 'V') {
      // --name=value for an option that takes none
      Error("option --%s takes no value", NameOf(optopt));
    }
    Error("unknown option -%c", optopt);
  }
  if (id == ':') Error("option --%s needs a value", NameOf(optopt));
  if (id == Operand) return Operand;
  // getopt_long takes an unambiguous abbreviation for the whole name; here a
  // name is spelled whole, so that a later option never changes what one means.
  const char* word = value_ != nullptr && optind >= 2 && value_ == argv_[optind - 1]
                         ? argv_[optind - 2]
                         : argv_[optind - 1];
  if (word[0] == '-' && word[1] == '-') {
    const std::size_t length = std::strcspn(word + 2, "=");
    const char* name = NameOf(id);
    if (std::strlen(name) != length) {
      Error("unknown option %.*s", static_cast<int>(length + 2), word);
    }
  }
  if (id == 'h') std::exit(AnswerInfoOption(InfoOption::Help, program_, printUsage_));
  if (id == 'V') std::exit(AnswerInfoOption(InfoOption::Version, program_, printUsage_));
  return id;
}

bool OptionReader::TakeChainOption(int id, ChainChoices& choices) const {
  switch (id) {
    case OptFormat: {
      const int format = ParseFormatName(value_);
      if (format < 0) Error("unknown --format '%s': use iq, qi, if-left, if-right or 0..3", value_);
      choices.Format = format;
      return true;
    }
    case OptAfc: {
      AfcMode mode{};
      if (!ParseAfcMode(value_, mode)) Error("unknown --afc '%s': use off, hold or on", value_);
      choices.Afc = mode;
      return true;
    }
    case OptStep: {
      long long step = 0;
      if (!ParseIntArg(value_, step) || step < -MaxStepHz || step > MaxStepHz) {
        Error("--step needs a whole number of Hz from %d to %d, not '%s'", -MaxStepHz, MaxStepHz,
              value_);
      }
      choices.StepHz = static_cast<int>(step);
      return true;
    }
    default:
      return false;
  }
}

bool OptionReader::TakeSampleOption(int id, SampleChoices& choices) const {
  switch (id) {
    case OptRaw: {
      RawFormat raw;
      std::string error;
      if (!ParseRawFormat(value_, raw, error)) Error("--raw: %s", error.c_str());
      choices.Raw = raw;
      return true;
    }
    case OptShift:
      if (!ParseDoubleArg(value_, choices.ShiftHz)) {
        Error("--shift needs a frequency in Hz, not '%s'", value_);
      }
      return true;
    default:
      return false;
  }
}

void OptionReader::Error(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  ExitWithUsageError(program_, ExitBadUsage, format, args);
}

void EndForClosedOutput() { std::exit(ExitOutputFailed); }

}  // namespace quillon::cli
