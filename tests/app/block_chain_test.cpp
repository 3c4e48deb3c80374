// The one block call: capture conversion with its own format, the correction
// chosen by AfcMode, the manual step, the block's numbers and the history shift.

#include "app/block_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/receiver_chain.h"
#include "dsp/constants.h"
#include "dsp/frequency_control.h"
#include "ui/block_texts.h"

namespace quillon {
namespace {

class BlockChainTest : public ::testing::Test {
 protected:
  BlockChainTest() { BuildReceiverChain(rx_, ChainOptions{0, AfcMode::Off, 0}); }

  // A complex tone at +toneHz in the I/Q window (both halves), so that the
  // fourth-power estimate is about -toneHz.
  void FillTone(double toneHz, double amplitude = 0.25) {
    for (int n = 0; n < WindowSamples; ++n) {
      const double angle = TwoPi * toneHz * n / SampleRateHz;
      buffers_->InputI[n] = amplitude * std::cos(angle);
      buffers_->InputQ[n] = amplitude * std::sin(angle);
    }
  }

  // The window as it stands (no new frames), processed with its current format.
  void Process() {
    RunBlock(CaptureBlock{{}, chain_.InputFormat, chain_.InputFormat}, 0, *buffers_, state_, chain_,
             *setup_, result_);
    FormatBlockTexts(result_, texts_);
  }

  ReceiverChain rx_;
  const ChainSetup* setup_ = &rx_.Setup;
  SampleBuffers* buffers_ = rx_.Buffers.get();
  ReceiverState& state_ = rx_.State;
  ChainState& chain_ = rx_.Chain;
  BlockResult result_{};
  BlockTexts texts_{};  // what the main window would show for the block
};

TEST_F(BlockChainTest, FramesAreConvertedWithTheirFormatAndTheFrontEndUsesItsOwn) {
  std::vector<int16_t> frames(CaptureBlockSamples);
  for (int f = 0; f < BlockFrames; ++f) {
    frames[2 * f] = static_cast<int16_t>(f - 3600);        // left
    frames[2 * f + 1] = static_cast<int16_t>(-2 * f + 7);  // right
  }
  frames[0] = -32768;
  frames[1] = 32767;
  struct Case {
    int convertFormat;
    int frontEndFormat;
    bool leftIsI;
  };
  // The conversion follows ConvertFormat alone, whatever the front end is told.
  const Case cases[] = {{0, 0, true},  {1, 0, false}, {0, 1, true}, {2, 3, true},
                        {3, 2, false}, {7, 1, true},  {-1, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.convertFormat) + " " + std::to_string(c.frontEndFormat));
    buffers_->InputI.fill(-9.0);
    buffers_->InputQ.fill(-9.0);
    RunBlock(CaptureBlock{frames, c.convertFormat, c.frontEndFormat}, 1, *buffers_, state_, chain_,
             *setup_, result_);
    // After the shift both halves hold the new block.
    for (int f = 0; f < BlockFrames; ++f) {
      const double left = frames[2 * f] / 32768.0, right = frames[2 * f + 1] / 32768.0;
      ASSERT_EQ(buffers_->InputI[f], c.leftIsI ? left : right) << f;
      ASSERT_EQ(buffers_->InputQ[f], c.leftIsI ? right : left) << f;
      ASSERT_EQ(buffers_->InputI[BlockFrames + f], buffers_->InputI[f]) << f;
    }
    EXPECT_EQ(buffers_->InputI[WindowSamples], -9.0);  // beyond the window: untouched
    EXPECT_EQ(chain_.InputFormat, c.frontEndFormat);
    EXPECT_EQ(chain_.LastProcessedCapture, 1);
  }
}

TEST_F(BlockChainTest, FrontEndFormatDecidesThePath) {
  // An IF format fills WorkI beyond the window with the second mixer's output;
  // the pass-through formats leave it alone, whatever the conversion format.
  std::vector<int16_t> frames(CaptureBlockSamples, 1000);
  for (int frontEnd : {0, 2}) {
    SCOPED_TRACE(frontEnd);
    buffers_->WorkI.fill(0.0);
    RunBlock(CaptureBlock{frames, 2, frontEnd}, 1, *buffers_, state_, chain_, *setup_, result_);
    EXPECT_EQ(buffers_->WorkI[WindowSamples + 5] != 0.0, frontEnd == 2);
  }
}

TEST_F(BlockChainTest, FinishTick_MovesNewestHalfAndKeepsIt) {
  for (int n = 0; n < WindowSamples; ++n) {
    buffers_->InputI[n] = n;
    buffers_->InputQ[n] = -n;
  }
  chain_.DemodResult = 2;
  FinishTick(*buffers_, chain_, 1);
  // A second tick without a new block repeats the shift and changes nothing more.
  FinishTick(*buffers_, chain_, 1);
  for (int n = 0; n < BlockFrames; ++n) {
    ASSERT_EQ(buffers_->InputI[n], n + BlockFrames);
    ASSERT_EQ(buffers_->InputI[n + BlockFrames], n + BlockFrames);
    ASSERT_EQ(buffers_->InputQ[n], -(n + BlockFrames));
  }
  EXPECT_EQ(buffers_->InputI[WindowSamples], 0.0);
  EXPECT_EQ(chain_.LastProcessedCapture, 1);
  EXPECT_EQ(chain_.PrevDemodResult, 2);
}

TEST_F(BlockChainTest, FirstBlockOverZeros_ShowsZeroMetersAndAppliesStoredStep) {
  chain_.AfcMode = AfcMode::Off;
  chain_.DisplayPhase = 2;
  state_.PendingStepHz = 5;
  Process();
  EXPECT_EQ(chain_.DisplayPhase, 0);
  EXPECT_EQ(chain_.LevelSum, 0.0);
  EXPECT_EQ(result_.OffsetEstimateHz, 0);
  EXPECT_EQ(result_.CorrectionHz, 0);
  EXPECT_EQ(result_.PreviousOffsetHz, 0);
  EXPECT_EQ(result_.AppliedOffsetHz, 5);
  EXPECT_EQ(result_.AfcMode, AfcMode::Off);
  EXPECT_EQ(state_.AppliedOffsetHz, 5);
  EXPECT_EQ(state_.ManualOffsetHz, 5);
  EXPECT_EQ(state_.PendingStepHz, 0);
  EXPECT_EQ(result_.SyncCount, 0);
  EXPECT_EQ(result_.QualityPercent, 0);
  EXPECT_EQ(result_.QualityColour, MeterColour::Red);
  EXPECT_EQ(result_.SignalLevel, 0);
  EXPECT_EQ(result_.SignalColour, MeterColour::Red);
  EXPECT_FALSE(result_.DemodulatorFailed);
  EXPECT_STREQ(result_.DemodulatorFault, "");
}

TEST_F(BlockChainTest, FullScaleInput_LevelClampedTo100InLime) {
  for (int n = 0; n < WindowSamples; ++n) buffers_->InputI[n] = (n % 2) ? 1.0 : -1.0;
  Process();
  EXPECT_EQ(chain_.LevelSum, 14400.0);
  EXPECT_EQ(chain_.SignalLevel, 100);
  EXPECT_EQ(result_.SignalLevel, 100);
  EXPECT_EQ(result_.SignalColour, MeterColour::Lime);
}

// One block with a tone at +300 Hz (estimate -300) for each mode, previous
// correction and pending step.
struct ModeCase {
  const char* name;
  int afcMode;
  int appliedBefore;
  int pendingStep;
  int expectedCorrection;  // used by CorrectOffset for this block
  int expectedApplied;     // AppliedOffsetHz after the block
  bool textSet;
  const char* text;
  const char* trackingText;
  bool manualLayout;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class BlockChainModeTest : public BlockChainTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(BlockChainModeTest, ChoosesCorrectionAndDisplay) {
  const ModeCase& c = GetParam();
  FillTone(300.0);
  chain_.AfcMode = static_cast<AfcMode>(c.afcMode);
  state_.AppliedOffsetHz = c.appliedBefore;
  state_.PendingStepHz = c.pendingStep;
  state_.ManualOffsetHz = 77;
  Process();

  EXPECT_EQ(chain_.OffsetEstimateHz, -300);
  EXPECT_EQ(chain_.CorrectionHz, c.expectedCorrection);
  EXPECT_EQ(state_.AppliedOffsetHz, c.expectedApplied);
  EXPECT_EQ(chain_.BlockOffsetHz, c.expectedApplied);
  EXPECT_EQ(state_.ManualOffsetHz, c.pendingStep != 0 ? c.expectedApplied : 77);
  EXPECT_EQ(state_.PendingStepHz, 0);
  EXPECT_EQ(texts_.CorrectionTextSet, c.textSet);
  if (c.textSet) {
    EXPECT_STREQ(texts_.CorrectionText, c.text);
  }
  EXPECT_STREQ(texts_.TrackingText, c.trackingText);
  EXPECT_EQ(texts_.ManualLayout, c.manualLayout);

  // The corrected window is the base window shifted by exactly that correction.
  auto expected = std::make_unique<SampleBuffers>();
  CorrectOffset(c.expectedCorrection, buffers_->BaseI, buffers_->BaseQ, expected->WorkI,
                expected->WorkQ, setup_->Tables);
  for (int n = 0; n < WindowSamples; n += 97) {
    ASSERT_EQ(buffers_->WorkI[n], expected->WorkI[n]) << n;
    ASSERT_EQ(buffers_->WorkQ[n], expected->WorkQ[n]) << n;
  }
}

const char* const Tracking = "\u8FFD\u5F93";
const char* const Down = "\u25BC";
const char* const Up = "\u25B2";

std::string Arrow(const char* arrow, const char* rest) { return std::string(arrow) + rest; }

const std::string DownMinus300 = Arrow(Down, "-300 Hz ");
const std::string UpMinus300 = Arrow(Up, "-300 Hz ");

INSTANTIATE_TEST_SUITE_P(
    Modes, BlockChainModeTest,
    ::testing::Values(
        ModeCase{"OnFollowsEstimateDown", 2, 0, 0, -300, -300, true, DownMinus300.c_str(), Tracking,
                 false},
        ModeCase{"OnFollowsEstimateUp", 2, -400, 0, -300, -300, true, UpMinus300.c_str(), Tracking,
                 false},
        ModeCase{"OnEqualNoArrow", 2, -300, 0, -300, -300, true, "-300 Hz ", Tracking, false},
        // The arrow is decided before the step; the step lands on top of the estimate.
        ModeCase{"OnWithStep", 2, 0, 1, -300, -299, true, DownMinus300.c_str(), Tracking, false},
        ModeCase{"HoldKeepsCorrection", 1, 123, 0, 123, 123, true, " 123 Hz ", Tracking, false},
        ModeCase{"HoldWithStepShowsOldValue", 1, 10, 1, 10, 11, true, "  10 Hz ", Tracking, false},
        ModeCase{"OffShowsValueAfterStep", 0, 7, -1, 7, 6, true, "   6 Hz ", " - - - ", true},
        ModeCase{"OffWithoutStep", 0, -12, 0, -12, -12, true, " -12 Hz ", " - - - ", true},
        // A negative mode from the settings file: held correction, no Label11 text.
        ModeCase{"NegativeLikeHoldWithoutText", -1, 5, 0, 5, 5, false, "", " - - - ", false},
        ModeCase{"NegativeWithStep", -3, 5, 2, 5, 7, false, "", " - - - ", false}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(BlockChainTest, PendingStep_ShowsAtNextBlockAndCorrectsFromTheBlockAfter) {
  chain_.AfcMode = AfcMode::Off;
  FillTone(0.0);
  Process();
  EXPECT_STREQ(texts_.CorrectionText, "   0 Hz ");

  state_.PendingStepHz += 1;  // the > command between two blocks
  Process();
  EXPECT_EQ(chain_.CorrectionHz, 0);
  EXPECT_EQ(state_.AppliedOffsetHz, 1);
  EXPECT_EQ(state_.ManualOffsetHz, 1);
  EXPECT_STREQ(texts_.CorrectionText, "   1 Hz ");

  Process();
  EXPECT_EQ(chain_.CorrectionHz, 1);
  EXPECT_EQ(state_.AppliedOffsetHz, 1);
  EXPECT_STREQ(texts_.CorrectionText, "   1 Hz ");
}

TEST_F(BlockChainTest, AfcOn_ArrowsCompareWithPreviousBlock) {
  chain_.AfcMode = AfcMode::On;
  struct Step {
    double toneHz;
    int estimate;
    std::string text;
  };
  const Step steps[] = {{300.0, -300, Arrow(Down, "-300 Hz ")},
                        {500.0, -500, Arrow(Down, "-500 Hz ")},
                        {500.0, -500, "-500 Hz "},
                        {-250.0, 250, Arrow(Up, " 250 Hz ")},
                        {-1000.0, 1000, Arrow(Up, "1000 Hz ")}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.toneHz);
    FillTone(step.toneHz);
    Process();
    EXPECT_EQ(chain_.OffsetEstimateHz, step.estimate);
    EXPECT_EQ(chain_.CorrectionHz, step.estimate);
    EXPECT_STREQ(texts_.CorrectionText, step.text.c_str());
  }
}

TEST_F(BlockChainTest, AfcHold_KeepsCorrectionWhileEstimateMoves) {
  chain_.AfcMode = AfcMode::On;
  FillTone(300.0);
  Process();
  ASSERT_EQ(state_.AppliedOffsetHz, -300);

  chain_.AfcMode = AfcMode::Hold;
  for (double toneHz : {450.0, -250.0, 0.0}) {
    SCOPED_TRACE(toneHz);
    FillTone(toneHz);
    Process();
    EXPECT_NE(chain_.OffsetEstimateHz, -300);
    EXPECT_EQ(chain_.CorrectionHz, -300);
    EXPECT_EQ(state_.AppliedOffsetHz, -300);
    EXPECT_STREQ(texts_.CorrectionText, "-300 Hz ");
  }
}

}  // namespace
}  // namespace quillon
