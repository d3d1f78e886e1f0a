/*
 * Serves what a running agent asks of the desktop and cleans up after its process. The bridge
 * calls the host object, which locks its weak agent pointer, then passes events to the turn code
 * and requests to the dispatcher; that one sends them on by operation name to the credential
 * store, the tools or the policy. Credential replies also fill the secret and lease lists shared
 * with the bridge: the secrets redact later output, the leases are ended with the process. The
 * generation number tells the current process from an earlier one whose end is reported late.
 */
#include "chat/host.h"

#include <algorithm>
#include <cstdio>

#include "base/clock.h"
#include "base/json_read.h"
#include "chat/chat_state.h"
#include "chat/product_tools.h"
#include "chat/tool_policy.h"
#include "chat/turns.h"
#include "providers/leases.h"
#include "providers/store.h"
#include "sessions/agents/agent_env.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

constexpr const char* kTabClosed = "The tab has closed.";
constexpr const char* kShuttingDown = "The app is shutting down.";

bool is_cred_op(const std::string& op) {
  return op == "cred.read" || op == "cred.list" || op == "cred.delete" || op == "cred.modify_begin" ||
         op == "cred.modify_end";
}

// Returns a copy, so an event is handled without holding the lock that credential replies need to
// add their texts. A null list gives an empty set.
SecretSet secrets_copy(SecretList* secrets) {
  if (!secrets) return {};
  std::lock_guard lock(secrets->mu);
  return secrets->items;
}

// Serves one `cred.*` operation against the agent's credential table. If the store operation
// fails, the error is returned at once and neither list changes.
Result<Json> cred_request(OrvantaAgent& chat, OpenSession& session, const std::string& op, const Json& line,
                          SecretList* secrets, LeaseList* leases) {
  CredentialTable table;
  {
    std::lock_guard lock(chat.mu);
    // The table is copied because the store operation below may do file, network or keyring work,
    // which is not allowed under `mu`.
    table = chat.state.choices.credentials;
  }
  auto rt = session.runtime.lock();
  auto store = rt ? rt->providers_handle() : nullptr;
  if (!store) return fail("closed", kShuttingDown);
  auto answer = TRY(cred_host_op(*store, table, op, line));
  // Collected before the answer is returned, so the texts are known to redaction before the agent
  // can print them.
  if (secrets) {
    std::lock_guard lock(secrets->mu);
    secrets->items.collect(answer);
  }
  // Remembers the lease id so that `ended` can release it if the agent exits while still holding
  // it.
  if (leases && answer.is_object()) {
    auto lease = answer.find("lease");
    if (lease != answer.end() && lease->is_string()) {
      std::lock_guard lock(leases->mu);
      leases->ids.push_back(lease->get<std::string>());
    }
  }
  return answer;
}

// Holds the agent weakly, so a bridge thread doesn't keep a removed agent alive, but shares
// ownership of the two lists, which therefore outlast the agent object if needed.
class ChatHost final : public AgentHost {
 public:
  ChatHost(std::weak_ptr<OrvantaAgent> c, std::shared_ptr<SecretList> s, std::shared_ptr<LeaseList> l)
      : chat(std::move(c)), secrets(std::move(s)), leases(std::move(l)) {}

  void event(std::uint64_t gen, const Json& line) override {
    auto c = chat.lock();
    if (!c) return;
    chat_turn_runner(*c, gen, line, secrets_copy(secrets.get()));
  }

  Result<Json> request(std::uint64_t gen, const std::string& op, const Json& line,
                       const std::shared_ptr<std::atomic<bool>>& cancelled) override {
    // The agent may be gone here; the dispatcher answers a null pointer with "closed", so the
    // request still gets a reply.
    return sidecar_host_dispatch(chat.lock(), gen, op, line, cancelled, secrets.get(), leases.get());
  }

  void cancel(std::uint64_t gen, const std::string& op, const Json& line, bool ended) override {
    // Other operations have nothing waiting that a withdrawal would have to release.
    if (op != "policy.wait" && op != "orvanta.call") return;
    auto c = chat.lock();
    if (!c) return;
    auto session = session_weak_upgrade(*c);
    if (!session) return;
    // Image jobs that waited for a withdrawn call let go of it, or owe the next start a notice.
    if (op == "orvanta.call") {
      image_call_detach(**session, line, ended);
      return;
    }
    // At the agent's end the exit notice ends every wait of the generation at once.
    if (ended) return;
    auto policy = chat_policy_get(**session);
    if (!policy) return;
    auto ctx = host_call_context_new(*c, **session, gen);
    policy->policy_cancel(ctx, json_text(line, "callId"));
  }

  // First ends what belonged to this process (policy waits, leases), whichever generation is
  // current, then resets the chat state and writes the exit record only if the generation is still
  // the current one.
  void ended(std::uint64_t gen, bool exit_known, std::int32_t exit_code, bool shutdown_requested) override {
    auto c = chat.lock();
    if (!c) return;
    // Locked directly and allowed to be null: the state reset and the wake-up below must happen
    // even after the session has closed.
    auto session = c->session.lock();
    if (session) {
      if (auto policy = chat_policy_get(*session)) {
        auto ctx = host_call_context_new(*c, *session, gen);
        policy->policy_end_generation(ctx);
      }
      // What this process held can't be released by it any more.
      if (auto rt = session->runtime.lock()) {
        if (auto store = rt->providers_handle(); store && leases) {
          std::vector<std::string> ids;
          {
            std::lock_guard lock(leases->mu);
            // Swapped out under the lock and ended after it, so the lock isn't held during the
            // store calls and the list is left empty.
            ids.swap(leases->ids);
          }
          for (const auto& id : ids) lease_end(*store, id);
        }
      }
    }

    bool current = false;
    std::optional<std::string> token;
    {
      std::lock_guard lock(c->mu);
      // A later start has its own generation, and its bridge, token and flags must not be cleared
      // by the end of the process before it.
      if (c->state.gen == gen) {
        current = true;
        // Read before `busy` is cleared, since the exit word below depends on it.
        bool was_busy = c->state.busy;
        c->state.bridge.reset();
        c->state.started = false;
        c->state.busy = false;
        c->state.crashed = !shutdown_requested;
        // Whether the end was requested decides, not the exit code: a requested end gives "quit"
        // during a run and "clean" when idle, and an unrequested one gives "crash" even with exit
        // code 0.
        c->state.last_exit = !shutdown_requested ? "crash" : (was_busy ? "quit" : "clean");
        token = std::move(c->state.token);
        // A moved-from optional still counts as holding a value, so it has to be reset explicitly.
        c->state.token.reset();
      }
    }
    // Wakes waiters after `mu` is released, also for an outdated generation; they have to check
    // the state again themselves.
    c->start_signal.notify_all();
    if (!current) return;

    if (session) {
      // Done with `mu` released, on the token taken out of the state above, so it is revoked once.
      if (token) agent_token_revoke(*session, *token);
      session->with_record([&](SessionMeta& meta) {
        for (auto& a : meta.agents) {
          if (a.id != c->agent_id) continue;
          ExitInfo info;
          // The record's code is unsigned, so a negative or unknown one is not stored. An exit
          // code of -1 leaves `code` as it was made and sets `success` to false.
          if (exit_known && exit_code >= 0) info.code = static_cast<std::uint32_t>(exit_code);
          info.success = exit_known && exit_code == 0;
          info.at = unix_now_ms();
          info.by_app = shutdown_requested;
          a.last_exit = info;
          // Nobody waits on an exit record; a failed write is logged and the next save catches up.
          (void)session_save(*session, meta);
          break;
        }
      });
    }
    // Comes last, so the status reflects the cleared state and follows the exit record.
    chat_emit_turn_status(*c);
  }

 private:
  std::weak_ptr<OrvantaAgent> chat;
  std::shared_ptr<SecretList> secrets;
  std::shared_ptr<LeaseList> leases;
};

}  // namespace

std::shared_ptr<AgentHost> chat_host_new(std::weak_ptr<OrvantaAgent> chat, std::shared_ptr<SecretList> secrets,
                                         std::shared_ptr<LeaseList> leases) {
  return std::make_shared<ChatHost>(std::move(chat), std::move(secrets), std::move(leases));
}

// Checks agent and session first, then picks the handler by `op`. Each path returns a value or an
// error, so an unknown operation is answered too instead of leaving the agent waiting.
Result<Json> sidecar_host_dispatch(const std::shared_ptr<OrvantaAgent>& chat, std::uint64_t gen, const std::string& op,
                                   const Json& line, const std::shared_ptr<std::atomic<bool>>& cancelled,
                                   SecretList* secrets, LeaseList* leases) {
  if (!chat) return fail("closed", kTabClosed);
  auto upgraded = session_weak_upgrade(*chat);
  if (!upgraded) return fail("closed", upgraded.error().message);
  // The strong pointer keeps the session object alive until the request has been served.
  std::shared_ptr<OpenSession> session = std::move(*upgraded);
  const HostCallContext ctx = host_call_context_new(*chat, *session, gen);

  if (is_cred_op(op)) return cred_request(*chat, *session, op, line, secrets, leases);
  if (op == "panel.state") return panel_state_for_agent(*session);
  if (op == "orvanta.call") {
    // The tool call gets a valid flag in any case; without one from the caller it is a fresh flag
    // that stays false here.
    auto flag = cancelled ? cancelled : std::make_shared<std::atomic<bool>>(false);
    return agent_tool_call(session, ctx, line, flag);
  }
  if (op == "policy.decide" || op == "policy.wait" || op == "taint.report") {
    // Shared by the three operations below, so a session without a policy answers "closed" to each
    // of them.
    auto policy = chat_policy_get(*session);
    if (!policy) return fail("closed", "This session has closed.");
    if (op == "policy.decide") {
      // Arguments that can't be read are decided as the request with every key at its default.
      Decide request = decide_request_parse(line).value_or(Decide{});
      return decision_json(policy->policy_decide(ctx, request));
    }
    if (op == "policy.wait") return policy->policy_wait(ctx, json_text(line, "callId"));
    return Json{{"newly", policy->policy_taint_report(ctx, line)}};
  }
  return fail("unknown_op", "Unknown request: " + op);
}

// Lists the session's views for the agent. One view can appear in several lists: an unanswered
// question is in `views` and `forms`, and a view with a running job is in `views` and `jobs`.
Json panel_state_for_agent(const OpenSession& session) {
  Json views = Json::array();
  Json forms = Json::array();
  Json jobs = Json::array();
  // A copy, so the record lock isn't held while the answer is built.
  SessionMeta meta = session.record_copy();
  for (const auto& v : meta.views) {
    views.push_back(
        Json{{"file", v.file ? Json(*v.file) : Json(nullptr)}, {"kind", v.kind}, {"name", v.name}, {"title", v.title}});
    // An answered question drops out of `forms` but stays in `views`.
    if (v.kind == "question" && !v.answer) {
      Json labels = Json::array();
      // Missing or malformed form data only shortens the label list. Of three questions with one
      // lacking a text label, two labels are given, and the form itself is still listed.
      if (v.form && v.form->is_object()) {
        auto qs = v.form->find("questions");
        if (qs != v.form->end() && qs->is_array())
          for (const auto& q : *qs)
            if (q.is_object())
              if (auto label = q.find("label"); label != q.end() && label->is_string()) labels.push_back(*label);
      }
      forms.push_back(Json{{"name", v.name}, {"questions", std::move(labels)}, {"title", v.title}});
    }
    if (v.job && v.job->state == "running")
      jobs.push_back(Json{{"count", v.job->items.size()},
                          {"name", v.name},
                          {"shape", v.job->shape},
                          {"startedAt", v.job->started_at},
                          {"title", v.title}});
  }
  return Json{{"forms", std::move(forms)}, {"jobs", std::move(jobs)}, {"views", std::move(views)}};
}

}  // namespace orvanta
