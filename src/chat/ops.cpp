/*
 * Carries messages and commands to a chat's agent and brings the replies back. agent_send finds
 * the chat and picks a handler by op name. Prompts wait in the queue in chat.state:
 * chat_send_prompt adds one, starts the agent, waits for readiness and delivers; other commands go
 * straight over the bridge. chat.mu guards the queue, the kept answers, the bridge pointer and the
 * generation number, which tells one start of the agent from the next, and is released before a
 * bridge call. start_signal wakes both those waiting for readiness and those waiting for an
 * answer.
 */
#include "chat/ops.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "base/text.h"
#include "base/thread_group.h"
#include "chat/bridge.h"
#include "chat/choices.h"
#include "chat/start.h"
#include "chat/tool_policy.h"
#include "chat/turns.h"
#include "providers/agent_program.h"
#include "providers/store.h"
#include "sessions/panel/image_jobs.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

using Clock = std::chrono::steady_clock;

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool hex_or_dash(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// True for an empty text, so the callers test for emptiness or length themselves.
bool all_of(std::string_view s, bool (*ok)(char)) {
  for (char c : s)
    if (!ok(c)) return false;
  return true;
}

// "<name>:<number>": the name of letters, digits, "_", "-"; the number of ASCII digits.
bool name_and_number(std::string_view rest) {
  // Splits at the first colon. Neither half may hold another one, so "note:1:2" fails: its number
  // would be "1:2".
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  auto name = rest.substr(0, colon);
  auto number = rest.substr(colon + 1);
  return !name.empty() && all_of(name, name_char) && !number.empty() &&
         all_of(number, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool request_id_valid(std::string_view id) {
  return !id.empty() && all_of(id, [](char c) { return name_char(c) || c == '.' || c == ':'; });
}

// The part before the first colon picks the rule for the rest: "saved:note:12" leaves "note:12",
// which is a name and a number, so the kind is "saved"; "saved:note" has no number and gives none.
// The returned view points at a string literal, so it stays valid after `id` is gone.
std::optional<std::string_view> chat_request_kind(std::string_view id) {
  auto colon = id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto prefix = id.substr(0, colon);
  auto rest = id.substr(colon + 1);
  if (prefix == "u") {
    // 36 is the length of a UUID written with its dashes; the length and the character set are
    // what is checked.
    if (rest.size() == 36 && all_of(rest, hex_or_dash)) return "chat";
    return std::nullopt;
  }
  // These take whatever request_id_valid accepts, further colons included: "job:a:b" is a "job".
  for (std::string_view kind : {"job", "retry", "continue"})
    if (prefix == kind) return request_id_valid(rest) ? std::optional(kind) : std::nullopt;
  if (prefix == "answer")
    return !rest.empty() && all_of(rest, name_char) ? std::optional<std::string_view>("answer") : std::nullopt;
  for (std::string_view kind : {"saved", "skill", "comment"})
    if (prefix == kind) return name_and_number(rest) ? std::optional(kind) : std::nullopt;
  return std::nullopt;
}

// ---- helper threads ----

namespace {

// The chat's short-lived threads (follow-ups, deliveries after ready, restarts, provider pushes):
// a few per chat, so the cap only stops a runaway. Joined once done, or all at exit.
constexpr std::size_t kChatThreads = 256;

// One group for the whole process, made on first use, so the cap counts the threads of the chats
// together.
ThreadGroup& chat_threads() {
  static ThreadGroup group("the chat", kChatThreads);
  return group;
}

}  // namespace

// A refused thread is logged and the caller isn't told, so work that must not be lost has to be
// recorded before this call, as chat_follow_up_spawn does with the queue.
void chat_thread_spawn(std::function<void()> body) {
  auto started = chat_threads().spawn("chat helper", std::move(body));
  if (!started) std::fprintf(stderr, "orvanta: a chat thread wasn't started: %s\n", started.error().message.c_str());
}

void chat_threads_reap(bool all) {
  if (all)
    chat_threads().join();
  else
    (void)chat_threads().join_until(std::chrono::steady_clock::now());
}

// ---- the queue ----

void chat_queue_push(OrvantaAgent& chat, QueuedMessage message) {
  // The search and the append share one lock, so two threads pushing the same id can't both add
  // it. The first message wins: a duplicate is dropped with its text and its wants_answer flag.
  std::lock_guard lock(chat.mu);
  for (const auto& queued : chat.state.queue)
    if (queued.request_id == message.request_id) return;
  chat.state.queue.push_back(std::move(message));
}

// Runs until nothing unsent is left for `gen`, or until `gen` is no longer the current start. With
// gen 3, a message with sent_gen 0 is taken and one with sent_gen 3 is skipped; if the agent
// restarts as gen 4, both qualify again as long as they are still queued.
void chat_deliver_queued(OrvantaAgent& chat, std::uint64_t gen) {
  // What this pass sent: an image result the agent couldn't take yet is marked unsent again (so a
  // later model change or start sends it) but not retried by the same pass.
  std::vector<std::string> tried;
  for (;;) {
    // One message at a time, claimed under the lock (its sent_gen set) and sent without it, so
    // two deliveries to one generation never send a message twice.
    std::shared_ptr<AgentBridge> bridge;
    QueuedMessage message;
    {
      std::lock_guard lock(chat.mu);
      if (chat.state.gen != gen || !chat.state.bridge) return;
      // The shared pointer keeps the bridge alive for the call below, which is made without the
      // lock.
      bridge = chat.state.bridge;
      auto it = std::ranges::find_if(chat.state.queue, [&](const QueuedMessage& m) {
        return m.sent_gen != gen && std::ranges::find(tried, m.request_id) == tried.end();
      });
      if (it == chat.state.queue.end()) return;
      it->sent_gen = gen;
      // A copy, because the queue can change while the lock is released; the message is looked up
      // again by id afterwards.
      message = *it;
    }
    tried.push_back(message.request_id);
    auto answer = bridge_call(bridge, message.op, message.params);
    // An empty code stands for success. The view points into `answer`, so it must not be read once
    // `answer` has been moved.
    std::string_view code = answer ? std::string_view() : std::string_view(answer.error().code);
    // sent_gen keeps this generation's number, so no later pass for the same start sends the
    // message a second time.
    if (code == "timeout" || code == "not_running") {
      // Stays queued: the next start sends it again.
      if (code == "not_running") return;
      // A timeout concerns this one message, so the pass goes on to the next; not_running ends it,
      // as there is no agent left to send to.
      continue;
    }
    // An acknowledged end-of-job notice is recorded on its job, so it isn't sent again.
    if (answer && message.op == "job_finished")
      if (auto session = chat.session.lock()) image_job_notified(*session, json_text(message.params, "jobId"));
    std::lock_guard lock(chat.mu);
    auto& queue = chat.state.queue;
    auto it = std::ranges::find_if(queue, [&](const QueuedMessage& m) { return m.request_id == message.request_id; });
    if (message.op == "job_finished" && code == "no_provider") {
      if (it != queue.end()) it->sent_gen = 0;
      continue;
    }
    // The answer is kept only while its sender still waits: a sender that gave up cleared
    // wants_answer on the queued message.
    bool waited = it != queue.end() && it->wants_answer;
    // Other outcomes are final, errors included: the message leaves the queue and a later start
    // won't send it.
    if (it != queue.end()) queue.erase(it);
    if (waited) {
      // Replaces an answer left under the same id, so the waiting sender gets the latest one.
      chat.state.answers.insert_or_assign(message.request_id, std::move(answer));
      chat.start_signal.notify_all();
    }
  }
}

// The number is read in a second step after the start, so a restart in between yields the newer
// generation.
Result<std::uint64_t> chat_start_gen(OrvantaAgent& chat) {
  TRY(chat_ensure_started(chat));
  std::lock_guard lock(chat.mu);
  return chat.state.gen;
}

// Waits for `started`, and gives up when the generation changes, the bridge goes or the time is
// over. The deadline is fixed before the loop, so wake-ups meant for answers don't lengthen the
// wait.
Result<std::shared_ptr<AgentBridge>> chat_wait_started(OrvantaAgent& chat, std::uint64_t gen) {
  const auto deadline = Clock::now() + kChatStartWait;
  std::unique_lock lock(chat.mu);
  while (chat.state.gen == gen && chat.state.bridge) {
    if (chat.state.started) return chat.state.bridge;
    // The state is tested again after a timeout: an agent that became ready just at the deadline
    // still takes another round of the loop and its bridge is returned.
    if (chat.start_signal.wait_until(lock, deadline) == std::cv_status::timeout && chat.state.gen == gen &&
        chat.state.bridge && !chat.state.started)
      return fail("timeout", "The orvanta agent didn’t start in time.");
  }
  return fail("not_running", chat.state.error.value_or("The orvanta agent stopped while starting."));
}

// The message is queued before the agent is started, so whichever thread delivers first after
// readiness can take it; the sent_gen claim keeps it to one sending per start.
Result<Json> chat_send_prompt(OrvantaAgent& chat, Json params, bool wants_answer) {
  std::string request_id;
  if (const std::string* id = json_text_member(params, "requestId")) request_id = *id;
  {
    // A second sender of the same id waits for the one queued message's answer.
    std::lock_guard lock(chat.mu);
    // Must come before the push, which would drop the duplicate together with its flag.
    for (auto& queued : chat.state.queue)
      if (queued.request_id == request_id && wants_answer) queued.wants_answer = true;
  }
  chat_queue_push(chat, QueuedMessage{request_id, "prompt", params, 0, wants_answer});

  // A sender that waits is told of a failed start, so its message is withdrawn; left in the queue,
  // it would go out with a later start although the sender had been given an error. Without a
  // waiting sender it stays for that start.
  auto forget = [&] {
    std::lock_guard lock(chat.mu);
    std::erase_if(chat.state.queue, [&](const QueuedMessage& m) { return m.request_id == request_id; });
  };
  auto gen = chat_start_gen(chat);
  if (!gen) {
    if (wants_answer) forget();
    return std::unexpected(std::move(gen.error()));
  }
  if (auto started = chat_wait_started(chat, *gen); !started) {
    if (wants_answer) forget();
    return std::unexpected(std::move(started.error()));
  }
  // Sends on this thread, older queued messages first. Another thread may already have claimed
  // this message, which is why the answer is still waited for below.
  chat_deliver_queued(chat, *gen);

  const Json queued = Json{{"queued", true}};
  if (!wants_answer) return queued;

  // A new time limit that begins after delivery; the time spent on starting isn't taken off it.
  const auto deadline = Clock::now() + kChatAnswerWait;
  std::unique_lock lock(chat.mu);
  for (;;) {
    // Looked at before the exit tests, so an answer that arrived just ahead of a stop or the
    // deadline is still returned. It is taken out of the map, which would otherwise keep it.
    if (auto it = chat.state.answers.find(request_id); it != chat.state.answers.end()) {
      auto answer = std::move(it->second);
      chat.state.answers.erase(it);
      return answer;
    }
    if (chat.state.gen != *gen || !chat.state.bridge || Clock::now() >= deadline) break;
    chat.start_signal.wait_until(lock, deadline);
  }
  // Nobody waits any more: the message stays queued, and its answer won't be kept.
  for (auto& m : chat.state.queue)
    if (m.request_id == request_id) m.wants_answer = false;
  return queued;
}

// ---- operations ----

Result<Json> chat_abort(OrvantaAgent& chat) {
  std::shared_ptr<AgentBridge> bridge;
  {
    std::lock_guard lock(chat.mu);
    // Copied under the lock and used outside it, so an abort doesn't hold up other users of the
    // chat state.
    bridge = chat.state.bridge;
  }
  if (!bridge || !bridge_alive(*bridge)) return Json::object();
  return bridge_call(bridge, "abort", Json::object());
}

// Nothing is queued here: if the agent can't start or isn't ready in time, the caller gets the
// error and the command isn't sent later.
Result<Json> chat_forward_op(OrvantaAgent& chat, std::string_view op, const Json& params) {
  auto gen = TRY(chat_start_gen(chat));
  auto bridge = TRY(chat_wait_started(chat, gen));
  return bridge_call(bridge, op, params);
}

bool chat_agent_available(OrvantaAgent& chat) {
  auto session = session_weak_upgrade(chat);
  if (!session || (*session)->closed.load()) return false;
  if (!chat_agent_program()) return false;
  return chat_agent_model_resolve(chat, **session).selected.has_value();
}

bool chat_follow_up_spawn(OrvantaAgent& chat, const std::string& request_id, const std::string& text,
                          const std::optional<Json>& receipt) {
  auto kind = chat_request_kind(request_id);
  if (!kind || !chat_agent_available(chat)) return false;
  Json params = Json::object();
  params["requestId"] = request_id;
  params["text"] = text;
  params["source"] = std::string(*kind);
  params["busy"] = "follow_up";
  if (receipt) params["receipt"] = *receipt;
  // Queued before the thread is spawned, so the message waits for a later delivery if the thread
  // can't start. The queue gets a copy because `params` is moved into the thread below.
  chat_queue_push(chat, QueuedMessage{request_id, "prompt", params, 0, false});
  // A weak reference, so a waiting helper thread doesn't keep the chat alive.
  std::weak_ptr<OrvantaAgent> weak = chat.weak_from_this();
  chat_thread_spawn([weak, params = std::move(params)]() mutable { chat_message_thread(weak, std::move(params)); });
  return true;
}

namespace {

Json op_params_without_name(const Json& op) {
  Json params = op;
  params.erase("op");
  return params;
}

// Every approval card still waiting is answered "deny": the person moved on with a new message.
Status cards_decline(OrvantaAgent& chat) {
  auto session = TRY(session_weak_upgrade(chat));
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(chat.mu);
    gen = chat.state.gen;
  }
  auto policy = chat_policy_get(*session);
  // No policy counts as nothing to decline. The result of the edit is dropped too, so a failed
  // decline doesn't hold the message back, while a session that is gone does, through the TRY
  // above.
  if (!policy) return {};
  auto ctx = host_call_context_new(chat, *session, gen);
  (void)policy->policy_edit(ctx, Json{{"op", "deny_pending"}});
  return {};
}

// The checks come first, so a malformed message neither declines cards nor aborts a turn. With
// `send_now` the abort comes before the message is queued, and a failed abort ends the op with
// nothing sent.
Result<Json> message_op(OrvantaAgent& chat, const Json& op, bool send_now) {
  const std::string* id = json_text_member(op, "requestId");
  // An id without a kind is refused here as well, since an empty optional differs from "chat".
  if (!id || chat_request_kind(*id) != "chat") return fail("usage", "A message needs a u:<uuid> request id.");
  const std::string* text = json_text_member(op, "text");
  if (!text || trim_white_space(*text).empty()) return fail("usage", "A message needs text.");
  TRY(cards_decline(chat));
  if (send_now) TRY(chat_abort(chat));
  std::string busy = "follow_up";
  // A `busy` given with send_now is ignored and "follow_up" is sent.
  if (!send_now)
    if (const std::string* b = json_text_member(op, "busy")) busy = *b;
  Json params = Json::object();
  params["requestId"] = *id;
  params["text"] = *text;
  params["source"] = "chat";
  params["busy"] = busy;
  return chat_send_prompt(chat, std::move(params), true);
}

Result<Json> set_model_op(OrvantaAgent& chat, const Json& op) {
  auto text = [&](const char* key) { return json_text(op, key); };
  AgentModelRef requested{text("choiceId"), text("model"), std::nullopt};
  // A missing effort and "off" both leave the effort unset.
  if (std::string effort = text("effort"); !effort.empty() && effort != "off") requested.effort = effort;

  auto session = TRY(session_weak_upgrade(chat));
  auto rt = session->runtime.lock();
  if (!rt) return fail("internal", "The app is shutting down.");
  auto catalog = agent_catalog_run(chat_agent_program());
  // A catalog that couldn't be read counts as an empty one, and the choices are worked out without
  // it.
  ChoiceSet next = chat_model_choices(rt->providers(), requested, catalog ? *catalog : CatalogProviders{});
  // The resolver can settle on another model than the one asked for, and that is refused rather
  // than saved. The effort isn't compared, so the one it settled on is what gets stored and
  // returned.
  if (!next.selected || next.selected->choice_id != requested.choice_id || next.selected->model != requested.model)
    return fail("not_found", "That model isn’t available any more.");
  // A copy, as `next` is moved away below while `chosen` is still needed for the reply.
  AgentModelRef chosen = *next.selected;
  TRY(session->with_record([&](SessionMeta& meta) -> Status {
    std::optional<AgentModelRef> before;
    for (auto& agent : meta.agents)
      if (agent.id == chat.agent_id) {
        before = agent.model;
        agent.model = chosen;
      }
    // The chosen model is kept only once it is on disk; a failed write puts the old one back.
    if (auto saved = session_save(*session, meta); !saved) {
      for (auto& agent : meta.agents)
        if (agent.id == chat.agent_id) agent.model = before;
      return saved;
    }
    return {};
  }));
  // Comes after the save, so the agent isn't given a model that the record failed to keep.
  TRY(chat_push_credentials(chat, std::move(next)));
  return Json{{"model", model_choice_json(chosen)}};
}

// Unlike cards_decline, a missing policy is an error here and the result of the edit goes back to
// the page.
Result<Json> policy_op(OrvantaAgent& chat, const Json& op) {
  auto session = TRY(session_weak_upgrade(chat));
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(chat.mu);
    gen = chat.state.gen;
  }
  auto policy = chat_policy_get(*session);
  if (!policy) return fail("not_found", "This session has closed.");
  auto ctx = host_call_context_new(chat, *session, gen);
  return policy->policy_edit(ctx, op);
}

}  // namespace

Result<Json> agent_send(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id,
                        std::string_view agent_id, const Json& op) {
  auto session = TRY(session_lookup_open(rt, session_id));
  auto chat = TRY(session_own_agent_lookup(session, std::string(agent_id)));
  const std::string* named = json_text_member(op, "op");
  if (!named) return fail("usage", "Name an op.");
  const std::string name = *named;
  // An op that names itself is an object; the members it passes on are passed as null when absent.
  const JsonFields fields = TRY(JsonFields::of(op));

  if (name == "abort") return chat_abort(*chat);
  if (name == "prompt") return message_op(*chat, op, false);
  if (name == "send_now") return message_op(*chat, op, true);
  // Just the named member is passed on; other members of the op are left out.
  if (name == "continue" || name == "retry_turn")
    return chat_forward_op(*chat, name, Json{{"entryId", TRY(fields.get_or<Json>("entryId", nullptr))}});
  if (name == "retry_task")
    return chat_forward_op(*chat, name, Json{{"taskId", TRY(fields.get_or<Json>("taskId", nullptr))}});
  if (name == "set_model") return set_model_op(*chat, op);
  // These go to the session's policy instead of chat_forward_op, so they don't wait for the agent
  // to be ready.
  if (name == "set_mode" || name == "clear_taint" || name == "remove_rule" || name == "approval_answer" ||
      name == "remove_allowance")
    return policy_op(*chat, op);
  // A name not listed above is left to the agent to judge: {"op": "x", "n": 1} is sent as the
  // command "x" with {"n": 1}.
  return chat_forward_op(*chat, name, op_params_without_name(op));
}

}  // namespace orvanta
