#pragma once
// The analyzer's picture as a sink: each block's curves, constellation points
// and waterfall row are gathered as they come; the picture is drawn and
// written at the end, with the run's summary as its subtitle.

#include <memory>
#include <string>

#include "app/receiver_chain.h"
#include "dsp/spectrum.h"
#include "tools/analysis_plot.h"
#include "tools/output_sink.h"

namespace quillon {

class PlotSink : public OutputSink {
 public:
  // `chain` is the run's (its tables and the block's baseband give the waterfall),
  // `plotter` is loaded; both stay the caller's. `title` names the recording;
  // the picture is written to `writePath`, and messages name `shownPath` instead.
  // `resampled`: the subtitle says that the recording was converted to 45000 Hz.
  PlotSink(const ReceiverChain& chain, const AnalysisPlotter& plotter, std::string title,
           std::string writePath, std::string shownPath, bool resampled);

  // A gap in the input before a block, as the recording marks it.
  void AddGap(const PlotGap& gap) { data_->AddGap(gap); }

  bool Block(const BlockRecord& block) override;
  // The subtitle: blocks, seconds, both sync words and mean quality.
  bool Summary(const SummaryFigures& summary) override;
  // Draws and writes the picture.
  bool End() override;
  std::string FailureMessage() const override { return error_; }

 private:
  const ReceiverChain& chain_;
  const AnalysisPlotter& plotter_;
  std::string title_, writePath_, shownPath_;
  bool resampled_;
  std::unique_ptr<AnalysisPlotData> data_;
  std::unique_ptr<SpectrumState> spectrum_;
  std::unique_ptr<SpectrumResult> spectrumRow_;
  std::string subtitle_;
  std::string error_;
};

}  // namespace quillon
