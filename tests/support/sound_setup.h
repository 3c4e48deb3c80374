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
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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
      // One file per test process, in the private server's runtime dir when
      // there is one (its state goes with it), and removed when the process
      // exits: a test run starts dozens of these processes.
      const QString dir = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")
                              ? QDir::tempPath()
                              : qEnvironmentVariable("XDG_RUNTIME_DIR");
      static const QByteArray path =
          (dir + "/quillon-client-socket-" +
           QString::number(QCoreApplication::applicationPid()) + ".conf")
              .toLocal8Bit();
      QFile file(QString::fromLocal8Bit(path));
      if (!file.open(QIODevice::WriteOnly) ||
          file.write("enable-shm = no\nenable-memfd = no\n") < 0) {
        return "cannot write " + path.toStdString();
      }
      std::atexit([] { ::unlink(path.constData()); });
      qputenv("PULSE_CLIENTCONFIG", path);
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

// ---- Asking the server (pactl, on the set-up's server once UseSoundSetup ran)

// Runs pactl (no shell) and returns its standard output; ok tells whether it
// ran and succeeded.
inline QString Pactl(const QStringList& arguments, bool* ok = nullptr) {
  QProcess pactl;
  pactl.start("pactl", arguments);
  const bool finished = pactl.waitForFinished(10000);
  if (ok != nullptr) {
    *ok = finished && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
  }
  return QString::fromUtf8(pactl.readAllStandardOutput());
}

inline QStringList PactlLines(const QStringList& arguments) {
  return Pactl(arguments).split('\n', Qt::SkipEmptyParts);
}

// A sink of its own for the receiver's output, as at a station (radio into the
// sound card, the output to a loudspeaker): what the receiver plays does not go
// round into what it hears. The test loads it (pactl load-module with these
// arguments) and takes it away again.
// On PipeWire the loop matters: with the receiver's playback going into the
// cable's own sink, the cable's input falls behind once the graph runs at a
// large quantum (a player asking for 200 ms sets 2048 frames): 49-56 blocks in
// 10 s instead of 62, and at the 40 ms player's own quantum now and then one or
// two. PulseAudio does not show it.
inline const QStringList OutputSinkArguments{"module-null-sink", "sink_name=rx_out",
                                             "sink_properties=device.description=RX_Test_Output"};

// Names of the sources that this test program's capture streams record from,
// as the server itself reports them (other clients of the server, such as a
// receiver started by another test, are left out).
inline std::vector<std::string> SourcesInUse() {
  std::map<QString, std::string> sourceNames;  // index -> name
  for (const QString& line : PactlLines({"list", "short", "sources"})) {
    const QStringList fields = line.split('\t');
    if (fields.size() > 1) sourceNames[fields[0]] = fields[1].toStdString();
  }
  const QString ownPid = QString::number(::getpid());
  std::vector<std::string> inUse;
  QString source;
  const auto finish = [&](bool ours) {
    if (ours && !source.isEmpty()) inUse.push_back(sourceNames[source]);
    source.clear();
  };
  bool ours = false;
  for (const QString& raw : PactlLines({"list", "source-outputs"})) {
    const QString line = raw.trimmed();
    if (line.startsWith("Source Output #")) {
      finish(ours);
      ours = false;
    } else if (line.startsWith("Source: ")) {
      source = line.mid(8).trimmed();
    } else if (line.startsWith("application.process.id = ")) {
      ours = line.mid(25).remove('"') == ownPid;
    }
  }
  finish(ours);
  return inUse;
}

// The index of the module that made the source `name`, or an empty string.
inline QString ModuleOfSource(const QString& name) {
  for (const QString& line : PactlLines({"list", "short", "modules"})) {
    const QStringList fields = line.split('\t');
    if (fields.size() > 2 && fields[2].split(' ').contains("source_name=" + name)) {
      return fields[0];
    }
  }
  return {};
}

}  // namespace quillon::test
