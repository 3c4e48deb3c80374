#pragma once
// What the window tests on the test sound server share: the server itself,
// generated recordings to play into its virtual cable, and a settings file
// choosing the cable's devices. The test target defines QUILLON_GEN_PATH.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdlib>

namespace quillon::test {

// The settings that put the receiver on the virtual cable.
inline constexpr char CableSettings[] =
    "[INI]\nINPUTDEVICE=RX_Test_Input\nOUTPUTDEVICE=RX_Test_Sink\n";

// The cable's input with the output on a sink of its own (OutputSinkArguments,
// which the test loads and takes away again).
inline constexpr char CableInputSettings[] =
    "[INI]\nINPUTDEVICE=RX_Test_Input\nOUTPUTDEVICE=RX_Test_Output\n";

// The test sound server's address is exported (scripts/sound-server.sh start).
inline testing::AssertionResult SoundServerExported() {
  if (std::getenv("PULSE_SERVER") != nullptr) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "needs the test sound server: eval \"$(scripts/sound-server.sh start)\"";
}

// quillon-gen writes `wav` with `options`.
inline testing::AssertionResult GenerateSignal(const QStringList& options, const QString& wav) {
  QProcess generator;
  generator.start(QStringLiteral(QUILLON_GEN_PATH), QStringList(options) << wav);
  if (!generator.waitForFinished(60000)) {
    return testing::AssertionFailure() << "quillon-gen did not finish";
  }
  if (generator.exitCode() != 0) {
    return testing::AssertionFailure() << generator.readAllStandardError().toStdString();
  }
  return testing::AssertionSuccess();
}

// `bytes` as the whole file at `path`.
inline testing::AssertionResult WriteWholeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    return testing::AssertionFailure() << "cannot write " << path.toStdString();
  }
  return testing::AssertionSuccess();
}

}  // namespace quillon::test
