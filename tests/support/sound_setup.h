#pragma once
// The sound set-ups the tests of the real sound layer run on, chosen by
// QUILLON_SOUND_SETUP (the test registrations set it):
//   pulse          the private PulseAudio server of scripts/sound-server.sh,
//                  audio through shared memory (libpulse's default)
//   pulse-socket   the same server with shared memory and memfd turned off by
//                  a client configuration file (PULSE_CLIENTCONFIG): audio
//                  through the socket
//   pipewire       PipeWire's PulseAudio server, scripts/pipewire-server.sh
//                  (QUILLON_PIPEWIRE_DIR): audio through the socket
// UseSoundSetup points this process, and the tools it starts (pactl, paplay),
// at the chosen server; call it before anything here talks to libpulse.

#include <sys/types.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <cstdlib>
#include <string>

namespace quillon::test {

enum class SoundSetup { PulseShm, PulseSocket, PipeWire };

inline SoundSetup CurrentSoundSetup() {
  const QByteArray name = qgetenv("QUILLON_SOUND_SETUP");
  if (name == "pulse-socket") return SoundSetup::PulseSocket;
  if (name == "pipewire") return SoundSetup::PipeWire;
  return SoundSetup::PulseShm;
}

inline const char* SoundSetupName() {
  switch (CurrentSoundSetup()) {
    case SoundSetup::PulseSocket:
      return "PulseAudio without shared memory";
    case SoundSetup::PipeWire:
      return "PipeWire";
    default:
      return "PulseAudio with shared memory";
  }
}

// Points the environment at the set-up's server. Empty on success, else why
// the set-up cannot run (the caller skips).
inline std::string UseSoundSetup() {
  static const std::string result = []() -> std::string {
    if (CurrentSoundSetup() == SoundSetup::PipeWire) {
      const QByteArray dir = qgetenv("QUILLON_PIPEWIRE_DIR");
      if (dir.isEmpty()) {
        return "QUILLON_PIPEWIRE_DIR is not set: run under scripts/test.sh, or eval the output of "
               "scripts/pipewire-server.sh start with it exported";
      }
      if (!QFile::exists(QString::fromLocal8Bit(dir) + "/pulse/native")) {
        return "no PipeWire PulseAudio server in " + dir.toStdString() +
               " (scripts/pipewire-server.sh start)";
      }
      qputenv("XDG_RUNTIME_DIR", dir);
      qputenv("PULSE_SERVER", "unix:" + dir + "/pulse/native");
      return {};
    }
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
      return "PULSE_SERVER is not set: run under scripts/test.sh, or eval the output of "
             "scripts/sound-server.sh start first";
    }
    if (CurrentSoundSetup() == SoundSetup::PulseSocket) {
      const QString path = QDir::tempPath() + "/quillon-client-socket-" +
                           QString::number(QCoreApplication::applicationPid()) + ".conf";
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly) ||
          file.write("enable-shm = no\nenable-memfd = no\n") < 0) {
        return "cannot write " + path.toStdString();
      }
      qputenv("PULSE_CLIENTCONFIG", path.toLocal8Bit());
    }
    return {};
  }();
  return result;
}

// The script that runs the set-up's server, and the variable naming its dir.
inline QString ServerScript() {
  return QStringLiteral(QUILLON_SOURCE_DIR) + (CurrentSoundSetup() == SoundSetup::PipeWire
                                                   ? "/scripts/pipewire-server.sh"
                                                   : "/scripts/sound-server.sh");
}

inline QProcessEnvironment ServerScriptEnvironment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(CurrentSoundSetup() == SoundSetup::PipeWire ? "QUILLON_PIPEWIRE_DIR"
                                                                 : "QUILLON_PULSE_DIR",
                     qEnvironmentVariable("XDG_RUNTIME_DIR"));
  return environment;
}

// The process id of the server the receiver talks to (PulseAudio, or
// pipewire-pulse), as its script reports it; 0 if none runs.
inline pid_t ServerPid() {
  QProcess script;
  script.setProcessEnvironment(ServerScriptEnvironment());
  script.start("bash", {ServerScript(), "pid"});
  if (!script.waitForFinished(10000) || script.exitCode() != 0) return 0;
  return static_cast<pid_t>(script.readAllStandardOutput().trimmed().toLong());
}

}  // namespace quillon::test
