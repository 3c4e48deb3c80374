#pragma once
// --http: GET /metrics (OpenMetrics) and GET /status (JSON) from the station's
// state, on the monitor's HTTP server.

#include <memory>
#include <string>

#include "tools/http_server.h"
#include "tools/station_state.h"

namespace quillon {

// The server with the station's routes; more routes may be added before Start.
std::unique_ptr<HttpServer> MakeStationServer(std::shared_ptr<const StationState> state);

// The sink that holds the server for the run: it serves until the sink goes.
class HttpServerSink : public OutputSink {
 public:
  explicit HttpServerSink(std::unique_ptr<HttpServer> server) : server_(std::move(server)) {}
  bool Block(const BlockRecord& /*block*/) override { return true; }

 private:
  std::unique_ptr<HttpServer> server_;
};

}  // namespace quillon
