// The real orvanta-cli run as a process against the real orvanta-backend, signed in the way the
// desktop signs a session's agents in: a CLI session of the account, written to credentials.json.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json_read.h"
#include "net/http_server.h"
#include "platform/process.h"
#include "publishing_fixture.h"
#include "support/temp_dir.h"

namespace orvanta::cli::test {

using backend::test::Answer;
using backend::test::Backend;

struct CliRun {
  int exit = -1;
  std::string out;
  std::string err;
  Json line;  // the last line of standard output that parses as JSON; null when none does

  const Json& data() const { return line["data"]; }
  std::string code() const {
    const Json* e = json_member(line, "error");
    return e ? json_text(*e, "code") : "";
  }
  std::string message() const {
    const Json* e = json_member(line, "error");
    return e ? json_text(*e, "message") : "";
  }
};

using Vars = std::vector<std::pair<std::string, std::string>>;

// Runs orvanta-cli with exactly these variables (nothing inherited), standard input empty.
inline CliRun run_cli(const std::vector<std::string>& args, const Vars& vars) {
  platform::ProcessSpec spec;
  spec.program = ORVANTA_CLI_EXE;
  spec.args = args;
  std::vector<std::string> env;
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  spec.env = env;
  // A safety net for a hung program, not a measure: every run here answers in well under it.
  auto outcome = platform::run_process(spec, std::chrono::minutes(2));
  CliRun r;
  if (!outcome) {
    ADD_FAILURE() << outcome.error().message;
    return r;
  }
  EXPECT_FALSE(outcome->timed_out);
  r.exit = outcome->exit_code.value_or(-1);
  r.out = outcome->out;
  r.err = outcome->err;
  std::string_view rest = r.out;
  while (!rest.empty()) {
    if (rest.back() == '\n') rest.remove_suffix(1);
    auto nl = rest.rfind('\n');
    std::string_view last = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
    if (auto parsed = json_read_strict(last)) {
      r.line = *parsed;
      break;
    }
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(0, nl);
  }
  return r;
}

// A loopback server of the test's own: answers by `answer` and keeps every request it got.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<net::Response(const net::Request&)> answer) : fn(std::move(answer)) {
    net::ServerOptions o;
    o.max_body = 8 << 20;
    auto s = net::loopback_bind(o);
    if (!s) throw std::runtime_error(s.error().message);
    server = std::move(*s);
    server->serve([this](const net::Request& r) {
      {
        std::lock_guard lock(mu);
        got.push_back(r);
      }
      return fn(r);
    });
  }
  ~ScriptedServer() { server->stop(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
  std::vector<net::Request> requests() const {
    std::lock_guard lock(mu);
    return got;
  }

 private:
  std::function<net::Response(const net::Request&)> fn;
  std::unique_ptr<net::HttpServer> server;
  mutable std::mutex mu;
  std::vector<net::Request> got;
};

inline net::Response json_answer(unsigned status, const Json& body) {
  net::Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = body.dump();
  return r;
}

class CliFixture : public backend::test::PublishingFixture {
 protected:
  void SetUp() override {
    PublishingFixture::SetUp();
    sign_in_agents();
  }

  std::filesystem::path config() const { return folder.path() / "agent-auth"; }
  std::filesystem::path credentials_file() const { return config() / "credentials.json"; }

  // The session's agents signed in, as the page does it: a CLI session of the account, written
  // in the desktop's form.
  Json sign_in_agents() {
    auto s = b.call("POST", "/auth/cli/sessions", std::nullopt, token);
    if (s.status != 201) throw std::runtime_error(s.raw);
    Json creds{{"accessExpiresAt", unix_now_ms() + s.body["expiresIn"].get<std::uint64_t>() * 1000},
               {"accessToken", s.body["accessToken"]},
               {"apiUrl", b.base()},
               {"refreshToken", s.body["refreshToken"]},
               {"sessionId", s.body["session"]["id"]},
               {"user", {{"email", s.body["user"]["email"]}, {"id", s.body["user"]["id"]}}}};
    write_credentials(Json{{"profiles", {{"default", creds}}}, {"store", "file"}}.dump(2));
    agent = creds;
    return creds;
  }
  void write_credentials(const std::string& text) const {
    std::filesystem::create_directories(config());
    std::ofstream(credentials_file(), std::ios::binary | std::ios::trunc) << text;
    ::chmod(credentials_file().c_str(), 0600);
  }

  // The agent environment of a session, without a desktop: no panel unless given.
  Vars session_vars(const Vars& extra = {}) const {
    Vars v = {{"ORVANTA_CONFIG_DIR", config().string()},
              {"ORVANTA_PROFILE", "default"},
              {"ORVANTA_API_URL", b.base()},
              {"ORVANTA_OUTPUT", "json"},
              {"ORVANTA_SESSION_ID", "s0123456789ab"},
              {"ORVANTA_PROJECT_ID", project},
              {"HOME", folder.path().string()},
              {"TMPDIR", folder.path().string()}};
    for (const auto& [k, val] : extra) {
      std::erase_if(v, [&](const auto& p) { return p.first == k; });
      if (!val.empty()) v.emplace_back(k, val);
    }
    return v;
  }
  CliRun cli(const std::vector<std::string>& args, const Vars& extra = {}) const {
    return run_cli(args, session_vars(extra));
  }

  // A draft made through the client, for the commands that act on one.
  std::string draft(const std::string& title = "Launch") const {
    auto r = cli({"content", "create", "--title", title, "--body", "Hello", "--label=launch"});
    if (r.exit != 0) throw std::runtime_error(r.out + r.err);
    return r.data()["id"];
  }

  orvanta::testing::TempDir folder;
  Json agent;  // the agents' credentials as written
};

}  // namespace orvanta::cli::test
