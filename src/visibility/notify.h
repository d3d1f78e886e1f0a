// Telling whoever shows a project's Visibility files that they changed: the proposal views of the
// project's open sessions are brought up to date and the page hears `visibility://changed`.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace orvanta {

class OpenSession;
class SessionRuntime;

// After a command changed the project's Visibility files. Never fails. The caller may hold
// `visibility_write_lock`, and no lock of a session or the open table.
void visibility_notify_changed(SessionRuntime& rt, std::string_view project_id);

// Brings the session's proposal views up to date with their kept proposals: saved when one
// changed, and each changed view told to the page ("updated") when `emit`. Never fails.
void session_refresh_proposal_views(const std::shared_ptr<OpenSession>& session, const std::filesystem::path& data,
                                    bool emit);

}  // namespace orvanta
