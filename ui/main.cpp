// The entry point of the receiver: the application object, the sound backend,
// the two windows and the message loop. Configuration comes only from the settings file; the
// program takes no arguments of its own beyond --help and --version, which are answered
// before the toolkit, the windows or the sound connection exist.

#include <QSocketNotifier>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/app_core.h"
#include "app/app_globals.h"
#include "app/program_info.h"
#include "app/single_instance.h"
#include "audio/pulse_wave_backend.h"
#include "settings/settings_path.h"
#include "ui/gui_platform.h"
#include "ui/termination_notifier.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

namespace {

// Created at program load, zero-filled, before anything else runs.
quillon::AppGlobals Globals;

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: quillon-decoder [--help | --version]\n"
               "Receives the QPSK signal that a radio feeds into a sound card input and shows\n"
               "its level, link quality, frequency correction and constellation in a window.\n"
               "It needs a desktop session and a sound server (PulseAudio or PipeWire). Every\n"
               "setting lives in the settings file, normally\n"
               "~/.config/quillon-decoder/quillon-decoder.ini; see quillon-decoder(1).\n"
               "  --help, -h       prints this text and exits\n"
               "  --version, -V    prints the program's name and version and exits\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillon;
  const InfoOption info = FindInfoOption(argc, argv);
  if (info != InfoOption::None) return AnswerInfoOption(info, "quillon-decoder", PrintUsage);
  // The toolkit takes its own options (-platform, -display, ...); the receiver has none
  // beyond the two answered above, and other words are left alone.
  TApplication application(argc, argv);
  InstallFontSubstitutions();
  application.Title = QString::fromUtf8(ApplicationTitle);
  application.setApplicationName(QStringLiteral("quillon-decoder"));
  // The installed menu entry (share/applications/quillon-decoder.desktop).
  application.setDesktopFileName(QStringLiteral("quillon-decoder"));
  try {
    const DesktopEnvironment environment = CurrentDesktopEnvironment();
    const std::string settingsPath = ChooseSettingsPath(ExecutablePath(), environment);

    // One receiver per settings file: a second start brings the running
    // receiver's window to the front and ends before opening anything.
    const std::string lockFolder = InstanceFolder(std::getenv("XDG_RUNTIME_DIR"));
    InstanceLock instance;
    std::string lockError;
    switch (ClaimSettingsFile(settingsPath, lockFolder, instance, lockError)) {
      case InstanceClaim::Running:
        AskRunningInstanceToShow(settingsPath, lockFolder, 3000);
        return 0;
      case InstanceClaim::Unlocked:
        std::fprintf(stderr, "quillon-decoder: running without the lock on %s: %s\n",
                     settingsPath.c_str(), lockError.c_str());
        break;
      case InstanceClaim::First:
        break;
    }

    PulseWaveBackend backend;
    LiveReceiverSetup setup;
    setup.Backend = &backend;
    setup.SettingsPath = settingsPath;
    setup.DefaultRecordingFolder = DefaultRecordingFolder(environment);
    AttachReceiver(Globals, setup);
    TForm1 form1(Globals);
    TForm2 form2(form1, Globals);
    // SIGTERM, SIGINT and SIGHUP close the window as its close box does.
    TerminationNotifier termination([&form1](int) { form1.CloseOnSignal(); });
    std::unique_ptr<QSocketNotifier> secondStart;
    if (instance.ListenFd >= 0) {
      secondStart = std::make_unique<QSocketNotifier>(instance.ListenFd, QSocketNotifier::Read);
      QObject::connect(secondStart.get(), &QSocketNotifier::activated, &form1, [&] {
        if (TakeShowRequest(instance)) form1.BringToFront();
      });
    }
    form1.show();
    application.exec();
    secondStart.reset();
    ReleaseInstance(instance);
    DetachReceiver(Globals);
  } catch (const std::exception& e) {
    application.ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    application.ShowException(QString());
  }
  return 0;
}
