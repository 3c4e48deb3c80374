/*
 * Synthesises a 16-bit stereo signal: random dibits with a sync word in each burst are shaped by a
 * raised-cosine pulse, turned by a carrier, given noise and scaled. InitSignalGenerator must run
 * first; GenerateFrames may then be called repeatedly, since the sample counter, symbol history
 * and both random engines live in the generator. Symbols are drawn only when the pulse reaches
 * them, so the block size does not change the output.
 */
#include "tools/signal_gen.h"

#include <algorithm>
#include <cmath>

namespace quillon {

namespace {

constexpr double Pi = 3.141592653589793;
constexpr double FrameRate = 45000.0;
constexpr double FullScale = 32768.0;

// Transmission order, from the published dibit lists of the two words.
constexpr std::array<uint8_t, 48> SyncWord1Dibits = {
    0, 1, 3, 2, 3, 1, 3, 1, 3, 1, 0, 1, 3, 1, 0, 2, 3, 1, 0, 2, 0, 2, 0, 2,
    3, 2, 0, 1, 0, 2, 3, 1, 0, 2, 3, 1, 3, 2, 0, 1, 0, 1, 0, 1, 3, 2, 0, 2};
constexpr std::array<uint8_t, 48> SyncWord2Dibits = {
    0, 2, 0, 2, 3, 2, 0, 2, 0, 2, 0, 1, 3, 2, 3, 1, 0, 1, 3, 1, 0, 1, 3, 1,
    0, 2, 0, 1, 0, 1, 3, 2, 3, 1, 3, 1, 3, 2, 3, 2, 3, 1, 3, 1, 3, 2, 3, 2};

// The word fills positions 201 to 248 of 0 to 449, leaving 201 random dibits on each side.
constexpr int BurstLength = 450;
constexpr int SyncStart = 201;
constexpr int SyncLength = 48;
// A separate noise stream keeps the symbol sequence of a seed the same with or without noise.
constexpr uint64_t NoiseSeedSalt = 0x9E3779B97F4A7C15ull;

// C++ division truncates towards zero; rounding down keeps the phase non-negative before frame 0:
// -1 over 8 gives -1 and phase 7, where truncation would give 0 and phase -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int RingSlot(int64_t symbolIndex) {
  const int64_t h = SignalGenerator::HistoryLength;
  return static_cast<int>(((symbolIndex % h) + h) % h);
}

int BurstPositionOf(int64_t symbolIndex) {
  return static_cast<int>(((symbolIndex % BurstLength) + BurstLength) % BurstLength);
}

// Symbols are drawn strictly in index order, and sync positions take nothing from the engine, so
// the seed alone fixes the sequence. The top bit drawn at position 0 picks the word for the whole
// burst.
void DrawSymbol(SignalGenerator& g) {
  const int64_t index = g.NextSymbolIndex++;
  const int position = BurstPositionOf(index);
  if (position == 0) g.CurrentWord = (g.SymbolEngine() >> 63) ? 2 : 1;
  int dibit;
  if (position >= SyncStart && position < SyncStart + SyncLength) {
    dibit = GeneratorSyncDibit(g.CurrentWord, position - SyncStart);
  } else {
    dibit = static_cast<int>(g.SymbolEngine() >> 62);
  }
  const int slot = RingSlot(index);
  g.HistoryI[slot] = DibitI(dibit);
  g.HistoryQ[slot] = DibitQ(dibit);
  if (g.Transmitted != nullptr) {
    g.Transmitted->push_back({index, static_cast<uint8_t>(dibit), static_cast<int16_t>(position),
                              static_cast<int8_t>(g.CurrentWord)});
  }
}

// Angle of a carrier at frequencyHz at frame n; the cycle count is reduced to
// its fraction first so that long recordings keep full precision.
double CarrierAngle(double frequencyHz, int64_t n, double phaseRad) {
  const double cycles = frequencyHz * static_cast<double>(n) / FrameRate;
  return 2.0 * Pi * (cycles - std::floor(cycles)) + phaseRad;
}

int16_t ToSample(double value, std::size_t& clipped) {
  // 1.0 scales to 32768 and is clipped and counted, while -1.0 fits as -32768. Halves go to the
  // even neighbour in the default rounding mode.
  const double scaled = std::nearbyint(value * FullScale);
  if (scaled > 32767.0) {
    ++clipped;
    return 32767;
  }
  if (scaled < -32768.0) {
    ++clipped;
    return -32768;
  }
  return static_cast<int16_t>(scaled);
}

}  // namespace

double UniformOpenClosed(std::mt19937_64& engine) {
  // 53 random bits plus 1 give 1 to 2^53, so the result lies above 0 and reaches at most 1; a 0
  // would make the logarithm in StandardNormal infinite.
  return (static_cast<double>(engine() >> 11) + 1.0) * 0x1.0p-53;
}

double StandardNormal(GaussianSource& source) {
  if (source.HasSpare) {
    source.HasSpare = false;
    return source.Spare;
  }
  const double u1 = UniformOpenClosed(source.Engine);
  const double u2 = UniformOpenClosed(source.Engine);
  // Box-Muller: two uniform values give two independent normal ones, the second kept for the next
  // call, so the engine is drawn from in pairs.
  const double radius = std::sqrt(-2.0 * std::log(u1));
  const double angle = 2.0 * Pi * u2;
  source.Spare = radius * std::sin(angle);
  source.HasSpare = true;
  return radius * std::cos(angle);
}

// Any word other than 2 reads as word 1; `k` must lie in 0 to 47.
int GeneratorSyncDibit(int word, int k) {
  return word == 2 ? SyncWord2Dibits[k] : SyncWord1Dibits[k];
}

std::vector<double> RaisedCosineTaps(double rolloff) {
  const int half = GenPulseSpanSymbols * GenSamplesPerSymbol;
  // Padded with zeros past the last tap so every polyphase branch has 2 * span + 1 taps.
  std::vector<double> taps(2 * half + GenSamplesPerSymbol, 0.0);
  for (int i = -half; i <= half; ++i) {
    const double t = static_cast<double>(i) / GenSamplesPerSymbol;  // in symbols
    const double sinc = (i == 0) ? 1.0 : std::sin(Pi * t) / (Pi * t);
    const double x = 2.0 * rolloff * t;
    double shape;
    // With a rolloff of 0.5, x is 1 at t = 1, and the quotient below would be 0 over 0.
    if (std::fabs(1.0 - x * x) < 1e-12) {
      // Limit at t = +-1 / (2 beta).
      shape = Pi / 4.0;
    } else {
      shape = std::cos(Pi * rolloff * t) / (1.0 - x * x);
    }
    taps[i + half] = sinc * shape;
  }
  return taps;
}

double NoiseSigmaFor(const std::vector<double>& pulseTaps, double esN0Db,
                     bool intermediateFrequency) {
  double pulseEnergy = 0.0;
  for (double tap : pulseTaps) pulseEnergy += tap * tap;
  const double symbolEnergy = 2.0 * pulseEnergy;
  const double n0 = symbolEnergy / std::pow(10.0, esN0Db / 10.0);
  // A real IF signal carries half the energy of the complex one, so its noise variance is halved
  // too. With a pulse energy of 8 at 10 dB, n0 is 1.6: sigma is about 0.894 per channel at
  // baseband and 0.632 at IF.
  return intermediateFrequency ? std::sqrt(n0 / 4.0) : std::sqrt(n0 / 2.0);
}

void InitSignalGenerator(SignalGenerator& generator, const SignalOptions& options) {
  generator.Options = options;
  generator.PulseTaps = RaisedCosineTaps(options.Rolloff);
  generator.SymbolEngine.seed(options.Seed);
  generator.Noise = GaussianSource{};
  generator.Noise.Engine.seed(options.Seed ^ NoiseSeedSalt);
  const bool intermediateFrequency = options.Format == 2 || options.Format == 3;
  generator.NoiseSigma =
      options.AddNoise ? NoiseSigmaFor(generator.PulseTaps, options.EsN0Db, intermediateFrequency)
                       : 0.0;
  generator.HistoryI.fill(0.0);
  generator.HistoryQ.fill(0.0);
  // Start mid-transmission: the symbols whose pulses reach into the first frame exist.
  generator.NextSymbolIndex = -(GenPulseSpanSymbols + 1);
  // Index -1 is position 449, late in a burst whose position 0 is not drawn, so the word of that
  // burst is chosen here.
  generator.CurrentWord = (generator.SymbolEngine() >> 63) ? 2 : 1;
  generator.NextSample = 0;
  generator.ClippedSamples = 0;
}

void GenerateFrames(SignalGenerator& g, std::span<int16_t> frames) {
  const SignalOptions& o = g.Options;
  const bool intermediateFrequency = o.Format == 2 || o.Format == 3;
  const double carrierHz = intermediateFrequency ? GenIfCarrierHz + o.OffsetHz : o.OffsetHz;
  const double phaseRad = o.PhaseDeg * Pi / 180.0;
  const double* taps = g.PulseTaps.data();
  const std::size_t frameCount = frames.size() / 2;

  for (std::size_t f = 0; f < frameCount; ++f) {
    const int64_t n = g.NextSample++;
    const int64_t u = n - o.TimingSamples;
    const int64_t period = FloorDiv(u, GenSamplesPerSymbol);
    const int phase = static_cast<int>(u - period * GenSamplesPerSymbol);
    while (g.NextSymbolIndex <= period + GenPulseSpanSymbols) DrawSymbol(g);

    // s = sum over d of a[period - d] * p[8 d + phase], d = -span..span.
    double si = 0.0, sq = 0.0;
    for (int d = -GenPulseSpanSymbols; d <= GenPulseSpanSymbols; ++d) {
      const double tap = taps[GenSamplesPerSymbol * (d + GenPulseSpanSymbols) + phase];
      const int slot = RingSlot(period - d);
      si += g.HistoryI[slot] * tap;
      sq += g.HistoryQ[slot] * tap;
    }

    // Taken from n, not u, so a timing offset delays the symbols without moving the carrier.
    const double angle = CarrierAngle(carrierHz, n, phaseRad);
    const double c = std::cos(angle), s = std::sin(angle);
    double zi = si * c - sq * s;
    double zq = si * s + sq * c;

    double left, right;
    if (intermediateFrequency) {
      double x = zi;
      if (o.AddNoise) x += g.NoiseSigma * StandardNormal(g.Noise);
      left = o.Format == 2 ? x : 0.0;
      right = o.Format == 2 ? 0.0 : x;
    } else {
      if (o.AddNoise) {
        zi += g.NoiseSigma * StandardNormal(g.Noise);
        zq += g.NoiseSigma * StandardNormal(g.Noise);
      }
      left = o.Format == 1 ? zq : zi;
      right = o.Format == 1 ? zi : zq;
    }
    // The amplitude scales signal and noise together, leaving Es/N0 as set unless samples clip.
    frames[2 * f] = ToSample(o.Amplitude * left, g.ClippedSamples);
    frames[2 * f + 1] = ToSample(o.Amplitude * right, g.ClippedSamples);
  }
}

}  // namespace quillon
