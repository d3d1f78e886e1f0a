// A test host for `orvanta-agent host`: starts the real program as the desktop does (a cleared
// environment, piped streams, its own process group), writes its init line and commands, reads
// every line it writes, and answers its host requests through a handler the test sets.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/child.h"

namespace orvanta::agent::testing {

using namespace std::chrono_literals;

// A folder of its own for one test, removed at the end.
struct HostTempDir {
  std::filesystem::path path;
  HostTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvanta-agent-XXXXXX").string();
    if (char* p = ::mkdtemp(tmpl.data())) path = p;
  }
  ~HostTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// What a host request handler answers: a result, an error, or nothing yet (the test answers
// later with `answer`).
struct HostReply {
  enum Kind { Result, Error, Later } kind = Result;
  Json result;
  std::string code;
  std::string message;
  static HostReply ok(Json v) { return {Result, std::move(v), {}, {}}; }
  static HostReply error(std::string code, std::string message) {
    return {Error, nullptr, std::move(code), std::move(message)};
  }
  static HostReply later() { return {Later, nullptr, {}, {}}; }
};

class HostAgent {
 public:
  // The requests' default answers: the key for every cred.read, allow for every policy.decide.
  std::function<HostReply(const Json&)> on_request = [](const Json& req) {
    std::string op = req.value("op", "");
    if (op == "cred.read") return HostReply::ok({{"type", "api_key"}, {"key", "sk-test-key-1234"}});
    if (op == "policy.decide") return HostReply::ok({{"decision", "allow"}});
    if (op == "taint.report") return HostReply::ok({{"newly", true}});
    return HostReply::error("unknown_op", "Unknown request: " + op);
  };

  // Starts `orvanta-agent <mode>` with HOME in `home` and the extra NAME=value entries.
  static std::unique_ptr<HostAgent> start(const std::filesystem::path& home, std::vector<std::string> env_extra = {},
                                          const std::string& mode = "host") {
    std::unique_ptr<HostAgent> a(new HostAgent());
    platform::ChildSpec spec;
    spec.program = ORVANTA_AGENT_EXE;
    spec.args = {mode};
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    for (auto& e : env_extra) env.push_back(std::move(e));
    spec.env = env;
    spec.cwd = home;
    auto child = platform::Child::start(spec);
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    if (!child) return nullptr;
    a->child = std::move(*child);
    a->out_thread = std::thread([p = a.get()] { p->read_out(); });
    a->err_thread = std::thread([p = a.get()] { p->read_err(); });
    return a;
  }

  ~HostAgent() {
    {
      std::lock_guard lk(mu);
      closing = true;
    }
    cv.notify_all();
    if (child) {
      child->close_stdin();
      if (!child->wait_for(3s)) child->kill();
    }
    if (out_thread.joinable()) out_thread.join();
    if (err_thread.joinable()) err_thread.join();
  }

  void send(const Json& line) { ASSERT_TRUE(child->write_line(line.dump())); }
  void send_raw(const std::string& text) { ASSERT_TRUE(child->write_all(text)); }

  // A command with the next id; waits for its ack (null after `limit`).
  Json command(const std::string& op, Json params = Json::object()) {
    std::string id = "c-" + std::to_string(++next_command);
    params["t"] = "cmd";
    params["id"] = id;
    params["op"] = op;
    send(params);
    auto ack = wait_line([&](const Json& l) { return l.value("t", "") == "ack" && l.value("id", "") == id; }, 20s);
    return ack ? *ack : Json();
  }

  // The first line (from the start) that matches, waiting up to `limit`.
  std::optional<Json> wait_line(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lk(mu);
    std::optional<Json> found;
    cv.wait_for(lk, limit, [&] {
      for (const Json& l : lines)
        if (match(l)) {
          found = l;
          return true;
        }
      return out_ended;
    });
    if (!found)
      for (const Json& l : lines)
        if (match(l)) found = l;
    return found;
  }

  // Every turn event of every "events" line so far, in order.
  std::vector<Json> events() {
    std::lock_guard lk(mu);
    std::vector<Json> out;
    for (const Json& l : lines)
      if (l.value("t", "") == "ev" && l.value("kind", "") == "events" && l["events"].is_array())
        for (const Json& e : l["events"]) out.push_back(e);
    return out;
  }

  // The nth event of that type (0 = the first), waiting up to `limit`.
  std::optional<Json> wait_event(const std::string& type, std::size_t nth = 0, std::chrono::milliseconds limit = 20s) {
    std::optional<Json> found;
    wait_line(
        [&](const Json&) {
          std::size_t seen = 0;
          for (const Json& l : lines)
            if (l.value("t", "") == "ev" && l.value("kind", "") == "events" && l["events"].is_array())
              for (const Json& e : l["events"])
                if (e.value("type", "") == type && seen++ == nth) {
                  found = e;
                  return true;
                }
          return false;
        },
        limit);
    return found;
  }

  // The last snapshot line written so far, after waiting for the nth (0 = the first).
  std::optional<Json> wait_snapshot(std::size_t nth = 0, std::chrono::milliseconds limit = 20s) {
    std::optional<Json> found;
    wait_line(
        [&](const Json&) {
          std::size_t seen = 0;
          for (const Json& l : lines)
            if (l.value("t", "") == "ev" && l.value("kind", "") == "snapshot" && seen++ == nth) {
              found = l;
              return true;
            }
          return false;
        },
        limit);
    return found;
  }

  std::vector<Json> all_lines() {
    std::lock_guard lk(mu);
    return lines;
  }
  std::vector<Json> requests(const std::string& op) {
    std::lock_guard lk(mu);
    std::vector<Json> out;
    for (const Json& r : reqs)
      if (r.value("op", "") == op) out.push_back(r);
    return out;
  }
  // Waits until `count` requests of `op` have come in.
  std::optional<Json> wait_request(const std::string& op, std::size_t count = 1,
                                   std::chrono::milliseconds limit = 20s) {
    std::unique_lock lk(mu);
    std::optional<Json> found;
    cv.wait_for(lk, limit, [&] {
      std::size_t n = 0;
      for (const Json& r : reqs)
        if (r.value("op", "") == op && ++n == count) {
          found = r;
          return true;
        }
      return out_ended;
    });
    return found;
  }
  std::vector<std::string> cancelled() {
    std::lock_guard lk(mu);
    return cancels;
  }
  // Answers a request that the handler left for later.
  void answer(const std::string& id, const HostReply& r) { send(res_line(id, r)); }

  std::string stderr_text() {
    std::lock_guard lk(mu);
    return err;
  }
  // Waits for the end of the program; none while it still runs after `limit`.
  std::optional<platform::ChildExit> wait_exit(std::chrono::milliseconds limit) { return child->wait_for(limit); }
  platform::Child& process() { return *child; }
  // From now on nothing more of the program's output is read, as from a desktop that hangs.
  void stall() {
    std::lock_guard lk(mu);
    stalled = true;
  }

 private:
  HostAgent() = default;

  static Json res_line(const std::string& id, const HostReply& r) {
    if (r.kind == HostReply::Error)
      return {{"t", "res"}, {"id", id}, {"ok", false}, {"error", {{"code", r.code}, {"message", r.message}}}};
    return {{"t", "res"}, {"id", id}, {"ok", true}, {"result", r.result}};
  }

  void read_out() {
    platform::LineReader reader(child->stdout_fd(), 256 * 1024);
    for (;;) {
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return !stalled || closing; });
        if (stalled) break;
      }
      auto line = reader.next();
      if (!line) break;
      Json j = Json::parse(*line, nullptr, false);
      if (!j.is_object()) {
        ADD_FAILURE() << "a line that isn't a JSON object: " << *line;
        continue;
      }
      std::string t = j.value("t", "");
      if (t == "req") {
        {
          std::lock_guard lk(mu);
          reqs.push_back(j);
        }
        cv.notify_all();
        HostReply r = on_request(j);
        if (r.kind != HostReply::Later) (void)child->write_line(res_line(j.value("id", ""), r).dump());
        continue;
      }
      std::lock_guard lk(mu);
      if (t == "cancel") cancels.push_back(j.value("id", ""));
      lines.push_back(std::move(j));
      cv.notify_all();
    }
    std::lock_guard lk(mu);
    out_ended = true;
    cv.notify_all();
  }

  void read_err() {
    platform::LineReader reader(child->stderr_fd(), 8 * 1024);
    while (auto line = reader.next()) {
      std::lock_guard lk(mu);
      err += *line + "\n";
    }
  }

  std::unique_ptr<platform::Child> child;
  std::thread out_thread;
  std::thread err_thread;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Json> lines;
  std::vector<Json> reqs;
  std::vector<std::string> cancels;
  std::string err;
  bool out_ended = false;
  bool stalled = false;  // stall(): output no longer read
  bool closing = false;
  int next_command = 0;
};

// An init line as the desktop writes it, for a session folder and a database in `dir`, with
// one custom provider "ov-fake" (OpenAI chat completions at `base_url`) chosen as the model.
inline Json host_init_line(const std::filesystem::path& dir, const std::string& base_url,
                           Json settings = Json::object()) {
  Json s = {{"backgroundWaitMs", 20000}, {"lastExit", "clean"}, {"shutdownMs", 2000}, {"stepLimit", 50}};
  for (auto it = settings.begin(); it != settings.end(); ++it) s[it.key()] = it.value();
  std::filesystem::create_directories(dir / "session");
  Json model = {{"provider", "ov-fake"}, {"model", "m1"}};
  return {{"t", "init"},
          {"v", 1},
          {"sessionId", "s1"},
          {"agentId", "a1"},
          {"sessionDir", (dir / "session").string()},
          {"storagePath", (dir / "session" / ".orvanta" / "agents" / "a1" / "agent.sqlite").string()},
          {"skillsDir", (dir / "skills").string()},
          {"personalDir", (dir / "agent").string()},
          {"projectDir", nullptr},
          {"sharedDir", nullptr},
          {"brand",
           {{"id", "p1"},
            {"name", "Fernhill"},
            {"description", "Tea"},
            {"audience", "all"},
            {"voice", "warm"},
            {"website", "https://fernhill.example"}}},
          {"model", model},
          {"sideModel", model},
          {"providers", Json::array({{{"id", "ov-fake"},
                                      {"name", "Fake"},
                                      {"api", "openai-completions"},
                                      {"baseUrl", base_url},
                                      {"models", Json::array({{{"id", "m1"},
                                                               {"name", "M1"},
                                                               {"contextWindow", 128000},
                                                               {"maxTokens", 4096},
                                                               {"reasoning", false},
                                                               {"input", Json::array({"text"})}}})}}})},
          {"shellEnv", {{"PATH", "/usr/bin:/bin"}, {"SHELL", "/bin/sh"}}},
          {"shellPath", "/bin/sh"},
          {"platform", "windows"},
          {"settings", s}};
}

}  // namespace orvanta::agent::testing
