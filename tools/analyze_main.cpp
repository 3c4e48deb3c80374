// quillon-analyze: runs a recording through the receiver's block processing,
// one 7200-frame block at a time, and prints one table row per block; on request it
// also writes the demodulated symbols (--symbols) and a picture (--plot).
//
// Exit status: 0 success, 1 an output could not be written, 2 bad command line or
// unusable input.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "app/receiver_chain.h"
#include "dsp/constants.h"
#include "dsp/front_end.h"
#include "tools/analysis_plot.h"
#include "tools/analyze_command_line.h"
#include "tools/gap_marks.h"
#include "tools/monitor_rows.h"
#include "tools/output_file.h"
#include "tools/plot_sink.h"
#include "tools/progress_bar.h"
#include "tools/recording_input.h"
#include "tools/sink_list.h"
#include "tools/symbol_writer.h"
#include "tools/text_sinks.h"

namespace {

using namespace quillon;
using namespace quillon::analyze;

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
  openOptions.Raw = options.Samples.Raw;
  openOptions.ShiftHz = options.Samples.ShiftHz;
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
  AnalysisPlotter plotter;
  if (options.PlotPath != nullptr) {
    if (!plotter.Load(error)) OutputError(error);
    // Found out now rather than after a long analysis: the picture's file can be made.
    if (!plotFile.Create(targets.Plot, options.PlotPath, input.OpenedFiles(), error)) {
      OutputError(error);
    }
  }

  // Everything the block loop works in, created once, so that it allocates nothing.
  ReceiverChain chain;
  BuildReceiverChain(chain, ChainOptions{options.Format, options.Afc, options.StepHz});
  BlockResult row{};

  // The outputs, each given every block: the table, the symbols, the picture.
  SinkList outputs;
  BlockTableSink table(stdout, "the table", "standard output", BlockTableSink::Time::Without);
  if (printTable) outputs.Add(table);
  if (symbols.IsOpen()) outputs.Add(symbols);
  std::unique_ptr<PlotSink> plot;
  if (options.PlotPath != nullptr) {
    plot = std::make_unique<PlotSink>(chain, plotter, std::string(ProgramName) + ": " + displayName,
                                      plotFile.WritePath(), options.PlotPath, facts.Resampled);
    for (const BlockGap& gap : gaps) plot->AddGap({gap.Block, gap.Milliseconds});
    outputs.Add(*plot);
  }

  ProgressBar progress(stderr, isatty(STDERR_FILENO) != 0, facts.Frames, facts.SampleRateHz);
  auto stopOnWriteFailure = [&](const OutputSink* failed) {
    if (failed == nullptr) return;
    progress.Clear();
    WriteFailed(failed->FailureErrno(), failed->FailureMessage());
  };

  int64_t blocks = 0, framesRead = 0, leftoverFrames = 0;
  IntervalSummary summary;  // of the whole recording
  bool begun = false;
  for (;;) {
    const int16_t* block = nullptr;
    const int64_t got = input.Next(block);
    framesRead += got;
    // The header waits for the first audio data, so that rejected input prints no table.
    if (got > 0 && !begun) {
      stopOnWriteFailure(outputs.Begin());
      begun = true;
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
    const BlockRecord record{blocks, nullptr, &row, chain.Buffers.get()};
    stopOnWriteFailure(outputs.Block(record));
    // A stream (a pipe from a receiving program) hands each block on as it is analyzed;
    // a file keeps the large output buffers.
    if (facts.Streamed) stopOnWriteFailure(outputs.Flush());

    AddBlock(summary, row);
    ++blocks;
    progress.Update(input.InputFramesRead());
  }
  progress.Clear();

  const std::string readError = input.ReadError();
  const int64_t inputFrames = input.InputFramesRead();
  input.Close();
  stopOnWriteFailure(outputs.Flush());
  if (!readError.empty() && framesRead == 0) InputError(displayName, "%s", readError.c_str());
  if (framesRead == 0) InputError(displayName, "contains no audio data");

  SummaryFigures figures = SummaryFiguresOf(summary, 0, nullptr);
  figures.SignalSeconds = static_cast<double>(framesRead) / SampleRateHz;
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
               ProgramName, displayName, static_cast<long long>(blocks), figures.SignalSeconds,
               figures.BothSyncPercent, figures.MeanQuality, static_cast<long long>(leftoverFrames),
               notes.c_str());
  // The picture is drawn now, after the summary line, and the symbols' file closed.
  stopOnWriteFailure(outputs.Summary(figures));
  stopOnWriteFailure(outputs.End());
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
