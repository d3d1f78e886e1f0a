/*
 * Takes the agent's event lines into the chat state and passes them on to the page. The bridge's
 * reader thread brings each line to chat_turn_runner, which changes the state under the chat lock
 * and then, with the lock released, wakes waiters, writes usage rows and emits. Each line carries
 * the generation of its bridge, and a line from an older generation leaves the state alone.
 * agent_chat_attach runs on the caller's side: it starts the agent if needed and sleeps on
 * start_signal until the reader thread has stored a new snapshot.
 */
#include "chat/turns.h"

#include <chrono>
#include <cstdio>

#include "base/json_read.h"
#include "chat/bridge.h"
#include "chat/failure.h"
#include "chat/ops.h"
#include "chat/start.h"
#include "chat/tool_policy.h"
#include "chat/usage.h"
#include "providers/leases.h"
#include "providers/store.h"
#include "sessions/agents/agent_view.h"
#include "sessions/agents/typing.h"
#include "sessions/panel/image_jobs.h"
#include "sessions/panel/questions.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kAttachWait{15};

void emit_turn(const OpenSession& session, const std::string& agent_id, std::uint64_t gen, std::uint64_t seq,
               Json payload) {
  payload["sessionId"] = session.id;
  payload["agentId"] = agent_id;
  payload["gen"] = gen;
  payload["seq"] = seq;
  runtime_emit(session.runtime, kAgentTurnEvent, std::move(payload));
}

// After "ready": the queue first, then the answered forms the session held for this agent.
void after_ready(std::weak_ptr<OrvantaAgent> weak, std::uint64_t gen) {
  // This runs on its own thread and may start after the chat is gone. The shared pointer taken
  // here keeps the chat alive until the deliveries below are done.
  auto chat = weak.lock();
  if (!chat) return;
  // The notices of image jobs that ended while the agent wasn't there go out first.
  if (auto session = chat->session.lock())
    for (auto& n : image_job_notices_owed(*session, chat->agent_id))
      chat_queue_push(*chat, QueuedMessage{std::move(n.request_id), "job_finished", std::move(n.payload), 0, false});
  chat_deliver_queued(*chat, gen);
  // The callback may be kept longer than this function runs, so it holds the chat weakly and
  // answers false once the chat no longer exists.
  ChatFollowUp follow_up = [weak](const std::string& id, const std::string& text, const Json& receipt) {
    auto c = weak.lock();
    return c && chat_follow_up_spawn(*c, id, text, receipt);
  };
  own_agent_held_delivery(chat->agent_id, chat->session, questions_chat_deliver(std::move(follow_up)));
}

void fatal_line(OrvantaAgent& chat, std::uint64_t gen, const Json& line, const SecretSet& secrets) {
  // Both texts are redacted before either is used, because the message also stays in state.error,
  // from where status payloads and a failed attach hand it out.
  const std::string code = redact(json_text(line, "code"), secrets);
  const std::string message = redact(json_text_or(line, "message", "The orvanta agent failed."), secrets);
  std::string out = "orvanta-agent[" + std::to_string(gen) + "] fatal " + code + ": " + message + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::lock_guard lock(chat.mu);
  // The line on standard error is written for any generation, but a late one from an earlier
  // process must not replace the error of a newer start.
  if (chat.state.gen == gen) chat.state.error = message;
}

}  // namespace

// With a bridge, readiness is tested before the model, so an agent without a model still shows
// "starting" until its "ready" line. A crash counts only when no bridge is left, and then outranks
// a missing model: crashed without a model gives "interrupted", not "no_provider".
std::string turn_status_name(const ChatState& state) {
  const bool has_model = state.choices.selected.has_value();
  if (state.bridge) {
    if (!state.started) return "starting";
    if (!has_model) return "no_provider";
    return state.busy ? "working" : "idle";
  }
  if (state.crashed) return "interrupted";
  return has_model ? "idle" : "no_provider";
}

// Takes the chat lock itself, so call it with the lock released. The values are copied under one
// lock, which makes status, gen and seq belong together, and emitted after it.
void chat_emit_turn_status(OrvantaAgent& chat) {
  Json payload = Json::object();
  std::uint64_t gen = 0, seq = 0;
  {
    std::lock_guard lock(chat.mu);
    gen = chat.state.gen;
    seq = chat.state.seq;
    payload["status"] = turn_status_name(chat.state);
    payload["model"] = model_choice_json(chat.state.choices.selected);
    payload["error"] = chat.state.error ? Json(*chat.state.error) : Json(nullptr);
  }
  auto session = session_weak_upgrade(chat);
  if (!session) return;
  payload["kind"] = "status";
  emit_turn(**session, chat.agent_id, gen, seq, std::move(payload));
  agent_event_emit(**session, chat.agent_id);
}

void chat_turn_runner(OrvantaAgent& chat, std::uint64_t gen, const Json& line, const SecretSet& secrets) {
  auto session = session_weak_upgrade(chat);
  if (!session) return;
  const std::string* t = json_text_member(line, "t");
  if (!t) return;
  const std::string& kind = *t;

  if (kind == "ready") {
    {
      std::lock_guard lock(chat.mu);
      if (chat.state.gen != gen) return;
      // Set under the lock before the notify, so a waiter that wakes and checks again is sure to
      // see it.
      chat.state.started = true;
    }
    chat.start_signal.notify_all();
    // The deliveries get a thread of their own so the reader thread can go on to the agent's next
    // line.
    chat_thread_spawn([weak = chat.weak_from_this(), gen] { after_ready(weak, gen); });
    chat_emit_turn_status(chat);
    return;
  }
  if (kind == "fatal") {
    fatal_line(chat, gen, line, secrets);
    return;
  }
  if (kind != "ev") return;

  // The agent numbers its lines; a line without a readable number is line 0.
  const Json* seq_member = json_member(line, "seq");
  const std::uint64_t seq = seq_member ? JsonFields::read<std::uint64_t>(*seq_member, "seq").value_or(0) : 0;
  auto rt = (*session)->runtime.lock();
  const ProviderStore* store = rt ? &rt->providers() : nullptr;
  const std::string ev_kind = json_text(line, "kind");

  Json payload = Json::object();
  std::vector<UsageRows> usage;
  bool busy_before = false, busy_after = false, restart = false;
  {
    std::lock_guard lock(chat.mu);
    if (chat.state.gen != gen) return;
    busy_before = chat.state.busy;
    chat.state.seq = seq;
    if (ev_kind == "snapshot") {
      const Json* given = json_member(line, "snapshot");
      Json snapshot = given ? *given : Json(nullptr);
      // The agent hides its credentials itself; what it was handed is hidden here too, before
      // the snapshot is kept for attach or sent to the page.
      redact_json(snapshot, secrets);
      if (snapshot.is_object())
        if (auto entries = snapshot.find("entries"); entries != snapshot.end() && entries->is_array())
          for (auto& entry : *entries) chat_failure_classify(entry, store, secrets);
      const Json* run = json_member(snapshot, "run");
      // A snapshot replaces what the events said about the run: a missing or null "run" means
      // idle, whatever busy was before.
      chat.state.busy = run && !run->is_null();
      chat.state.snapshot = snapshot;
      chat.state.snapshot_seq = seq;
      // Attach compares this count instead of sequence numbers, since lines without a readable
      // number all share 0.
      chat.state.snapshot_count += 1;
      payload["kind"] = "snapshot";
      payload["snapshot"] = std::move(snapshot);
    } else {
      const Json* given = json_member(line, "events");
      Json events = given && given->is_array() ? *given : Json::array();
      redact_json(events, secrets);
      for (auto& event : events) {
        if (!event.is_object()) continue;
        if (auto entry = event.find("entry"); entry != event.end()) chat_failure_classify(*entry, store, secrets);
        const std::string* type = json_text_member(event, "type");
        if (!type) continue;
        const std::string& name = *type;
        if (name == "usage_changed") {
          // Accounting follows event order, because run_start sets the submission of the rows
          // after it: in the batch usage_changed, run_start, usage_changed the first row still
          // carries the previous submission. The usage cache's lock is taken inside the chat lock
          // here, so code holding the former must not take the latter.
          usage.push_back(usage_changed_account((*session)->dir, chat.agent_id, event));
        } else if (name == "run_start") {
          chat.state.busy = true;
          usage_submission_set((*session)->dir, chat.agent_id, event);
        } else if (name == "run_end") {
          chat.state.busy = false;
        }
      }
      payload["kind"] = "events";
      payload["events"] = std::move(events);
    }
    busy_after = chat.state.busy;
    // A restart put off during a run happens at the first line that leaves the agent idle.
    // Clearing the flag under the lock makes one request start one restart.
    if (!busy_after && chat.state.restart_after_run) {
      chat.state.restart_after_run = false;
      restart = true;
    }
  }
  chat.start_signal.notify_all();
  // The rows' totals are in the cache already; the file is written with no lock held.
  for (const auto& rows : usage) usage_rows_append(rows);
  emit_turn(**session, chat.agent_id, gen, seq, std::move(payload));
  // Only the net change counts: a batch that both starts and ends a run from idle emits no status.
  // The status follows the payload, so the page gets the events first.
  if (busy_after != busy_before) chat_emit_turn_status(chat);
  // The restart shuts down the very bridge whose reader thread is running this code, so it has to
  // happen on another thread.
  if (restart) chat_thread_spawn([weak = chat.weak_from_this()] { chat_restart_thread(weak); });
}

Result<Json> agent_chat_attach(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id,
                               std::string_view agent_id) {
  auto open = TRY(session_lookup_open(rt, session_id));
  auto chat = TRY(session_own_agent_lookup(open, std::string(agent_id)));
  auto session = TRY(session_weak_upgrade(*chat));
  const std::uint64_t gen = TRY(chat_start_gen(*chat));

  std::uint64_t count = 0;
  bool stored = false;
  {
    std::lock_guard lock(chat->mu);
    // Read before the snapshot is requested; read afterwards, it could already include the answer,
    // and the wait below would miss it.
    count = chat->state.snapshot_count;
    stored = chat->state.snapshot.has_value();
  }
  // With no snapshot stored yet nothing is requested, and the wait below takes the first one that
  // arrives.
  if (stored) {
    // A fresh snapshot, so the page never starts from one older than its call.
    auto bridge = TRY(chat_wait_started(*chat, gen));
    TRY(bridge_call(bridge, "snapshot", Json::object()));
  }

  Json out = Json::object();
  {
    const auto deadline = Clock::now() + kAttachWait;
    std::unique_lock lock(chat->mu);
    bool ready = false;
    // A newer generation ends the loop with ready still false, so the caller gets not_running
    // instead of another start's snapshot.
    while (chat->state.gen == gen) {
      const bool arrived = chat->state.snapshot_count != count;
      if (!chat->state.bridge) {
        // The agent has stopped, yet a snapshot that came in before that is still a valid answer;
        // the status then tells the page that no agent runs.
        ready = arrived;
        break;
      }
      if (arrived && chat->state.started) {
        ready = true;
        break;
      }
      // The lock is taken again after a timeout, and the snapshot may have come in meanwhile, so
      // the condition is tested once more before failing. If it now holds, the loop goes round and
      // leaves by the normal way.
      if (chat->start_signal.wait_until(lock, deadline) == std::cv_status::timeout && chat->state.gen == gen &&
          chat->state.bridge && !(chat->state.snapshot_count != count && chat->state.started))
        return fail("timeout", "The orvanta agent didn’t answer in time.");
    }
    if (!ready) return fail("not_running", chat->state.error.value_or("The orvanta agent stopped."));
    // All five values are read under the same lock, so the snapshot matches its generation and
    // sequence number.
    out["gen"] = gen;
    out["seq"] = chat->state.snapshot_seq;
    out["status"] = turn_status_name(chat->state);
    out["model"] = model_choice_json(chat->state.choices.selected);
    out["snapshot"] = chat->state.snapshot ? *chat->state.snapshot : Json(nullptr);
  }
  // The policy is asked with the chat lock released.
  auto policy = chat_policy_get(*session);
  out["policy"] = policy ? policy->policy_snapshot(host_call_context_new(*chat, *session, gen)) : Json(nullptr);
  return out;
}

}  // namespace orvanta
