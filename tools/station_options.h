#pragma once
// The monitor's station options and the outputs they start.

#include <string>

#include "tools/station_outputs.h"

namespace quillon {

// The options' numbers, added to the first number the program gives them.
inline constexpr int StationOptJson = 0;
inline constexpr int StationOptHttp = 1;
inline constexpr int StationOptMqtt = 2;
inline constexpr int StationOptMqttAuth = 3;
inline constexpr int StationOptMqttBlocks = 4;
inline constexpr int StationOptAlarmNoSync = 5;

// How often the station's state is worked out when --summary gives no interval.
inline constexpr long long StationSummarySeconds = 10;

struct StationOptions {
  bool Json = false;
  std::string Http;      // [ADDR:]PORT, empty: none
  std::string Mqtt;      // the broker's URL, empty: none
  std::string MqttAuth;  // the file holding user:password
  bool MqttBlocks = false;
  long long AlarmNoSyncSeconds = 0;  // 0: no alarm

  // Whether a sink needs the interval summaries without --summary.
  bool WantsSummaries() const { return !Mqtt.empty() || !Http.empty(); }
};

// Takes one option's value; false with `problem` (a usage message) when it is refused.
bool TakeStationOption(int id, const char* value, StationOptions& options, std::string& problem);

// Adds the sinks the options ask for to `outputs` and starts them (a server
// listening, a broker being reached). `rows`: standard output carries the
// rows (no --symbols -); `summaryRows`: --summary was given. False with
// `error` when one cannot start.
bool StartStationOutputs(const StationOptions& options, bool rows, bool summaryRows,
                         const char* formatName, StationOutputs& outputs, std::string& error);

}  // namespace quillon
