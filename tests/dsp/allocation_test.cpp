// The front end and the spectrum stage run on every processing tick and must not touch
// the heap. This executable replaces the global allocation functions to count calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "dsp/channel_filter.h"
#include "dsp/frequency_control.h"
#include "dsp/front_end.h"
#include "dsp/meters.h"
#include "dsp/spectrum.h"
#include "tests/dsp/dsp_test_support.h"
#include "tests/support/allocation_counter.h"

namespace quillon {
namespace {

TEST(FrontEndAllocation, ABlockIsProcessedWithoutHeapAllocation) {
  ChannelFilter filter;
  DesignChannelFilter(filter);
  const DspTables& tables = test::Tables();
  test::ChainBuffers b;
  // The spectrum stage's state and result are created once, before the blocks.
  auto spectrum = std::make_unique<SpectrumState>();
  PrepareSpectrum(*spectrum, filter);
  auto spectrumResult = std::make_unique<SpectrumResult>();
  std::vector<int16_t> frames(CaptureBlockSamples);
  for (int f = 0; f < BlockFrames; ++f) {
    frames[2 * f] = static_cast<int16_t>(9000.0 * std::sin(0.9 * f));
    frames[2 * f + 1] = static_cast<int16_t>(7000.0 * std::cos(0.2 * f));
  }

  const long before = test::AllocationCount();
  int sumOfEstimates = 0;
  for (int format = 0; format < 4; ++format) {
    ConvertCaptureFrames(frames, format, b.InputI, b.InputQ);
    const int level = SignalLevelFromSum(SumLevel(b.InputI));
    FrontEnd(format, filter, tables, b.InputI, b.InputQ, b.WorkI, b.WorkQ, b.BaseI, b.BaseQ);
    const int estimate = EstimateOffset(b.BaseI, b.BaseQ, b.SpecRe, b.SpecIm, b.FftOrder, tables);
    CorrectOffset(estimate, b.BaseI, b.BaseQ, b.WorkI, b.WorkQ, tables);
    SpectrumStep(*spectrum, tables, b.BaseI, b.BaseQ, format, estimate, estimate, *spectrumResult);
    sumOfEstimates += estimate + level;
  }
  const long after = test::AllocationCount();
  EXPECT_EQ(after - before, 0);
  // The counter does see allocations.
  auto* probe = new std::vector<int>(4);
  EXPECT_GT(test::AllocationCount(), after);
  delete probe;
  EXPECT_NE(sumOfEstimates, 0);
  EXPECT_EQ(spectrumResult->Blocks, 4u);
  EXPECT_GT(*std::max_element(spectrumResult->RowDb.begin(), spectrumResult->RowDb.end()), -60.0f);
}

}  // namespace
}  // namespace quillon
