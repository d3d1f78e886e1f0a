// The service as one request handler: origin checks and CORS, the endpoint groups, error
// answers, and the request log (method, path, status, time; never bodies, tokens or codes).
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "context.h"
#include "db.h"
#include "identity.h"
#include "net/http_server.h"
#include "rate_limit.h"

namespace orvanta::backend {

class Service {
 public:
  Service(std::unique_ptr<Database> db, std::filesystem::path data_dir, std::unique_ptr<IdentityProvider> identity,
          std::FILE* log);
  net::Response handle(const net::Request& req);
  // Deletes expired tokens, codes and requests.
  void purge();
  // Writes one line to the log.
  void log_line(std::string_view line);

 private:
  net::Response dispatch(const net::Request& req, Call& call);

  std::unique_ptr<Database> db;
  std::filesystem::path data_dir;
  std::unique_ptr<IdentityProvider> identity;
  RateLimiter limits;
  Context ctx;
  std::FILE* log;
  std::mutex log_mu;
};

// True for the page's origins: the window's own scheme and http://127.0.0.1 on any port.
bool origin_allowed(std::string_view origin);

}  // namespace orvanta::backend
