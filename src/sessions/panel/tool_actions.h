// The actions of the orvanta agent's product tool (view, ask, images, skills, content and
// publishing) and the resolver that turns a path an agent writes into a path of this computer.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"

namespace orvanta {

class OpenSession;

// A path text resolved against a base folder.
struct ResolvedPath {
  // Absolute, canonical as far as it exists: the real path of its longest existing ancestor
  // with the missing tail appended unchanged.
  std::filesystem::path path;
  // The base-joined path with "." and ".." removed, before any disk access.
  std::filesystem::path normal;
  // For messages: relative to the base with "/" between its parts when inside, else `path`
  // (invalid UTF-8 replaced).
  std::string shown;
  // `path` lies inside the canonical base, compared part by part.
  bool inside = false;
};

// Never fails: a text that doesn't read as one of the special forms ("~", "~/…", "file://…",
// a leading "@" dropped) is a plain path. "~" is HOME. A backslash is a file-name character.
ResolvedPath session_path_resolve(const std::filesystem::path& base, std::string_view text);

// The path as a JSON string; "invalid_input" "path contains invalid UTF-8 characters" when its
// bytes aren't UTF-8.
Result<Json> path_to_json(const std::filesystem::path& path);

// Runs the tool call {action, args, callId} for the calling agent of the session and answers
// the action's reply: a refused or failing action is an error envelope, never a failure of the
// call. A text `file` of "view" is resolved against the session folder first.
PanelReply tool_action_dispatch(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                                const Json& call);

}  // namespace orvanta
