#include "dsp/spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <stdexcept>
#include <vector>

#include "dsp/channel_filter.h"
#include "dsp/frequency_control.h"
#include "dsp/front_end.h"
#include "tests/dsp/dsp_test_support.h"

namespace quillon {
namespace {

using test::ChainBuffers;
using test::Pi;
using test::Tables;

constexpr double Fs = 45000.0;
constexpr double BinHz = Fs / 2048.0;  // the stage's bin, worked out here on its own

class SpectrumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DesignChannelFilter(filter_);
    state_ = std::make_unique<SpectrumState>();
    PrepareSpectrum(*state_, filter_);
    result_ = std::make_unique<SpectrumResult>();
  }

  // The window of a complex tone (an I/Q layout) or a real IF tone at 12 kHz + hz (an IF
  // layout), of the given amplitude, captured as 16-bit frames in the layout of
  // `format`, through the real capture conversion and front end. The unused channel of
  // the IF layouts carries a tone of its own, which must not show.
  void CaptureTone(int format, double hz, double amplitude) {
    const double w = 2.0 * Pi * hz / Fs;
    const double wIf = 2.0 * Pi * (12000.0 + hz) / Fs;
    const auto i = [&](int n) { return amplitude * std::cos(w * n); };
    const auto q = [&](int n) { return amplitude * std::sin(w * n); };
    const auto ifTone = [&](int n) { return amplitude * std::cos(wIf * n + 0.3); };
    const auto other = [&](int n) { return 0.7 * std::cos(2.0 * Pi * 9100.0 / Fs * n); };
    switch (format) {
      case FormatIQ: test::CaptureWindow(format, i, q, b_); break;
      case FormatQI: test::CaptureWindow(format, q, i, b_); break;
      case FormatIfLeft: test::CaptureWindow(format, ifTone, other, b_); break;
      default: test::CaptureWindow(format, other, ifTone, b_); break;
    }
    FrontEnd(format, filter_, Tables(), b_.InputI, b_.InputQ, b_.WorkI, b_.WorkQ, b_.BaseI,
             b_.BaseQ);
  }

  void Step(int format, int estimate = 0, int correction = 0) {
    SpectrumStep(*state_, Tables(), b_.BaseI, b_.BaseQ, format, estimate, correction, *result_);
  }

  int PeakBin(const std::array<float, SpectrumBins>& db) const {
    return static_cast<int>(std::max_element(db.begin(), db.end()) - db.begin());
  }

  // The magnitude the front end gives a real IF tone at 12 kHz + hz, amplitude 1, measured
  // on its output well after the filter's start.
  double MeasuredIfGain(double hz) {
    const double wIf = 2.0 * Pi * (12000.0 + hz) / Fs;
    test::CaptureWindow(
        FormatIfLeft, [&](int n) { return 0.5 * std::cos(wIf * n); }, [](int) { return 0.0; }, b_);
    FrontEnd(FormatIfLeft, filter_, Tables(), b_.InputI, b_.InputQ, b_.WorkI, b_.WorkQ, b_.BaseI,
             b_.BaseQ);
    double sum = 0.0;
    for (int n = 1000; n < 13000; ++n) sum += std::hypot(b_.BaseI[n], b_.BaseQ[n]);
    return sum / 12000.0 / 0.5;
  }

  ChannelFilter filter_;
  ChainBuffers b_;
  std::unique_ptr<SpectrumState> state_;
  std::unique_ptr<SpectrumResult> result_;
};

TEST_F(SpectrumTest, FullScaleTonesLandInTheirBinWithTheirSignAndLevel) {
  struct Case {
    int format;
    double hz;
  };
  // Across the span, near both edges, on and between bin centres. The IF layouts reach
  // from the 0 Hz of the input (-12 kHz) to its half rate (+10.5 kHz).
  const Case cases[] = {
      {FormatIQ, -22400.0}, {FormatIQ, -15003.0}, {FormatIQ, -5000.0}, {FormatIQ, -3000.0},
      {FormatIQ, -30.0},    {FormatIQ, 0.0},      {FormatIQ, 50.0},    {FormatIQ, 3000.0},
      {FormatIQ, 10.5 * BinHz}, {FormatIQ, 11111.0}, {FormatIQ, 22450.0},
      {FormatQI, -22400.0}, {FormatQI, -5000.0},  {FormatQI, -30.0},   {FormatQI, 3000.0},
      {FormatQI, 22450.0},
      {FormatIfLeft, -11500.0}, {FormatIfLeft, -9000.0}, {FormatIfLeft, -5000.0},
      {FormatIfLeft, -1500.0},  {FormatIfLeft, 0.0},     {FormatIfLeft, 50.0},
      {FormatIfLeft, 3000.0},   {FormatIfLeft, 6000.0},
      {FormatIfRight, -11500.0}, {FormatIfRight, -5000.0}, {FormatIfRight, 50.0},
      {FormatIfRight, 3000.0},   {FormatIfRight, 6000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.hz << " Hz");
    CaptureTone(c.format, c.hz, 1.0);
    Step(c.format);
    const int peak = PeakBin(result_->RowDb);
    const double position = c.hz / BinHz + 1024.0;  // in bins from -22.5 kHz
    const double fraction = position - std::floor(position);
    if (std::abs(fraction - 0.5) > 0.1) {
      EXPECT_EQ(peak, static_cast<int>(std::lround(position)));
    } else {
      EXPECT_TRUE(peak == static_cast<int>(std::floor(position)) ||
                  peak == static_cast<int>(std::ceil(position)))
          << peak;
    }
    const double peakHz = (peak - 1024) * BinHz;
    if (std::abs(c.hz) > BinHz) {
      EXPECT_EQ(peakHz > 0, c.hz > 0) << peakHz;
    }
    // 0 dBFS for a complex tone of magnitude 1, less the window's scalloping; the IF
    // path's gain on top.
    const bool ifPath = c.format == FormatIfLeft || c.format == FormatIfRight;
    const double reference = ifPath ? 20.0 * std::log10(ChannelFrontEndGain(filter_, c.hz)) : 0.0;
    EXPECT_NEAR(result_->RowDb[peak], reference, 1.0);
    EXPECT_LE(result_->RowDb[peak], reference + 0.05);
    // The mirror frequency stays dark.
    if (std::abs(c.hz) > 200.0 && std::abs(c.hz) < 22000.0) {
      const int mirror = static_cast<int>(std::lround(-c.hz / BinHz + 1024.0));
      float mirrorDb = SpectrumFloorDb;
      for (int k = std::max(mirror - 4, 0); k <= std::min(mirror + 4, 2047); ++k) {
        mirrorDb = std::max(mirrorDb, result_->RowDb[k]);
      }
      EXPECT_LT(mirrorDb, result_->RowDb[peak] - 40.0f);
    }
    // Far from the tone only the window's sidelobes and the 16-bit steps remain.
    const int far = (peak + 1024) % 2048;
    EXPECT_LT(result_->RowDb[far], -80.0f);
  }
}

TEST_F(SpectrumTest, SilenceReadsTheFloorAndAFullScaleBlockStaysFinite) {
  for (int format = 0; format < 4; ++format) {
    SCOPED_TRACE(format);
    test::CaptureWindow(format, [](int) { return 0.0; }, [](int) { return 0.0; }, b_);
    FrontEnd(format, filter_, Tables(), b_.InputI, b_.InputQ, b_.WorkI, b_.WorkQ, b_.BaseI,
             b_.BaseQ);
    ResetSpectrumLine(*state_);
    Step(format);
    for (int k = 0; k < SpectrumBins; ++k) {
      ASSERT_EQ(result_->RowDb[k], SpectrumFloorDb) << k;
      ASSERT_EQ(result_->LineDb[k], SpectrumFloorDb) << k;
    }

    // Both channels pinned at the most negative sample: DC of magnitude sqrt(2) in the
    // I/Q layouts (+3 dB at 0 Hz); the IF path puts the input's 0 Hz at -12 kHz, where
    // its filter lets through little.
    test::CaptureWindow(format, [](int) { return -1.0; }, [](int) { return -1.0; }, b_);
    FrontEnd(format, filter_, Tables(), b_.InputI, b_.InputQ, b_.WorkI, b_.WorkQ, b_.BaseI,
             b_.BaseQ);
    Step(format);
    for (int k = 0; k < SpectrumBins; ++k) {
      ASSERT_TRUE(std::isfinite(result_->RowDb[k])) << k;
      ASSERT_LE(result_->RowDb[k], 3.1f) << k;
    }
    const int peak = PeakBin(result_->RowDb);
    if (format == FormatIQ || format == FormatQI) {
      EXPECT_EQ(peak, 1024);
      EXPECT_NEAR(result_->RowDb[peak], 20.0 * std::log10(std::sqrt(2.0)), 0.01);
    } else {
      EXPECT_NEAR((peak - 1024) * BinHz, -12000.0, 2 * BinHz);
      EXPECT_NEAR(result_->RowDb[peak],
                  20.0 * std::log10(2.0 * ChannelFrontEndGain(filter_, -12000.0)), 1.0);
    }
  }
}

TEST_F(SpectrumTest, TheLineFollowsTheRowsByAThirdEachBlock) {
  const auto power = [](float db) { return std::pow(10.0, db / 10.0); };
  CaptureTone(FormatIQ, -4000.0, 1.0);
  Step(FormatIQ);
  const int first = PeakBin(result_->RowDb);
  EXPECT_EQ(result_->LineDb, result_->RowDb);  // the first row starts the line
  const double lineBefore = power(result_->LineDb[first]);

  // The tone moves and drops to half its amplitude: line = line + (row - line) / 3.
  CaptureTone(FormatIQ, 7000.0, 0.5);
  Step(FormatIQ);
  const int second = PeakBin(result_->RowDb);
  ASSERT_NE(first, second);
  EXPECT_LT(power(result_->RowDb[first]), lineBefore * 1e-9);  // gone from the row
  EXPECT_NEAR(power(result_->LineDb[first]) / lineBefore, 2.0 / 3.0, 1e-5);
  EXPECT_NEAR(power(result_->LineDb[second]) / power(result_->RowDb[second]), 1.0 / 3.0, 1e-5);
  EXPECT_NEAR(result_->RowDb[second], 20.0 * std::log10(0.5), 1.0);

  // Opened again: the line starts afresh from the next row.
  ResetSpectrumLine(*state_);
  Step(FormatIQ);
  EXPECT_EQ(result_->LineDb, result_->RowDb);
  EXPECT_EQ(result_->Blocks, 3u);
}

TEST_F(SpectrumTest, TheResultCarriesTheBlocksOffsetsAndTheFormatsPassband) {
  CaptureTone(FormatIfLeft, 300.0, 1.0);
  Step(FormatIfLeft, -298, -290);
  EXPECT_EQ(result_->OffsetEstimateHz, -298);
  EXPECT_EQ(result_->CorrectionHz, -290);
  EXPECT_TRUE(result_->Passband.Shown);
  EXPECT_LT(result_->Passband.LowHz, 0);
  EXPECT_GT(result_->Passband.HighHz, 0);
  for (const int format : {FormatIQ, FormatQI, 7}) {
    Step(format, 1, 2);
    EXPECT_FALSE(result_->Passband.Shown) << format;
  }
  Step(FormatIfRight);
  EXPECT_TRUE(result_->Passband.Shown);
}

TEST_F(SpectrumTest, TheOffsetMarkerSitsOnTheCarrierTheEstimateStandsFor) {
  for (const double carrier : {-1500.0, -310.0, 420.0, 1900.0}) {
    SCOPED_TRACE(carrier);
    CaptureTone(FormatIQ, carrier, 0.8);
    const int estimate =
        EstimateOffset(b_.BaseI, b_.BaseQ, b_.SpecRe, b_.SpecIm, b_.FftOrder, Tables());
    Step(FormatIQ, estimate, estimate);
    const double peakHz = (PeakBin(result_->RowDb) - 1024) * BinHz;
    EXPECT_NEAR(OffsetMarkerHz(result_->OffsetEstimateHz), carrier, 3.0);
    EXPECT_NEAR(OffsetMarkerHz(result_->CorrectionHz), peakHz, BinHz);
  }
  EXPECT_EQ(OffsetMarkerHz(INT32_MIN), 2147483648.0);
}

TEST_F(SpectrumTest, TheFrontEndGainAndPassbandMatchWhatTheFrontEndDoes) {
  // The IF path's magnitudes for a tone at 12 kHz + d.
  const struct {
    double hz;
    double gain;
  } table[] = {{-9000, 0.25}, {-6000, 0.75}, {-3000, 0.99}, {-1500, 1.00}, {0, 0.99},
               {1500, 0.92},  {3000, 0.75},  {4500, 0.50},  {6000, 0.25},  {9000, 0.005}};
  for (const auto& row : table) {
    EXPECT_NEAR(ChannelFrontEndGain(filter_, row.hz), row.gain, 0.012) << row.hz;
    EXPECT_NEAR(MeasuredIfGain(row.hz), ChannelFrontEndGain(filter_, row.hz), 0.003) << row.hz;
  }
  const SpectrumPassband band = ChannelPassband(filter_);
  ASSERT_TRUE(band.Shown);
  const double half = 1.0 / std::sqrt(2.0);
  EXPECT_GE(MeasuredIfGain(band.LowHz), half - 0.003);
  EXPECT_GE(MeasuredIfGain(band.HighHz), half - 0.003);
  EXPECT_LT(MeasuredIfGain(band.LowHz - 40), half);
  EXPECT_LT(MeasuredIfGain(band.HighHz + 40), half);
  EXPECT_GT(band.LowHz, -9000);
  EXPECT_LT(band.LowHz, -6000);
  EXPECT_GT(band.HighHz, 3000);
  EXPECT_LT(band.HighHz, 4500);
  EXPECT_FALSE(ChannelPassband(ChannelFilter{}).Shown);  // no filter designed
}

TEST(SpectrumView, ColumnsCoverTheSpanInOrder) {
  for (const int span : SpectrumSpansHz) {
    for (const int width : {7, 200, 640, 1000, 4000}) {
      SCOPED_TRACE(testing::Message() << span << " Hz, " << width << " columns");
      const int spanFirst = static_cast<int>(std::ceil(-span / BinHz)) + 1024;
      const int spanLast = std::min(static_cast<int>(std::ceil(span / BinHz)) - 1 + 1024, 2047);
      int previousLast = -1;
      for (int x = 0; x < width; ++x) {
        const SpectrumColumnBins c = ColumnBins(x, width, span);
        ASSERT_LE(c.First, c.Last);
        ASSERT_GE(c.First, 0);
        ASSERT_LE(c.Last, 2047);
        const double columnLow = -span + 2.0 * span * x / width;
        const double columnHigh = -span + 2.0 * span * (x + 1) / width;
        const double columnCentre = (columnLow + columnHigh) / 2.0;
        if (c.First == c.Last && columnHigh - columnLow < BinHz) {
          // A column narrower than a bin shows its nearest bin (the last one beyond it).
          const long nearest = std::clamp(std::lround(columnCentre / BinHz) + 1024, 0L, 2047L);
          ASSERT_EQ(c.First, nearest);
          ASSERT_GE(c.First, previousLast);
        } else {
          ASSERT_EQ(c.First, previousLast < 0 ? spanFirst : previousLast + 1) << x;
          ASSERT_GE((c.First - 1024) * BinHz, columnLow - 1e-9);
          ASSERT_LT((c.Last - 1024) * BinHz, columnHigh);
        }
        previousLast = c.Last;
      }
      if (2.0 * span / width >= BinHz) {
        EXPECT_EQ(previousLast, spanLast);  // every bin of [-span, span) shown once
      }
    }
  }
}

TEST(SpectrumView, StoredChoicesOutsideTheOffersGiveTheDefaults) {
  for (const int span : {22500, 11250, 5625}) EXPECT_EQ(ValidSpectrumSpan(span), span);
  for (const int span : {0, -22500, 5624, 45000, INT32_MIN}) {
    EXPECT_EQ(ValidSpectrumSpan(span), DefaultSpectrumSpanHz) << span;
  }
  const struct {
    int minDb, maxDb;
    bool kept;
  } ranges[] = {{-120, -20, true},
                {-200, 20, true},
                {-90, -80, true},
                {-90, -81, false},
                {-201, 0, false},
                {-100, 21, false},
                {0, -100, false},
                {INT32_MIN, INT32_MAX, false},
                // Far apart bounds whose difference does not fit in an int.
                {INT32_MAX, -20, false},
                {INT32_MAX, 20, false},
                {1, INT32_MIN, false},
                {-200, INT32_MIN, false},
                {INT32_MAX, INT32_MIN, false}};
  for (const auto& r : ranges) {
    const SpectrumLevelRange got = ValidSpectrumLevelRange(r.minDb, r.maxDb);
    const SpectrumLevelRange expected = r.kept ? SpectrumLevelRange{r.minDb, r.maxDb} : SpectrumLevelRange{};
    EXPECT_EQ(got.MinDb, expected.MinDb) << r.minDb << " " << r.maxDb;
    EXPECT_EQ(got.MaxDb, expected.MaxDb) << r.minDb << " " << r.maxDb;
  }
}

TEST_F(SpectrumTest, RefusesShortArraysAndAnUnpreparedState) {
  std::vector<double> shortArray(WindowSamples - 1, 0.0);
  EXPECT_THROW(SpectrumStep(*state_, Tables(), shortArray, b_.BaseQ, 0, 0, 0, *result_),
               std::invalid_argument);
  EXPECT_THROW(SpectrumStep(*state_, Tables(), b_.BaseI, shortArray, 0, 0, 0, *result_),
               std::invalid_argument);
  auto unprepared = std::make_unique<SpectrumState>();
  EXPECT_THROW(SpectrumStep(*unprepared, Tables(), b_.BaseI, b_.BaseQ, 0, 0, 0, *result_),
               std::invalid_argument);
  DspTables empty;
  EXPECT_THROW(SpectrumStep(*state_, empty, b_.BaseI, b_.BaseQ, 0, 0, 0, *result_),
               std::invalid_argument);
}

}  // namespace
}  // namespace quillon
