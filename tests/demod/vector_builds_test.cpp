// The demodulator's hot loops (alignment search, sampling-phase energies) against their
// direct evaluation, in every instruction-set build this processor runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "demod/demodulator.h"
#include "demod/sync_words.h"
#include "tests/dsp/vector_isa.h"

namespace quillon {
namespace {

using test::AvailableIsas;
using test::IsaCase;
using test::IsaLimit;

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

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
        re += s[j + k].I * ref[k].I + s[j + k].Q * ref[k].Q;
        im += s[j + k].Q * ref[k].I - s[j + k].I * ref[k].Q;
      }
      power[word] = re * re + im * im;
    }
    const double larger = std::max(power[0], power[1]);
    if (larger > bestPower) {
      bestPower = larger;
      bestStart = j;
    }
  }
  return bestStart % BurstSymbols;
}

TEST(VectorBuilds, AlignmentSearchEqualsTheDirectEvaluation) {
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
          const Symbol point = refs.SyncRef1[k];
          symbols[c.wordStart + k] = {3.0 * point.I, 3.0 * point.Q};
        }
      }
      if (c.nanAt >= 0) symbols[c.nanAt].Q = Nan;
      if (c.infiniteAt >= 0) {
        symbols[c.infiniteAt] = {Infinity, Infinity};
        symbols[c.infiniteAt + 1] = {Infinity, 0.0};
        symbols[c.infiniteAt + 15] = {Infinity, 0.0};
      }
      if (c.refs == Halved) {
        for (Symbol& r : refs.SyncRef2) r = {0.5 * r.I, 0.5 * r.Q};
      }
      if (c.refs == OneZeroEntry) refs.SyncRef1[7] = {0.0, 0.0};
      const int expected = DirectAlignment(symbols, refs);
      for (const IsaCase& isa : AvailableIsas()) {
        SCOPED_TRACE(isa.Name);
        const IsaLimit limit(isa.Isa);
        EXPECT_EQ(FindBurstAlignment(symbols, refs), expected) << "seed " << seed;
      }
    }
  }
}

// The sampling-phase step as specified, from the energies summed phase by phase.
DemodState DirectSamplePhase(const std::vector<double>& i, const std::vector<double>& q,
                             DemodState state) {
  double energy[8] = {};
  for (int phase = 0; phase < 8; ++phase) {
    for (int k = 0; k < 450; ++k) {
      energy[phase] += std::fabs(i[8 * k + phase]) + std::fabs(q[8 * k + phase]);
    }
  }
  int peak = 0;
  double peakEnergy = 0.0;
  int trough = 0;
  double troughEnergy = energy[0];
  for (int phase = 0; phase < 8; ++phase) {
    if (energy[phase] > peakEnergy) {
      peakEnergy = energy[phase];
      peak = phase;
    }
    if (energy[phase] < troughEnergy) {
      troughEnergy = energy[phase];
      trough = phase;
    }
  }
  state.TroughPhase = (trough + 4) % 8;
  if (state.TroughPhase == peak) state.SamplePhase = peak;
  return state;
}

TEST(VectorBuilds, SamplingPhaseEqualsTheDirectEvaluation) {
  enum Shape { Random, TiedPeaks, TiedTroughs, Zeros };
  struct Case {
    const char* name;
    Shape shape;
  };
  const Case cases[] = {{"random", Random},
                        {"two equal peaks", TiedPeaks},
                        {"two equal troughs", TiedTroughs},
                        {"signed zeros", Zeros}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      std::mt19937 generator(seed);
      std::uniform_int_distribution<int> sample(-32768, 32767);
      std::vector<double> i(3600), q(3600);
      for (int n = 0; n < 3600; ++n) {
        i[n] = sample(generator) / 32768.0;
        q[n] = sample(generator) / 32768.0;
      }
      // Phases 2 and 6 given the same samples: exactly equal energies.
      for (int k = 0; k < 450; ++k) {
        if (c.shape == TiedPeaks) {
          i[8 * k + 2] = i[8 * k + 6] = 2.0;
          q[8 * k + 2] = q[8 * k + 6] = -1.5;
        } else if (c.shape == TiedTroughs) {
          i[8 * k + 2] = i[8 * k + 6] = 0.001;
          q[8 * k + 2] = q[8 * k + 6] = -0.0;
        }
      }
      if (c.shape == Zeros) {
        for (int n = 0; n < 3600; ++n) {
          i[n] = n % 3 == 0 ? -0.0 : 0.0;
          q[n] = -0.0;
        }
      }
      const DemodState start{0, 0, 0, 5};
      const DemodState expected = DirectSamplePhase(i, q, start);
      for (const IsaCase& isa : AvailableIsas()) {
        SCOPED_TRACE(isa.Name);
        const IsaLimit limit(isa.Isa);
        DemodState state = start;
        EXPECT_EQ(UpdateSamplePhase(i, q, state), expected.SamplePhase);
        EXPECT_EQ(state.TroughPhase, expected.TroughPhase);
      }
    }
  }
}

}  // namespace
}  // namespace quillon
