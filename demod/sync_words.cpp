#include "demod/sync_words.h"

#include <algorithm>
#include <stdexcept>

#include "dsp/vector_clones.h"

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

// The search evaluated start by start: any references.
int SearchAnyReferences(std::span<const Symbol> symbols, const SyncReferences& refs) {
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
  return bestStart;
}

// With references of components exactly +-1 (what BuildSyncReferences makes), every
// correlation term s.re*r.re + s.im*r.im or s.im*r.re - s.re*r.im is one of
// A = s.re + s.im, B = s.im - s.re, -A or -B, bit for bit: the products are exact and
// IEEE rounding is symmetric in sign. (A zero term may differ in its sign, which leaves
// a sum that starts at +0.0 unchanged.) The search then needs only additions, taken for
// several starts side by side, each start's 24 terms still added in order k = 0..23.
enum TermKind { PlusA, PlusB, MinusA, MinusB, TermKinds };

struct TermChoice {
  TermKind Real[CorrelatedSymbols];
  TermKind Imaginary[CorrelatedSymbols];
};

bool IsUnitPoint(const Symbol& r) {
  return (r.I == 1.0 || r.I == -1.0) && (r.Q == 1.0 || r.Q == -1.0);
}

bool HasUnitPoints(const std::array<Symbol, SyncWordSymbols>& ref) {
  return std::all_of(ref.begin(), ref.begin() + CorrelatedSymbols, IsUnitPoint);
}

TermChoice ChooseTerms(const std::array<Symbol, SyncWordSymbols>& ref) {
  TermChoice choice{};
  for (int k = 0; k < CorrelatedSymbols; ++k) {
    const bool realPositive = ref[k].I > 0.0;
    const bool imaginaryPositive = ref[k].Q > 0.0;
    if (realPositive && imaginaryPositive) {  // s.re + s.im, s.im - s.re
      choice.Real[k] = PlusA;
      choice.Imaginary[k] = PlusB;
    } else if (realPositive) {  // s.re - s.im, s.im + s.re
      choice.Real[k] = MinusB;
      choice.Imaginary[k] = PlusA;
    } else if (imaginaryPositive) {  // -s.re + s.im, -s.im - s.re
      choice.Real[k] = PlusB;
      choice.Imaginary[k] = MinusA;
    } else {  // -s.re - s.im, -s.im + s.re
      choice.Real[k] = MinusA;
      choice.Imaginary[k] = MinusB;
    }
  }
  return choice;
}

// Candidate starts are computed in groups, one start per vector lane, two vectors at a
// time: eight (or, in the AVX-512 build, sixteen) independent sums keep the adder busy.
constexpr int GroupVectors = 2;
constexpr int WidestGroup = GroupVectors * 8;
constexpr int CandidateCount = LastCandidateStart - FirstCandidateStart + 1;  // 1551
constexpr int PaddedCandidates = (CandidateCount + WidestGroup - 1) / WidestGroup * WidestGroup;
static_assert(PaddedCandidates % (GroupVectors * 4) == 0);
// Terms of symbols FirstCandidateStart onwards; the padding past the last candidate's
// symbols is zero and feeds only starts that are not candidates.
constexpr int TermLength = PaddedCandidates + CorrelatedSymbols - 1;
constexpr int SymbolsUsed = CandidateCount + CorrelatedSymbols - 1;  // up to s[1774]

using TermRows = double[TermKinds][TermLength];

// powers[c] = max(P1, P2) of candidate start FirstCandidateStart + c, for c up to
// PaddedCandidates - 1, with P = re * re + im * im.
template <int Width>
QUILLON_INLINE void UnitReferencePowers(const TermRows& terms, const TermChoice& word1,
                                        const TermChoice& word2, double* powers) {
  using Vector = Lanes<Width>;
  constexpr int GroupStarts = GroupVectors * Width;
  // Where the four sums of each k read, counted from the group's first start.
  int real1[CorrelatedSymbols], imaginary1[CorrelatedSymbols];
  int real2[CorrelatedSymbols], imaginary2[CorrelatedSymbols];
  for (int k = 0; k < CorrelatedSymbols; ++k) {
    real1[k] = word1.Real[k] * TermLength + k;
    imaginary1[k] = word1.Imaginary[k] * TermLength + k;
    real2[k] = word2.Real[k] * TermLength + k;
    imaginary2[k] = word2.Imaginary[k] * TermLength + k;
  }
  for (int first = 0; first < PaddedCandidates; first += GroupStarts) {
    const double* group = &terms[0][0] + first;
    Vector re1[GroupVectors], im1[GroupVectors], re2[GroupVectors], im2[GroupVectors];
    for (int v = 0; v < GroupVectors; ++v) {
      re1[v] = im1[v] = re2[v] = im2[v] = Vector{};
    }
    for (int k = 0; k < CorrelatedSymbols; ++k) {
      for (int v = 0; v < GroupVectors; ++v) {
        Vector term;
        LoadLanes<Width>(term, group + real1[k] + v * Width);
        re1[v] += term;
        LoadLanes<Width>(term, group + imaginary1[k] + v * Width);
        im1[v] += term;
        LoadLanes<Width>(term, group + real2[k] + v * Width);
        re2[v] += term;
        LoadLanes<Width>(term, group + imaginary2[k] + v * Width);
        im2[v] += term;
      }
    }
    for (int v = 0; v < GroupVectors; ++v) {
      const Vector power1 = re1[v] * re1[v] + im1[v] * im1[v];
      const Vector power2 = re2[v] * re2[v] + im2[v] * im2[v];
      // std::max(power1, power2): the second only when the first is smaller.
      const Vector larger = power1 < power2 ? power2 : power1;
      StoreLanes<Width>(powers + first + v * Width, larger);
    }
  }
}

// Returns the best start, 0 when no power exceeds 0.
template <int Width>
QUILLON_INLINE int SearchUnitReferencesLoop(const Symbol* symbols, const TermChoice& word1,
                                            const TermChoice& word2) {
  TermRows terms;
  for (int t = 0; t < TermLength; ++t) {
    double sum = 0.0;
    double difference = 0.0;
    if (t < SymbolsUsed) {
      const Symbol& s = symbols[FirstCandidateStart + t];
      sum = s.I + s.Q;
      difference = s.Q - s.I;
    }
    terms[PlusA][t] = sum;
    terms[PlusB][t] = difference;
    terms[MinusA][t] = -sum;
    terms[MinusB][t] = -difference;
  }
  double powers[PaddedCandidates];
  UnitReferencePowers<Width>(terms, word1, word2, powers);
  for (int c = CandidateCount; c < PaddedCandidates; ++c) powers[c] = 0.0;

  // The scan "best = 0; a start wins with strictly more power than the best so far"
  // ends on the earliest start of the largest power above 0 (a NaN power never wins).
  // So: the largest power first, lane by lane, then its first start.
  using Vector = Lanes<Width>;
  Vector largest = {};
  for (int c = 0; c < PaddedCandidates; c += Width) {
    Vector power;
    LoadLanes<Width>(power, powers + c);
    largest = power > largest ? power : largest;
  }
  double bestPower = 0.0;
  for (int lane = 0; lane < Width; ++lane) {
    bestPower = largest[lane] > bestPower ? largest[lane] : bestPower;
  }
  if (!(bestPower > 0.0)) return 0;
  int bestCandidate = 0;
  while (!(powers[bestCandidate] == bestPower)) ++bestCandidate;
  return FirstCandidateStart + bestCandidate;
}

QUILLON_VECTOR_VARIANTS(SearchUnitReferences, SearchUnitReferencesLoop)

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
  const bool unitReferences = HasUnitPoints(refs.SyncRef1) && HasUnitPoints(refs.SyncRef2);
  const int bestStart = unitReferences
                            ? SearchUnitReferences(symbols.data(), ChooseTerms(refs.SyncRef1),
                                                   ChooseTerms(refs.SyncRef2))
                            : SearchAnyReferences(symbols, refs);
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
