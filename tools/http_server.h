#pragma once
// The monitor's HTTP server: a few read-only routes on an embedded server
// (civetweb) with a fixed pool of worker threads, so that at most that many
// connections are served at once and the receiver's thread never waits for
// a client. A route's handler runs on a worker thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct mg_context;
struct mg_connection;

namespace quillon {

struct HttpReply {
  int Status = 200;
  std::string ContentType;
  std::string Body;
};

// [ADDR:]PORT as --http takes it: ADDR defaults to 127.0.0.1 (an IPv6 address
// in brackets); PORT 0 lets the system choose. False with `problem`.
bool ParseListenAddress(const std::string& text, std::string& address, int& port,
                        std::string& problem);

class HttpServer {
 public:
  static constexpr int MaxConnections = 16;

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // A GET (or HEAD) of exactly `path`; other methods get 405. Added before Start.
  void AddRoute(std::string path, std::function<HttpReply()> handler);

  // Listens on `address`:`port`; false with `error` (the port taken, ...).
  bool Start(const std::string& address, int port, std::string& error);
  void Stop();
  // The port listened on (the system's choice for port 0).
  int Port() const { return port_; }

 private:
  struct Route {
    std::string Path;
    std::function<HttpReply()> Handler;
  };
  static int Handle(mg_connection* connection, void* route);

  std::vector<std::unique_ptr<Route>> routes_;
  mg_context* context_ = nullptr;
  int port_ = 0;
};

}  // namespace quillon
