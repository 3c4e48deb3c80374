// quillon-monitor: the receiver on a machine without a desktop. It follows one
// input of the sound server through the window's own core (the same chain,
// the same rings and input watch, the stream pinned to the device, the server
// reconnected for ever) and writes what the window would show: one row per
// block, or one per interval with --summary, and on request the demodulated
// symbols; events go to standard error, one line each. No playback stream, no
// settings written, no Qt.
//
// Exit status: 0 ended by a signal, 1 an output could not be written (also,
// quietly, a reader that went away), no sound server answered --list-devices,
// or the receiver failed; 2 bad command line, or a value of the settings file that
// the matching option would refuse.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/app_globals.h"
#include "app/named_input.h"
#include "app/program_info.h"
#include "app/receiver_chain.h"
#include "app/termination_signals.h"
#include "audio/pulse_wave_backend.h"
#include "settings/settings_file.h"
#include "settings/settings_path.h"
#include "tools/cli_numbers.h"
#include "tools/cli_options.h"
#include "tools/cli_usage.h"
#include "tools/monitor_rows.h"
#include "tools/service_notify.h"
#include "tools/signal_gen.h"
#include "tools/station_options.h"
#include "tools/station_outputs.h"
#include "tools/summary_figures.h"
#include "tools/sync_alarm.h"
#include "tools/symbol_writer.h"

namespace {

using namespace quillon;

constexpr const char* ProgramName = "quillon-monitor";
constexpr int ExitFailed = cli::ExitOutputFailed;
constexpr int ExitBadUsage = cli::ExitBadUsage;
constexpr int MaxStepHz = cli::MaxStepHz;
constexpr long long MaxSummarySeconds = 86400;
// How often the server and the input list are looked at. While blocks arrive
// the look follows a block's tick; the loop wakes for it by itself only once
// no block has come for this long (two blocks and a half), so that a running
// capture costs no wake-ups beyond its blocks.
constexpr int FollowEveryMs = 250;
constexpr int FollowWithoutBlocksMs = 400;
// Timer1's interval, while the tick polls (priming, or a block waiting).
constexpr int PollTickMs = 10;
// The first block after the capture opens may take longer than the input
// watch's second: a sound server that has just started delivers its first one
// some 1.7 s after the stream is ready. A no-input in that time is held back
// until this long has passed without a block, and never said when a block
// comes first.
constexpr int64_t FirstBlockAllowanceMs = 3000;

struct MonitorOptions {
  std::optional<std::string> Device;
  cli::ChainChoices Chain;  // --format, --afc, --step
  bool ListDevices = false;
  long long SummarySeconds = 0;       // 0: one row per block
  const char* SymbolsPath = nullptr;  // "-": standard output
  StationOptions Station;             // --json, --http, --mqtt, ...
};

void PrintUsage(std::FILE* out) {
  std::fprintf(
      out,
      "usage: %s [--device NAME] [--format iq|qi|if-left|if-right] [--afc off|hold|on]\n"
      "       [--step HZ] [--summary SECONDS] [--symbols FILE|-] [--json]\n"
      "       [--http [ADDR:]PORT] [--mqtt URL [--mqtt-auth FILE] [--mqtt-blocks]]\n"
      "       [--alarm-no-sync SECONDS]\n"
      "       %s --list-devices\n"
      "  --device   the sound server's input (source) name, as --list-devices shows it;\n"
      "             default: the input the receiver's settings file saved, else the first\n"
      "             real input. An input that is not there is waited for.\n"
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

[[noreturn]] void UsageError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ExitWithUsageError(ProgramName, ExitBadUsage, format, args);
}

MonitorOptions ParseCommandLine(int argc, char** argv) {
  enum : int {
    OptDevice = cli::FirstProgramOption,
    OptSummary,
    OptSymbols,
    OptListDevices,
    OptStationFirst = OptListDevices + 1
  };
  cli::OptionReader reader(ProgramName, PrintUsage, argc, argv,
                           {{"device", required_argument, nullptr, OptDevice},
                            cli::FormatOption, cli::AfcOption, cli::StepOption,
                            {"summary", required_argument, nullptr, OptSummary},
                            {"symbols", required_argument, nullptr, OptSymbols},
                            {"list-devices", no_argument, nullptr, OptListDevices},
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
    if (id >= OptStationFirst) {
      std::string problem;
      if (!TakeStationOption(id - OptStationFirst, value, options.Station, problem)) {
        UsageError("%s", problem.c_str());
      }
      continue;
    }
    switch (id) {
      case OptDevice:
        if (value[0] == '\0') UsageError("--device needs a name");
        options.Device = value;
        break;
      case OptSummary: {
        long long seconds = 0;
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
      default:  // the monitor takes no operand
        UsageError("unexpected argument '%s'", value);
    }
  }
  if (options.Station.Mqtt.empty() &&
      (!options.Station.MqttAuth.empty() || options.Station.MqttBlocks)) {
    UsageError("--mqtt-auth and --mqtt-blocks need --mqtt");
  }
  return options;
}

// The settings file the window uses: beside the window's program when that
// file exists there (portable use), else the per-user one. Only read.
std::string WindowSettingsPath() {
  std::string exe = ExecutablePath();
  const std::size_t slash = exe.rfind('/');
  const std::string windowProgram =
      slash == std::string::npos ? std::string() : exe.substr(0, slash + 1) + "quillon-decoder";
  return ChooseSettingsPath(windowProgram, CurrentDesktopEnvironment());
}

// Whether `path` names the file at `settingsPath`: the same file (through a
// link, /dev/fd, another spelling), or, while there is none, the same name.
bool IsSettingsFile(const char* path, const std::string& settingsPath) {
  if (settingsPath.empty() || std::strcmp(path, "-") == 0) return false;
  struct stat output {
  }, settings{};
  if (::stat(settingsPath.c_str(), &settings) == 0) {
    return ::stat(path, &output) == 0 && output.st_dev == settings.st_dev &&
           output.st_ino == settings.st_ino;
  }
  std::error_code failed;
  const std::filesystem::path a = std::filesystem::weakly_canonical(path, failed);
  if (failed) return false;
  const std::filesystem::path b = std::filesystem::weakly_canonical(settingsPath, failed);
  return !failed && a == b;
}

// The values the settings file gives where no option does, held to the
// options' limits: a value the command line would refuse is refused from the
// file too (status 2), naming the key and the option that overrides it.
void CheckSettingsValues(const Settings& settings, const MonitorOptions& options,
                         const std::string& path) {
  if (!options.Chain.Afc && (settings.AfcMode < 0 || settings.AfcMode > 2)) {
    UsageError("%s: AFC1=%d is not a mode of --afc (0 off, 1 hold, 2 on); give --afc", path.c_str(),
               static_cast<int>(settings.AfcMode));
  }
  if (!options.Chain.StepHz &&
      (settings.PendingStepHz < -MaxStepHz || settings.PendingStepHz > MaxStepHz)) {
    UsageError("%s: PRECFREQ=%d is beyond --step's %d to %d Hz; give --step", path.c_str(),
               static_cast<int>(settings.PendingStepHz), -MaxStepHz, MaxStepHz);
  }
}

// The time now, as the rows and events show it; in a buffer of the caller's,
// so that a row costs no allocation.
struct TimeText {
  char Text[40];
};

const char* Now(TimeText& time) {
  FormatUtcTime(std::chrono::system_clock::now(), time.Text, sizeof time.Text);
  return time.Text;
}

// The station's outputs (--json, --http, --mqtt, ...), given every event too.
StationOutputs Station;
void CheckStation(bool ok);

// An event on standard error, one line; the station's outputs get `fields`
// as they are (unescaped), or else the detail as one field.
void Event(const char* word, const std::string& detail = {},
           std::initializer_list<EventField> fields = {}) {
  TimeText time;
  Now(time);
  if (detail.empty()) {
    std::fprintf(stderr, "%s\t%s\n", time.Text, word);
  } else {
    std::fprintf(stderr, "%s\t%s\t%s\n", time.Text, word, detail.c_str());
  }
  std::fflush(stderr);
  if (Station.Empty()) return;
  const EventField detailField{"detail", detail};
  EventRecord record;
  record.Time = time.Text;
  record.Word = word;
  if (fields.size() > 0) {
    record.Fields = std::span<const EventField>(fields.begin(), fields.size());
  } else if (!detail.empty()) {
    record.Fields = std::span<const EventField>(&detailField, 1);
  }
  CheckStation(Station.Event(record));
}

// Standard output gone (a reader that went away) ends the program quietly,
// as in every tool; any other failure to write is an error.
void CheckOutput(bool ok, const char* what) {
  if (ok) return;
  if (errno == EPIPE) cli::EndForClosedOutput();
  std::fprintf(stderr, "%s: cannot write %s: %s\n", ProgramName, what, std::strerror(errno));
  std::exit(ExitFailed);
}

void CheckStation(bool ok) {
  if (ok) return;
  errno = Station.FailureErrno();
  if (errno == EPIPE) cli::EndForClosedOutput();
  std::fprintf(stderr, "%s: %s\n", ProgramName, Station.FailureMessage().c_str());
  std::exit(ExitFailed);
}

void WriteOut(const char* text) {
  errno = 0;
  const bool ok = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
  CheckOutput(ok, "standard output");
}

int ListDevices(PulseWaveBackend& backend) {
  const std::vector<SoundDevice> inputs = backend.InputDevices();
  if (!backend.ServerConnected()) {
    std::fprintf(stderr, "%s: no sound server answered\n", ProgramName);
    return ExitFailed;
  }
  for (const SoundDevice& device : inputs) {
    std::printf("%s\t%s\n", device.Name.c_str(), device.Description.c_str());
  }
  errno = 0;
  CheckOutput(std::fflush(stdout) == 0, "standard output");
  return 0;
}

// How --symbols FILE came out: open, not to be made (said), or a signal came
// while a FIFO waited for its reader.
enum class SymbolsOpening { Opened, Failed, Ended };

// Opens --symbols FILE. A FIFO is opened once a reader has it open: until
// then a "waiting-for-reader" event says so, and a signal ends the wait.
SymbolsOpening OpenSymbols(const char* path, int signalFd, SymbolWriter& symbols,
                           std::string& error) {
  struct stat status {};
  const bool fifo =
      std::strcmp(path, "-") != 0 && ::stat(path, &status) == 0 && S_ISFIFO(status.st_mode);
  if (!fifo) {
    return symbols.Open(path, error) ? SymbolsOpening::Opened : SymbolsOpening::Failed;
  }
  bool said = false;
  for (;;) {
    // Without a reader a FIFO opened this way fails at once (ENXIO) instead of waiting.
    const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return symbols.OpenDescriptor(fd, path, error) ? SymbolsOpening::Opened
                                                     : SymbolsOpening::Failed;
    }
    if (errno != ENXIO && errno != EINTR) {
      error = std::string("cannot create ") + path + ": " + std::strerror(errno);
      return SymbolsOpening::Failed;
    }
    if (!said) {
      Event("waiting-for-reader", EscapeEventText(path));
      said = true;
    }
    pollfd watched{signalFd, POLLIN, 0};
    if (::poll(&watched, signalFd >= 0 ? 1 : 0, 100) > 0 && TakeTerminationRequest() != 0) {
      return SymbolsOpening::Ended;
    }
  }
}

// Created once, zero-filled, before anything runs (about 4 MB of buffers).
AppGlobals Globals;

}  // namespace

int main(int argc, char** argv) {
  const MonitorOptions options = ParseCommandLine(argc, argv);
  // A reader that goes away shows as EPIPE on the next write.
  ::signal(SIGPIPE, SIG_IGN);

  PulseWaveBackend backend;
  if (options.ListDevices) return ListDevices(backend);
  // From here on a signal only asks the loop to end, however many come: the
  // rows written so far stay whole and the status is 0.
  const int signalFd = InstallTerminationSignals(RepeatedSignal::Noted);

  const std::string settingsPath = WindowSettingsPath();
  const Settings settings = ReadSettings(settingsPath);
  CheckSettingsValues(settings, options, settingsPath);
  if (options.SymbolsPath != nullptr && IsSettingsFile(options.SymbolsPath, settingsPath)) {
    UsageError("--symbols '%s' is the receiver's settings file (%s); name another file",
               options.SymbolsPath, settingsPath.c_str());
  }
  ChainOptions chainOptions;
  chainOptions.InputFormat =
      options.Chain.Format.value_or(settings.InputFormat >= 0 && settings.InputFormat <= 3
                                  ? settings.InputFormat
                                  : 0);
  chainOptions.Afc = options.Chain.Afc.value_or(static_cast<AfcMode>(settings.AfcMode));
  chainOptions.PendingStepHz = options.Chain.StepHz.value_or(settings.PendingStepHz);

  std::string error;
  SymbolWriter symbols;
  if (options.SymbolsPath != nullptr) {
    switch (OpenSymbols(options.SymbolsPath, signalFd, symbols, error)) {
      case SymbolsOpening::Opened:
        symbols
            .Flush();  // the header reaches a reader at once (a failure shows at the first block)
        break;
      case SymbolsOpening::Failed:
        std::fprintf(stderr, "%s: %s\n", ProgramName, error.c_str());
        return ExitFailed;
      case SymbolsOpening::Ended:
        return 0;
    }
  }
  const bool printRows =
      options.SymbolsPath == nullptr || std::strcmp(options.SymbolsPath, "-") != 0;
  // --json writes its lines in place of the rows.
  const bool printTable = printRows && !options.Station.Json;

  AppGlobals& g = Globals;
  LiveReceiverSetup setup;
  setup.Backend = &backend;
  setup.Playback = false;
  AttachReceiver(g, setup);
  const int wakeFd = WakeTickOnBlocks(g);

  NamedInput input;
  input.Wanted = options.Device.value_or(settings.InputDevice);
  const char* formatName = FormatName(chainOptions.InputFormat);
  // Names are escaped: whatever they hold, an event stays one line of fields.
  const auto report = [&](const InputReport& r) {
    if (r.Event == InputEvent::Started) {
      Event(InputEventWord(r.Event), EscapeEventText(r.Detail) + "\t" + formatName,
            {{"device", r.Detail}, {"format", formatName}});
    } else if (r.Event == InputEvent::Waiting) {
      const bool named = !(input.Wanted.empty() || input.Wanted == DefaultInputDeviceName);
      const std::string wanted = named ? EscapeEventText(input.Wanted) : "a real input";
      Event(InputEventWord(r.Event), wanted + "\tinputs: " + EscapeEventText(r.Detail),
            {{"wanted", named ? std::string_view(input.Wanted) : std::string_view("a real input")},
             {"inputs", r.Detail}});
    } else {
      Event(InputEventWord(r.Event), EscapeEventText(r.Detail));
    }
  };

  const bool summaryMode = options.SummarySeconds > 0;
  if (printTable) WriteOut(summaryMode ? MonitorSummaryHeader : MonitorBlockHeader);
  if (!StartStationOutputs(options.Station, printRows, summaryMode, formatName, Station, error)) {
    std::fprintf(stderr, "%s: %s\n", ProgramName, error.c_str());
    return ExitFailed;
  }
  // The station's state has an interval of its own when --summary gives none.
  const bool summaries = summaryMode || options.Station.WantsSummaries();

  // The capture's opening, until its first block (-1 once one came), and a
  // no-input held back meanwhile (-1: none).
  int64_t openedMs = -1;
  int64_t heldNoInputMs = -1;
  const auto reportAll = [&](const std::vector<InputReport>& reports) {
    for (const InputReport& r : reports) {
      if (r.Event == InputEvent::Started) openedMs = g.Watch.NowMs();
      report(r);
    }
  };

  // Under a service manager: ready once the receiver runs (or waits for its
  // device), and the watchdog fed while the loop and the sound thread go round.
  std::unique_ptr<ServiceNotifier> notifierOwned = ServiceNotifier::FromEnvironment(
      [&backend] { return backend.SoundThreadHeartbeatMs(); }, input.Wanted);
  ServiceNotifier* const notifier = notifierOwned.get();
  if (notifierOwned) Station.Add(std::move(notifierOwned));
  // However main returns, the station's threads end before the backend goes.
  struct StationEnd {
    ~StationEnd() { Station.End(); }
  } stationEnd;

  reportAll(StartNamedInput(g, input, chainOptions));
  if (notifier != nullptr) notifier->Ready();

  const int64_t summaryMs =
      (summaryMode ? options.SummarySeconds : StationSummarySeconds) * 1000;
  IntervalSummary summary;
  BeginInterval(summary, g.Watch.NowMs(), !input.Opened.has_value());
  int64_t nextFollowMs = g.Watch.NowMs() + FollowEveryMs;
  std::optional<SyncAlarm> syncAlarm;
  if (options.Station.AlarmNoSyncSeconds > 0) {
    syncAlarm.emplace(options.Station.AlarmNoSyncSeconds * 1000);
  }
  int64_t blocks = 0;
  int sleepMs = 0;
  char line[512];
  TimeText time;
  bool readerGone = false;  // the --symbols reader went away

  const auto writeSummary = [&](int64_t nowMs) {
    Now(time);
    if (printTable && summaryMode) {
      FormatSummaryRow(line, sizeof line, time.Text, summary, nowMs);
      WriteOut(line);
    }
    if (!Station.Empty()) {
      CheckStation(Station.Summary(MakeSummaryFigures(summary, nowMs, time.Text)));
    }
  };

  for (;;) {
    if (notifier != nullptr) notifier->LoopBeat();
    int64_t now = g.Watch.NowMs();
    int64_t followDue = nextFollowMs;
    if (input.Opened && !g.Watch.NoInput) {
      followDue = std::max(followDue, g.Watch.LastCaptureMs + FollowWithoutBlocksMs);
    }
    int64_t timeout = followDue - now;
    if (input.Opened) timeout = std::min<int64_t>(timeout, sleepMs == 0 ? PollTickMs : sleepMs < 0 ? timeout : sleepMs);
    if (summaries) timeout = std::min(timeout, summary.StartMs + summaryMs - now);
    if (heldNoInputMs >= 0) timeout = std::min(timeout, openedMs + FirstBlockAllowanceMs - now);
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(std::max<int64_t>(timeout, 0)));
    if (ready > 0 && (fds[0].revents & POLLIN) != 0 && TakeTerminationRequest() != 0) break;
    if (ready > 0 && wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) TakeTickWake(g);

    if (input.Opened) {
      const TickResult tick = Tick(g);
      sleepMs = tick.SleepMs;
      if (tick.Error.Step != FatalStep::None) {
        std::fprintf(stderr, "%s: the receiver failed: %s\n", ProgramName, tick.Error.Reason);
        StopNamedInput(g);
        return ExitFailed;
      }
      if (const auto r = InputStateReport(tick)) {
        const int64_t at = g.Watch.NowMs();
        if (tick.NoInput && openedMs >= 0 && at < openedMs + FirstBlockAllowanceMs) {
          heldNoInputMs = at;  // said later if still no block
        } else if (!tick.NoInput && heldNoInputMs >= 0) {
          heldNoInputMs = -1;  // the first block came in time: nothing to say
        } else {
          // Blocks again after the server came back: that return is said first.
          if (!tick.NoInput && !input.ServerUp) reportAll(FollowNamedInput(g, input));
          report(*r);
          SetSilent(summary, tick.NoInput, at);
        }
      }
      if (tick.BlockCaptured) openedMs = -1;
      if (const auto r = InputRateReport(tick)) report(*r);
      if (tick.BlockProcessed && tick.BlockCaptured) {
        Now(time);
        if (summaries) AddBlock(summary, tick.Block);
        if (printTable && !summaryMode) {
          FormatBlockRow(line, sizeof line, time.Text, blocks, tick.Block);
          WriteOut(line);
        }
        if (!Station.Empty()) {
          CheckStation(Station.Block({blocks, time.Text, &tick.Block, g.Receiver.Buffers.get()}));
        }
        if (syncAlarm) {
          const SyncAlarm::Say say = syncAlarm->Block(tick.Block.SyncCount, g.Watch.NowMs());
          if (say != SyncAlarm::Say::Nothing) {
            const std::string seconds = std::to_string(syncAlarm->WithoutSyncMs() / 1000);
            Event(say == SyncAlarm::Say::NoSync ? "no-sync" : "sync-back", seconds,
                  {{"seconds", seconds}});
          }
        }
        if (symbols.IsOpen() &&
            !(symbols.Write(blocks, g.Receiver.Buffers->PackedSymbols) && symbols.Flush())) {
          // A reader that went away ends the monitor quietly (after the rows so far);
          // any other failure is said.
          if (symbols.FailureErrno() == EPIPE) {
            readerGone = true;
            break;
          }
          std::fprintf(stderr, "%s: %s\n", ProgramName, symbols.FailureMessage().c_str());
          StopNamedInput(g);
          return ExitFailed;
        }
        ++blocks;
      }
    }

    now = g.Watch.NowMs();
    if (heldNoInputMs >= 0 && now >= openedMs + FirstBlockAllowanceMs) {
      report({InputEvent::NoInput, {}});
      SetSilent(summary, true, heldNoInputMs);
      heldNoInputMs = openedMs = -1;
    }
    if (now >= nextFollowMs) {
      const bool wasOpen = input.Opened.has_value();
      reportAll(FollowNamedInput(g, input));
      if (!wasOpen && input.Opened) {
        SetSilent(summary, false, now);
        sleepMs = 0;
      }
      nextFollowMs = now + FollowEveryMs;
    }
    if (summaries && now >= summary.StartMs + summaryMs) {
      writeSummary(now);
      const int64_t start = summary.StartMs + summaryMs;
      BeginInterval(summary, start, !input.Opened || (g.Watch.NoInput && heldNoInputMs < 0));
    }
  }

  // Every row of what was processed is written; the interval so far too.
  const int64_t end = g.Watch.NowMs();
  if (summaries && end > summary.StartMs) writeSummary(end);
  CheckStation(Station.End());
  StopNamedInput(g);
  DetachReceiver(g);
  if (readerGone) cli::EndForClosedOutput();
  if (symbols.IsOpen() && !symbols.Finish(error)) {
    if (symbols.FailureErrno() == EPIPE) cli::EndForClosedOutput();
    std::fprintf(stderr, "%s: %s\n", ProgramName, error.c_str());
    return ExitFailed;
  }
  return 0;
}
