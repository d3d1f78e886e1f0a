/*
 * Builds the JSON envelopes of panel answers: a success wraps its data, while every error gets the
 * same set of members, so a provider failure is first a plain error reply and then has its retry
 * seconds filled in.
 */
#include "sessions/panel/panel_reply.h"

#include "base/clock.h"

namespace orvanta {

PanelReply panel_ok_reply(Json data) {
  Json body = Json::object();
  body["ok"] = true;
  body["data"] = std::move(data);
  return PanelReply{200, std::move(body)};
}

PanelReply panel_error_reply(std::string code, std::string message, std::uint16_t status, Json details) {
  Json error = Json::object();
  error["code"] = std::move(code);
  error["message"] = std::move(message);
  error["status"] = status;
  error["retryable"] = false;
  error["retry_after_seconds"] = nullptr;
  error["details"] = std::move(details);
  error["next_action"] = Json{{"type", (status == 400 || status == 413) ? "fix_input" : "none"}};
  Json body = Json::object();
  body["ok"] = false;
  body["error"] = std::move(error);
  return PanelReply{status, std::move(body)};
}

// A kind not listed ends as 500. None of these statuses is 400 or 413, so a provider failure's
// next_action is "none".
std::uint16_t panel_failure_status(std::string_view kind) {
  if (kind == "declined") return 422;
  if (kind == "signed_out" || kind == "no_provider" || kind == "key_rejected") return 409;
  if (kind == "unreachable") return 502;
  if (kind == "limit_reached") return 429;
  return 500;
}

PanelReply panel_failure_reply(const Failure& failure, Json details) {
  PanelReply r =
      panel_error_reply(failure.kind, failure.message, panel_failure_status(failure.kind), std::move(details));
  if (failure.reset_at) {
    std::uint64_t now = unix_now_ms();
    // A reset time already past gives 0, as the unsigned subtraction would wrap; otherwise the
    // seconds round down, so 2,500 ms ahead gives 2.
    std::uint64_t secs = *failure.reset_at < now ? 0 : (*failure.reset_at - now) / 1000;
    r.body["error"]["retry_after_seconds"] = secs;
  }
  return r;
}

}  // namespace orvanta
