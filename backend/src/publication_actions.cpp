/*
 * Changes publications that already exist, through a route function that picks one of three
 * handlers by path. Each handler checks the request body first, then loads its rows on one write
 * connection, makes its refusals by state and credentials before the first write, and moves
 * targets from state to state. The reply is read back on that same connection before the commit,
 * so it shows the changes just made. The publisher is woken only after the commit, and only when a
 * target went back to the queue.
 */
#include "publication_actions.h"

#include <limits>
#include <set>

#include "accounts.h"
#include "content_store.h"
#include "platform_rules.h"
#include "publications.h"
#include "publisher.h"
#include "schedule_time.h"
#include "social_store.h"

namespace orvanta::backend {

namespace {

// Falls back to the raw provider key when the platform list has no entry, so a message can still
// be built for an unlisted provider.
std::string platform_name(const std::string& provider) {
  const PublishingPlatform* p = publishing_platform(provider);
  return p ? std::string(p->name) : provider;
}

// The refusal when a check before sending still fails, in the words the person acts on.
ApiError still_blocked(const std::string& reason, const std::string& provider) {
  // A reason found in the table gets its own code and text; one that is not falls through to the
  // general refusal, whose code is built from the reason itself. A new reason therefore works
  // without an entry here, but with the vaguer message.
  std::string name = platform_name(provider);
  struct Text {
    const char* reason;
    const char* code;
    std::string message;
  };
  const Text texts[] = {
      {"reconnect", "publication_reconnect",
       "The " + name + " account still needs to be reconnected in Channels. Nothing was sent."},
      {"project_archived", "publication_project_archived", "The project is still archived. Nothing was sent."},
      {"content_archived", "publication_content_archived", "The content is still archived. Nothing was sent."},
      {"content_deleted", "publication_content_deleted", "The content was deleted. Cancel this post instead."},
      {"destination_not_linked", "publication_destination_not_linked",
       "The account is still not linked to this project. Nothing was sent."},
  };
  for (const auto& t : texts)
    if (reason == t.reason) return ApiError{409, t.code, t.message, Json{{"reason", reason}}};
  return ApiError{409, "publication_" + reason, "This account still can’t be sent to. Nothing was sent.",
                  Json{{"reason", reason}}};
}

// Reads the latest record on the caller's connection and adds it to whatever details the caller
// passed, such as the state. When the record can't be found, latest is an explicit null rather
// than a missing key.
Reply conflict(Connection& conn, const std::string& user_id, const std::string& id, std::string message,
               Json details = Json::object()) {
  auto latest = TRY(publication_json(conn, user_id, id));
  details["latest"] = latest ? *latest : Json(nullptr);
  return refuse(409, "publication_conflict", std::move(message), std::move(details));
}

// The platform tokens the call carries must be good for the target's account.
ApiResult<void> check_target_credentials(Connection& conn, const TargetRow& t, const Json& body, std::uint64_t now) {
  // A missing destination, a missing connection and a removed connection all give the same
  // refusal, as none of them leaves an account to check tokens against. The needs are worked out
  // for this one destination, not for everything on the connection.
  auto dest = TRY(destination_load(conn, t.user_id, t.destination_id));
  std::optional<ConnectionRow> c;
  if (dest) c = TRY(connection_load(conn, t.user_id, dest->connection_id));
  if (!dest || !c || c->removed_at) return std::unexpected(still_blocked("destination_not_linked", t.provider));
  return check_credentials(conn, body, account_needs(*c, {*dest}), now);
}

Reply answer(Connection& conn, const std::string& user_id, const std::string& id) {
  auto record = TRY(publication_json(conn, user_id, id));
  if (!record) return std::unexpected(publication_gone());
  return json_response(200, *record);
}

Reply target_action(Context& ctx, const Call& call, const std::string& raw_id, const std::string& raw_target) {
  auto who = TRY(authenticate(ctx, call));
  auto id = TRY(path_uuid(raw_id, "publicationId"));
  auto target_id = TRY(path_uuid(raw_target, "targetId"));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto action = f.text("action", true);
  // The reader collects problems instead of stopping at the first, so action and version may be
  // empty until f.ok() has passed. Only after that are they dereferenced.
  auto version = f.integer("version", true, 1, std::numeric_limits<std::int64_t>::max());
  f.only({"action", "version", "acknowledgeDuplicateRisk", "credentials"});
  static const std::set<std::string> actions{"check_status", "send_again", "mark_published", "resume"};
  if (action && !actions.contains(*action)) f.add("action", "Use check_status, send_again, mark_published or resume.");
  bool acknowledged = false;
  if (auto it = body.find("acknowledgeDuplicateRisk"); it != body.end()) {
    if (!it->is_boolean())
      f.add("acknowledgeDuplicateRisk", "Use true once the person accepted that it may post twice.");
    else
      acknowledged = it->get<bool>();
  }
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));

  auto conn = TRY(ctx.db.write());
  auto t = TRY(target_load(*conn, target_id));
  // A target under another publication, or owned by someone else, gets the same answer as one that
  // doesn't exist, so the reply doesn't reveal which it was.
  if (!t || t->publication_id != id || t->user_id != who.user_id) return std::unexpected(publication_gone());
  // This is the target's own version, not the publication's, which is the one reschedule compares.
  if (t->version != *version)
    return conflict(*conn, who.user_id, id, "This post changed on the server. Reload it and try again.");
  if (t->state == "dispatching" || t->state == "sending")
    return refuse(409, "publication_in_progress",
                  "This account is being sent right now. Wait for its result, then try again.");
  // Refers to the row as loaded. The later target_move calls get only the id, so this copy still
  // holds the state the request was judged on.
  const std::string& state = t->state;
  // With a platform id or no clear reply, the platform may already have the post.
  bool may_exist = state == "unknown" || (state == "action_required" && t->publish_id);
  // A failed target may only be sent again, and a processing one or one held by the platform may
  // only be checked. An unknown target allows check, send again and mark published. For
  // action_required the platform id decides: with one it has the same three choices as unknown,
  // without one it can only be resumed.
  bool allowed =
      (*action == "check_status" && (state == "processing" || state == "scheduled_on_platform" || may_exist)) ||
      (*action == "send_again" && (state == "failed" || may_exist)) || (*action == "mark_published" && may_exist) ||
      (*action == "resume" && state == "action_required" && !t->publish_id);
  if (!allowed)
    return conflict(*conn, who.user_id, id, "This action doesn’t apply to this account in its current state.",
                    Json{{"state", state}});
  // Sending a failed target again needs no acknowledgement, because may_exist is false for it.
  if (*action == "send_again" && may_exist && !acknowledged)
    return refuse(409, "duplicate_risk_unacknowledged", "Confirm that you understand sending again may post twice.");
  // Marking it published only records the person's own check: no platform call, no tokens.
  if (*action != "mark_published") TRY(check_target_credentials(*conn, *t, body, call.now));

  bool queued = false;
  if (*action == "check_status") {
    // A scripted outcome, when the publisher has one for this provider, is used ahead of the
    // ordinary answer below.
    std::optional<PlatformOutcome> o = ctx.publisher ? ctx.publisher->scripted(t->provider) : std::nullopt;
    bool passed = t->due_at && *t->due_at <= call.now;
    // The platform's ordinary answer: a processed post is live, a held one is live once its
    // time passed; a post with no clear reply stays unclear unless the platform says more.
    if (!o && (state == "processing" || (state == "scheduled_on_platform" && passed))) o = PlatformOutcome{};
    // Drops even a scripted outcome while the held time is still ahead. With due_at 2000 and now
    // 1500, nothing is applied and the target stays as it is; at 2000 the time counts as passed.
    if (state == "scheduled_on_platform" && !passed) o.reset();
    // Without an outcome nothing is written, and the call still answers 200 with the unchanged
    // record. That is how checking an unknown target with no scripted outcome ends.
    if (o) TRY(target_apply(*conn, *t, *o, false, call.now));
  } else if (*action == "mark_published") {
    // The move comes first, then resolved_by records that the result rests on the person's word
    // and not on a platform answer.
    TRY(target_move(*conn, t->id, "published", std::nullopt, call.now));
    TRY(conn->prepare("UPDATE publication_targets SET resolved_by = 'user' WHERE id = ?").bind(1, t->id).run());
  } else {
    // Works on a copy so that target_blocked judges the row as it will be queued. With the old
    // time still in place, a target stopped for needs_rescheduling or missed would be judged by
    // the very time being given up.
    TargetRow next = *t;
    // "Publish now" for a post whose time can no longer be held.
    if (*action == "resume" && (t->reason == "needs_rescheduling" || t->reason == "missed")) next.due_at.reset();
    if (*action == "resume") {
      // Only resume repeats this check before queueing; send_again goes straight to the queue.
      if (auto reason = TRY(target_blocked(*conn, next, call.now)))
        return std::unexpected(still_blocked(*reason, t->provider));
    }
    TRY(target_move(*conn, t->id, "queued", std::nullopt, call.now));
    // A new send gets its own platform id; the earlier one stays in the attempts.
    auto s = conn->prepare(
        "UPDATE publication_targets SET publish_id = NULL, public_post_ids = '[]', detail = NULL, due_at = ? WHERE id "
        "= ?");
    // The column is written in both cases: send_again and an ordinary resume put back the time
    // they had, while a "publish now" resume stores NULL.
    if (next.due_at)
      s.bind(1, *next.due_at);
    else
      s.bind_null(1);
    TRY(s.bind(2, t->id).run());
    queued = true;
  }
  auto reply = TRY(answer(*conn, who.user_id, id));
  TRY(conn.commit());
  // Waking after the commit means the queued row is already stored when the publisher looks for
  // work.
  if (queued && ctx.publisher) ctx.publisher->wake();
  return reply;
}

// The small part of a publication that is needed before its targets are loaded. Cancel uses it
// only to confirm that the publication exists and belongs to the caller.
struct PublicationHead {
  std::string provider;
  std::int64_t version = 0;
};

// Filtering by user in the query makes someone else's publication look the same as a missing one.
Result<std::optional<PublicationHead>> head_load(Connection& conn, const std::string& user_id, const std::string& id) {
  auto s = conn.prepare("SELECT provider, version FROM publications WHERE id = ? AND user_id = ?");
  s.bind(1, id).bind(2, user_id);
  if (!TRY(s.step())) return std::nullopt;
  return PublicationHead{s.text(0), s.integer(1)};
}

// Collects the ids first and loads the full rows once that query has run to its end, keeping the
// position order. An id whose row can't be loaded is skipped.
Result<std::vector<TargetRow>> targets_of(Connection& conn, const std::string& id) {
  std::vector<std::string> ids;
  auto s = conn.prepare("SELECT id FROM publication_targets WHERE publication_id = ? ORDER BY position");
  s.bind(1, id);
  while (TRY(s.step())) ids.push_back(s.text(0));
  std::vector<TargetRow> out;
  for (const auto& t : ids)
    if (auto row = TRY(target_load(conn, t))) out.push_back(std::move(*row));
  return out;
}

// Strictly later than now: a post due at this very moment is no longer ahead, which matches the
// check in target_action that treats it as passed.
bool scheduled_ahead(const TargetRow& t, std::uint64_t now) {
  return t.state == "scheduled_on_platform" && t.due_at && *t.due_at > now;
}

Reply reschedule(Context& ctx, const Call& call, const std::string& raw_id) {
  auto who = TRY(authenticate(ctx, call));
  auto id = TRY(path_uuid(raw_id, "publicationId"));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto version = f.integer("version", true, 1, std::numeric_limits<std::int64_t>::max());
  auto wall_time = f.text("wallTime", true), zone = f.text("timeZone", true);
  auto occurrence = f.text("occurrence", false);
  f.only({"version", "wallTime", "timeZone", "occurrence", "consent", "credentials"});
  std::string consent_version;
  auto consent = body.find("consent");
  // Accepted must be the JSON value true; 1 or "true" is refused. The contains test has to come
  // before the lookup by key, because that lookup would add a missing key to the body.
  if (consent == body.end() || !consent->is_object() || !consent->contains("textVersion") ||
      !(*consent)["textVersion"].is_string() || consent->value("accepted", Json(false)) != Json(true))
    f.add("consent", "Confirm the consent sentence for the new time: {textVersion, accepted: true}.");
  else
    consent_version = (*consent)["textVersion"];
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));

  auto conn = TRY(ctx.db.write());
  auto head = TRY(head_load(*conn, who.user_id, id));
  if (!head) return std::unexpected(publication_gone());
  // Compared with the publication's version, which reschedule and cancel both raise, so a new time
  // chosen on a record from before either of them is refused.
  if (head->version != *version)
    return conflict(*conn, who.user_id, id, "This post changed on the server. Reload it and try again.");
  const PublishingPlatform* platform = publishing_platform(head->provider);
  // A platform without earliest_ms can't be scheduled at all. One that sets it must set latest_ms
  // too, since both are dereferenced for the window below.
  if (!platform || !platform->earliest_ms)
    return refuse(422, "scheduling_unavailable",
                  platform_name(head->provider) + " posts can’t be scheduled through orvanta. Publish now instead.");
  auto targets = TRY(targets_of(*conn, id));
  // Holds pointers into targets, so that vector must not grow or be reordered while moving is in
  // use.
  std::vector<const TargetRow*> moving;
  for (const auto& t : targets) {
    // One account in the middle of sending refuses the whole move, even if the others could be
    // moved.
    if (t.state == "dispatching" || t.state == "sending")
      return refuse(409, "publication_in_progress",
                    "An account is being sent right now. Wait for its result, then try again.");
    // Targets that already have a platform id, or are finished, stay behind. With one account
    // published and one queued, only the queued one moves, though the publication itself takes the
    // new time.
    bool movable = (t.state == "queued" || t.state == "action_required") && !t.publish_id;
    if (movable || scheduled_ahead(t, call.now)) moving.push_back(&t);
  }
  if (moving.empty())
    return refuse(409, "publication_not_reschedulable", "No account is left to move: each one was sent or finished.");
  // Consent counts only for the platform's current wording; an older textVersion is refused, and
  // the details name the version needed.
  if (consent_version != platform->consent_version)
    return refuse(409, "consent_outdated",
                  "This app shows outdated consent wording. Update orvanta before posting. Nothing was sent.",
                  Json{{"consentTextVersion", std::string(platform->consent_version)}});
  auto due = TRY(resolve_schedule(*wall_time, *zone, occurrence,
                                  ScheduleWindow{*platform->earliest_ms, *platform->latest_ms}, call.now));
  // Checks every moving account before the first update, so one account with bad tokens stops the
  // move for all of them.
  for (const auto* t : moving) TRY(check_target_credentials(*conn, *t, body, call.now));

  // A wall time occurs twice when clocks go back, for example 02:30 on a night when 03:00 becomes
  // 02:00. Only then is an occurrence stored, as "first" if the request left it out; otherwise the
  // column is NULL even if one was sent. The dereference relies on resolve_schedule having
  // accepted the same time and zone.
  bool twice = wall_time_instants(*wall_time, *zone)->size() > 1;
  auto p = conn->prepare(
      "UPDATE publications SET mode = 'scheduled', wall_time = ?, time_zone = ?, occurrence = ?, due_at = ?, "
      "consent_version = ?, version = version + 1, updated_at = ? WHERE id = ?");
  p.bind(1, *wall_time).bind(2, *zone);
  if (twice)
    p.bind(3, occurrence.value_or("first"));
  else
    p.bind_null(3);
  TRY(p.bind(4, due).bind(5, consent_version).bind(6, call.now).bind(7, id).run());
  // Stays false when only posts held by the platform were moved, and the publisher is then not
  // woken.
  bool queued = false;
  for (const auto* t : moving) {
    if (t->state == "scheduled_on_platform") {
      // The platform moves the post it holds; it stays held under the same id.
      TRY(conn->prepare("UPDATE publication_targets SET due_at = ?, next_at = ?, version = version + 1 WHERE id = ?")
              .bind(1, due)
              .bind(2, due)
              .bind(3, t->id)
              .run());
      continue;
    }
    // An action_required target returns to the queue here too, so choosing a new time also takes
    // it out of that state.
    TRY(target_move(*conn, t->id, "queued", std::nullopt, call.now));
    TRY(conn->prepare("UPDATE publication_targets SET due_at = ? WHERE id = ?").bind(1, due).bind(2, t->id).run());
    queued = true;
  }
  auto reply = TRY(answer(*conn, who.user_id, id));
  TRY(conn.commit());
  if (queued && ctx.publisher) ctx.publisher->wake();
  return reply;
}

Reply cancel(Context& ctx, const Call& call, const std::string& raw_id) {
  auto who = TRY(authenticate(ctx, call));
  auto id = TRY(path_uuid(raw_id, "publicationId"));
  // Takes no version, unlike the other two: cancelling applies to whatever the targets are when it
  // runs.
  auto body = TRY(read_json_object(call.req, true));
  FieldReader f(body);
  f.only({"credentials"});
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));

  auto conn = TRY(ctx.db.write());
  auto head = TRY(head_load(*conn, who.user_id, id));
  if (!head) return std::unexpected(publication_gone());
  auto targets = TRY(targets_of(*conn, id));
  std::vector<const TargetRow*> cancelling;
  // A target that can't be cancelled is passed over rather than refusing the request. With one
  // account sending and one queued, the queued one is cancelled and the other carries on.
  for (const auto& t : targets) {
    // Not yet sent, held by the platform before its time, or still cancellable while processing.
    bool unsent = t.state == "queued" || t.state == "dispatching" || (t.state == "action_required" && !t.publish_id);
    // Of the processing targets only those on threads qualify, and only until their reason becomes
    // finalize_started.
    bool processing = t.state == "processing" && t.provider == "threads" && t.reason != "finalize_started";
    if (unsent || processing || scheduled_ahead(t, call.now)) cancelling.push_back(&t);
  }
  if (cancelling.empty())
    return refuse(409, "publication_not_cancellable",
                  "Nothing left to cancel: sending already started or finished for every account.");
  // Only a post the platform holds needs the platform to act.
  for (const auto* t : cancelling)
    if (t->state == "scheduled_on_platform" || t->state == "processing")
      TRY(check_target_credentials(*conn, *t, body, call.now));
  // Runs after every credential check has passed, so a refusal for one account leaves none of them
  // cancelled.
  for (const auto* t : cancelling) TRY(target_move(*conn, t->id, "cancelled", std::nullopt, call.now));
  TRY(conn->prepare("UPDATE publications SET version = version + 1, updated_at = ? WHERE id = ?")
          .bind(1, call.now)
          .bind(2, id)
          .run());
  auto reply = TRY(answer(*conn, who.user_id, id));
  TRY(conn.commit());
  return reply;
}

}  // namespace

// An empty result means the path is not handled here, while a known path with the wrong method is
// answered with a refusal. The ids are passed on as raw text, and each handler checks them as
// UUIDs.
Routed publication_actions_route(Context& ctx, const Call& call) {
  const auto& seg = call.seg();
  if (seg.empty() || seg[0] != "publications") return std::nullopt;
  // The path publications/{id}/targets/{targetId}/actions has five segments, with the ids at 1 and
  // 3.
  if (seg.size() == 5 && seg[2] == "targets" && seg[4] == "actions") {
    if (call.method() != "POST") return method_not_allowed("POST");
    return target_action(ctx, call, seg[1], seg[3]);
  }
  if (seg.size() == 3 && (seg[2] == "reschedule" || seg[2] == "cancel")) {
    if (call.method() != "POST") return method_not_allowed("POST");
    return seg[2] == "reschedule" ? reschedule(ctx, call, seg[1]) : cancel(ctx, call, seg[1]);
  }
  return std::nullopt;
}

}  // namespace orvanta::backend
