// Image jobs of the session panel: the `image_generate` action that records a job in an `images`
// view, the job thread that has the images made one after another and written under
// work/images/, the person's retry and cancel, and the notices that tell the asking agent how
// its job ended.
//
// Locks: the record lock and the live-jobs table are never held together here; the provider
// store's write lock comes before its config lock, and no session lock is held meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"
#include "sessions/store/record.h"

namespace orvanta {

class OpenSession;
class SessionRuntime;
struct ImageProvider;

inline constexpr std::size_t kImagePromptMax = 4000;
inline constexpr std::size_t kImageCountMax = 8;

// The action: checks the request, resolves the image provider, records the job in a new or
// reused `images` view (saved before it answers: a record that can't be written answers io 500
// and is left as it was) and starts the job. Never fails: every outcome is a reply.
PanelReply image_generate_action(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                                 const Json& request);

// Starts the job thread for the view with these item indices; returns at once. A thread that
// can't start ends the job as failed.
void image_job_spawn(const std::shared_ptr<OpenSession>& session, const std::string& view_id,
                     const ImageProvider& provider, std::vector<std::size_t> indices);

// The page's commands. Retry makes the images an ended job lacks: the view's panel JSON.
Result<Json> image_retry(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id,
                         const std::string& view_id);
// Asks the view's running job to stop; conflict when none runs.
Status image_cancel(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id, std::string_view view_id);

// The texts that tell an agent how its job ended: the message typed or sent, and the short
// summary. None for a view without a job or one still running.
struct ImageJobMessage {
  std::string message;
  std::string summary;
};
std::optional<ImageJobMessage> image_job_message(const ViewMeta& view);

// A provider failure as a command error: the failure's kind for the four the page tells apart,
// "provider_error" for every other.
AppError image_failure_kind(const Failure& failure);

// The notices owed to the orvanta agent `agent_id`: the `job_finished` messages of its ended jobs
// that should tell it and haven't yet, in panel order. Each is {requestId, payload}.
struct ImageJobNotice {
  std::string request_id;  // "job:<id>"
  Json payload;            // {jobId, view, text, summary}
};
std::vector<ImageJobNotice> image_job_notices_owed(OpenSession& session, const std::string& agent_id);
// Queues them for that agent and starts their delivery (through the runtime's chat link).
void image_job_notify(const std::shared_ptr<OpenSession>& session, const std::string& agent_id);
// The orvanta agent took the notice of job `job_id`: the job's `notified` is set and saved.
void image_job_notified(OpenSession& session, std::string_view job_id);

// Waits until the session's job threads have ended, at most until `deadline` (session close).
void image_jobs_wait(const OpenSession& session, std::chrono::steady_clock::time_point deadline);
// Joins every job thread and image request left (at exit).
void image_jobs_join();

}  // namespace orvanta
