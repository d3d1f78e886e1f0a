// The orvanta agent's content and publishing actions ("save", "label", "labels", "content_list",
// "publication_request", "publish"). The desktop never calls the backend for them itself: it runs
// the in-session command line (`<data>/bin/orvanta`, which hands these commands to orvanta-cli)
// with the calling agent's environment and reads back the last JSON line the client prints.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"

namespace orvanta {

class OpenSession;

// How long one client run may take before it is ended.
constexpr std::chrono::milliseconds kCliRunLimit{120000};

// What every client run of one tool call is started with.
struct CliRunSetup {
  std::filesystem::path program;
  // The whole environment, in order; a later pair of the same name wins.
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path cwd;
  std::chrono::milliseconds limit = kCliRunLimit;
};

// One client run: its `data` when it answered ok, else the error value (as a rule an object with
// status, code, message and details).
struct CliRun {
  bool ok = false;
  Json value;
};

// Starts the client with `args` (empty input, output read, errors discarded, a process group of
// its own) and reads its last line that parses as JSON. Past the limit the whole group is killed
// and reaped, and the run fails with "timeout"; never fails otherwise than through `CliRun`.
CliRun cli_run_with_timeout(const CliRunSetup& setup, const std::vector<std::string>& args);

// The error value of a failure the desktop detects itself: {code, message}.
Json cli_error_json(std::string_view code, std::string_view message);

// The error reply for a failed run: the error's status when 400–599 (else 502), its code and
// message when texts, its details.
PanelReply backend_refusal_reply(const Json& error);

// Appends "--<name>" and the value, untrimmed, when the value is a text that isn't blank.
void cli_opt_text(std::vector<std::string>& args, std::string_view name, const Json& value);
// Appends "--<name>=<item>" per item.
void cli_opt_list(std::vector<std::string>& args, std::string_view name, const std::vector<std::string>& items);
// The text elements of an array, in order; nothing for anything else.
std::vector<std::string> json_text_items(const Json& value);

// The id a backend record made for this tool call carries, so a retried call (same call id)
// makes nothing twice: a version-5 UUID of "<session>/<agent>/<call>/<kind>" in orvanta's own
// namespace.
Result<std::string> mutation_id(std::string_view session_id, std::string_view agent_id, std::string_view call_id,
                                std::string_view kind);

// The `status` filter of "labels" and "content_list": appends "--status <trimmed>" for active,
// archived or all; the refusal for any other non-blank text.
std::optional<PanelReply> content_status_filter(std::vector<std::string>& args, const Json& arguments);

// `contentId` and `destinationIds` of "publication_request" and "publish": the destination ids,
// or the refusal.
std::expected<std::vector<std::string>, PanelReply> publication_target_check(const Json& arguments);

// The arguments of `publish request` for these destinations; with a note prefix (a request made
// instead of a post) the agent's note follows it.
Result<std::vector<std::string>> publish_request_args(std::string_view session_id, std::string_view agent_id,
                                                      std::string_view call_id, const Json& arguments,
                                                      const std::vector<std::string>& destination_ids,
                                                      std::string_view kind,
                                                      std::optional<std::string_view> note_prefix);

// The item list of "content_list" from the client's array of content records.
Json content_item_summary(const Json& records);

// Runs one of the six actions with a client run set-up already made.
PanelReply publish_actions(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                           const CliRunSetup& setup, const Json& call, const std::string& action, const Json& args);

// The tool call's way in: checks the app is up and the command line installed, issues the calling
// agent a token of its own for the run (revoked when the action ends) and runs the action.
PanelReply publish_action_run(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                              const Json& call, const std::string& action, const Json& args);

}  // namespace orvanta
