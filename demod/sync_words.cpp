#include "demod/sync_words.h"

#include <cstddef>
#include <stdexcept>

#include "dsp/vec/vec.h"

namespace quillon {

// clang-format off
const std::array<uint8_t, 24> SyncWordTable = {
    // SyncWord2
    0x22, 0xE2, 0x21, 0xED, 0x1D, 0x1D, 0x21, 0x1E, 0xDD, 0xEE, 0xDD, 0xEE,
    // SyncWord1
    0x1E, 0xDD, 0xD1, 0xD2, 0xD2, 0x22, 0xE1, 0x2D, 0x2D, 0xE1, 0x11, 0xE2,
};
// clang-format on

namespace {

constexpr int SyncWordBytes = SyncWordSymbols / 4;

// The check compares only the first 15 dibits of each word.
constexpr int CheckedDibits = 15;
// Only the first 24 reference symbols take part in the alignment search.
constexpr int CorrelatedSymbols = 24;
constexpr int FirstCandidateStart = 201;
constexpr int LastCandidateStart = 1751;
constexpr int CheckedBursts = 2;

// word: 1 or 2, k: 0..47; no range check.
constexpr int UncheckedDibit(int word, int k) {
  const int firstByte = word == 2 ? 0 : SyncWordBytes;
  const int byte = SyncWordTable[firstByte + k / 4];
  return (byte >> (6 - 2 * (k % 4))) & 3;
}

void ExpandWord(int word, std::array<Symbol, SyncWordSymbols>& ref) {
  for (int k = 0; k < SyncWordSymbols; ++k) {
    const int dibit = UncheckedDibit(word, k);
    ref[k].I = (dibit == 0 || dibit == 1) ? 1.0 : -1.0;
    ref[k].Q = (dibit == 0 || dibit == 2) ? 1.0 : -1.0;
  }
}

constexpr int CandidateCount = LastCandidateStart - FirstCandidateStart + 1;  // 1551

// Symbols and reference points are read by the correlation as (real, imaginary) pairs.
static_assert(sizeof(Symbol) == 2 * sizeof(double) && offsetof(Symbol, Q) == sizeof(double));

const double* Pairs(const Symbol* symbols) { return reinterpret_cast<const double*>(symbols); }

bool MatchesWord(std::span<const uint8_t> decisions, int first, int word) {
  for (int k = 0; k < CheckedDibits; ++k) {
    if (decisions[first + k] != UncheckedDibit(word, k)) return false;
  }
  return true;
}

}  // namespace

int SyncWordDibit(int word, int k) {
  if ((word != 1 && word != 2) || k < 0 || k >= SyncWordSymbols) {
    throw std::out_of_range("SyncWordDibit: word must be 1 or 2 and k 0..47");
  }
  return UncheckedDibit(word, k);
}

void BuildSyncReferences(SyncReferences& refs) {
  ExpandWord(1, refs.SyncRef1);
  ExpandWord(2, refs.SyncRef2);
}

int FindBurstAlignment(std::span<const Symbol> symbols, const SyncReferences& refs) {
  if (symbols.size() < static_cast<std::size_t>(LastCandidateStart + CorrelatedSymbols)) {
    throw std::invalid_argument("FindBurstAlignment: needs at least 1775 symbols");
  }
  // Each candidate start's power: the larger of the two squared correlation magnitudes
  // over the first 24 reference symbols. The earliest start of the largest power above 0
  // wins (0 when no power is above 0).
  std::array<double, CandidateCount> powers;
  vec::CorrelationPowers(Pairs(symbols.data() + FirstCandidateStart), Pairs(refs.SyncRef1.data()),
                         Pairs(refs.SyncRef2.data()), CorrelatedSymbols, CandidateCount,
                         powers.data());
  const int best = vec::FirstLargest(powers.data(), CandidateCount);
  const int bestStart = best < 0 ? 0 : FirstCandidateStart + best;
  return bestStart % BurstSymbols;
}

int CountSyncWords(std::span<const uint8_t> decisions) {
  constexpr int needed = (CheckedBursts - 1) * BurstSymbols + SyncWordStart + CheckedDibits;
  if (decisions.size() < static_cast<std::size_t>(needed)) {
    throw std::invalid_argument("CountSyncWords: needs at least 666 decisions");
  }
  int count = 0;
  for (int burst = 0; burst < CheckedBursts; ++burst) {
    const int first = burst * BurstSymbols + SyncWordStart;
    if (MatchesWord(decisions, first, 1) || MatchesWord(decisions, first, 2)) ++count;
  }
  return count;
}

}  // namespace quillon
