#pragma once
// Fixed rate arithmetic of the receiver. Nothing configures these.

#include <cstddef>
#include <cstdint>

namespace quillon {

inline constexpr int SampleRateHz = 45000;          // capture rate, frames per second
inline constexpr int BlockFrames = 7200;            // one capture block, 160 ms
inline constexpr int CaptureBlockSamples = 2 * BlockFrames;  // interleaved left/right int16 values
inline constexpr int CaptureBlockBytes = 2 * CaptureBlockSamples;  // 28800
inline constexpr int WindowSamples = 14400;         // analysis window: previous + newest block
inline constexpr int IfWorkingLength = 25200;       // samples the IF path computes
inline constexpr int SpectrumLength = 16384;        // points of the fourth-power spectrum
inline constexpr int LevelSumLength = 17280;        // InputI elements summed by the level meter
inline constexpr std::size_t SampleBufferLength = 55440;  // every double sample buffer
inline constexpr std::size_t PackedSymbolBytes = 1125;
inline constexpr std::size_t ConstellationLength = 6400;
inline constexpr std::size_t VoiceOutBytes = 25600;
inline constexpr int PlaybackRateHz = 16000;
inline constexpr int PlaybackBlockBytes = 5120;     // 2560 mono int16 samples, 160 ms

inline constexpr double TwoPi = 6.283185307179586;

}  // namespace quillon
