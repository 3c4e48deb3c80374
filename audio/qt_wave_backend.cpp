/*
 * Feeds caller-owned wave headers to and from a Qt audio source and sink, all driven by two timers
 * that run while a stream is open. One timer moves data: captured bytes fill the front header of
 * the capture queue, and the front header of the playback queue drains into the sink. The slower
 * timer reconnects streams that have stopped and returns them to the chosen device when it is
 * listed again. The open calls record a device choice and succeed even if no connection can be
 * made yet. A header must be prepared before it is queued, and WHDR_DONE hands it back.
 */
#include "audio/qt_wave_backend.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QIODevice>
#include <QList>
#include <QMediaDevices>
#include <algorithm>
#include <cstring>

#include "dsp/constants.h"

namespace quillon {

namespace {

constexpr int PumpIntervalMs = 5;
constexpr int SuperviseIntervalMs = 500;
constexpr uint32_t CaptureFrameBytes = 4;  // left, right int16

QAudioFormat CaptureFormat() {
  QAudioFormat format;
  format.setSampleRate(SampleRateHz);
  format.setChannelCount(2);
  format.setSampleFormat(QAudioFormat::Int16);
  return format;
}

QAudioFormat PlaybackFormat() {
  QAudioFormat format;
  format.setSampleRate(PlaybackRateHz);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  return format;
}

// Keeps the order of the list and any duplicates, because a name's position is the device number
// that InOpen and OutOpen take.
std::vector<std::string> Descriptions(const QList<QAudioDevice>& devices) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(devices.size()));
  for (const QAudioDevice& device : devices) names.push_back(device.description().toStdString());
  return names;
}

bool Listed(const QList<QAudioDevice>& devices, const QByteArray& id) {
  return std::any_of(devices.begin(), devices.end(),
                     [&](const QAudioDevice& device) { return device.id() == id; });
}

void MarkDone(WaveHeader& header) { header.dwFlags.fetch_or(WHDR_DONE); }

// Whole frames a capture buffer holds, in bytes.
uint32_t CaptureCapacity(const WaveHeader& header) {
  return header.dwBufferLength - header.dwBufferLength % CaptureFrameBytes;
}

}  // namespace

QtWaveBackend::QtWaveBackend(QObject* parent) : QObject(parent) {
  pumpTimer_.setInterval(PumpIntervalMs);
  superviseTimer_.setInterval(SuperviseIntervalMs);
  connect(&pumpTimer_, &QTimer::timeout, this, &QtWaveBackend::Pump);
  connect(&superviseTimer_, &QTimer::timeout, this, &QtWaveBackend::Supervise);
}

QtWaveBackend::~QtWaveBackend() {
  pumpTimer_.stop();
  superviseTimer_.stop();
  // The headers may already be gone: drop the queues without touching them.
  capture_.queue.Clear();
  playback_.queue.Clear();
  // DisconnectCapture writes to the front header if there is one, so the queue must already be
  // empty here.
  DisconnectCapture();
  DisconnectPlayback();
}

std::vector<std::string> QtWaveBackend::InputDeviceNames() {
  return Descriptions(QMediaDevices::audioInputs());
}

std::vector<std::string> QtWaveBackend::OutputDeviceNames() {
  return Descriptions(QMediaDevices::audioOutputs());
}

// The requested number counts only until it first matches a list entry; from then on the choice is
// held by id and description, so a reordered list does not change it. If neither matches, the
// default device is returned and the choice stays as it was, which lets Supervise go back to the
// chosen device later. A null device comes back when the list is empty.
QAudioDevice QtWaveBackend::Resolve(const QList<QAudioDevice>& devices, DeviceChoice& choice,
                                    const QAudioDevice& defaultDevice) {
  if (devices.isEmpty()) return {};
  if (choice.id.isEmpty()) {
    if (choice.requestedNumber < static_cast<uint32_t>(devices.size())) {
      const QAudioDevice& device = devices[static_cast<qsizetype>(choice.requestedNumber)];
      choice.id = device.id();
      choice.description = device.description();
      return device;
    }
  } else {
    // All ids are tried before any description, so a second device with the same description
    // cannot win over the exact one.
    for (const QAudioDevice& device : devices) {
      if (device.id() == choice.id) return device;
    }
    for (const QAudioDevice& device : devices) {
      if (device.description() == choice.description) return device;
    }
  }
  return defaultDevice.isNull() ? devices.first() : defaultDevice;
}

bool QtWaveBackend::ConnectCapture() {
  const QAudioDevice device =
      Resolve(QMediaDevices::audioInputs(), capture_.choice, QMediaDevices::defaultAudioInput());
  if (device.isNull()) return false;
  // Held in a local until start succeeds, so a failed attempt leaves the stream's members
  // untouched.
  auto source = std::make_unique<QAudioSource>(device, CaptureFormat());
  // The server keeps several seconds of capture for a stream that is not read,
  // so a stalled GUI thread loses nothing. A larger bufferSize here would only
  // make Qt fetch in larger, later chunks.
  QIODevice* io = source->start();
  if (io == nullptr) return false;
  capture_.source = std::move(source);
  capture_.io = io;
  // This is the device really used, which differs from the choice when Resolve fell back to
  // another one. Supervise compares the two.
  capture_.connectedId = device.id();
  capture_.connectedDescription = device.description();
  capture_.displaced = false;
  // Byte positions count from the start of this source, which is a frame boundary; DeliverCaptured
  // relies on that for its alignment.
  capture_.receivedBytes = 0;
  return true;
}

bool QtWaveBackend::ConnectPlayback() {
  const QAudioDevice device =
      Resolve(QMediaDevices::audioOutputs(), playback_.choice, QMediaDevices::defaultAudioOutput());
  if (device.isNull()) return false;
  auto sink = std::make_unique<QAudioSink>(device, PlaybackFormat());
  QIODevice* io = sink->start();
  if (io == nullptr) return false;
  playback_.sink = std::move(sink);
  playback_.io = io;
  playback_.connectedId = device.id();
  playback_.connectedDescription = device.description();
  playback_.displaced = false;
  return true;
}

void QtWaveBackend::DisconnectCapture() {
  // A new source starts on a frame boundary; so must the buffer it goes on filling.
  if (!capture_.queue.Empty()) {
    WaveHeader& front = capture_.queue.Front();
    // With 1026 bytes recorded the count goes back to 1024, and the next source overwrites the two
    // stray bytes.
    front.dwBytesRecorded -= front.dwBytesRecorded % CaptureFrameBytes;
  }
  if (capture_.source) capture_.source->stop();
  // The device returned by start belongs to the source, so the pointer is dropped before the
  // source is destroyed.
  capture_.io = nullptr;
  capture_.source.reset();
  capture_.connectedId.clear();
  capture_.connectedDescription.clear();
}

// Leaves the queue and frontWritten alone, so after a reconnect the front block goes on from the
// first byte the old sink had not taken.
void QtWaveBackend::DisconnectPlayback() {
  if (playback_.sink) playback_.sink->stop();
  playback_.io = nullptr;
  playback_.sink.reset();
  playback_.connectedId.clear();
  playback_.connectedDescription.clear();
}

// A source can stop by itself while the object still exists, so its state is checked too. An idle
// source counts as connected.
bool QtWaveBackend::CaptureConnected() const {
  return capture_.source && capture_.io && capture_.source->state() != QAudio::StoppedState;
}

bool QtWaveBackend::PlaybackConnected() const {
  return playback_.sink && playback_.io && playback_.sink->state() != QAudio::StoppedState;
}

QString QtWaveBackend::CaptureDeviceDescription() const { return capture_.connectedDescription; }

QString QtWaveBackend::PlaybackDeviceDescription() const { return playback_.connectedDescription; }

// Both timers start and stop together, so the state of the pump timer stands for both. Call this
// after a handle has changed, since the handles decide.
void QtWaveBackend::UpdateTimers() {
  const bool anyOpen = capture_.handle != 0 || playback_.handle != 0;
  if (anyOpen && !pumpTimer_.isActive()) {
    pumpTimer_.start();
    superviseTimer_.start();
  } else if (!anyOpen && pumpTimer_.isActive()) {
    pumpTimer_.stop();
    superviseTimer_.stop();
  }
}

void QtWaveBackend::Pump() {
  PumpCapture();
  PumpPlayback();
}

// Reads even when capture is not started or no buffer is queued; DeliverCaptured then drops the
// bytes, so old sound does not pile up in front of new.
void QtWaveBackend::PumpCapture() {
  // Bounded, so that a backlog after a long stall is worked off over a few pumps.
  for (int read = 0; read < 64 && capture_.io; ++read) {
    const qint64 count = capture_.io->read(reinterpret_cast<char*>(scratch_.data()),
                                           static_cast<qint64>(scratch_.size()));
    if (count <= 0) break;
    DeliverCaptured(scratch_.data(), static_cast<std::size_t>(count));
  }
}

// Spreads one chunk over as many queued buffers as it reaches. If the front buffer has room for 2
// bytes and 5 arrive, 2 complete it and the other 3 go to the next buffer, or are dropped if none
// is queued.
void QtWaveBackend::DeliverCaptured(const uint8_t* data, std::size_t count) {
  while (count > 0) {
    if (!capture_.started || capture_.queue.Empty()) {
      // Dropped bytes are counted as well, otherwise the position within a frame would be lost.
      capture_.receivedBytes += count;
      return;
    }
    WaveHeader& header = capture_.queue.Front();
    if (header.dwBytesRecorded == 0) {
      // An empty buffer must begin with a left sample. If 6 bytes were dropped before, the
      // position is 2 into a frame, so 2 more are skipped and the buffer starts at byte 8. A
      // partly filled buffer needs no such check, because its bytes follow on directly.
      const uint32_t misalignment = capture_.receivedBytes % CaptureFrameBytes;
      if (misalignment != 0) {
        const std::size_t skip = std::min<std::size_t>(count, CaptureFrameBytes - misalignment);
        data += skip;
        count -= skip;
        capture_.receivedBytes += skip;
        continue;
      }
    }
    const uint32_t capacity = CaptureCapacity(header);
    const std::size_t take = std::min<std::size_t>(count, capacity - header.dwBytesRecorded);
    std::memcpy(header.lpData + header.dwBytesRecorded, data, take);
    header.dwBytesRecorded += static_cast<uint32_t>(take);
    data += take;
    count -= take;
    capture_.receivedBytes += take;
    if (header.dwBytesRecorded == capacity) {
      // The reference stays usable after Pop because the queue is given addresses of the caller's
      // headers. Popping first means the header is no longer queued when it gets WHDR_DONE.
      capture_.queue.Pop();
      MarkDone(header);
    }
  }
}

// Hands queued blocks to the sink until it has no room. WHDR_DONE therefore means that the sink
// has taken the whole block, not that it has been heard.
void QtWaveBackend::PumpPlayback() {
  if (!playback_.io || playback_.paused) return;
  while (!playback_.queue.Empty()) {
    WaveHeader& header = playback_.queue.Front();
    if (playback_.frontWritten < header.dwBufferLength) {
      // Whatever the sink has room for: it may hold less than a whole block,
      // and waiting for room for a whole block would never start playback.
      const qint64 room = playback_.sink->bytesFree();
      if (room <= 0) return;
      // For a block of 3200 bytes and room for 1000, 1000 are written and frontWritten becomes
      // 1000; later passes send the other 2200 as room appears.
      const qint64 count = std::min<qint64>(room, header.dwBufferLength - playback_.frontWritten);
      const qint64 written = playback_.io->write(
          reinterpret_cast<const char*>(header.lpData + playback_.frontWritten), count);
      if (written <= 0) return;
      playback_.frontWritten += static_cast<uint32_t>(written);
      if (playback_.frontWritten < header.dwBufferLength) continue;
    }
    // A block of length zero comes straight here and is done without a write.
    playback_.queue.Pop();
    playback_.frontWritten = 0;
    MarkDone(header);
  }
}

// A stopped stream is connected again on each tick until that succeeds. A running one is moved
// only when it is away from the chosen device and that device is listed, so a stream on a fallback
// device is not interrupted for nothing.
void QtWaveBackend::Supervise() {
  if (capture_.handle != 0) {
    if (!CaptureConnected()) {
      DisconnectCapture();
      ConnectCapture();
    } else {
      const QList<QAudioDevice> devices = QMediaDevices::audioInputs();
      // Remembered because connectedId does not change when the device vanishes under a stream
      // that runs on. Once the device is back, the ids would match again and only this flag shows
      // that a reconnect is needed. An empty list is not taken as a sign of removal.
      if (!devices.isEmpty() && !Listed(devices, capture_.connectedId)) capture_.displaced = true;
      const bool away = capture_.displaced || capture_.connectedId != capture_.choice.id;
      if (away && !capture_.choice.id.isEmpty() && Listed(devices, capture_.choice.id)) {
        DisconnectCapture();
        ConnectCapture();
      }
    }
  }
  if (playback_.handle != 0) {
    if (!PlaybackConnected()) {
      DisconnectPlayback();
      ConnectPlayback();
    } else {
      const QList<QAudioDevice> devices = QMediaDevices::audioOutputs();
      if (!devices.isEmpty() && !Listed(devices, playback_.connectedId)) playback_.displaced = true;
      const bool away = playback_.displaced || playback_.connectedId != playback_.choice.id;
      if (away && !playback_.choice.id.isEmpty() && Listed(devices, playback_.choice.id)) {
        DisconnectPlayback();
        ConnectPlayback();
      }
    }
  }
}

void QtWaveBackend::CloseCapture() {
  // Every queued header goes back to the caller, the front one perhaps partly filled. This also
  // leaves DisconnectCapture no header to adjust.
  for (; !capture_.queue.Empty(); capture_.queue.Pop()) MarkDone(capture_.queue.Front());
  DisconnectCapture();
  capture_ = CaptureStream{};
  // Must follow the assignment above, which clears the handle that UpdateTimers looks at.
  UpdateTimers();
}

void QtWaveBackend::ClosePlayback() {
  for (; !playback_.queue.Empty(); playback_.queue.Pop()) MarkDone(playback_.queue.Front());
  DisconnectPlayback();
  playback_ = PlaybackStream{};
  UpdateTimers();
}

// Opening again first closes the earlier stream and returns its headers. With two devices listed,
// number 2 is refused and the handle stays 0; with none listed, any number is accepted and
// resolved once devices appear.
int QtWaveBackend::InOpen(WaveHandle& handle, uint32_t deviceId) {
  if (capture_.handle != 0) CloseCapture();
  handle = 0;
  const QList<QAudioDevice> devices = QMediaDevices::audioInputs();
  if (!devices.isEmpty() && deviceId >= static_cast<uint32_t>(devices.size())) return WaveError;
  capture_.handle = nextHandle_++;
  capture_.choice.requestedNumber = deviceId;
  ConnectCapture();  // if this fails, Supervise keeps trying
  handle = capture_.handle;
  UpdateTimers();
  return WaveOk;
}

int QtWaveBackend::InPrepareHeader(WaveHandle handle, WaveHeader& header) {
  if (!IsCapture(handle)) return WaveError;
  header.dwFlags.fetch_or(WHDR_PREPARED);
  return WaveOk;
}

int QtWaveBackend::InUnprepareHeader(WaveHandle handle, WaveHeader& header) {
  // A queued header is still written to by the pump, so it cannot be unprepared until it has been
  // handed back.
  if (!IsCapture(handle) || capture_.queue.Contains(header)) return WaveError;
  header.dwFlags.fetch_and(~WHDR_PREPARED);
  return WaveOk;
}

int QtWaveBackend::InAddBuffer(WaveHandle handle, WaveHeader& header) {
  if (!IsCapture(handle) || (header.dwFlags.load() & WHDR_PREPARED) == 0 ||
      header.lpData == nullptr || CaptureCapacity(header) == 0 || capture_.queue.Full() ||
      capture_.queue.Contains(header)) {
    return WaveError;
  }
  header.dwBytesRecorded = 0;
  header.dwFlags.fetch_and(~WHDR_DONE);
  capture_.queue.Push(&header);
  return WaveOk;
}

int QtWaveBackend::InStart(WaveHandle handle) {
  if (!IsCapture(handle)) return WaveError;
  capture_.started = true;
  return WaveOk;
}

int QtWaveBackend::InStop(WaveHandle handle) {
  if (!IsCapture(handle)) return WaveError;
  if (capture_.started) {
    // Takes in what has already arrived, so that the buffer returned below holds the sound up to
    // the stop.
    PumpCapture();
    // Only the front buffer is handed back, with dwBytesRecorded telling how much of it is filled.
    // The others stay queued for the next InStart.
    if (!capture_.queue.Empty()) {
      WaveHeader& front = capture_.queue.Front();
      capture_.queue.Pop();
      MarkDone(front);
    }
  }
  capture_.started = false;
  return WaveOk;
}

// Unlike InStop, this reads nothing more and returns every queued buffer. The source stays
// connected, and what it delivers is dropped until InStart.
int QtWaveBackend::InReset(WaveHandle handle) {
  if (!IsCapture(handle)) return WaveError;
  capture_.started = false;
  for (; !capture_.queue.Empty(); capture_.queue.Pop()) MarkDone(capture_.queue.Front());
  return WaveOk;
}

int QtWaveBackend::InClose(WaveHandle handle) {
  if (!IsCapture(handle)) return WaveError;
  CloseCapture();
  return WaveOk;
}

int QtWaveBackend::OutOpen(WaveHandle& handle, uint32_t deviceId) {
  if (playback_.handle != 0) ClosePlayback();
  handle = 0;
  const QList<QAudioDevice> devices = QMediaDevices::audioOutputs();
  if (!devices.isEmpty() && deviceId >= static_cast<uint32_t>(devices.size())) return WaveError;
  playback_.handle = nextHandle_++;
  playback_.choice.requestedNumber = deviceId;
  ConnectPlayback();
  handle = playback_.handle;
  UpdateTimers();
  return WaveOk;
}

int QtWaveBackend::OutPrepareHeader(WaveHandle handle, WaveHeader& header) {
  if (!IsPlayback(handle)) return WaveError;
  header.dwFlags.fetch_or(WHDR_PREPARED);
  return WaveOk;
}

int QtWaveBackend::OutUnprepareHeader(WaveHandle handle, WaveHeader& header) {
  if (!IsPlayback(handle) || playback_.queue.Contains(header)) return WaveError;
  header.dwFlags.fetch_and(~WHDR_PREPARED);
  return WaveOk;
}

int QtWaveBackend::OutWrite(WaveHandle handle, WaveHeader& header) {
  // A null data pointer is allowed only for a zero-length block, which PumpPlayback completes
  // without reading it.
  if (!IsPlayback(handle) || (header.dwFlags.load() & WHDR_PREPARED) == 0 ||
      (header.lpData == nullptr && header.dwBufferLength > 0) || playback_.queue.Full() ||
      playback_.queue.Contains(header)) {
    return WaveError;
  }
  header.dwFlags.fetch_and(~WHDR_DONE);
  playback_.queue.Push(&header);
  return WaveOk;
}

// Stops the feeding of the sink, not the sink itself. Blocks can still be queued meanwhile, and
// OutRestart lets the pump go on from frontWritten.
int QtWaveBackend::OutPause(WaveHandle handle) {
  if (!IsPlayback(handle)) return WaveError;
  playback_.paused = true;
  return WaveOk;
}

int QtWaveBackend::OutRestart(WaveHandle handle) {
  if (!IsPlayback(handle)) return WaveError;
  playback_.paused = false;
  return WaveOk;
}

int QtWaveBackend::OutReset(WaveHandle handle) {
  if (!IsPlayback(handle)) return WaveError;
  for (; !playback_.queue.Empty(); playback_.queue.Pop()) MarkDone(playback_.queue.Front());
  // The next block written becomes the front, so a leftover offset would cut off its beginning.
  // The paused state is kept.
  playback_.frontWritten = 0;
  return WaveOk;
}

int QtWaveBackend::OutClose(WaveHandle handle) {
  if (!IsPlayback(handle)) return WaveError;
  ClosePlayback();
  return WaveOk;
}

}  // namespace quillon
