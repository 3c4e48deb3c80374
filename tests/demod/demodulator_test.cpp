/*
 * Feeds synthetic QPSK windows with known dibits to DemodulateWindow and compares timing, sync
 * offset, carrier phase, constellation points and packed decisions with values worked out from the
 * transmitted stream. Tests built on DemodulatorTest share references, state and output buffers
 * between their runs, so a second Run in one test starts from the state the first one left. The
 * sampling-phase and burst-phase steps are also called directly with hand-set energies and pilot
 * angles, which isolates ties, wraps and held values. Expected numbers come from closed forms or
 * from a plain phase-by-phase evaluation kept in the tests.
 */
#include "demod/demodulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/demod/demod_test_signal.h"

namespace quillon {
namespace {

using test::Pi;
using test::Stream;
using test::Window;

// Has two uses: as buffer fill it marks entries that were not written, and as a pilot angle it
// asks PilotBurst for a pilot without a usable angle. NaN compares unequal to itself, so the
// checks go through std::isnan.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Rotation that puts every pilot angle (after its Added constant) at `target`: the known
// points are moved onto -3pi/4, so a carrier of target + 3pi/4 shows as target.
double CarrierForPilotAngle(double target) { return target + 3.0 * Pi / 4.0; }

// Inverse of DibitPoint: (-1, 1) gives 2 and (1, -1) gives 1. Zero, including -0.0, is not
// negative, so a silent symbol reads as dibit 0.
int DibitOfSigns(double i, double q) { return 2 * (i < 0.0) + (q < 0.0); }

// The earliest of four dibits sits in the top two bits of a byte. Index 5 lies in byte 1 and is
// shifted down by 6 - 2 = 4, which selects bits 5 and 4.
int UnpackedDibit(const std::array<uint8_t, PackedSymbolBytes>& packed, int index) {
  return (packed[index / 4] >> (6 - 2 * (index % 4))) & 3;
}

// GoogleTest builds a new fixture object for each test, so the demodulator state carries over
// between runs inside one test but not between tests.
class DemodulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSyncReferences(refs_);
    // The outputs start with recognisable leftovers: NaN in the constellation buffers and dibit 2
    // in every slot of the packed bytes (0xAA). An entry that should be written or cleared but is
    // skipped then shows up, where a zero fill would hide it.
    constellationI_.assign(ConstellationLength, NaN);
    constellationQ_.assign(ConstellationLength, NaN);
    packed_.fill(0xAA);
  }

  int Run(const Window& window) { return Run(window.I, window.Q); }

  // Taking spans lets a test pass input that ends before the padding of a Window. The state is not
  // reset here, so the caller sets the starting SamplePhase beforehand.
  int Run(std::span<const double> i, std::span<const double> q) {
    const int count =
        DemodulateWindow(i, q, packed_, state_, constellationI_, constellationQ_, status_, refs_);
    // The count is reported twice, as return value and in the status, and the two must agree on
    // each run.
    EXPECT_EQ(status_.SyncCount, count);
    return count;
  }

  // Every written entry finite, nothing past entry 1349 touched.
  void ExpectOutputsWellFormed() const {
    // A failed ASSERT leaves this helper at the first bad entry, but the calling test goes on with
    // its own checks.
    for (int index = 0; index < DecidedSymbols; ++index) {
      ASSERT_TRUE(std::isfinite(constellationI_[index])) << index;
      ASSERT_TRUE(std::isfinite(constellationQ_[index])) << index;
    }
    for (std::size_t index = DecidedSymbols; index < ConstellationLength; ++index) {
      ASSERT_TRUE(std::isnan(constellationI_[index])) << index;
      ASSERT_TRUE(std::isnan(constellationQ_[index])) << index;
    }
  }

  double Scale(int burst, int position, bool quadrature) const {
    const auto& buffer = quadrature ? constellationQ_ : constellationI_;
    return buffer[BurstSymbols * burst + position];
  }

  SyncReferences refs_;
  DemodState state_;
  SyncStatus status_;
  std::vector<double> constellationI_;
  std::vector<double> constellationQ_;
  std::array<uint8_t, PackedSymbolBytes> packed_{};
};

// ---- Clean and slightly noisy QPSK windows, end to end

struct ShapedCase {
  std::string Name;
  int Offset;
  double Carrier;
  int SymbolPhase;
  // SamplePhase before the run. It differs from SymbolPhase in the listed cases, so the right
  // final phase has to come from the signal.
  int StartPhase;
  // Standard deviation per component as a fraction of the amplitude; 0 also switches the test to
  // its tight tolerances.
  double Noise;
};

class ShapedWindowTest : public DemodulatorTest,
                         public ::testing::WithParamInterface<ShapedCase> {};

TEST_P(ShapedWindowTest, RecoversTimingPhaseAlignmentAndEveryDibit) {
  const ShapedCase& c = GetParam();
  const Stream stream = test::MakeStream(c.Offset, 1000 + c.Offset);
  test::ShapedSignal signal;
  signal.Amplitude = 1200.0;
  signal.CarrierRadians = c.Carrier;
  signal.SymbolPhase = c.SymbolPhase;
  signal.NoiseSigma = c.Noise;
  signal.NoiseSeed = 7;
  state_.SamplePhase = c.StartPhase;

  EXPECT_EQ(Run(test::ShapedWindow(stream, signal)), 2);
  ExpectOutputsWellFormed();
  EXPECT_EQ(state_.SamplePhase, c.SymbolPhase);
  // TroughPhase holds the phase four samples away from the energy minimum. Its equality with the
  // symbol phase is the condition under which SamplePhase moves to the peak.
  EXPECT_EQ(state_.TroughPhase, c.SymbolPhase);
  EXPECT_EQ(state_.SyncOffset, c.Offset);

  // Scaling to 7900 scales the noise too, so the noisy bound is six standard deviations: 7900 * 6
  // * 0.08 = 3792. That is less than 7900, so a point within the bound still has the right signs.
  const double pointTolerance = c.Noise == 0.0 ? 1e-6 : 7900.0 * 6.0 * c.Noise;
  int wrong = 0;
  for (int b = 0; b < WindowBursts; ++b) {
    for (int p = 0; p < BurstSymbols; ++p) {
      const int index = BurstSymbols * b + p;
      const int sent = stream.At(stream.SymbolOf(b, p));
      const double i = constellationI_[index];
      const double q = constellationQ_[index];
      // Checks the packed bits against the sent dibit, while the sign check below does the same
      // for the constellation; an error in packing alone changes just this count.
      wrong += UnpackedDibit(packed_, index) != sent;
      const Symbol ideal = test::DibitPoint(sent);
      EXPECT_NEAR(i, 7900.0 * ideal.I, pointTolerance) << "burst " << b << " position " << p;
      EXPECT_NEAR(q, 7900.0 * ideal.Q, pointTolerance) << "burst " << b << " position " << p;
      EXPECT_EQ(DibitOfSigns(i, q), sent);
    }
  }
  EXPECT_EQ(wrong, 0);

  // Burst 0 positions 100 to 199 set the scale, so their mean |I| + |Q| is 2 * 7900 = 15800. This
  // holds tightly even with noise, because the noisy samples themselves are what gets normalised.
  double reference = 0.0;
  for (int p = 100; p < 200; ++p)
    reference += std::fabs(Scale(0, p, false)) + std::fabs(Scale(0, p, true));
  EXPECT_NEAR(reference / 100.0, 15800.0, 1e-9);

  // The pilots all show the carrier plus the -3pi/4 of dibit 3; pilot 0 (dibit 0, Added pi)
  // places the mean in (0, 2pi].
  const double theta = std::remainder(Pi / 4.0 + c.Carrier, 2.0 * Pi) + Pi;
  if (c.Noise == 0.0) {
    // A carrier of 0.6 gives theta = pi/4 + 0.6 + pi = 4.527, which is stored as 452 after
    // truncation.
    EXPECT_EQ(state_.CarrierPhase, static_cast<int>(theta * 100.0));
  } else {
    EXPECT_NEAR(state_.CarrierPhase, theta * 100.0, 5.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShapedWindowTest,
                         ::testing::Values(ShapedCase{"Offset137Phase3", 137, 0.6, 3, 0, 0.0},
                                           ShapedCase{"Offset0Phase0", 0, -2.0, 0, 5, 0.0},
                                           ShapedCase{"Offset449Phase7", 449, 2.9, 7, 2, 0.0},
                                           ShapedCase{"Offset201Phase5Noisy", 201, 1.2, 5, 0,
                                                      0.08}),
                         [](const auto& info) { return info.param.Name; });

TEST_F(DemodulatorTest, LastBurstReadsPastTheWindowWhereShorterInputReadsAsZero) {
  // Offset 449: burst 2 positions 202..449 lie at samples 14400 and beyond.
  const Stream stream = test::MakeStream(449, 99);
  test::ShapedSignal signal;
  signal.CarrierRadians = 0.6;
  signal.SymbolPhase = 2;
  // Samples from WindowSamples on stay zero, so the padded buffer holds the values that a shorter
  // span must be treated as having.
  signal.FilledSamples = WindowSamples;
  state_.SamplePhase = 2;
  const Window padded = test::ShapedWindow(stream, signal);

  EXPECT_EQ(Run(padded), 2);
  ExpectOutputsWellFormed();
  EXPECT_EQ(state_.SyncOffset, 449);
  for (int p = 0; p < BurstSymbols; ++p) {
    const int index = 2 * BurstSymbols + p;
    if (p < 202) {
      EXPECT_EQ(UnpackedDibit(packed_, index), stream.At(stream.SymbolOf(2, p))) << p;
    } else {
      // Exact zeros are expected, since rotating and scaling a zero sample leaves it zero, and a
      // zero point decides as dibit 0.
      EXPECT_EQ(constellationI_[index], 0.0) << p;
      EXPECT_EQ(constellationQ_[index], 0.0) << p;
      EXPECT_EQ(UnpackedDibit(packed_, index), 0) << p;
    }
  }

  // The same window in spans that end at sample 14399 gives identical results.
  const std::vector<double> padI = constellationI_, padQ = constellationQ_;
  // The second run overwrites the shared buffers and state, so the first results have to be copied
  // before it.
  const auto padPacked = packed_;
  const DemodState padState = state_;
  EXPECT_EQ(Run(std::span(padded.I).first(WindowSamples), std::span(padded.Q).first(WindowSamples)),
            2);
  for (int index = 0; index < DecidedSymbols; ++index) {
    ASSERT_EQ(constellationI_[index], padI[index]) << index;
    ASSERT_EQ(constellationQ_[index], padQ[index]) << index;
  }
  EXPECT_EQ(packed_, padPacked);
  EXPECT_EQ(state_.CarrierPhase, padState.CarrierPhase);
}

TEST_F(DemodulatorTest, ZeroWindowKeepsSamplePhaseAndYieldsZeros) {
  const Window zeros;
  // Non-zero starting values make the expected zeros meaningful: a field left alone would keep its
  // old number. The same goes for the sync count of 9, which Run compares with the returned 0.
  state_ = {77, 5, 1, 3};
  status_.SyncCount = 9;

  EXPECT_EQ(Run(zeros), 0);
  ExpectOutputsWellFormed();
  EXPECT_EQ(state_.SamplePhase, 3);
  // With equal energies the earliest phase, 0, is both peak and trough. The phase opposite the
  // trough is (0 + 4) % 8 = 4, which is not the peak, so SamplePhase keeps its 3.
  EXPECT_EQ(state_.TroughPhase, 4);
  EXPECT_EQ(state_.SyncOffset, 0);
  EXPECT_EQ(state_.CarrierPhase, 0);
  for (int index = 0; index < DecidedSymbols; ++index) {
    ASSERT_EQ(constellationI_[index], 0.0);
    ASSERT_EQ(constellationQ_[index], 0.0);
  }
  for (uint8_t byte : packed_) ASSERT_EQ(byte, 0);
}

// ---- Scale reference: burst 0 positions 100..199

struct ScaleCase {
  std::string Name;
  double ReferenceFactor;  // applied to burst 0 positions 100..199
};

class ScaleReferenceTest : public DemodulatorTest,
                           public ::testing::WithParamInterface<ScaleCase> {};

// With factor 0.25 the reference level is 500 * 0.25 = 125 and the scale 7900 / 125 = 63.2. The
// faded stretch lands on 7900 and the rest on 31600, which shows that the scale is shared by the
// bursts and not computed for each.
TEST_P(ScaleReferenceTest, ScalesEveryBurstByTheSameFactor) {
  const double factor = GetParam().ReferenceFactor;
  constexpr double amplitude = 500.0;
  constexpr int offset = 60;
  const Stream stream = test::MakeStream(offset, 5);
  // Both ends are inclusive window symbols, matching positions 100 to 199 of burst 0.
  const int faded0 = stream.SymbolOf(0, 100);
  const int faded1 = stream.SymbolOf(0, 199);
  const Window window = test::ImpulseWindow(
      [&](int m) {
        const double gain = (m >= faded0 && m <= faded1) ? factor : 1.0;
        const Symbol x = test::Rotate(test::DibitPoint(stream.At(m)), 0.6);
        return Symbol{amplitude * gain * x.I, amplitude * gain * x.Q};
      },
      4);

  EXPECT_EQ(Run(window), 2);
  ExpectOutputsWellFormed();
  // Silence (factor 0) has no scale: the corrected values stay as they are.
  const double scale = factor > 0.0 ? 7900.0 / (amplitude * factor) : 1.0;
  for (int b = 0; b < WindowBursts; ++b) {
    for (int p = 0; p < BurstSymbols; ++p) {
      const bool inReference = b == 0 && p >= 100 && p < 200;
      const double magnitude = amplitude * scale * (inReference ? factor : 1.0);
      const Symbol ideal = test::DibitPoint(stream.At(stream.SymbolOf(b, p)));
      // The absolute 1e-9 keeps the tolerance above zero in the silent case, where the expected
      // magnitude inside the reference stretch is 0.
      ASSERT_NEAR(Scale(b, p, false), magnitude * ideal.I, 1e-6 * magnitude + 1e-9)
          << b << "/" << p;
      ASSERT_NEAR(Scale(b, p, true), magnitude * ideal.Q, 1e-6 * magnitude + 1e-9) << b << "/" << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScaleReferenceTest,
                         ::testing::Values(ScaleCase{"FullLevel", 1.0}, ScaleCase{"Fade", 0.25},
                                           ScaleCase{"DigitalSilence", 0.0}),
                         [](const auto& info) { return info.param.Name; });

// ---- Carrier phase of burst 1

struct CarrierCase {
  std::string Name;
  double PilotAngleBurst0;  // every pilot's angle after Added, radians
  double PilotAngleBurst1;
  bool Pilot0DegenerateBurst0;
  bool Pilot0DegenerateBurst1;
  // Burst 1's phase in hundredths of a radian with the fraction dropped: 0.019 gives 1 where
  // rounding would give 2, and -0.016 gives -1 where rounding or flooring would give -2.
  int ExpectedCarrierPhase;
};

class CarrierPhaseTest : public DemodulatorTest,
                         public ::testing::WithParamInterface<CarrierCase> {};

TEST_P(CarrierPhaseTest, HundredthsOfBurst1PhaseTruncatedTowardZero) {
  const CarrierCase& c = GetParam();
  constexpr int offset = 100;
  const Stream stream = test::MakeStream(offset, 21);
  // Burst 2 shares burst 1's carrier, so the expected CarrierPhase depends on bursts 0 and 1 while
  // burst 2 still has to decode.
  const std::array<double, 3> carrier = {CarrierForPilotAngle(c.PilotAngleBurst0),
                                         CarrierForPilotAngle(c.PilotAngleBurst1),
                                         CarrierForPilotAngle(c.PilotAngleBurst1)};
  const int pilot0Burst0 = stream.SymbolOf(0, 201);
  const int pilot0Burst1 = stream.SymbolOf(1, 201);
  const Window window = test::ImpulseWindow(
      [&](int m) {
        constexpr double amplitude = 800.0;
        // On the Q axis: no usable angle, the pilot keeps its previous value.
        if ((m == pilot0Burst0 && c.Pilot0DegenerateBurst0) ||
            (m == pilot0Burst1 && c.Pilot0DegenerateBurst1)) {
          return Symbol{0.0, amplitude};
        }
        // Symbols before burst 0 or after burst 2 have no entry in the carrier table, so they take
        // that of the nearest burst.
        const int burst = std::clamp(test::BurstIndexOf(m, offset), 0, 2);
        const Symbol x = test::Rotate(test::DibitPoint(stream.At(m)), carrier[burst]);
        return Symbol{amplitude * x.I, amplitude * x.Q};
      },
      4);

  Run(window);
  EXPECT_EQ(state_.SyncOffset, offset);
  EXPECT_EQ(state_.SamplePhase, 4);
  EXPECT_EQ(state_.CarrierPhase, c.ExpectedCarrierPhase);

  // Each burst is turned back by its own estimate.
  for (int index = 0; index < DecidedSymbols; ++index) {
    const int m = stream.SymbolOf(index / 450, index % 450);
    // A pilot placed on the Q axis no longer carries its sent dibit. Both positions are skipped in
    // all cases, including those that leave the pilots intact.
    if (m == pilot0Burst0 || m == pilot0Burst1) continue;
    ASSERT_EQ(UnpackedDibit(packed_, index), stream.At(m)) << index;
  }
}

// theta1 = -0.016 needs pilot 0 (whose angle lies in (0, 2pi]) held at its starting 0 and
// the other 21 at -0.016 * 22 / 21.
INSTANTIATE_TEST_SUITE_P(
    Cases, CarrierPhaseTest,
    ::testing::Values(CarrierCase{"Positive0p019GivesOne", 0.019, 0.019, false, false, 1},
                      CarrierCase{"Negative0p016GivesMinusOne", -0.016 * 22.0 / 21.0,
                                  -0.016 * 22.0 / 21.0, true, true, -1},
                      CarrierCase{"UnrotatedGives392", 1.25 * Pi, 1.25 * Pi, false, false, 392},
                      // Pilot 0 keeps burst 0's 1.0: (1.0 + 21 * 0.019) / 22 = 0.0636.
                      CarrierCase{"DegeneratePilotKeepsBurst0Angle", 1.0, 0.019, false, true, 6},
                      CarrierCase{"EachBurstItsOwnPhase", 1.0, 2.5, false, false, 250}),
    [](const auto& info) { return info.param.Name; });

// ---- Packing

TEST_F(DemodulatorTest, PacksFourDecisionsPerByteEarliestHighAndZeroesTheRest) {
  constexpr int offset = 300;
  Stream stream = test::MakeStream(offset, 3);
  const int sequence[8] = {0, 1, 2, 3, 3, 2, 1, 0};
  // Overwrites the first eight symbols of burst 0, which fill packed bytes 0 and 1 exactly.
  for (int k = 0; k < 8; ++k) stream.At(stream.SymbolOf(0, k)) = sequence[k];
  const Window window = test::ImpulseWindow(
      [&](int m) {
        const Symbol x = test::DibitPoint(stream.At(m));
        return Symbol{300.0 * x.I, 300.0 * x.Q};
      },
      4);

  EXPECT_EQ(Run(window), 2);
  // Dibits 0, 1, 2, 3 pack as 00 01 10 11 = 0x1B, and the reversed run as 11 10 01 00 = 0xE4. The
  // mirrored order would swap the two bytes.
  EXPECT_EQ(packed_[0], 0x1B);
  EXPECT_EQ(packed_[1], 0xE4);

  // Bytes rebuilt one bit pair at a time from the signs of the constellation buffers.
  std::array<uint8_t, PackedSymbolBytes> expected{};
  for (int index = 0; index < DecidedSymbols; ++index) {
    const int dibit = DibitOfSigns(constellationI_[index], constellationQ_[index]);
    EXPECT_EQ(dibit, stream.At(stream.SymbolOf(index / 450, index % 450)));
    expected[index / 4] |= static_cast<uint8_t>(dibit << (6 - 2 * (index % 4)));
  }
  // Comparing the whole array also covers the bytes after the last decision, which must have been
  // cleared from the 0xAA fill.
  EXPECT_EQ(packed_, expected);
  // The 1350 decisions fill 337 bytes and leave two dibits for byte 337. Those take its high half,
  // so the low half must be zero.
  EXPECT_EQ(packed_[337] & 0x0F, 0);
}

// ---- Buffer sizes

TEST_F(DemodulatorTest, ShortBuffersAreRejectedBeforeAnythingIsWritten) {
  const Window window;
  // The rejected buffers are one element below the required size, so the test sits right at the
  // limit.
  std::vector<double> shortWork(WindowSamples - 1, 0.0);
  std::vector<double> shortConstellation(DecidedSymbols - 1, 0.0);
  std::array<uint8_t, FilledPackedBytes - 1> shortPacked{};
  state_ = {7, 7, 7, 7};

  EXPECT_THROW(DemodulateWindow(shortWork, window.Q, packed_, state_, constellationI_,
                                constellationQ_, status_, refs_),
               std::invalid_argument);
  EXPECT_THROW(DemodulateWindow(window.I, shortWork, packed_, state_, constellationI_,
                                constellationQ_, status_, refs_),
               std::invalid_argument);
  EXPECT_THROW(DemodulateWindow(window.I, window.Q, shortPacked, state_, constellationI_,
                                constellationQ_, status_, refs_),
               std::invalid_argument);
  EXPECT_THROW(DemodulateWindow(window.I, window.Q, packed_, state_, shortConstellation,
                                constellationQ_, status_, refs_),
               std::invalid_argument);
  EXPECT_THROW(DemodulateWindow(window.I, window.Q, packed_, state_, constellationI_,
                                shortConstellation, status_, refs_),
               std::invalid_argument);
  // An all-zero window would set TroughPhase to 4, so a 7 that survives shows that the throwing
  // calls had not reached the sampling-phase step.
  EXPECT_EQ(state_.TroughPhase, 7);
  EXPECT_TRUE(std::isnan(constellationI_[0]));
}

// ---- Sampling phase on its own

struct SamplePhaseCase {
  std::string Name;
  std::array<double, 8> Level;  // per phase; the energy is 450 * 1.5 * level
  int StartPhase;
  int ExpectedSamplePhase;
  int ExpectedTroughPhase;
};

class SamplePhaseTest : public ::testing::TestWithParam<SamplePhaseCase> {};

TEST_P(SamplePhaseTest, FollowsThePeakOnlyWhenTheTroughIsOpposite) {
  const SamplePhaseCase& c = GetParam();
  std::vector<double> i(WindowSamples, 0.0), q(WindowSamples, 0.0);
  for (int sample = 0; sample < 3600; ++sample) {
    const double level = c.Level[sample % 8];
    const double sign = (sample / 8) % 3 == 0 ? -1.0 : 1.0;  // only magnitudes count
    i[sample] = sign * level;
    q[sample] = -0.5 * level;
  }
  // Beyond the first 3600 samples nothing counts.
  for (int sample = 3600; sample < WindowSamples; sample += 8) i[sample + 1] = 1e6;

  DemodState state;
  state.SamplePhase = c.StartPhase;
  // The chosen phase is both returned and stored. If the 1e6 spikes after sample 3600 were read,
  // phase 1 would become the peak and the expected phases would no longer fit.
  EXPECT_EQ(UpdateSamplePhase(i, q, state), c.ExpectedSamplePhase);
  EXPECT_EQ(state.SamplePhase, c.ExpectedSamplePhase);
  EXPECT_EQ(state.TroughPhase, c.ExpectedTroughPhase);
}

// Trough 2 points to (2 + 4) % 8 = 6, equal to the peak, so 6 is adopted; trough 3 points to 7, so
// the start phase stays. In the tie cases, taking the later phase would break the match and keep
// the start phase 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SamplePhaseTest,
    ::testing::Values(SamplePhaseCase{"Peak6Trough2Adopts6", {3, 3, 1, 3, 3, 3, 5, 3}, 1, 6, 6},
                      SamplePhaseCase{"Peak6Trough3Keeps", {3, 3, 3, 1, 3, 3, 5, 3}, 1, 1, 7},
                      SamplePhaseCase{"AllZerosKeep", {0, 0, 0, 0, 0, 0, 0, 0}, 3, 3, 4},
                      SamplePhaseCase{"PeakTieTakesEarliest", {3, 3, 5, 5, 3, 3, 1, 3}, 0, 2, 2},
                      SamplePhaseCase{"TroughTieTakesEarliest", {3, 3, 5, 3, 3, 3, 1, 1}, 0, 2, 2},
                      SamplePhaseCase{"Peak0Trough4Adopts0", {9, 8, 7, 6, 2, 6, 7, 8}, 5, 0, 0}),
    [](const auto& info) { return info.param.Name; });

// ---- Carrier phase of one burst on its own

// A burst whose pilots show the given angles after their Added constants (a NaN angle
// marks a pilot lying on the Q axis).
std::vector<Symbol> PilotBurst(const std::array<double, PilotCount>& angles) {
  std::vector<Symbol> burst(BurstSymbols, Symbol{1.0, 1.0});
  for (int i = 0; i < PilotCount; ++i) {
    // The estimator adds the table constant to the measured angle, so it is subtracted here to
    // make the requested angle come out, up to whole turns.
    const double measured = angles[i] - PilotTable[i].Added;
    burst[PilotTable[i].BurstPosition] =
        std::isnan(angles[i]) ? Symbol{0.0, 2.0} : Symbol{std::cos(measured), std::sin(measured)};
  }
  return burst;
}

// Pilot 6 shows -3.1, which is 6.2 below its neighbour and so moves up one turn to 3.183. The mean
// is then about 3.104; without unwrapping it would be (21 * 3.1 - 3.1) / 22 = 2.818.
TEST(BurstPhase, NeighboursAt3p1AndMinus3p1UnwrapBeforeAveraging) {
  std::array<double, PilotCount> target;
  target.fill(3.1);
  target[6] = -3.1;
  const auto burst = PilotBurst(target);
  PilotAngles angles{};
  const double theta = EstimateBurstPhase(burst, angles);

  EXPECT_NEAR(angles[6], -3.1 + 2.0 * Pi, 1e-12);
  for (int i = 0; i < PilotCount; ++i) {
    if (i != 6) {
      EXPECT_NEAR(angles[i], 3.1, 1e-12) << i;
    }
  }
  EXPECT_NEAR(theta, (21.0 * 3.1 + (2.0 * Pi - 3.1)) / 22.0, 1e-12);
}

struct DegenerateCase {
  std::string Name;
  double Angle0, Angle1;  // pilot angles of burst 0 and burst 1
  double Step0;           // burst 0's pilot i shows Angle0 + i * Step0
  // Index into the pilot table, not a burst position.
  int DegeneratePilot;
  bool DegenerateInBurst0, DegenerateInBurst1;
  double ExpectedTheta0, ExpectedTheta1;
};

class DegeneratePilotTest : public ::testing::TestWithParam<DegenerateCase> {};

TEST_P(DegeneratePilotTest, KeepsItsAngleFromTheBurstBefore) {
  const DegenerateCase& c = GetParam();
  std::array<double, PilotCount> target0, target1;
  for (int i = 0; i < PilotCount; ++i) target0[i] = c.Angle0 + i * c.Step0;
  target1.fill(c.Angle1);
  if (c.DegenerateInBurst0) target0[c.DegeneratePilot] = NaN;
  if (c.DegenerateInBurst1) target1[c.DegeneratePilot] = NaN;

  // The same array goes through both calls and carries the angles from burst to burst. Its zero
  // start is what a pilot unusable in burst 0 falls back on.
  PilotAngles angles{};
  EXPECT_NEAR(EstimateBurstPhase(PilotBurst(target0), angles), c.ExpectedTheta0, 1e-12);
  EXPECT_NEAR(EstimateBurstPhase(PilotBurst(target1), angles), c.ExpectedTheta1, 1e-12);
}

// In the first case pilot 3 keeps 1.0 among 21 pilots at 1.5, so the mean is 32.5 / 22 = 1.477. In
// the last, 10.5 is the mean of the indices 0 to 21, and the held 15.1 less 4pi is 2.534, within
// pi of its neighbour's 1.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DegeneratePilotTest,
    ::testing::Values(
        DegenerateCase{"InBurst1Only", 1.0, 1.5, 0.0, 3, false, true, 1.0,
                       (21.0 * 1.5 + 1.0) / 22.0},
        DegenerateCase{"InBothKeepsStartingZero", 1.0, 1.5, 0.0, 0, true, true, 21.0 / 22.0,
                       21.0 * 1.5 / 22.0},
        // The held 0 sits 4 rad below its neighbour and moves up one turn to 2pi.
        DegenerateCase{"HeldZeroMovesByAWholeTurn", 4.0, 4.0, 0.0, 5, true, true,
                       (21.0 * 4.0 + 2.0 * Pi) / 22.0, (21.0 * 4.0 + 2.0 * Pi) / 22.0},
        // Burst 0's pilots climb by 3 rad a step, each within pi of the one before, so
        // pilot 5 ends at 15.1; held into burst 1 beside 1.0 it comes down two turns.
        DegenerateCase{"HeldAngleMovesByTwoTurns", 0.1, 1.0, 3.0, 5, false, true, 0.1 + 3.0 * 10.5,
                       (21.0 * 1.0 + 15.1 - 4.0 * Pi) / 22.0}),
    [](const auto& info) { return info.param.Name; });

// The sampling-phase step as specified, from the energies summed phase by phase.
DemodState DirectSamplePhase(const std::vector<double>& i, const std::vector<double>& q,
                             DemodState state) {
  double energy[8] = {};
  for (int phase = 0; phase < 8; ++phase) {
    for (int k = 0; k < 450; ++k) {
      energy[phase] += std::fabs(i[8 * k + phase]) + std::fabs(q[8 * k + phase]);
    }
  }
  // Strict comparisons keep the earliest phase on a tie. The peak search starts from energy 0, so
  // an all-zero input leaves peak at 0.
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
  // SamplePhase changes only if peak and trough are exactly four samples apart; otherwise the
  // value passed in is returned unchanged.
  if (state.TroughPhase == peak) state.SamplePhase = peak;
  return state;
}

TEST(SamplePhaseCases, EqualsTheDirectEvaluation) {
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
      // Dividing by 32768 gives multiples of 2^-15, which doubles add exactly at these sizes. The
      // random energies therefore don't depend on summation order.
      std::uniform_int_distribution<int> sample(-32768, 32767);
      std::vector<double> i(3600), q(3600);
      for (int n = 0; n < 3600; ++n) {
        i[n] = sample(generator) / 32768.0;
        q[n] = sample(generator) / 32768.0;
      }
      // Phases 2 and 6 given the same samples: exactly equal energies.
      for (int k = 0; k < 450; ++k) {
        // The tied peaks reach 450 * 3.5 = 1575, while the other phases can't exceed 900, so
        // phases 2 and 6 surely share the maximum. The earlier one, 2, must win.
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
          // The absolute value turns -0.0 into 0.0, so the mixture must behave like plain silence:
          // the opposite phase becomes 4 and the start phase 5 is kept.
          i[n] = n % 3 == 0 ? -0.0 : 0.0;
          q[n] = -0.0;
        }
      }
      const DemodState start{0, 0, 0, 5};
      const DemodState expected = DirectSamplePhase(i, q, start);
      // Both evaluations start from the same state, so a kept SamplePhase can be compared as well
      // as an adopted one.
      DemodState state = start;
      EXPECT_EQ(UpdateSamplePhase(i, q, state), expected.SamplePhase);
      EXPECT_EQ(state.TroughPhase, expected.TroughPhase);
    }
  }
}

}  // namespace
}  // namespace quillon
