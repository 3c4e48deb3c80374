// quillon-analyze and the gaps a recording of the receiver marks: the
// summary says before which block and for how long the input stopped, the
// plot marks each on its time axis, and the rows are those of the frames as
// they stand.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/recording_gaps.h"
#include "dsp/constants.h"
#include "dsp/spectrum.h"
#include "tests/tools/tool_runner.h"
#include "tools/analysis_plot.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;

class GapMarksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillon-gaps-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  RunResult Shell(const std::string& command) const { return RunShell(command, dir_); }

  // A copy of `from` with the gaps marked as the receiver's recorder marks
  // them: in the comment written after the data.
  void CopyWithGaps(const std::string& from, const std::string& to,
                    const std::vector<RecordingGap>& gaps) {
    SF_INFO info{};
    SNDFILE* in = sf_open(from.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    std::vector<int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
    ASSERT_EQ(sf_readf_short(in, samples.data(), info.frames), info.frames);
    sf_close(in);
    SF_INFO layout{};
    layout.samplerate = info.samplerate;
    layout.channels = info.channels;
    layout.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(to.c_str(), SFM_WRITE, &layout);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(sf_writef_short(out, samples.data(), info.frames), info.frames);
    ASSERT_EQ(sf_set_string(out, SF_STR_COMMENT, FormatRecordingGaps(gaps).c_str()), 0);
    ASSERT_EQ(sf_close(out), 0);
  }

  fs::path dir_;
};

int GapPixelsInColumn(const QImage& image, int x, const PlotRect& panel) {
  int count = 0;
  for (int y = panel.Top + 1; y < panel.Top + panel.Height; ++y) {
    if (QColor(image.pixel(x, y)) == QColor(GapColour.Red, GapColour.Green, GapColour.Blue)) {
      ++count;
    }
  }
  return count;
}

TEST_F(GapMarksTest, SummaryAndPlotTellEachGapAndTheRowsStayTheSame) {
  ASSERT_EQ(
      Shell(Tool(QUILLON_GEN, "--seconds 10 --offset 120 --esn0 25 --seed 3 " + Path("signal.wav")))
          .ExitStatus,
      0);
  CopyWithGaps(Path("signal.wav"), Path("gapped.wav"),
               {{2 * BlockFrames, 5000}, {5 * BlockFrames, 12000}});
  const RunResult plain = Shell(Tool(QUILLON_ANALYZE, Path("signal.wav")));
  ASSERT_EQ(plain.ExitStatus, 0) << plain.Err;
  EXPECT_EQ(plain.Err.find("in the input"), std::string::npos) << plain.Err;
  const RunResult run =
      Shell(Tool(QUILLON_ANALYZE, "--plot '" + Path("plot.png") + "' " + Path("gapped.wav")));
  ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(run.Out, plain.Out) << "the frames were not analyzed as they stand";
  EXPECT_NE(run.Err.find("; 2 gaps in the input: 5.00 s before block 2, 12.00 s before block 5\n"),
            std::string::npos)
      << run.Err;

  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(Path("plot.png")), "PNG"));
  bool ok = false;
  const std::vector<AnalyzerRow> rows = ParseTable(run.Out, ok);
  ASSERT_TRUE(ok);
  std::vector<PlotBlock> blocks;
  for (const AnalyzerRow& row : rows) {
    blocks.push_back({row.OffsetEstimateHz, row.BlockOffsetHz, static_cast<int16_t>(row.Quality),
                      static_cast<int16_t>(row.SignalLevel)});
  }
  const PlotAxis time = TimeAxisFor(blocks);
  for (const PlotRect& panel : {OffsetPanel, MeterPanel}) {
    for (int block : {2, 5}) {
      SCOPED_TRACE("block " + std::to_string(block));
      const int x = PlotX(panel, time, BlockSeconds(block));
      EXPECT_GT(GapPixelsInColumn(image, x, panel), panel.Height / 3);
    }
    // No mark where there is no gap.
    EXPECT_EQ(GapPixelsInColumn(image, PlotX(panel, time, BlockSeconds(40)), panel), 0);
  }
}

bool Reddish(QRgb pixel) { return qRed(pixel) > 150 && qGreen(pixel) < 130 && qBlue(pixel) < 130; }

int ReddishPixels(const QImage& image, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += Reddish(image.pixel(x, y));
  }
  return count;
}

// The gaps' lengths are written inside the panel, clear of its title and
// legend (also two gaps close together, and one under the legend); the time
// axis runs on past the last block, and that time is left empty in the
// waterfall, not painted as quiet.
TEST_F(GapMarksTest, PlotLabelsClearOfTheLegendAndNoBandAfterTheLastBlock) {
  ASSERT_EQ(
      Shell(Tool(QUILLON_GEN, "--seconds 7 --offset 120 --esn0 25 --seed 3 " + Path("signal.wav")))
          .ExitStatus,
      0);
  const std::vector<int> gapBlocks = {2, 5, 25, 38};
  std::vector<RecordingGap> gaps;
  for (const int block : gapBlocks) gaps.push_back({int64_t{block} * BlockFrames, 6900});
  CopyWithGaps(Path("signal.wav"), Path("gapped.wav"), gaps);
  const RunResult run =
      Shell(Tool(QUILLON_ANALYZE, "--plot '" + Path("plot.png") + "' " + Path("gapped.wav")));
  ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(Path("plot.png")), "PNG"));
  bool ok = false;
  const std::vector<AnalyzerRow> rows = ParseTable(run.Out, ok);
  ASSERT_TRUE(ok);
  const std::vector<PlotBlock> blocks(rows.size(), PlotBlock{0, 0, 0, 0});
  const PlotAxis time = TimeAxisFor(blocks);

  // Above the panel (its title, its legend): no red.
  const PlotRect& panel = OffsetPanel;
  EXPECT_EQ(ReddishPixels(image, QRect(panel.Left - 2, panel.Top - 30, panel.Width + 4, 28)), 0);
  // Each gap's text beside its line, inside the panel's top rows.
  for (const int block : gapBlocks) {
    SCOPED_TRACE("gap before block " + std::to_string(block));
    const int x = PlotX(panel, time, BlockSeconds(block));
    EXPECT_GT(ReddishPixels(image, QRect(x + 2, panel.Top + 1, 70, 70)), 20);
  }

  // The waterfall after the last block: no quiet colour, the white panel.
  const PlotRect& waterfall = WaterfallPanel;
  const int end = PlotX(waterfall, time, BlockSeconds(static_cast<int64_t>(rows.size())));
  const int right = waterfall.Left + waterfall.Width - 1;
  ASSERT_GT(right - end, 40) << "the axis should run on past the last block";
  const QRgb quiet = 0xFF000000u | SpectrumColourRgb(0);
  int quietAfter = 0, whiteAfter = 0, drawnBefore = 0;
  for (int y = waterfall.Top + 1; y < waterfall.Top + waterfall.Height - 1; ++y) {
    for (int x = end + 2; x < right; ++x) {
      quietAfter += image.pixel(x, y) == quiet;
      whiteAfter += image.pixel(x, y) == 0xFFFFFFFFu;
    }
    drawnBefore += image.pixel(waterfall.Left + 3, y) != 0xFFFFFFFFu;
  }
  EXPECT_EQ(quietAfter, 0);
  EXPECT_GT(whiteAfter, (right - end - 2) * waterfall.Height / 2);
  // (The white carrier line crosses the column.)
  EXPECT_GT(drawnBefore, waterfall.Height * 9 / 10) << "the blocks' own columns are drawn";
}

}  // namespace
}  // namespace quillon::testing
