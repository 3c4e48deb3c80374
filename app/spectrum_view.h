#pragma once
// The spectrum window's side of the core: whether the window is open, the
// spectrum stage's state and its latest result (beside the block result), and
// the window's place and view choices as the settings file gave them. The
// stage runs after each processed block only while the window is open.

#include <memory>

#include "app/receiver_chain.h"
#include "dsp/spectrum.h"
#include "settings/settings_file.h"

namespace quillon {

struct SpectrumView {
  bool Open = false;
  // The [SPECTRUM] keys are written at a save: the file held them, or the
  // window has been opened. A file that never knew the window stays without them.
  bool KeepSection = false;
  // The place and view choices read at start; a save without the window's own
  // figures writes these back.
  SpectrumWindowSettings Stored;
  // Created once by PrepareSpectrumView; the step allocates nothing.
  std::unique_ptr<SpectrumState> State;
  std::unique_ptr<SpectrumResult> Result;
};

// Creates the stage's state and result (once) and prepares them for the
// chain's channel filter, then takes the file's [SPECTRUM] keys: the window is
// open when OPEN says so. Allocates.
void PrepareSpectrumView(SpectrumView& view, const ReceiverChain& chain, const Settings& file);

// The window opens (the line starts afresh) or closes.
void OpenSpectrumView(SpectrumView& view);
void CloseSpectrumView(SpectrumView& view);

// After a processed block: the stage over the chain's baseband window with the
// block's estimate and correction, when the window is open and the view is
// prepared. Returns whether a new result was made. Allocates nothing.
bool StepSpectrumView(SpectrumView& view, const ReceiverChain& chain, const BlockResult& block);

}  // namespace quillon
