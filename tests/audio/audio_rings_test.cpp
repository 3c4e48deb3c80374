// The capture and playback rings against a scripted backend: the order of the
// wave calls, priming, ring order, conversion and closing.

#include "audio/audio_rings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "dsp/front_end.h"
#include "tests/support/scripted_wave_backend.h"

namespace quillon {
namespace {

using Calls = std::vector<std::string>;

// Each call of Capture or Playback stands for one tick of the receiver. Between ticks a test lets
// the backend finish a buffer, then compares the wave calls made since its last look, the ring
// counters and the samples that arrived.
class AudioRingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rings = std::make_unique<AudioRings>();
    inputI.assign(SampleBufferLength, Untouched);
    inputQ.assign(SampleBufferLength, Untouched);
    voiceOut.resize(VoiceOutBytes);
    // The pattern runs 3, 10, 17 and so on, wrapping after 255 at index 36 to 6 at index 37. It
    // repeats after 256 bytes, so small shifts in a copied block show up.
    for (std::size_t i = 0; i < voiceOut.size(); ++i) voiceOut[i] = static_cast<uint8_t>(i * 7 + 3);
  }

  void Open(uint32_t inputDevice = 0, uint32_t outputDevice = 0) {
    OpenAudio(*rings, backend, inputDevice, outputDevice, lastProcessedCapture);
  }
  // The tick's capture step: the ring hands a block over, and the chain
  // converts it (I/Q) into the window, where these tests look at it.
  void Capture() {
    // The fixed-length span needs a vector of exactly CaptureBlockSamples. Without a block nothing
    // is converted, so the window keeps its marker values and a test can tell that the tick
    // delivered nothing.
    if (TakeCaptureBlock(*rings, backend, std::span<int16_t, CaptureBlockSamples>(taken))) {
      ConvertCaptureFrames(taken, 0, inputI, inputQ);
    }
  }
  void Playback() { PlaybackStep(*rings, backend, voiceOut); }

  // The calls made since the last TakeCalls().
  Calls TakeCalls() {
    // The backend's log only grows here; seenCalls marks how far it has been read. With 3 calls
    // seen and 5 logged, the last 2 are returned.
    Calls taken(backend.calls.begin() + static_cast<std::ptrdiff_t>(seenCalls),
                backend.calls.end());
    seenCalls = backend.calls.size();
    return taken;
  }

  // Opens and primes the capture ring (two ticks); the backend is then started.
  void OpenAndPrimeCapture() {
    Open();
    Capture();
    Capture();
    // Drops the calls of opening and priming, so the next comparison starts with the first
    // finished block.
    TakeCalls();
  }

  // A block whose every frame is (left, right).
  static std::vector<int16_t> ConstantBlock(int16_t left, int16_t right) {
    std::vector<int16_t> frames(CaptureBlockSamples);
    for (int f = 0; f < BlockFrames; ++f) {
      // Samples are interleaved: frame f has its left sample at 2f and its right one at 2f + 1.
      frames[2 * f] = left;
      frames[2 * f + 1] = right;
    }
    return frames;
  }

  // Converted samples lie between -1 and 1, so this value cannot come from a conversion.
  static constexpr double Untouched = 12345.0;

  ScriptedWaveBackend backend;
  std::unique_ptr<AudioRings> rings;
  std::vector<double> inputI, inputQ;
  std::vector<int16_t> taken = std::vector<int16_t>(CaptureBlockSamples);
  std::vector<uint8_t> voiceOut;
  int lastProcessedCapture = 0;
  std::size_t seenCalls = 0;
};

TEST_F(AudioRingsTest, OpenAudio_OpensBothDevicesPausesPlaybackAndResetsBothRings) {
  // Leftovers of an earlier session must not survive the open.
  rings->CaptureQueued = 2;
  rings->CaptureNext = 1;
  rings->PlaybackQueued = 2;
  rings->PlaybackNext = 1;
  for (auto* headers : {&rings->CaptureHeaders, &rings->PlaybackHeaders}) {
    for (WaveHeader& header : *headers) {
      header.lpData = rings->PlaybackBlocks[0].data();
      header.dwBufferLength = 99;
      header.dwBytesRecorded = 98;
      // A DONE flag kept from the earlier session could make a header look finished before the
      // device had used it.
      header.dwFlags = WHDR_DONE | WHDR_PREPARED;
    }
  }

  Open(3, 1);

  // Playback is paused straight after opening, so that the blocks written while priming wait until
  // two are queued.
  EXPECT_EQ(TakeCalls(), (Calls{"InOpen 3", "OutOpen 1", "OutPause"}));
  // The fixture starts this at 0, so the 9 was written by OpenAudio.
  EXPECT_EQ(lastProcessedCapture, 9);
  EXPECT_EQ(rings->CaptureQueued, 0);
  EXPECT_EQ(rings->CaptureNext, 0);
  EXPECT_EQ(rings->PlaybackQueued, 0);
  EXPECT_EQ(rings->PlaybackNext, 0);
  EXPECT_NE(rings->CaptureHandle, 0);
  EXPECT_NE(rings->PlaybackHandle, 0);
  for (auto* headers : {&rings->CaptureHeaders, &rings->PlaybackHeaders}) {
    for (const WaveHeader& header : *headers) {
      EXPECT_EQ(header.lpData, nullptr);
      EXPECT_EQ(header.dwBufferLength, 0u);
      EXPECT_EQ(header.dwBytesRecorded, 0u);
      EXPECT_EQ(header.dwFlags.load(), 0u);
    }
  }
}

TEST_F(AudioRingsTest, CapturePriming_QueuesOneBufferPerTickAndStartsAfterTheSecond) {
  Open();
  TakeCalls();

  Capture();
  // The first tick queues without starting; InStart has to wait for the second buffer, so that the
  // device has one to go on with when the first is full.
  EXPECT_EQ(TakeCalls(), (Calls{"InPrepareHeader 0", "InAddBuffer 0"}));
  EXPECT_EQ(rings->CaptureQueued, 1);
  EXPECT_FALSE(backend.captureStarted);

  Capture();
  EXPECT_EQ(TakeCalls(), (Calls{"InPrepareHeader 1", "InAddBuffer 1", "InStart"}));
  EXPECT_EQ(rings->CaptureQueued, 2);
  EXPECT_TRUE(backend.captureStarted);
  EXPECT_EQ(backend.QueuedCaptureCount(), 2);
  for (int i = 0; i < 2; ++i) {
    const WaveHeader& header = rings->CaptureHeaders[i];
    EXPECT_EQ(header.lpData, reinterpret_cast<uint8_t*>(rings->CaptureBlocks[i].data()));
    EXPECT_EQ(header.dwBufferLength, static_cast<uint32_t>(CaptureBlockBytes));
    // Equality, not a bit test: it also rules out a DONE flag on a buffer that has just been
    // queued.
    EXPECT_EQ(header.dwFlags.load(), WHDR_PREPARED);
  }

  // Nothing finished yet: the following ticks do nothing at all.
  Capture();
  Capture();
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_EQ(rings->CaptureNext, 0);
  // A new block lands in the window from BlockFrames up to 2 * BlockFrames - 1, so this is the
  // first place a conversion would change.
  EXPECT_EQ(inputI[BlockFrames], Untouched);
}

TEST_F(AudioRingsTest, CaptureRing_TakesBothDoneBuffersInRingOrderOnePerTick) {
  OpenAndPrimeCapture();
  // Both buffers are done before the next tick, so a step that emptied the whole ring at once
  // would be caught.
  ASSERT_TRUE(backend.CompleteCapture(ConstantBlock(1000, -1000)));
  ASSERT_TRUE(backend.CompleteCapture(ConstantBlock(2000, -2000)));

  Capture();
  EXPECT_EQ(TakeCalls(), (Calls{"InUnprepareHeader 0", "InPrepareHeader 0", "InAddBuffer 0"}));
  EXPECT_EQ(rings->CaptureNext, 1);
  EXPECT_EQ(inputI[BlockFrames], 1000 / 32768.0);
  EXPECT_EQ(inputQ[2 * BlockFrames - 1], -1000 / 32768.0);
  // Buffer 0 is queued again and waits for new data.
  EXPECT_EQ(rings->CaptureHeaders[0].dwFlags.load(), WHDR_PREPARED);

  Capture();
  EXPECT_EQ(TakeCalls(), (Calls{"InUnprepareHeader 1", "InPrepareHeader 1", "InAddBuffer 1"}));
  // The index wraps from 1 back to 0.
  EXPECT_EQ(rings->CaptureNext, 0);
  EXPECT_EQ(inputI[BlockFrames], 2000 / 32768.0);
  EXPECT_EQ(inputQ[2 * BlockFrames - 1], -2000 / 32768.0);

  Capture();
  EXPECT_TRUE(TakeCalls().empty());

  // The ring keeps turning: the re-queued buffers fill in the same order.
  ASSERT_TRUE(backend.CompleteCapture(ConstantBlock(3000, -3000)));
  Capture();
  EXPECT_EQ(TakeCalls(), (Calls{"InUnprepareHeader 0", "InPrepareHeader 0", "InAddBuffer 0"}));
  EXPECT_EQ(inputI[BlockFrames], 3000 / 32768.0);
}

// The hand-over itself: the wave calls of the step, the frames as they came,
// and only when a block was taken.
TEST_F(AudioRingsTest, TakeCaptureBlock_HandsTheFramesOverAsTheyCame) {
  // Hides the fixture's buffer of the same name; the 7s show whether a call wrote anything.
  std::vector<int16_t> taken(CaptureBlockSamples, 7);
  const auto take = [&] {
    return TakeCaptureBlock(*rings, backend, std::span<int16_t, CaptureBlockSamples>(taken));
  };
  Open();
  TakeCalls();
  // The two priming ticks return false: they queue buffers but have no samples to hand over.
  EXPECT_FALSE(take());
  EXPECT_FALSE(take());
  EXPECT_EQ(TakeCalls(), (Calls{"InPrepareHeader 0", "InAddBuffer 0", "InPrepareHeader 1",
                                "InAddBuffer 1", "InStart"}));
  EXPECT_FALSE(take()) << "nothing done yet";
  EXPECT_EQ(taken, std::vector<int16_t>(CaptureBlockSamples, 7)) << "untouched";

  std::vector<int16_t> block(CaptureBlockSamples);
  for (std::size_t i = 0; i < block.size(); ++i) {
    // Runs -32768, 32766, -32766, 32764 and so on, so no two samples of the block are equal and a
    // swapped channel or a shift by a frame would show.
    block[i] = static_cast<int16_t>(i % 2 == 0 ? -32768 + static_cast<int>(i)
                                               : 32767 - static_cast<int>(i));
  }
  ASSERT_TRUE(backend.CompleteCapture(block));
  EXPECT_TRUE(take());
  EXPECT_EQ(TakeCalls(), (Calls{"InUnprepareHeader 0", "InPrepareHeader 0", "InAddBuffer 0"}));
  EXPECT_EQ(taken, block);
  EXPECT_EQ(rings->CaptureNext, 1);
  EXPECT_EQ(inputI[BlockFrames], Untouched) << "no conversion here";
  EXPECT_FALSE(take());
}

// Taking whichever buffer is done would put blocks out of time order; the ring waits for the one
// at CaptureNext, even if the other is ready.
TEST_F(AudioRingsTest, CaptureRing_NeverLooksAtTheOtherBuffer) {
  OpenAndPrimeCapture();
  // Buffer 1 reports done while buffer 0, the one expected, does not.
  rings->CaptureHeaders[1].dwFlags.fetch_or(WHDR_DONE);

  for (int tick = 0; tick < 3; ++tick) Capture();

  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_EQ(rings->CaptureNext, 0);
  EXPECT_EQ(inputI[BlockFrames], Untouched);
}

TEST_F(AudioRingsTest, CaptureRing_ConvertsAllFramesWhateverTheRecordedCount) {
  OpenAndPrimeCapture();
  // The driver reports only 10 frames; the rest of the buffer still holds
  // what was there before, and all 7200 frames are converted.
  for (int f = 0; f < BlockFrames; ++f) {
    rings->CaptureBlocks[0][2 * f] = 111;
    rings->CaptureBlocks[0][2 * f + 1] = -222;
  }
  // 20 samples are 10 stereo frames, or 40 bytes at two bytes a sample, which is the count checked
  // below.
  const std::vector<int16_t> tenFrames(20, 5);
  ASSERT_TRUE(backend.CompleteCapture(tenFrames));
  ASSERT_EQ(rings->CaptureHeaders[0].dwBytesRecorded, 40u);

  Capture();

  // Frame 9 is the last one delivered and frame 10 the first leftover; the conversion runs across
  // that border without stopping.
  EXPECT_EQ(inputI[BlockFrames + 9], 5 / 32768.0);
  EXPECT_EQ(inputI[BlockFrames + 10], 111 / 32768.0);
  EXPECT_EQ(inputQ[2 * BlockFrames - 1], -222 / 32768.0);
  // The neighbours on both sides of the block keep their marker, so the conversion stays within
  // its 7200 places.
  EXPECT_EQ(inputI[BlockFrames - 1], Untouched);
  EXPECT_EQ(inputI[2 * BlockFrames], Untouched);
  EXPECT_EQ(inputQ[2 * BlockFrames], Untouched);
}

TEST_F(AudioRingsTest, PlaybackPriming_WritesTwoBlocksWhilePausedThenRestarts) {
  Open();
  TakeCalls();
  ASSERT_TRUE(backend.playbackPaused);

  Playback();
  EXPECT_EQ(TakeCalls(), (Calls{"OutPrepareHeader 0", "OutWrite 0"}));
  EXPECT_EQ(rings->PlaybackQueued, 1);
  // Nothing can finish while the device is paused, so the second block is written without waiting
  // for the first.
  EXPECT_FALSE(backend.CompletePlayback()) << "the device must still be paused";

  voiceOut[0] = 0xAB;  // each block copies VoiceOut as it stands
  Playback();
  EXPECT_EQ(TakeCalls(), (Calls{"OutPrepareHeader 1", "OutWrite 1", "OutRestart"}));
  EXPECT_EQ(rings->PlaybackQueued, 2);
  EXPECT_FALSE(backend.playbackPaused);

  ASSERT_EQ(backend.playbackWrites.size(), 2u);
  // Taken after the change to 0xAB, so it matches the second block; the first still begins with
  // the pattern's 3, which shows that it was copied at its own tick.
  const std::vector<uint8_t> firstBytes(voiceOut.begin(), voiceOut.begin() + PlaybackBlockBytes);
  EXPECT_EQ(backend.playbackWrites[1], firstBytes);
  EXPECT_EQ(backend.playbackWrites[0][0], static_cast<uint8_t>(3));
  EXPECT_EQ(backend.playbackWrites[0].size(), static_cast<std::size_t>(PlaybackBlockBytes));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rings->PlaybackHeaders[i].lpData, rings->PlaybackBlocks[i].data());
    EXPECT_EQ(rings->PlaybackHeaders[i].dwBufferLength, static_cast<uint32_t>(PlaybackBlockBytes));
  }
}

TEST_F(AudioRingsTest, PlaybackStep_RefillsOnlyTheExpectedDoneBufferWithTheSameFirstBytes) {
  Open();
  Playback();
  Playback();
  TakeCalls();

  // Nothing taken by the device yet: no block is written for this capture block.
  Playback();
  EXPECT_TRUE(TakeCalls().empty());

  // Buffer 1 done out of turn is not looked at either.
  rings->PlaybackHeaders[1].dwFlags.fetch_or(WHDR_DONE);
  Playback();
  EXPECT_TRUE(TakeCalls().empty());
  // Taken back, so that buffer 1 later becomes done through the backend and in its turn.
  rings->PlaybackHeaders[1].dwFlags.fetch_and(~WHDR_DONE);

  ASSERT_TRUE(backend.CompletePlayback());
  // Index 5119 is the last byte of a block and 5120 the first one past it.
  voiceOut[5119] = 0x5A;
  voiceOut[5120] = 0xA5;  // beyond the block: never copied
  Playback();
  EXPECT_EQ(TakeCalls(), (Calls{"OutUnprepareHeader 0", "OutPrepareHeader 0", "OutWrite 0"}));
  EXPECT_EQ(rings->PlaybackNext, 1);
  ASSERT_EQ(backend.playbackWrites.size(), 3u);
  EXPECT_EQ(backend.playbackWrites[2],
            std::vector<uint8_t>(voiceOut.begin(), voiceOut.begin() + PlaybackBlockBytes));

  // Buffers 1 and 0 finish in the order they were written. Two steps then refill them in that
  // order, and PlaybackNext goes from 1 to 0 and back to 1.
  ASSERT_TRUE(backend.CompletePlayback());
  ASSERT_TRUE(backend.CompletePlayback());
  Playback();
  Playback();
  EXPECT_EQ(TakeCalls(), (Calls{"OutUnprepareHeader 1", "OutPrepareHeader 1", "OutWrite 1",
                                "OutUnprepareHeader 0", "OutPrepareHeader 0", "OutWrite 0"}));
  EXPECT_EQ(rings->PlaybackNext, 1);
}

TEST_F(AudioRingsTest, PlaybackStep_ClearedVoiceOutGivesSilentBlocks) {
  std::fill(voiceOut.begin(), voiceOut.end(), uint8_t{0});
  Open();
  for (int block = 0; block < 6; ++block) {
    Playback();
    // The result is ignored, since the first round finds the device still paused and finishes
    // nothing.
    backend.CompletePlayback();
  }
  // Without this the loop below would pass on an empty list.
  ASSERT_GE(backend.playbackWrites.size(), 4u);
  for (const std::vector<uint8_t>& block : backend.playbackWrites) {
    EXPECT_EQ(block, std::vector<uint8_t>(PlaybackBlockBytes, 0));
  }
}

// How far priming had got before the close, with the calls the close must then make. Each tick or
// block, up to two, leaves one more header prepared.
struct CloseCase {
  const char* name;
  int captureTicks;
  int playbackBlocks;
  Calls expected;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

// The plain fixture takes no parameter, so the parameter interface is added here and the other
// ring tests stay ordinary ones.
class CloseAudioTest : public AudioRingsTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseAudioTest, UnpreparesOnlyPreparedHeaders) {
  const CloseCase& c = GetParam();
  Open();
  for (int tick = 0; tick < c.captureTicks; ++tick) Capture();
  for (int block = 0; block < c.playbackBlocks; ++block) Playback();
  TakeCalls();

  CloseAudio(*rings, backend);

  // The order matters in the wave API: reset hands queued buffers back, a buffer still queued
  // cannot be unprepared, and a device with queued buffers cannot be closed.
  EXPECT_EQ(TakeCalls(), c.expected);
  EXPECT_EQ(backend.inHandle, 0) << "capture still open";
  EXPECT_EQ(backend.outHandle, 0) << "playback still open";
  for (auto* headers : {&rings->CaptureHeaders, &rings->PlaybackHeaders}) {
    for (const WaveHeader& header : *headers) EXPECT_EQ(header.dwFlags.load() & WHDR_PREPARED, 0u);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    States, CloseAudioTest,
    ::testing::Values(
        CloseCase{"JustOpened", 0, 0,
                  {"InStop", "InReset", "InClose", "OutPause", "OutReset", "OutClose"}},
        CloseCase{"OneOfEach", 1, 1,
                  {"InStop", "InReset", "InUnprepareHeader 0", "InClose", "OutPause", "OutReset",
                   "OutUnprepareHeader 0", "OutClose"}},
        CloseCase{"Primed", 2, 2,
                  {"InStop", "InReset", "InUnprepareHeader 0", "InUnprepareHeader 1", "InClose",
                   "OutPause", "OutReset", "OutUnprepareHeader 0", "OutUnprepareHeader 1",
                   "OutClose"}}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });
// clang-format on

TEST_F(AudioRingsTest, CloseAudio_SkipsAHeaderUnpreparedByTheCaptureStep) {
  OpenAndPrimeCapture();
  ASSERT_TRUE(backend.CompleteCapture(ConstantBlock(1, 2)));
  // The step unprepares buffer 0; a failing re-queue leaves it unprepared.
  backend.results["InPrepareHeader"] = WaveError;
  // Both calls fail, so buffer 0 gets no PREPARED flag back, while buffer 1 keeps the one from
  // priming.
  backend.results["InAddBuffer"] = WaveError;
  Capture();
  // The scripted failures end here, so the close itself runs against a working device.
  backend.results.clear();
  TakeCalls();

  CloseAudio(*rings, backend);

  // InUnprepareHeader 0 is absent because the flag, not the queued count, decides. Playback has no
  // unprepare call, since no block was written.
  EXPECT_EQ(TakeCalls(), (Calls{"InStop", "InReset", "InUnprepareHeader 1", "InClose", "OutPause",
                                "OutReset", "OutClose"}));
}

TEST_F(AudioRingsTest, DeviceChange_CloseAndReopenStartsOverFromPriming) {
  OpenAndPrimeCapture();
  ASSERT_TRUE(backend.CompleteCapture(ConstantBlock(1, 1)));
  Capture();
  // One block only, so the close meets playback half primed while the capture ring is already
  // turning.
  Playback();
  CloseAudio(*rings, backend);
  TakeCalls();

  Open(1, 1);
  Capture();
  Capture();
  Playback();
  Playback();
  // Both rings begin at buffer 0 again, though CaptureNext stood at 1 and one playback block was
  // queued before the close.
  EXPECT_EQ(TakeCalls(),
            (Calls{"InOpen 1", "OutOpen 1", "OutPause", "InPrepareHeader 0", "InAddBuffer 0",
                   "InPrepareHeader 1", "InAddBuffer 1", "InStart", "OutPrepareHeader 0",
                   "OutWrite 0", "OutPrepareHeader 1", "OutWrite 1", "OutRestart"}));
  EXPECT_EQ(lastProcessedCapture, 9);
  ASSERT_TRUE(backend.CompleteCapture(ConstantBlock(-32768, 32767)));
  Capture();
  // The lowest sample converts to exactly -1: -32768 / 32768.
  EXPECT_EQ(inputI[BlockFrames], -1.0);
  EXPECT_EQ(rings->CaptureNext, 1);
}

TEST_F(AudioRingsTest, DevicesThatCannotBeOpenedDeliverNothingAndNothingFails) {
  backend.results["InOpen"] = WaveError;
  backend.results["OutOpen"] = WaveError;
  Open();
  EXPECT_EQ(rings->CaptureHandle, 0);
  EXPECT_EQ(rings->PlaybackHandle, 0);

  // Far more ticks than priming needs, so any step that fails or keeps counting on a closed device
  // would show.
  for (int tick = 0; tick < 20; ++tick) {
    Capture();
    Playback();
  }
  EXPECT_FALSE(backend.CompleteCapture(ConstantBlock(1, 1)));
  EXPECT_FALSE(backend.CompletePlayback());
  // Priming counts its two buffers even on a device that did not open. They never become done, so
  // both rings then stand still and the window stays untouched.
  EXPECT_EQ(rings->CaptureQueued, 2);
  EXPECT_EQ(rings->CaptureNext, 0);
  EXPECT_EQ(rings->PlaybackQueued, 2);
  EXPECT_EQ(inputI[BlockFrames], Untouched);

  CloseAudio(*rings, backend);  // on handles that never opened: must not fail either
}

}  // namespace
}  // namespace quillon
