#include "providers/ask_run.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/json_read.h"
#include "base/text.h"
#include "base/thread_group.h"
#include "platform/child.h"
#include "providers/agent_program.h"

namespace orvanta {

namespace {

// The agent asks for one credential at a time; more at once than this is refused.
constexpr std::size_t kAskRequests = 16;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the watcher, the host-request threads and the reading thread share.
struct AskShared {
  std::unique_ptr<platform::Child> agent;
  SecretList secrets;
  std::shared_ptr<LeaseList> leases = lease_list_new();
  std::atomic<bool> finished{false};
  std::mutex stop_mu;
  std::string stop_reason;  // guarded by stop_mu; written only by the watcher
};

std::vector<std::string> ask_env(std::string_view mode) {
  std::vector<std::string> env = agent_env_entries();
  if (mode == "ask") {
    const char* capture = std::getenv("ORVANTA_ASK_CAPTURE");
    if (capture && utf8_valid(capture) && fs::path(capture).is_absolute())
      env.push_back(std::string("ORVANTA_ASK_CAPTURE=") + capture);
  }
  return env;
}

void ask_watcher(AskShared& s, const std::function<bool()>& cancelled, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  if (s.finished.load()) return;
  std::string reason;
  for (;;) {
    if (cancelled && cancelled()) {
      reason = "cancelled";
    } else if (std::chrono::steady_clock::now() >= deadline) {
      reason = "timeout";
    } else {
      std::this_thread::sleep_for(50ms);
      if (s.finished.load()) return;
      continue;
    }
    break;
  }
  {
    std::lock_guard lock(s.stop_mu);
    s.stop_reason = reason;
  }
  (void)agent_stdin_write(*s.agent, Json{{"id", "c-stop"}, {"op", "cancel"}, {"t", "cmd"}});
  auto grace_end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < grace_end) {
    if (s.finished.load()) return;
    std::this_thread::sleep_for(50ms);
  }
  if (!s.finished.load()) s.agent->terminate();
}

}  // namespace

AskOutcome assistants_ask_run(ProviderStore& store, const fs::path& agent, std::string_view mode, const Json& request,
                              const CredentialTable& table, const std::function<bool()>& cancelled,
                              std::chrono::seconds limit, const std::function<void(const Json&)>& on_line) {
  platform::ChildSpec spec;
  spec.program = agent;
  spec.args = {std::string(mode)};
  spec.env = ask_env(mode);
  if (const char* home = std::getenv("HOME")) spec.cwd = fs::path(home);
  auto started = platform::Child::start(spec);
  if (!started)
    return std::unexpected(AskFailure{
        "no_sidecar", "Couldn’t start the orvanta agent (" +
                          (started.error().cause.empty() ? started.error().message : started.error().cause) + ")."});
  AskShared s;
  s.agent = std::move(*started);

  Json first = request.is_object() ? request : Json::object();
  first["t"] = "init_ask";
  first["v"] = 1;
  if (!agent_stdin_write(*s.agent, first)) {
    s.agent->terminate();
    return std::unexpected(AskFailure{"no_sidecar", "Couldn’t start the orvanta agent."});
  }

  // The relay of the agent's error output and the watcher (cancel, time limit) use this run's
  // state and are joined before it returns.
  ThreadGroup run("an assistant run", 2);
  auto relayed = run.spawn("assistant relay", [&s, fd = s.agent->stderr_fd(), m = std::string(mode)] {
    agent_stderr_relay(fd, m, s.secrets);
  });
  Status watched = relayed ? run.spawn("assistant watcher", [&] { ask_watcher(s, cancelled, limit); }) : relayed;
  if (!watched) {
    // Without a watcher nothing would stop the agent: it goes, and its relay ends with its output.
    s.agent->terminate();
    s.agent->wait_for(5s);
    s.finished.store(true);
    run.join_fully();
    return std::unexpected(
        AskFailure{"no_sidecar", "Couldn’t start the orvanta agent (" + watched.error().message + ")."});
  }
  // The agent's host requests, a thread each (a lease wait blocks), at most kAskRequests at once.
  ThreadGroup requests("an assistant’s requests", kAskRequests);

  bool done = false;
  std::optional<AskFailure> reported;
  platform::LineReader reader(s.agent->stdout_fd(), 256 * 1024);
  while (auto line = agent_read_json_line(reader)) {
    Json& v = *line;
    const std::string kind = json_text(v, "t");
    if (kind == "req") {
      // A copy of the table per request: the thread may outlive this loop's view of it.
      auto started = requests.spawn("assistant request", [&store, &s, req = v, table] {
        ask_host_request(store, req, table, s.secrets, *s.leases, *s.agent);
      });
      if (!started)
        (void)agent_stdin_write(
            *s.agent, host_reply(v, fail("busy", "orvanta is already serving " + std::to_string(kAskRequests) +
                                                     " requests of this assistant; ask again "
                                                     "once one is answered.")));
      continue;
    }
    if (kind == "ack") continue;
    {
      std::lock_guard lock(s.secrets.mu);
      redact_json(v, s.secrets.items);
    }
    if (kind == "fatal") {
      reported = AskFailure{json_text_or(v, "code", "provider_error"),
                            json_text_or(v, "message", "The orvanta agent stopped.")};
      continue;
    }
    if (kind == "done") done = true;
    if (on_line) on_line(v);
  }

  s.agent->close_stdin();
  if (!s.agent->wait_for(5s)) {
    s.agent->terminate();
    s.agent->wait_for(5s);
  }
  s.finished.store(true);
  run.join_fully();
  // A request still waiting for another agent's lease ends within that lease's life; its reply
  // then finds the input closed and is dropped.
  auto end_leases = [&] {
    std::vector<std::string> leftover;
    {
      std::lock_guard lock(s.leases->mu);
      leftover.swap(s.leases->ids);
    }
    for (const auto& id : leftover) lease_end(store, id);
  };
  // Twice: a request of this agent may be waiting for a lease the agent itself left open.
  end_leases();
  // They use this run's state: one late to end is reported, then waited for.
  requests.join_fully();
  end_leases();

  if (done) return {};
  std::string reason;
  {
    std::lock_guard lock(s.stop_mu);
    reason = s.stop_reason;
  }
  if (reason == "cancelled") return std::unexpected(AskFailure{"cancelled", "Stopped."});
  if (reason == "timeout")
    return std::unexpected(AskFailure{"timeout", "The orvanta agent took too long and was stopped."});
  if (!reported) return std::unexpected(AskFailure{"provider_error", "The orvanta agent stopped before it finished."});
  return std::unexpected(*reported);
}

}  // namespace orvanta
