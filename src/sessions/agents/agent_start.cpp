#include "sessions/agents/agent_start.h"

#include <algorithm>

#include "base/clock.h"
#include "base/random.h"
#include "base/uuid.h"
#include "sessions/agents/agent_env.h"
#include "sessions/agents/agent_view.h"
#include "sessions/agents/catalog.h"
#include "sessions/agents/detect.h"
#include "sessions/agents/shell_files.h"
#include "sessions/agents/terminal.h"
#include "sessions/agents/typing.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNoAgent = "No such agent in this session.";
constexpr const char* kClosed = "This session has closed.";
constexpr const char* kAlreadyRunning = "This agent is already running.";
constexpr const char* kNoSidecar = "The orvanta agent isn’t part of this build.";

// What the start of one agent carries from the record check to the process start.
struct Planned {
  std::string id;
  std::string kind;
  std::optional<std::string> conversation;
  bool resume = false;
  bool fresh = false;  // a new record, removed again when the start fails
  std::optional<std::string> conversation_before;
};

std::string base_name(std::string_view kind) {
  if (kind == "terminal") return "Terminal";
  if (kind == "orvanta") return "orvanta agent";
  const AgentCli* row = agent_cli_find(kind);
  return row ? std::string(row->name) : std::string(kind);
}

bool id_taken(const SessionMeta& meta, std::string_view id) {
  return std::any_of(meta.agents.begin(), meta.agents.end(), [&](const AgentMeta& a) { return a.id == id; });
}

AgentMeta* agent_in(SessionMeta& meta, std::string_view id) {
  for (auto& a : meta.agents)
    if (a.id == id) return &a;
  return nullptr;
}

// Checks a new agent's kind and appends its record (unsaved). Runs under the record lock.
Result<Planned> plan_new(SessionMeta& meta, const StartAgent& req, std::string_view search_path, ChatLink* chat) {
  std::string kind = req.kind.value_or("");
  if (kind == "orvanta") {
    if (!chat || !chat->agent_program_present()) return fail("no_sidecar", kNoSidecar);
  } else if (kind != "terminal") {
    const AgentCli* row = agent_cli_find(kind);
    if (!row) return fail("usage", "Unknown agent CLI.");
    TRY(agent_cli_installed_check(*row, search_path));
  }
  std::size_t same =
      std::count_if(meta.agents.begin(), meta.agents.end(), [&](const AgentMeta& a) { return a.kind == kind; });
  AgentMeta a;
  a.id = new_agent_id();
  while (id_taken(meta, a.id)) a.id = new_agent_id();
  a.kind = kind;
  a.name = same == 0 ? base_name(kind) : base_name(kind) + " " + std::to_string(same + 1);
  a.created_at = unix_now_ms();
  if (kind == "claude") a.claude_session_id = new_uuid();
  meta.agents.push_back(a);

  Planned p;
  p.id = a.id;
  p.kind = a.kind;
  p.conversation = a.claude_session_id;
  p.fresh = true;
  return p;
}

// The stored conversation of a Claude Code agent when Claude Code has kept it, so that it can be
// resumed. Looked up on disk before the plan takes the record lock; starts of one agent never
// overlap, so the id stays what it was here unless the agent's last run ended meanwhile.
std::optional<std::string> conversation_to_resume(const OpenSession& s, const std::string& agent_id) {
  std::optional<std::string> stored = s.with_record([&](const SessionMeta& meta) {
    std::optional<std::string> found;
    for (const auto& a : meta.agents)
      if (a.id == agent_id) {
        if (a.kind == "claude") found = a.claude_session_id;
        break;
      }
    return found;
  });
  if (stored && is_uuid_text(*stored) && claude_conversation_exists(*stored)) return stored;
  return std::nullopt;
}

// Checks an existing agent and picks its conversation: the stored one when `resumable` names it,
// else a fresh one. Runs inside `with_record`, whose record is `meta`.
Result<Planned> plan_again(const OpenSession& s, SessionMeta& meta, const std::string& agent_id,
                           const std::optional<std::string>& resumable) {
  if (agent_is_running(s, agent_id) || own_agent_alive(s, agent_id)) return fail("conflict", kAlreadyRunning);
  AgentMeta* a = agent_in(meta, agent_id);
  if (!a) return fail("not_found", kNoAgent);
  Planned p;
  p.id = a->id;
  p.kind = a->kind;
  p.conversation_before = a->claude_session_id;
  if (a->kind == "claude") {
    if (resumable && a->claude_session_id == resumable) {
      p.resume = true;
    } else {
      a->claude_session_id = new_uuid();
    }
  }
  p.conversation = a->claude_session_id;
  return p;
}

// Puts the record back as it was before the start.
void undo_plan(OpenSession& s, const Planned& p) {
  s.with_record([&](SessionMeta& meta) {
    if (p.fresh) {
      std::erase_if(meta.agents, [&](const AgentMeta& a) { return a.id == p.id; });
    } else if (AgentMeta* a = agent_in(meta, p.id)) {
      a->claude_session_id = p.conversation_before;
    }
    // The start's own failure is what the caller reports; a failed write of the undo is
    // logged, and the file still holds the record from before the start.
    (void)session_save(s, meta);
  });
}

// Stops what a start made of the agent and takes it out of the session's tables.
void start_withdraw(OpenSession& s, const std::string& agent_id) {
  if (auto t = s.terminal(agent_id)) {
    t->stop_requested.store(true);
    s.terminal_drop(agent_id, t);
  }
  if (auto own = s.own_agent(agent_id)) {
    s.own_agent_drop(agent_id, own);
    own->bridge_shutdown();
  }
  agent_tokens_revoke_all(s, agent_id);
}

// The agent as the page shows it once started, or null when it has gone meanwhile.
Json started_view(const OpenSession& s, const std::string& agent_id) {
  auto view = agent_view_now(s, agent_id);
  return view ? std::move(*view) : Json(nullptr);
}

Result<Json> start_terminal(const std::shared_ptr<OpenSession>& s, const SessionRuntime& rt,
                            const std::string& search_path, const Planned& p, const StartAgent& req) {
  TerminalLaunch launch;
  launch.kind = p.kind;
  EnvPairs extra;
  std::optional<std::string> first;
  if (p.kind == "terminal") {
    // A shell would run a prompt as a command, so the prompt isn't used.
    auto shell = TRY(terminal_shell_prepare(rt.data_dir()));
    launch.program = shell.program;
    launch.args = std::move(shell.args);
    extra = std::move(shell.env);
  } else {
    const AgentCli* row = agent_cli_find(p.kind);
    if (!row) return fail("usage", "Unknown agent CLI.");
    launch.program = TRY(agent_cli_installed_check(*row, search_path));
    std::optional<std::string_view> prompt;
    if (req.prompt) prompt = *req.prompt;
    std::optional<std::string_view> conversation;
    if (p.conversation) conversation = *p.conversation;
    auto line = agent_cli_command_line(*row, prompt, p.resume, conversation);
    launch.args = std::move(line.args);
    first = std::move(line.prompt_to_type);
  }

  std::string token = random_hex(24);
  launch.env = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};
  for (auto& pair : agent_env_build(*s, rt, search_path, p.id, token)) launch.env.push_back(std::move(pair));
  for (auto& pair : extra) launch.env.push_back(std::move(pair));
  launch.cwd = s->dir;
  launch.scrollback = scrollback_path(s->dir, p.id);
  launch.cols = std::max<std::uint16_t>(req.cols, 20);
  launch.rows = std::max<std::uint16_t>(req.rows, 2);

  if (p.resume) launch.resumed_conversation = p.conversation;

  agent_token_replace(*s, p.id, token);
  auto started = terminal_start(launch, session_terminal_events(s, p.id, token));
  if (!started) {
    agent_token_revoke(*s, token);
    return fail(std::move(started.error()));
  }
  std::shared_ptr<AgentTerminal> t = std::move(*started);

  s->terminal_put(p.id, t);
  s->resumable_drop(p.id);
  bool recorded = s->with_record([&](SessionMeta& meta) {
    AgentMeta* a = agent_in(meta, p.id);
    if (!a) return false;
    std::uint64_t now = unix_now_ms();
    a->started_at = now;
    if (t->running.load()) a->last_exit.reset();
    a->was_running = false;
    meta.last_active_at = now;
    if (first) held_first_message(meta, p.id, std::move(*first), now);
    // The agent runs either way; a failed write is logged and the session's next save writes
    // the same record.
    (void)session_save(*s, meta);
    return true;
  });
  if (!recorded) {
    // Removed while starting: nothing may keep running that nobody can reach.
    t->stop_requested.store(true);
    s->terminal_drop(p.id, t);
    agent_token_revoke(*s, token);
    return fail("not_found", kNoAgent);
  }

  typing_thread_start([id = p.id, t, s]() mutable { agent_held_delivery(std::move(id), std::move(t), std::move(s)); });

  return started_view(*s, p.id);
}

// Starts the orvanta agent through its chat: a new one as needed, an existing one again.
Result<Json> start_orvanta(const std::shared_ptr<OpenSession>& s, ChatLink* chat, const Planned& p) {
  if (!chat) return fail("no_sidecar", kNoSidecar);
  TRY(chat->agent_start(s, p.id, p.fresh));
  return started_view(*s, p.id);
}

}  // namespace

Result<Json> agent_start(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                         const StartAgent& req) {
  auto s = TRY(session_lookup_open(rt, session_id));
  auto runtime = s->runtime.lock();
  if (!runtime) return fail("internal", "The app is shutting down.");
  // An argument ends at its first NUL, and typed text loses it: the program would get another
  // prompt than the person wrote.
  if (req.prompt && req.prompt->find('\0') != std::string::npos)
    return fail("usage", "The prompt holds a NUL character, which no agent program can be given. Nothing was started.");
  // Before any lock of the session: the first probe of the login shell may take seconds.
  std::string search_path = agent_search_path(runtime, false);
  std::shared_ptr<ChatLink> chat = runtime->chat_link();

  // The plan runs under the session's shutdown lock, and none once it is closing; the start
  // itself runs without it, marked starting, so one agent's starts never overlap and the
  // shutdown or the agent's removal waits for it.
  Planned p = TRY(s->start_begin([&](const auto& under_way) -> Result<Planned> {
    if (s->closing.load()) return fail("not_found", kClosed);
    if (req.agent_id && under_way(*req.agent_id)) return fail("conflict", kAlreadyRunning);

    std::optional<std::string> resumable;
    if (req.agent_id && req.resume) resumable = conversation_to_resume(*s, *req.agent_id);

    return s->with_record([&](SessionMeta& meta) -> Result<Planned> {
      if (req.agent_id) return plan_again(*s, meta, *req.agent_id, resumable);
      return plan_new(meta, req, search_path, chat.get());
    });
  }));

  Result<Json> started =
      p.kind == "orvanta" ? start_orvanta(s, chat.get(), p) : start_terminal(s, *runtime, search_path, p, req);
  if (!started) undo_plan(*s, p);
  if (s->start_end(p.id) && started) {
    // A shutdown or the agent's removal went ahead without this start, which hung past its
    // wait: nothing it made may keep running that nobody can reach.
    start_withdraw(*s, p.id);
    started = s->closing.load() ? Result<Json>(fail("not_found", kClosed)) : Result<Json>(Json(nullptr));
  }
  // Told last, with nothing of the session held: whoever listens may call into the session.
  if (started && !started->is_null())
    runtime_emit(s->runtime, "session://agent", Json{{"sessionId", s->id}, {"agent", *started}});
  return started;
}

bool agent_is_running(const OpenSession& session, std::string_view agent_id) {
  auto t = session.terminal(agent_id);
  return t && t->running.load();
}

bool own_agent_alive(const OpenSession& session, std::string_view agent_id) {
  auto agent = session.own_agent(agent_id);
  return agent && agent->alive();
}

void session_agent_mark_started(OpenSession& session, std::string_view agent_id) {
  session.resumable_drop(agent_id);
  session.with_record([&](SessionMeta& meta) {
    std::uint64_t now = unix_now_ms();
    if (AgentMeta* a = agent_in(meta, agent_id)) {
      a->started_at = now;
      a->last_exit.reset();
      a->was_running = false;
    }
    meta.last_active_at = now;
    // Only times and flags change here; a failed write is logged and the next save catches up.
    (void)session_save(session, meta);
  });
}

std::optional<Json> agent_view_now(const OpenSession& session, std::string_view agent_id) {
  SessionMeta copy = session.record_copy();
  for (const auto& a : copy.agents)
    if (a.id == agent_id) return agent_view_json(session, a, copy);
  return std::nullopt;
}

}  // namespace orvanta
