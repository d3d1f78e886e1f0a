// A stand-in update service on the loopback address: each path answers what the test put there
// (404 otherwise), and every request's path is kept.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_server.h"

namespace orvanta::testing {

// Routes are kept in a map keyed by the full request target, and a handler that captures `this`
// looks them up. The handler shares `routes` and `seen` with the test's own calls, so both sides
// take `mu` around them.
class UpdateServer {
 public:
  UpdateServer() {
    auto bound = net::loopback_bind();
    EXPECT_TRUE(bound.has_value()) << (bound ? "" : bound.error().message);
    // Without a bound socket `server` stays null, so the members that use it test it first and the
    // port reads as 0.
    if (!bound) return;
    server = std::move(*bound);
    server->serve([this](const net::Request& r) {
      std::lock_guard lock(mu);
      // Recorded before the lookup, so a request answered with 404 shows up in requests() too.
      seen.push_back(r.target);
      auto it = routes.find(r.target);
      if (it == routes.end()) return net::Response::empty(404);
      return it->second;
    });
  }
  ~UpdateServer() {
    // The handler uses `routes`, `seen` and `mu` through `this`, so serving is stopped before the
    // members go.
    if (server) server->stop();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server ? server->port() : 0); }
  std::uint16_t port() const { return server ? server->port() : 0; }

  void put(const std::string& path, net::Response response) {
    std::lock_guard lock(mu);
    // A second put on the same path replaces the first answer, which lets a test change a route
    // midway.
    routes[path] = std::move(response);
  }
  void put_json(const std::string& path, const std::string& body) {
    net::Response r;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = body;
    put(path, std::move(r));
  }
  void put_redirect(const std::string& path, const std::string& location) {
    net::Response r;
    r.status = 302;
    r.headers.emplace_back("Location", location);
    put(path, std::move(r));
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu);
    return seen;
  }

 private:
  mutable std::mutex mu;
  std::map<std::string, net::Response> routes;
  std::vector<std::string> seen;
  std::unique_ptr<net::HttpServer> server;
};

}  // namespace orvanta::testing
