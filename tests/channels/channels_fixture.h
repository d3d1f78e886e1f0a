// What the channel tests share: a scripted stand-in of the backend service on loopback that
// keeps every request it got, and a channel token store over the real keyring (scripts/test
// starts gnome-keyring in a D-Bus session of its own; without one the tests are skipped) with a
// keyring service, user and bearer of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/random.h"
#include "channels/store.h"
#include "net/http_server.h"
#include "support/temp_dir.h"

namespace orvanta::testing {

struct Seen {
  std::string method;
  std::string target;
  std::string authorization;
  Json body;
};

class ScriptedBackend {
 public:
  using Script = std::function<net::Response(const Seen&)>;

  ScriptedBackend() {
    auto bound = net::loopback_bind();
    if (!bound) return;
    server = std::move(*bound);
    server->serve([this](const net::Request& r) { return handle(r); });
    origin = "http://127.0.0.1:" + std::to_string(server->port());
  }
  ~ScriptedBackend() {
    if (server) server->stop();
  }

  // The answer to every later request for `target` (a POST's path, or "/auth/me").
  void on(const std::string& target, Script script) {
    std::lock_guard lock(mu);
    scripts[target] = std::move(script);
  }
  // The same answer every time.
  void answer(const std::string& target, unsigned status, Json body) {
    on(target, [status, body](const Seen&) { return json_response(status, body); });
  }

  std::vector<Seen> seen(const std::string& target) const {
    std::lock_guard lock(mu);
    std::vector<Seen> out;
    for (const auto& s : log)
      if (s.target == target) out.push_back(s);
    return out;
  }
  std::vector<Seen> all() const {
    std::lock_guard lock(mu);
    return log;
  }

  static net::Response json_response(unsigned status, const Json& body) {
    net::Response res;
    res.status = status;
    res.headers.emplace_back("Content-Type", "application/json");
    res.body = body.dump();
    return res;
  }

  // The id /auth/me answers unless scripted otherwise.
  void set_me(std::string id) {
    std::lock_guard lock(mu);
    me = std::move(id);
  }

  std::string origin;

 private:
  net::Response handle(const net::Request& r) {
    Seen s{r.method, r.target, r.header("Authorization").value_or(""), Json()};
    if (auto parsed = json_read_strict(r.body)) s.body = std::move(*parsed);
    Script script;
    std::string id;
    {
      std::lock_guard lock(mu);
      log.push_back(s);
      if (auto it = scripts.find(r.target); it != scripts.end()) script = it->second;
      id = me;
    }
    if (script) return script(s);
    if (r.target == "/auth/me") return json_response(200, Json{{"id", id}, {"email", "me@example.com"}});
    return json_response(200, Json{{"ok", true}});
  }

  std::unique_ptr<net::HttpServer> server;
  mutable std::mutex mu;
  std::map<std::string, Script> scripts;
  std::vector<Seen> log;
  std::string me = "user-1";
};

class ChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
    ASSERT_FALSE(backend.origin.empty());
    backend.set_me(user);
    store = make_store(backend.origin);
  }
  void TearDown() override {
    if (!store) return;
    for (const auto& [kind, id] : written) (void)channels_entry_delete(*store, user, kind, id);
  }

  std::shared_ptr<ChannelTokenStore> make_store(const std::string& origin) {
    return std::make_shared<ChannelTokenStore>(origin, refused_file(), platform::SecretStore(service),
                                               std::make_shared<BackendTransport>());
  }
  std::filesystem::path refused_file() const { return tmp.path() / "data" / "channels-refused.json"; }

  // Records written here or by the code under test; the test's clean-up deletes them.
  void track(EntryKind kind, const std::string& id) { written.emplace_back(kind, id); }
  void put_connection(const std::string& id, Connection c) {
    track(EntryKind::Connection, id);
    ASSERT_TRUE(channels_store_connection(*store, user, id, c));
  }
  void put_destination(const std::string& id, Destination d) {
    track(EntryKind::Destination, id);
    ASSERT_TRUE(channels_store_destination(*store, user, id, d));
  }
  // A connection record with tokens of the test's own, expiring `in_ms` from now (none: never).
  Connection connection(const std::string& provider, std::optional<std::int64_t> in_ms,
                        std::optional<std::string> refresh = std::nullopt) const {
    Connection c;
    c.provider = provider;
    c.access_token = "access-" + random_hex(12);
    c.refresh_token = std::move(refresh);
    if (in_ms) c.expires_at = static_cast<std::uint64_t>(static_cast<std::int64_t>(unix_now_ms()) + *in_ms);
    c.stored_at = unix_now_ms();
    return c;
  }

  TempDir tmp;
  ScriptedBackend backend;
  std::string service = "app.orvanta.channels.test-" + random_hex(6);
  std::string user = "user-" + random_hex(6);
  std::string bearer = "bearer-" + random_hex(16);
  std::shared_ptr<ChannelTokenStore> store;
  std::vector<std::pair<EntryKind, std::string>> written;
};

}  // namespace orvanta::testing
