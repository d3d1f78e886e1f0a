/*
 * Brings up the agent process behind a chat and ends in a running bridge recorded in `chat.state`.
 * Starting and restarting share one routine, which issues a token, builds a JSON "init" message
 * from session, project, model and environment, launches the program and writes that message as
 * its first line. `lifecycle_mu` is held across a whole start or restart, while `chat.mu` is taken
 * only for short reads and writes of the state. A generation number ties each process to the
 * state, so a start that has been overtaken can tell and withdraw. The remaining functions run on
 * behalf of threads or callbacks and hold weak references, doing nothing once their chat or
 * runtime is gone.
 */
#include "chat/start.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include "app/project_folder.h"
#include "base/text.h"
#include "chat/bridge.h"
#include "chat/choices.h"
#include "chat/host.h"
#include "chat/ops.h"
#include "chat/turns.h"
#include "platform/child.h"
#include "platform/search_path.h"
#include "providers/agent_program.h"
#include "providers/leases.h"
#include "providers/store.h"
#include "sessions/agents/agent_env.h"
#include "sessions/agents/agent_start.h"
#include "sessions/agents/detect.h"
#include "sessions/runtime.h"
#include "sessions/skills/skills_list.h"

extern char** environ;

namespace orvanta {

namespace {

namespace fs = std::filesystem;

constexpr const char* kClosed = "This session has closed.";

std::mutex g_program_mu;
// The outer optional says whether an override is set, the inner one is the answer to give. Read
// and written under `g_program_mu`.
std::optional<std::optional<fs::path>> g_program_override;

// Paths travel as text; a name that isn't UTF-8 shows replacement characters.
std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

Json path_or_null(const std::optional<fs::path>& p) { return p ? Json(path_text(*p)) : Json(nullptr); }

// The desktop's environment without what agents must not see, then the agent's own variables
// in place of same-named ones. Variables that aren't text can't travel in JSON and are left out.
Json shell_env_compose(const EnvPairs& agent_env) {
  // Keyed by name, so a later assignment replaces an earlier one: the desktop's entries go in
  // first and the agent's pairs second, which is what lets the agent's win.
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // Cuts at the first "=", so "A=b=c" gives the name "A" and the value "b=c". Entries with no
    // "=" or with nothing before it are skipped.
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string name(entry.substr(0, eq));
    std::string value(entry.substr(eq + 1));
    if (platform::agent_env_scrubbed(name) || !utf8_valid(name) || !utf8_valid(value)) continue;
    env[name] = value;
  }
  // These pairs pass neither the scrub nor the UTF-8 test above, so a value that isn't text is
  // only noticed when the init message is serialised.
  for (const auto& [name, value] : agent_env) env[name] = value;
  Json out = Json::object();
  for (auto& [name, value] : env) out[name] = std::move(value);
  return out;
}

// Looks in the composed environment first, so a SHELL among the agent's own variables wins, then
// in this process's environment, then at the fixed fallbacks.
std::string shell_path_of(const Json& shell_env) {
  auto it = shell_env.find("SHELL");
  if (it != shell_env.end() && it->is_string()) return it->get<std::string>();
  const char* own = std::getenv("SHELL");
  if (own && utf8_valid(own)) return own;
  return chat_shell_fallback();
}

// The clean-up for a start that fails once its token exists, called with the reason and returning
// the error to pass on. It holds references to the chat and session, so it must stay within the
// start that made it.
struct StartFailure {
  OrvantaAgent& chat;
  OpenSession& session;
  std::string token;
  // Stays 0 until the start has taken a generation; 0 means there is no bridge to clear.
  std::uint64_t gen = 0;

  AppError operator()(const std::string& text) const {
    agent_token_revoke(session, token);
    {
      std::lock_guard lock(chat.mu);
      // Token and generation are compared before clearing, so a failing start removes only its own
      // entries and leaves those of a newer one alone.
      if (chat.state.token == token) chat.state.token.reset();
      if (gen != 0 && chat.state.gen == gen) chat.state.bridge.reset();
    }
    return app_error_new("no_sidecar", "Couldn’t start the orvanta agent: " + text);
  }
};

// The underlying cause says more than the general message, which is used only when no cause was
// recorded.
std::string error_text(const AppError& e) { return e.cause.empty() ? e.message : e.cause; }

}  // namespace

std::optional<fs::path> chat_agent_program() {
  {
    std::lock_guard lock(g_program_mu);
    if (g_program_override) return *g_program_override;
  }
  return agent_sidecar_path();
}

void chat_agent_program_set_for_test(std::optional<fs::path> program) {
  std::lock_guard lock(g_program_mu);
  if (program)
    g_program_override = std::optional<fs::path>(std::move(program));
  else
    g_program_override.reset();
}

// Picks the first of the two shells that this user may execute; "/bin/sh" is returned without a
// check as the last resort.
std::string chat_shell_fallback() {
  for (const char* shell : {"/bin/zsh", "/bin/bash"})
    if (::access(shell, X_OK) == 0) return shell;
  return "/bin/sh";
}

Json chat_providers_config(const std::vector<AgentProvider>& providers) {
  Json out = Json::array();
  for (const auto& p : providers) out.push_back(agent_provider_to_json(p));
  return out;
}

// Combines the provider store, the model saved for this agent in the session record and the
// program's catalog. A runtime that is gone or has no store gives an empty set; a missing catalog
// counts as an empty one, and an agent without a record leaves `saved` unset.
ChoiceSet chat_agent_model_resolve(OrvantaAgent& chat, const OpenSession& session) {
  auto rt = session.runtime.lock();
  auto store = rt ? rt->providers_handle() : nullptr;
  if (!store) return ChoiceSet{};
  auto catalog = agent_catalog_run(chat_agent_program());
  std::optional<AgentModelRef> saved;
  session.with_record([&](const SessionMeta& meta) {
    for (const auto& a : meta.agents)
      if (a.id == chat.agent_id) saved = a.model;
  });
  return chat_model_choices(*store, saved, catalog ? *catalog : CatalogProviders{});
}

bool chat_is_running(const OrvantaAgent& chat) { return chat.alive(); }

namespace {

// Starts a new process and bridge for the chat; the caller holds `chat.lifecycle_mu`. `started`
// says whether a new bridge was set up, so that the caller tells the page the turn status once it
// has let go of the lock (a listener may answer that event with a command of this agent). Fails
// with not_found "This session has closed.", internal "The app is shutting down.", no_sidecar
// "The orvanta agent isn’t part of this build." or no_sidecar "Couldn’t start the orvanta agent:
// …"; a failed start leaves no token and no bridge of its own behind.
Status start_sidecar_locked(OrvantaAgent& chat, bool& started);

}  // namespace

Status chat_ensure_started(OrvantaAgent& chat) {
  bool started = false;
  Status result;
  {
    std::lock_guard lifecycle(chat.lifecycle_mu);
    // Checked under the lifecycle lock, so of two callers arriving together the second waits,
    // finds the agent alive and starts nothing.
    if (chat_is_running(chat)) return {};
    result = start_sidecar_locked(chat, started);
  }
  if (started) chat_emit_turn_status(chat);
  return result;
}

namespace {

Status start_sidecar_locked(OrvantaAgent& chat, bool& started) {
  auto upgraded = session_weak_upgrade(chat);
  if (!upgraded) return fail("not_found", kClosed);
  std::shared_ptr<OpenSession> session = std::move(*upgraded);
  if (session->closing.load() || session->closed.load()) return fail("not_found", kClosed);
  auto rt = session->runtime.lock();
  if (!rt) return fail("internal", "The app is shutting down.");
  auto program = chat_agent_program();
  if (!program) return fail("no_sidecar", "The orvanta agent isn’t part of this build.");

  ChoiceSet choices = chat_agent_model_resolve(chat, *session);

  // From here on a token is live, so each failing return has to revoke it. It is issued before the
  // environment is built because `agent_env_build` takes it.
  StartFailure failed{chat, *session, agent_token_issue(*session, chat.agent_id)};
  std::string search_path = agent_search_path(rt, false);
  EnvPairs agent_env = agent_env_build(*session, *rt, search_path, chat.agent_id, failed.token);
  Json shell_env = shell_env_compose(agent_env);

  std::string last_exit;
  {
    std::lock_guard lock(chat.mu);
    // An agent with no recorded exit reports "clean"; a restart stores its own value before it
    // gets here.
    last_exit = chat.state.last_exit.value_or("clean");
  }

  ProjectInfo project = session_project_info(*session);
  std::string project_id = session_project_id(*session);
  std::optional<fs::path> project_dir = project_folder_path(rt->data_dir(), project_id);
  std::optional<fs::path> shared_dir = project_shared_dir_found(rt->data_dir(), project_id);
  // Built now because `choices` is moved into the chat state further down.
  Json model = agent_model_json(choices);

  Json init = Json::object();
  init["t"] = "init";
  init["v"] = 1;
  init["sessionId"] = session->id;
  init["agentId"] = chat.agent_id;
  init["sessionDir"] = path_text(session->dir);
  init["storagePath"] = path_text(agent_state_dir(session->dir, chat.agent_id) / "agent.sqlite");
  init["skillsDir"] = path_or_null(rt->builtin_skills());
  init["personalDir"] = path_text(rt->data_dir() / "agent");
  init["projectDir"] = path_or_null(project_dir);
  init["sharedDir"] = path_or_null(shared_dir);
  init["brand"] = Json{
      {"audience", project.audience}, {"description", project.description}, {"id", project.id}, {"name", project.name},
      {"voice", project.voice},       {"website", project.website}};
  init["model"] = model;
  init["sideModel"] = model;
  init["providers"] = chat_providers_config(choices.providers);
  // Has to come before the next line, which moves `shell_env` away.
  init["shellPath"] = shell_path_of(shell_env);
  init["shellEnv"] = std::move(shell_env);
  init["platform"] = "linux";
  init["settings"] =
      Json{{"backgroundWaitMs", 20000}, {"lastExit", last_exit}, {"shutdownMs", 2000}, {"stepLimit", 50}};
  // A trial run: serialising throws on a string that isn't valid UTF-8, and here that can still
  // end the start before the chat state is touched or a process exists. The token isn't in the
  // state yet, so revoking it is all the clean-up needed.
  try {
    (void)init.dump();
  } catch (const std::exception& e) {
    agent_token_revoke(*session, failed.token);
    return fail("internal", e.what());
  }

  failed.gen = bridge_next_gen();
  std::optional<std::string> replaced;
  {
    // Clears what belonged to the previous process and publishes the new generation and token in
    // one step, so nobody holding `chat.mu` sees a mix of the two. The old token is swapped out
    // here and revoked after the lock is released.
    std::lock_guard lock(chat.mu);
    chat.state.gen = failed.gen;
    chat.state.started = false;
    chat.state.busy = false;
    chat.state.seq = 0;
    chat.state.snapshot.reset();
    chat.state.snapshot_seq = 0;
    chat.state.error.reset();
    chat.state.choices = std::move(choices);
    replaced = std::exchange(chat.state.token, failed.token);
  }
  if (replaced && *replaced != failed.token) agent_token_revoke(*session, *replaced);

  platform::ChildSpec spec;
  spec.program = *program;
  spec.args = {"host"};
  // The agent program's own environment; the variables composed above travel separately, as
  // `shellEnv` in the init message.
  spec.env = agent_env_entries();
  spec.cwd = session->dir;
  auto child = platform::Child::start(spec);
  if (!child) return std::unexpected(failed(error_text(child.error())));
  if ((*child)->stdout_fd() < 0) return std::unexpected(failed("no stdout"));
  if ((*child)->stderr_fd() < 0) return std::unexpected(failed("no stderr"));

  auto bridge = bridge_new(failed.gen, std::move(*child));
  // Written before the bridge's threads start, so that init is the first line sent from here.
  // Until those threads run, a failure only needs the process killed and the state cleaned.
  if (auto written = bridge_write_line(*bridge, init); !written) {
    bridge_kill(*bridge);
    return std::unexpected(failed(error_text(written.error())));
  }
  // The host gets a weak reference to the chat, so the bridge's threads don't keep it alive
  // through that.
  bridge_threads_start(bridge, chat_host_new(chat.weak_from_this(), bridge_secrets(*bridge), bridge_leases(*bridge)));

  bool current = false;
  bool installed = false;
  {
    std::lock_guard lock(chat.mu);
    // The lock was free while the process was launched, so the generation is compared again before
    // anything is installed.
    if (chat.state.gen == failed.gen) {
      current = true;
      // An agent that already ended has had its exit recorded; it isn't installed over that.
      if (bridge_alive(*bridge)) {
        chat.state.bridge = bridge;
        chat.state.crashed = false;
        installed = true;
      }
    }
  }
  if (!current) {
    // A newer start took over meanwhile: this process has no chat to serve.
    bridge_kill(*bridge);
    return {};
  }
  if (installed) session_agent_mark_started(*session, chat.agent_id);
  // Reached even when the agent has already ended and was not installed: waiters are woken and
  // `started` is set all the same, so the caller still announces the turn status.
  chat.start_signal.notify_all();
  started = true;
  return {};
}

}  // namespace

// Stops the running agent, waits for it and starts another, all under one hold of the lifecycle
// lock so that no other start slips in between.
Status chat_restart(OrvantaAgent& chat) {
  bool started = false;
  Status result;
  {
    std::lock_guard lifecycle(chat.lifecycle_mu);
    std::shared_ptr<AgentBridge> old;
    {
      std::lock_guard lock(chat.mu);
      // The shared pointer is copied before the shutdown, so the bridge stays valid for the join
      // whatever happens to the state's own reference.
      old = chat.state.bridge;
    }
    bool busy = bridge_shutdown(chat);
    if (old) bridge_join(*old);
    {
      std::lock_guard lock(chat.mu);
      // Set before the new start, which reads it into `lastExit`: "quit" when the shutdown cut off
      // a busy agent, "clean" otherwise.
      chat.state.last_exit = busy ? "quit" : "clean";
    }
    result = start_sidecar_locked(chat, started);
  }
  if (started) chat_emit_turn_status(chat);
  return result;
}

void chat_restart_thread(std::weak_ptr<OrvantaAgent> weak) {
  if (auto chat = weak.lock()) (void)chat_restart(*chat);
}

// The callback keeps only a weak runtime and the session id, and looks everything up afresh on
// each call, so it can outlive both. It answers false as soon as a step finds nothing.
ChatFollowUp chat_answers_follow_up(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id) {
  std::weak_ptr<SessionRuntime> weak = rt;
  return [weak, session_id](const std::string& request_id, const std::string& text, const Json& receipt) -> bool {
    auto runtime = weak.lock();
    if (!runtime) return false;
    auto session = session_lookup_open(runtime, session_id);
    if (!session) return false;
    auto colon = request_id.find(':');
    if (colon == std::string::npos) return false;
    // The view id is what follows the first colon: "a:b" gives "b", and "a:b:c" gives "b:c". The
    // session record then maps that view to its agent.
    std::string view_id = request_id.substr(colon + 1);
    std::string agent_id;
    (*session)->with_record([&](const SessionMeta& meta) {
      for (const auto& v : meta.views)
        if (v.id == view_id) agent_id = v.agent_id;
    });
    auto chat = session_own_agent_lookup(*session, agent_id);
    if (!chat) return false;
    return chat_follow_up_spawn(**chat, request_id, text, receipt);
  };
}

void chat_message_thread(std::weak_ptr<OrvantaAgent> weak, Json message) {
  auto chat = weak.lock();
  if (!chat) return;
  auto sent = chat_send_prompt(*chat, std::move(message), false);
  if (!sent) {
    // Nobody receives a result from this function, so a refused message is reported on standard
    // error.
    std::string line = "orvanta: a message to the orvanta agent " + chat->agent_id + " waits: " + sent.error().message;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace orvanta
