// A test's desktop end of a real orvanta-agent (the sign-in and ask tests): starts the program
// with a chosen mode and environment, keeps every line it writes, and answers its credential
// requests from a small store with leases, as the desktop does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"
#include "platform/child.h"

namespace orvanta::agent::testing {

using namespace std::chrono_literals;

// Two reader threads fill the state below while the test's thread queries it; `mu` guards that
// state and `cv` announces new output lines and the end of output. Objects are made only through
// start.
class AgentUnderTest {
 public:
  // `env`: NAME=value entries beside HOME and PATH.
  static std::unique_ptr<AgentUnderTest> start(const std::string& mode, std::vector<std::string> env = {}) {
    std::unique_ptr<AgentUnderTest> a(new AgentUnderTest());
    platform::ChildSpec spec;
    spec.program = ORVANTA_AGENT_EXE;
    spec.args = {mode};
    env.push_back("HOME=/tmp");
    env.push_back("PATH=/usr/bin:/bin");
    spec.env = env;
    auto child = platform::Child::start(spec);
    if (!child) return nullptr;
    a->child = std::move(*child);
    // The threads hold the plain address of the heap object, which stays the same when the
    // unique_ptr is returned. `child` is set before they start because both use it at once.
    a->out_thread = std::thread([p = a.get()] { p->read_out(); });
    a->err_thread = std::thread([p = a.get()] { p->read_err(); });
    return a;
  }

  ~AgentUnderTest() {
    // Killing the program ends its output streams, which lets both readers leave their loops;
    // without that the joins could wait for as long as the program runs. The joins come before the
    // members the threads use are destroyed.
    child->kill();
    if (out_thread.joinable()) out_thread.join();
    if (err_thread.joinable()) err_thread.join();
  }

  bool send(const Json& line) { return child->write_line(line.dump()).has_value(); }
  void close_input() { child->close_stdin(); }

  // The first line written so far or within `limit` that `pred` accepts.
  std::optional<Json> wait_line(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu);
    std::optional<Json> found;
    // Each wake-up scans from the first line again, so a line that came before the call counts,
    // and one line can satisfy several calls. A limit of 0ms just checks what has already arrived.
    // `pred` runs with `mu` held, so it must not call the locking methods of this class.
    cv.wait_for(lock, limit, [&] {
      for (const auto& l : out_lines)
        if (pred(l)) {
          found = l;
          return true;
        }
      return false;
    });
    return found;
  }
  std::optional<Json> wait_t(const std::string& t, std::chrono::milliseconds limit = 20s) {
    // A missing `t` reads as null, which equals no string, so lines without the member are passed
    // over instead of throwing.
    return wait_line([&](const Json& l) { return l.value("t", Json()) == t; }, limit);
  }
  std::optional<Json> wait_login(const std::string& kind, std::chrono::milliseconds limit = 20s) {
    return wait_line([&](const Json& l) { return l.value("t", Json()) == "login" && l.value("kind", Json()) == kind; },
                     limit);
  }
  // Lines whose `t` is `t`, in order.
  std::vector<Json> lines_of(const std::string& t) {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    for (const auto& l : out_lines)
      if (l.value("t", Json()) == t) out.push_back(l);
    return out;
  }
  std::vector<Json> lines() {
    std::lock_guard lock(mu);
    return out_lines;
  }
  std::string all_output() {
    std::lock_guard lock(mu);
    // Also holds the lines that weren't JSON objects, which lines() leaves out.
    return raw_out;
  }
  std::string stderr_text() {
    std::lock_guard lock(mu);
    return err_text;
  }
  // Waits for the program's end (its output closed and the process reaped).
  std::optional<platform::ChildExit> wait_exit(std::chrono::milliseconds limit = 20s) {
    {
      std::unique_lock lock(mu);
      // `out_ended` is set after the last line has been handled, so once this returns an exit,
      // lines() and requests() are complete. The limit applies to each of the two waits, so a call
      // with 5s can take up to about 10s.
      if (!cv.wait_for(lock, limit, [&] { return out_ended; })) return std::nullopt;
    }
    return child->wait_for(limit);
  }

  // The store the credential requests reach.
  void credential_set(const std::string& provider, const Json& value) {
    std::lock_guard lock(mu);
    store[provider] = value;
  }
  Json credential(const std::string& provider) {
    std::lock_guard lock(mu);
    auto it = store.find(provider);
    return it == store.end() ? Json() : it->second;
  }
  // The host requests seen, in order.
  std::vector<Json> requests() {
    std::lock_guard lock(mu);
    return reqs;
  }
  // Answers a request in place of the store when it returns a reply line ({"ok":…} members).
  void on_request(std::function<std::optional<Json>(const Json&)> f) {
    std::lock_guard lock(mu);
    hook = std::move(f);
  }

 private:
  AgentUnderTest() = default;

  // Takes `mu` itself, so it must be called without it. The reply has no `t` or `id`; read_out
  // adds them.
  Json serve(const Json& req) {
    const Json op = req.value("op", Json());
    const Json provider = req.value("providerId", Json());
    auto ok = [](Json result) { return Json{{"ok", true}, {"result", std::move(result)}}; };
    auto err = [](const char* code, const char* message) {
      return Json{{"ok", false}, {"error", {{"code", code}, {"message", message}}}};
    };
    std::lock_guard lock(mu);
    if (op == "cred.read") {
      // A provider that is missing, not a string or not stored is no error here: the reply is ok
      // with a null result.
      auto it = provider.is_string() ? store.find(provider.get<std::string>()) : store.end();
      return ok(it == store.end() ? Json() : it->second);
    }
    if (op == "cred.modify_begin") {
      std::string lease = "l-" + std::to_string(++lease_count);
      // The lease remembers its provider, and modify_end writes to that one whatever its own
      // request names. Leases are numbered from "l-1" and don't exclude each other, even for one
      // provider.
      leases[lease] = provider.is_string() ? provider.get<std::string>() : std::string();
      auto it = store.find(leases[lease]);
      return ok({{"lease", lease}, {"credential", it == store.end() ? Json() : it->second}});
    }
    if (op == "cred.modify_end") {
      const Json lease = req.value("lease", Json());
      auto it = lease.is_string() ? leases.find(lease.get<std::string>()) : leases.end();
      if (it == leases.end()) return err("lease", "That credential lease has expired.");
      std::string p = it->second;
      // The lease is used up before the write is looked at, so a refused write can't be tried
      // again with it: a second modify_end gets the "lease" error.
      leases.erase(it);
      // Only a JSON true writes. Anything else just gives the lease back and answers with what is
      // stored.
      if (req.value("write", Json()) == true) {
        const Json c = req.value("credential", Json());
        // The object test comes first because value() throws on other types, and the string test
        // must precede get for the same reason.
        if (!c.is_object() || c.value("type", Json()) != "oauth" || !c.value("access", Json()).is_string() ||
            c["access"].get<std::string>().empty())
          return err("unsupported", "Only a sign-in can be stored here.");
        store[p] = c;
      }
      auto s = store.find(p);
      return ok({{"credential", s == store.end() ? Json() : s->second}});
    }
    return err("unknown_op", "Unknown request");
  }

  void read_out() {
    platform::LineReader reader(child->stdout_fd(), 64 * 1024);
    while (auto line = reader.next()) {
      auto parsed = json_read_strict(*line);
      {
        std::lock_guard lock(mu);
        raw_out += *line + "\n";
        // Only objects are kept for the waiting methods, so their predicates can call value()
        // without checking the type.
        if (parsed && parsed->is_object()) out_lines.push_back(*parsed);
      }
      cv.notify_all();
      if (!parsed || !parsed->is_object() || parsed->value("t", Json()) != "req") continue;
      std::function<std::optional<Json>(const Json&)> h;
      {
        std::lock_guard lock(mu);
        // Recorded before the reply is sent, so whatever the agent does after an answer, its
        // request is already in the list.
        reqs.push_back(*parsed);
        // The hook is copied and then called without `mu`, so it may use the locking methods here,
        // and on_request can replace it meanwhile.
        h = hook;
      }
      std::optional<Json> reply = h ? h(*parsed) : std::nullopt;
      Json res = reply ? *reply : serve(*parsed);
      // Set after the reply is chosen, so a hook's answer needs only `ok` with a result or an
      // error, and it always carries the id of its request.
      res["t"] = "res";
      res["id"] = parsed->value("id", Json());
      (void)child->write_line(res.dump());
    }
    {
      std::lock_guard lock(mu);
      out_ended = true;
    }
    cv.notify_all();
  }

  // Runs on its own thread so that a full error pipe can't stall the program while its output is
  // being read. Nothing waits on this text, so there is no notify.
  void read_err() {
    platform::LineReader reader(child->stderr_fd(), 8 * 1024);
    while (auto line = reader.next()) {
      std::lock_guard lock(mu);
      err_text += *line + "\n";
    }
  }

  std::unique_ptr<platform::Child> child;
  std::thread out_thread;
  std::thread err_thread;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Json> out_lines;
  std::string raw_out;
  std::string err_text;
  bool out_ended = false;
  std::map<std::string, Json> store;
  // Open leases, from lease id to provider.
  std::map<std::string, std::string> leases;
  int lease_count = 0;
  std::vector<Json> reqs;
  std::function<std::optional<Json>(const Json&)> hook;
};

}  // namespace orvanta::agent::testing
