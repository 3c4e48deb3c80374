/*
 * Builds the server whose two routes copy a new snapshot out of the state on each request; each
 * handler holds a share of the state, which keeps it alive.
 */
#include "tools/station_http.h"

#include "tools/station_json.h"

namespace quillon {

std::unique_ptr<HttpServer> MakeStationServer(std::shared_ptr<const StationState> state) {
  auto server = std::make_unique<HttpServer>();
  server->AddRoute("/metrics", [state] {
    return HttpReply{200, "application/openmetrics-text; version=1.0.0; charset=utf-8",
                     MetricsText(state->Take())};
  });
  server->AddRoute("/status", [state] {
    return HttpReply{200, "application/json", JsonText(StatusJson(state->Take())) + "\n"};
  });
  return server;
}

}  // namespace quillon
