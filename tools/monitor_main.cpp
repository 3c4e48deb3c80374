// quillon-monitor: the receiver on a machine without a desktop. It follows one
// input (of the sound server, standard input or the network) through the
// window's own core (the same live receiver, chain, rings and input watch) and
// hands what the window would show to its outputs: one row per block, or one
// per interval with --summary, the demodulated symbols, the station's JSON,
// MQTT, HTTP and service notifications; events go to standard error, one line
// each. No playback stream, no settings written, no Qt. The command line is in
// monitor_command_line.cpp.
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_core.h"
#include "app/app_globals.h"
#include "app/live_receiver.h"
#include "app/named_input.h"
#include "app/program_info.h"
#include "app/receiver_chain.h"
#include "app/termination_signals.h"
#include "audio/pulse_wave_backend.h"
#include "dsp/front_end.h"
#include "settings/settings_file.h"
#include "settings/settings_path.h"
#include "tools/cli_numbers.h"
#include "tools/cli_options.h"
#include "tools/cli_usage.h"
#include "tools/format_names.h"
#include "tools/monitor_command_line.h"
#include "tools/monitor_input.h"
#include "tools/monitor_rows.h"
#include "tools/service_notify.h"
#include "tools/sink_list.h"
#include "tools/station_options.h"
#include "tools/station_outputs.h"
#include "tools/symbol_writer.h"
#include "tools/sync_alarm.h"
#include "tools/text_sinks.h"

namespace {

using namespace quillon;
using namespace quillon::monitor;

constexpr int ExitFailed = cli::ExitOutputFailed;
constexpr int ExitBadUsage = cli::ExitBadUsage;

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


// The time now, as the rows and events show it; in a buffer of the caller's,
// so that a row costs no allocation.
struct TimeText {
  char Text[40];
};

const char* Now(TimeText& time) {
  FormatUtcTime(std::chrono::system_clock::now(), time.Text, sizeof time.Text);
  return time.Text;
}

// Gives an event, stamped now, to every output; the first that failed, if any.
OutputSink* Event(SinkList& outputs, const char* word, std::span<const EventField> fields = {}) {
  TimeText time;
  return outputs.Event({Now(time), word, fields});
}

// An output failed: a reader that went away ends the monitor quietly, as in
// every tool; any other failure is said. The exit status.
int OutputFailed(const OutputSink& failed) {
  if (failed.FailureErrno() == EPIPE) cli::EndForClosedOutput();
  std::fprintf(stderr, "%s: %s\n", ProgramName, failed.FailureMessage().c_str());
  return ExitFailed;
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
  if (std::fflush(stdout) == 0) return 0;
  if (errno == EPIPE) cli::EndForClosedOutput();
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", ProgramName, std::strerror(errno));
  return ExitFailed;
}

// How --symbols FILE came out: open, not to be made (said), or a signal came
// while a FIFO waited for its reader.
enum class SymbolsOpening { Opened, Failed, Ended };

// Opens --symbols FILE. A FIFO is opened once a reader has it open: until
// then a "waiting-for-reader" event says so, and a signal ends the wait.
SymbolsOpening OpenSymbols(const char* path, int signalFd, SymbolWriter& symbols, SinkList& outputs,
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
      const EventField fields[] = {{"path", path}};
      Event(outputs, "waiting-for-reader", fields);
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

  const bool fromServer = options.Input.Type == InputSource::Kind::Pulse;
  std::unique_ptr<PulseWaveBackend> pulse;
  if (fromServer) pulse = std::make_unique<PulseWaveBackend>();
  if (options.ListDevices) return ListDevices(*pulse);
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
  const ChainOptions stored = StoredChainOptions(settings);
  WaitedInput waited;
  waited.Wanted = options.Device.value_or(settings.InputDevice);
  waited.Chain.InputFormat = options.Chain.Format.value_or(stored.InputFormat);
  waited.Chain.Afc = options.Chain.Afc.value_or(stored.Afc);
  waited.Chain.PendingStepHz = options.Chain.StepHz.value_or(stored.PendingStepHz);
  // Headerless mono is an IF in one channel; a shift needs complex input.
  const std::optional<RawFormat> raw =
      options.Samples.Raw ? options.Samples.Raw : DefaultRaw(options.Input, options.Dongle.RateHz);
  if (!options.Chain.Format && raw && raw->Channels == 1) {
    waited.Chain.InputFormat = FormatIfLeft;
  } else if (options.Input.Type == InputSource::Kind::RtlTcp && !options.Chain.Format) {
    waited.Chain.InputFormat = FormatIQ;
  } else if (!options.Chain.Format && options.Samples.ShiftHz != 0 &&
             waited.Chain.InputFormat != FormatQI) {
    waited.Chain.InputFormat = FormatIQ;
  }
  std::unique_ptr<StreamWaveBackend> stream;
  std::string streamName;
  if (!fromServer) {
    StreamInputOptions streamOptions;
    streamOptions.Raw = raw;
    streamOptions.ShiftHz = options.Samples.ShiftHz;
    streamOptions.InputFormat = waited.Chain.InputFormat;
    streamOptions.Dongle = options.Dongle;
    std::string failure;
    stream = OpenStreamInput(options.Input, streamOptions, streamName, failure);
    if (!stream) {
      std::fprintf(stderr, "%s: %s\n", ProgramName, failure.c_str());
      return ExitBadUsage;
    }
    waited.Wanted = streamName;
  }
  WaveBackend& backend = fromServer ? static_cast<WaveBackend&>(*pulse) : *stream;

  // The outputs, each given every block, event and summary: the events on
  // standard error, the rows or the summary rows, the symbols.
  SinkList outputs;
  EventLinesSink events(stderr);
  outputs.Add(events);
  std::string error;
  SymbolWriter symbols;
  if (options.SymbolsPath != nullptr) {
    switch (OpenSymbols(options.SymbolsPath, signalFd, symbols, outputs, error)) {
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
  const bool summaryMode = options.SummarySeconds > 0;
  BlockTableSink rows(stdout, "the rows", "standard output", BlockTableSink::Time::Leading);
  SummaryRowsSink summaryRows(stdout, "the summary", "standard output");
  // --json writes its lines in place of the rows.
  if (printRows && !options.Station.Json) {
    outputs.Add(summaryMode ? static_cast<OutputSink&>(summaryRows) : rows);
  }
  if (symbols.IsOpen()) outputs.Add(symbols);
  const char* formatName = FormatName(waited.Chain.InputFormat);
  // The station's outputs (--json, --http, --mqtt, the service manager), one
  // sink after the others. However main returns, their threads end before the
  // sound layer goes.
  StationOutputs station;
  struct StationEnd {
    StationOutputs& Outputs;
    ~StationEnd() { Outputs.End(); }
  } stationEnd{station};
  if (!StartStationOutputs(options.Station, printRows, summaryMode, formatName, station, error)) {
    std::fprintf(stderr, "%s: %s\n", ProgramName, error.c_str());
    return ExitFailed;
  }
  // Under a service manager: ready once the receiver runs (or waits for its
  // input), and the watchdog fed while the loop and the input stage go round.
  // The sound server's thread beats by itself; a stream's reader may wait on a
  // quiet source for as long as it likes, so there the loop's beat is the one.
  std::unique_ptr<ServiceNotifier> notifierOwned = ServiceNotifier::FromEnvironment(
      [&pulse] { return pulse ? pulse->SoundThreadHeartbeatMs() : ServiceNotifier::NowMs(); },
      waited.Wanted);
  ServiceNotifier* const notifier = notifierOwned.get();
  if (notifierOwned) station.Add(std::move(notifierOwned));
  if (!station.Empty()) outputs.Add(station);
  // The station's state has an interval of its own when --summary gives none.
  const bool summaries = summaryMode || options.Station.WantsSummaries();

  AppGlobals& g = Globals;
  LiveReceiverSetup setup;
  setup.Backend = &backend;
  setup.Playback = false;
  AttachReceiver(g, setup);
  LiveReceiver receiver(g, waited);

  // The first output that failed; the loop then ends.
  OutputSink* failed = nullptr;
  const auto note = [&](OutputSink* sink) {
    if (failed == nullptr) failed = sink;
  };
  const auto report = [&](const InputReport& r) {
    EventField fields[2] = {{"", {}}, {"", {}}};
    const int count = InputReportFields(r, formatName, waited.Wanted, fields);
    note(Event(outputs, InputEventWord(r.Event), std::span<const EventField>(fields, count)));
  };

  if (OutputSink* sink = outputs.Begin(); sink != nullptr || (sink = outputs.Flush()) != nullptr) {
    DetachReceiver(g);
    return OutputFailed(*sink);
  }

  for (const InputReport& r : receiver.Start().Reports) report(r);
  if (notifier != nullptr) notifier->Ready();
  const int wakeFd = receiver.WakeFd();

  const int64_t summaryMs = (summaryMode ? options.SummarySeconds : StationSummarySeconds) * 1000;
  std::optional<SyncAlarm> syncAlarm;
  if (options.Station.AlarmNoSyncSeconds > 0) {
    syncAlarm.emplace(options.Station.AlarmNoSyncSeconds * 1000);
  }
  IntervalSummary summary;
  BeginInterval(summary, g.Watch.NowMs(), receiver.Silent());
  int64_t blocks = 0;
  uint64_t captured = 0;  // blocks taken from the input
  TimeText time;
  LiveStep step;

  // What the stream's source and health watch have to say.
  const auto sayStreamEvents = [&] {
    if (!stream) return;
    for (const SourceEvent& e : stream->TakeSourceEvents()) {
      const EventField fields[] = {{"detail", e.Detail}};
      note(e.Detail.empty() ? Event(outputs, e.Word.c_str())
                            : Event(outputs, e.Word.c_str(), fields));
    }
  };

  const auto writeSummary = [&](int64_t nowMs) {
    note(outputs.Summary(SummaryFiguresOf(summary, nowMs, Now(time))));
    if (failed == nullptr) note(outputs.Flush());
  };

  while (failed == nullptr) {
    if (notifier != nullptr) notifier->LoopBeat();
    int64_t timeout = receiver.WaitMs();
    if (summaries) timeout = std::min(timeout, summary.StartMs + summaryMs - g.Watch.NowMs());
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(std::max<int64_t>(timeout, 0)));
    if (ready > 0 && (fds[0].revents & POLLIN) != 0 && TakeTerminationRequest() != 0) break;

    receiver.Step(ready > 0 && wakeFd >= 0 && (fds[1].revents & POLLIN) != 0, step);
    if (step.Ticked && step.Tick.Error.Step != FatalStep::None) {
      std::fprintf(stderr, "%s: the receiver failed: %s\n", ProgramName, step.Tick.Error.Reason);
      receiver.Stop();
      return ExitFailed;
    }
    for (const TimedReport& r : step.Reports) {
      report(r.Report);
      switch (r.Report.Event) {
        case InputEvent::NoInput: SetSilent(summary, true, r.AtMs); break;
        case InputEvent::InputBack: SetSilent(summary, false, r.AtMs); break;
        case InputEvent::Started: SetSilent(summary, false, r.AtMs); break;
        default: break;
      }
    }
    if (step.Ticked && step.Tick.BlockProcessed && step.Tick.BlockCaptured) {
      if (summaries) AddBlock(summary, step.Tick.Block);
      const BlockRecord record{blocks, Now(time), &step.Tick.Block, g.Receiver.Buffers.get()};
      note(outputs.Block(record));
      if (failed == nullptr) note(outputs.Flush());
      // An output that failed ends the monitor (after the rows so far).
      if (failed != nullptr) break;
      if (syncAlarm) {
        const SyncAlarm::Say say = syncAlarm->Block(step.Tick.Block.SyncCount, g.Watch.NowMs());
        if (say != SyncAlarm::Say::Nothing) {
          char seconds[24];
          std::snprintf(seconds, sizeof seconds, "%lld",
                        static_cast<long long>(syncAlarm->WithoutSyncMs() / 1000));
          const EventField fields[] = {{"seconds", seconds}};
          note(Event(outputs, say == SyncAlarm::Say::NoSync ? "no-sync" : "sync-back", fields));
        }
      }
      ++blocks;
    }
    if (step.Ticked && step.Tick.BlockCaptured) ++captured;
    // The stream's end, once every block it gave has been through the chain.
    if (stream && stream->Ended() && captured >= stream->DeliveredBlocks()) {
      sayStreamEvents();
      const EventField fields[] = {{"detail", streamName}};
      note(Event(outputs, "end-of-input", fields));
      break;
    }
    sayStreamEvents();

    const int64_t now = g.Watch.NowMs();
    if (summaries && now >= summary.StartMs + summaryMs) {
      writeSummary(now);
      const int64_t start = summary.StartMs + summaryMs;
      BeginInterval(summary, start, receiver.Silent());
    }
  }

  // Every row of what was processed is written; the interval so far too (also
  // when the end was a reader that went away, which ends a run as a signal does).
  const int64_t end = g.Watch.NowMs();
  const bool readerGone = failed != nullptr && failed->FailureErrno() == EPIPE;
  if ((failed == nullptr || readerGone) && summaries && end > summary.StartMs) {
    writeSummary(end);
  }
  if (failed == nullptr) note(outputs.End());
  receiver.Stop();
  DetachReceiver(g);
  return failed != nullptr ? OutputFailed(*failed) : 0;
}
