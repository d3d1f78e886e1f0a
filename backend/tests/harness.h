// Runs a real orvanta-backend on a free loopback port with a data folder of its own, and talks
// to it over HTTP with the project's libcurl client.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "support/eventually.h"

namespace orvanta::backend::test {

struct Answer {
  long status = 0;
  Json body;        // null when the body is not JSON
  std::string raw;  // the body as sent
  std::vector<std::pair<std::string, std::string>> headers;

  std::optional<std::string> header(std::string_view name) const;
  std::string error() const {
    return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : "";
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

class Backend {
 public:
  // A fresh data folder; the service is started at once, with `args` after its own.
  explicit Backend(std::vector<std::string> args = {});
  ~Backend();
  Backend(const Backend&) = delete;

  void start();
  // The arguments added for the next start (a platform script, …).
  void set_args(std::vector<std::string> args) { extra = std::move(args); }
  // A file in the test's folder (outside the data folder), for scripts handed to the service.
  std::filesystem::path write_file(const std::string& name, const std::string& text) const;
  void stop();  // SIGTERM and wait; the data folder stays

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  const std::filesystem::path& data() const { return data_dir; }
  // Everything the service wrote to standard error so far.
  std::string log() const;

  Answer call(const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt,
              const std::string& token = "", const Headers& headers = {}) const;
  // The body sent as it is.
  Answer call_raw(const std::string& method, const std::string& path, const std::string& body,
                  const std::string& token = "", const Headers& headers = {}) const;

  // Registers and signs in; answers the session answer.
  Json sign_up(const std::string& email, const std::string& password = "correct horse 1");
  Json sign_in(const std::string& email, const std::string& password = "correct horse 1");

  // Runs one statement on the service's database file (to move clocks of stored records).
  void sql(const std::string& statement) const;
  // The messages in the outbox, oldest first.
  std::vector<std::string> outbox() const;
  // The outbox once it holds at least `n` messages (it is filed after the answer), or as it is
  // after 10 seconds.
  std::vector<std::string> outbox_wait(std::size_t n) const;
  // The service's process id, for reading its memory from /proc.
  int process_id() const { return pid; }
  int listen_port() const { return port; }

 private:
  std::filesystem::path root;
  std::filesystem::path data_dir;
  std::vector<std::string> extra;
  int pid = -1;
  int port = 0;
};

using orvanta::testing::eventually;

// One HTTP/1.1 request on a connection of its own from the loopback address `source`
// (127.0.0.2 and up are loopback too), so the service sees a peer of that address.
Answer call_from(const std::string& source, int port, const std::string& method, const std::string& path,
                 const std::string& body, const Headers& headers = {});

// base64url(SHA-256(verifier)): the S256 challenge a client sends for this verifier.
std::string s256(const std::string& verifier);
std::string random_verifier();

}  // namespace orvanta::backend::test
