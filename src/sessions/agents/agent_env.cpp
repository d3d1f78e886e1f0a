/*
 * Makes the ids and bearer tokens of a session's agents, the environment their processes start
 * with, and the paths of their files. Tokens live in the session's own table, which the token
 * functions here only forward to. A terminal start makes its token first, builds the environment
 * around it, and records it just before launch. The path helpers mostly join names without
 * touching the disk; the shared folder and the sidecar are also checked there.
 */
#include "sessions/agents/agent_env.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "app/project_folder.h"
#include "base/random.h"
#include "base/text.h"
#include "platform/paths.h"
#include "sessions/agents/agent_auth.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Environment values are text: a path whose name isn't UTF-8 is shown with replacement
// characters rather than passed on as bytes the receiving program can't decode.
std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

}  // namespace

// Three random bytes print as six digits, for example "a03f9c"; uniqueness is the caller's job,
// and plan_new draws again while the id is taken.
std::string new_agent_id() { return "a" + random_hex(3); }

bool agent_id_valid(std::string_view id) {
  // The length test comes first, so an empty id never reaches id[0]. With only hex digits after
  // the "a", no slash or dot can get into a path.
  if (id.size() != 7 || id[0] != 'a') return false;
  for (std::size_t i = 1; i < id.size(); ++i)
    if (!lower_hex(id[i])) return false;
  return true;
}

std::string agent_token_issue(OpenSession& session, std::string_view agent_id) {
  std::string token = random_hex(24);
  session.token_add(token, agent_id);
  return token;
}

void agent_token_replace(OpenSession& session, std::string_view agent_id, const std::string& token) {
  session.token_replace(agent_id, token);
}

void agent_token_revoke(OpenSession& session, std::string_view token) { session.token_revoke(token); }

void agent_tokens_revoke_all(OpenSession& session, std::string_view agent_id) { session.tokens_revoke_agent(agent_id); }

EnvPairs agent_env_build(const OpenSession& session, const SessionRuntime& rt, std::string_view search_path,
                         std::string_view agent_id, std::string_view token) {
  std::string project_id = session_project_id(session);
  const fs::path& data = rt.data_dir();

  EnvPairs env;
  // The app's own bin folder goes first, so a program there wins over one of the same name in the
  // search path.
  env.emplace_back("PATH", path_text(data / "bin") + ":" + std::string(search_path));
  env.emplace_back("LANG", platform::env_get("LANG").value_or("en_US.UTF-8"));
  env.emplace_back("ORVANTA_SESSION_ID", session.id);
  env.emplace_back("ORVANTA_AGENT_ID", std::string(agent_id));
  env.emplace_back("ORVANTA_PROJECT_ID", project_id);
  env.emplace_back("ORVANTA_SESSION_DIR", path_text(session.dir));
  env.emplace_back("ORVANTA_PANEL_URL", session.urls().origin);
  env.emplace_back("ORVANTA_AGENT_TOKEN", std::string(token));
  env.emplace_back("ORVANTA_CONFIG_DIR", path_text(agent_auth_dir(data, session.id)));
  env.emplace_back("ORVANTA_PROFILE", "default");
  // Looked up at each build, so a shared folder created later is missing from the environment of
  // agents already running.
  if (auto shared = project_shared_dir_found(data, project_id))
    env.emplace_back("ORVANTA_SHARED_DIR", path_text(*shared));
  if (auto api = rt.api_url()) env.emplace_back("ORVANTA_API_URL", *api);
  if (auto dnt = do_not_track_env()) env.push_back(std::move(*dnt));
  return env;
}

std::optional<std::pair<std::string, std::string>> do_not_track_env() {
  // A person who set DO_NOT_TRACK, to anything, has decided; their value passes through.
  if (std::getenv("DO_NOT_TRACK")) return std::nullopt;
  return std::pair<std::string, std::string>{"DO_NOT_TRACK", "1"};
}

fs::path agent_state_dir(const fs::path& session_dir, std::string_view agent_id) {
  // Joining an absolute path would discard session_dir altogether, and ".." would climb out of it,
  // hence the id check callers owe.
  return session_dir / ".orvanta" / "agents" / fs::path(agent_id);
}

fs::path scrollback_path(const fs::path& session_dir, std::string_view agent_id) {
  return session_dir / ".orvanta" / "scrollback" / fs::path(std::string(agent_id) + ".log");
}

std::optional<fs::path> project_shared_dir(const fs::path& data_dir, std::string_view project_id) {
  auto project = project_folder_path(data_dir, project_id);
  if (!project) return std::nullopt;
  return *project / "shared";
}

std::optional<fs::path> project_shared_dir_found(const fs::path& data_dir, std::string_view project_id) {
  auto dir = project_shared_dir(data_dir, project_id);
  std::error_code ec;
  // symlink_status doesn't follow a link, and a missing folder or a failed lookup also yields a
  // status that is no directory.
  if (!dir || !fs::is_directory(fs::symlink_status(*dir, ec))) return std::nullopt;
  return dir;
}

std::optional<fs::path> agent_sidecar_path() {
  auto exe = platform::current_exe();
  if (!exe) return std::nullopt;
  fs::path sidecar = exe->parent_path() / "orvanta-agent";
  std::error_code ec;
  if (!fs::is_regular_file(sidecar, ec)) return std::nullopt;
  // An empty file left by a broken install is no program.
  auto size = fs::file_size(sidecar, ec);
  // On failure file_size returns the largest value, not 0, so ec must be tested too.
  if (ec || size == 0) return std::nullopt;
  return sidecar;
}

}  // namespace orvanta
