// The settings file as a value: every key read in one pass, the eight keys
// written back with every other byte kept.

#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "settings/ini_file.h"
#include "tests/settings/temp_folder.h"

namespace quillon {
namespace {

// Checks ReadSettings and WriteSettings against real files in a temporary folder, without windows.
// The reading tests write raw bytes and compare the resulting Settings, including defaults for
// missing, malformed or misplaced keys. The writing tests pass SavedKeys and mostly compare the
// file byte for byte, since text the receiver does not own must survive. An unset device name
// keeps the one in the file, and an unset Spectrum leaves that section alone. The last tests look
// at the folder itself, to show that a save happens completely or not at all.
class SettingsFileTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  // Built from folder_, so it must stay declared after it: members are initialised in order of
  // declaration.
  std::string path_ = folder_.Path() + "/quillon-decoder.ini";
};

void ExpectDefaults(const Settings& s) {
  EXPECT_EQ(s.Top, 100);
  EXPECT_EQ(s.Left, 100);
  EXPECT_EQ(s.Width, 416);
  EXPECT_EQ(s.Height, 416);
  // The dialog's position has no fixed default of its own: 120 is the main window's 100 plus 20.
  EXPECT_EQ(s.Top2, 120);
  EXPECT_EQ(s.Left2, 120);
  // The device defaults are text, as device names are, and are written in the same form when
  // neither the caller nor the file has a name.
  EXPECT_EQ(s.InputDevice, "9");
  EXPECT_EQ(s.OutputDevice, "0");
  EXPECT_EQ(s.RunningTime, 0);
  EXPECT_TRUE(s.UpdateCheck);
  EXPECT_FALSE(s.Raw);
  EXPECT_FALSE(s.Ctrl);
  EXPECT_FALSE(s.Wav);
  EXPECT_TRUE(s.Amr);
  EXPECT_EQ(s.RecordingFolder, "");
  EXPECT_FALSE(s.SyncHighlightOff);
  EXPECT_TRUE(s.ConstellationOn);
  EXPECT_TRUE(s.ControlMessages);
  EXPECT_TRUE(s.Broadcast);
  EXPECT_TRUE(s.MessageDetails);
  EXPECT_EQ(s.AfcMode, 2);
  EXPECT_EQ(s.InputFormat, 0);
  EXPECT_EQ(s.PendingStepHz, 0);
  EXPECT_EQ(s.ScrambleFixed, 0);
  EXPECT_EQ(s.ScrambleValue, 65535);
  EXPECT_FALSE(s.Spectrum.Open);
  EXPECT_EQ(s.Spectrum.Left, 540);
  EXPECT_EQ(s.Spectrum.Top, 100);
  EXPECT_EQ(s.Spectrum.Width, 640);
  EXPECT_EQ(s.Spectrum.Height, 360);
  EXPECT_EQ(s.Spectrum.SpanHz, 22500);
  EXPECT_EQ(s.Spectrum.MinDb, -120);
  EXPECT_EQ(s.Spectrum.MaxDb, -20);
  EXPECT_FALSE(s.SpectrumInFile);
}

TEST_F(SettingsFileTest, WithoutAFileOrWithGarbageEveryKeyHasItsDefault) {
  ExpectDefaults(ReadSettings(path_));
  EXPECT_FALSE(std::filesystem::exists(path_)) << "reading never creates the file";

  // Each value here fails as an integer: letters, nothing, a fraction, and 2147483648, which is
  // one more than a signed 32-bit number holds. TOP, OPEN and SPAN are well formed but stand under
  // [DEMOD], so they must not count.
  WriteBytes(path_,
             "[WINDOW]\nTOP=abc\nLEFT=\nWIDTH=1.5\n[INI]\nRUNNINGTIME=x\nUPDATECHK=yes\n"
             "[DEMOD]\nAFC1=2147483648\nSCRVALUE=abc\nTOP=5\nOPEN=1\nSPAN=5625\n[DATA]\nMESSAGENAME=x\n");
  ExpectDefaults(ReadSettings(path_));
}

TEST_F(SettingsFileTest, ReadsEveryKey) {
  // Section and key names match in either case, and blanks around names and values are dropped.
  // Integers may be hexadecimal with 0x or $, or carry a plus sign: 0x12C is 256 + 32 + 12 = 300,
  // and $20 is 32.
  WriteBytes(path_,
             "; by hand\r\n[window]\r\n top = 0x12C \r\nLeft=$20\r\nWIDTH=500\r\nheight=+400\r\n"
             "TOP2=7\r\nLEFT2=-8\r\n[INI]\r\nINPUTDEVICE=マイク (USB)\r\nOUTPUTDEVICE=Speakers\r\n"
             "RUNNINGTIME=90061\r\nUPDATECHK=0\r\nAUDIOGAIN=9\r\n[FILE]\r\nRAW=1\r\nCTRL=2\r\n"
             "WAV=-1\r\nAMR=0\r\nRECDIR= /srv/radio/録音 \r\n[DEMOD]\r\nSWPI=1\r\nCONSTE=0\r\nAFC1=3\r\nFORMAT=7\r\n"
             "PRECFREQ=-5\r\nSCRCONST=1\r\nSCRVALUE=1234\r\n[DISP]\r\nBC=0\r\nBCCH=0\r\n"
             "REPST=0\r\nHEX=1\r\n[Spectrum]\r\nopen=1\r\nLEFT=-700\r\nTOP=0x20\r\n"
             "WIDTH=900\r\nHEIGHT=500\r\nSPAN=11250\r\nDBMIN=-90\r\nDBMAX=3\r\n");
  const Settings s = ReadSettings(path_);
  EXPECT_EQ(s.Top, 300);
  EXPECT_EQ(s.Left, 32);
  EXPECT_EQ(s.Width, 500);
  EXPECT_EQ(s.Height, 400);
  EXPECT_EQ(s.Top2, 7);
  EXPECT_EQ(s.Left2, -8);
  EXPECT_EQ(s.InputDevice, "マイク (USB)");
  EXPECT_EQ(s.OutputDevice, "Speakers");
  EXPECT_EQ(s.RunningTime, 90061);
  EXPECT_FALSE(s.UpdateCheck);
  EXPECT_TRUE(s.Raw);
  // CTRL=2 and WAV=-1 both read as true: a switch is on for nonzero numbers, not just for 1.
  EXPECT_TRUE(s.Ctrl);
  EXPECT_TRUE(s.Wav);
  EXPECT_FALSE(s.Amr);
  // The outer blanks are trimmed, and the UTF-8 bytes of the path come through unchanged.
  EXPECT_EQ(s.RecordingFolder, "/srv/radio/録音");
  EXPECT_TRUE(s.SyncHighlightOff);
  EXPECT_FALSE(s.ConstellationOn);
  EXPECT_FALSE(s.ControlMessages);
  EXPECT_FALSE(s.Broadcast);
  EXPECT_FALSE(s.MessageDetails);
  EXPECT_EQ(s.AfcMode, 3);
  // Numbers are passed on without a range check, as 7 here and the negative window positions show,
  // so whoever uses them has to deal with odd values.
  EXPECT_EQ(s.InputFormat, 7);
  EXPECT_EQ(s.PendingStepHz, -5);
  EXPECT_EQ(s.ScrambleFixed, 1);
  EXPECT_EQ(s.ScrambleValue, 1234);
  EXPECT_TRUE(s.Spectrum.Open);
  EXPECT_EQ(s.Spectrum.Left, -700);
  EXPECT_EQ(s.Spectrum.Top, 32);
  EXPECT_EQ(s.Spectrum.Width, 900);
  EXPECT_EQ(s.Spectrum.Height, 500);
  EXPECT_EQ(s.Spectrum.SpanHz, 11250);
  EXPECT_EQ(s.Spectrum.MinDb, -90);
  EXPECT_EQ(s.Spectrum.MaxDb, 3);
  EXPECT_TRUE(s.SpectrumInFile);
}

TEST_F(SettingsFileTest, AnySpectrumKeyMarksTheSectionAsPresent) {
  struct Case {
    const char* file;
    bool inFile;
  };
  // What counts is a known key under the right header. The header alone, an unknown key or the
  // same names under [WINDOW] do not; a known key with an unusable value does.
  const Case cases[] = {
      {"[WINDOW]\nTOP=1\n", false},
      {"[SPECTRUM]\n", false},
      {"[SPECTRUM]\nOTHER=1\n", false},
      {"[WINDOW]\nOPEN=1\nSPAN=5625\n", false},
      {"[SPECTRUM]\nOPEN=0\n", true},
      {"[SPECTRUM]\nDBMAX=\n", true},  // present though empty: the default stays
      {"[SPECTRUM]\nHEIGHT=x\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteBytes(path_, c.file);
    const Settings s = ReadSettings(path_);
    EXPECT_EQ(s.SpectrumInFile, c.inFile);
    // The values are the defaults in all the cases, so SpectrumInFile is the one way to tell an
    // absent section from one that holds defaults.
    EXPECT_FALSE(s.Spectrum.Open);
    EXPECT_EQ(s.Spectrum.SpanHz, 22500);
    EXPECT_EQ(s.Spectrum.MaxDb, -20);
    EXPECT_EQ(s.Spectrum.Height, 360);
  }
}

TEST_F(SettingsFileTest, TheDialogFollowsTheMainWindowByTwentyPixels) {
  struct Case {
    const char* file;
    int32_t top2, left2;
  };
  // TOP2 and LEFT2 are missing, so each is its main window value plus 20: -30 gives -10, 5 gives
  // 25, and a missing LEFT gives 100 + 20. The largest 32-bit number plus 20 wraps round to the
  // smallest plus 19.
  const Case cases[] = {
      {"[WINDOW]\nTOP=300\n", 320, 120},
      {"[WINDOW]\nTOP=-30\nLEFT=5\n", -10, 25},
      // Wrapping 32-bit arithmetic: no overflow at the edge of the range.
      {"[WINDOW]\nTOP=2147483647\n", INT32_MIN + 19, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteBytes(path_, c.file);
    const Settings s = ReadSettings(path_);
    EXPECT_EQ(s.Top2, c.top2);
    EXPECT_EQ(s.Left2, c.left2);
  }
}

// A file of many megabytes (here 10 MB of empty lines around the keys) is
// read in one pass: before, every key re-read and re-split the whole file.
// Writing keeps every one of its bytes.
TEST_F(SettingsFileTest, AHugeFileIsReadAndWrittenWhole) {
  const std::string filler(5 * 1024 * 1024, '\n');
  // The keys sit behind 5 MB and 10 MB of line ends, so a reader that stops early would miss them.
  const std::string before = filler + "[DEMOD]\nAFC1=0\n" + filler + "[INI]\nRUNNINGTIME=7\n";
  WriteBytes(path_, before);
  const Settings s = ReadSettings(path_);
  EXPECT_EQ(s.AfcMode, 0);
  EXPECT_EQ(s.RunningTime, 7);
  EXPECT_EQ(s.Top, 100);

  SavedKeys keys;
  keys.InputDevice = "Line In";
  std::string error;
  ASSERT_TRUE(WriteSettings(path_, keys, error)) << error;
  const std::string after = ReadBytes(path_);
  // [INI] exists and gains two lines, with "0" for the output name that was not given. [WINDOW]
  // does not exist, so its header is added along with its six keys.
  EXPECT_EQ(
      after.size(),
      before.size() + std::string("INPUTDEVICE=Line In\nOUTPUTDEVICE=0\n").size() +
          std::string("[WINDOW]\nLEFT=0\nTOP=0\nWIDTH=0\nHEIGHT=0\nLEFT2=0\nTOP2=0\n").size());
  // The old text is still the start of the file, so the additions all stand behind it.
  EXPECT_EQ(after.compare(0, before.size() - 1, before, 0, before.size() - 1), 0);
}

TEST_F(SettingsFileTest, WritesTheEightKeysInOrderKeepingEveryOtherByte) {
  // The values all differ, so two keys swapped on the way to the file would be noticed.
  SavedKeys keys;
  keys.Left = -15;
  keys.Top = 210;
  keys.Width = 500;
  keys.Height = 400;
  keys.Left2 = 44;
  keys.Top2 = 33;
  keys.InputDevice = "USB Mic";
  keys.OutputDevice = "RX_Test_Sink";
  std::string error;
  ASSERT_TRUE(WriteSettings(path_, keys, error)) << error;
  // With no file to follow, the lines end in LF and [WINDOW] comes before [INI].
  EXPECT_EQ(ReadBytes(path_),
            "[WINDOW]\nLEFT=-15\nTOP=210\nWIDTH=500\nHEIGHT=400\nLEFT2=44\nTOP2=33\n"
            "[INI]\nINPUTDEVICE=USB Mic\nOUTPUTDEVICE=RX_Test_Sink\n");

  // A file of the user's: CRLF line ends and keys the receiver does not own.
  // A list without a selection keeps the name the file holds.
  WriteBytes(path_,
             "; edited by hand\r\n[DEMOD]\r\nAFC1=1\r\n\r\n[INI]\r\nINPUTDEVICE=Old Mic\r\n"
             "RUNNINGTIME=5\r\n[WINDOW]\r\nTOP=1\r\n[DATA]\r\nMESSAGENAME=x\r\n");
  keys.InputDevice.reset();
  ASSERT_TRUE(WriteSettings(path_, keys, error)) << error;
  // TOP is replaced where it stands; the missing keys go to the end of their own section, not of
  // the file, and take over its CRLF line ends.
  EXPECT_EQ(ReadBytes(path_),
            "; edited by hand\r\n[DEMOD]\r\nAFC1=1\r\n\r\n[INI]\r\nINPUTDEVICE=Old Mic\r\n"
            "RUNNINGTIME=5\r\nOUTPUTDEVICE=RX_Test_Sink\r\n[WINDOW]\r\nTOP=210\r\nLEFT=-15\r\n"
            "WIDTH=500\r\nHEIGHT=400\r\nLEFT2=44\r\nTOP2=33\r\n[DATA]\r\nMESSAGENAME=x\r\n");

  // Without the key in the file, the default name is written.
  std::filesystem::remove(path_);
  // Both names are unset by now, as the input's was reset above.
  keys.OutputDevice.reset();
  ASSERT_TRUE(WriteSettings(path_, keys, error)) << error;
  const Settings s = ReadSettings(path_);
  EXPECT_EQ(s.InputDevice, "9");
  EXPECT_EQ(s.OutputDevice, "0");
}

TEST_F(SettingsFileTest, TheSpectrumKeysFollowTheEightOnlyWhenGiven) {
  // A user's file with keys of its own in the section and around it.
  const std::string before =
      "[DEMOD]\r\nAFC1=1\r\n[SPECTRUM]\r\n; mine\r\nWIDTH=1\r\nCOLOUR=7\r\n\r\n"
      "[DATA]\r\nMESSAGENAME=x\r\n";
  // Neither section is in the file yet, so both are appended, with the CRLF ends the file already
  // uses.
  const std::string eight =
      "[WINDOW]\r\nLEFT=0\r\nTOP=0\r\nWIDTH=0\r\nHEIGHT=0\r\nLEFT2=0\r\nTOP2=0\r\n"
      "[INI]\r\nINPUTDEVICE=9\r\nOUTPUTDEVICE=0\r\n";
  WriteBytes(path_, before);
  SavedKeys keys;
  std::string error;
  // Spectrum is unset here, so even WIDTH=1, a key the receiver knows, stays as the user left it.
  ASSERT_TRUE(WriteSettings(path_, keys, error)) << error;
  EXPECT_EQ(ReadBytes(path_), before + eight);

  SpectrumWindowSettings w;
  w.Open = true;
  w.Left = -12;
  w.Top = 2000;
  w.Width = 800;
  w.Height = 450;
  w.SpanHz = 5625;
  w.MinDb = -140;
  w.MaxDb = -40;
  keys.Spectrum = w;
  ASSERT_TRUE(WriteSettings(path_, keys, error)) << error;
  // WIDTH changes in place, between the user's comment and COLOUR. The seven missing keys go in
  // before the blank line that closes the section, so the gap ahead of [DATA] is kept.
  EXPECT_EQ(ReadBytes(path_),
            "[DEMOD]\r\nAFC1=1\r\n[SPECTRUM]\r\n; mine\r\nWIDTH=800\r\nCOLOUR=7\r\n"
            "OPEN=1\r\nLEFT=-12\r\nTOP=2000\r\nHEIGHT=450\r\nSPAN=5625\r\nDBMIN=-140\r\n"
            "DBMAX=-40\r\n\r\n[DATA]\r\nMESSAGENAME=x\r\n" +
                eight);
  // Read back as written.
  const Settings s = ReadSettings(path_);
  EXPECT_TRUE(s.SpectrumInFile);
  EXPECT_TRUE(s.Spectrum.Open);
  EXPECT_EQ(s.Spectrum.Left, -12);
  EXPECT_EQ(s.Spectrum.Top, 2000);
  EXPECT_EQ(s.Spectrum.Width, 800);
  EXPECT_EQ(s.Spectrum.Height, 450);
  EXPECT_EQ(s.Spectrum.SpanHz, 5625);
  EXPECT_EQ(s.Spectrum.MinDb, -140);
  EXPECT_EQ(s.Spectrum.MaxDb, -40);

  // Closed: OPEN=0, the rest stays.
  keys.Spectrum->Open = false;
  ASSERT_TRUE(WriteSettings(path_, keys, error)) << error;
  EXPECT_FALSE(ReadSettings(path_).Spectrum.Open);
  EXPECT_EQ(ReadSettings(path_).Spectrum.Width, 800);
}

// One write for the eight keys: a save that does not fit leaves the file as
// it was (no half of the keys written) and names the file.
TEST_F(SettingsFileTest, AFailedWriteNamesTheFileAndLeavesItAsItWas) {
  WriteBytes(path_, "; mine\n");
  SavedKeys keys;
  keys.InputDevice = "Line In";
  // The file as it would look once the [WINDOW] keys are in. Its length serves as the size limit,
  // so the [INI] lines that follow cannot be written.
  const std::string windowKeys =
      "; mine\n[WINDOW]\nLEFT=0\nTOP=0\nWIDTH=0\nHEIGHT=0\nLEFT2=0\nTOP2=0\n";
  std::string error;
  bool written;
  {
    // The limit ends with this block, before the checks below run.
    FileSizeLimit limit(windowKeys.size());  // the device names no longer fit
    written = WriteSettings(path_, keys, error);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadBytes(path_), "; mine\n");
  EXPECT_NE(error.find(path_), std::string::npos) << error;
  // One entry means the settings file alone: a temporary file left by the failed save would make
  // it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left";
}

// What the kernel saw happen in a folder: files made, written and closed,
// and renamed into place.
class FolderWatch {
 public:
  // Non-blocking, so that Take() ends when the queue is empty instead of waiting for another
  // event.
  explicit FolderWatch(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK)) {
    // The kernel queues events from here on, so the watch has to exist before the save it is to
    // observe.
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  struct Counts {
    int Created = 0, Written = 0, RenamedIn = 0;
  };
  // Empties the queue while counting, so each call reports what happened since the one before.
  Counts Take() {
    Counts counts;
    // The buffer is read as inotify_event records below, so it needs their alignment.
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      // On an empty queue the non-blocking read returns -1, which is the normal way out.
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_CREATE) ++counts.Created;
        if (event->mask & IN_CLOSE_WRITE) ++counts.Written;
        if (event->mask & IN_MOVED_TO) ++counts.RenamedIn;
        // Records vary in length: a fixed header, then len bytes for the file name with its
        // padding. Stepping by the header alone would land inside a name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return counts;
  }

 private:
  int fd_;
};

// A save is one write of the file, whatever the number of keys, and none at
// all when every key already holds its value.
TEST_F(SettingsFileTest, ASaveWritesTheFileOnceAndNotAtAllWhenNothingChanges) {
  WriteBytes(path_, "; mine\n[WINDOW]\nLEFT=1\n");
  SavedKeys keys;
  keys.Left = 30;
  keys.Top = 40;
  keys.InputDevice = "Line In";
  FolderWatch watch(folder_.Path());
  ASSERT_TRUE(watch.Ok());
  std::string error;
  ASSERT_TRUE(WriteSettings(path_, keys, error)) << error;
  FolderWatch::Counts counts = watch.Take();
  // One new file, closed once after writing, then renamed over the old one. Writing in place would
  // show neither the creation nor the rename.
  EXPECT_EQ(counts.Created, 1);
  EXPECT_EQ(counts.Written, 1);
  EXPECT_EQ(counts.RenamedIn, 1);
  const std::string saved = ReadBytes(path_);
  EXPECT_EQ(saved,
            "; mine\n[WINDOW]\nLEFT=30\nTOP=40\nWIDTH=0\nHEIGHT=0\nLEFT2=0\nTOP2=0\n"
            "[INI]\nINPUTDEVICE=Line In\nOUTPUTDEVICE=0\n");

  // The word struct is needed because stat is also the name of the function called below.
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  for (int save = 0; save < 3; ++save) {
    // A save with nothing to change still reports success.
    ASSERT_TRUE(WriteSettings(path_, keys, error)) << error;
  }
  // Also with the device names kept from the file.
  keys.InputDevice.reset();
  ASSERT_TRUE(WriteSettings(path_, keys, error)) << error;
  counts = watch.Take();
  EXPECT_EQ(counts.Created, 0);
  EXPECT_EQ(counts.Written, 0);
  EXPECT_EQ(counts.RenamedIn, 0);
  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  // A replacement by rename would bring in another file with its own inode, even if the bytes were
  // equal.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadBytes(path_), saved);
}

}  // namespace
}  // namespace quillon
