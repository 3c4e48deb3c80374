#pragma once
// The wave interface on the desktop sound server, through Qt Multimedia.
//
// Devices are numbered by their position in QMediaDevices' lists, which are
// queried afresh on every call; a device's name is its description in UTF-8.
// Capture runs at 45000 Hz, 2 channels, int16; playback at 16000 Hz, 1 channel,
// int16.
//
// The object lives on the GUI thread and every call must come from that
// thread. A timer on the same thread pumps the streams every few milliseconds:
// bytes read from the source fill the queued capture buffers in the order they
// were added, and a buffer gets WHDR_DONE once it holds all its whole frames
// (7200 for a ring buffer); bytes arriving while no buffer is queued, or before
// InStart, are dropped. Written playback buffers are handed to the sink as fast
// as it takes them, and each gets WHDR_DONE once the sink has taken all of it.
//
// Faults never reach the caller as anything but a result code, and never as a
// message:
//   - A device number beyond a non-empty list opens nothing: handle 0,
//     WaveError, and that direction delivers nothing (as a missing wave
//     device would).
//   - With an empty list (no server yet) the open succeeds and the stream is
//     opened by its number as soon as devices appear.
//   - When the server goes away the stream waits; twice a second it tries
//     again on the same device (found by id, else by description, else the
//     server's default) and carries on with the buffers still queued.
//   - A device removed while in use: the server moves the stream to its
//     fallback. When the device comes back the stream is reopened on it
//     (a server that moves it back by itself gets there first).
// Qt 6.4's PulseAudio engine retries its own connection only once, 3 s after
// losing it; a server that stays away longer (and is neither socket-activated
// nor autospawned) is only found again by a new program start.

#include <QAudioDevice>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>

#include "audio/wave_audio.h"

class QAudioSink;
class QAudioSource;
class QIODevice;

namespace quillon {

class QtWaveBackend : public QObject, public WaveBackend {
  Q_OBJECT

 public:
  explicit QtWaveBackend(QObject* parent = nullptr);
  ~QtWaveBackend() override;

  std::vector<std::string> InputDeviceNames() override;
  std::vector<std::string> OutputDeviceNames() override;

  int InOpen(WaveHandle& handle, uint32_t deviceId) override;
  int InPrepareHeader(WaveHandle handle, WaveHeader& header) override;
  int InUnprepareHeader(WaveHandle handle, WaveHeader& header) override;
  int InAddBuffer(WaveHandle handle, WaveHeader& header) override;
  int InStart(WaveHandle handle) override;
  int InStop(WaveHandle handle) override;
  int InReset(WaveHandle handle) override;
  int InClose(WaveHandle handle) override;

  int OutOpen(WaveHandle& handle, uint32_t deviceId) override;
  int OutPrepareHeader(WaveHandle handle, WaveHeader& header) override;
  int OutUnprepareHeader(WaveHandle handle, WaveHeader& header) override;
  int OutWrite(WaveHandle handle, WaveHeader& header) override;
  int OutPause(WaveHandle handle) override;
  int OutRestart(WaveHandle handle) override;
  int OutReset(WaveHandle handle) override;
  int OutClose(WaveHandle handle) override;

  // For diagnostics and tests: whether the stream of that direction is
  // currently connected, and the description of the device it was opened on
  // (empty while not connected; the server may have moved it since).
  bool CaptureConnected() const;
  bool PlaybackConnected() const;
  QString CaptureDeviceDescription() const;
  QString PlaybackDeviceDescription() const;

 private:
  // Buffers queued on a stream, oldest first. Fixed capacity, so that queueing
  // from the processing tick allocates nothing; the rings queue two at most.
  class HeaderQueue {
   public:
    static constexpr std::size_t Capacity = 16;
    bool Empty() const { return count_ == 0; }
    bool Full() const { return count_ == Capacity; }
    WaveHeader& Front() const { return *slots_[head_]; }
    void Push(WaveHeader* header) { slots_[(head_ + count_++) % Capacity] = header; }
    void Pop() {
      head_ = (head_ + 1) % Capacity;
      --count_;
    }
    void Clear() { head_ = count_ = 0; }
    bool Contains(const WaveHeader& header) const {
      for (std::size_t i = 0; i < count_; ++i) {
        if (slots_[(head_ + i) % Capacity] == &header) return true;
      }
      return false;
    }

   private:
    std::array<WaveHeader*, Capacity> slots_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
  };

  // Which device a stream should be on. An empty id means "resolve
  // requestedNumber against the list once it is non-empty".
  struct DeviceChoice {
    uint32_t requestedNumber = 0;
    QByteArray id;
    QString description;
  };

  struct CaptureStream {
    WaveHandle handle = 0;
    DeviceChoice choice;
    std::unique_ptr<QAudioSource> source;
    QPointer<QIODevice> io;  // deleted by Qt when the server goes away
    QByteArray connectedId;  // device the stream was opened on
    QString connectedDescription;
    bool displaced = false;  // that device vanished; the server moved us elsewhere
    bool started = false;
    HeaderQueue queue;
    // Bytes since the source was (re)opened: keeps buffers on frame boundaries.
    uint64_t receivedBytes = 0;
  };

  struct PlaybackStream {
    WaveHandle handle = 0;
    DeviceChoice choice;
    std::unique_ptr<QAudioSink> sink;
    QPointer<QIODevice> io;
    QByteArray connectedId;
    QString connectedDescription;
    bool displaced = false;
    bool paused = false;
    HeaderQueue queue;
    uint32_t frontWritten = 0;  // bytes of the front buffer the sink has taken
  };

  // The device a stream should be opened on now: the one chosen (by id, else
  // by description), else the default, else the first; null with no devices.
  // Fixes the choice by number the first time devices are listed.
  static QAudioDevice Resolve(const QList<QAudioDevice>& devices, DeviceChoice& choice,
                              const QAudioDevice& defaultDevice);

  void Pump();
  void Supervise();
  void PumpCapture();
  void PumpPlayback();
  void DeliverCaptured(const uint8_t* data, std::size_t count);

  bool ConnectCapture();
  bool ConnectPlayback();
  void DisconnectCapture();
  void DisconnectPlayback();
  void CloseCapture();
  void ClosePlayback();
  void UpdateTimers();

  bool IsCapture(WaveHandle handle) const { return handle != 0 && handle == capture_.handle; }
  bool IsPlayback(WaveHandle handle) const { return handle != 0 && handle == playback_.handle; }

  WaveHandle nextHandle_ = 1;
  CaptureStream capture_;
  PlaybackStream playback_;
  QTimer pumpTimer_;
  QTimer superviseTimer_;
  std::array<uint8_t, 16384> scratch_{};  // one read from the source
};

}  // namespace quillon
