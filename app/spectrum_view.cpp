/*
 * Runs the spectrum stage over the receiver chain's baseband buffers, at most once per call.
 * PrepareSpectrumView has to come first: until it has made the state and the result, a step
 * returns false.
 */
#include "app/spectrum_view.h"

namespace quillon {

void PrepareSpectrumView(SpectrumView& view, const ReceiverChain& chain, const Settings& file) {
  // A second call keeps both objects, so pointers to them stay valid, but the result is blanked.
  if (!view.State) view.State = std::make_unique<SpectrumState>();
  if (!view.Result) view.Result = std::make_unique<SpectrumResult>();
  PrepareSpectrum(*view.State, chain.Setup.Filter);
  *view.Result = SpectrumResult{};
  view.Stored = file.Spectrum;
  view.KeepSection = file.SpectrumInFile;
  view.Open = file.Spectrum.Open;
}

void OpenSpectrumView(SpectrumView& view) {
  view.Open = true;
  view.KeepSection = true;
  if (view.State) ResetSpectrumLine(*view.State);
}

// State and result stay allocated, so the window can reopen without another prepare.
void CloseSpectrumView(SpectrumView& view) { view.Open = false; }

bool StepSpectrumView(SpectrumView& view, const ReceiverChain& chain, const BlockResult& block) {
  if (!view.Open || !view.State || !view.Result || !view.State->Prepared) return false;
  const SampleBuffers& buffers = *chain.Buffers;
  // The chain's format after the block is the one its front end treated the window as.
  SpectrumStep(*view.State, chain.Setup.Tables, buffers.BaseI, buffers.BaseQ,
               chain.Chain.InputFormat, block.OffsetEstimateHz, block.CorrectionHz, *view.Result);
  return true;
}

}  // namespace quillon
