// What quillon-analyze gives besides the table: the demodulated symbols for other
// programs, the picture of the recording, the progress bar on a terminal.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/sound_files.h"
#include "tests/tools/tool_runner.h"
#include "tools/analysis_plot.h"
#include "tools/signal_gen.h"
#include "tools/symbol_writer.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;

constexpr int WindowSymbols = 1800;
constexpr int BlockSymbols = 900;
constexpr int SyncFirst = 201, SyncLast = 248;

class AnalyzerOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillon-outputs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  RunResult Shell(const std::string& command) const { return RunShell(command, dir_); }

  fs::path dir_;
};

struct SymbolRecord {
  uint32_t Block;
  std::vector<uint8_t> Dibits;  // 1350, unpacked
};

uint16_t Little16(const std::string& bytes, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}

// Reads the documented layout back; fails the test on any mismatch of the header.
std::vector<SymbolRecord> ReadSymbolFile(const std::string& bytes) {
  std::vector<SymbolRecord> records;
  EXPECT_GE(bytes.size(), 16u);
  if (bytes.size() < 16) return records;
  EXPECT_EQ(bytes.substr(0, 4), "QSYM");
  EXPECT_EQ(Little16(bytes, 4), 1);      // version
  EXPECT_EQ(Little16(bytes, 6), 16);     // header bytes
  EXPECT_EQ(Little16(bytes, 8), 342);    // record bytes
  EXPECT_EQ(Little16(bytes, 10), 1350);  // decisions per record
  EXPECT_EQ(Little16(bytes, 12), 450);   // symbols per burst
  EXPECT_EQ((bytes.size() - 16) % 342, 0u);
  for (std::size_t at = 16; at + 342 <= bytes.size(); at += 342) {
    SymbolRecord record;
    record.Block = 0;
    for (int i = 0; i < 4; ++i)
      record.Block |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
    for (int i = 0; i < 1350; ++i) {
      const auto byte = static_cast<uint8_t>(bytes[at + 4 + i / 4]);
      record.Dibits.push_back(static_cast<uint8_t>((byte >> (6 - 2 * (i % 4))) & 3));
    }
    EXPECT_EQ(static_cast<uint8_t>(bytes[at + 4 + 337]) & 0x0F, 0) << "block " << record.Block;
    records.push_back(std::move(record));
  }
  return records;
}

// A clean I/Q recording made here with the generator library, so that every
// transmitted symbol is known: each block's decisions are the transmitted dibits,
// and the sync words lie where the table's sync_offset puts the bursts.
TEST_F(AnalyzerOutputsTest, Symbols_AreTheTransmittedDibitsAtTheTablesSyncOffset) {
  SignalOptions options;
  options.Format = 0;
  options.OffsetHz = 180.0;
  options.PhaseDeg = 20.0;
  std::vector<TransmittedSymbol> transmitted;
  SignalGenerator generator;
  InitSignalGenerator(generator, options);
  generator.Transmitted = &transmitted;
  std::vector<int16_t> frames(2 * 90000);  // 2 s: 12 blocks
  GenerateFrames(generator, frames);
  std::map<int64_t, TransmittedSymbol> byIndex;
  for (const TransmittedSymbol& symbol : transmitted) byIndex[symbol.Index] = symbol;
  WriteSoundFile(Path("clean.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 45000, 2,
                 std::vector<short>(frames.begin(), frames.end()));

  const RunResult run =
      Shell(Tool(QUILLON_ANALYZE, "--symbols '" + Path("symbols.bin") + "' " + Path("clean.wav")));
  ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  bool ok = false;
  const std::vector<AnalyzerRow> rows = ParseTable(run.Out, ok);
  ASSERT_TRUE(ok);
  const std::vector<SymbolRecord> records = ReadSymbolFile(ReadWholeFile(dir_ / "symbols.bin"));
  ASSERT_EQ(rows.size(), 12u);
  ASSERT_EQ(records.size(), rows.size());

  int syncWordsChecked = 0;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    SCOPED_TRACE("block " + std::to_string(n));
    EXPECT_EQ(records[n].Block, n);
    if (n < 2) continue;  // the first window starts with the silence before the recording
    ASSERT_EQ(rows[n].SyncCount, 2);
    ASSERT_EQ(rows[n].SamplePhase, 0);  // symbol centres on samples 8k, as generated
    for (int i = 0; i < 1350; ++i) {
      const int burstPosition = i % 450;
      const int windowSymbol = rows[n].SyncOffset + 249 + i;
      if (windowSymbol >= WindowSymbols) break;  // past the window
      // The window begins one block before block n.
      const int64_t index = static_cast<int64_t>(n - 1) * BlockSymbols + windowSymbol;
      ASSERT_EQ(byIndex.count(index), 1u) << i;
      const TransmittedSymbol& sent = byIndex[index];
      EXPECT_EQ(sent.BurstPosition, burstPosition) << i;
      ASSERT_EQ(records[n].Dibits[i], sent.Dibit) << "decision " << i;
      if (burstPosition >= SyncFirst && burstPosition <= SyncLast) {
        EXPECT_EQ(records[n].Dibits[i],
                  GeneratorSyncDibit(sent.SyncWord, burstPosition - SyncFirst));
        ++syncWordsChecked;
      }
    }
  }
  EXPECT_GT(syncWordsChecked, 10 * 2 * 48);

  // "-": the symbols on standard output, no table; the summary stays on standard error.
  const RunResult piped = Shell(Tool(QUILLON_ANALYZE, "--symbols - " + Path("clean.wav")) + " > '" +
                                Path("piped.bin") + "'");
  EXPECT_EQ(piped.ExitStatus, 0) << piped.Err;
  EXPECT_EQ(ReadWholeFile(dir_ / "piped.bin"), ReadWholeFile(dir_ / "symbols.bin"));
  EXPECT_NE(piped.Err.find("12 blocks"), std::string::npos) << piped.Err;
  EXPECT_EQ(CountLines(piped.Err), 1) << piped.Err;
}

TEST_F(AnalyzerOutputsTest, Symbols_UnwritableFileFailsBeforeAnyRow) {
  ASSERT_EQ(Shell(Tool(QUILLON_GEN, "--seconds 1 " + Path("signal.wav"))).ExitStatus, 0);
  const RunResult run = Shell(
      Tool(QUILLON_ANALYZE, "--symbols " + Path("missing/dir/s.bin") + " " + Path("signal.wav")));
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_NE(run.Err.find("cannot create"), std::string::npos) << run.Err;
}

QColor Rgb(const PlotRgb& colour) { return QColor(colour.Red, colour.Green, colour.Blue); }

// True when a pixel within `radius` of (x, y) has exactly the colour.
bool ColourNear(const QImage& image, int x, int y, const PlotRgb& colour, int radius = 1) {
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      if (QColor(image.pixel(x + dx, y + dy)) == Rgb(colour)) return true;
    }
  }
  return false;
}

// Share of the density square's pixels in I/Q range [low, high]^2 (both signs) that
// hold a point.
double FilledShare(const QImage& image, double low, double high) {
  const PlotAxis axis{-DensityRange, DensityRange, 5000.0};
  int filled = 0, total = 0;
  for (double i = -high; i <= high; i += 100.0) {
    for (double q = -high; q <= high; q += 100.0) {
      if (std::fabs(i) < low || std::fabs(q) < low) continue;
      if (std::fmod(std::fabs(i), 5000.0) < 200 || std::fmod(std::fabs(q), 5000.0) < 200) continue;
      ++total;
      filled += QColor(image.pixel(PlotX(DensityPanel, axis, i), PlotY(DensityPanel, axis, q))) !=
                Rgb(EmptyDensity);
    }
  }
  return total > 0 ? static_cast<double>(filled) / total : 0.0;
}

TEST_F(AnalyzerOutputsTest, Plot_ShowsTheCurvesTheBandsAndTheConstellation) {
  ASSERT_EQ(Shell(Tool(QUILLON_GEN, "--seconds 20 --offset 250 --phase 20 --esn0 20 --seed 5 " +
                                        Path("signal.wav")))
                .ExitStatus,
            0);
  const RunResult run =
      Shell(Tool(QUILLON_ANALYZE, "--plot '" + Path("plot.png") + "' " + Path("signal.wav")));
  ASSERT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(CountLines(run.Err), 1) << run.Err;  // nothing from Qt
  bool ok = false;
  const std::vector<AnalyzerRow> rows = ParseTable(run.Out, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(rows.size(), 125u);

  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(Path("plot.png")), "PNG"));
  EXPECT_EQ(image.width(), PlotWidth);
  EXPECT_EQ(image.height(), PlotHeight);

  std::vector<PlotBlock> blocks;
  for (const AnalyzerRow& row : rows) {
    blocks.push_back({row.OffsetEstimateHz, row.BlockOffsetHz, static_cast<int16_t>(row.Quality),
                      static_cast<int16_t>(row.SignalLevel)});
  }
  const PlotAxis time = TimeAxisFor(blocks);
  const PlotAxis offset = OffsetAxisFor(blocks);
  for (int block : {20, 60, 110}) {
    SCOPED_TRACE("block " + std::to_string(block));
    const AnalyzerRow& row = rows[static_cast<std::size_t>(block)];
    ASSERT_EQ(row.OffsetEstimateHz, -250);
    const int x = PlotX(OffsetPanel, time, BlockSeconds(block));
    const int y = PlotY(OffsetPanel, offset, row.OffsetEstimateHz);
    // The estimate's thin line on the wider correction line of the same value.
    EXPECT_TRUE(ColourNear(image, x, y, EstimateColour, 0));
    EXPECT_EQ(QColor(image.pixel(x, y - 2)), Rgb(CorrectionColour));
    EXPECT_EQ(QColor(image.pixel(x, y + 2)), Rgb(CorrectionColour));
    EXPECT_EQ(QColor(image.pixel(x, y - 12)), QColor(Qt::white));

    const int mx = PlotX(MeterPanel, time, BlockSeconds(block));
    EXPECT_TRUE(ColourNear(image, mx, PlotY(MeterPanel, PercentAxis, row.Quality), QualityColour));
    EXPECT_TRUE(
        ColourNear(image, mx, PlotY(MeterPanel, PercentAxis, row.SignalLevel), LevelColour));
    // The gauges' colour bands, away from both curves.
    struct Band {
      double value;
      PlotRgb colour;
    };
    for (const Band& band : {Band{94.0, LimeBand}, Band{60.0, YellowBand}, Band{30.0, RedBand}}) {
      if (std::abs(band.value - row.SignalLevel) < 4) continue;
      EXPECT_EQ(QColor(image.pixel(mx + 1, PlotY(MeterPanel, PercentAxis, band.value))),
                Rgb(band.colour))
          << band.value;
    }
  }
  // The points gather around the four ideal points, and the middle stays almost empty.
  const double nearIdeal = FilledShare(image, 7300.0, 8500.0);
  const double middle = FilledShare(image, 0.0, 3000.0);
  EXPECT_GT(nearIdeal, 0.9);
  EXPECT_LT(middle, 0.05);
  std::printf("[ figures  ] density filled: %.3f near the ideal points, %.3f in the middle\n",
              nearIdeal, middle);
}

// The waterfall panel: where the band of a generated signal lies in one column,
// found from its edges (the rows brighter than half-way between the column's
// median and its brightest), as frequency in Hz; the white carrier line left out.
double BandCentreHz(const QImage& image, int x) {
  std::vector<int> brightness;
  for (int r = 0; r < WaterfallRows; ++r) {
    const QColor c(image.pixel(x, WaterfallPanel.Top + r));
    brightness.push_back(c == Rgb(WaterfallEstimateColour) ? -1 : c.red() + c.green() + c.blue());
  }
  std::vector<int> sorted = brightness;
  std::sort(sorted.begin(), sorted.end());
  const int threshold = (sorted[sorted.size() / 2] + sorted.back()) / 2;
  int first = -1, last = -1;
  for (int r = 0; r < WaterfallRows; ++r) {
    if (brightness[r] < threshold) continue;
    if (first < 0) first = r;
    last = r;
  }
  if (first < 0) return 1e9;
  // Row r stands for the frequency PlotY maps there.
  const double hzPerRow = (WaterfallAxis.High - WaterfallAxis.Low) / (WaterfallRows - 1);
  return WaterfallAxis.High - (first + last) / 2.0 * hzPerRow;
}

TEST_F(AnalyzerOutputsTest, Plot_TheWaterfallShowsTheCarrierWhereItsOffsetIs) {
  struct Case {
    const char* format;
    int offsetHz;  // the carrier's frequency in the baseband
    // The band's edges stand evenly about the carrier: the I/Q layouts pass it as it
    // is; the IF path's channel filter shapes one edge.
    bool evenEdges;
  };
  const Case cases[] = {
      {"iq", 1200, true}, {"iq", -1200, true}, {"qi", 700, true}, {"if-left", -900, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.offsetHz));
    const std::string wav = Path("band.wav"), png = Path("band.png");
    ASSERT_EQ(Shell(Tool(QUILLON_GEN, std::string("--seconds 8 --esn0 25 --seed 9 --format ") +
                                          c.format + " --offset " + std::to_string(c.offsetHz) +
                                          " " + wav))
                  .ExitStatus,
              0);
    const RunResult run = Shell(Tool(
        QUILLON_ANALYZE, std::string("--format ") + c.format + " --plot '" + png + "' " + wav));
    ASSERT_EQ(run.ExitStatus, 0) << run.Err;
    bool ok = false;
    const std::vector<AnalyzerRow> rows = ParseTable(run.Out, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 50u);
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(png), "PNG"));
    ASSERT_EQ(image.height(), PlotHeight);

    std::vector<PlotBlock> blocks;
    for (const AnalyzerRow& row : rows) {
      blocks.push_back({row.OffsetEstimateHz, row.BlockOffsetHz, 0, 0});
    }
    const PlotAxis time = TimeAxisFor(blocks);
    for (int block : {10, 25, 45}) {
      SCOPED_TRACE("block " + std::to_string(block));
      const int x = PlotX(WaterfallPanel, time, BlockSeconds(block));
      // One row is 141 Hz.
      if (c.evenEdges) {
        EXPECT_NEAR(BandCentreHz(image, x), c.offsetHz, 250.0);
      }
      // The estimate says the same, and its white line stands on the carrier.
      const int estimate = rows[static_cast<std::size_t>(block)].OffsetEstimateHz;
      EXPECT_NEAR(-estimate, c.offsetHz, 5);
      EXPECT_TRUE(ColourNear(image, x, WaterfallPanel.Top + WaterfallRowOf(-estimate),
                             WaterfallEstimateColour, 0));
    }
  }
}

TEST_F(AnalyzerOutputsTest, Plot_UnwritableFileOrMissingModuleFailsBeforeAnyRow) {
  ASSERT_EQ(Shell(Tool(QUILLON_GEN, "--seconds 1 " + Path("signal.wav"))).ExitStatus, 0);
  const RunResult run =
      Shell(Tool(QUILLON_ANALYZE, "--plot " + Path("missing/p.png") + " " + Path("signal.wav")));
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_NE(run.Err.find("cannot create"), std::string::npos) << run.Err;

  // The program alone, without the drawing module beside it.
  fs::copy_file(QUILLON_ANALYZE, dir_ / "lonely-analyzer");
  const std::string lonely = Path("lonely-analyzer");
  const RunResult alone =
      Shell(Tool(lonely.c_str(), "--plot " + Path("p.png") + " " + Path("signal.wav")));
  EXPECT_EQ(alone.ExitStatus, 1);
  EXPECT_EQ(alone.Out, "");
  EXPECT_NE(alone.Err.find("cannot load the plot module " + Path("quillon-analyze-plot.so")),
            std::string::npos)
      << alone.Err;
  EXPECT_FALSE(fs::exists(dir_ / "p.png"));
}

// The bar appears only on a terminal (`script` gives the analyzer one) and only for
// recordings of at least a minute.
TEST_F(AnalyzerOutputsTest, ProgressBar_OnlyOnATerminalForLongRecordings) {
  ASSERT_EQ(Shell(Tool(QUILLON_GEN, "--seconds 61 " + Path("long.wav"))).ExitStatus, 0);
  ASSERT_EQ(Shell(Tool(QUILLON_GEN, "--seconds 59 " + Path("short.wav"))).ExitStatus, 0);
  auto onTerminal = [&](const std::string& file) {
    return Shell("script -qec \"" + Tool(QUILLON_ANALYZE, Path(file)) + " >/dev/null\" /dev/null");
  };
  const RunResult longRun = onTerminal("long.wav");
  EXPECT_EQ(longRun.ExitStatus, 0) << longRun.Out;
  EXPECT_NE(longRun.Out.find("\r[########################################] 100 %"),
            std::string::npos)
      << longRun.Out;
  EXPECT_NE(longRun.Out.find("381 blocks"), std::string::npos) << longRun.Out;

  const RunResult shortRun = onTerminal("short.wav");
  EXPECT_EQ(shortRun.ExitStatus, 0) << shortRun.Out;
  EXPECT_EQ(shortRun.Out.find("\r["), std::string::npos) << shortRun.Out;
  EXPECT_NE(shortRun.Out.find("368 blocks"), std::string::npos) << shortRun.Out;

  const RunResult notTerminal = Shell(Tool(QUILLON_ANALYZE, Path("long.wav")));
  EXPECT_EQ(notTerminal.ExitStatus, 0);
  EXPECT_EQ(CountLines(notTerminal.Err), 1) << notTerminal.Err;
  EXPECT_EQ(notTerminal.Err.find('\r'), std::string::npos) << notTerminal.Err;
}

}  // namespace
}  // namespace quillon::testing
