// The settings dialog's handlers on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <string>

#include "settings/ini_file.h"
#include "tests/settings/settings_fixture.h"

namespace quillon {
namespace {

// Drives the settings dialog (form2) and the main window (form1) through their controls, then
// checks the windows, the shared state g, the settings file at path, the recorded backend calls
// and the collected messages. One fixture loads the settings and parks the main window at top 200,
// left 300, so that a spinner click shows as a difference of one. The other starts from a file on
// disk and covers picking another audio device, which runs as save, close, reload and reopen. Its
// backend calls are cleared after start-up, so later counts belong to the action under test.
class SettingsDialogTest : public WindowsFixture {
 protected:
  SettingsDialogTest() {
    Load();
    form1->SetTop(200);
    form1->SetLeft(300);
  }
};

TEST_F(SettingsDialogTest, ShowingPutsTopIntoXAndLeftIntoY) {
  ApplyStartUpScramble();
  form2->show();
  EXPECT_EQ(form2->Edit5->Text(), "200");
  EXPECT_EQ(form2->Edit6->Text(), "300");
  EXPECT_FALSE(form2->Edit1->isEnabled()) << "the scramble value is fixed";

  form2->hide();
  form2->CheckBox1->SetChecked(false);
  // Unticking the box already enables the edit, so it is disabled by hand here. The assertion
  // below then proves that showing the dialog sets the state again from the check box.
  form2->Edit1->SetEnabled(false);
  form2->show();
  EXPECT_TRUE(form2->Edit1->isEnabled());
}

// One click on one spinner, and where the main window must stand afterwards when it started at top
// 200, left 300.
struct SpinnerCase {
  const char* name;
  bool xSpinner;  // UpDown1 on "X", else UpDown2 on "Y"
  TUDBtnType button;
  int expectedTop;
  int expectedLeft;
};

TEST_F(SettingsDialogTest, SpinnerXMovesTheTopEdgeAndSpinnerYTheLeftEdge) {
  const SpinnerCase cases[] = {
      {"X up: one pixel down", true, TUDBtnType::btNext, 201, 300},
      {"X down: one pixel up", true, TUDBtnType::btPrev, 199, 300},
      {"Y up: one pixel right", false, TUDBtnType::btNext, 200, 301},
      {"Y down: one pixel left", false, TUDBtnType::btPrev, 200, 299},
  };
  for (const SpinnerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the start before showing, because showing copies the window position into the edits
    // that the spinners count from.
    form1->SetTop(200);
    form1->SetLeft(300);
    form2->show();
    (c.xSpinner ? form2->UpDown1 : form2->UpDown2)->Click(c.button);
    EXPECT_EQ(form1->Top(), c.expectedTop);
    EXPECT_EQ(form1->Left(), c.expectedLeft);
    // Qt ignores show() on a visible widget, so without this the next round would keep the edits
    // of the previous one.
    form2->hide();
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "nudging saves nothing";
}

TEST_F(SettingsDialogTest, TypingMovesNothingUntilTheSpinnerIsClicked) {
  form2->show();
  form2->Edit6->setText("");
  QTest::keyClicks(form2->Edit6, "333");
  // Typed into the X box and left there: the click on the other spinner below must not apply it.
  QTest::keyClicks(form2->Edit5, "4");
  EXPECT_EQ(form2->Edit6->Text(), "333");
  EXPECT_EQ(form1->Left(), 300);
  EXPECT_EQ(form1->Top(), 200);
  // The click takes the typed 333, adds one and moves the left edge to 334. The top edge stays at
  // 200 because this spinner applies its own box alone.
  form2->UpDown2->Click(TUDBtnType::btNext);
  EXPECT_EQ(form1->Left(), 334);
  EXPECT_EQ(form1->Top(), 200);
}

TEST_F(SettingsDialogTest, CancelHidesAndWritesNothing) {
  // TOP=5 differs from the window's real position, so a save by mistake would change these bytes.
  const std::string before = "[WINDOW]\nTOP=5\n";
  WriteBytes(path, before);
  form2->show();
  form2->UpDown1->Click(TUDBtnType::btNext);
  form2->Button3->click();
  EXPECT_FALSE(form2->isVisible());
  EXPECT_EQ(form1->Top(), 201) << "the window stays where the spinner moved it";
  EXPECT_EQ(File(), before);
}

TEST_F(SettingsDialogTest, OkWritesTheEightKeysAndHides) {
  // A key the dialog does not write; it has to survive both saves below.
  WriteBytes(path, "[DEMOD]\nAFC1=1\n");
  form2->SetTop(50);
  form2->SetLeft(60);
  form2->ComboBox1->Choose(1);  // a device change: saved and reloaded
  form2->show();
  // The device change has already saved LEFT=300. Finding 301 in the file therefore proves that
  // the OK button wrote once more.
  form2->UpDown2->Click(TUDBtnType::btNext);
  form2->Button1->click();
  EXPECT_FALSE(form2->isVisible());
  EXPECT_TRUE(errors.empty());
  IniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("WINDOW", "LEFT", 0), 301);
  EXPECT_EQ(ini.ReadInteger("WINDOW", "TOP", 0), 200);
  EXPECT_EQ(ini.ReadInteger("WINDOW", "WIDTH", 0), form1->ClientWidth());
  EXPECT_EQ(ini.ReadInteger("WINDOW", "HEIGHT", 0), form1->ClientHeight());
  EXPECT_EQ(ini.ReadInteger("WINDOW", "LEFT2", 0), form2->Left());
  EXPECT_EQ(ini.ReadInteger("WINDOW", "TOP2", 0), form2->Top());
  EXPECT_EQ(ini.ReadString("INI", "INPUTDEVICE", ""), "Cable Output");
  EXPECT_EQ(ini.ReadString("INI", "OUTPUTDEVICE", ""), "Speakers");
  EXPECT_EQ(ini.ReadInteger("DEMOD", "AFC1", 0), 1);
}

TEST_F(SettingsDialogTest, OkWithAnEmptyScrambleBoxWritesButStaysOpen) {
  // A marker value: the text that cannot be converted must leave it untouched.
  g.Receiver.State.ScrambleValue = 99;
  form2->show();
  form2->Edit1->SetText("");
  form2->Button1->click();
  EXPECT_TRUE(form2->isVisible());
  EXPECT_EQ(g.Receiver.State.ScrambleValue, 99);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "'' is not a valid integer value");
  // No file existed before the click, so the keys were saved although the scramble text was
  // refused. A bad number keeps the dialog open, while a failed write (next test) does not.
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(SettingsDialogTest, OkAfterAWriteFailureStillCloses) {
  form2->show();
  // Without write permission on the folder no file can be created in it. Root is not bound by mode
  // bits, hence the unprivileged scope around the click.
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
  {
    Unprivileged asUser;
    form2->Button1->click();
  }
  EXPECT_FALSE(form2->isVisible());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(path), std::string::npos);
}

TEST_F(SettingsDialogTest, VersionButtonShowsTheVersionBox) {
  std::snprintf(g.Display.VersionText, sizeof g.Display.VersionText, "%s", "1.0.2.0");
  form2->Button4->click();
  ASSERT_EQ(informations.size(), 1u);
  EXPECT_NE(informations[0].find("Version: 1.0.2.0"), std::string::npos) << informations[0];
}

TEST_F(SettingsDialogTest, ScrambleCheckBoxFixesOrReleasesTheValue) {
  form2->Edit1->SetText("4660");
  form2->CheckBox1->SetChecked(true);
  EXPECT_FALSE(form2->Edit1->isEnabled());
  EXPECT_FALSE(form2->Button2->isEnabled());
  // Ticking takes 4660 from the edit as the value in use and as the fixed value, and sets the
  // flag. The display's current value reads 65535 instead of following the edit.
  EXPECT_EQ(g.Receiver.State.ScrambleValue, 4660);
  EXPECT_EQ(g.Receiver.State.ScrambleFixed, 1);
  EXPECT_EQ(g.Receiver.State.FixedScrambleValue, 4660);
  EXPECT_EQ(g.Display.CurrentScrambleValue, 65535);

  // Code can still set the text of a disabled edit. With 17 in place of 4660, the checks below
  // tell which fields follow the untick: the value in use does, the fixed value does not.
  form2->Edit1->SetText("17");
  form2->CheckBox1->SetChecked(false);
  EXPECT_TRUE(form2->Edit1->isEnabled());
  EXPECT_TRUE(form2->Button2->isEnabled());
  EXPECT_EQ(form1->Label21->FontColor(), colours::Lime);
  EXPECT_EQ(g.Receiver.State.ScrambleValue, 17);
  EXPECT_EQ(g.Receiver.State.ScrambleFixed, 1) << "releasing does not unfix";
  EXPECT_EQ(g.Receiver.State.FixedScrambleValue, 4660);
}

TEST_F(SettingsDialogTest, InsertButtonPutsTheCurrentValue) {
  form2->Edit1->SetText("");
  // QAbstractButton::click() does nothing on a disabled button, so it is enabled first.
  form2->Button2->setEnabled(true);
  form2->Button2->click();
  EXPECT_EQ(form2->Edit1->Text(), "511") << "before any value was fixed";
  ApplyStartUpScramble();
  form2->Edit1->SetText("");
  // Calls the handler directly, since start-up greys the button out and a click would be ignored.
  form2->Button2Click();
  EXPECT_EQ(form2->Edit1->Text(), "65535");
}

// --- Device change -------------------------------------------------------------

class DeviceChangeTest : public WindowsFixture {
 protected:
  DeviceChangeTest() {
    // The four numbers differ from their defaults, so a reload from the file can be told from a
    // reset. Device names and SCRCONST are left out on purpose for the tests below. 90061 seconds
    // are one day, one hour, one minute and one second.
    WriteBytes(path, "[INI]\nRUNNINGTIME=90061\n[DEMOD]\nAFC1=1\nFORMAT=2\nPRECFREQ=3\nSWPI=1\n");
    form1->FormShow();
    // No tick may run in these tests.
    form1->Timer1->SetEnabled(false);
    form1->Timer2->SetEnabled(false);
    form1->Timer3->SetEnabled(false);
    // Start-up has opened the streams already; those calls must not enter the counts.
    backend.calls.clear();
  }

  // What the user changes while the receiver runs.
  void ChangeLiveState() {
    ToggleAfc(g);  // hold becomes off
    // FORMAT=2 in the file selects RadioButton3, so this choice has to be undone by the reload.
    // The other changes here also move away from what the file holds.
    form2->RadioButton4->SetChecked(true);
    g.Receiver.State.PendingStepHz = 0;
    g.Display.RunningSeconds = 5;
    g.Receiver.State.SyncHighlightOff = 0;
    form1->TrackBar1->SetPosition(40);
    form1->N4->SetChecked(false);
    // Nonzero samples, so that buffers left uncleared by the restart show up at index 10.
    g.Receiver.Buffers->WorkI[10] = 1.0;
    g.Receiver.Buffers->VoiceOut[10] = 1;
  }
};

TEST_F(DeviceChangeTest, StartUpLeavesTheScrambleGroupGreyedOut) {
  EXPECT_TRUE(form2->CheckBox1->Checked());
  for (QWidget* control : std::initializer_list<QWidget*>{
           form2->Edit1, form2->Button2, form2->CheckBox1, form2->CheckBox2, form2->CheckBox3,
           form2->CheckBox4, form2->CheckBox5, form2->CheckBox6, form2->UpDown3}) {
    EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
  }
  EXPECT_EQ(g.Receiver.State.ScrambleValue, 65535);
  // Start-up fixes 65535 even though the file has no SCRCONST. A reload after a device change
  // releases the box instead, as the next test shows.
  EXPECT_EQ(g.Receiver.State.FixedScrambleValue, 65535);
  EXPECT_EQ(g.Display.CurrentScrambleValue, 65535);
  EXPECT_EQ(g.Display.RunningSeconds, 90061);
}

TEST_F(DeviceChangeTest, PickingAnOutputRestartsBothStreamsAndReloadsTheFile) {
  ChangeLiveState();
  form2->show();
  // The choice returns after the whole restart, so the time around it covers closing and
  // reopening, which must take at least 100 ms.
  const auto start = std::chrono::steady_clock::now();
  form2->ComboBox6->Choose(1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

  // Saved, closed, reloaded, reopened on the new output device.
  IniFile ini(path);
  EXPECT_EQ(ini.ReadString("INI", "OUTPUTDEVICE", ""), "RX_Test_Sink");
  // The input was not picked, yet its name is saved along with the output's.
  EXPECT_EQ(ini.ReadString("INI", "INPUTDEVICE", ""), "Line In");
  EXPECT_EQ(CallCount("InClose"), 1);
  EXPECT_EQ(CallCount("OutClose"), 1);
  // Both streams are reopened although the output alone changed.
  EXPECT_EQ(CallCount("InOpen 0"), 1);
  EXPECT_EQ(CallCount("OutOpen 1"), 1);
  EXPECT_EQ(g.Devices.OutputDeviceId, 1u);
  EXPECT_EQ(form2->ComboBox6->ItemIndex(), 1);
  EXPECT_EQ(form1->Label2->Text(), "RX_Test_Sink");

  // Everything else comes back from the file.
  EXPECT_EQ(g.Receiver.Chain.AfcMode, AfcMode::Hold);
  EXPECT_EQ(form1->Label14->Text(), "AFC->L");
  EXPECT_TRUE(form2->RadioButton3->Checked());
  EXPECT_EQ(g.Receiver.State.PendingStepHz, 3);
  EXPECT_EQ(g.Display.RunningSeconds, 90061);
  EXPECT_EQ(g.Receiver.State.SyncHighlightOff, 1);
  EXPECT_EQ(form1->TrackBar1->Position(), 100);
  EXPECT_TRUE(form1->N4->Checked());
  EXPECT_EQ(g.Receiver.Buffers->WorkI[10], 0.0);
  EXPECT_EQ(g.Receiver.Buffers->VoiceOut[10], 0);

  // SCRCONST is absent: the scramble box is released and the insert button
  // now offers the value start-up fixed.
  EXPECT_FALSE(form2->CheckBox1->Checked());
  EXPECT_TRUE(form2->Edit1->isEnabled());
  EXPECT_TRUE(form2->Button2->isEnabled());
  form2->Button2->click();
  EXPECT_EQ(form2->Edit1->Text(), "65535");
  EXPECT_TRUE(errors.empty());
}

TEST_F(DeviceChangeTest, PickingAnInputSelectsItAfterTheReload) {
  form2->ComboBox1->Choose(2);
  EXPECT_EQ(g.Devices.InputDeviceId, 2u);
  EXPECT_EQ(form2->ComboBox1->ItemIndex(), 2);
  EXPECT_EQ(form1->Label15->Text(), "USB Mic");
  EXPECT_EQ(CallCount("InOpen 2"), 1);
  EXPECT_EQ(CallCount("OutOpen 0"), 1);
}

TEST_F(DeviceChangeTest, AnInputGoneBeforeTheReloadGivesWayToTheFirstOne) {
  form2->ComboBox1->Choose(2);
  ASSERT_EQ(g.Devices.InputDeviceId, 2u);
  backend.inputNames = {"Line In", "Cable Output"};  // the USB microphone was unplugged
  // Drops the "InOpen 2" of the first pick, which would spoil the zero count at the end.
  backend.calls.clear();
  // Changing the output reloads the input as well. The name "USB Mic" no longer matches an entry,
  // so index 0 is taken for the list, the label and the stream alike.
  form2->ComboBox6->Choose(1);
  // The stream opens the device that the list and the main window show.
  EXPECT_EQ(form2->ComboBox1->ItemIndex(), 0);
  EXPECT_EQ(form1->Label15->Text(), "Line In");
  EXPECT_EQ(g.Devices.InputDeviceId, 0u);
  EXPECT_EQ(CallCount("InOpen 0"), 1);
  EXPECT_EQ(CallCount("InOpen 2"), 0);
}

TEST_F(DeviceChangeTest, AFailedSaveStillReopensTheDevices) {
  const std::string before = File();
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
  {
    Unprivileged asUser;
    form2->ComboBox6->Choose(1);
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(path), std::string::npos);
  EXPECT_EQ(File(), before);
  // The failed save is reported but does not end the sequence; otherwise the receiver would be
  // left without open streams.
  EXPECT_EQ(CallCount("InClose"), 1);
  EXPECT_EQ(CallCount("InOpen 0"), 1);
  // The reload found no saved output name, so the first output is used again.
  EXPECT_EQ(CallCount("OutOpen 0"), 1);
}

TEST_F(DeviceChangeTest, AnEmptyScrambleBoxDoesNotStopTheChange) {
  // Released by a first change, then cleared by the user.
  form2->ComboBox6->Choose(1);
  form2->Edit1->SetText("");
  backend.calls.clear();
  form2->ComboBox1->Choose(1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "'' is not a valid integer value");
  EXPECT_EQ(CallCount("InOpen 1"), 1);
  // Output 1 comes from the first change, whose name was saved in the file.
  EXPECT_EQ(CallCount("OutOpen 1"), 1);
  EXPECT_EQ(form2->Edit1->Text(), "65535") << "reloaded from the file";
}

TEST_F(DeviceChangeTest, ARestartFindsTheDevicesAndTheWindowsWhereTheyWereLeft) {
  form2->show();
  form2->ComboBox1->Choose(2);
  form2->ComboBox6->Choose(1);
  form2->Edit5->SetText("250");
  // Counts from the typed text: 250 + 1 = 251 here, and 80 - 1 = 79 for the other spinner.
  form2->UpDown1->Click(TUDBtnType::btNext);
  form2->Edit6->SetText("80");
  form2->UpDown2->Click(TUDBtnType::btPrev);
  form1->SetClientWidth(500);
  form2->SetLeft(640);
  // Cancel writes nothing, so the new positions reach the file through the close query below.
  form2->Button3->click();
  bool canClose = false;
  form1->FormCloseQuery(canClose);
  ASSERT_TRUE(canClose);

  // Fresh globals and windows on the same backend and file stand for the next run of the program;
  // whatever they show must have come through the file.
  AppGlobals next;
  next.Streams.Backend = &backend;
  next.SettingsPath = path;
  TForm1 nextForm1(next);
  TForm2 nextForm2(nextForm1, next);
  LoadSettings(nextForm1, nextForm2, next);
  EXPECT_EQ(nextForm1.Top(), 251);
  EXPECT_EQ(nextForm1.Left(), 79);
  EXPECT_EQ(nextForm1.ClientWidth(), 500);
  EXPECT_EQ(nextForm1.ClientHeight(), form1->ClientHeight());
  EXPECT_EQ(nextForm2.Left(), 640);
  EXPECT_EQ(nextForm2.Top(), form2->Top());
  EXPECT_EQ(next.Devices.InputDeviceId, 2u);
  EXPECT_EQ(next.Devices.OutputDeviceId, 1u);
  EXPECT_EQ(nextForm2.ComboBox1->ItemIndex(), 2);
  EXPECT_EQ(nextForm2.ComboBox6->ItemIndex(), 1);
  EXPECT_EQ(nextForm1.Label15->Text(), "USB Mic");
  EXPECT_EQ(nextForm1.Label2->Text(), "RX_Test_Sink");
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace quillon
