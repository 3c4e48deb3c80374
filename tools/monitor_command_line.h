#pragma once
// quillon-monitor's command line: the options, the usage text, the one-line
// messages and status 2 of a bad command line, and the settings file's values
// held to the options' limits.

#include <optional>
#include <string>

#include "settings/settings_file.h"
#include "tools/cli_options.h"
#include "tools/monitor_input.h"
#include "tools/station_options.h"

namespace quillon::monitor {

inline constexpr const char* ProgramName = "quillon-monitor";
inline constexpr long long MaxSummarySeconds = 86400;

struct MonitorOptions {
  std::optional<std::string> Device;
  InputSource Input;                // --input; --device NAME is pulse:NAME
  bool InputGiven = false;
  cli::SampleChoices Samples;       // --raw, --shift
  DongleSettings Dongle;            // --freq, --rate, --gain, --ppm (rtl_tcp)
  bool DongleOptionGiven = false;
  cli::ChainChoices Chain;  // --format, --afc, --step
  bool ListDevices = false;
  long long SummarySeconds = 0;       // 0: one row per block
  const char* SymbolsPath = nullptr;  // "-": standard output
  StationOptions Station;             // --json, --http, --mqtt, ...
};

// Reads the command line. --help and --version are answered here; a bad
// command line ends the program with a one-line message and status 2.
MonitorOptions ParseCommandLine(int argc, char** argv);

// A bad command line (or settings value): "quillon-monitor: " and the message, status 2.
[[noreturn]] void UsageError(const char* format, ...);

// The values the settings file gives where no option does, held to the
// options' limits: a value the command line would refuse is refused from the
// file too (status 2), naming the key and the option that overrides it.
void CheckSettingsValues(const Settings& settings, const MonitorOptions& options,
                         const std::string& path);

}  // namespace quillon::monitor
