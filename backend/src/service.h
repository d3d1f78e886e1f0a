// The service as one request handler: Host and origin checks and CORS, the endpoint groups,
// error answers, and the request log (method, path, status, time; never bodies, tokens or codes).
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"
#include "crypto.h"
#include "db.h"
#include "identity.h"
#include "media_store.h"
#include "net/http_server.h"
#include "outbox.h"
#include "platform_script.h"
#include "publisher.h"
#include "rate_limit.h"

namespace orvanta::backend {

class Service {
 public:
  Service(std::unique_ptr<Database> db, std::filesystem::path data_dir, std::unique_ptr<IdentityProvider> identity,
          std::FILE* log, PasswordHasher::Limits hashing = {}, std::uint64_t transfer_window_ms = 40000);
  // Makes the media folder; false (with a line on the log) when it can't be had.
  bool open_media();
  // What the server asks before reading a body: the limit of its own and where it goes.
  MediaStore& media_store() { return media; }
  // The answer to a body over its limit, from the request's head.
  net::Response too_large(const net::Request& head);
  // The names the service answers to once it listens on `host`:`port`: that host and the
  // loopback names, each with the port. Until then (and for any other Host) requests get 421,
  // so a foreign name resolved to this machine can't read its answers.
  void listen_names(const std::string& host, std::uint16_t port);
  net::Response handle(const net::Request& req);
  // Deletes expired tokens, codes and requests.
  void purge();
  // Writes one line to the log.
  void log_line(std::string_view line);
  // Starts sending publications, the stand-in platforms answering by `script` first; false
  // (with a line on the log) when the store can't be read.
  bool start_publisher(PlatformOutcomes script);
  // Stops sending and waits for the worker; also done when the service goes away.
  void stop_publisher();

 private:
  Reply dispatch(const net::Request& req, Call& call);
  net::Response answer(const net::Request& req, const ApiError* refusal);
  bool host_allowed(std::string_view host) const;

  std::FILE* log;
  std::mutex log_mu;
  std::unique_ptr<Database> db;
  std::filesystem::path data_dir;
  std::unique_ptr<IdentityProvider> identity;
  RateLimiter limits;
  PasswordHasher hasher;
  Outbox outbox;
  MediaStore media;
  Context ctx;
  std::vector<std::string> names;        // lower case, "<host>:<port>"; written before serving starts
  std::unique_ptr<Publisher> publisher;  // last: it stops before the store it writes goes away
};

// True for the page's origins: the window's own scheme and http://127.0.0.1 on any port.
bool origin_allowed(std::string_view origin);

}  // namespace orvanta::backend
