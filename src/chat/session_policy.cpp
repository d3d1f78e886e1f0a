/*
 * Keeps each agent's approvals: it judges calls, holds cards until the person answers, and
 * remembers which calls may run. policy_decide asks the rules and may leave a card; policy_wait
 * then blocks until answer_card, policy_cancel or the end of the generation settles it, and
 * policy_call_allowed is the later check that a call was allowed. One mutex guards the states, and
 * the condition variable `changed` wakes the waits. Changes are saved under the lock, but the
 * listener gets its snapshot after the lock is released.
 */
#include "chat/session_policy.h"

#include <algorithm>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/random.h"
#include "base/text.h"
#include "chat/chat_state.h"
#include "chat/rules.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

constexpr const char* kDeclined =
    "The person declined this call. Don’t retry it; try another way or ask them what to do.";
constexpr const char* kWithdrawn = "The question was withdrawn before the person answered.";
constexpr std::size_t kEndedGenerationsMax = 1024;

// Has the shape of an answered card with the decision deny, so a caller that reads only the
// decision treats a withdrawn question as a refusal.
Json withdrawn_answer() { return Json{{"answer", "cancelled"}, {"decision", "deny"}, {"reason", kWithdrawn}}; }

PolicyVerdict verdict_allow() { return {}; }
PolicyVerdict verdict_deny(std::string reason) { return {PolicyVerdict::Kind::Deny, std::move(reason), nullptr}; }
PolicyVerdict verdict_ask(Json card) { return {PolicyVerdict::Kind::Ask, {}, std::move(card)}; }

// Both digests known and equal: an empty one (a card from an older file) binds nothing.
bool digest_match(const std::string& a, const std::string& b) { return !a.empty() && a == b; }

// The iterator holds only until the pending list next changes.
std::vector<Card>::iterator card_find(PolicyState& st, const std::string& call_id) {
  return std::find_if(st.file.pending.begin(), st.file.pending.end(),
                      [&](const Card& c) { return c.call_id == call_id; });
}

bool card_exists(const PolicyState& st, const std::string& call_id) {
  return std::any_of(st.file.pending.begin(), st.file.pending.end(),
                     [&](const Card& c) { return c.call_id == call_id; });
}

}  // namespace

SessionToolPolicy::SessionToolPolicy(PolicyListener l) : listener(std::move(l)) {}

// Remembers an allowed call for policy_call_allowed. A call without an id can't be looked up
// later, so it isn't kept.
void SessionToolPolicy::record_allowed(PolicyState& st, const std::string& call_id, std::uint64_t gen,
                                       const std::string& tool, const std::string& action, const std::string& digest) {
  if (call_id.empty()) return;
  // At the limit the entry with the lowest order makes room. An id already present is overwritten
  // in place, so it pushes nothing out, and its new order makes it the youngest.
  if (!st.allowed.contains(call_id) && st.allowed.size() >= kPolicyAllowedMax) {
    auto oldest = std::min_element(st.allowed.begin(), st.allowed.end(),
                                   [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    st.allowed.erase(oldest);
  }
  st.allowed[call_id] = AllowedCall{gen, tool, action, digest, ++st.allowed_order};
}

// Judges a call once per id and arguments. Repeating a call that still waits returns the same
// card, without a second one and without asking the rules again.
PolicyVerdict SessionToolPolicy::policy_decide(const HostCallContext& ctx, const Decide& request) {
  std::unique_lock lock(mu);
  PolicyState& st = policy_file_load(states, ctx);
  const std::string& id = request.call_id;
  auto digest_made = policy_call_digest(request.tool, request.args);
  // Without a digest an answer couldn't be tied to the arguments, so the call is refused before
  // any earlier card is touched.
  if (!digest_made) return verdict_deny(digest_made.error().message);
  const std::string& digest = *digest_made;
  std::string action = request.tool == "orvanta" ? policy_call_action(request.args) : std::string();

  // An earlier card or answer binds to the arguments it was given for; the same call id with
  // other arguments withdraws it and is judged as a new call.
  bool withdrew = false;
  if (!id.empty()) {
    if (auto card = card_find(st, id); card != st.file.pending.end()) {
      if (digest_match(card->digest, digest)) {
        // `facts` sits beside st.file, not in it. Setting it here gives answer_card the tool and
        // action even if the card had none.
        st.facts[id] = CallFacts{request.tool, action};
        return verdict_ask(card->approval);
      }
      std::erase_if(st.file.pending, [&](const Card& c) { return c.call_id == id; });
      withdrew = true;
    }
    if (auto d = st.decided.find(id); d != st.decided.end()) {
      // The person has answered but policy_wait hasn't fetched it yet. The verdict kept is the
      // original ask, so the caller goes on to wait and gets the answer at once.
      if (digest_match(d->second.digest, digest)) return d->second.verdict;
      st.decided.erase(d);
      withdrew = true;
    }
    // An earlier permission under this id goes before the new judgement; otherwise a call that is
    // now denied would still be found in `allowed`.
    st.allowed.erase(id);
    st.facts.erase(id);
  }

  RuleOutcome outcome = policy_evaluate(ctx, st.file, request);
  bool change = withdrew;
  PolicyVerdict verdict;
  switch (outcome.form) {
    case RuleOutcome::Form::Allow:
      record_allowed(st, id, ctx.gen, request.tool, action, digest);
      verdict = verdict_allow();
      break;
    case RuleOutcome::Form::AllowTainted: {
      TaintSource source = outcome.taint.value_or(TaintSource{});
      // A zero time means the rules set none, so the taint is dated now.
      if (source.at == 0) source.at = unix_now_ms();
      // Only a taint that policy_taint_add reports as new counts as a change to save and announce.
      if (policy_taint_add(st, std::move(source))) change = true;
      record_allowed(st, id, ctx.gen, request.tool, action, digest);
      verdict = verdict_allow();
      break;
    }
    case RuleOutcome::Form::Deny:
      verdict = verdict_deny(outcome.message);
      break;
    case RuleOutcome::Form::Ask: {
      Json card = std::move(outcome.card);
      // Marks the card as a helper's, with the same default profile the rules use.
      if ((request.conversation == "child" || request.depth > 0) && card.is_object())
        card["helper"] = request.profile.value_or("research");
      // policy_wait and answer_card both find a card by its id, so a card without one could never
      // be answered.
      if (id.empty()) {
        verdict = verdict_deny("A call that asks needs its call id.");
      } else if (st.file.pending.size() >= kPolicyPendingMax) {
        verdict = verdict_deny("Too many approvals are waiting; answer one first.");
      } else {
        st.file.pending.push_back(Card{id, card, unix_now_ms(), outcome.taint, digest});
        st.facts[id] = CallFacts{request.tool, action};
        change = true;
        verdict = verdict_ask(std::move(card));
      }
      break;
    }
  }
  // A plain allow or deny ends here, unless an older card or answer was withdrawn: the pending
  // list, rules and taint are as before, so there is nothing to save or announce.
  if (!change) return verdict;
  // The agent's own changes stay in memory when the disk fails; the save has printed why.
  (void)policy_file_save(ctx, st);
  Json snapshot = policy_snapshot_json(st);
  lock.unlock();
  // A wait on the withdrawn card has to look again. If the same id now has a new card it keeps
  // waiting, otherwise it returns the withdrawn answer.
  if (withdrew) changed.notify_all();
  if (listener) listener(ctx, snapshot);
  return verdict;
}

// Blocks the calling thread until the card is settled. Each wake-up checks all conditions afresh,
// since `changed` is shared by the waits of all cards.
Json SessionToolPolicy::policy_wait(const HostCallContext& ctx, const std::string& call_id) {
  std::unique_lock lock(mu);
  PolicyState& st = policy_file_load(states, ctx);
  for (;;) {
    // Looked for before the ended generation, so an answer that came just before the end is still
    // handed over.
    if (auto d = st.decided.find(call_id); d != st.decided.end()) {
      DecidedCall taken = std::move(d->second);
      // An answer is handed out once; a second wait for the same id finds neither answer nor card
      // and gets the withdrawn one.
      st.decided.erase(d);
      st.facts.erase(call_id);
      const std::string* decision = json_text_member(taken.answer, "decision");
      bool allows = decision && *decision == "allow";
      // Permission is recorded when the answer is fetched, under the fetching call's generation.
      // Without known facts the tool is empty and nothing is recorded.
      if (allows && !taken.tool.empty()) record_allowed(st, call_id, ctx.gen, taken.tool, taken.action, taken.digest);
      return taken.answer;
    }
    if (st.ended_generations.contains(ctx.gen)) return withdrawn_answer();
    // Also covers an id that never had a card, which would otherwise block with nobody to wake it.
    if (!card_exists(st, call_id)) return withdrawn_answer();
    ++blocked;
    // Gives up the lock while it sleeps. `st` is used again afterwards, so entries of `states`
    // must not be removed or moved while a wait is blocked.
    changed.wait(lock);
    --blocked;
  }
}

std::size_t SessionToolPolicy::waits_blocked() {
  std::lock_guard lock(mu);
  return blocked;
}

void SessionToolPolicy::policy_cancel(const HostCallContext& ctx, const std::string& call_id) {
  std::unique_lock lock(mu);
  PolicyState& st = policy_file_load(states, ctx);
  std::size_t before = st.file.pending.size();
  std::erase_if(st.file.pending, [&](const Card& c) { return c.call_id == call_id; });
  // Drops an answer nobody has fetched yet as well. A permission already in `allowed` is left
  // alone.
  st.decided.erase(call_id);
  st.facts.erase(call_id);
  // No card went, so the file is unchanged and needs no save. The waits are still woken, because
  // an unfetched answer may have been dropped.
  if (st.file.pending.size() == before) {
    lock.unlock();
    changed.notify_all();
    return;
  }
  (void)policy_file_save(ctx, st);
  Json snapshot = policy_snapshot_json(st);
  lock.unlock();
  changed.notify_all();
  if (listener) listener(ctx, snapshot);
}

// Settles one card as a unit: the rule or allowance, the taint, the removal from pending and the
// answer all hold together, or none does when the save fails.
Result<Json> SessionToolPolicy::answer_card(const HostCallContext& ctx, const std::string& call_id,
                                            const std::string& answer) {
  std::unique_lock lock(mu);
  PolicyState& st = policy_file_load(states, ctx);
  auto card = card_find(st, call_id);
  if (card == st.file.pending.end()) return fail("not_found", "That question was already answered.");
  // Refers into the pending list, so it and the two lambdas are good only until the card is erased
  // further down.
  const Json& approval = card->approval;
  auto card_text = [&](const char* key) -> std::optional<std::string> {
    const std::string* text = json_text_member(approval, key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
  };
  auto card_true = [&](const char* key) {
    const Json* flag = json_member(approval, key);
    return flag && flag->is_boolean() && flag->get<bool>();
  };

  // The copy to return to if the save fails, taken before the answer changes anything in the file.
  PolicyFile before = st.file;
  Json object;
  if (answer == "allow") {
    object = Json{{"answer", "allow"}, {"decision", "allow"}};
  } else if (answer == "deny") {
    object = Json{{"answer", "deny"}, {"decision", "deny"}, {"reason", kDeclined}};
  } else if (answer == "allow_always") {
    auto rule = card_text("suggestedRule");
    // The card must offer the choice itself: an answer can't create a rule the person wasn't
    // shown.
    if (!rule || !card_true("offerAlways")) return fail("usage", "This card doesn’t offer “from now on”.");
    // The same allow rule isn't added twice; the answer still counts as allow_always.
    bool exists = std::any_of(st.file.rules.begin(), st.file.rules.end(),
                              [&](const PolicyRule& r) { return r.effect == "allow" && r.pattern == *rule; });
    if (!exists) st.file.rules.push_back(PolicyRule{"r" + random_hex(4), "allow", *rule, "person", unix_now_ms()});
    object = Json{{"answer", "allow_always"},
                  {"decision", "allow"},
                  {"rule", *rule},
                  {"allowance", Json{{"kind", "rule"}, {"rule", *rule}}}};
  } else if (answer == "allow_session") {
    auto spend = card_text("spend");
    if (!spend || !card_true("offerSession")) return fail("usage", "This card doesn’t offer “for this session”.");
    bool exists = std::any_of(st.file.allowances.begin(), st.file.allowances.end(),
                              [&](const Allowance& a) { return a.spend == *spend; });
    if (!exists) st.file.allowances.push_back(Allowance{"spend", *spend, unix_now_ms()});
    object = Json{
        {"answer", "allow_session"}, {"decision", "allow"}, {"allowance", Json{{"kind", "spend"}, {"spend", *spend}}}};
  } else {
    return fail("usage", "Answer allow, allow_always, allow_session or deny.");
  }

  // Allowing a card that carries a taint accepts the taint too. It is dated at the answer, not at
  // the question, and a denial adds none.
  if (object["decision"] == "allow" && card->taint) {
    TaintSource copy = *card->taint;
    copy.at = unix_now_ms();
    object["taint"] = Json{{"source", copy.source}, {"detail", copy.detail}};
    policy_taint_add(st, std::move(copy));
  }
  DecidedCall decided{verdict_ask(card->approval), object, card->digest, {}, {}};
  // Moves the tool and action into the answer, from where policy_wait records the permission.
  if (auto f = st.facts.find(call_id); f != st.facts.end()) {
    decided.tool = f->second.tool;
    decided.action = f->second.action;
  }
  std::optional<DecidedCall> older;
  // `decided` isn't part of the file copy, so an entry about to be overwritten is kept separately
  // for the way back.
  if (auto d = st.decided.find(call_id); d != st.decided.end()) older = d->second;
  st.file.pending.erase(card);
  decided.order = ++st.decided_order;
  st.decided[call_id] = std::move(decided);
  std::optional<std::pair<std::string, DecidedCall>> dropped;
  // The new answer has the highest order, so an older one is dropped. It is held in `dropped`
  // until the save has succeeded.
  if (st.decided.size() > kPolicyDecidedMax) {
    auto oldest = std::min_element(st.decided.begin(), st.decided.end(),
                                   [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    dropped.emplace(oldest->first, std::move(oldest->second));
    st.decided.erase(oldest);
  }

  if (auto saved = policy_file_save(ctx, st); !saved) {
    // The person is told, and the card waits as it did: nothing of the answer holds.
    st.file = std::move(before);
    if (older)
      st.decided[call_id] = std::move(*older);
    else
      st.decided.erase(call_id);
    if (dropped) st.decided.emplace(std::move(dropped->first), std::move(dropped->second));
    return fail("io", saved.error().message, saved.error().cause);
  }
  // Only now is it certain that the dropped answer won't return, so its facts can go.
  if (dropped) st.facts.erase(dropped->first);
  Json snapshot = policy_snapshot_json(st);
  lock.unlock();
  changed.notify_all();
  if (listener) listener(ctx, snapshot);
  return Json{{"policy", snapshot}};
}

Result<Json> SessionToolPolicy::policy_edit(const HostCallContext& ctx, const Json& op) {
  std::string name = json_text(op, "op");
  // Handed on before the lock is taken, because answer_card takes it itself.
  if (name == "approval_answer") return answer_card(ctx, json_text(op, "callId"), json_text(op, "answer"));
  // The ids are copied under the lock and then answered one by one, each with its own lock and
  // save. A card answered in between gives not_found, which is ignored, and the final snapshot
  // shows what is left.
  if (name == "deny_pending") {
    std::vector<std::string> ids;
    {
      std::lock_guard lock(mu);
      PolicyState& st = policy_file_load(states, ctx);
      for (const auto& c : st.file.pending) ids.push_back(c.call_id);
    }
    for (const auto& id : ids) (void)answer_card(ctx, id, "deny");
    return Json{{"policy", policy_snapshot(ctx)}};
  }

  std::unique_lock lock(mu);
  PolicyState& st = policy_file_load(states, ctx);
  // The remaining ops change only st.file, so this one copy is enough to undo them.
  PolicyFile before = st.file;
  if (name == "set_mode") {
    std::string mode = json_text(op, "mode");
    if (mode != "ask" && mode != "allowlist" && mode != "skip") return fail("usage", "Pick ask, allowlist or skip.");
    st.file.mode = mode;
  } else if (name == "clear_taint") {
    st.file.taint.reset();
  } else if (name == "remove_rule") {
    std::string rule = json_text(op, "ruleId");
    for (const auto& b : policy_builtin_rules())
      if (rule == b.id) return fail("usage", "Default rules can’t be removed.");
    // The size before and after tells whether a rule with that id existed.
    std::size_t count = st.file.rules.size();
    policy_rules_remove(st, rule);
    if (st.file.rules.size() == count) return fail("not_found", "No such rule.");
  } else if (name == "remove_allowance") {
    // A named kind removes the allowances for that spend; “spend” or no kind clears them all.
    std::string kind = json_text(op, "kind");
    if (kind == "image" || kind == "video" || kind == "speech")
      policy_allowances_remove_spend(st, kind);
    else if (kind.empty() || kind == "spend")
      policy_allowances_clear(st);
    else
      return fail("usage", "Name image, video or speech.");
  } else {
    return fail("usage", "Unknown policy op “" + name + "”.");
  }
  if (auto saved = policy_file_save(ctx, st); !saved) {
    st.file = std::move(before);
    return fail("io", saved.error().message, saved.error().cause);
  }
  Json snapshot = policy_snapshot_json(st);
  lock.unlock();
  // The waits aren't woken, since none of these ops touches a card or an answer. A card already
  // pending stays open even when the mode becomes skip.
  if (listener) listener(ctx, snapshot);
  return Json{{"policy", snapshot}};
}

// Takes the lock itself, so it must not be called while the lock is held; deny_pending calls it
// after its own block has ended.
Json SessionToolPolicy::policy_snapshot(const HostCallContext& ctx) {
  std::lock_guard lock(mu);
  return policy_snapshot_json(policy_file_load(states, ctx));
}

// Turns an own agent away from a direct image_generate request towards the orvanta tool, where
// spend_card can ask. Other agents, other commands and skip mode pass.
PolicyVerdict SessionToolPolicy::policy_image_hint(const OpenSession& session, std::string_view agent_id,
                                                   const Json& request) {
  // Asked before the policy lock: the session's record lock is never taken under it.
  if (!session_agent_is_own(session, agent_id)) return verdict_allow();
  if (json_text(request, "cmd") != "image_generate") return verdict_allow();
  HostCallContext ctx;
  ctx.session_id = session.id;
  ctx.agent_id = std::string(agent_id);
  ctx.session_dir = session.dir;
  std::lock_guard lock(mu);
  PolicyState& st = policy_file_load(states, ctx);
  if (st.file.mode == "skip") return verdict_allow();
  return verdict_deny(
      "Generate images with the orvanta tool’s image_generate action, so the person can approve the spend.");
}

bool SessionToolPolicy::policy_taint_report(const HostCallContext& ctx, const Json& report) {
  std::string source = json_text(report, "source");
  // Accepts three known sources; any other report changes nothing.
  if (source != "web_fetch" && source != "web_search" && source != "subagent") return false;
  std::string detail = cut_chars(json_text(report, "detail"), 500);
  std::unique_lock lock(mu);
  PolicyState& st = policy_file_load(states, ctx);
  // False also means the taint wasn't new. The state is saved and announced either way.
  bool newly = policy_taint_add(st, TaintSource{source, detail, unix_now_ms()});
  (void)policy_file_save(ctx, st);
  Json snapshot = policy_snapshot_json(st);
  lock.unlock();
  if (listener) listener(ctx, snapshot);
  return newly;
}

void SessionToolPolicy::policy_end_generation(const HostCallContext& ctx) {
  {
    std::lock_guard lock(mu);
    PolicyState& st = policy_file_load(states, ctx);
    // Set under the lock, so a wait either sees it before it sleeps or is woken by the
    // notification below.
    st.ended_generations.insert(ctx.gen);
    // Generations only grow; the oldest ended ones have no waits left.
    while (st.ended_generations.size() > kEndedGenerationsMax) st.ended_generations.erase(st.ended_generations.begin());
    // Permissions given in other generations stay. Pending cards stay too: only their waits from
    // this generation return.
    std::erase_if(st.allowed, [&](const auto& entry) { return entry.second.gen == ctx.gen; });
  }
  changed.notify_all();
}

// True only for an id recorded in this same, still running generation and for the same tool. A
// match doesn't use the entry up; it goes with its generation, with a new decision on the id, or
// when the list is full.
bool SessionToolPolicy::policy_call_allowed(const HostCallContext& ctx, std::string_view call_id, std::string_view tool,
                                            const Json& args) {
  if (call_id.empty()) return false;
  std::lock_guard lock(mu);
  PolicyState& st = policy_file_load(states, ctx);
  if (st.ended_generations.contains(ctx.gen)) return false;
  auto it = st.allowed.find(std::string(call_id));
  if (it == st.allowed.end()) return false;
  const AllowedCall& a = it->second;
  if (a.gen != ctx.gen || a.tool != tool) return false;
  // The orvanta tool is compared by its action, other tools by the digest of all their arguments.
  if (tool == "orvanta") return a.action == policy_call_action(args);
  auto digest = policy_call_digest(tool, args);
  return digest && digest_match(a.digest, *digest);
}

void chat_emit_policy(const std::weak_ptr<OpenSession>& session, const HostCallContext& ctx, const Json& snapshot) {
  // Once the session has closed there is nobody to tell, and the change is dropped quietly.
  auto open = session.lock();
  if (!open) return;
  Json payload =
      Json{{"sessionId", ctx.session_id}, {"agentId", ctx.agent_id}, {"gen", ctx.gen}, {"seq", 0}, {"kind", "policy"},
           {"policy", snapshot}};
  runtime_emit(open->runtime, "session://agent-turn", std::move(payload));
}

std::shared_ptr<ToolPolicy> session_tool_policy_new(const std::weak_ptr<OpenSession>& session) {
  // The listener holds the session weakly, so a policy doesn't keep its session alive.
  return std::make_shared<SessionToolPolicy>(
      [session](const HostCallContext& ctx, const Json& snapshot) { chat_emit_policy(session, ctx, snapshot); });
}

// Takes the session's record lock through with_record, so it must be called before the policy
// lock, as policy_image_hint does.
bool session_agent_is_own(const OpenSession& session, std::string_view agent_id) {
  return session.with_record([&](const SessionMeta& meta) {
    for (const auto& a : meta.agents)
      if (a.id == agent_id && a.kind == "orvanta") return true;
    return false;
  });
}

// Keeps two cases apart: nullopt means the taint couldn't be read, while a JSON null means it was
// read and there is none.
std::optional<Json> policy_taint_read(const OpenSession& session, std::string_view agent_id) {
  auto policy = chat_policy_get(session);
  if (!policy) return std::nullopt;
  HostCallContext ctx;
  ctx.session_id = session.id;
  ctx.agent_id = std::string(agent_id);
  ctx.session_dir = session.dir;
  Json snapshot;
  // An error while reading is printed and becomes “couldn't be read”, so callers don't have to
  // catch it.
  try {
    snapshot = policy->policy_snapshot(ctx);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "orvanta: the taint of agent %s couldn’t be read: %s\n", ctx.agent_id.c_str(), ex.what());
    return std::nullopt;
  }
  if (!snapshot.is_object()) return std::nullopt;
  auto taint = snapshot.find("taint");
  if (taint == snapshot.end()) return std::nullopt;
  return *taint;
}

// Unknown is an answer of its own, so a caller can't mistake a failed read for an untainted agent.
TaintAnswer policy_taint_query(const OpenSession& session, std::string_view agent_id) {
  auto taint = policy_taint_read(session, agent_id);
  if (!taint) return TaintAnswer::Unknown;
  return taint->is_null() ? TaintAnswer::Untainted : TaintAnswer::Tainted;
}

}  // namespace orvanta
