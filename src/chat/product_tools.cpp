/*
 * Runs an agent's tool call once the tool policy has allowed it, and makes image generation look
 * like a call that waits. agent_tool_call checks the policy, answers image_status itself and hands
 * other actions to the dispatcher; after a successful image_generate it goes on to image_job_wait.
 * That wait polls the job in the session record until it ends, the call is stopped or the time is
 * up, and then answers with the result or a background notice. The job's call_id and notify marks
 * are the shared state through which image_call_detach later finds the job again.
 */
#include "chat/product_tools.h"

#include <chrono>
#include <mutex>
#include <thread>
#include "base/json_read.h"

#include "chat/chat_state.h"
#include "chat/tool_policy.h"
#include "sessions/panel/tool_actions.h"
#include "sessions/panel/views.h"
#include "sessions/runtime.h"
#include "sessions/store/view_lookup.h"

namespace orvanta {

namespace {

using Clock = std::chrono::steady_clock;

// Also roughly how late a finished job or a stop can be noticed, since the wait loop looks only
// between sleeps.
constexpr auto kImagePoll = std::chrono::milliseconds(100);

// Gives null for a view without a job too, so callers may use `job` unchecked. The pointer leads
// into `meta` and is used only while the record is at hand.
ViewMeta* image_view_by_id(SessionMeta& meta, const std::string& id) {
  ViewMeta* v = view_with_id(meta, id);
  return v && v->job ? v : nullptr;
}

Json wait_data(const ViewMeta& view) {
  return Json{{"view", view_summary(view)}, {"job", image_job_summary_json(*view.job)}};
}

// The reply for a job that has ended (or is no longer "running").
PanelReply ended_job_reply(const ViewMeta& view) {
  // The view must have a job. The error replies carry the same view and job data as the success.
  const ImageJob& job = *view.job;
  Json data = wait_data(view);
  const std::string made = std::to_string(image_job_made_count(job));
  const std::string total = std::to_string(job.items.size());
  if (job.state == "done") {
    data["message"] = "Made " + made + " in the panel as “" + view.title + "”.";
    return panel_ok_reply(std::move(data));
  }
  if (job.state == "cancelled")
    return panel_error_reply(
        "cancelled", "The person cancelled “" + view.title + "” in the panel; " + made + " of " + total + " made.", 409,
        std::move(data));
  // A failed job without a recorded failure falls through to the general reply below, which names
  // the state and the counts, such as "failed; 2 of 4 made".
  if (job.state == "failed" && job.failure) return panel_failure_reply(*job.failure, std::move(data));
  return panel_error_reply("provider_error",
                           "“" + view.title + "” ended " + job.state + "; " + made + " of " + total + " made.", 500,
                           std::move(data));
}

PanelReply background_reply(const ViewMeta& view) {
  const ImageJob& job = *view.job;
  const std::size_t count = job.items.size();
  Json data = wait_data(view);
  data["background"] = true;
  data["message"] = "Started " + std::to_string(count) + " image" + (count == 1 ? "" : "s") + " as “" + view.title +
                    "” in the background (" + std::to_string(image_job_made_count(job)) + " made so far, job " +
                    job.id +
                    "). You’ll get a message when it finishes: carry on, and don’t poll or generate them again.";
  return panel_ok_reply(std::move(data));
}

// The view id an image_generate reply names, when it succeeded.
std::optional<std::string> started_view_id(const PanelReply& reply) {
  // Each step down to data.view.id may be missing; then there is no job to wait for and the caller
  // passes the reply on as it is.
  if (reply.status != 200) return std::nullopt;
  const Json* data = json_member(reply.body, "data");
  const Json* view = data ? json_member(*data, "view") : nullptr;
  const std::string* id = view ? json_text_member(*view, "id") : nullptr;
  if (!id) return std::nullopt;
  return *id;
}

}  // namespace

Json panel_reply_json(const PanelReply& reply) { return Json{{"status", reply.status}, {"body", reply.body}}; }

std::uint64_t image_wait_ms(const Json& params) {
  // Anything but a whole number that isn't negative is no wait.
  const Json* wait = json_member(params, "waitMs");
  if (!wait) return 0;
  // A wait above the cap is cut to it and not refused.
  return std::min<std::uint64_t>(JsonFields::read<std::uint64_t>(*wait, "waitMs").value_or(0), kImageWaitCapMs);
}

PanelReply image_job_wait(OpenSession& session, const std::string& view_id, const std::string& call_id,
                          std::uint64_t wait_ms, const std::atomic<bool>* cancelled) {
  // The steady clock isn't moved by changes of the system time. The cap is applied again for
  // callers that don't go through image_wait_ms. With a wait of 0 the deadline has passed by the
  // first look, so a running job gets the background reply at once.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::min(wait_ms, kImageWaitCapMs));
  bool first = true;
  while (true) {
    // The view is looked up afresh in each pass, because it may be removed between two passes. The
    // order of the checks matters: a job that has ended is reported as such even if the call was
    // stopped or the deadline passed meanwhile.
    std::optional<PanelReply> done = session.with_record([&](SessionMeta& meta) -> std::optional<PanelReply> {
      ViewMeta* view = image_view_by_id(meta, view_id);
      if (!view) return panel_error_reply("not_found", "These images are no longer in the session.", 404);
      ImageJob& job = *view->job;
      // Saved with the session in the first pass, so a later withdrawal of this call finds the job.
      if (first) job.call_id = call_id;
      // The job's marks only help a later withdrawal or notice; a failed write is logged and
      // the reply still tells the call where the job stands.
      if (job.state != "running") {
        if (first) (void)session_save(session, meta);
        return ended_job_reply(*view);
      }
      // Ends the wait only; the job's state isn't changed here.
      if (cancelled && cancelled->load()) return panel_error_reply("cancelled", "The call was stopped.", 409);
      if (Clock::now() >= deadline) {
        // Set before the background reply, which promises a message when the job finishes.
        job.notify = true;
        (void)session_save(session, meta);
        return background_reply(*view);
      }
      // Only the first pass saves, or a long wait would write the session about ten times a
      // second.
      if (first) (void)session_save(session, meta);
      return std::nullopt;
    });
    if (done) return std::move(*done);
    first = false;
    // Sleeps outside with_record, so the record is free for the job's progress. A wait of 250 ms
    // looks at about 0, 100, 200 and 300 ms, and the fourth look gives the background reply.
    std::this_thread::sleep_for(kImagePoll);
  }
}

void image_call_detach(OpenSession& session, const Json& params, bool ended) {
  if (session.closed.load()) return;
  const std::string call_id = json_text(params, "callId");
  session.with_record([&](SessionMeta& meta) {
    bool matched = false;
    for (auto& v : meta.views) {
      // A job without a call id never equals the text, not even an empty one, and a job already
      // notified is left alone.
      if (!v.job || v.job->notified || v.job->call_id != call_id) continue;
      matched = true;
      // An ended call keeps its id on the job and asks for a notice. Otherwise the id is taken
      // off, so a later detach with the same id no longer finds the job.
      if (ended)
        v.job->notify = true;
      else
        v.job->call_id.reset();
    }
    // Nobody waits on a withdrawal; a failed write is logged and the next save catches up.
    if (matched) (void)session_save(session, meta);
  });
}

Json agent_tool_call(const std::shared_ptr<OpenSession>& session, const HostCallContext& ctx, const Json& params,
                     const std::shared_ptr<std::atomic<bool>>& cancelled) {
  const std::string action = json_text(params, "action");
  const std::string call_id = json_text(params, "callId");

  // Only what the policy judged runs: the same call id, the tool "orvanta" and the same action.
  std::shared_ptr<ToolPolicy> policy = chat_policy_get(*session);
  if (!policy || !policy->policy_call_allowed(ctx, call_id, "orvanta", params))
    return panel_reply_json(panel_error_reply("not_allowed", "Decide this call with the tool policy first.", 403));

  if (action == "image_status") {
    // value() throws on anything but an object, hence the check before it; `args` itself may still
    // be of another type.
    Json args = params.is_object() ? params.value("args", Json::object()) : Json::object();
    std::string key = json_text(args, "name");
    // "view" counts only when "name" is missing or not a text. An empty "name" is kept: {"name":
    // "", "view": "a"} looks up the empty key, while {"name": 5, "view": "a"} looks up "a".
    if (key.empty() && !(args.is_object() && args.contains("name") && args["name"].is_string()))
      key = json_text(args, "view");
    return panel_reply_json(image_job_status_reply(*session, ctx.agent_id, Json{{"view", key}}));
  }

  PanelReply reply = tool_action_dispatch(session, ctx.agent_id, params);
  if (action != "image_generate") return panel_reply_json(reply);

  auto view_id = started_view_id(reply);
  if (!view_id) return panel_reply_json(reply);
  // Blocks the calling thread for up to the capped wait. The raw pointer stays valid because the
  // caller's shared pointer outlives the call, and it may be null.
  return panel_reply_json(image_job_wait(*session, *view_id, call_id, image_wait_ms(params), cancelled.get()));
}

}  // namespace orvanta
