/*
 * Gathers each block's figures, constellation points and spectrum row in memory, and hands them to
 * the plotter only when End is called. One spectrum state is prepared in the constructor and
 * passed to every step. Summary has to run before End, because the subtitle it stores is otherwise
 * still empty when the picture is written.
 */
#include "tools/plot_sink.h"

#include <cstdio>
#include <utility>

namespace quillon {

PlotSink::PlotSink(const ReceiverChain& chain, const AnalysisPlotter& plotter, std::string title,
                   std::string writePath, std::string shownPath, bool resampled)
    : chain_(chain),
      plotter_(plotter),
      title_(std::move(title)),
      writePath_(std::move(writePath)),
      shownPath_(std::move(shownPath)),
      resampled_(resampled),
      data_(std::make_unique<AnalysisPlotData>()),
      spectrum_(std::make_unique<SpectrumState>()),
      spectrumRow_(std::make_unique<SpectrumResult>()) {
  PrepareSpectrum(*spectrum_, chain_.Setup.Filter);
}

bool PlotSink::Block(const BlockRecord& block) {
  const BlockResult& row = *block.Result;
  const SampleBuffers& buffers = *block.Buffers;
  data_->AddBlock({row.OffsetEstimateHz, row.CorrectionHz, static_cast<int16_t>(row.QualityPercent),
                   static_cast<int16_t>(row.SignalLevel)},
                  buffers.ConstellationI, buffers.ConstellationQ);
  // The band as the spectrum window would show it: the block's baseband window.
  SpectrumStep(*spectrum_, chain_.Setup.Tables, buffers.BaseI, buffers.BaseQ,
               chain_.Chain.InputFormat, row.OffsetEstimateHz, row.CorrectionHz, *spectrumRow_);
  // The next block's step writes into the same row object, so the row is added before this call
  // returns.
  data_->AddSpectrumRow(spectrumRow_->RowDb);
  return true;
}

bool PlotSink::Summary(const SummaryFigures& summary) {
  char subtitle[200];
  // A text longer than 199 characters is cut to fit the buffer, not written past it.
  std::snprintf(subtitle, sizeof subtitle,
                "%lld blocks, %.2f s, both sync words in %.1f %% of blocks, mean quality %.1f%s",
                static_cast<long long>(summary.Blocks), summary.SignalSeconds,
                summary.BothSyncPercent, summary.MeanQuality,
                resampled_ ? ", resampled to 45000 Hz" : "");
  subtitle_ = subtitle;
  return true;
}

bool PlotSink::End() {
  std::string error;
  if (plotter_.Write(*data_, title_, subtitle_, writePath_.c_str(), error)) return true;
  // The message names the file the user gave, not the temporary one.
  for (std::size_t at = error.find(writePath_); at != std::string::npos;
       at = error.find(writePath_, at + shownPath_.size())) {
    // The search resumes after the inserted name, so a shown path that contains the temporary one
    // is not replaced again endlessly.
    error.replace(at, writePath_.size(), shownPath_);
  }
  // FailureMessage returns this text once End has returned false.
  error_ = error;
  return false;
}

}  // namespace quillon
