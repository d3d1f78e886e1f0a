// The views of the session panel as agents make them: which files may be shown, how a view is
// named, and the `view` action that shows a page, an image or a video in a tab.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"
#include "sessions/store/record.h"

namespace orvanta {

class OpenSession;

// A name for a view: lower-cased, runs of anything but ASCII letters, digits, "_" and "." made one
// "-", "-" and "." trimmed at the ends, 64 characters at most; the fallback when nothing is left.
std::string view_name_rule(std::string_view text, std::string_view fallback);

// The file a session-relative path names for showing or serving (`view_page_path`): under
// `views/` or `work/`, no hidden or backslashed segment, links resolved and still inside that
// folder, a folder standing for its index.html, a regular file. Nothing otherwise.
std::optional<std::filesystem::path> view_page_path(const std::filesystem::path& session_folder,
                                                    std::string_view relative);

// Whether `inner` lies inside `outer`, compared component by component.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// {id, name, title, kind} of a view.
Json view_summary(const ViewMeta& v);

// The page, image or video kind of a file name's extension, or nothing.
std::optional<std::string> view_kind_for(const std::filesystem::path& file);

// A new view of an agent's, made now: a fresh "v" id, its name, title and kind.
ViewMeta view_new(std::string name, std::string title, std::string kind, std::string agent_id, std::uint64_t now);

// Saves a change that the agent is told of: a change it hears of must be on disk, so on failure
// the record goes back to `before` and the answer is `io` (500). Nothing when it was saved.
std::optional<PanelReply> view_save_or_undo(const OpenSession& session, SessionMeta& meta, SessionMeta before);

// The `view` action: shows or updates a tab for `file` (a full path) with `name` and `title`.
PanelReply panel_view_action(OpenSession& session, const std::string& agent_id, const Json& request);

}  // namespace orvanta
