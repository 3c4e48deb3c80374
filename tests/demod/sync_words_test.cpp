/*
 * Checks the sync-word tables, the burst alignment search and the sync-word count with GoogleTest.
 * Expected dibits and points come from the helpers WordDibit and DibitPoint, so the tables are
 * compared with a second source. The alignment search takes received symbols plus references that
 * BuildSyncReferences must fill first, and its result is compared with fixed offsets or with two
 * plain evaluations kept here. The count works on decided dibits at fixed places in the bursts and
 * needs no references. Tests build their own inputs and share no mutable state.
 */
#include "demod/sync_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "demod/demodulator.h"
#include "tests/demod/demod_test_signal.h"

namespace quillon {
namespace {

using test::DibitPoint;
using test::Pi;
using test::WordDibit;

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

TEST(SyncWordTable, PackedBytesUnpackToTheDibitLists) {
  // Word 2 occupies bytes 0..11, word 1 bytes 12..23; earliest dibit in the high bits.
  for (int word : {1, 2}) {
    const int firstByte = word == 2 ? 0 : 12;
    for (int k = 0; k < SyncWordSymbols; ++k) {
      // Four dibits share a byte, so k = 5 of word 1 is read from byte 13 with shift 4.
      const int byte = SyncWordTable[firstByte + k / 4];
      const int shift = 6 - 2 * (k % 4);
      EXPECT_EQ((byte >> shift) & 3, WordDibit(word, k)) << "word " << word << " k " << k;
      EXPECT_EQ(SyncWordDibit(word, k), WordDibit(word, k)) << "word " << word << " k " << k;
    }
  }
  // These literals pin the packing without WordDibit: 0x22 is the dibits 0 2 0 2 and 0x1E is 0 1 3
  // 2.
  EXPECT_EQ(SyncWordTable[0], 0x22);   // first byte of SyncWord2
  EXPECT_EQ(SyncWordTable[12], 0x1E);  // first byte of SyncWord1
}

// Each call is one step outside a limit: words are 1 and 2, positions are 0..47.
TEST(SyncWordTable, DibitOutsideTheWordsIsRejected) {
  EXPECT_THROW(SyncWordDibit(0, 0), std::out_of_range);
  EXPECT_THROW(SyncWordDibit(3, 0), std::out_of_range);
  EXPECT_THROW(SyncWordDibit(1, -1), std::out_of_range);
  EXPECT_THROW(SyncWordDibit(2, 48), std::out_of_range);
}

TEST(SyncReferences, ExpandToUnitPointsOfEachDibit) {
  SyncReferences refs;
  // Default-constructed references start at zero; the cases that skip BuildSyncReferences depend
  // on this.
  for (const Symbol& s : refs.SyncRef1) EXPECT_EQ(s.I, 0.0);
  BuildSyncReferences(refs);
  for (int k = 0; k < SyncWordSymbols; ++k) {
    const Symbol p1 = DibitPoint(WordDibit(1, k));
    const Symbol p2 = DibitPoint(WordDibit(2, k));
    // The comparison is exact, with no tolerance, so the built references have to hold the very
    // doubles that DibitPoint gives.
    EXPECT_EQ(refs.SyncRef1[k].I, p1.I) << k;
    EXPECT_EQ(refs.SyncRef1[k].Q, p1.Q) << k;
    EXPECT_EQ(refs.SyncRef2[k].I, p2.I) << k;
    EXPECT_EQ(refs.SyncRef2[k].Q, p2.Q) << k;
  }
}

TEST(PilotTable, HoldsTheCommonSymbolsInProcessingOrder) {
  std::vector<int> common;
  for (int k = 0; k < SyncWordSymbols; ++k) {
    if (WordDibit(1, k) == WordDibit(2, k)) common.push_back(k);
  }
  // Stops the test if the words do not share exactly 22 positions, the length of the order list
  // below.
  ASSERT_EQ(common.size(), 22u);

  // The even positions come first, then the odd ones, and neither half is ascending. The order is
  // part of what is checked, so re-sorting the table fails here even with the same entries.
  const std::vector<int> order = {0,  10, 20, 26, 28, 4,  12, 30, 34, 36, 44,
                                  47, 45, 37, 25, 3,  11, 17, 27, 35, 41, 43};
  std::vector<int> seen;
  for (int i = 0; i < PilotCount; ++i) {
    const PilotEntry& entry = PilotTable[i];
    EXPECT_EQ(entry.SyncWordPosition, order[i]) << i;
    EXPECT_EQ(entry.BurstPosition, SyncWordStart + entry.SyncWordPosition) << i;
    // The dibit has to agree with both words, so a pilot is known whichever of the two was sent.
    EXPECT_EQ(entry.KnownDibit, WordDibit(1, entry.SyncWordPosition)) << i;
    EXPECT_EQ(entry.KnownDibit, WordDibit(2, entry.SyncWordPosition)) << i;
    // The known point's angle plus Added lands on -3pi/4 modulo 2pi.
    const Symbol point = DibitPoint(entry.KnownDibit);
    const double moved = std::atan2(point.Q, point.I) + entry.Added;
    // std::remainder folds the sum into -pi..pi, so whole turns drop out: a point at pi/4 passes
    // with Added of pi (sum 2pi) as well as -pi (sum 0).
    EXPECT_NEAR(std::remainder(moved + 3.0 * Pi / 4.0, 2.0 * Pi), 0.0, 1e-12) << i;
    seen.push_back(entry.SyncWordPosition);
  }
  // Sorted, the visited positions must equal the common ones, which rules out a missing or
  // repeated pilot.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, common);
}

// ---- Alignment search

struct Placement {
  // Index in the window of the word's first symbol, before any reduction modulo 450.
  int Start;
  int Word;
  double Amplitude;
  double Rotation;
};

struct AlignmentCase {
  // Becomes the suffix of the test name, so it must be unique and hold only characters GoogleTest
  // accepts, without spaces.
  std::string Name;
  std::vector<Placement> Words;
  bool BuildReferences;
  // The winning start modulo 450, or 0 when no start has power above zero.
  int ExpectedOffset;
};

class BurstAlignment : public ::testing::TestWithParam<AlignmentCase> {};

TEST_P(BurstAlignment, FindsTheStrongestEarliestSyncWord) {
  const AlignmentCase& c = GetParam();
  std::vector<Symbol> symbols(WindowSymbols);
  for (const Placement& w : c.Words) {
    for (int k = 0; k < SyncWordSymbols; ++k) {
      const Symbol p = test::Rotate(DibitPoint(WordDibit(w.Word, k)), w.Rotation);
      // Writes without a bounds check: start 1751 reaches index 1798, so the window must hold at
      // least 1799 symbols.
      symbols[w.Start + k] = {w.Amplitude * p.I, w.Amplitude * p.Q};
    }
  }
  SyncReferences refs;
  if (c.BuildReferences) BuildSyncReferences(refs);
  EXPECT_EQ(FindBurstAlignment(symbols, refs), c.ExpectedOffset);
}

// A full match at amplitude 1 sums 24 unit terms to 24, power 576; amplitude 1.01 gives about
// 587.6 and wins at 500, which reduces to 50. The word at 150 ends at 197, before the first
// searched start, so the half-strength word at 1000 wins and gives 100. Zero references give zero
// power everywhere, hence 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BurstAlignment,
    ::testing::Values(
        AlignmentCase{"AllZeros", {}, true, 0},
        AlignmentCase{"EqualPeaksKeepTheEarlierStart", {{210, 1, 1, 0}, {500, 2, 1, 0}}, true, 210},
        AlignmentCase{"StrongerLaterPeakWins", {{210, 1, 1, 0}, {500, 2, 1.01, 0}}, true, 50},
        AlignmentCase{"EqualPeaksAt201And651", {{201, 1, 1, 0}, {651, 2, 1, 0}}, true, 201},
        AlignmentCase{"Start651ReducesTo201", {{651, 1, 1, 0}}, true, 201},
        AlignmentCase{"Start1101ReducesTo201", {{1101, 2, 1, 0}}, true, 201},
        AlignmentCase{"LastStart1751ReducesTo401", {{1751, 1, 1, 0}}, true, 401},
        AlignmentCase{"RotatedWord2", {{333, 2, 250, 2.0}}, true, 333},
        AlignmentCase{
            "StartBefore201IsNotSearched", {{150, 1, 1, 0}, {1000, 1, 0.5, 0}}, true, 100},
        AlignmentCase{"ReferencesNotBuilt", {{333, 1, 1, 0}}, false, 0}),
    [](const auto& info) { return info.param.Name; });

// Direct evaluation with std::complex: the earliest start of largest |sum s conj(r)|^2
// over the first 24 reference symbols, for either word.
int SlowAlignment(const std::vector<Symbol>& symbols) {
  double best = 0.0;
  int bestStart = 0;
  // The last start reads up to index 1751 + 23 = 1774.
  for (int j = 201; j <= 1751; ++j) {
    for (int word : {1, 2}) {
      std::complex<double> sum;
      for (int k = 0; k < 24; ++k) {
        const Symbol r = DibitPoint(WordDibit(word, k));
        // Multiplying by the conjugate removes the reference's angle, so a matching word adds up
        // in phase and a common rotation leaves the power unchanged.
        sum += std::complex<double>(symbols[j + k].I, symbols[j + k].Q) *
               std::conj(std::complex<double>(r.I, r.Q));
      }
      // The strict comparison keeps the earliest start on a tie and leaves 0 when all powers are
      // zero.
      if (std::norm(sum) > best) {
        best = std::norm(sum);
        bestStart = j;
      }
    }
  }
  return bestStart % 450;
}

TEST(BurstAlignmentNoise, MatchesDirectEvaluationOnRandomSymbols) {
  SyncReferences refs;
  BuildSyncReferences(refs);
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 100.0);
    std::vector<Symbol> symbols(WindowSymbols);
    for (Symbol& s : symbols) s = {gauss(rng), gauss(rng)};
    // The two sides may round differently, but only the integer start is compared, and Gaussian
    // symbols make near-equal peaks very unlikely.
    EXPECT_EQ(FindBurstAlignment(symbols, refs), SlowAlignment(symbols)) << "seed " << seed;
  }
}

TEST(BurstAlignmentNoise, TooFewSymbolsAreRejected) {
  SyncReferences refs;
  BuildSyncReferences(refs);
  // One short of the 1775 symbols that start 1751 needs for its 24 terms.
  std::vector<Symbol> symbols(1774);
  EXPECT_THROW(FindBurstAlignment(symbols, refs), std::invalid_argument);
  symbols.resize(1775);
  EXPECT_EQ(FindBurstAlignment(symbols, refs), 0);
}

// ---- Sync check

struct SyncCheckCase {
  std::string Name;
  int Burst0Word;  // 0: no word
  int Burst1Word;
  int Burst2Word;
  int WrongBurst;  // -1: none; otherwise one dibit of this burst's word is changed
  int WrongDibit;  // word position 0..47 that is changed
  int Expected;
};

class SyncCheck : public ::testing::TestWithParam<SyncCheckCase> {};

TEST_P(SyncCheck, CountsExactMatchesOfTheFirst15Dibits) {
  const SyncCheckCase& c = GetParam();
  // Background 0 matches neither word (word 1 starts 0 1, word 2 starts 0 2).
  std::vector<uint8_t> decisions(DecidedSymbols, 0);
  const int words[3] = {c.Burst0Word, c.Burst1Word, c.Burst2Word};
  for (int b = 0; b < 3; ++b) {
    if (words[b] == 0) continue;
    for (int k = 0; k < SyncWordSymbols; ++k) {
      // The words begin at 201, 651 and 1101 for bursts 0, 1 and 2.
      decisions[450 * b + 201 + k] = static_cast<uint8_t>(WordDibit(words[b], k));
    }
  }
  if (c.WrongBurst >= 0) {
    uint8_t& d = decisions[450 * c.WrongBurst + 201 + c.WrongDibit];
    // Flipping both bits gives a different dibit that is still in 0..3, such as 0 to 3 or 1 to 2.
    d = static_cast<uint8_t>(d ^ 3);
  }
  EXPECT_EQ(CountSyncWords(decisions), c.Expected);
}

// Positions 14 and 15 mark the edge: an error at 14 loses the word, one at 15 does not. Burst 2
// adds nothing, alone or beside two found words.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncCheck,
    ::testing::Values(SyncCheckCase{"NoWords", 0, 0, 0, -1, 0, 0},
                      SyncCheckCase{"Word1InBurst0", 1, 0, 0, -1, 0, 1},
                      SyncCheckCase{"Word2InBurst1", 0, 2, 0, -1, 0, 1},
                      SyncCheckCase{"BothBursts", 1, 2, 0, -1, 0, 2},
                      SyncCheckCase{"SameWordTwice", 2, 2, 0, -1, 0, 2},
                      SyncCheckCase{"Burst2Ignored", 0, 0, 1, -1, 0, 0},
                      SyncCheckCase{"NeverMoreThanTwo", 1, 2, 1, -1, 0, 2},
                      SyncCheckCase{"Word2FirstDibitWrong", 2, 0, 0, 0, 0, 0},
                      SyncCheckCase{"Word2Dibit7Wrong", 2, 0, 0, 0, 7, 0},
                      SyncCheckCase{"Word2Dibit14Wrong", 0, 2, 0, 1, 14, 0},
                      SyncCheckCase{"Word1Dibit15WrongStillCounts", 1, 0, 0, 0, 15, 1},
                      SyncCheckCase{"Word1Dibit47WrongStillCounts", 0, 1, 0, 1, 47, 1}),
    [](const auto& info) { return info.param.Name; });

TEST(SyncCheckTail, OnlyDibits0To14MatterAndTheMatchIsExact) {
  // Word 1's first 15 dibits with every later dibit wrong still counts.
  std::vector<uint8_t> decisions(DecidedSymbols, 0);
  for (int b = 0; b < 2; ++b) {
    for (int k = 0; k < SyncWordSymbols; ++k) {
      const int dibit = WordDibit(1, k);
      decisions[450 * b + 201 + k] = static_cast<uint8_t>(k < 15 ? dibit : dibit ^ 1);
    }
  }
  EXPECT_EQ(CountSyncWords(decisions), 2);
  // Exactly 666 decisions are enough.
  EXPECT_EQ(CountSyncWords(std::span(decisions).first(666)), 2);
  // Burst 1's fifteenth dibit is at 651 + 14 = 665, so 665 decisions end just before it.
  EXPECT_THROW(CountSyncWords(std::span(decisions).first(665)), std::invalid_argument);
}

// The search as specified: for each start 201..1751, the two correlations summed term by
// term in order k = 0..23, P the larger power, a start wins only with strictly more power.
int DirectAlignment(const std::vector<Symbol>& s, const SyncReferences& refs) {
  double bestPower = 0.0;
  int bestStart = 0;
  for (int j = 201; j <= 1751; ++j) {
    double power[2];
    for (int word = 0; word < 2; ++word) {
      const auto& ref = word == 0 ? refs.SyncRef1 : refs.SyncRef2;
      double re = 0.0;
      double im = 0.0;
      for (int k = 0; k < 24; ++k) {
        // Real and imaginary parts of s times conj(r), written out in real arithmetic. The order
        // of the additions fixes the rounding, which can decide between nearly equal starts.
        re += s[j + k].I * ref[k].I + s[j + k].Q * ref[k].Q;
        im += s[j + k].Q * ref[k].I - s[j + k].I * ref[k].Q;
      }
      power[word] = re * re + im * im;
    }
    // Argument order matters: std::max returns its first argument when the comparison is false.
    // Infinity for word 1 with NaN for word 2 gives infinity, while NaN for word 1 stays NaN.
    const double larger = std::max(power[0], power[1]);
    // A comparison with NaN is false, so such a start cannot win; once infinity is stored, no
    // later start can exceed it.
    if (larger > bestPower) {
      bestPower = larger;
      bestStart = j;
    }
  }
  return bestStart % BurstSymbols;
}

// The expected start comes from DirectAlignment on the same input, not from wordStart, so a case
// stays valid even where noise outweighs the placed word.
TEST(BurstAlignmentCases, EqualsTheDirectEvaluationTermByTerm) {
  enum Fill { Gaussian, SmallIntegers, Constant, Zeros };
  enum Refs { Built, Halved, OneZeroEntry, NotBuilt };
  struct Case {
    const char* name;
    Fill fill;
    Refs refs;
    int wordStart;   // SyncWord1 placed here at amplitude 3 (-1: none)
    int nanAt;       // a NaN symbol here (-1: none)
    int infiniteAt;  // infinite symbols from here (-1: none), see below
  };
  // Small integers and constant symbols make many starts tie exactly: the earliest must
  // win in whichever lane and vector it lies.
  // Infinite symbols: (inf, inf) at p makes every power NaN while it is in the window;
  // (inf, 0) at p + 1 and p + 15 then gives start p + 1 the powers inf (SyncWord1 has equal
  // dibits 0 and 14) and NaN (SyncWord2 has not): the larger is inf, as with std::max,
  // and that start wins.
  const Case cases[] = {{"noise", Gaussian, Built, -1, -1, -1},
                        {"word in noise", Gaussian, Built, 777, -1, -1},
                        {"small integers", SmallIntegers, Built, -1, -1, -1},
                        {"constant symbols", Constant, Built, -1, -1, -1},
                        {"last candidate start", Zeros, Built, 1751, -1, -1},
                        {"first candidate start", SmallIntegers, Built, 201, -1, -1},
                        {"NaN among the symbols", Gaussian, Built, 900, 905, -1},
                        {"infinite symbols", SmallIntegers, Built, -1, -1, 700},
                        {"halved references", SmallIntegers, Halved, 500, -1, -1},
                        {"a zero reference point", Gaussian, OneZeroEntry, 600, -1, -1},
                        {"references not built", Gaussian, NotBuilt, 600, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      std::mt19937 generator(seed);
      std::normal_distribution<double> gauss(0.0, 100.0);
      std::uniform_int_distribution<int> small(-1, 1);
      std::vector<Symbol> symbols(WindowSymbols);
      for (Symbol& s : symbols) {
        switch (c.fill) {
          case Gaussian:
            s = {gauss(generator), gauss(generator)};
            break;
          case SmallIntegers:
            s = {double(small(generator)), double(small(generator))};
            break;
          case Constant:
            s = {0.5, -0.25};
            break;
          case Zeros:
            s = {0.0, -0.0};
            break;
        }
      }
      SyncReferences refs;
      if (c.refs != NotBuilt) BuildSyncReferences(refs);
      if (c.wordStart >= 0) {
        for (int k = 0; k < SyncWordSymbols && c.wordStart + k < WindowSymbols; ++k) {
          // Read before the references are altered below, so the word keeps its full points.
          // Without built references these are zeros, which blank the symbols there.
          const Symbol point = refs.SyncRef1[k];
          symbols[c.wordStart + k] = {3.0 * point.I, 3.0 * point.Q};
        }
      }
      // Set after the word, which would otherwise overwrite it. Index 905 lies in the windows of
      // starts 882..905, so the word at 900 cannot win.
      if (c.nanAt >= 0) symbols[c.nanAt].Q = Nan;
      if (c.infiniteAt >= 0) {
        // With 700 as the first index, start 701 wins and the result is 701 - 450 = 251.
        symbols[c.infiniteAt] = {Infinity, Infinity};
        symbols[c.infiniteAt + 1] = {Infinity, 0.0};
        symbols[c.infiniteAt + 15] = {Infinity, 0.0};
      }
      if (c.refs == Halved) {
        // Half-size points quarter word 2's power, so the search has to use the values in refs
        // rather than assume unit points.
        for (Symbol& r : refs.SyncRef2) r = {0.5 * r.I, 0.5 * r.Q};
      }
      // Position 7 then adds nothing for word 1, and a full match at amplitude 3 sums to 69
      // instead of 72.
      if (c.refs == OneZeroEntry) refs.SyncRef1[7] = {0.0, 0.0};
      const int expected = DirectAlignment(symbols, refs);
      EXPECT_EQ(FindBurstAlignment(symbols, refs), expected) << "seed " << seed;
    }
  }
}

}  // namespace
}  // namespace quillon
