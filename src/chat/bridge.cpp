#include "chat/bridge.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/json_read.h"
#include "base/text.h"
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
    // The last holder let go: nothing of the agent may keep running.
    if (alive.load()) process->kill();
    process->close_stdin();
    drop_pending();
    {
      std::lock_guard lock(running_mu);
      running.clear();
    }
    if (reader.joinable()) {
      if (reader.get_id() == std::this_thread::get_id())
        reader.detach();  // the reader's own last step: it has nothing left to do
      else
        reader.join();
    }
    join_rest();
  }

  void drop_pending() {
    std::map<std::string, std::shared_ptr<ReplySlot>> taken;
    {
      std::lock_guard lock(pending_mu);
      taken.swap(pending);
    }
    for (auto& [id, slot] : taken) slot_drop(*slot);
  }

  // Joins every thread but the reader (the reader calls this at its end).
  void join_rest() {
    for (auto& w : workers)
      if (w.joinable()) w.join();
    workers.clear();
    if (drain.joinable()) drain.join();
    std::vector<std::thread> requests;
    {
      std::lock_guard lock(threads_mu);
      requests.swap(request_threads);
    }
    for (auto& t : requests)
      if (t.joinable()) t.join();
  }

  bool own_thread() {
    auto me = std::this_thread::get_id();
    if (reader.get_id() == me) return true;
    std::lock_guard lock(threads_mu);
    return thread_ids.count(me) > 0;
  }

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

  // The work queue of the four workers: unbounded by count like the agent's own requests,
  // which it sends only as fast as it gets replies.
  std::mutex queue_mu;
  std::condition_variable queue_cv;
  std::deque<WorkItem> queue;
  bool queue_closed = false;

  std::shared_ptr<AgentHost> host;

  std::thread reader;
  std::thread drain;
  std::vector<std::thread> workers;
  // Threads of requests that block (policy.wait, orvanta.call, lease waits), reaped as they end.
  std::mutex threads_mu;
  std::vector<std::thread> request_threads;
  std::vector<std::shared_ptr<std::atomic<bool>>> request_done;
  std::set<std::thread::id> thread_ids;

  std::mutex join_mu;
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

// Starts a thread of its own for a request that may block; reaps those that have ended.
void request_thread_start(const std::shared_ptr<AgentBridge>& bridge, WorkItem item) {
  std::lock_guard lock(bridge->threads_mu);
  for (std::size_t i = 0; i < bridge->request_threads.size();) {
    if (bridge->request_done[i]->load()) {
      bridge->thread_ids.erase(bridge->request_threads[i].get_id());
      bridge->request_threads[i].join();
      bridge->request_threads.erase(bridge->request_threads.begin() + static_cast<std::ptrdiff_t>(i));
      bridge->request_done.erase(bridge->request_done.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  bridge->request_threads.emplace_back([bridge, item = std::move(item), done] {
    host_request_run(*bridge, item);
    done->store(true);
  });
  bridge->request_done.push_back(done);
  bridge->thread_ids.insert(bridge->request_threads.back().get_id());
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
        if (own_thread_op(item.request.op)) {
          request_thread_start(bridge, std::move(item));
        } else {
          {
            std::lock_guard lock(b.queue_mu);
            b.queue.push_back(std::move(item));
          }
          b.queue_cv.notify_one();
        }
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
  b.join_rest();
  b.host.reset();
}

}  // namespace

std::uint64_t bridge_next_gen() { return g_gen.fetch_add(1) + 1; }

std::shared_ptr<AgentBridge> bridge_new(std::uint64_t gen, std::unique_ptr<platform::Child> process) {
  return std::make_shared<AgentBridge>(gen, std::move(process));
}

void bridge_threads_start(const std::shared_ptr<AgentBridge>& bridge, std::shared_ptr<AgentHost> host) {
  if (bridge->threads_started.exchange(true)) return;
  bridge->host = std::move(host);
  {
    std::lock_guard lock(bridge->threads_mu);
    for (int i = 0; i < kWorkers; ++i) {
      bridge->workers.emplace_back([bridge] { worker_loop(bridge); });
      bridge->thread_ids.insert(bridge->workers.back().get_id());
    }
    bridge->drain = std::thread([bridge] { drain_loop(bridge); });
    bridge->thread_ids.insert(bridge->drain.get_id());
  }
  bridge->reader = std::thread([bridge] { reader_loop(bridge); });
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
  std::lock_guard lock(bridge.join_mu);
  if (bridge.reader.joinable()) bridge.reader.join();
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
