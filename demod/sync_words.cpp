#include "demod/sync_words.h"

#include <algorithm>
#include <stdexcept>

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

// |sum of s[start + k] * conj(ref[k])|^2 over the first 24 reference symbols.
double CorrelationPower(std::span<const Symbol> symbols, int start,
                        const std::array<Symbol, SyncWordSymbols>& ref) {
  double re = 0.0;
  double im = 0.0;
  for (int k = 0; k < CorrelatedSymbols; ++k) {
    const Symbol& s = symbols[start + k];
    const Symbol& r = ref[k];
    re += s.I * r.I + s.Q * r.Q;
    im += s.Q * r.I - s.I * r.Q;
  }
  return re * re + im * im;
}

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
  double bestPower = 0.0;
  int bestStart = 0;
  for (int start = FirstCandidateStart; start <= LastCandidateStart; ++start) {
    const double power = std::max(CorrelationPower(symbols, start, refs.SyncRef1),
                                  CorrelationPower(symbols, start, refs.SyncRef2));
    // Strictly greater: of equal peaks the earliest start is kept.
    if (power > bestPower) {
      bestPower = power;
      bestStart = start;
    }
  }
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
