/*
 * Publishes blocks, events and summaries to an MQTT broker. ParseMqttUrl and ReadMqttAuth fill the
 * target, Start prepares the client and launches the thread, and Block, Event and Summary only
 * turn records into JSON and put them in queue_. Run, on that thread, connects, drains the queue
 * while connected_ is set and turns mosquitto_loop, from which the library's callbacks come. End,
 * or else the destructor, sets stop_, wakes the thread and joins it after its last round.
 */
#include "tools/mqtt_sink.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/monitor_rows.h"
#include "tools/station_json.h"

namespace quillon {

namespace {

constexpr int KeepAliveSeconds = 30;
constexpr int MaxRetrySeconds = 30;
// How long the broker's thread waits in the library before it looks at the
// queue again: what the receiver hands on leaves within this (a block or an
// event half a second late is fine for a broker's readers), and the thread
// wakes twice a second, not ten times.
constexpr int LoopWaitMs = 500;
constexpr int OfflineWaitMs = 2000;

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// An event line on standard error from the broker's thread, as the monitor
// writes its own (one write per line).
void SayEvent(const char* word, const std::string& detail) {
  char time[40];
  FormatUtcTime(std::chrono::system_clock::now(), time, sizeof time);
  if (detail.empty()) {
    std::fprintf(stderr, "%s\t%s\n", time, word);
  } else {
    std::fprintf(stderr, "%s\t%s\t%s\n", time, word, detail.c_str());
  }
  std::fflush(stderr);
}

}  // namespace

bool ParseMqttUrl(const std::string& url, MqttTarget& target, std::string& problem) {
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
    target.Tls = false;
    target.Port = 1883;
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    target.Tls = true;
    target.Port = 8883;
  } else {
    problem = "--mqtt needs mqtt://HOST[:PORT][/PREFIX] or mqtts://..., not '" + url + "'";
    return false;
  }
  const std::size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  std::string prefix = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // Both are wildcards in MQTT subscriptions and not allowed in a topic that is published to.
  if (prefix.find_first_of("+#") != std::string::npos) {
    problem = "--mqtt: the topic prefix cannot hold + or #: '" + prefix + "'";
    return false;
  }
  std::string host = authority, port;
  // Brackets keep the colons of an IPv6 address apart from the one before the port.
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) {
      problem = "--mqtt: unclosed [ in '" + url + "'";
      return false;
    }
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') {
        problem = "--mqtt: bad address in '" + url + "'";
        return false;
      }
      port = authority.substr(close + 2);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || authority.find('@') != std::string::npos) {
    problem = "--mqtt needs a host (credentials only through --mqtt-auth), not '" + url + "'";
    return false;
  }
  // The host is not empty here, so neither is authority, and back() is valid. The second test
  // catches a colon with nothing after it, which would otherwise pass as the default port.
  if (!port.empty() || authority.back() == ':') {
    char* end = nullptr;
    // strtol would take leading spaces or a sign, so the first character must be a digit; a number
    // too large for long comes back as LONG_MAX and fails the range test.
    const long value = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || !std::isdigit(static_cast<unsigned char>(port[0])) ||
        value < 1 || value > 65535) {
      problem = "--mqtt: the port must be from 1 to 65535, not '" + port + "'";
      return false;
    }
    target.Port = static_cast<int>(value);
  }
  target.Host = host;
  target.Prefix = prefix.empty() ? "quillon/" + HostName() : prefix;
  return true;
}

bool ReadMqttAuth(const std::string& path, MqttTarget& target, std::string& problem) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    problem = "--mqtt-auth: cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  // The checks are made on the open descriptor, so they hold for the very file that is read, even
  // if the path leads elsewhere meanwhile.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    problem = "--mqtt-auth: " + path + " is not a file";
    return false;
  }
  if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    problem = "--mqtt-auth: " + path + " may be read by others (mode " + mode +
              "); it holds a password: chmod 600 " + path;
    return false;
  }
  std::string text;
  char buffer[1024];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  const std::string line = text.substr(0, text.find_first_of("\r\n"));
  // Split at the first colon, so a password may hold colons but a user may not: a:b:c gives user a
  // and password b:c. An empty password passes, an empty user does not.
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) {
    problem = "--mqtt-auth: the first line of " + path + " must be user:password";
    return false;
  }
  target.User = line.substr(0, colon);
  target.Password = line.substr(colon + 1);
  return true;
}

MqttSink::MqttSink(MqttTarget target, bool blocks, std::shared_ptr<StationState> state)
    : target_(std::move(target)), blocks_(blocks), state_(std::move(state)) {
  if (state_) state_->SetMqtt(true, false);
}

MqttSink::~MqttSink() {
  {
    // Set under the mutex WaitBeforeRetry waits on, so that the wake cannot fall between its look
    // at stop_ and its sleep.
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // After End the thread is already joined. The client is destroyed only after the join, since Run
  // uses it to its last line.
  if (thread_.joinable()) thread_.join();
  if (client_ != nullptr) mosquitto_destroy(client_);
  mosquitto_lib_cleanup();
}

bool MqttSink::Start(std::string& error) {
  mosquitto_lib_init();
  // A broker drops the older of two clients with the same id; the process id keeps two processes
  // on one host apart.
  const std::string id = "quillon-" + HostName() + "-" + std::to_string(::getpid());
  client_ = mosquitto_new(id.c_str(), true, this);
  if (client_ == nullptr) {
    error = std::string("--mqtt: cannot make a client: ") + std::strerror(errno);
    return false;
  }
  mosquitto_connect_callback_set(client_, &MqttSink::OnConnect);
  mosquitto_disconnect_callback_set(client_, &MqttSink::OnDisconnect);
  mosquitto_publish_callback_set(client_, &MqttSink::OnPublish);
  const std::string status = target_.Prefix + "/status";
  // The library needs the will before it connects. The 7 is the length of "offline"; it is
  // retained, so later subscribers see it too.
  int rc = mosquitto_will_set(client_, status.c_str(), 7, "offline", 1, true);
  if (rc == MOSQ_ERR_SUCCESS && !target_.User.empty()) {
    rc = mosquitto_username_pw_set(client_, target_.User.c_str(), target_.Password.c_str());
  }
  if (rc == MOSQ_ERR_SUCCESS && target_.Tls) {
    // The system's certificate authorities.
    rc = mosquitto_tls_set(client_, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    error = std::string("--mqtt: ") + mosquitto_strerror(rc);
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void MqttSink::OnConnect(mosquitto* /*client*/, void* data, int code) {
  auto* self = static_cast<MqttSink*>(data);
  if (code != 0) {
    // Refused (a wrong password, a client not allowed): said once, tried again.
    if (!self->refusedSaid_) {
      std::fprintf(stderr, "quillon-monitor: the MQTT broker %s:%d refused the connection: %s\n",
                   self->target_.Host.c_str(), self->target_.Port, mosquitto_connack_string(code));
      self->refusedSaid_ = true;
    }
    return;
  }
  self->refusedSaid_ = false;
  // Only an accepted connection resets the wait; a refused one lets it go on doubling.
  self->retrySeconds_ = 1;
  self->connected_ = true;
  if (self->state_) self->state_->SetMqtt(true, true);
  self->Publish(self->target_.Prefix + "/status", "online", 1, true);
  SayEvent("mqtt-connected", EscapeEventText(self->target_.Host) + ":" +
                                 std::to_string(self->target_.Port));
}

void MqttSink::OnDisconnect(mosquitto* /*client*/, void* data, int /*code*/) {
  auto* self = static_cast<MqttSink*>(data);
  // Run also calls this directly after a failed loop, so the exchange lets a loss be told once,
  // whichever call comes first. During a wanted stop no event is written.
  if (self->connected_.exchange(false)) {
    if (self->state_) self->state_->SetMqtt(true, false);
    if (!self->stop_) {
      SayEvent("mqtt-lost", EscapeEventText(self->target_.Host) + ":" +
                                std::to_string(self->target_.Port));
    }
  }
}

void MqttSink::OnPublish(mosquitto* /*client*/, void* data, int id) {
  auto* self = static_cast<MqttSink*>(data);
  if (id == self->offlineId_) self->offlineSent_ = true;
}

void MqttSink::Publish(const std::string& topic, const std::string& payload, int qos,
                       bool retain) {
  mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                    payload.data(), qos, retain);
}

void MqttSink::WaitBeforeRetry() {
  // Sleeps 1, 2, 4, 8, 16, then 30 seconds at each further failure in a row; stop_ ends the sleep
  // at once.
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, std::chrono::seconds(retrySeconds_), [this] { return stop_.load(); });
  retrySeconds_ = std::min(retrySeconds_ * 2, MaxRetrySeconds);
}

void MqttSink::Run() {
  const std::string blocksTopic = target_.Prefix + "/blocks";
  const std::string stateTopic = target_.Prefix + "/state";
  const std::string eventsTopic = target_.Prefix + "/events";
  std::vector<MqttQueue::Message> waiting;
  // Hands what waits to the library, and says what was lost meanwhile.
  const auto drain = [&] {
    // Read before the queue is emptied: a drop that comes in between is reported next time.
    const int64_t dropped = queue_.Dropped();
    queue_.TakeAll(waiting);
    for (const MqttQueue::Message& message : waiting) {
      switch (message.Type) {
        case MqttQueue::Kind::Block: Publish(blocksTopic, message.Payload, 0, false); break;
        case MqttQueue::Kind::State: Publish(stateTopic, message.Payload, 1, true); break;
        case MqttQueue::Kind::Event: Publish(eventsTopic, message.Payload, 1, false); break;
      }
    }
    if (dropped > droppedSaid_) {
      // Said once the broker has the rest: how many were lost while it was away.
      const std::string count = std::to_string(dropped - droppedSaid_);
      char time[40];
      FormatUtcTime(std::chrono::system_clock::now(), time, sizeof time);
      nlohmann::ordered_json event = {{"type", "event"}, {"time", time},
                                      {"event", "mqtt-dropped"}, {"detail", count}};
      // Published directly rather than through queue_, where a full queue could drop the report
      // itself.
      Publish(eventsTopic, JsonText(event), 1, false);
      SayEvent("mqtt-dropped", count);
      droppedSaid_ = dropped;
    }
  };
  bool socket = false;
  bool first = true;
  for (;;) {
    if (stop_) break;
    if (!socket) {
      // mosquitto_reconnect uses the address given to mosquitto_connect, so it serves only after
      // one connect has succeeded.
      const int rc = first ? mosquitto_connect(client_, target_.Host.c_str(), target_.Port,
                                               KeepAliveSeconds)
                           : mosquitto_reconnect(client_);
      if (rc != MOSQ_ERR_SUCCESS) {
        WaitBeforeRetry();
        continue;
      }
      first = false;
      socket = true;
    }
    // connected_ becomes true in OnConnect, inside mosquitto_loop, so a socket alone is not
    // enough: the broker may still refuse.
    if (connected_) drain();
    const int rc = mosquitto_loop(client_, LoopWaitMs, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
      socket = false;
      OnDisconnect(client_, this, rc);
      WaitBeforeRetry();
    }
  }
  // The end: what waits, "offline" in place of the will, then a clean disconnection.
  if (connected_) {
    drain();
    offlineId_ = -1;
    int id = 0;
    // A clean disconnection keeps the broker from sending the will, so "offline" is published
    // here. Its acknowledgement is read in the loop below, after offlineId_ is set, and OnPublish
    // then ends the wait.
    if (mosquitto_publish(client_, &id, (target_.Prefix + "/status").c_str(), 7, "offline", 1,
                          true) == MOSQ_ERR_SUCCESS) {
      offlineId_ = id;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(OfflineWaitMs);
      while (!offlineSent_ && std::chrono::steady_clock::now() < until &&
             mosquitto_loop(client_, LoopWaitMs, 1) == MOSQ_ERR_SUCCESS) {
      }
    }
    mosquitto_disconnect(client_);
    mosquitto_loop(client_, LoopWaitMs, 1);
  }
}

bool MqttSink::Block(const BlockRecord& block) {
  if (!blocks_) return true;
  const int length = FormatBlockJson(line_, sizeof line_, block);
  // Only a text shorter than line_ is queued, so it also fits the 512 bytes reserved in a queue
  // slot; any other block is skipped and the call still returns true.
  if (length > 0 && static_cast<std::size_t>(length) < sizeof line_) {
    queue_.Put(MqttQueue::Kind::Block, std::string_view(line_, static_cast<std::size_t>(length)));
  }
  return true;
}

bool MqttSink::Event(const EventRecord& event) {
  queue_.Put(MqttQueue::Kind::Event, JsonText(EventJson(event)));
  return true;
}

bool MqttSink::Summary(const SummaryFigures& summary) {
  nlohmann::ordered_json state = nlohmann::ordered_json::object();
  state["time"] = summary.Time != nullptr ? summary.Time : "";
  if (state_) {
    const StationSnapshot snapshot = state_->Take();
    state["device"] = snapshot.Device;
    state["format"] = snapshot.Format;
    state["input"] = snapshot.InputUp ? "up" : "down";
  }
  nlohmann::ordered_json figures = SummaryJson(summary);
  // Taken out before the merge, so that it cannot overwrite the time set above or add a type.
  figures.erase("type");
  figures.erase("time");
  state.update(figures);
  state["mqtt_dropped_total"] = queue_.Dropped();
  queue_.Put(MqttQueue::Kind::State, JsonText(state));
  return true;
}

bool MqttSink::End() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // One last round for what waits, then "offline".
  if (thread_.joinable()) thread_.join();
  return true;
}

}  // namespace quillon
