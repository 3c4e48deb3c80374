#pragma once
// The two 48-symbol synchronisation words, burst alignment and the sync check.

#include <array>
#include <cstdint>
#include <span>

namespace quillon {

// A complex symbol, in-phase first.
struct Symbol {
  double I = 0.0;
  double Q = 0.0;
};

inline constexpr int BurstSymbols = 450;
inline constexpr int SyncWordSymbols = 48;
inline constexpr int SyncWordStart = 201;  // burst position of the first sync symbol
inline constexpr int WindowSymbols = 1800;

// Both words packed four dibits to a byte, earliest dibit in the high bits:
// the 12 bytes of SyncWord2 first, then the 12 of SyncWord1.
extern const std::array<uint8_t, 24> SyncWordTable;

// Dibit k (0..47) of word 1 or 2.
int SyncWordDibit(int word, int k);

struct SyncReferences {
  std::array<Symbol, SyncWordSymbols> SyncRef1{};
  std::array<Symbol, SyncWordSymbols> SyncRef2{};
};

void BuildSyncReferences(SyncReferences& refs);

// symbols: the 1800 decimated symbols of one window. Returns the burst offset 0..449.
int FindBurstAlignment(std::span<const Symbol> symbols, const SyncReferences& refs);

// decisions: dibits laid out as burst b, position p at 450*b + p (at least 666).
// Returns 0, 1 or 2.
int CountSyncWords(std::span<const uint8_t> decisions);

}  // namespace quillon
