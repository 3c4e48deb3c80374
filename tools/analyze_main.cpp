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
#include "dsp/spectrum.h"
#include "tools/analysis_plot.h"
#include "tools/analyze_command_line.h"
#include "tools/block_table.h"
#include "tools/gap_marks.h"
#include "tools/output_file.h"
#include "tools/progress_bar.h"
#include "tools/recording_input.h"
#include "tools/symbol_writer.h"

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
  openOptions.Raw = options.Raw;
  openOptions.ShiftHz = options.ShiftHz;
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
  std::unique_ptr<AnalysisPlotData> plot;
  std::unique_ptr<SpectrumState> spectrum;  // the waterfall of the picture
  std::unique_ptr<SpectrumResult> spectrumRow;
  AnalysisPlotter plotter;
  if (options.PlotPath != nullptr) {
    if (!plotter.Load(error)) OutputError(error);
    // Found out now rather than after a long analysis: the picture's file can be made.
    if (!plotFile.Create(targets.Plot, options.PlotPath, input.OpenedFiles(), error)) {
      OutputError(error);
    }
    plot = std::make_unique<AnalysisPlotData>();
    spectrum = std::make_unique<SpectrumState>();
    spectrumRow = std::make_unique<SpectrumResult>();
    for (const BlockGap& gap : gaps) plot->AddGap({gap.Block, gap.Milliseconds});
  }
  BlockTableWriter table(stdout, "standard output");

  // Everything the block loop works in, created once, so that it allocates nothing.
  ReceiverChain chain;
  BuildReceiverChain(chain, ChainOptions{options.Format, options.Afc, options.StepHz});
  if (spectrum) PrepareSpectrum(*spectrum, chain.Setup.Filter);
  BlockResult row{};

  ProgressBar progress(stderr, isatty(STDERR_FILENO) != 0, facts.Frames, facts.SampleRateHz);
  auto stopOnWriteFailure = [&]() {
    if (table.Failed()) {
      progress.Clear();
      WriteFailed(table.FailureErrno(), table.FailureMessage());
    }
    if (symbols.Failed()) {
      progress.Clear();
      WriteFailed(symbols.FailureErrno(), symbols.FailureMessage());
    }
  };

  int64_t blocks = 0, framesRead = 0, leftoverFrames = 0, blocksWithBothWords = 0;
  long long qualitySum = 0;
  bool headerPrinted = false;
  for (;;) {
    const int16_t* block = nullptr;
    const int64_t got = input.Next(block);
    framesRead += got;
    // The header waits for the first audio data, so that rejected input prints no table.
    if (got > 0 && !headerPrinted && printTable) {
      table.WriteHeader();
      headerPrinted = true;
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
    if (printTable) table.WriteRow(blocks, row);
    if (symbols.IsOpen()) symbols.Write(blocks, chain.Buffers->PackedSymbols);
    // A stream (a pipe from a receiving program) hands each block on as it is analyzed;
    // a file keeps the large output buffers.
    if (facts.Streamed) {
      if (printTable) table.Flush();
      if (symbols.IsOpen()) symbols.Flush();
    }
    stopOnWriteFailure();
    if (plot) {
      plot->AddBlock(
          {row.OffsetEstimateHz, row.CorrectionHz, static_cast<int16_t>(row.QualityPercent),
           static_cast<int16_t>(row.SignalLevel)},
          chain.Buffers->ConstellationI, chain.Buffers->ConstellationQ);
      // The band as the spectrum window would show it: the block's baseband window.
      SpectrumStep(*spectrum, chain.Setup.Tables, chain.Buffers->BaseI, chain.Buffers->BaseQ,
                   chain.Chain.InputFormat, row.OffsetEstimateHz, row.CorrectionHz,
                   *spectrumRow);
      plot->AddSpectrumRow(spectrumRow->RowDb);
    }

    if (row.SyncCount == 2) ++blocksWithBothWords;
    qualitySum += row.QualityPercent;
    ++blocks;
    progress.Update(input.InputFramesRead());
  }
  progress.Clear();

  const std::string readError = input.ReadError();
  const int64_t inputFrames = input.InputFramesRead();
  input.Close();
  if (printTable) table.Flush();
  stopOnWriteFailure();
  if (!symbols.Finish(error)) WriteFailed(symbols.FailureErrno(), error);
  if (!readError.empty() && framesRead == 0) InputError(displayName, "%s", readError.c_str());
  if (framesRead == 0) InputError(displayName, "contains no audio data");

  const double seconds = static_cast<double>(framesRead) / SampleRateHz;
  const double bothWordsPercent =
      blocks > 0 ? 100.0 * static_cast<double>(blocksWithBothWords) / static_cast<double>(blocks)
                 : 0.0;
  const double meanQuality =
      blocks > 0 ? static_cast<double>(qualitySum) / static_cast<double>(blocks) : 0.0;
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
               ProgramName, displayName, static_cast<long long>(blocks), seconds, bothWordsPercent,
               meanQuality, static_cast<long long>(leftoverFrames), notes.c_str());
  if (plot) {
    char subtitle[200];
    std::snprintf(subtitle, sizeof subtitle,
                  "%lld blocks, %.2f s, both sync words in %.1f %% of blocks, mean quality %.1f%s",
                  static_cast<long long>(blocks), seconds, bothWordsPercent, meanQuality,
                  facts.Resampled ? ", resampled to 45000 Hz" : "");
    if (!plotter.Write(*plot, std::string(ProgramName) + ": " + displayName, subtitle,
                       plotFile.WritePath().c_str(), error)) {
      // The message names the file the user gave, not the temporary one.
      const std::string& written = plotFile.WritePath();
      for (std::size_t at = error.find(written); at != std::string::npos;
           at = error.find(written, at + std::strlen(options.PlotPath))) {
        error.replace(at, written.size(), options.PlotPath);
      }
      OutputError(error);
    }
  }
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
