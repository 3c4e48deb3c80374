#pragma once
// Symbol recovery for one 14400-sample corrected window.

#include <array>
#include <cstdint>
#include <span>

#include "demod/sync_words.h"
#include "dsp/constants.h"

namespace quillon {

struct DemodState {
  int32_t SyncOffset = 0;    // burst offset of the latest window, 0..449
  int32_t CarrierPhase = 0;  // theta of burst 1, hundredths of a radian, truncated
  int32_t TroughPhase = 0;   // least-energy sampling phase + 4, mod 8
  int32_t SamplePhase = 0;   // sampling phase in use, 0..7
};

struct SyncStatus {
  int32_t SyncCount = 0;
};

struct PilotEntry {
  int BurstPosition;
  int SyncWordPosition;
  int KnownDibit;
  double Added;  // moves the known point onto -3pi/4
};

inline constexpr int PilotCount = 22;
extern const std::array<PilotEntry, PilotCount> PilotTable;

// Pilot angles in radians, PilotTable order; they start at 0 in every window and carry
// from one burst to the next.
using PilotAngles = std::array<double, PilotCount>;

inline constexpr int SamplesPerSymbol = 8;
inline constexpr int WindowBursts = 3;
inline constexpr int DecidedSymbols = WindowBursts * BurstSymbols;  // 1350
inline constexpr int FilledPackedBytes = (DecidedSymbols + 3) / 4;  // 338; the rest are zeroed

// Sampling-phase step on its own: the energies of the 8 phases over samples 0..3599
// (at least 3600 of each), TroughPhase written, SamplePhase moved to the peak only when
// the trough lies four phases from it. Returns SamplePhase.
int UpdateSamplePhase(std::span<const double> workI, std::span<const double> workQ,
                      DemodState& state);

// Carrier-phase step for one burst of 450 symbols: refreshes the pilot angles from the
// burst's non-degenerate pilot symbols, unwraps them down the table and returns their mean
// in radians, which is the carrier phase plus the angle of dibit 3 (-3pi/4), modulo 2pi.
double EstimateBurstPhase(std::span<const Symbol> burst, PilotAngles& angles);

// workI/workQ: the window at positions 0..14399 (at least 14400 entries); the last burst
// may read up to position 16383, and positions past the end of a shorter span read as zero.
// packedSymbols: 1125 bytes; bytes 0..337 receive the 1350 decisions, the rest are zeroed.
// constellationI/Q: at least 1350 entries, burst b position p at 450*b + p, scaled so that
// an ideal point lies near (+-7900, +-7900); left unscaled when burst 0 positions 100..199
// are all exactly zero. Returns the number of sync words found (0..2) and stores it in
// status.SyncCount. Allocates nothing; throws std::invalid_argument if a buffer is too short.
int DemodulateWindow(std::span<const double> workI, std::span<const double> workQ,
                     std::span<uint8_t> packedSymbols, DemodState& state,
                     std::span<double> constellationI, std::span<double> constellationQ,
                     SyncStatus& status, const SyncReferences& refs);

}  // namespace quillon
