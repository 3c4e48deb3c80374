// The spectrum window of the real program on the X desktop with openbox
// (scripts/desktop.sh), fed through the virtual cable of the test sound server
// (scripts/sound-server.sh): opened from the main window's menu, tones and a
// generated signal played into the cable, the window read back from the
// screen with ImageMagick's `import`.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "tests/ui/desktop_session.h"

namespace quillon::desktop {
namespace {

constexpr char CableDevices[] = "[INI]\nINPUTDEVICE=RX_Test_Input\nOUTPUTDEVICE=RX_Test_Sink\n";

// A point of the main window's own background (no control there).
constexpr char MainBackground[] = "300 152";

// The window's drawing, as the program draws it: the line in the upper third,
// a 16-pixel strip of kHz labels, the waterfall below.
constexpr int AxisHeight = 16;
constexpr QRgb CorrectionColour = 0xFF40C0FF;
constexpr QRgb NoInputColour = 0xFFFF0000;

// The column of a picture `width` wide spanning -span..+span where `hz` falls.
int ColumnOf(double hz, int width, int span) {
  return static_cast<int>(std::floor((hz + span) / (2.0 * span) * width));
}

// A value of the settings file in one section, read plainly.
std::optional<int> SectionInteger(const std::string& path, const std::string& section,
                                  const std::string& key) {
  std::ifstream in(path);
  std::string line, current;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line.front() == '[') {
      current = line;
      continue;
    }
    if (current == "[" + section + "]" && line.rfind(key + "=", 0) == 0) {
      return std::stoi(line.substr(key.size() + 1));
    }
  }
  return std::nullopt;
}

std::string ShownWindow(pid_t pid, const std::string& title) {
  const std::string found = Shell("xdotool search --all --onlyvisible --pid " +
                                  std::to_string(pid) + " --name '^" + title + "$'");
  return found.substr(0, found.find('\n'));
}

// A player of one file into the cable, ended by the test.
class Player {
 public:
  explicit Player(const std::string& wav) {
    const std::string device = "--device=rx_test";
    char* argv[] = {const_cast<char*>("paplay"), const_cast<char*>("--latency-msec=200"),
                    const_cast<char*>(device.c_str()), const_cast<char*>(wav.c_str()), nullptr};
    if (::posix_spawnp(&pid_, "paplay", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Player() { Stop(); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  bool Running() const { return pid_ > 0; }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class DesktopSpectrumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = desktop::MissingTestServers();
    ASSERT_TRUE(missing.empty()) << missing;
  }

  std::string StartFramed() {
    const std::string window = session.Start();
    EXPECT_FALSE(window.empty()) << session.Log();
    return window;
  }

  void Close(const std::string& window) {
    session.CloseThroughTheWindowManager(window);
    const std::optional<int> status = session.WaitForExit(15000);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << session.Log();
  }

  std::string SpectrumWindow() { return ShownWindow(session.Pid(), "スペクトル"); }

  // The window's client area as the screen shows it.
  QImage Shot(const std::string& window) {
    const std::string path = session.Folder() + "/shot.png";
    std::remove(path.c_str());
    Shell("import -window " + window + " png:" + path);
    return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
  }

  // A file made with sox into the session's folder.
  std::string Sox(const std::string& name, const std::string& effects) {
    const std::string path = session.Folder() + "/" + name;
    Shell("sox -n -r 45000 -c 2 -b 16 " + path + " " + effects);
    return path;
  }

  // A complex tone at +hz (left I = cos, right Q = sin) or -hz, 30 s.
  std::string Tone(int hz) {
    const int f = std::abs(hz);
    // sox's phase is in percent of a cycle: 25 turns the sine into a cosine.
    const std::string cosine = "sine " + std::to_string(f) + " 0 25";
    const std::string sine = "sine " + std::to_string(f);
    return Sox("tone" + std::to_string(hz) + ".wav",
               "synth 30 " + (hz > 0 ? cosine + " " + sine : sine + " " + cosine) + " vol 0.5");
  }

  // The brightest column of the newest waterfall rows (the top four, summed).
  static int BrightestColumn(const QImage& shot) {
    const int top = shot.height() / 3 + AxisHeight;
    int best = -1;
    long bestValue = -1;
    for (int x = 0; x < shot.width(); ++x) {
      long value = 0;
      for (int y = top; y < top + 4; ++y) {
        const QRgb c = shot.pixel(x, y);
        value += qRed(c) + qGreen(c) + qBlue(c);
      }
      if (value > bestValue) {
        bestValue = value;
        best = x;
      }
    }
    return best;
  }

  // Columns of the line's part holding the correction marker's colour; -1 when none.
  static int CorrectionColumn(const QImage& shot) {
    for (int x = 0; x < shot.width(); ++x) {
      int count = 0;
      for (int y = 0; y < shot.height() / 3; ++y) count += shot.pixel(x, y) == CorrectionColour;
      if (count > shot.height() / 6) return x;
    }
    return -1;
  }

  static int NoInputPixels(const QImage& shot) {
    int count = 0;
    for (int y = 0; y < shot.height() / 3; ++y) {
      for (int x = 0; x < shot.width(); ++x) count += shot.pixel(x, y) == NoInputColour;
    }
    return count;
  }

  static QImage WaterfallOf(const QImage& shot) {
    const int top = shot.height() / 3 + AxisHeight;
    return shot.copy(0, top, shot.width(), shot.height() - top);
  }

  DesktopSession session{QUILLON_DECODER_PATH, QUILLON_DESKTOP_WORK};
};

TEST_F(DesktopSpectrumTest, OpenedFromTheMenuItShowsTonesWhereTheAxisSaysTheAfcAndTheSilence) {
  session.WriteSettings(CableDevices);
  const std::string main = StartFramed();
  ASSERT_FALSE(main.empty());
  EXPECT_TRUE(SpectrumWindow().empty());

  // 設定, バージョン情報, 終了, 入力を録音, スペクトル (the separator is skipped).
  Shell(std::string("xdotool mousemove --window ") + main + " " + MainBackground + " click 3");
  ASSERT_TRUE(WaitFor([&] { return OpenPopupCount(session.Pid()) == 1; }, 3000));
  Shell("xdotool key Down Down Down Down Down Return");
  std::string window;
  ASSERT_TRUE(WaitFor([&] { return !(window = SpectrumWindow()).empty(); }, 5000))
      << session.Log();
  const ClientGeometry size = MeasureWindow(window);
  EXPECT_EQ(size.Width, 640);
  EXPECT_EQ(size.Height, 360);
  EXPECT_GT(size.FrameTop, 0) << "a window of its own, framed";

  // Tones: the brightest column of the newest rows is where the axis puts them.
  for (const int hz : {3000, -5000}) {
    SCOPED_TRACE(hz);
    Player player(Tone(hz));
    ASSERT_TRUE(player.Running());
    const int expected = ColumnOf(hz, size.Width, 22500);
    int column = -1;
    EXPECT_TRUE(WaitFor([&] { return std::abs((column = BrightestColumn(Shot(window))) - expected) <= 2; },
                        8000))
        << "brightest column " << column << ", the axis puts " << hz << " Hz at " << expected;
  }

  // A generated signal with its carrier off the centre: the AFC follows it,
  // and the correction marker stands where the carrier is, for both offsets.
  for (const int offset : {1500, -1200}) {
    SCOPED_TRACE(offset);
    const std::string wav = session.Folder() + "/signal" + std::to_string(offset) + ".wav";
    Shell(std::string(QUILLON_GEN_PATH) + " --seconds 30 --format iq --esn0 25 --offset " +
          std::to_string(offset) + " " + wav);
    Player player(wav);
    ASSERT_TRUE(player.Running());
    const int expected = ColumnOf(offset, size.Width, 22500);
    int column = -1;
    EXPECT_TRUE(WaitFor([&] { return std::abs((column = CorrectionColumn(Shot(window))) - expected) <= 2; },
                        8000))
        << "correction marker at column " << column << ", the carrier at " << expected;
  }

  // The input suspended (the cable's source delivers nothing, as an unplugged
  // card): the window says so, and the waterfall stands still.
  struct Suspended {
    Suspended() { Shell("pactl suspend-source rx_in 1"); }
    ~Suspended() { Shell("pactl suspend-source rx_in 0"); }
  } suspended;
  QImage shot;
  EXPECT_TRUE(WaitFor([&] { return NoInputPixels(shot = Shot(window)) > 20; }, 4000));
  const QImage stopped = WaterfallOf(shot);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(WaterfallOf(Shot(window)), stopped);
  Close(main);
  EXPECT_EQ(SectionInteger(session.SettingsPath(), "SPECTRUM", "OPEN"), 1);
}

TEST_F(DesktopSpectrumTest, ItsPlaceSizeAndViewSurviveARestart) {
  session.WriteSettings(std::string(CableDevices) + "[SPECTRUM]\nOPEN=1\n");
  std::string main = StartFramed();
  ASSERT_FALSE(main.empty());
  std::string window;
  ASSERT_TRUE(WaitFor([&] { return !(window = SpectrumWindow()).empty(); }, 5000))
      << "OPEN=1: it opens with the main window\n"
      << session.Log();
  WaitFor([&] { return MeasureWindow(window).FrameTop > 0; }, 5000);

  // From its own menu: ±11.25 kHz, then -100 … 0 dB (three spans, a separator,
  // four ranges). The first menu comes from a double right-click (the presses
  // 100 ms apart by the X server's clock), which must leave one menu open and
  // pick nothing; the second right-click follows the first choice at once.
  Shell("xdotool mousemove --window " + window + " 320 250 click --repeat 2 --delay 100 3");
  ASSERT_TRUE(WaitFor([&] { return OpenPopupCount(session.Pid()) == 1; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(OpenPopupCount(session.Pid()), 1) << "the double right-click closed its menu";
  Shell("xdotool key Down Down Return");
  ASSERT_TRUE(WaitFor([&] { return OpenPopupCount(session.Pid()) == 0; }, 3000));
  Shell("xdotool mousemove --window " + window + " 320 250 click 3");
  ASSERT_TRUE(WaitFor([&] { return OpenPopupCount(session.Pid()) == 1; }, 3000));
  Shell("xdotool key Down Down Down Down Down Down Return");
  ASSERT_TRUE(WaitFor([&] { return OpenPopupCount(session.Pid()) == 0; }, 3000));
  Shell("xdotool windowsize " + window + " 560 300");
  Shell("xdotool windowmove " + window + " 150 420");
  ASSERT_TRUE(WaitFor([&] { return MeasureWindow(window).Width == 560; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ClientGeometry placed = MeasureWindow(window);
  Close(main);

  const std::string path = session.SettingsPath();
  EXPECT_EQ(SectionInteger(path, "SPECTRUM", "SPAN"), 11250);
  EXPECT_EQ(SectionInteger(path, "SPECTRUM", "DBMIN"), -100);
  EXPECT_EQ(SectionInteger(path, "SPECTRUM", "DBMAX"), 0);
  EXPECT_EQ(SectionInteger(path, "SPECTRUM", "LEFT"), placed.FrameOriginLeft());
  EXPECT_EQ(SectionInteger(path, "SPECTRUM", "TOP"), placed.FrameOriginTop());
  EXPECT_EQ(SectionInteger(path, "SPECTRUM", "WIDTH"), 560);
  EXPECT_EQ(SectionInteger(path, "SPECTRUM", "HEIGHT"), 300);
  EXPECT_EQ(SectionInteger(path, "SPECTRUM", "OPEN"), 1);

  // Started again: where it was, as large, and the view it had (the span shows
  // in where a tone lands).
  main = StartFramed();
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(WaitFor([&] { return !(window = SpectrumWindow()).empty(); }, 5000));
  WaitFor([&] { return MeasureWindow(window).FrameTop > 0; }, 5000);
  const ClientGeometry again = MeasureWindow(window);
  EXPECT_EQ(again.FrameOriginLeft(), placed.FrameOriginLeft());
  EXPECT_EQ(again.FrameOriginTop(), placed.FrameOriginTop());
  EXPECT_EQ(again.Width, 560);
  EXPECT_EQ(again.Height, 300);
  {
    Player player(Tone(3000));
    ASSERT_TRUE(player.Running());
    const int expected = ColumnOf(3000, again.Width, 11250);
    int column = -1;
    EXPECT_TRUE(WaitFor([&] { return std::abs((column = BrightestColumn(Shot(window))) - expected) <= 2; },
                        8000))
        << "brightest column " << column << ", at ±11.25 kHz the axis puts 3 kHz at " << expected;
  }
  Close(main);
  EXPECT_EQ(SectionInteger(path, "SPECTRUM", "SPAN"), 11250);
  EXPECT_EQ(SectionInteger(path, "SPECTRUM", "DBMIN"), -100);
}

// At a scale factor of 2 (a 640 × 512 screen in the program's own pixels) a
// stored window taller than the screen is shrunk, frame and title bar included,
// and saved as it is shown.
TEST_F(DesktopSpectrumTest, AtScaleFactorTwoATallWindowOpensWhollyOnTheScreen) {
  constexpr int ScreenWidth = 1280, ScreenHeight = 1024;  // scripts/desktop.sh
  session.WriteSettings(std::string(CableDevices) +
                        "[SPECTRUM]\nOPEN=1\nLEFT=0\nTOP=0\nWIDTH=600\nHEIGHT=600\n");
  ::setenv("QT_SCALE_FACTOR", "2", 1);
  std::string main = StartFramed();
  ::unsetenv("QT_SCALE_FACTOR");
  ASSERT_FALSE(main.empty());
  std::string window;
  ASSERT_TRUE(WaitFor([&] { return !(window = SpectrumWindow()).empty(); }, 5000)) << session.Log();
  WaitFor([&] { return MeasureWindow(window).FrameTop > 0; }, 5000);
  const auto whollyOnTheScreen = [](const ClientGeometry& g) {
    return g.FrameOriginLeft() >= 0 && g.FrameOriginTop() >= 0 &&
           g.Left + g.Width + g.FrameRight <= ScreenWidth &&
           g.Top + g.Height + g.FrameBottom <= ScreenHeight;
  };
  EXPECT_TRUE(WaitFor([&] { return whollyOnTheScreen(MeasureWindow(window)); }, 4000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ClientGeometry shown = MeasureWindow(window);
  EXPECT_TRUE(whollyOnTheScreen(shown))
      << "frame from " << shown.FrameOriginLeft() << ", " << shown.FrameOriginTop() << " to "
      << shown.Left + shown.Width + shown.FrameRight << ", "
      << shown.Top + shown.Height + shown.FrameBottom;
  Close(main);
  // Saved in the program's pixels, half the screen's.
  const std::string path = session.SettingsPath();
  EXPECT_EQ(SectionInteger(path, "SPECTRUM", "HEIGHT"), shown.Height / 2);
  EXPECT_EQ(SectionInteger(path, "SPECTRUM", "WIDTH"), shown.Width / 2);
  EXPECT_EQ(SectionInteger(path, "SPECTRUM", "TOP"), shown.FrameOriginTop() / 2);
}

// At scale factors that are not whole (144 dpi is 1.5) a stored place that the
// screen's pixels cannot hold exactly comes back as it was stored, run after run,
// for both windows.
TEST_F(DesktopSpectrumTest, AtFractionalScaleFactorsStoredPlacesDoNotDrift) {
  for (const char* scale : {"1.5", "1.25"}) {
    SCOPED_TRACE(::testing::Message() << "QT_SCALE_FACTOR=" << scale);
    session.WriteSettings(std::string(CableDevices) +
                          "[WINDOW]\nTOP=101\nLEFT=101\nWIDTH=417\nHEIGHT=385\n"
                          "[SPECTRUM]\nOPEN=1\nLEFT=201\nTOP=101\nWIDTH=301\nHEIGHT=221\n");
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(::testing::Message() << "run " << run);
      ::setenv("QT_SCALE_FACTOR", scale, 1);
      const std::string main = StartFramed();
      ::unsetenv("QT_SCALE_FACTOR");
      ASSERT_FALSE(main.empty());
      std::string window;
      ASSERT_TRUE(WaitFor([&] { return !(window = SpectrumWindow()).empty(); }, 5000));
      WaitFor([&] { return MeasureWindow(window).FrameTop > 0; }, 5000);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settled
      Close(main);
      const std::string path = session.SettingsPath();
      EXPECT_EQ(SectionInteger(path, "WINDOW", "TOP"), 101);
      EXPECT_EQ(SectionInteger(path, "WINDOW", "LEFT"), 101);
      EXPECT_EQ(SectionInteger(path, "WINDOW", "WIDTH"), 417);
      EXPECT_EQ(SectionInteger(path, "WINDOW", "HEIGHT"), 385);
      EXPECT_EQ(SectionInteger(path, "SPECTRUM", "LEFT"), 201);
      EXPECT_EQ(SectionInteger(path, "SPECTRUM", "TOP"), 101);
      EXPECT_EQ(SectionInteger(path, "SPECTRUM", "WIDTH"), 301);
      EXPECT_EQ(SectionInteger(path, "SPECTRUM", "HEIGHT"), 221);
    }
  }
}

}  // namespace
}  // namespace quillon::desktop
