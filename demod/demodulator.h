#pragma once
// Symbol recovery for one 14400-sample corrected window.

#include <array>
#include <cstdint>
#include <span>

#include "demod/sync_words.h"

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

extern const std::array<PilotEntry, 22> PilotTable;

// workI/workQ: at least 16384 entries (positions past 14399 read as they stand).
// packedSymbols: 1125 bytes. constellationI/Q: at least 1350 entries.
// Returns the number of sync words found (0..2). Allocates nothing.
int DemodulateWindow(std::span<const double> workI, std::span<const double> workQ,
                     std::span<uint8_t> packedSymbols, DemodState& state,
                     std::span<double> constellationI, std::span<double> constellationQ,
                     SyncStatus& status, const SyncReferences& refs);

}  // namespace quillon
