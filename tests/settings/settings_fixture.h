#pragma once
// Both windows over a scripted sound backend and a settings file in a private
// folder, with the message boxes recorded instead of shown.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "tests/settings/temp_folder.h"
#include "tests/support/scripted_wave_backend.h"
#include "ui/gui_platform.h"
#include "ui/settings_windows.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

namespace quillon {

// Members are public so that the rows of a case table can check them.
class WindowsFixture : public ::testing::Test {
 public:
  WindowsFixture() {
    backend.inputNames = {"Line In", "Cable Output", "USB Mic"};
    backend.outputNames = {"Speakers", "RX_Test_Sink"};
    g.Streams.Backend = &backend;
    g.SettingsPath = path;
    form1 = std::make_unique<TForm1>(g);
    form2 = std::make_unique<TForm2>(*form1, g);
    // The program loads the settings from the main window's show event, when
    // both native windows exist; a window created later would report its
    // position shifted by its frame on the offscreen platform.
    form1->winId();
    form2->winId();
    oldErrorHook_ = SetErrorMessageHook(
        [this](const QString& text, const QString&) { errors.push_back(text.toStdString()); });
    oldInformationHook_ = SetInformationBoxHook([this](const QString& text, const QString&) {
      informations.push_back(text.toStdString());
    });
  }

  ~WindowsFixture() override {
    form2.reset();
    form1.reset();
    SetErrorMessageHook(oldErrorHook_);
    SetInformationBoxHook(oldInformationHook_);
  }

  void Load() { LoadSettings(*form1, *form2, g); }
  std::string File() const { return ReadBytes(path); }

  // The dialog's scramble group as start-up leaves it.
  void ApplyStartUpScramble() {
    form2->CheckBox1->SetChecked(true);
    form2->ApplyFixedScramble();
  }

  int CallCount(const std::string& call) const {
    int count = 0;
    for (const std::string& c : backend.calls) count += c == call;
    return count;
  }

  TempFolder folder;
  std::string path = folder.Path() + "/quillon-decoder.ini";
  ScriptedWaveBackend backend;
  AppGlobals g;
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
  std::vector<std::string> errors;
  std::vector<std::string> informations;

 private:
  MessageHook oldErrorHook_;
  MessageHook oldInformationHook_;
};

}  // namespace quillon
