/*
 * Drives the loading and saving of settings through two live windows, using a real file and a
 * scripted list of sound devices. A typical test writes the file's exact bytes, loads them, then
 * compares the controls, the shared program state, the recorded error messages and the file's
 * bytes afterwards. The save tests go the other way, from controls and window positions to file
 * text, including saves that the file system refuses. Windows and program state live for a whole
 * test, so the rows of a table run one after another on whatever the previous row left behind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "settings/ini_file.h"
#include "tests/settings/settings_fixture.h"
#include "ui/settings_windows.h"

namespace quillon {
namespace {

using SettingsIoTest = WindowsFixture;

TEST_F(SettingsIoTest, WithoutAFileEveryKeyTakesItsDefault) {
  g.Devices.InputDeviceId = 0;
  Load();

  EXPECT_EQ(form1->Top(), 100);
  EXPECT_EQ(form1->Left(), 100);
  EXPECT_EQ(form1->ClientWidth(), 416);
  EXPECT_EQ(form1->ClientHeight(), 416);
  // The second window's default is derived from the first one's position, 100 + 20 = 120, and is
  // not a constant of its own.
  EXPECT_EQ(form2->Top(), 120);
  EXPECT_EQ(form2->Left(), 120);

  EXPECT_EQ(g.Devices.InputDeviceId, 0u);
  EXPECT_EQ(g.Devices.OutputDeviceId, 0u);
  // The counts come from the device names that the fixture gives the backend: three inputs and two
  // outputs. With no saved name, the first entry of each list is taken.
  EXPECT_EQ(form2->ComboBox1->Count(), 3);
  EXPECT_EQ(form2->ComboBox1->ItemIndex(), 0);
  EXPECT_EQ(form2->ComboBox6->Count(), 2);
  EXPECT_EQ(form2->ComboBox6->ItemIndex(), 0);
  EXPECT_EQ(form1->Label15->Text(), "Line In");
  EXPECT_EQ(form1->Label2->Text(), "Speakers");

  EXPECT_EQ(g.Receiver.Chain.AfcMode, AfcMode::On);
  EXPECT_EQ(form1->Label14->Text(), "AFC ON");
  EXPECT_EQ(form1->Label14->Color(), colours::Lime);
  EXPECT_EQ(form1->Label14->FontColor(), colours::Black);
  EXPECT_EQ(form1->Label20->Text(), "追従");
  EXPECT_EQ(g.Receiver.Chain.InputFormat, 0);
  EXPECT_TRUE(form2->RadioButton1->Checked());
  EXPECT_EQ(g.Receiver.State.PendingStepHz, 0);
  EXPECT_EQ(g.Display.RunningSeconds, 0);

  EXPECT_EQ(form1->TrackBar1->Position(), 100);
  EXPECT_EQ(form1->Label8->Text(), "VOL 100");
  EXPECT_EQ(form2->Edit1->Text(), "65535");
  EXPECT_EQ(g.Receiver.State.ScrambleValue, 65535);
  EXPECT_FALSE(form2->CheckBox1->Checked());

  // Two separate keys lie behind these checks: CONSTE ticks N4 and SWPI sets SyncHighlightOff, so
  // their defaults are 1 and 0.
  EXPECT_TRUE(form1->N4->Checked());
  EXPECT_EQ(g.Receiver.State.SyncHighlightOff, 0);

  EXPECT_TRUE(form2->CheckBox6->Checked());   // UPDATECHK
  EXPECT_TRUE(form2->CheckBox4->Checked());   // AMR
  EXPECT_TRUE(form1->CheckBox2->Checked());   // BC
  EXPECT_TRUE(form1->CheckBox3->Checked());   // BCCH
  EXPECT_TRUE(form1->CheckBox1->Checked());   // REPST
  EXPECT_FALSE(form2->CheckBox2->Checked());  // RAW
  EXPECT_FALSE(form2->CheckBox3->Checked());  // CTRL
  EXPECT_FALSE(form2->CheckBox5->Checked());  // WAV

  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(std::filesystem::exists(path)) << "loading never creates the file";
}

// One row: a complete file text and the checks to run after loading it. The lambdas capture
// nothing and reach the windows and state through the fixture passed to them.
struct KeyCase {
  const char* name;
  std::string file;
  std::function<void(SettingsIoTest&)> check;
};

// A key missing from a row's file must go back to its default even if the row before set it,
// because the windows are not rebuilt between rows. The order matters where a row needs the state
// left by its predecessor, as with the FORMAT and BC rows.
TEST_F(SettingsIoTest, EachKeyHasItsEffect) {
  const KeyCase cases[] = {
      {"TOP without TOP2", "[WINDOW]\nTOP=300\n",
       [](SettingsIoTest& t) {
         // TOP2 is missing, so it follows the loaded TOP: 300 + 20 = 320. LEFT is missing as well,
         // so LEFT2 is 100 + 20 = 120.
         EXPECT_EQ(t.form1->Top(), 300);
         EXPECT_EQ(t.form2->Top(), 320);
         EXPECT_EQ(t.form2->Left(), 120);
       }},
      {"all window keys, names in any case, hex and spaces",
       "[window]\n top = 0x12C \nLeft=$20\nWIDTH=500\nheight=+400\nTOP2=7\nLEFT2=-8\n",
       [](SettingsIoTest& t) {
         // Both hex notations are read: 0x12C is 256 + 32 + 12 = 300 and $20 is 32. Spaces around
         // the key and the value do not count, nor does a leading plus sign.
         EXPECT_EQ(t.form1->Top(), 300);
         EXPECT_EQ(t.form1->Left(), 32);
         EXPECT_EQ(t.form1->ClientWidth(), 500);
         EXPECT_EQ(t.form1->ClientHeight(), 400);
         EXPECT_EQ(t.form2->Top(), 7);
         EXPECT_EQ(t.form2->Left(), -8);
       }},
      {"garbage gives the default", "[WINDOW]\nTOP=abc\nLEFT=\n",
       [](SettingsIoTest& t) {
         // Text that is no number and an empty value both count as missing. The second window's
         // default then builds on the replaced value, 100 + 20, not on the bad text.
         EXPECT_EQ(t.form1->Top(), 100);
         EXPECT_EQ(t.form2->Top(), 120);
         EXPECT_EQ(t.form1->Left(), 100);
       }},
      {"AFC1=3", "[DEMOD]\nAFC1=3\n",
       [](SettingsIoTest& t) {
         // The number is stored as it stands in the file, while the label shows it as off.
         EXPECT_EQ(t.g.Receiver.Chain.AfcMode, static_cast<AfcMode>(3));
         EXPECT_EQ(t.form1->Label14->Text(), "AFC OFF");
         EXPECT_EQ(t.form1->Label14->Color(), colours::Black);
         EXPECT_EQ(t.form1->Label14->FontColor(), colours::White);
       }},
      {"AFC1=1", "[DEMOD]\nAFC1=1\n",
       [](SettingsIoTest& t) {
         EXPECT_EQ(t.g.Receiver.Chain.AfcMode, AfcMode::Hold);
         EXPECT_EQ(t.form1->Label14->Text(), "AFC->L");
         EXPECT_EQ(t.form1->Label14->Color(), colours::Orange);
         EXPECT_EQ(t.form1->Label14->FontColor(), colours::Black);
       }},
      {"FORMAT=7", "[DEMOD]\nFORMAT=7\n",
       [](SettingsIoTest& t) {
         // A format without a button is kept in the receiver state unchanged; only the display
         // falls back to the first button.
         EXPECT_EQ(t.g.Receiver.Chain.InputFormat, 7);
         EXPECT_TRUE(t.form2->RadioButton1->Checked());
         EXPECT_FALSE(t.form2->RadioButton4->Checked());
       }},
      {"FORMAT=3", "[DEMOD]\nFORMAT=3\n",
       [](SettingsIoTest& t) {
         // Formats count from 0 and the buttons from 1, so format 3 is RadioButton4.
         EXPECT_EQ(t.g.Receiver.Chain.InputFormat, 3);
         EXPECT_TRUE(t.form2->RadioButton4->Checked());
         EXPECT_FALSE(t.form2->RadioButton1->Checked());
       }},
      {"FORMAT=-1", "[DEMOD]\nFORMAT=-1\n",
       [](SettingsIoTest& t) {
         // The row before left RadioButton4 checked, so this shows that the fallback really
         // selects the first button and does not merely leave it as it was.
         EXPECT_EQ(t.g.Receiver.Chain.InputFormat, -1);
         EXPECT_TRUE(t.form2->RadioButton1->Checked());
       }},
      {"SCRVALUE=abc", "[DEMOD]\nSCRVALUE=abc\n",
       [](SettingsIoTest& t) {
         EXPECT_EQ(t.g.Receiver.State.ScrambleValue, 65535);
         EXPECT_EQ(t.form2->Edit1->Text(), "65535");
       }},
      {"SCRVALUE=1234", "[DEMOD]\nSCRVALUE=1234\n",
       [](SettingsIoTest& t) {
         EXPECT_EQ(t.g.Receiver.State.ScrambleValue, 1234);
         EXPECT_EQ(t.form2->Edit1->Text(), "1234");
       }},
      {"RUNNINGTIME=90061", "[INI]\nRUNNINGTIME=90061\n",
       [](SettingsIoTest& t) { EXPECT_EQ(t.g.Display.RunningSeconds, 90061); }},
      {"PRECFREQ=-5", "[DEMOD]\nPRECFREQ=-5\n",
       [](SettingsIoTest& t) { EXPECT_EQ(t.g.Receiver.State.PendingStepHz, -5); }},
      {"SWPI=1 and CONSTE=0", "[DEMOD]\nSWPI=1\nCONSTE=0\n",
       [](SettingsIoTest& t) {
         EXPECT_EQ(t.g.Receiver.State.SyncHighlightOff, 1);
         EXPECT_FALSE(t.form1->N4->Checked());
       }},
      {"file-output boxes", "[FILE]\nRAW=1\nCTRL=2\nWAV=-1\nAMR=0\n[INI]\nUPDATECHK=0\n",
       [](SettingsIoTest& t) {
         // Any of 1, 2 and -1 ticks its box, so the test is for nonzero and not for equality with
         // 1.
         EXPECT_TRUE(t.form2->CheckBox2->Checked());
         EXPECT_TRUE(t.form2->CheckBox3->Checked());
         EXPECT_TRUE(t.form2->CheckBox5->Checked());
         EXPECT_FALSE(t.form2->CheckBox4->Checked());
         EXPECT_FALSE(t.form2->CheckBox6->Checked());
       }},
      {"BC=0 runs the box's click action", "[DISP]\nBC=0\nBCCH=0\nREPST=0\n",
       [](SettingsIoTest& t) {
         EXPECT_FALSE(t.form1->CheckBox2->Checked());
         EXPECT_FALSE(t.form1->CheckBox3->Checked());
         EXPECT_FALSE(t.form1->CheckBox1->Checked());
         // No key of its own disables this box: it is a consequence of BC=0, and the next row
         // shows BC=1 undoing it.
         EXPECT_FALSE(t.form1->CheckBox1->isEnabled());
       }},
      {"BC=1 again", "[DISP]\nBC=1\n",
       [](SettingsIoTest& t) {
         // This relies on the row before, which left CheckBox1 disabled; run alone, the row would
         // pass without the box ever being enabled again.
         EXPECT_TRUE(t.form1->CheckBox2->Checked());
         EXPECT_TRUE(t.form1->CheckBox1->isEnabled());
       }},
      {"CRLF file with unknown keys", "[INI]\r\nAUDIOGAIN=9\r\nCRLF=1\r\n[DEMOD]\r\nAFC1=0\r\n",
       [](SettingsIoTest& t) {
         // The default is On, so Off proves that the section and the value were recognised despite
         // the CRLF line ends and the unknown keys before them.
         EXPECT_EQ(t.g.Receiver.Chain.AfcMode, AfcMode::Off);
         EXPECT_EQ(t.form1->Label14->Text(), "AFC OFF");
       }},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, c.file);
    Load();
    c.check(*this);
    // The list is not cleared between rows, so one message also fails the rows that follow; the
    // first failing trace names the cause.
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(File(), c.file) << "loading writes nothing";
  }
}

// The buffers are filled with nonzero marks first, so that a cleared sample can be told from an
// untouched one. The checks sit on both sides of the boundary: index 50399 is the last one cleared
// and 50400 the first one kept, which makes 50400 samples. For VoiceOut the boundary is 12800.
TEST_F(SettingsIoTest, LoadingZeroesTheFirstPartOfTheWorkingBuffers) {
  SampleBuffers& b = *g.Receiver.Buffers;
  for (auto* samples : {&b.InputI, &b.InputQ, &b.WorkI, &b.WorkQ, &b.BaseI, &b.BaseQ}) {
    samples->fill(0.5);
  }
  b.VoiceOut.fill(7);
  b.SpecRe.fill(0.25);
  Load();
  for (auto* samples : {&b.InputI, &b.InputQ, &b.WorkI, &b.WorkQ, &b.BaseI, &b.BaseQ}) {
    EXPECT_EQ((*samples)[0], 0.0);
    EXPECT_EQ((*samples)[50399], 0.0);
    EXPECT_EQ((*samples)[50400], 0.5);
  }
  EXPECT_EQ(b.VoiceOut[12799], 0);
  EXPECT_EQ(b.VoiceOut[12800], 7);
  // SpecRe is not among the cleared buffers, so even its first element keeps the mark.
  EXPECT_EQ(b.SpecRe[0], 0.25);
}

// Two inputs whose names agree in their first 30 bytes.
const std::string kTwinA = "Realtek High Definition Audio (front)";
const std::string kTwinB = "Realtek High Definition Audio (rear)";

// One row: the name in the file, the id held before loading, and what the list, the id and the
// label must show afterwards. The label pointers taken from the twin names stay valid because
// those strings live as long as the program.
struct DeviceCase {
  const char* name;
  std::string savedInput;
  uint32_t idBefore;
  int expectedPosition;
  uint32_t expectedId;
  const char* expectedLabel;
};

// List position and device id agree in these rows, both counting from 0. The cut name ends just
// after the opening bracket, 30 + 1 = 31 characters, so it fits both twins and the later one,
// position 2, is taken. The row without a match starts from id 3 to show that the id is moved to 0
// and not left pointing at a device other than the one displayed.
TEST_F(SettingsIoTest, SelectsTheSavedDevices) {
  backend.inputNames = {"Line In", kTwinA, kTwinB, "USB Mic"};
  const DeviceCase cases[] = {
      {"whole name", "USB Mic", 0, 3, 3, "USB Mic"},
      {"the user's pick among twins", kTwinA, 0, 1, 1, kTwinA.c_str()},
      {"the later twin", kTwinB, 0, 2, 2, kTwinB.c_str()},
      {"a name cut at 31 characters: last match", kTwinA.substr(0, 31), 0, 2, 2, kTwinB.c_str()},
      {"no match: the first device, as the list and the label show", "Gone", 3, 0, 0, "Line In"},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, "[INI]\nINPUTDEVICE=" + c.savedInput + "\nOUTPUTDEVICE=RX_Test_Sink\n");
    g.Devices.InputDeviceId = c.idBefore;
    Load();
    EXPECT_EQ(form2->ComboBox1->ItemIndex(), c.expectedPosition);
    EXPECT_EQ(g.Devices.InputDeviceId, c.expectedId);
    EXPECT_EQ(form1->Label15->Text().toStdString(), c.expectedLabel);
    EXPECT_EQ(g.Devices.OutputDeviceId, 1u);
    EXPECT_EQ(form1->Label2->Text(), "RX_Test_Sink");
  }
  // The pick survives a save and a load, whichever twin it is.
  for (int twin : {1, 2}) {
    form2->ComboBox1->Choose(twin);  // the device change saves and reloads
    // The twins differ only from the 32nd character on, so the saved name must reach past the
    // 31st. A shorter one would bring back position 2 for both, and the round with twin 1 would
    // fail.
    ASSERT_TRUE(SaveSettings(*form1, *form2, g));
    Load();
    EXPECT_EQ(form2->ComboBox1->ItemIndex(), twin);
    EXPECT_EQ(g.Devices.InputDeviceId, static_cast<uint32_t>(twin));
  }
}

TEST_F(SettingsIoTest, WithoutDevicesTheListsStayEmptyAndTheSavedNamesStay) {
  WriteBytes(path, "[INI]\nINPUTDEVICE=USB Mic\nOUTPUTDEVICE=RX_Test_Sink\n");
  backend.inputNames.clear();
  backend.outputNames.clear();
  // Nonzero ids, so that leaving them alone can be told from resetting them to 0.
  g.Devices.InputDeviceId = 2;
  g.Devices.OutputDeviceId = 1;
  Load();
  EXPECT_EQ(form2->ComboBox1->Count(), 0);
  EXPECT_EQ(form2->ComboBox6->Count(), 0);
  EXPECT_EQ(g.Devices.InputDeviceId, 2u);
  EXPECT_EQ(g.Devices.OutputDeviceId, 1u);
  EXPECT_EQ(form1->Label15->Text(), "デバイスがありません");
  EXPECT_EQ(form1->Label2->Text(), "デバイスがありません");
  // Saving with empty lists must not overwrite the stored names with blanks; otherwise unplugging
  // the devices for one session would lose the user's choice.
  ASSERT_TRUE(SaveSettings(*form1, *form2, g));
  IniFile ini(path);
  EXPECT_EQ(ini.ReadString("INI", "INPUTDEVICE", ""), "USB Mic");
  EXPECT_EQ(ini.ReadString("INI", "OUTPUTDEVICE", ""), "RX_Test_Sink");
}

TEST_F(SettingsIoTest, SaveWritesTheEightKeysInOrderAndKeepsEveryOtherLine) {
  Load();
  // The moves come before the device picks. Each pick reloads the file, so the positions survive
  // only because the same pick has saved them first.
  form1->SetTop(210);
  form1->SetLeft(-15);
  form2->SetTop(33);
  form2->SetLeft(44);
  form2->ComboBox1->Choose(2);  // each a device change: saved and reloaded
  form2->ComboBox6->Choose(1);

  ASSERT_TRUE(SaveSettings(*form1, *form2, g));
  // Six window keys and two device names, with nothing written for the other settings. Width and
  // height are taken from the live window, not from fixed numbers.
  const std::string written =
      "[WINDOW]\nLEFT=-15\nTOP=210\nWIDTH=" + std::to_string(form1->ClientWidth()) +
      "\nHEIGHT=" + std::to_string(form1->ClientHeight()) +
      "\nLEFT2=44\nTOP2=33\n[INI]\nINPUTDEVICE=USB Mic\n"
      "OUTPUTDEVICE=RX_Test_Sink\n";
  EXPECT_EQ(File(), written);

  // A second save changes only the values, and keeps what else the file holds.
  const std::string user =
      "; edited by hand\r\n[DEMOD]\r\nAFC1=1\r\n\r\n[INI]\r\nINPUTDEVICE=USB Mic\r\n"
      "RUNNINGTIME=5\r\n[WINDOW]\r\nTOP=210\r\n[DATA]\r\nMESSAGENAME=x\r\n";
  WriteBytes(path, user);
  form1->SetTop(211);
  ASSERT_TRUE(SaveSettings(*form1, *form2, g));
  // TOP is changed in place, from 210 to 211. Keys the file lacked go to the end of their own
  // section, so OUTPUTDEVICE follows RUNNINGTIME and LEFT follows TOP, and they take on the file's
  // CRLF line ends. There was no load in between, so the save works from the file as it is on
  // disk.
  EXPECT_EQ(File(),
            "; edited by hand\r\n[DEMOD]\r\nAFC1=1\r\n\r\n[INI]\r\nINPUTDEVICE=USB Mic\r\n"
            "RUNNINGTIME=5\r\nOUTPUTDEVICE=RX_Test_Sink\r\n[WINDOW]\r\nTOP=211\r\nLEFT=-15\r\n"
            "WIDTH=" +
                std::to_string(form1->ClientWidth()) +
                "\r\nHEIGHT=" + std::to_string(form1->ClientHeight()) +
                "\r\nLEFT2=44\r\nTOP2=33\r\n[DATA]\r\nMESSAGENAME=x\r\n");
  EXPECT_TRUE(errors.empty());
}

TEST_F(SettingsIoTest, SaveSetsTheScrambleValueFromTheDialog) {
  Load();
  form2->Edit1->SetText("4321");
  EXPECT_TRUE(SaveSettings(*form1, *form2, g));
  EXPECT_EQ(g.Receiver.State.ScrambleValue, 4321);

  // An empty box: the file is still written, the value stays, the invalid-integer
  // message is shown, and nothing is thrown.
  std::filesystem::remove(path);
  form2->Edit1->SetText("");
  // The two results are reported apart, since the file can be written although the number could
  // not be read. The old file was removed above, so the one found at the end comes from this save.
  const SaveOutcome outcome = SaveSettingsWithOutcome(*form1, *form2, g);
  EXPECT_TRUE(outcome.FileWritten);
  EXPECT_FALSE(outcome.ScrambleValueRead);
  EXPECT_EQ(g.Receiver.State.ScrambleValue, 4321);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "'' is not a valid integer value");
  EXPECT_TRUE(std::filesystem::exists(path));
}

// The value from the dialog must be taken over even when the file cannot be written, with exactly
// one message per save.
TEST_F(SettingsIoTest, ReadOnlyFolderShowsOneErrorNamingTheFileAndLosesNothing) {
  struct Case {
    const char* name;
    std::string before;  // empty: no file
  };
  const Case cases[] = {
      {"no file yet", ""},
      {"a file with other keys", "; mine\n[DEMOD]\nAFC1=1\n[WINDOW]\nTOP=5\n"},
  };
  Load();
  form2->Edit1->SetText("777");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    std::filesystem::remove(path);
    if (!c.before.empty()) WriteBytes(path, c.before);
    // Without write permission on the folder, no file can be created, renamed or removed in it.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
    bool saved;
    {
      // Root ignores mode bits, so the save has to run without root's rights for 0555 to refuse
      // it. The block ends before the folder's mode is restored.
      Unprivileged asUser;
      saved = SaveSettings(*form1, *form2, g);
    }
    // Restored ahead of the checks, because a failing ASSERT leaves the test at once, and the next
    // row has to remove and write files in this folder.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    EXPECT_FALSE(saved);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(path), std::string::npos) << errors[0];
    // With no file before, none may appear, not even an empty one.
    EXPECT_EQ(std::filesystem::exists(path), !c.before.empty());
    if (!c.before.empty()) {
      EXPECT_EQ(File(), c.before);
    }
    // The scramble step is independent of the file.
    EXPECT_EQ(g.Receiver.State.ScrambleValue, 777);
  }
}

TEST_F(SettingsIoTest, AFailedSaveLeavesTheFileAsItWasAndShowsOneError) {
  Load();
  WriteBytes(path, "; mine\n");
  // Exactly room for the six window keys: the device names no longer fit, and
  // the one write of the save fails whole.
  const std::string windowKeys =
      "; mine\n[WINDOW]\nLEFT=" + std::to_string(form1->Left()) +
      "\nTOP=" + std::to_string(form1->Top()) + "\nWIDTH=" + std::to_string(form1->ClientWidth()) +
      "\nHEIGHT=" + std::to_string(form1->ClientHeight()) +
      "\nLEFT2=" + std::to_string(form2->Left()) + "\nTOP2=" + std::to_string(form2->Top()) + "\n";
  bool saved;
  {
    // The limit is held for this block only, so that nothing after the save runs under it.
    FileSizeLimit limit(windowKeys.size());
    saved = SaveSettings(*form1, *form2, g);
  }
  EXPECT_FALSE(saved);
  // A save that wrote key by key would have left the window keys here, since they fit exactly. The
  // old text alone shows that it is all or nothing.
  EXPECT_EQ(File(), "; mine\n");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(path), std::string::npos);
}

// The order in which the load fills the dialog matters here: Edit1 must have its text before
// CheckBox1 is ticked.
TEST_F(SettingsIoTest, FirstLoadWithAFixedScrambleValueDoesNotFail) {
  // At the first load the dialog's box still holds its design text (nothing).
  // The box gets the file's value before the check box, so the check box's
  // click action reads that value: no conversion error to swallow.
  WriteBytes(path, "[DEMOD]\nSCRCONST=1\nSCRVALUE=1234\nAFC1=0\n");
  Load();
  EXPECT_TRUE(form2->CheckBox1->Checked());
  EXPECT_FALSE(form2->Edit1->isEnabled());
  EXPECT_FALSE(form2->Button2->isEnabled());
  EXPECT_EQ(g.Receiver.State.ScrambleValue, 1234);
  EXPECT_EQ(form2->Edit1->Text(), "1234");
  EXPECT_EQ(g.Receiver.Chain.AfcMode, AfcMode::Off) << "the keys after SCRCONST are still read";
  EXPECT_TRUE(errors.empty());
  // Start-up then fixes the value from the box.
  ApplyStartUpScramble();
  EXPECT_EQ(g.Receiver.State.ScrambleFixed, 1);
  EXPECT_EQ(g.Receiver.State.FixedScrambleValue, 1234);
  // Fixing the value leaves this one alone: it reads 65535 while the fixed value is 1234.
  EXPECT_EQ(g.Display.CurrentScrambleValue, 65535);
}

}  // namespace
}  // namespace quillon
