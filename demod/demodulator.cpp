#include "demod/demodulator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "dsp/buffer_checks.h"
#include "dsp/vec/vec.h"

namespace quillon {

namespace {

constexpr double Pi = std::numbers::pi;

// Every pilot's Added constant turns its known point into -3pi/4 (dibit 3).
constexpr double AddedForDibit0 = Pi;
constexpr double AddedForDibit1 = -Pi / 2.0;
constexpr double AddedForDibit2 = Pi / 2.0;
constexpr double AddedForDibit3 = 0.0;

constexpr int PhaseCount = SamplesPerSymbol;
constexpr int EnergySymbols = 450;  // the energies cover samples 0..3599
constexpr int SyncToBurstStart = SyncWordSymbols + SyncWordStart;  // 249
// Burst 0, positions 100..199: the span whose mean |I| + |Q| the scale fixes.
constexpr int ScaleFirst = 100;
constexpr int ScaleLast = 199;
constexpr double ScaleTarget = 1580000.0;  // 100 positions times 15800

// Positions past the end of the caller's span read as zero.
double SampleOrZero(std::span<const double> samples, int index) {
  return static_cast<std::size_t>(index) < samples.size() ? samples[index] : 0.0;
}

// Truncation toward zero that stays defined for values no int32 can hold.
int32_t TruncateToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

void Decimate(std::span<const double> workI, std::span<const double> workQ, int phase,
              std::array<Symbol, WindowSymbols>& symbols) {
  for (int n = 0; n < WindowSymbols; ++n) {
    const int sample = SamplesPerSymbol * n + phase;
    symbols[n] = {workI[sample], workQ[sample]};
  }
}

// Burst b starts 201 symbols before the sync word at window symbol offset + 450 * (b + 1).
void CutBursts(std::span<const double> workI, std::span<const double> workQ, int phase, int offset,
               std::array<Symbol, DecidedSymbols>& bursts) {
  for (int index = 0; index < DecidedSymbols; ++index) {
    const int symbol = offset + SyncToBurstStart + index;
    const int sample = SamplesPerSymbol * symbol + phase;
    bursts[index] = {SampleOrZero(workI, sample), SampleOrZero(workQ, sample)};
  }
}

// Rotates each burst by -(theta_b + 3pi/4), which moves its pilots from -3pi/4 back onto
// their own points, into the constellation buffers.
void CorrectBursts(const std::array<Symbol, DecidedSymbols>& bursts,
                   const std::array<double, WindowBursts>& theta, std::span<double> constellationI,
                   std::span<double> constellationQ) {
  for (int b = 0; b < WindowBursts; ++b) {
    const double alpha = -(theta[b] + 3.0 * Pi / 4.0);
    const double cosAlpha = std::cos(alpha);
    const double sinAlpha = std::sin(alpha);
    for (int p = 0; p < BurstSymbols; ++p) {
      const int index = BurstSymbols * b + p;
      const Symbol& x = bursts[index];
      constellationI[index] = x.I * cosAlpha - x.Q * sinAlpha;
      constellationQ[index] = x.I * sinAlpha + x.Q * cosAlpha;
    }
  }
}

// With burst 0's reference span exactly zero (digital silence) there is no scale: the
// corrected values stay as they are rather than turning into NaN or infinity.
void ScaleConstellation(std::span<double> constellationI, std::span<double> constellationQ) {
  double reference = 0.0;
  for (int p = ScaleFirst; p <= ScaleLast; ++p) {
    reference += std::fabs(constellationI[p]) + std::fabs(constellationQ[p]);
  }
  if (reference == 0.0) return;
  for (int index = 0; index < DecidedSymbols; ++index) {
    constellationI[index] = constellationI[index] * ScaleTarget / reference;
    constellationQ[index] = constellationQ[index] * ScaleTarget / reference;
  }
}

void Decide(std::span<const double> constellationI, std::span<const double> constellationQ,
            std::array<uint8_t, DecidedSymbols>& decisions) {
  for (int index = 0; index < DecidedSymbols; ++index) {
    decisions[index] =
        static_cast<uint8_t>(2 * (constellationI[index] < 0.0) + (constellationQ[index] < 0.0));
  }
}

// Four decisions per byte, earliest in the high bits. The last two decisions fill the high
// half of byte 337; every byte after it up to 1124 is zeroed.
void Pack(const std::array<uint8_t, DecidedSymbols>& decisions, std::span<uint8_t> packed) {
  for (int byte = 0; byte < FilledPackedBytes; ++byte) {
    int value = 0;
    for (int k = 0; k < 4; ++k) {
      const int index = 4 * byte + k;
      const int dibit = index < DecidedSymbols ? decisions[index] : 0;
      value = value * 4 + dibit;
    }
    packed[byte] = static_cast<uint8_t>(value);
  }
  const std::size_t end = std::min<std::size_t>(packed.size(), PackedSymbolBytes);
  for (std::size_t byte = FilledPackedBytes; byte < end; ++byte) packed[byte] = 0;
}

}  // namespace

// clang-format off
const std::array<PilotEntry, PilotCount> PilotTable = {{
    {201, 0, 0, AddedForDibit0},
    {211, 10, 0, AddedForDibit0},
    {221, 20, 0, AddedForDibit0},
    {227, 26, 0, AddedForDibit0},
    {229, 28, 0, AddedForDibit0},
    {205, 4, 3, AddedForDibit3},
    {213, 12, 3, AddedForDibit3},
    {231, 30, 3, AddedForDibit3},
    {235, 34, 3, AddedForDibit3},
    {237, 36, 3, AddedForDibit3},
    {245, 44, 3, AddedForDibit3},
    {248, 47, 2, AddedForDibit2},
    {246, 45, 2, AddedForDibit2},
    {238, 37, 2, AddedForDibit2},
    {226, 25, 2, AddedForDibit2},
    {204, 3, 2, AddedForDibit2},
    {212, 11, 1, AddedForDibit1},
    {218, 17, 1, AddedForDibit1},
    {228, 27, 1, AddedForDibit1},
    {236, 35, 1, AddedForDibit1},
    {242, 41, 1, AddedForDibit1},
    {244, 43, 1, AddedForDibit1},
}};
// clang-format on

int UpdateSamplePhase(std::span<const double> workI, std::span<const double> workQ,
                      DemodState& state) {
  constexpr std::size_t needed = SamplesPerSymbol * EnergySymbols;
  RequireLength(workI, needed, "UpdateSamplePhase", "workI");
  RequireLength(workQ, needed, "UpdateSamplePhase", "workQ");

  std::array<double, PhaseCount> energy{};
  // energy[p] = sum over k = 0..449, in order, of |I[8k+p]| + |Q[8k+p]|.
  vec::SumAbsoluteColumns(workI.data(), workQ.data(), EnergySymbols, PhaseCount, energy.data());
  // Strict comparisons: on equal energies the earliest phase wins, both ways.
  int peak = 0;
  double peakEnergy = 0.0;
  int trough = 0;
  double troughEnergy = energy[0];
  for (int phase = 0; phase < PhaseCount; ++phase) {
    if (energy[phase] > peakEnergy) {
      peakEnergy = energy[phase];
      peak = phase;
    }
    if (energy[phase] < troughEnergy) {
      troughEnergy = energy[phase];
      trough = phase;
    }
  }
  state.TroughPhase = (trough + PhaseCount / 2) % PhaseCount;
  if (state.TroughPhase == peak) state.SamplePhase = peak;
  return state.SamplePhase;
}

double EstimateBurstPhase(std::span<const Symbol> burst, PilotAngles& angles) {
  RequireLength(burst, BurstSymbols, "EstimateBurstPhase", "burst");
  for (int i = 0; i < PilotCount; ++i) {
    const Symbol& x = burst[PilotTable[i].BurstPosition];
    // A symbol on an axis gives no usable angle: the pilot keeps its previous one.
    if (x.I != 0.0 && x.Q != 0.0) angles[i] = std::atan2(x.Q, x.I) + PilotTable[i].Added;
  }
  for (int i = 1; i < PilotCount; ++i) {
    while (angles[i] - angles[i - 1] > Pi) angles[i] -= 2.0 * Pi;
    while (angles[i] - angles[i - 1] < -Pi) angles[i] += 2.0 * Pi;
  }
  double sum = 0.0;
  for (int i = 0; i < PilotCount; ++i) sum += angles[i];
  return sum / PilotCount;
}

int DemodulateWindow(std::span<const double> workI, std::span<const double> workQ,
                     std::span<uint8_t> packedSymbols, DemodState& state,
                     std::span<double> constellationI, std::span<double> constellationQ,
                     SyncStatus& status, const SyncReferences& refs) {
  RequireLength(workI, WindowSamples, "DemodulateWindow", "WorkI");
  RequireLength(workQ, WindowSamples, "DemodulateWindow", "WorkQ");
  RequireLength(packedSymbols, FilledPackedBytes, "DemodulateWindow", "PackedSymbols");
  RequireLength(constellationI, DecidedSymbols, "DemodulateWindow", "ConstellationI");
  RequireLength(constellationQ, DecidedSymbols, "DemodulateWindow", "ConstellationQ");

  const int phase = UpdateSamplePhase(workI, workQ, state);

  std::array<Symbol, WindowSymbols> symbols;
  Decimate(workI, workQ, phase, symbols);
  const int offset = FindBurstAlignment(symbols, refs);

  std::array<Symbol, DecidedSymbols> bursts;
  CutBursts(workI, workQ, phase, offset, bursts);

  PilotAngles angles{};
  std::array<double, WindowBursts> theta{};
  for (int b = 0; b < WindowBursts; ++b) {
    theta[b] =
        EstimateBurstPhase(std::span(bursts).subspan(BurstSymbols * b, BurstSymbols), angles);
  }
  state.CarrierPhase = TruncateToInt32(theta[1] * 100.0);

  CorrectBursts(bursts, theta, constellationI, constellationQ);
  ScaleConstellation(constellationI, constellationQ);

  std::array<uint8_t, DecidedSymbols> decisions;
  Decide(constellationI, constellationQ, decisions);
  const int count = CountSyncWords(decisions);
  state.SyncOffset = offset;

  Pack(decisions, packedSymbols);
  status.SyncCount = count;
  return count;
}

}  // namespace quillon
