/*
 * Runs a small embedded web server that answers a set of exact paths, each by calling a handler
 * that builds the whole reply. Routes are collected first; Start then opens the port and gives
 * civetweb a pointer to each route, which its worker threads hand back to the static Handle. The
 * routes must therefore outlive the running server, so the destructor stops it before they are
 * freed. The parser at the top turns option text into the address and port that Start takes.
 */
#include "tools/http_server.h"

#include <civetweb.h>

#include <cstdlib>
#include <cstring>

namespace quillon {

// The last colon separates address from port: "8080" keeps the default address, "[::1]:80" gives
// "[::1]" and 80, while ":80" and an unbracketed "::1" are refused. `address` may be changed even
// on failure; `port` is written only on success.
bool ParseListenAddress(const std::string& text, std::string& address, int& port,
                        std::string& problem) {
  std::string portText = text;
  address = "127.0.0.1";
  const std::size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    address = text.substr(0, colon);
    portText = text.substr(colon + 1);
    const bool bracketed = address.size() > 2 && address.front() == '[' && address.back() == ']';
    if (address.empty() || (address.find(':') != std::string::npos && !bracketed)) {
      problem = "--http needs [ADDR:]PORT (an IPv6 address in brackets), not '" + text + "'";
      return false;
    }
  }
  char* end = nullptr;
  const long value = std::strtol(portText.c_str(), &end, 10);
  // strtol alone would accept "-0" and "+80", hence the sign checks. A number too large for long
  // comes back as LONG_MAX and fails the range check.
  if (portText.empty() || *end != '\0' || portText[0] == '-' || portText[0] == '+' || value < 0 ||
      value > 65535) {
    problem = "--http needs a port from 0 to 65535, not '" + portText + "'";
    return false;
  }
  port = static_cast<int>(value);
  return true;
}

HttpServer::HttpServer() { mg_init_library(0); }

HttpServer::~HttpServer() {
  Stop();
  mg_exit_library();
}

void HttpServer::AddRoute(std::string path, std::function<HttpReply()> handler) {
  // Held by pointer so that the address given to civetweb stays valid when the vector grows.
  routes_.push_back(std::make_unique<Route>(Route{std::move(path), std::move(handler)}));
}

// A non-zero return tells civetweb that the request has been answered.
int HttpServer::Handle(mg_connection* connection, void* data) {
  const Route& route = *static_cast<const Route*>(data);
  const mg_request_info* request = mg_get_request_info(connection);
  // The handler's pattern is exact ("$"), but a query string is not part of it.
  if (request->local_uri == nullptr || route.Path != request->local_uri) {
    mg_send_http_error(connection, 404, "Not Found");
    return 404;
  }
  const bool head = std::strcmp(request->request_method, "HEAD") == 0;
  if (!head && std::strcmp(request->request_method, "GET") != 0) {
    mg_response_header_start(connection, 405);
    mg_response_header_add(connection, "Allow", "GET, HEAD", -1);
    mg_response_header_add(connection, "Content-Length", "0", -1);
    mg_response_header_send(connection);
    return 405;
  }
  const HttpReply reply = route.Handler();
  mg_response_header_start(connection, reply.Status);
  mg_response_header_add(connection, "Content-Type", reply.ContentType.c_str(), -1);
  mg_response_header_add(connection, "Cache-Control", "no-store", -1);
  mg_response_header_add(connection, "Content-Length", std::to_string(reply.Body.size()).c_str(),
                         -1);
  mg_response_header_send(connection);
  // HEAD gets the Content-Length a GET would have, but no body.
  if (!head) mg_write(connection, reply.Body.data(), reply.Body.size());
  return reply.Status;
}

bool HttpServer::Start(const std::string& address, int port, std::string& error) {
  const std::string ports = address + ":" + std::to_string(port);
  const std::string threads = std::to_string(MaxConnections);
  // The array borrows the characters of `ports` and `threads`, so both must live until mg_start2
  // returns. Without keep-alive a connection ends with its reply and frees its worker.
  const char* options[] = {"listening_ports", ports.c_str(),
                           "num_threads", threads.c_str(),
                           // Waiting connections beyond the workers: a few, not a flood.
                           "connection_queue", "16",
                           "request_timeout_ms", "5000",
                           "max_request_size", "8192",
                           "enable_keep_alive", "no",
                           "enable_directory_listing", "no",
                           nullptr};
  mg_callbacks callbacks{};
  // Its log lines (a refused request) are not the monitor's.
  callbacks.log_message = [](const mg_connection*, const char*) { return 1; };
  mg_init_data init{};
  init.callbacks = &callbacks;
  init.configuration_options = options;
  unsigned code = 0;
  char text[256] = {};
  mg_error_data failure{&code, text, sizeof text};
  context_ = mg_start2(&init, &failure);
  if (context_ == nullptr) {
    error = "cannot listen on " + ports + " for --http: " + (text[0] != '\0' ? text : "failed");
    return false;
  }
  for (const auto& route : routes_) {
    mg_set_request_handler(context_, (route->Path + "$").c_str(), &HttpServer::Handle,
                           route.get());
  }
  mg_server_port listening[4] = {};
  const int count = mg_get_server_ports(context_, 4, listening);
  // With port 0 the real port is known only once the server listens.
  port_ = count > 0 ? listening[0].port : port;
  return true;
}

void HttpServer::Stop() {
  if (context_ != nullptr) mg_stop(context_);
  context_ = nullptr;
}

}  // namespace quillon
