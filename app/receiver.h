#pragma once
// The receiver's shared buffers and records. One instance of each is created
// zero-filled before anything runs and lives until the program ends; the
// processing routines receive them by reference.

#include <array>
#include <cstdint>

#include "demod/demodulator.h"
#include "demod/sync_words.h"
#include "dsp/channel_filter.h"
#include "dsp/constants.h"
#include "dsp/dsp_tables.h"

namespace quillon {

// Automatic frequency control, beside the input format (an int, 0..3, see
// dsp/front_end.h). The settings file may hold any other value: it is kept,
// acts like hold for the correction and shows no correction text when
// negative, and reads "AFC OFF" on the indicator.
enum class AfcMode : int32_t { Off = 0, Hold = 1, On = 2 };

// Control values exchanged between the tick, the commands and the settings.
struct ReceiverState {
  int32_t ScrambleValue = 0;
  int32_t AppliedOffsetHz = 0;
  int32_t SyncHighlightOff = 0;
  int32_t ScrambleFixed = 0;
  int32_t FixedScrambleValue = 0;
  int32_t PendingStepHz = 0;
  int32_t ManualOffsetHz = 0;
};

// The chain's sample buffers (about 4 MB: allocate the struct once, never on the stack).
struct SampleBuffers {
  std::array<double, SampleBufferLength> InputI{}, InputQ{};
  std::array<double, SampleBufferLength> WorkI{}, WorkQ{};
  std::array<double, SampleBufferLength> BaseI{}, BaseQ{};
  std::array<double, SampleBufferLength> SpecRe{}, SpecIm{};
  std::array<int32_t, SampleBufferLength> FftOrder{};
  std::array<uint8_t, PackedSymbolBytes> PackedSymbols{};
  std::array<double, ConstellationLength> ConstellationI{}, ConstellationQ{};
  std::array<uint8_t, VoiceOutBytes> VoiceOut{};
};

// Shared scalars of the processing tick.
struct ChainState {
  quillon::AfcMode AfcMode = quillon::AfcMode::Off;
  int InputFormat = 0;  // the format of the latest processed block, see dsp/front_end.h
  int OffsetEstimateHz = 0;
  int BlockOffsetHz = 0;
  int DemodResult = 0;  // clamped to at most 5
  int PrevDemodResult = 0;
  int QualityPercent = 0;
  int SignalLevel = 0;  // clamped to 0..100 after the colour is chosen
  double LevelSum = 0.0;
  int LastProcessedCapture = 9;
  int DisplayPhase = 0;  // burst the display tick draws next, 0..2
  DemodState Demod{};
  SyncStatus Sync{};
  // The correction CorrectOffset applied to the latest block, in Hz: BlockOffsetHz
  // before the manual step of that block was added to it.
  int CorrectionHz = 0;
};

// Built once at start-up, read-only afterwards.
struct ChainSetup {
  ChannelFilter Filter;
  SyncReferences Refs;
  DspTables Tables;
};

// Designs the channel filter, builds the tables and the sync references. Allocates.
void BuildChainSetup(ChainSetup& setup);

}  // namespace quillon
