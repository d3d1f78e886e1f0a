#include "chat/bridge.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/json_read.h"
#include "base/text.h"
#include "base/thread_group.h"
#include "chat/chat_state.h"
#include "platform/child.h"
#include "providers/agent_program.h"
#include "providers/leases.h"

namespace orvanta {

namespace {

constexpr std::size_t kStdoutBuffer = 256 * 1024;
constexpr std::size_t kStderrBuffer = 8 * 1024;
// The protocol takes lines of any length, but nothing the agent writes may make us hold more
// than this of one line: a longer one is skipped.
constexpr std::size_t kStdoutLineCap = 64 * 1024 * 1024;
constexpr std::size_t kStderrLineCap = 1024 * 1024;
constexpr int kWorkers = 4;
// Requests waiting for a worker. The agent sends its requests only as fast as it gets replies,
// so this is far more than it ever has waiting: past it a request is refused, not held.
constexpr std::size_t kQueueLimit = 256;
// Requests of one agent that wait for the person, a tool action or a lease, each on a thread of
// its own: past this many at once the next is refused.
constexpr std::size_t kBlockingRequestLimit = 32;
constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr auto kShutdownWait = std::chrono::seconds(3);
constexpr auto kKillWait = std::chrono::seconds(2);

constexpr const char* kStopped = "The orvanta agent has stopped.";

std::atomic<std::uint64_t> g_gen{0};

void stderr_line(const std::string& text) {
  std::string line = text + "\n";
  (void)platform::write_all_fd(2, line);
}

// Lines of a pipe, each at most `cap` bytes: a longer line is dropped whole (the caller hears of
// it through `skipped`) and reading goes on after its line feed.
class CappedLineReader {
 public:
  CappedLineReader(int fd, std::size_t buffer, std::size_t cap) : fd(fd), buf(buffer), cap(cap) {}

  std::optional<std::string> next(bool& skipped) {
    skipped = false;
    for (;;) {
      for (std::size_t i = start; i < end; ++i) {
        if (buf[i] != '\n') continue;
        bool fits = !overflow && pending.size() + (i - start) <= cap;
        std::string line;
        if (fits) {
          line = std::move(pending);
          line.append(buf.data() + start, i - start);
        }
        pending.clear();
        start = i + 1;
        if (!fits) {
          overflow = false;
          skipped = true;
          return std::string();
        }
        return line;
      }
      if (start < end) {
        if (!overflow && pending.size() + (end - start) <= cap) {
          pending.append(buf.data() + start, end - start);
        } else {
          overflow = true;
          std::string().swap(pending);
        }
      }
      start = end = 0;
      if (done) return std::nullopt;
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        done = true;
        if (overflow) {
          overflow = false;
          skipped = true;
          return std::string();
        }
        if (!pending.empty()) return std::exchange(pending, std::string());
        return std::nullopt;
      }
      end = static_cast<std::size_t>(n);
    }
  }

 private:
  int fd;
  std::vector<char> buf;
  std::size_t cap;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string pending;
  bool overflow = false;
  bool done = false;
};

// A one-shot channel for one command's ack; sending never blocks.
struct ReplySlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Json> ack;
  bool dropped = false;
};

void slot_send(ReplySlot& slot, Json ack) {
  {
    std::lock_guard lock(slot.mu);
    slot.ack = std::move(ack);
  }
  slot.cv.notify_all();
}

void slot_drop(ReplySlot& slot) {
  {
    std::lock_guard lock(slot.mu);
    slot.dropped = true;
  }
  slot.cv.notify_all();
}

struct RunningRequest {
  std::string op;
  Json line;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

struct WorkItem {
  std::string id;
  RunningRequest request;
};

// The agent's error code as the desktop's.
const char* mapped_code(const std::string& agent_code) {
  if (agent_code == "closing") return "not_running";
  if (agent_code == "not_found") return "not_found";
  if (agent_code == "unknown_op") return "unknown_op";
  if (agent_code == "no_provider") return "no_provider";
  if (agent_code == "bad_request") return "usage";
  if (agent_code == "unsupported") return "unsupported";
  return "agent_error";
}

}  // namespace

class AgentBridge {
 public:
  AgentBridge(std::uint64_t g, std::unique_ptr<platform::Child> p)
      : gen(g), process(std::move(p)), secrets(std::make_shared<SecretList>()), leases(lease_list_new()) {}

  ~AgentBridge() {
    // The last holder let go: nothing of the agent may keep running. On one of the bridge's own
    // threads (the reader's last step) that thread is left to its group, which hands it to the
    // process to be joined once it has returned.
    if (alive.load()) process->kill();
    process->close_stdin();
    drop_pending();
    {
      std::lock_guard lock(running_mu);
      running.clear();
    }
    (void)join_all();
  }

  void drop_pending() {
    std::map<std::string, std::shared_ptr<ReplySlot>> taken;
    {
      std::lock_guard lock(pending_mu);
      taken.swap(pending);
    }
    for (auto& [id, slot] : taken) slot_drop(*slot);
  }

  // Joins every thread of the bridge but the calling one (the reader calls this at its end);
  // false when one missed the limit (it was reported and stays in its group).
  bool join_all() {
    const auto until = std::chrono::steady_clock::now() + kJoinLimit;
    bool joined = true;
    for (auto* group : {&threads, &requests})
      if (auto r = group->join_until(until); !r) {
        stderr_line("orvanta: " + r.error().message);
        joined = false;
      }
    return joined;
  }

  bool own_thread() const { return threads.on_member() || requests.on_member(); }

  const std::uint64_t gen;
  std::unique_ptr<platform::Child> process;
  std::shared_ptr<SecretList> secrets;
  std::shared_ptr<LeaseList> leases;

  std::atomic<std::uint64_t> next_id{0};
  std::atomic<bool> alive{true};
  std::atomic<bool> shutdown_requested{false};
  std::atomic<bool> threads_started{false};

  std::mutex pending_mu;
  std::map<std::string, std::shared_ptr<ReplySlot>> pending;

  std::mutex running_mu;
  std::map<std::string, RunningRequest> running;

  // The work queue of the four workers, at most kQueueLimit long.
  std::mutex queue_mu;
  std::condition_variable queue_cv;
  std::deque<WorkItem> queue;
  bool queue_closed = false;

  std::shared_ptr<AgentHost> host;

  // How long a join waits for the agent's threads; the process is ended by then.
  static constexpr std::chrono::seconds kJoinLimit{10};
  // The reader, the four workers and the standard-error drain.
  ThreadGroup threads{"the orvanta agent’s bridge", kWorkers + 2, kJoinLimit};
  // Requests that block (policy.wait, orvanta.call, lease waits), a thread each, reaped as they end.
  ThreadGroup requests{"the orvanta agent’s waiting requests", kBlockingRequestLimit, kJoinLimit};
};

namespace {

void running_remove(AgentBridge& b, const std::string& id, const std::shared_ptr<std::atomic<bool>>& flag) {
  std::lock_guard lock(b.running_mu);
  auto it = b.running.find(id);
  // A later request may have taken the id meanwhile; only this request's entry goes.
  if (it != b.running.end() && it->second.cancelled == flag) b.running.erase(it);
}

void host_request_run(AgentBridge& b, const WorkItem& item) {
  const auto& flag = item.request.cancelled;
  if (flag->load()) {
    running_remove(b, item.id, flag);
    return;
  }
  Result<Json> outcome = fail("internal", "The request couldn’t be served.");
  try {
    outcome = b.host->request(b.gen, item.request.op, item.request.line, flag);
  } catch (const std::exception& e) {
    outcome = fail("internal", std::string("The request failed: ") + e.what());
  }
  running_remove(b, item.id, flag);
  if (flag->load()) return;
  Json res;
  if (outcome)
    res = Json{{"id", item.id}, {"ok", true}, {"result", std::move(*outcome)}, {"t", "res"}};
  else
    res = Json{{"error", {{"code", outcome.error().code}, {"message", outcome.error().message}}},
               {"id", item.id},
               {"ok", false},
               {"t", "res"}};
  (void)bridge_write_line(b, res);
}

void worker_loop(const std::shared_ptr<AgentBridge>& bridge) {
  for (;;) {
    WorkItem item;
    {
      std::unique_lock lock(bridge->queue_mu);
      bridge->queue_cv.wait(lock, [&] { return bridge->queue_closed || !bridge->queue.empty(); });
      if (bridge->queue.empty()) return;
      item = std::move(bridge->queue.front());
      bridge->queue.pop_front();
    }
    host_request_run(*bridge, item);
  }
}

void drain_loop(const std::shared_ptr<AgentBridge>& bridge) {
  CappedLineReader lines(bridge->process->stderr_fd(), kStderrBuffer, kStderrLineCap);
  const std::string prefix = "orvanta-agent[" + std::to_string(bridge->gen) + "]: ";
  bool skipped = false;
  while (auto line = lines.next(skipped)) {
    if (skipped) {
      stderr_line(prefix + "(a line longer than 1 MiB was left out)");
      continue;
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (!utf8_valid(*line)) continue;
    SecretSet secrets;
    {
      std::lock_guard lock(bridge->secrets->mu);
      secrets = bridge->secrets->items;
    }
    stderr_line(prefix + redact(*line, secrets));
  }
}

// Answers a request that won't be served; on the reader, so the reply is one short line.
void request_refuse(AgentBridge& b, const WorkItem& item, const std::string& message) {
  running_remove(b, item.id, item.request.cancelled);
  (void)bridge_write_line(
      b, Json{{"error", {{"code", "busy"}, {"message", message}}}, {"id", item.id}, {"ok", false}, {"t", "res"}});
}

// Starts a thread of its own for a request that may block; those that have ended are reaped.
// Past the cap the request is refused.
void request_thread_start(const std::shared_ptr<AgentBridge>& bridge, WorkItem item) {
  auto shared = std::make_shared<WorkItem>(std::move(item));
  auto started = bridge->requests.spawn(shared->request.op, [bridge, shared] { host_request_run(*bridge, *shared); });
  if (started) return;
  if (std::string_view(started.error().code) == "thread_limit")
    request_refuse(*bridge, *shared,
                   "Too many requests of the orvanta agent are waiting (at most " +
                       std::to_string(kBlockingRequestLimit) + "); ask again once one is answered.");
  else
    request_refuse(*bridge, *shared, "The request couldn’t be started: " + started.error().message);
}

// Queues a request for the four workers; past the queue's limit it is refused.
void request_queue(AgentBridge& b, WorkItem item) {
  bool queued = false;
  {
    std::lock_guard lock(b.queue_mu);
    if (b.queue.size() < kQueueLimit) {
      b.queue.push_back(std::move(item));
      queued = true;
    }
  }
  if (queued) {
    b.queue_cv.notify_one();
    return;
  }
  request_refuse(b, item,
                 "Too many requests of the orvanta agent are queued (at most " + std::to_string(kQueueLimit) +
                     "); ask again once one is answered.");
}

bool own_thread_op(const std::string& op) {
  // These wait for the person, a tool action or another agent's lease, so they never hold one
  // of the four workers.
  return op == "policy.wait" || op == "orvanta.call" || op == "cred.modify_begin";
}

void reader_loop(std::shared_ptr<AgentBridge> bridge) {
  AgentBridge& b = *bridge;
  CappedLineReader lines(b.process->stdout_fd(), kStdoutBuffer, kStdoutLineCap);
  bool skipped = false;
  while (auto text = lines.next(skipped)) {
    if (skipped) {
      stderr_line("orvanta: orvanta-agent[" + std::to_string(b.gen) + "] wrote a line over 64 MiB; it was skipped");
      continue;
    }
    auto parsed = agent_json_object_of(*text);
    if (!parsed) continue;
    Json line = std::move(*parsed);
    std::string id = json_text(line, "id");
    auto t_it = line.find("t");
    std::optional<std::string> t;
    if (t_it != line.end() && t_it->is_string()) t = t_it->get<std::string>();

    try {
      if (t == "cancel") {
        std::optional<RunningRequest> taken;
        {
          std::lock_guard lock(b.running_mu);
          auto it = b.running.find(id);
          if (it != b.running.end()) {
            taken = std::move(it->second);
            b.running.erase(it);
          }
        }
        if (taken) {
          taken->cancelled->store(true);
          b.host->cancel(b.gen, taken->op, taken->line, false);
        }
      } else if (t == "ack") {
        std::lock_guard lock(b.pending_mu);
        auto it = b.pending.find(id);
        if (it != b.pending.end()) {
          slot_send(*it->second, std::move(line));
          b.pending.erase(it);
        }
      } else if (t == "req") {
        WorkItem item;
        item.id = id;
        item.request.op = json_text(line, "op");
        item.request.line = std::move(line);
        item.request.cancelled = std::make_shared<std::atomic<bool>>(false);
        {
          std::lock_guard lock(b.running_mu);
          b.running[id] = item.request;
        }
        if (own_thread_op(item.request.op))
          request_thread_start(bridge, std::move(item));
        else
          request_queue(b, std::move(item));
      } else {
        b.host->event(b.gen, line);
      }
    } catch (const std::exception& e) {
      stderr_line("orvanta: a line of orvanta-agent[" + std::to_string(b.gen) + "] failed: " + e.what());
    }
  }

  // End of output.
  {
    std::lock_guard lock(b.queue_mu);
    b.queue_closed = true;
  }
  b.queue_cv.notify_all();
  std::map<std::string, RunningRequest> left;
  {
    std::lock_guard lock(b.running_mu);
    left.swap(b.running);
  }
  for (auto& [id, r] : left) {
    r.cancelled->store(true);
    try {
      b.host->cancel(b.gen, r.op, r.line, true);
    } catch (const std::exception& e) {
      stderr_line("orvanta: withdrawing a request of orvanta-agent[" + std::to_string(b.gen) + "] failed: " + e.what());
    }
  }
  b.drop_pending();
  b.process->close_stdin();

  std::optional<platform::ChildExit> status;
  for (;;) {
    status = b.process->try_wait();
    if (status) break;
    std::this_thread::sleep_for(kPoll);
  }
  // Reaps it and ends whatever it left running in its group.
  b.process->kill();
  bool known = status && (status->code || status->signal);
  std::int32_t code = 0;
  if (status && status->code) code = *status->code;
  // A signal has no exit code: told as a negative one, which is recorded without a code.
  else if (status && status->signal)
    code = -*status->signal;
  try {
    b.host->ended(b.gen, known, code, b.shutdown_requested.load());
  } catch (const std::exception& e) {
    stderr_line("orvanta: the end of orvanta-agent[" + std::to_string(b.gen) + "] failed: " + e.what());
  }
  b.alive.store(false);
  // A thread that missed the limit may still be in a call of the host: the host then goes
  // with the bridge instead.
  if (b.join_all()) b.host.reset();
}

}  // namespace

std::uint64_t bridge_next_gen() { return g_gen.fetch_add(1) + 1; }

std::shared_ptr<AgentBridge> bridge_new(std::uint64_t gen, std::unique_ptr<platform::Child> process) {
  return std::make_shared<AgentBridge>(gen, std::move(process));
}

void bridge_threads_start(const std::shared_ptr<AgentBridge>& bridge, std::shared_ptr<AgentHost> host) {
  if (bridge->threads_started.exchange(true)) return;
  bridge->host = std::move(host);
  Status started;
  for (int i = 0; i < kWorkers && started; ++i)
    started = bridge->threads.spawn("agent worker", [bridge] { worker_loop(bridge); });
  if (started) started = bridge->threads.spawn("agent stderr", [bridge] { drain_loop(bridge); });
  if (started) started = bridge->threads.spawn("agent reader", [bridge] { reader_loop(bridge); });
  if (started) return;
  // The system has no thread for it: the agent is ended, and whatever started ends with it.
  stderr_line("orvanta: orvanta-agent[" + std::to_string(bridge->gen) +
              "] couldn't be served: " + started.error().message);
  bridge->process->kill();
  {
    std::lock_guard lock(bridge->queue_mu);
    bridge->queue_closed = true;
  }
  bridge->queue_cv.notify_all();
  bridge->alive.store(false);
  (void)bridge->join_all();
}

std::shared_ptr<SecretList> bridge_secrets(const AgentBridge& bridge) { return bridge.secrets; }
std::shared_ptr<LeaseList> bridge_leases(const AgentBridge& bridge) { return bridge.leases; }

Status bridge_write_line(AgentBridge& bridge, const Json& value) {
  if (!bridge.process->stdin_open()) return fail("io", "the sidecar has stopped");
  auto written = agent_stdin_write(*bridge.process, value);
  if (!written && written.error().message == "ended") return fail("io", "the sidecar has stopped");
  return written;
}

Result<Json> bridge_call(const std::shared_ptr<AgentBridge>& bridge, std::string_view op, const Json& params) {
  return bridge_call(bridge, op, params, kBridgeCallLimit);
}

Result<Json> bridge_call(const std::shared_ptr<AgentBridge>& bridge, std::string_view op, const Json& params,
                         std::chrono::milliseconds limit) {
  if (!bridge) return fail("not_running", kStopped);
  std::string id = "c-" + std::to_string(bridge->next_id.fetch_add(1) + 1);
  Json cmd = Json::object();
  if (params.is_object())
    for (auto it = params.begin(); it != params.end(); ++it)
      if (it.key() != "t" && it.key() != "id" && it.key() != "op") cmd[it.key()] = it.value();
  cmd["t"] = "cmd";
  cmd["id"] = id;
  cmd["op"] = std::string(op);

  auto slot = std::make_shared<ReplySlot>();
  {
    std::lock_guard lock(bridge->pending_mu);
    bridge->pending[id] = slot;
  }
  auto forget = [&] {
    std::lock_guard lock(bridge->pending_mu);
    auto it = bridge->pending.find(id);
    if (it != bridge->pending.end() && it->second == slot) bridge->pending.erase(it);
  };
  if (!bridge_write_line(*bridge, cmd)) {
    forget();
    return fail("not_running", kStopped);
  }
  Json ack;
  {
    std::unique_lock lock(slot->mu);
    bool got = slot->cv.wait_for(lock, limit, [&] { return slot->ack.has_value() || slot->dropped; });
    if (!got) {
      lock.unlock();
      forget();
      return fail("timeout", "The orvanta agent didn’t answer in time.");
    }
    if (!slot->ack) return fail("not_running", kStopped);
    ack = std::move(*slot->ack);
  }
  auto ok = ack.find("ok");
  if (ok != ack.end() && ok->is_boolean() && ok->get<bool>()) {
    auto result = ack.find("result");
    return result == ack.end() ? Json(nullptr) : *result;
  }
  const char* code = "agent_error";
  std::string message = "The orvanta agent refused that.";
  auto error = ack.find("error");
  if (error != ack.end() && error->is_object()) {
    auto c = error->find("code");
    if (c != error->end() && c->is_string()) code = mapped_code(c->get<std::string>());
    auto m = error->find("message");
    if (m != error->end() && m->is_string()) message = m->get<std::string>();
  }
  return fail(code, message);
}

bool bridge_alive(const AgentBridge& bridge) { return bridge.alive.load(); }
std::uint64_t bridge_gen(const AgentBridge& bridge) { return bridge.gen; }

void bridge_kill(AgentBridge& bridge) { bridge.process->kill(); }

namespace {

bool wait_dead(const AgentBridge& bridge, std::chrono::steady_clock::duration limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (bridge.alive.load()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

}  // namespace

void bridge_stop(const std::shared_ptr<AgentBridge>& bridge) {
  if (!bridge) return;
  bridge->shutdown_requested.store(true);
  if (bridge->alive.load()) {
    std::string id = "c-" + std::to_string(bridge->next_id.fetch_add(1) + 1);
    (void)bridge_write_line(*bridge, Json{{"id", id}, {"op", "shutdown"}, {"t", "cmd"}});
  }
  // Without its threads nothing would ever clear `alive`; the kill is all there is to do.
  if (!bridge->threads_started.load()) {
    bridge_kill(*bridge);
    bridge->alive.store(false);
    return;
  }
  if (wait_dead(*bridge, kShutdownWait)) return;
  bridge_kill(*bridge);
  wait_dead(*bridge, kKillWait);
}

void bridge_join(AgentBridge& bridge) {
  if (bridge.own_thread()) return;
  (void)bridge.join_all();
}

bool bridge_shutdown(OrvantaAgent& chat) {
  std::shared_ptr<AgentBridge> bridge;
  bool busy = false;
  {
    std::lock_guard lock(chat.mu);
    bridge = chat.state.bridge;
    busy = chat.state.busy;
  }
  if (!bridge) return busy;
  bridge_stop(bridge);
  return busy;
}

void chat_bridge_detach(OrvantaAgent& chat) {
  std::lock_guard lifecycle(chat.lifecycle_mu);
  std::shared_ptr<AgentBridge> bridge;
  {
    std::lock_guard lock(chat.mu);
    bridge = chat.state.bridge;
  }
  bridge_shutdown(chat);
  if (bridge) bridge_join(*bridge);
}

}  // namespace orvanta
