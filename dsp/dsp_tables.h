#pragma once
// Oscillator and twiddle tables, built once at start-up and only read by the
// per-block stages. Every entry equals the direct evaluation of its angle
// formula within floating-point rounding.

#include <vector>

namespace quillon {

struct DspTables {
  // Members are private to dsp/ in practice: only BuildDspTables writes them.
  std::vector<double> fftCos, fftSin;  // twiddles for SpectrumLength points
};

// Fills every table. Allocates; call once before the first block.
void BuildDspTables(DspTables& tables);

}  // namespace quillon
