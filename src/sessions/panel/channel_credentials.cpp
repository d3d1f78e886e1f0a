/*
 * Decides whether a session's agent may have channel tokens and, if so, fetches them from the
 * broker. The checks run in a fixed order: the runtime and broker exist, the conversation's
 * reading allows it, the session is signed in, its owner is the signed-in user, and the sign-in
 * uses the broker's origin. Only then are the request's arguments read. The first check that fails
 * ends the command with its own code and status.
 */
#include "sessions/panel/channel_credentials.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "base/origin.h"
#include "sessions/agents/agent_auth.h"
#include "sessions/channels_link.h"
#include "sessions/chat_link.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

// Absent or null is no ids; otherwise an array of texts, each taken as it is.
std::optional<std::vector<std::string>> id_list(const Json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || it->is_null()) return std::vector<std::string>{};
  if (!it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(it->size());
  // One wrong item refuses the whole list: ["a", 1] gives nothing, which the caller tells apart
  // from an empty list.
  for (const auto& item : *it) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::optional<std::uint64_t> json_whole_number(const Json& value) {
  // Tested first because the integer test is true for unsigned values too, and those above the
  // signed maximum don't fit the signed read below.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d) || d < 0 || std::floor(d) != d) return std::nullopt;
    // The constant is 2 to the power of 64. Converting a double that large to 64 bits is
    // undefined, so it is saturated before the cast. Below it, 5.0 gives 5, while 5.5 was refused
    // above.
    if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

std::uint16_t channel_credentials_status(std::string_view code) {
  if (code == "channels_invalid_request") return 400;
  if (code == "channel_refresh_failed") return 502;
  if (code == "channel_store_unavailable") return 503;
  return 500;
}

PanelReply channel_credentials_command(const OpenSession& session, const std::string& agent_id, const Json& request) {
  auto rt = session.runtime.lock();
  if (!rt) return panel_error_reply("unavailable", "orvanta is closing.", 503);
  auto broker = rt->channels_link();
  if (!broker)
    return panel_error_reply("channel_store_unavailable", "Channel tokens aren’t available in this build.", 503);

  // Whatever the conversation read may steer it; tokens in its hands would post as the person.
  // A policy that can't say counts as having read the web.
  auto chat = rt->chat_link();
  if (!chat || chat->agent_taint_counts(session, agent_id))
    return panel_error_reply("not_allowed",
                             "This conversation read the web, so orvanta doesn’t hand it channel tokens. Ask the "
                             "person with `orvanta publish request`.",
                             403);

  const char* signed_out = "This session isn’t signed in to orvanta. Reopen it from orvanta.";
  if (!session.agent_auth.load()) return panel_error_reply("authentication_required", signed_out, 401);
  // Read anew for each command; the user, the token and the URL used below all come from this one
  // reading.
  auto sign_in = agent_auth_read(agent_auth_dir(rt->data_dir(), session.id));
  if (!sign_in) return panel_error_reply("authentication_required", signed_out, 401);

  bool same_owner =
      session.with_record([&](const SessionMeta& meta) { return meta.owner_user_id == sign_in->user.id; });
  if (!same_owner) return panel_error_reply("not_allowed", "This session belongs to another orvanta account.", 403);

  auto origin = api_origin_parse(sign_in->api_url);
  // A URL that can't be parsed counts as another server.
  if (!origin || *origin != broker->api_origin())
    return panel_error_reply("channel_origin_mismatch",
                             "This session signs in to another orvanta server than the one this app sends channel "
                             "tokens to.",
                             403);

  auto connections = id_list(request, "connections");
  auto destinations = connections ? id_list(request, "destinations") : std::nullopt;
  if (!connections || !destinations)
    return panel_error_reply("usage", "connections and destinations are lists of ids.", 400);

  std::uint64_t min_life = kChannelMinLifeDefaultMs;
  if (auto it = request.find("minLifeMs"); it != request.end() && !it->is_null()) {
    auto ms = json_whole_number(*it);
    if (!ms) return panel_error_reply("usage", "minLifeMs is a number of milliseconds.", 400);
    // A longer life is lowered to the cap, not refused: 7200000 becomes 3600000, while 0 is passed
    // on as it is.
    min_life = std::min(*ms, kChannelMinLifeCapMs);
  }

  auto data =
      broker->channel_credentials(sign_in->user.id, sign_in->access_token, *connections, *destinations, min_life);
  if (!data)
    return panel_error_reply(data.error().code, data.error().message, channel_credentials_status(data.error().code));
  return panel_ok_reply(std::move(*data));
}

}  // namespace orvanta
