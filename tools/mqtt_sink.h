#pragma once
// --mqtt: the station on an MQTT broker (libmosquitto). PREFIX/status is
// "online" (retained) on every connection and "offline" as the last will and
// at a clean end; PREFIX/state the latest summary (retained); PREFIX/events
// each event (QoS 1); PREFIX/blocks each block with --mqtt-blocks. The broker
// is served by a thread of its own: the receiver's thread only puts messages
// in a bounded queue (tools/mqtt_queue.h) and never waits for the network.
// A broker that is away is tried again after 1 s, doubling to 30 s, for ever.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/mqtt_queue.h"
#include "tools/output_sink.h"
#include "tools/station_state.h"

struct mosquitto;

namespace quillon {

struct MqttTarget {
  bool Tls = false;
  std::string Host;
  int Port = 1883;
  std::string Prefix;  // without a trailing slash
  std::string User, Password;
};

// mqtt://HOST[:PORT][/PREFIX] or mqtts://…; PREFIX defaults to
// quillon/<hostname>. False with `problem`.
bool ParseMqttUrl(const std::string& url, MqttTarget& target, std::string& problem);

// The first line of `path`, user:password. A file that its group or others
// may read is refused, as is one without a colon. False with `problem`.
bool ReadMqttAuth(const std::string& path, MqttTarget& target, std::string& problem);

class MqttSink : public OutputSink {
 public:
  MqttSink(MqttTarget target, bool blocks, std::shared_ptr<StationState> state);
  ~MqttSink() override;

  // Starts the broker's thread; false with `error` when the library cannot.
  bool Start(std::string& error);

  bool Block(const BlockRecord& block) override;
  bool Event(const EventRecord& event) override;
  bool Summary(const SummaryFigures& summary) override;
  // "offline" published, waited for a little, and the connection closed.
  bool End() override;

 private:
  void Run();
  void Publish(const std::string& topic, const std::string& payload, int qos, bool retain);
  void WaitBeforeRetry();
  static void OnConnect(mosquitto* client, void* self, int code);
  static void OnDisconnect(mosquitto* client, void* self, int code);
  static void OnPublish(mosquitto* client, void* self, int id);

  MqttTarget target_;
  bool blocks_;
  std::shared_ptr<StationState> state_;
  MqttQueue queue_;
  mosquitto* client_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  int retrySeconds_ = 1;
  int offlineId_ = -1;
  std::atomic<bool> offlineSent_{false};
  int64_t droppedSaid_ = 0;  // drops already reported as an event
  bool refusedSaid_ = false;
  char line_[512] = {};
};

}  // namespace quillon
