// What every process started for an agent of a session receives: its bearer token, its
// environment, its folders, and the ids that name them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta {

class SessionRuntime;
class OpenSession;

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// "a" followed by 6 random lower-case hexadecimal digits.
std::string new_agent_id();
// Exactly the form `new_agent_id` gives. Only such ids ever name files or folders.
bool agent_id_valid(std::string_view id);

// A fresh token (48 lower-case hex characters) recorded for the agent; an equal key is replaced.
std::string agent_token_issue(OpenSession& session, std::string_view agent_id);
// A terminal agent's start: drops every token of the agent, then records the given one.
void agent_token_replace(OpenSession& session, std::string_view agent_id, const std::string& token);
// Removes that token; an unknown one is ignored.
void agent_token_revoke(OpenSession& session, std::string_view token);
// Removes every token that maps to the agent.
void agent_tokens_revoke_all(OpenSession& session, std::string_view agent_id);

// The session variables in their order: PATH, LANG, ORVANTA_SESSION_ID, ORVANTA_AGENT_ID,
// ORVANTA_PROJECT_ID, ORVANTA_SESSION_DIR, ORVANTA_PANEL_URL, ORVANTA_AGENT_TOKEN,
// ORVANTA_CONFIG_DIR, ORVANTA_PROFILE, then ORVANTA_SHARED_DIR, ORVANTA_API_URL and DO_NOT_TRACK
// when they apply. Takes the record lock only to copy the project id.
EnvPairs agent_env_build(const OpenSession& session, const SessionRuntime& rt, std::string_view search_path,
                         std::string_view agent_id, std::string_view token);

// DO_NOT_TRACK=1 unless this process's environment has DO_NOT_TRACK at all.
std::optional<std::pair<std::string, std::string>> do_not_track_env();

// `<session>/.orvanta/agents/<id>` and `<session>/.orvanta/scrollback/<id>.log`: path arithmetic
// only. Callers check `agent_id_valid` before touching the disk through them.
std::filesystem::path agent_state_dir(const std::filesystem::path& session_dir, std::string_view agent_id);
std::filesystem::path scrollback_path(const std::filesystem::path& session_dir, std::string_view agent_id);

// `<data>/projects/<id>/shared`; none for an id that isn't 1–64 of A-Z a-z 0-9 - _.
std::optional<std::filesystem::path> project_shared_dir(const std::filesystem::path& data_dir,
                                                        std::string_view project_id);
// That folder when it is there as a real folder: a link or a file named `shared` is no shared
// folder, as the agents' instructions say.
std::optional<std::filesystem::path> project_shared_dir_found(const std::filesystem::path& data_dir,
                                                              std::string_view project_id);

// `orvanta-agent` beside the running executable when it is a file (links followed) that isn't
// empty; none otherwise.
std::optional<std::filesystem::path> agent_sidecar_path();

}  // namespace orvanta
