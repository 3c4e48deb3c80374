/*
 * Checks station options one at a time and later builds the outputs they ask for.
 * TakeStationOption parses a listen address or broker URL in full but stores only its text, so
 * StartStationOutputs parses it again when it needs the parts. Sinks are added in a fixed order:
 * JSON lines, state, HTTP, broker; the last two share the state that the second one fills.
 */
#include "tools/station_options.h"

#include <memory>

#include "tools/cli_numbers.h"
#include "app/program_info.h"
#include "tools/http_server.h"
#include "tools/json_lines_sink.h"
#include "tools/mqtt_sink.h"
#include "tools/station_http.h"
#include "tools/station_state.h"

namespace quillon {

bool TakeStationOption(int id, const char* value, StationOptions& options, std::string& problem) {
  switch (id) {
    case StationOptJson:
      options.Json = true;
      return true;
    case StationOptHttp: {
      std::string address;
      int port = 0;
      if (!ParseListenAddress(value, address, port, problem)) return false;
      options.Http = value;
      return true;
    }
    case StationOptMqtt: {
      MqttTarget target;
      if (!ParseMqttUrl(value, target, problem)) return false;
      options.Mqtt = value;
      return true;
    }
    case StationOptMqttAuth: {
      // Read now, so that a file others may read is refused before anything runs.
      MqttTarget target;
      if (!ReadMqttAuth(value, target, problem)) return false;
      options.MqttAuth = value;
      return true;
    }
    case StationOptMqttBlocks:
      options.MqttBlocks = true;
      return true;
    case StationOptAlarmNoSync: {
      long long seconds = 0;
      // 0 is refused because AlarmNoSyncSeconds uses it for "no alarm"; 86400 is one day.
      if (!ParseIntArg(value, seconds) || seconds < 1 || seconds > 86400) {
        problem = std::string("--alarm-no-sync needs a whole number of seconds from 1 to 86400, not '") +
                  value + "'";
        return false;
      }
      options.AlarmNoSyncSeconds = seconds;
      return true;
    }
    default:
      problem = "unknown option";
      return false;
  }
}

bool StartStationOutputs(const StationOptions& options, bool rows, bool summaryRows,
                         const char* formatName, StationOutputs& outputs, std::string& error) {
  if (options.Json && rows) {
    outputs.Add(std::make_unique<JsonLinesSink>(stdout, !summaryRows, summaryRows));
  }
  if (options.Http.empty() && options.Mqtt.empty()) return true;
  auto state = std::make_shared<StationState>(ProjectVersion(), "", formatName);
  // Added ahead of the broker sink, so the state already includes a record when that sink gets it.
  outputs.Add(std::make_unique<StationStateSink>(*state));
  if (!options.Http.empty()) {
    std::string address;
    int port = 0;
    // TakeStationOption stored this text only after the same parse succeeded, so the result is not
    // checked again.
    ParseListenAddress(options.Http, address, port, error);
    std::unique_ptr<HttpServer> server = MakeStationServer(state);
    // Started before it is wrapped and added, so a server that cannot listen is not handed to the
    // outputs.
    if (!server->Start(address, port, error)) return false;
    outputs.Add(std::make_unique<HttpServerSink>(std::move(server)));
  }
  if (!options.Mqtt.empty()) {
    MqttTarget target;
    ParseMqttUrl(options.Mqtt, target, error);
    if (!options.MqttAuth.empty() && !ReadMqttAuth(options.MqttAuth, target, error)) return false;
    auto sink = std::make_unique<MqttSink>(std::move(target), options.MqttBlocks, state);
    if (!sink->Start(error)) return false;
    outputs.Add(std::move(sink));
  }
  // StationStateSink has only a reference; this share keeps the state alive until the sinks are
  // destroyed.
  outputs.Keep(state);
  return true;
}

}  // namespace quillon
