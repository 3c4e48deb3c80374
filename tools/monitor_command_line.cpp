/*
 * Turns the monitor's command line into one MonitorOptions and ends the program with a usage error
 * when something in it is wrong. Options are read one at a time, each value being checked as it
 * arrives; rules that involve several options wait until all have been read, so their order on the
 * command line does not matter. Values from the settings file are checked by a separate call,
 * which needs the parsed options to know which of those values are overridden.
 */
#include "tools/monitor_command_line.h"

#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "dsp/front_end.h"
#include "tools/cli_numbers.h"
#include "tools/cli_usage.h"
#include "tools/format_names.h"

namespace quillon::monitor {

namespace {

constexpr int ExitBadUsage = cli::ExitBadUsage;
constexpr int MaxStepHz = cli::MaxStepHz;

// The text is a printf format with two %s, one per synopsis, so a literal percent sign in it would
// have to be doubled. Its ranges and defaults are plain text and must be kept in step by hand with
// the checks that enforce them.
void PrintUsage(std::FILE* out) {
  std::fprintf(
      out,
      "usage: %s [--input SOURCE | --device NAME] [--raw ENCODING:RATE:CHANNELS] [--shift HZ]\n"
      "       [--freq HZ] [--rate HZ] [--gain DB|auto] [--ppm N]\n"
      "       [--format iq|qi|if-left|if-right] [--afc off|hold|on]\n"
      "       [--step HZ] [--summary SECONDS] [--symbols FILE|-] [--json]\n"
      "       [--http [ADDR:]PORT] [--mqtt URL [--mqtt-auth FILE] [--mqtt-blocks]]\n"
      "       [--alarm-no-sync SECONDS]\n"
      "       %s --list-devices\n"
      "  --device   the sound server's input (source) name, as --list-devices shows it;\n"
      "             default: the input the receiver's settings file saved, else the first\n"
      "             real input. An input that is not there is waited for.\n"
      "  --input    where the samples come from: pulse[:NAME] the sound server (default);\n"
      "             - standard input (a recording with a header, or samples with --raw;\n"
      "             its end ends the monitor); udp:[ADDR:]PORT datagrams on ADDR (default\n"
      "             127.0.0.1); tcp:HOST:PORT a server's stream, reconnected for ever\n"
      "             (udp: and tcp: take --raw s16le:48000:1 unless told); rtl_tcp:HOST:PORT\n"
      "             an rtl_tcp server, reconnected for ever, set on every connection by\n"
      "             --freq, --rate, --gain and --ppm\n"
      "  --freq     the wanted signal's frequency in Hz (rtl_tcp:, required); the dongle is\n"
      "             tuned a little above it and the band shifted back\n"
      "  --rate     the dongle's sample rate, 225001 to 3200000 Hz, default 288000\n"
      "  --gain     the dongle's gain in dB, or auto (default)\n"
      "  --ppm      the dongle's frequency correction in ppm, default 0\n"
      "  --raw      headerless samples: ENCODING s16le, s16be, s8, u8 or f32le, RATE 1000\n"
      "             to 10000000 Hz, CHANNELS 1 (an IF, read as if-left) or 2\n"
      "  --shift    complex input (--format iq or qi): moves the signal at +HZ in the band\n"
      "             to its centre before resampling; |HZ| below half the input's rate\n"
      "  --format   input layout (or 0..3); default: the settings file's\n"
      "  --afc      frequency control: off, hold or on (or 0..2); default: the settings file's\n"
      "  --step     manual frequency step in Hz at the first block; default: the settings file's\n"
      "  --summary  one row per SECONDS instead of one per block\n"
      "  --symbols  writes the demodulated symbols of every block to FILE (the analyzer's\n"
      "             layout); - writes them to standard output and prints no rows\n"
      "  --json     one JSON object per line instead of the rows: blocks (or summaries),\n"
      "             and every event (which stays on standard error too)\n"
      "  --http     serves GET /metrics (OpenMetrics) and GET /status (JSON) on PORT of\n"
      "             ADDR (default 127.0.0.1: this machine only)\n"
      "  --mqtt     publishes to the broker at mqtt://HOST[:PORT][/PREFIX] (mqtts:// with\n"
      "             the system's certificate authorities; PREFIX default quillon/HOSTNAME):\n"
      "             PREFIX/status online|offline (retained, offline also as last will),\n"
      "             PREFIX/state the latest summary (retained; every 10 s without --summary),\n"
      "             PREFIX/events each event\n"
      "  --mqtt-auth  the broker's user:password from the first line of FILE (which\n"
      "             only its owner may read)\n"
      "  --mqtt-blocks  also PREFIX/blocks, each block as JSON\n"
      "  --alarm-no-sync  an event no-sync when blocks arrive but no sync word has been\n"
      "             found for SECONDS, and sync-back at the next one\n"
      "  --list-devices  prints the inputs, name and description, and ends\n"
      "  --help, --version  print this text, or the name and version, and exit\n"
      "A value follows its option as the next word or after = (--format iq or --format=iq);\n"
      "-- ends the options.\n"
      "Rows (tab-separated, UTC times) go to standard output, flushed per row; events go to\n"
      "standard error. SIGINT, SIGTERM and SIGHUP end it with exit status 0.\n"
      "Exit status: 0 ended, 1 an output could not be written, 2 bad command line (or a\n"
      "settings value, PRECFREQ or AFC1, that --step or --afc would refuse).\n",
      ProgramName, ProgramName);
}


// --freq, --rate, --gain and --ppm (which: 0..3, in that order).
void TakeDongleOption(int which, const char* value, MonitorOptions& options) {
  // Records that an option was given, whatever its value: --ppm 0 equals the default, yet still
  // has to be refused for an input other than rtl_tcp:.
  options.DongleOptionGiven = true;
  std::string error;
  if (!ParseDongleOption(which, value, options.Dongle, error)) UsageError("%s", error.c_str());
}

// --device is the sound server's input; --raw and --shift belong to the
// other sources.
void CheckInputChoice(MonitorOptions& options) {
  const bool pulse = options.Input.Type == InputSource::Kind::Pulse;
  // --device X goes with a plain --input pulse, but not with pulse:NAME, even if both give the
  // same name, nor with another kind of source.
  if (options.Device && options.InputGiven) {
    if (!pulse || !options.Input.Device.empty()) {
      UsageError("--device and --input both name the input; give one");
    }
  }
  // From here on pulse:NAME has the same effect as --device NAME. The check above has already
  // ruled out a second name that this would overwrite.
  if (pulse && options.InputGiven && !options.Input.Device.empty()) {
    options.Device = options.Input.Device;
  }
  // A shift of 0 counts as no shift, here and in the checks below.
  if (pulse && (options.Samples.Raw || options.Samples.ShiftHz != 0)) {
    UsageError("--raw and --shift take --input -, udp:, tcp: or rtl_tcp:, not the sound server");
  }
  if (options.ListDevices && !pulse) UsageError("--list-devices lists the sound server's inputs");
  const bool dongle = options.Input.Type == InputSource::Kind::RtlTcp;
  if (options.DongleOptionGiven && !dongle) {
    UsageError("--freq, --rate, --gain and --ppm belong to --input rtl_tcp:HOST:PORT");
  }
  // Frequency 0 stands for "not given", so --freq has no usable default.
  if (dongle && options.Dongle.FrequencyHz == 0) {
    UsageError("--input rtl_tcp: needs --freq HZ, the wanted signal's frequency");
  }
  if (dongle && (options.Samples.Raw || options.Samples.ShiftHz != 0)) {
    UsageError("rtl_tcp: takes u8 I/Q at --rate, shifted by itself; no --raw or --shift");
  }
  // Only a format named on the command line is compared; when there is none, nothing is refused
  // here.
  if (dongle && options.Chain.Format && *options.Chain.Format != FormatIQ) {
    UsageError("rtl_tcp: delivers I/Q; --format iq or none");
  }
  if (options.Samples.ShiftHz != 0 && options.Chain.Format && *options.Chain.Format != FormatIQ &&
      *options.Chain.Format != FormatQI) {
    UsageError("--shift takes complex input (--format iq or qi), not --format %s",
               FormatName(*options.Chain.Format));
  }
}

}  // namespace

// Callers rely on this not returning: they have no return or break after it, and --summary, for
// one, would go on to store the value it had just refused.
void UsageError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ExitWithUsageError(ProgramName, ExitBadUsage, format, args);
}

// Returns only options that have passed the checks, both the single ones in the loop and the
// combined ones after it. A repeated --device, --summary or --symbols replaces the earlier value.
MonitorOptions ParseCommandLine(int argc, char** argv) {
  // The order matters in two places. OptFreq to OptPpm must stay adjacent and in this sequence,
  // because their distance from OptFreq selects the dongle option. OptStationFirst must stay last,
  // because ids from there upwards are taken as station options.
  enum : int {
    OptDevice = cli::FirstProgramOption,
    OptSummary,
    OptSymbols,
    OptListDevices,
    OptInput,
    OptFreq,
    OptRate,
    OptGain,
    OptPpm,
    OptStationFirst
  };
  // With a null flag pointer, getopt_long's convention is to return the entry's last field as the
  // option's id. The cli:: entries have no case in the switch below; the reader's two Take calls
  // have to claim them first. Station options are numbered from OptStationFirst so that they
  // cannot collide with the monitor's own ids.
  cli::OptionReader reader(ProgramName, PrintUsage, argc, argv,
                           {{"device", required_argument, nullptr, OptDevice},
                            cli::FormatOption, cli::AfcOption, cli::StepOption,
                            {"summary", required_argument, nullptr, OptSummary},
                            {"symbols", required_argument, nullptr, OptSymbols},
                            {"list-devices", no_argument, nullptr, OptListDevices},
                            {"input", required_argument, nullptr, OptInput},
                            cli::RawOption,
                            cli::ShiftOption,
                            {"freq", required_argument, nullptr, OptFreq},
                            {"rate", required_argument, nullptr, OptRate},
                            {"gain", required_argument, nullptr, OptGain},
                            {"ppm", required_argument, nullptr, OptPpm},
                            {"json", no_argument, nullptr, OptStationFirst + StationOptJson},
                            {"http", required_argument, nullptr, OptStationFirst + StationOptHttp},
                            {"mqtt", required_argument, nullptr, OptStationFirst + StationOptMqtt},
                            {"mqtt-auth", required_argument, nullptr,
                             OptStationFirst + StationOptMqttAuth},
                            {"mqtt-blocks", no_argument, nullptr,
                             OptStationFirst + StationOptMqttBlocks},
                            {"alarm-no-sync", required_argument, nullptr,
                             OptStationFirst + StationOptAlarmNoSync}});
  MonitorOptions options;
  for (int id = reader.Next(); id != cli::OptionReader::End; id = reader.Next()) {
    const char* value = reader.Value();
    if (reader.TakeChainOption(id, options.Chain)) continue;
    if (reader.TakeSampleOption(id, options.Samples)) continue;
    if (id >= OptStationFirst) {
      std::string problem;
      // The subtraction undoes the offset added in the table: --json arrives as OptStationFirst +
      // StationOptJson and is passed on as StationOptJson.
      if (!TakeStationOption(id - OptStationFirst, value, options.Station, problem)) {
        UsageError("%s", problem.c_str());
      }
      continue;
    }
    switch (id) {
      case OptDevice:
        // An empty value can be given as --device= and would otherwise count as a chosen device,
        // since CheckInputChoice tests only whether a name was set.
        if (value[0] == '\0') UsageError("--device needs a name");
        options.Device = value;
        break;
      case OptSummary: {
        long long seconds = 0;
        // The parse is tested first, so the range applies only to a number that was read. Both
        // ends are allowed: 1 and MaxSummarySeconds pass, 0 does not.
        if (!ParseIntArg(value, seconds) || seconds < 1 || seconds > MaxSummarySeconds) {
          UsageError("--summary needs a whole number of seconds from 1 to %lld, not '%s'",
                     MaxSummarySeconds, value);
        }
        options.SummarySeconds = seconds;
        break;
      }
      case OptSymbols:
        options.SymbolsPath = value;
        break;
      case OptListDevices:
        options.ListDevices = true;
        break;
      case OptInput: {
        std::string error;
        if (!ParseInputSource(value, options.Input, error)) {
          UsageError("--input: %s", error.c_str());
        }
        // Tells an explicit --input pulse from the same source used by default; CheckInputChoice
        // needs the difference.
        options.InputGiven = true;
        break;
      }
      case OptFreq:
      case OptRate:
      case OptGain:
      case OptPpm:
        // Maps the id to 0..3: --freq gives 0, --gain gives 2.
        TakeDongleOption(id - OptFreq, value, options);
        break;
      default:  // the monitor takes no operand
        UsageError("unexpected argument '%s'", value);
    }
  }
  // Must follow the loop, as --freq may come before or after the --input it belongs to.
  CheckInputChoice(options);
  // An empty broker URL means --mqtt was not given, and then the two options that refine it have
  // nothing to act on.
  if (options.Station.Mqtt.empty() &&
      (!options.Station.MqttAuth.empty() || options.Station.MqttBlocks)) {
    UsageError("--mqtt-auth and --mqtt-blocks need --mqtt");
  }
  return options;
}

// Checks only the settings that will really be used: a value given on the command line takes the
// place of the saved one, so a bad saved one no longer matters. For example, AFC1=3 ends the
// program unless --afc is given. `path` serves only to name the settings file in the message.
void CheckSettingsValues(const Settings& settings, const MonitorOptions& options,
                         const std::string& path) {
  if (!options.Chain.Afc && (settings.AfcMode < 0 || settings.AfcMode > 2)) {
    // The cast makes the argument an int, as %d requires of a variadic call.
    UsageError("%s: AFC1=%d is not a mode of --afc (0 off, 1 hold, 2 on); give --afc", path.c_str(),
               static_cast<int>(settings.AfcMode));
  }
  // Both limits are themselves valid: a saved step of exactly MaxStepHz or -MaxStepHz passes, one
  // hertz beyond is refused.
  if (!options.Chain.StepHz &&
      (settings.PendingStepHz < -MaxStepHz || settings.PendingStepHz > MaxStepHz)) {
    UsageError("%s: PRECFREQ=%d is beyond --step's %d to %d Hz; give --step", path.c_str(),
               static_cast<int>(settings.PendingStepHz), -MaxStepHz, MaxStepHz);
  }
}

}  // namespace quillon::monitor
