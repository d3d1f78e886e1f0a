// Asking AI assistants the project's buyer questions from a session: starting an ask, its runner
// through the orvanta agent, its status, and the project's running ask for the page.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "providers/assistants.h"
#include "sessions/panel/panel_reply.h"

namespace orvanta {

class OpenSession;
class SessionRuntime;

// The in-session `visibility_ask` and `visibility_ask_status`.
PanelReply panel_visibility_ask(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                                const Json& args);
PanelReply panel_visibility_ask_status(const std::shared_ptr<OpenSession>& session, const Json& args);

// The page's `visibility_asking`: the project's running ask, or null.
Result<OrderedJson> visibility_asking(SessionRuntime& rt, std::string_view project_id);
// The same record as a plain value, for the bounds.
Json ask_running_record(std::string_view project_id);

// At exit: waits for the ask runners, which stop with their sessions.
void ask_runners_join();

// The public view of assistants: id, name, available, credential, auth, mode, defaultOn, and
// reason, providerId and model when present.
Json assistants_to_json(const std::vector<AssistantAvailability>& list);

// Makes the --out folder ready inside the session folder: the prepared (resolved) folder, or the
// refusal to send. Also makes the project's asks folder.
std::variant<std::filesystem::path, PanelReply> ask_out_folder_prepare(const std::filesystem::path& session_dir,
                                                                       const std::filesystem::path& data,
                                                                       std::string_view project_id,
                                                                       const std::filesystem::path& folder);

}  // namespace orvanta
