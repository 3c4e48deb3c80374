// The entry point of the receiver: the application object, the sound backend,
// the two windows and the message loop. Configuration comes only from the settings file; the
// program takes no arguments of its own.

#include <QGuiApplication>
#include <QString>
#include <exception>

#include "app/app_core.h"
#include "app/app_globals.h"
#include "audio/pulse_wave_backend.h"
#include "settings/settings_path.h"
#include "ui/gui_platform.h"
#include "ui/termination_notifier.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

namespace {

// Created at program load, zero-filled, before anything else runs.
quillon::AppGlobals Globals;

}  // namespace

int main(int argc, char** argv) {
  using namespace quillon;
  // Only the program's name reaches the toolkit: no option changes behaviour.
  int toolkitArgc = argc > 0 ? 1 : 0;
  TApplication application(toolkitArgc, argv);
  InstallFontSubstitutions();
  application.Title = QString::fromUtf8(ApplicationTitle);
  application.setApplicationName(QStringLiteral("quillon-decoder"));
  // The installed menu entry (share/applications/quillon-decoder.desktop).
  application.setDesktopFileName(QStringLiteral("quillon-decoder"));
  try {
    const DesktopEnvironment environment = CurrentDesktopEnvironment();
    PulseWaveBackend backend;
    LiveReceiverSetup setup;
    setup.Backend = &backend;
    setup.SettingsPath = ChooseSettingsPath(ExecutablePath(), environment);
    setup.DefaultRecordingFolder = DefaultRecordingFolder(environment);
    AttachReceiver(Globals, setup);
    TForm1 form1(Globals);
    TForm2 form2(form1, Globals);
    // SIGTERM, SIGINT and SIGHUP close the window as its close box does. The
    // window system's pending events are taken in first, so that a move the
    // window manager made just before the signal is the position saved.
    TerminationNotifier termination([&form1](int) {
      QGuiApplication::sync();
      form1.close();
    });
    form1.show();
    application.exec();
    DetachReceiver(Globals);
  } catch (const std::exception& e) {
    application.ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    application.ShowException(QString());
  }
  return 0;
}
