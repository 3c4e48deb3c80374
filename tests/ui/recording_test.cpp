// Recording the input from the window, against the test sound server: a
// generated signal played into the virtual cable is received live while
// "入力を録音" is on; the file, run through quillon-analyze, must give the
// blocks the live chain gave, block for block.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "audio/pulse_wave_backend.h"
#include "tests/ui/cable_signal.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

namespace quillon {
namespace {

// What the table of quillon-analyze and the live chain both give for a block.
struct BlockResult {
  int SyncCount = 0;
  int CorrectionHz = 0;
  int SyncOffset = 0;
  bool operator==(const BlockResult&) const = default;
};

std::ostream& operator<<(std::ostream& os, const BlockResult& r) {
  return os << "sync " << r.SyncCount << ", correction " << r.CorrectionHz << " Hz, offset "
            << r.SyncOffset;
}

std::vector<BlockResult> AnalyzeRecording(const QString& path) {
  QProcess analyzer;
  analyzer.start(QStringLiteral(QUILLON_ANALYZE_PATH), {path});
  EXPECT_TRUE(analyzer.waitForFinished(120000));
  EXPECT_EQ(analyzer.exitCode(), 0) << analyzer.readAllStandardError().toStdString();
  std::vector<BlockResult> blocks;
  std::istringstream table(analyzer.readAllStandardOutput().toStdString());
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream row(line);
    int block, estimate, correction, sync, quality, level, samplePhase, syncOffset, carrier;
    row >> block >> estimate >> correction >> sync >> quality >> level >> samplePhase >>
        syncOffset >> carrier;
    blocks.push_back({sync, correction, syncOffset});
  }
  return blocks;
}

TEST(Recording, RecordedInputAnalyzesLikeTheLiveReception) {
  ASSERT_TRUE(test::SoundServerExported());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString wav = dir.filePath(QStringLiteral("signal.wav"));
  const QString recordings = dir.filePath(QStringLiteral("recordings"));
  ASSERT_TRUE(QDir().mkpath(recordings));

  // A signal whose correction, sync words and burst timing change every
  // 0.6 s (about four blocks): a recording that lost, doubled or shifted a
  // block could not give the live results then.
  QStringList pieces;
  const int offsets[] = {-230, 150, -40, 310,  -120, 60,   260, -300,
                         90,   -10, 200, -260, 30,   -170, 120, 280};
  for (int piece = 0; piece < 16; ++piece) {
    const QString path = dir.filePath(QStringLiteral("piece%1.wav").arg(piece));
    ASSERT_TRUE(test::GenerateSignal(
        {"--seconds", "0.6", "--format", "iq", "--offset", QString::number(offsets[piece]),
         "--phase", QString::number(piece * 37), "--timing", QString::number(piece % 8), "--esn0",
         "20", "--seed", QString::number(piece + 5)},
        path));
    pieces << path;
  }
  QProcess joiner;
  joiner.start(QStringLiteral("sox"), pieces << wav);
  ASSERT_TRUE(joiner.waitForFinished(60000));
  ASSERT_EQ(joiner.exitCode(), 0) << joiner.readAllStandardError().toStdString();

  const QString settingsPath = dir.filePath(QStringLiteral("quillon-decoder.ini"));
  ASSERT_TRUE(test::WriteWholeFile(
      settingsPath,
      QByteArray(test::CableSettings) + "[FILE]\nRECDIR=" + recordings.toUtf8() + "\n"));
  std::vector<std::string> errors;
  const MessageHook oldError = SetErrorMessageHook(
      [&](const QString& text, const QString&) { errors.push_back(text.toStdString()); });

  AppGlobals g;
  g.SettingsPath = settingsPath.toStdString();
  PulseWaveBackend backend;
  g.Streams.Backend = &backend;
  std::vector<BlockResult> live;
  QString recordingPath;
  {
    TForm1 form1(g);
    TForm2 form2(form1, g);
    form1.show();
    // The test runs the processing tick itself, so that it sees every block.
    form1.Timer1->SetEnabled(false);

    QProcess player;
    player.start(QStringLiteral("paplay"), {"--latency-msec=40", "--device=rx_test", wav});
    ASSERT_TRUE(player.waitForStarted(5000));
    const auto tickFor = [&](int blocks, bool collect) {
      // The recorder exists from the first recording on.
      const uint64_t start = collect ? g.Recording.Recorder->QueuedBlocks() : 0;
      int seen = 0;
      int lastCapture = g.Streams.Rings->CaptureNext;
      QElapsedTimer clock;
      clock.start();
      while (seen < blocks && clock.elapsed() < 30000) {
        form1.Timer1Timer();
        if (g.Streams.Rings->CaptureNext != lastCapture) {
          lastCapture = g.Streams.Rings->CaptureNext;
          ++seen;
          if (collect) {
            live.push_back({g.Receiver.Chain.DemodResult, g.Receiver.Chain.CorrectionHz, g.Receiver.Chain.Demod.SyncOffset});
          }
        }
        QTest::qWait(10);
      }
      if (collect) {
        EXPECT_EQ(g.Recording.Recorder->QueuedBlocks() - start, static_cast<uint64_t>(seen));
      }
      return seen;
    };
    ASSERT_EQ(tickFor(6, false), 6);  // the signal is on the cable
    form1.N6->trigger();
    ASSERT_TRUE(form1.N6->Checked()) << (errors.empty() ? "" : errors.front());
    EXPECT_TRUE(form1.RecordMark->isVisible());
    recordingPath = QString::fromStdString(g.Recording.Recorder->Path());
    ASSERT_EQ(tickFor(40, true), 40);
    form1.N6->trigger();
    EXPECT_FALSE(form1.N6->Checked());
    EXPECT_FALSE(form1.RecordMark->isVisible());
    player.kill();
    player.waitForFinished(5000);
    bool canClose = false;
    form1.FormCloseQuery(canClose);
  }
  g.Streams.Backend = nullptr;
  SetErrorMessageHook(oldError);
  EXPECT_TRUE(errors.empty()) << errors.front();

  ASSERT_TRUE(recordingPath.startsWith(recordings + "/quillon-")) << recordingPath.toStdString();
  const std::vector<BlockResult> analyzed = AnalyzeRecording(recordingPath);
  ASSERT_EQ(analyzed.size(), live.size());
  // The live chain had the block before the first recorded one in its window;
  // the analyzer starts from silence, so the first block may differ.
  int both = 0, changes = 0;
  for (std::size_t block = 1; block < live.size(); ++block) {
    EXPECT_EQ(analyzed[block], live[block]) << "block " << block;
    if (live[block].SyncCount == 2) ++both;
    if (!(live[block] == live[block - 1])) ++changes;
  }
  // The comparison means something: the signal was received, and its blocks
  // differ from their neighbours often enough that a shift would show.
  EXPECT_GT(both, 20);
  EXPECT_GT(changes, 8);
}

}  // namespace
}  // namespace quillon
