// The host side of the orvanta agent's product tool (`orvanta.call`): the call is checked
// against the tool policy, routed to the tool actions, `image_status` is answered from the
// session's image views, and an `image_generate` call waits a bounded time for its images.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "sessions/panel/image_status.h"
#include "sessions/panel/panel_reply.h"
#include "sessions/store/record.h"

namespace orvanta {

struct HostCallContext;
class OpenSession;

// The longest an image_generate call waits for its images: 30 minutes.
inline constexpr std::uint64_t kImageWaitCapMs = 1'800'000;

// `orvanta.call`: params {action, args, waitMs, callId}. Runs the action only when this
// generation's tool policy allowed that call id for the tool "orvanta" with the same action;
// otherwise 403 not_allowed. Answers the tool answer {status, body}; never fails. Runs on a
// thread of its own per request; `cancelled` is set when the agent withdraws the request or ends.
Json agent_tool_call(const std::shared_ptr<OpenSession>& session, const HostCallContext& ctx, const Json& params,
                     const std::shared_ptr<std::atomic<bool>>& cancelled);

// A PanelReply as the tool answer: {status, body}.
Json panel_reply_json(const PanelReply& reply);

// The wait of an image_generate call: `waitMs` as a non-negative integer (anything else 0),
// capped at kImageWaitCapMs.
std::uint64_t image_wait_ms(const Json& params);

// Waits until the image job of view `view_id` ends, the deadline passes (the job then goes on in
// the background and tells the agent when it ends), the call is withdrawn (`cancelled`), or the
// view vanishes. The job's callId becomes `call_id`. Polls every 100 ms, holding the session's
// record lock only for each look.
PanelReply image_job_wait(OpenSession& session, const std::string& view_id, const std::string& call_id,
                          std::uint64_t wait_ms, const std::atomic<bool>* cancelled);

// A waiting orvanta.call that was withdrawn (`ended` false) or whose agent ended (`ended` true):
// every job that waits for the parameters' callId and hasn't told its agent yet loses that call
// id when withdrawn, or is marked to tell the agent's next start when ended. Saves the record
// when a job matched; nothing once the session has closed.
void image_call_detach(OpenSession& session, const Json& params, bool ended);

}  // namespace orvanta
