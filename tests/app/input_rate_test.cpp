// The rate watch (app/input_watch.h) over arrival patterns of the blocks: real
// time whether they come steadily or in bursts, slow when some never come.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "app/input_watch.h"

namespace quillon {
namespace {

// When each block reaches the tick, in ms, over `seconds` of input that loses
// one block in `lossEvery` (0: none), each block late by up to `maxLateMs`
// (arrivals in order, as a queue hands them over).
std::vector<int64_t> Arrivals(int seconds, int lossEvery, int64_t maxLateMs, bool bursts) {
  std::vector<int64_t> times;
  std::mt19937 random(7);
  std::uniform_int_distribution<int64_t> late(0, maxLateMs);
  int64_t previous = 0;
  const int64_t blocks = seconds * 1000 / CaptureBlockMs;
  for (int64_t i = 0; i < blocks; ++i) {
    if (lossEvery > 0 && i % lossEvery == lossEvery - 1) continue;
    const int64_t due = 1000 + i * CaptureBlockMs;
    // A server sending in bursts holds the blocks back until the next burst.
    int64_t at = bursts ? 1000 + ((due - 1000) / maxLateMs + 1) * maxLateMs : due + late(random);
    at = std::max(at, previous);
    times.push_back(at);
    previous = at;
  }
  return times;
}

struct RateCase {
  const char* name;
  int lossEvery;
  int64_t maxLateMs;
  bool bursts;
  bool slow;        // what the watch must say once two windows have passed
  int ratePercent;  // the input's true rate, when slow
};

void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }

class InputRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(InputRateTest, SaysSlowOnlyWhenBlocksAreMissing) {
  const RateCase& c = GetParam();
  InputRateWatch rate;
  int changes = 0;
  int64_t firstSlowMs = -1;
  for (int64_t at : Arrivals(60, c.lossEvery, c.maxLateMs, c.bursts)) {
    if (WatchInputRate(rate, at, true)) ++changes;
    if (rate.Slow && firstSlowMs < 0) firstSlowMs = at;
  }
  EXPECT_EQ(rate.Slow, c.slow);
  EXPECT_EQ(changes, c.slow ? 1 : 0) << "said once, and never taken back on a steady input";
  if (c.slow) {
    // The baseline window, then the first judged one; each closes with the
    // first block after its 10 s, which a burst holds back.
    EXPECT_LE(firstSlowMs, 1000 + 2 * InputRateWindowMs + 2 * 640);
    EXPECT_NEAR(rate.Percent, c.ratePercent, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, InputRateTest,
    ::testing::Values(RateCase{"Steady", 0, 0, false, false, 100},
                      RateCase{"LateByUpTo600Ms", 0, 600, false, false, 100},
                      RateCase{"BurstsEvery640Ms", 0, 640, true, false, 100},
                      RateCase{"OneBlockIn100Lost", 100, 0, false, false, 99},
                      RateCase{"OneBlockIn20Lost", 20, 0, false, true, 95},
                      RateCase{"OneBlockIn20LostLateByUpTo600Ms", 20, 600, false, true, 95},
                      RateCase{"AQuarterLostInBursts", 4, 640, true, true, 75}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

// Slow, then the missing blocks come again: said once each way; a restart (the
// streams reopened, a silence) forgets the measurement.
TEST(InputRate, RecoversAndRestarts) {
  InputRateWatch rate;
  int64_t at = 0;
  int changes = 0;
  for (int i = 0; i < 200; ++i) {  // three quarters of real time: 32 s
    at += CaptureBlockMs * 4 / 3;
    changes += WatchInputRate(rate, at, true);
  }
  EXPECT_TRUE(rate.Slow);
  EXPECT_NEAR(rate.Percent, 75, 2);
  EXPECT_FALSE(WatchInputRate(rate, at + 5, false)) << "no block, nothing judged";
  for (int i = 0; i < 200; ++i) {  // real time again
    at += CaptureBlockMs;
    changes += WatchInputRate(rate, at, true);
  }
  EXPECT_FALSE(rate.Slow);
  EXPECT_EQ(rate.Percent, 100);
  EXPECT_EQ(changes, 2);

  for (int i = 0; i < 200; ++i) {
    at += CaptureBlockMs * 4 / 3;
    WatchInputRate(rate, at, true);
  }
  ASSERT_TRUE(rate.Slow);
  EXPECT_TRUE(RestartInputRate(rate));
  EXPECT_FALSE(rate.Slow);
  EXPECT_FALSE(RestartInputRate(rate)) << "no change the second time";
}

}  // namespace
}  // namespace quillon
