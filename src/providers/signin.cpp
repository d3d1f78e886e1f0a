#include "providers/signin.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/random.h"
#include "base/thread_group.h"
#include "base/uuid.h"
#include "platform/child.h"
#include "providers/agent_program.h"
#include "providers/catalog.h"
#include "providers/leases.h"

namespace orvanta {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A flow runs three threads of its own and a cancel's grace; the cap only stops a runaway.
constexpr std::size_t kSignInThreads = 8;
// The agent asks one credential at a time; more at once than this is refused.
constexpr std::size_t kSignInRequests = 16;

struct SignInFlow {
  SignInFlow(ProviderStore& store, std::string id, std::string provider, SignInHooks hooks)
      : store(store), id(std::move(id)), provider(std::move(provider)), hooks(std::move(hooks)) {}

  ProviderStore& store;
  const std::string id;
  const std::string provider;
  const SignInHooks hooks;
  // The process and its input: Child keeps its own locks for both.
  std::unique_ptr<platform::Child> agent;
  std::atomic<std::uint64_t> commands{0};
  CredentialTable table;
  std::shared_ptr<LeaseList> leases = lease_list_new();
  // What host replies handed the agent: redacted from its error output and its events.
  SecretList secrets;
  // Set once the reader has finished with the agent's output.
  std::atomic<bool> ended{false};

  // The reader, the error relay, the deadline and the cancel graces. The reader joins the others
  // at its end (it asks them to stop first); whoever reaps the flow joins the reader.
  ThreadGroup threads{"a sign-in", kSignInThreads};
  // The agent's host requests, each on a thread of its own (a lease wait blocks): the reader joins
  // them once the agent's output has ended.
  ThreadGroup requests{"a sign-in’s requests", kSignInRequests};

  std::string account() const { return "signin:" + provider; }
  std::string record_id() const { return "signin-" + provider; }
};

struct SignInSlot {
  std::mutex mu;
  std::shared_ptr<SignInFlow> flow;  // the running sign-in; guarded by mu
  // Every flow whose threads haven't been joined yet; guarded by mu.
  std::vector<std::shared_ptr<SignInFlow>> runs;

  ~SignInSlot();
};

std::shared_ptr<SignInSlot> signin_slot_new() { return std::make_shared<SignInSlot>(); }

namespace {

// Joins every thread of a flow whose agent has ended or is ending. On one of the flow's own
// threads (its last holder may end the store) that thread is left to its group.
void flow_join(SignInFlow& f) {
  f.threads.join();
  f.requests.join();
}

// Joins the flows that have ended; their threads are done or about to be.
void slot_reap(SignInSlot& slot) {
  std::vector<std::shared_ptr<SignInFlow>> ended;
  {
    std::lock_guard lock(slot.mu);
    std::erase_if(slot.runs, [&](const std::shared_ptr<SignInFlow>& f) {
      if (!f->ended.load()) return false;
      ended.push_back(f);
      return true;
    });
  }
  for (auto& f : ended) flow_join(*f);
}

void signin_emit(SignInFlow& f, Json payload) {
  if (!payload.is_object()) payload = Json::object();
  payload["flow"] = f.id;
  payload["provider"] = f.provider;
  {
    std::lock_guard lock(f.secrets.mu);
    redact_json(payload, f.secrets.items);
  }
  if (f.hooks.sink) f.hooks.sink->emit("provider://signin", std::move(payload));
}

void signin_emit_error(SignInFlow& f, const std::string& code, const std::string& message) {
  signin_emit(f, Json{{"code", code}, {"kind", "error"}, {"message", message}});
}

Status signin_send(SignInFlow& f, const std::string& op, const Json& members) {
  Json cmd = members.is_object() ? members : Json::object();
  cmd["t"] = "cmd";
  cmd["id"] = "c-" + std::to_string(++f.commands);
  cmd["op"] = op;
  if (!agent_stdin_write(*f.agent, cmd)) return fail("not_running", kSignInEnded);
  return {};
}

void signin_flow_cancel(const std::shared_ptr<SignInFlow>& f) {
  if (!signin_send(*f, "login_cancel", Json::object())) {
    f->agent->terminate();
    return;
  }
  auto grace = f->threads.spawn("sign-in grace", [f] {
    if (!f->agent->wait_for(3s)) f->agent->terminate();
  });
  if (!grace) f->agent->terminate();
}

std::shared_ptr<SignInFlow> slot_find(ProviderStore& store, std::string_view id) {
  std::lock_guard lock(store.signin->mu);
  auto& f = store.signin->flow;
  return f && f->id == id ? f : nullptr;
}

bool slot_holds(ProviderStore& store, const SignInFlow* f, bool or_empty) {
  std::lock_guard lock(store.signin->mu);
  return store.signin->flow.get() == f || (or_empty && !store.signin->flow);
}

void host_request(const std::shared_ptr<SignInFlow>& f, const Json& req) {
  auto op = req.find("op");
  std::string name = op != req.end() && op->is_string() ? op->get<std::string>() : std::string();
  auto answer = cred_host_op(f->store, f->table, name, req);
  if (answer) {
    if (answer->is_object()) {
      auto lease = answer->find("lease");
      if (lease != answer->end() && lease->is_string()) {
        std::lock_guard lock(f->leases->mu);
        f->leases->ids.push_back(lease->get<std::string>());
      }
    }
    std::lock_guard lock(f->secrets.mu);
    f->secrets.items.collect(*answer);
  }
  (void)agent_stdin_write(*f->agent, host_reply(req, answer));
}

// The agent said done: a usable token must be in the keyring, then the provider is recorded.
// Answers whether it was recorded; a failure has been reported to the page.
bool signin_record(SignInFlow& f) {
  ProviderStore& store = f.store;
  std::lock_guard write(store.write_mu);
  auto stored = store.secret_store().get(f.account());
  bool usable = false;
  if (stored && *stored) {
    Json token = Json::parse(**stored, nullptr, false);
    usable = !token.is_discarded() && token.is_object() && token.contains("type") && token["type"] == "oauth";
  }
  if (!usable) {
    signin_emit_error(f, "failed", "The sign-in finished but no token reached the credential store.");
    return false;
  }
  const SignInEntry* entry = signin_entry_find(f.provider);
  auto saved = providers_update_locked(store, [&](Config& c) -> Status {
    std::uint64_t now = unix_now_ms();
    auto it =
        std::find_if(c.providers.begin(), c.providers.end(), [&](const Record& r) { return r.id == f.record_id(); });
    if (it != c.providers.end()) {
      it->added_at = std::max(now, it->added_at + 1);
      it->tested_at = now;
      it->status = "ok";
      it->last_error.reset();
    } else {
      Record r;
      r.id = f.record_id();
      r.kind = f.provider;
      r.name = entry ? std::string(entry->name) : f.provider;
      r.auth = "signin";
      r.status = "ok";
      r.added_at = now;
      r.tested_at = now;
      c.providers.push_back(std::move(r));
    }
    if (!c.roles.contains("agent")) c.roles["agent"] = Role{f.record_id(), std::nullopt, std::nullopt};
    return {};
  });
  if (!saved) {
    signin_emit_error(f, saved.error().code, saved.error().message);
    return false;
  }
  return true;
}

void signin_reader(std::shared_ptr<SignInFlow> f) {
  bool reported = false;
  bool done = false;
  bool told = false;
  platform::LineReader lines(f->agent->stdout_fd(), 256 * 1024);
  while (auto line = agent_read_json_line(lines)) {
    Json& v = *line;
    const std::string* t = json_text_member(v, "t");
    if (!t) continue;
    const std::string kind = *t;
    if (kind == "login") {
      const std::string login_kind = json_text(v, "kind");
      if (login_kind != "done") {
        if (login_kind == "error") reported = true;
        v.erase("t");
        signin_emit(*f, std::move(v));
        continue;
      }
      if (!signin_record(*f)) {
        reported = true;
        continue;
      }
      if (!told && f->hooks.provider_changed) f->hooks.provider_changed();
      told = true;
      signin_emit(*f, Json{{"kind", "done"}});
      reported = true;
      done = true;
    } else if (kind == "fatal") {
      if (reported) continue;
      signin_emit_error(*f, "failed", json_text_or(v, "message", "The sign-in stopped."));
      reported = true;
    } else if (kind == "req") {
      auto started = f->requests.spawn("sign-in request", [f, req = v] { host_request(f, req); });
      if (!started)
        (void)agent_stdin_write(
            *f->agent, host_reply(v, fail("busy", "orvanta is already serving " + std::to_string(kSignInRequests) +
                                                      " requests of this sign-in; ask again once one is answered.")));
    }
  }

  f->agent->close_stdin();
  while (!f->agent->wait_for(50ms)) {}
  // The request threads end once their replies find the input closed (a lease wait ends within
  // the lease's life), so the leases they took are all in the list after this: one late to end is
  // reported, then waited for.
  f->requests.join_fully();
  std::vector<std::string> leases;
  {
    std::lock_guard lock(f->leases->mu);
    leases.swap(f->leases->ids);
  }
  for (const auto& id : leases) lease_end(f->store, id);

  if (!done && slot_holds(f->store, f.get(), true)) {
    std::lock_guard write(f->store.write_mu);
    bool recorded = false;
    {
      std::lock_guard cfg(f->store.config_mu);
      for (const auto& r : f->store.cfg.providers) recorded = recorded || r.id == f->record_id();
    }
    if (!recorded) {
      auto removed = f->store.secret_store().remove(f->account());
      if (!removed)
        std::fprintf(stderr, "orvanta: could not remove an unfinished sign-in: %s\n", removed.error().message.c_str());
    }
  }
  if (!reported) signin_emit_error(*f, "failed", "The sign-in stopped before it finished.");
  // The relay ends with the agent's error output, the graces with the agent, the deadline here.
  f->threads.request_stop();
  f->threads.join();
  {
    std::lock_guard lock(f->store.signin->mu);
    if (f->store.signin->flow == f) f->store.signin->flow.reset();
  }
  f->ended.store(true);
}

// Ends the agent once the flow's time is up; the reader's stop at the flow's end ends the wait.
void signin_deadline(std::weak_ptr<SignInFlow> weak, std::chrono::milliseconds limit, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  {
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, stop, limit, [] { return false; }) || stop.stop_requested()) return;
  }
  auto f = weak.lock();
  if (f && !f->ended.load()) f->agent->terminate();
}

// Takes the running flow out of the slot.
std::shared_ptr<SignInFlow> slot_take(ProviderStore& store) {
  std::lock_guard lock(store.signin->mu);
  return std::exchange(store.signin->flow, nullptr);
}

Result<std::string> device_id_ensure(ProviderStore& store) {
  std::lock_guard write(store.write_mu);
  {
    std::lock_guard cfg(store.config_mu);
    if (store.cfg.device_id && is_uuid_text(*store.cfg.device_id)) return *store.cfg.device_id;
  }
  std::string id = new_uuid();
  TRY(providers_update_locked(store, [&](Config& c) -> Status {
    c.device_id = id;
    return {};
  }));
  return id;
}

}  // namespace

SignInSlot::~SignInSlot() {
  // The store is going away: nothing of a flow may run on, so a thread late to end is waited for.
  for (auto& f : runs) {
    f->agent->kill();
    f->threads.join_fully();
    f->requests.join_fully();
  }
}

Result<std::string> signin_start(ProviderStore& store, const std::optional<fs::path>& agent, std::string_view provider,
                                 SignInHooks hooks) {
  if (!agent) return fail("no_sidecar", "Signing in needs the orvanta agent, which isn’t part of this build.");
  std::vector<std::string> env = agent_env_entries();
  const SignInEntry* entry = signin_entry_find(provider);
  if (!entry) return fail("usage", "orvanta can’t sign in to this provider.");

  if (auto old = slot_take(store)) signin_flow_cancel(old);
  slot_reap(*store.signin);

  std::string device = TRY(device_id_ensure(store));

  platform::ChildSpec spec;
  spec.program = *agent;
  spec.args = {"login"};
  spec.env = std::move(env);
  if (const char* home = std::getenv("HOME")) spec.cwd = fs::path(home);
  auto started = platform::Child::start(spec);
  if (!started) {
    const auto& e = started.error();
    return fail("no_sidecar", "Couldn’t start the sign-in (" + (e.cause.empty() ? e.message : e.cause) + ").");
  }
  if ((*started)->stdout_fd() < 0) {
    (*started)->terminate();
    return fail("internal", "no stdout");
  }

  auto f = std::make_shared<SignInFlow>(store, "f-" + random_hex(6), std::string(provider), std::move(hooks));
  f->agent = std::move(*started);
  f->table[f->provider] = CredentialSource{CredentialKind::SignIn, 0, f->account()};
  Json first{{"deviceId", device}, {"provider", f->provider}, {"t", "init_login"}, {"v", 1}};
  if (auto wrote = agent_stdin_write(*f->agent, first); !wrote) {
    f->agent->terminate();
    const auto& e = wrote.error();
    return fail("no_sidecar", "Couldn’t start the sign-in (" + (e.cause.empty() ? e.message : e.cause) + ").");
  }
  {
    std::lock_guard lock(store.signin->mu);
    store.signin->flow = f;
    store.signin->runs.push_back(f);
  }
  Status threads_started =
      f->threads.spawn("sign-in relay", [f] { agent_stderr_relay(f->agent->stderr_fd(), "login", f->secrets); });
  if (threads_started)
    threads_started =
        f->threads.spawn("sign-in deadline", [weak = std::weak_ptr<SignInFlow>(f), limit = f->hooks.deadline](
                                                 std::stop_token stop) { signin_deadline(weak, limit, stop); });
  if (threads_started) threads_started = f->threads.spawn("sign-in reader", [f] { signin_reader(f); });
  if (!threads_started) {
    // Without its reader nobody would end it: it ends here, with what threads_started of it.
    f->agent->kill();
    f->threads.request_stop();
    flow_join(*f);
    std::lock_guard lock(store.signin->mu);
    if (store.signin->flow == f) store.signin->flow.reset();
    std::erase(store.signin->runs, f);
    return fail(threads_started.error().code, threads_started.error().message);
  }
  return f->id;
}

Status signin_input(ProviderStore& store, std::string_view flow, const std::string& prompt, const std::string& value) {
  auto f = slot_find(store, flow);
  if (!f) return fail("not_found", kSignInEnded);
  return signin_send(*f, "login_input", Json{{"promptId", prompt}, {"value", value}});
}

Status signin_cancel(ProviderStore& store, std::string_view flow) {
  auto f = slot_find(store, flow);
  if (!f) return fail("not_found", kSignInEnded);
  signin_flow_cancel(f);
  return {};
}

std::string signin_running(ProviderStore& store) {
  std::lock_guard lock(store.signin->mu);
  return store.signin->flow ? store.signin->flow->id : std::string();
}

void signin_shutdown(ProviderStore& store) {
  std::vector<std::shared_ptr<SignInFlow>> runs;
  {
    std::lock_guard lock(store.signin->mu);
    runs = store.signin->runs;
  }
  for (auto& f : runs) f->agent->kill();
  for (auto& f : runs) flow_join(*f);
  std::lock_guard lock(store.signin->mu);
  std::erase_if(store.signin->runs, [&](const auto& f) { return f->ended.load(); });
}

}  // namespace orvanta
