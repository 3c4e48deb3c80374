#include "tools/station_options.h"

#include <memory>

#include "tools/cli_numbers.h"
#include "tools/json_lines_sink.h"

namespace quillon {

bool TakeStationOption(int id, const char* value, StationOptions& options, std::string& problem) {
  switch (id) {
    case StationOptJson:
      options.Json = true;
      return true;
    case StationOptHttp:
      options.Http = value;
      return true;
    case StationOptMqtt:
      options.Mqtt = value;
      return true;
    case StationOptMqttAuth:
      options.MqttAuth = value;
      return true;
    case StationOptMqttBlocks:
      options.MqttBlocks = true;
      return true;
    case StationOptAlarmNoSync: {
      long long seconds = 0;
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
                         const char* /*formatName*/, StationOutputs& outputs,
                         std::string& /*error*/) {
  if (options.Json && rows) {
    outputs.Add(std::make_unique<JsonLinesSink>(stdout, !summaryRows, summaryRows));
  }
  return true;
}

}  // namespace quillon
