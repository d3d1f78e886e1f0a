/*
 * Creates publications and reads them back as JSON for the HTTP API. A person's request and an
 * agent's request are read by separate readers into the same CreateAsk, and both then go through
 * make, which looks for an earlier try, checks every account, and stores the publication with its
 * targets and held media in one transaction. The publisher is woken only after the commit, so
 * sending happens outside the request. Reads look up ids for the signed-in user and build each
 * record through publication_json, which also works out the one-word summary from the target
 * states.
 */
#include "publications.h"

#include <set>

#include "accounts.h"
#include "base/clock.h"
#include "base/json_read.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "platform_rules.h"
#include "preflight.h"
#include "publisher.h"
#include "requests.h"
#include "schedule_time.h"
#include "social_store.h"

namespace orvanta::backend {

namespace {

// Both request readers enforce this limit, but their messages spell out "from 1 to 10", so a new
// value needs those texts changed too.
constexpr std::size_t kMaxTargets = 10;
// The wording the person agreed to when letting agents publish to an account.
constexpr const char* kAgentPublishingText = "agent-publishing-2026-10-25";

}  // namespace

// Used both when the id doesn't exist and when it belongs to another user, so the answer doesn't
// reveal which of the two it was.
ApiError publication_gone() {
  return ApiError{404, "publication_not_found", "This publication was deleted or is no longer available."};
}

namespace {

// A NULL column becomes JSON null, so the key is still present in the answer and a client can tell
// "not set" from an empty text.
Json optional_text(Stmt& s, int column) { return s.is_null(column) ? Json(nullptr) : Json(s.text(column)); }
// The same for times: NULL stays null instead of being read as 0 and shown as a date in 1970.
Json optional_time(Stmt& s, int column) {
  return s.is_null(column) ? Json(nullptr) : Json(iso_time(static_cast<std::uint64_t>(s.integer(column))));
}

// A target's sends, oldest first.
Result<Json> publication_attempts(Connection& conn, const std::string& target_id) {
  Json out = Json::array();
  auto s = conn.prepare(
      "SELECT n, started_at, result, provider_code, publish_id FROM publication_attempts WHERE target_id = ? ORDER "
      "BY n");
  s.bind(1, target_id);
  // A target with no sends yet gives an empty array, not null. A database error leaves the
  // function through TRY, so a partial list isn't returned.
  while (TRY(s.step()))
    out.push_back(Json{{"n", s.integer(0)},
                       {"startedAt", iso_time(static_cast<std::uint64_t>(s.integer(1)))},
                       {"result", s.text(2)},
                       {"providerCode", optional_text(s, 3)},
                       {"publishId", optional_text(s, 4)}});
  return out;
}

// One word for the whole publication, from its targets' states.
std::string summary_of(const Json& targets) {
  // The counts are compared with the number of targets, while the flags need just one target.
  // States not named below count towards nothing, so they can keep a publication from being
  // "published" or "cancelled" as a whole.
  std::size_t published = 0, cancelled = 0, failed = 0;
  bool active = false, scheduled = false, attention = false;
  for (const auto& t : targets) {
    std::string state = t["state"];
    if (state == "action_required" || state == "unknown") attention = true;
    if (state == "queued" || state == "dispatching" || state == "sending" || state == "processing") active = true;
    if (state == "scheduled_on_platform") scheduled = true;
    if (state == "published") ++published;
    if (state == "cancelled") ++cancelled;
    if (state == "failed") ++failed;
  }
  // The order decides the word: what needs the person beats work under way, which beats waiting on
  // the platform. One published and one unknown target give "attention"; one published and one
  // queued give "in_progress".
  if (attention) return "attention";
  if (active) return "in_progress";
  if (scheduled) return "scheduled";
  // From here no target is in one of the active states. Published, failed and cancelled together
  // give "partly_published"; failed and cancelled give "not_published", as neither count equals
  // the total and nothing was published.
  if (cancelled == targets.size()) return "cancelled";
  if (published == targets.size()) return "published";
  if (published > 0) return "partly_published";
  return "not_published";
}

}  // namespace

// Reads the publication's row, then its media, revision number, targets and attempts with separate
// queries. Callers inside a transaction can pass its connection and see rows that are not
// committed yet, which make relies on.
Result<std::optional<Json>> publication_json(Connection& conn, const std::string& user_id, const std::string& id) {
  auto s = conn.prepare(
      "SELECT id, project_id, content_id, revision_id, variant_key, provider, title, mode, time_zone, wall_time, "
      "occurrence, due_at, consent_version, request_id, version, created_at, updated_at, media_ids, media_held "
      "FROM publications "
      "WHERE id = ? AND user_id = ?");
  // The user is part of the condition, so another user's publication looks the same as a missing
  // one. The statement stays on this row while the queries below run; its columns are still read
  // for the media and the revision, so it must not be stepped again before then.
  s.bind(1, id).bind(2, user_id);
  if (!TRY(s.step())) return std::nullopt;
  Json out{{"id", s.text(0)},
           {"projectId", s.text(1)},
           {"contentId", s.text(2)},
           {"revisionId", s.text(3)},
           {"variantKey", s.text(4)},
           {"provider", s.text(5)},
           {"title", s.text(6)},
           {"mode", s.text(7)},
           {"timeZone", s.text(8)},
           {"wallTime", optional_text(s, 9)},
           {"occurrence", optional_text(s, 10)},
           {"dueAt", optional_time(s, 11)},
           {"consentTextVersion", s.text(12)},
           {"requestId", optional_text(s, 13)},
           {"version", s.integer(14)},
           {"createdAt", iso_time(static_cast<std::uint64_t>(s.integer(15)))},
           {"updatedAt", iso_time(static_cast<std::uint64_t>(s.integer(16)))}};
  // The files sent, and whether their publishing copies are held for this publication; the
  // post's format follows from them.
  Json media = Json::array();
  std::size_t photos = 0, videos = 0;
  // If the stored list can't be read as a JSON array, the record still comes back, with no media
  // and the format "text".
  if (auto ids = json_read_strict(s.text(17)); ids && ids->is_array())
    for (const auto& m : *ids) {
      auto file = conn.prepare("SELECT original_name, mime_type FROM media WHERE id = ?");
      file.bind(1, m.is_string() ? m.get<std::string>() : "");
      // A file whose media row is gone stays in the list with a null name, but counts as neither
      // photo nor video.
      bool known = TRY(file.step());
      if (known && file.text(1).starts_with("video/")) ++videos;
      if (known && file.text(1).starts_with("image/")) ++photos;
      media.push_back(
          Json{{"id", m}, {"name", known ? Json(file.text(0)) : Json(nullptr)}, {"held", s.integer(18) != 0}});
    }
  // One video decides the format whatever else is there: a video with two photos is "video", two
  // photos are "photos", one is "photo", and no counted file is "text".
  out["format"] = videos > 0 ? "video" : photos > 1 ? "photos" : photos == 1 ? "photo" : "text";
  out["media"] = std::move(media);
  // The revision's number, while the post keeps its revisions.
  auto revision = conn.prepare("SELECT number FROM content_revisions WHERE id = ?");
  revision.bind(1, s.text(3));
  out["revisionNumber"] = TRY(revision.step()) ? Json(revision.integer(0)) : Json(nullptr);
  Json targets = Json::array();
  auto t = conn.prepare(
      "SELECT id, provider, state, reason, destination_id, destination_name, connection_id, version, due_at, "
      "consent_at, settings, settled_at, publish_id, public_post_ids, detail, next_at, resolved_by, consent_by "
      "FROM publication_targets WHERE publication_id = ? ORDER BY position");
  t.bind(1, id);
  while (TRY(t.step())) {
    // Settings and post ids are stored as JSON text. Text that doesn't parse becomes null or an
    // empty array below, so one bad value doesn't make the whole publication unreadable.
    auto settings = json_read_strict(t.text(10));
    auto post_ids = json_read_strict(t.text(13));
    targets.push_back(Json{{"id", t.text(0)},
                           {"provider", t.text(1)},
                           {"state", t.text(2)},
                           {"reason", optional_text(t, 3)},
                           {"detail", optional_text(t, 14)},
                           {"publishId", optional_text(t, 12)},
                           {"publicPostIds", post_ids ? *post_ids : Json::array()},
                           {"destinationId", t.text(4)},
                           {"destinationName", t.text(5)},
                           {"connectionId", t.text(6)},
                           {"version", t.integer(7)},
                           {"dueAt", optional_time(t, 8)},
                           {"nextAt", optional_time(t, 15)},
                           {"consentAt", iso_time(static_cast<std::uint64_t>(t.integer(9)))},
                           {"consentBy", t.text(17)},
                           {"attempts", TRY(publication_attempts(conn, t.text(0)))},
                           {"settings", settings ? *settings : Json(nullptr)},
                           {"settledAt", optional_time(t, 11)},
                           {"resolvedBy", optional_text(t, 16)}});
  }
  // The summary must be taken before the next line moves the targets away; afterwards there would
  // be no states left to read.
  out["summary"] = summary_of(targets);
  out["targets"] = std::move(targets);
  return out;
}

namespace {

// One chosen account. For an agent the token stays empty, because make compares tokens only for a
// person's request.
struct TargetAsk {
  std::string destination_id, dependency_token;
  Json settings;
};

// The common form of both kinds of request. The optional fields stay empty when the client left
// them out, and make stores them as NULL.
struct CreateAsk {
  std::string content_id, revision_id, variant_key, mode, time_zone, consent_version, mutation_id;
  std::optional<std::string> wall_time, occurrence, request_id;
  std::vector<TargetAsk> targets;
};

// Gathers every problem into one answer instead of stopping at the first. The required fields may
// therefore be empty until the f.ok() check near the end, and must not be dereferenced unguarded
// before it.
ApiResult<CreateAsk> read_create(const Json& body) {
  FieldReader f(body);
  CreateAsk a;
  auto content = f.text("contentId", true), revision = f.text("revisionId", true);
  auto variant = f.text("variantKey", true), mode = f.text("mode", true), zone = f.text("timeZone", true);
  auto mutation = f.text("mutationId", true);
  a.wall_time = f.text("wallTime", false);
  a.occurrence = f.text("occurrence", false);
  a.request_id = f.text("requestId", false);
  // The credentials are allowed here but not read; make hands the whole body on to the preflight,
  // which gets them from there.
  f.only({"contentId", "revisionId", "variantKey", "targets", "consent", "requestId", "mode", "timeZone", "wallTime",
          "occurrence", "mutationId", "credentials"});
  // The pairs hold pointers to optionals: *value asks whether the field came at all, **value is
  // its text. A missing requestId is therefore skipped, and a missing required id isn't reported a
  // second time as invalid.
  for (auto [key, value] : {std::pair{"contentId", &content}, std::pair{"revisionId", &revision},
                            std::pair{"mutationId", &mutation}, std::pair{"requestId", &a.request_id}})
    if (*value && !is_uuid_text(**value)) f.add(key, "This is not a valid id.");
  if (mode && *mode != "now" && *mode != "scheduled") f.add("mode", "Use now or scheduled.");
  // Comparing with an optional lets a missing mode match neither case, so it doesn't bring up a
  // second issue about the time.
  if (mode == std::optional<std::string>("scheduled") && !a.wall_time)
    f.add("wallTime", "A scheduled publication needs a date and time.");
  if (mode == std::optional<std::string>("now") && (a.wall_time || a.occurrence))
    f.add("wallTime", "A publication sent now has no time.");
  auto consent = body.find("consent");
  // Only the JSON value true counts as accepted; a missing key, the text "true" or 1 is refused.
  // Whether the wording is the current one is checked in make, since that depends on the platform,
  // which isn't known yet.
  if (consent == body.end() || !consent->is_object() || !consent->contains("textVersion") ||
      !(*consent)["textVersion"].is_string() || consent->value("accepted", Json(false)) != Json(true))
    f.add("consent", "Confirm the consent sentence: {textVersion, accepted: true}.");
  else
    a.consent_version = (*consent)["textVersion"];
  auto targets = body.find("targets");
  if (targets == body.end() || !targets->is_array() || targets->empty() || targets->size() > kMaxTargets) {
    f.add("targets", "Choose from 1 to 10 accounts.");
  } else {
    // Holds the folded ids, so the same account written once in capitals and once in small letters
    // is still found as a duplicate.
    std::set<std::string> seen;
    for (std::size_t i = 0; i < targets->size(); ++i) {
      const Json& t = (*targets)[i];
      std::string at = "targets[" + std::to_string(i) + "]";
      if (!t.is_object()) {
        f.add(at, "Each target must be an object.");
        continue;
      }
      FieldReader tf(t);
      auto dest = tf.text("destinationId", true), token = tf.text("dependencyToken", true);
      tf.only({"destinationId", "settings", "dependencyToken"});
      if (dest && !is_uuid_text(*dest)) tf.add("destinationId", "This is not a valid id.");
      if (!t.contains("settings") || !t["settings"].is_object()) tf.add("settings", "The settings must be an object.");
      // The nested reader knows only its own field names, so its issues get the position in front:
      // a bad settings field in the third target is reported as "targets[2].settings".
      for (auto& issue : tf.issues) f.add(at + "." + issue.path, issue.message);
      // Skips the rest for a target with problems, because dest or token may be empty here. The
      // other targets are still checked.
      if (!tf.ok()) continue;
      if (!seen.insert(fold_case(*dest)).second) f.add(at + ".destinationId", "Each account can be chosen once.");
      a.targets.push_back(TargetAsk{fold_case(*dest), *token, t["settings"]});
    }
  }
  // Past this line the required fields are known to be present, which is what makes the plain
  // dereferences below valid.
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  a.content_id = fold_case(*content);
  a.revision_id = fold_case(*revision);
  a.variant_key = *variant;
  a.mode = *mode;
  a.time_zone = *zone;
  a.mutation_id = fold_case(*mutation);
  if (a.request_id) a.request_id = fold_case(*a.request_id);
  return a;
}

// Makes the publication once per mutation id. `agent`: sent by an agent to accounts whose owner let
// agents publish; that standing consent stands in for the person's consent, their check of each
// account and the computer's tokens.
Reply make(Context& ctx, const Call& call, const Principal& who, const std::string& project, const CreateAsk& ask,
           const Json& body, bool agent) {
  // The request as the client made it, without the tokens that come with each try.
  Json kept = body;
  // Only the top-level credentials are left out. The targets' dependency tokens stay in the
  // digest, so a new check that brings another token needs a new mutation id as well.
  kept.erase("credentials");
  std::string digest = TRY(sha256_hex(kept.dump()));

  // The retry lookup, the checks and the inserts share this connection and its transaction. What
  // the checks saw is what the publication is stored against, and each refusal below returns
  // before the commit.
  auto conn = TRY(ctx.db.write());
  {
    // Looked up before any other check, so a retry gets its publication even if the post, the
    // account or the schedule window would now be refused.
    auto s = conn->prepare("SELECT id, request_digest FROM publications WHERE user_id = ? AND mutation_id = ?");
    s.bind(1, who.user_id).bind(2, ask.mutation_id);
    if (TRY(s.step())) {
      // The same id with a different body is refused. Answering with the old record would let the
      // client believe its new input had been accepted.
      if (s.text(1) != digest)
        return refuse(409, "mutation_reused",
                      "This retry identity was used for different input. Reload the saved record before retrying.");
      // A retry is answered with 200 and the record as it stands now, perhaps already sent; the
      // first try gets 201.
      auto record = TRY(publication_json(*conn, who.user_id, s.text(0)));
      return json_response(200, *record);
    }
  }
  {
    auto s = conn->prepare("SELECT 1 FROM projects WHERE id = ? AND user_id = ?");
    s.bind(1, project).bind(2, who.user_id);
    if (!TRY(s.step())) return std::unexpected(project_gone());
  }

  // Keeps the order of ask.targets, one result for each, so the same index finds the matching
  // token and settings further down.
  std::vector<PreflightResult> checked;
  for (const auto& t : ask.targets) {
    PreflightAsk p{ask.content_id, ask.revision_id, ask.variant_key, t.destination_id, t.settings, agent};
    auto r = TRY(preflight_run(ctx, *conn, who.user_id, p, body, "*", call.now));
    // The content was looked up by user, not by project, so a post from another of the user's
    // projects has to be turned away here.
    if (r.content.project_id != project) return std::unexpected(content_gone());
    // Checked again in this transaction: the person may have just turned it off.
    if (agent && !r.destination.agent_publishing_at)
      return refuse(409, "agent_publishing_off",
                    "Agent publishing is off for this account. File a publication request instead.",
                    Json{{"destinationId", r.destination.id}});
    // Comparing each account with the first is enough to make all of them share one platform,
    // which the single platform lookup, consent wording and schedule window below depend on.
    if (!checked.empty() && r.destination.provider != checked.front().destination.provider)
      return refuse(422, "mixed_providers", "A publication goes to accounts of one platform. Send each on its own.");
    checked.push_back(std::move(r));
  }
  // There is a first result because both readers refuse an empty list of accounts.
  const PublishingPlatform* platform = publishing_platform(checked.front().destination.provider);
  // An agent's request carries the standing consent's wording instead, which is stored but not
  // compared with the platform's.
  if (!agent && ask.consent_version != platform->consent_version)
    return refuse(409, "consent_outdated",
                  "This app shows outdated consent wording. Update orvanta before posting. Nothing was sent.",
                  Json{{"consentTextVersion", std::string(platform->consent_version)}});
  // Runs once all accounts have been checked. For each account a changed token is reported before
  // its blockers, so the person is told to check again rather than shown blockers for something
  // they haven't seen. One failing account stops the whole publication.
  for (std::size_t i = 0; i < checked.size(); ++i) {
    const Json& answer = checked[i].answer;
    if (!agent && answer["dependencyToken"] != ask.targets[i].dependency_token)
      return refuse(409, "publication_changed",
                    "The post, its media or the account changed since it was checked. Check it again. Nothing was "
                    "sent.",
                    Json{{"destinationId", ask.targets[i].destination_id}});
    if (!answer["eligible"].get<bool>())
      return refuse(409, "publication_blocked", "This account can’t take this post right now. Nothing was sent.",
                    Json{{"destinationId", ask.targets[i].destination_id}, {"blockers", answer["blockers"]}});
  }

  // Stays empty for a publication sent now, and is then stored as NULL on both the publication and
  // its targets.
  std::optional<std::uint64_t> due;
  if (ask.mode == "scheduled") {
    if (!platform->earliest_ms)
      return refuse(422, "scheduling_unavailable",
                    std::string(platform->name) + " posts can’t be scheduled through orvanta. Publish now.");
    // Turns the local time and zone into one instant, within the platform's earliest and latest
    // bounds. The wall time is present because the readers don't let "scheduled" through without
    // it.
    due = TRY(resolve_schedule(*ask.wall_time, ask.time_zone, ask.occurrence,
                               ScheduleWindow{*platform->earliest_ms, *platform->latest_ms}, call.now));
  } else if (!wall_time_instants("2000-01-01T00:00", ask.time_zone)) {
    // A publication sent now has no time to resolve, yet its zone is stored and shown. The fixed
    // date above is there just to find out whether the zone is known.
    return refuse(422, "time_invalid", "This time zone is not known. Choose another.", Json{{"field", "timeZone"}});
  }

  // Checks the request before anything is inserted; request_admit ties it to the new id further
  // down, in the same transaction.
  if (ask.request_id) TRY(request_admissible(*conn, who.user_id, *ask.request_id, ask.content_id, call.now));

  std::string id = new_uuid();
  const auto& first = checked.front();
  auto insert = conn->prepare(
      "INSERT INTO publications(id, user_id, project_id, content_id, revision_id, variant_key, provider, title, mode, "
      "time_zone, wall_time, occurrence, due_at, consent_version, request_id, version, mutation_id, request_digest, "
      "created_at, updated_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?)");
  insert.bind(1, id).bind(2, who.user_id).bind(3, project).bind(4, first.content.id).bind(5, first.revision.id);
  insert.bind(6, ask.variant_key).bind(7, std::string(platform->provider)).bind(8, first.revision.internal_title);
  // The title is copied, and publication_json reads this copy, so the record keeps its title
  // without needing the revision.
  insert.bind(9, ask.mode).bind(10, ask.time_zone);
  if (ask.wall_time)
    insert.bind(11, *ask.wall_time);
  else
    insert.bind_null(11);
  // Only a time that happens twice keeps which of the two it is.
  bool twice = ask.wall_time && wall_time_instants(*ask.wall_time, ask.time_zone)->size() > 1;
  // Where clocks go back from 03:00 to 02:00, 02:30 comes twice and the choice is stored, "first"
  // if none was given. For a time that comes once, an occurrence sent by the client is dropped and
  // NULL is stored.
  if (twice)
    insert.bind(12, ask.occurrence.value_or("first"));
  else
    insert.bind_null(12);
  if (due)
    insert.bind(13, *due);
  else
    insert.bind_null(13);
  insert.bind(14, ask.consent_version);
  if (ask.request_id)
    insert.bind(15, *ask.request_id);
  else
    insert.bind_null(15);
  insert.bind(16, ask.mutation_id).bind(17, digest).bind(18, call.now).bind(19, call.now);
  TRY(insert.run());
  // The position keeps the order in which the client listed the accounts; publication_json sorts
  // by it. Each target gets its own copy of the due time, the account's name and the settings.
  for (std::size_t i = 0; i < checked.size(); ++i) {
    const auto& d = checked[i].destination;
    auto t = conn->prepare(
        "INSERT INTO publication_targets(id, publication_id, position, destination_id, destination_name, "
        "connection_id, provider, state, settings, due_at, consent_at, version, consent_by) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, 'queued', ?, ?, ?, 1, ?)");
    t.bind(1, new_uuid()).bind(2, id).bind(3, static_cast<std::int64_t>(i)).bind(4, d.id).bind(5, d.name);
    t.bind(6, d.connection_id).bind(7, d.provider).bind(8, ask.targets[i].settings.dump());
    if (due)
      t.bind(9, *due);
    else
      t.bind_null(9);
    // The consent time is the time of this call, even for a post due weeks later, and the next
    // value records whether a person or an agent's standing consent stood behind it.
    t.bind(10, call.now).bind(11, agent ? "agent" : "user");
    TRY(t.run());
  }
  // The first result can speak for all, since every target was checked with the same content,
  // revision and variant. A variant without media gives an empty list.
  Json media_ids = Json::array();
  for (const auto& m : first.revision.variants[ask.variant_key].value("media", Json::array()))
    media_ids.push_back(m.value("mediaId", std::string()));
  TRY(publication_hold_media(*conn, id, media_ids));
  if (ask.request_id) TRY(request_admit(*conn, *ask.request_id, id, call.now));
  // Read back before the commit on the same connection, which sees its own new rows. If reading
  // fails, the function returns without committing.
  auto record = TRY(publication_json(*conn, who.user_id, id));
  TRY(conn.commit());
  // Must follow the commit: woken earlier, the publisher could look before the new targets are
  // visible to it. The pointer may be null, and the targets then simply stay queued.
  if (ctx.publisher) ctx.publisher->wake();
  return json_response(201, *record);
}

Reply create(Context& ctx, const Call& call, const std::string& raw_project) {
  auto who = TRY(authenticate(ctx, call));
  auto project = TRY(path_project_id(raw_project));
  auto body = TRY(read_json_object(call.req));
  auto ask = TRY(read_create(body));
  return make(ctx, call, who, project, ask, body, false);
}

// An agent's own send: the content's current revision to accounts opened to agents, with the
// settings the agent chose for all of them.
ApiResult<CreateAsk> read_agent_send(const Json& body) {
  // Fills the same CreateAsk as a person's request, but leaves the revision unset; agent_send adds
  // the current one after loading the content.
  FieldReader f(body);
  CreateAsk a;
  auto content = f.text("contentId", true), mutation = f.text("mutationId", true);
  auto variant = f.text("variantKey", false), zone = f.text("timeZone", false);
  a.wall_time = f.text("wallTime", false);
  a.occurrence = f.text("occurrence", false);
  // The computer's channel tokens may come along, as with every send; the standing consent
  // decides, so they are not checked here.
  f.only({"contentId", "destinationIds", "settings", "variantKey", "wallTime", "timeZone", "occurrence", "mutationId",
          "credentials"});
  for (auto [key, value] : {std::pair{"contentId", &content}, std::pair{"mutationId", &mutation}})
    if (*value && !is_uuid_text(**value)) f.add(key, "This is not a valid id.");
  // Without this the UTC default below would apply to a scheduled time and could move the post by
  // hours. As it is, the default is reached only by a publication sent now.
  if (a.wall_time && !zone) f.add("timeZone", "A scheduled publication needs a time zone.");
  if (a.occurrence && !a.wall_time) f.add("occurrence", "Only a scheduled time has an occurrence.");
  auto settings = body.find("settings");
  if (settings == body.end() || !settings->is_object()) f.add("settings", "The settings must be an object.");
  if (auto creds = body.find("credentials"); creds != body.end() && !creds->is_null() && !creds->is_object())
    f.add("credentials", "The credentials must be an object.");
  auto ids = body.find("destinationIds");
  std::set<std::string> seen;
  if (ids == body.end() || !ids->is_array() || ids->empty() || ids->size() > kMaxTargets) {
    f.add("destinationIds", "Choose from 1 to 10 accounts.");
  } else {
    for (std::size_t i = 0; i < ids->size(); ++i) {
      const Json& d = (*ids)[i];
      std::string at = "destinationIds[" + std::to_string(i) + "]";
      if (!d.is_string() || !is_uuid_text(d.get<std::string>())) {
        f.add(at, "This is not a valid id.");
      } else if (!seen.insert(fold_case(d.get<std::string>())).second) {
        f.add(at, "Each account can be chosen once.");
      } else if (settings != body.end() && settings->is_object()) {
        // Every account gets its own copy of the one settings object. If the settings are missing
        // or malformed nothing is added, but the issue noted above already makes the request fail.
        a.targets.push_back(TargetAsk{fold_case(d.get<std::string>()), "", *settings});
      }
    }
  }
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  a.content_id = fold_case(*content);
  a.variant_key = variant.value_or("shared");
  // Agents send no mode; having a wall time is what makes the publication a scheduled one.
  a.mode = a.wall_time ? "scheduled" : "now";
  a.time_zone = zone.value_or("UTC");
  a.mutation_id = fold_case(*mutation);
  a.consent_version = kAgentPublishingText;
  return a;
}

Reply agent_send(Context& ctx, const Call& call) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  auto ask = TRY(read_agent_send(body));
  std::string project;
  bool retry = false;
  {
    // The block gives the leased connection back before make asks for the write connection.
    auto conn = TRY(ctx.db.lease());
    // A retry answers what the first try made, even after the person changed the account since.
    auto s = conn->prepare("SELECT project_id FROM publications WHERE user_id = ? AND mutation_id = ?");
    s.bind(1, who.user_id).bind(2, ask.mutation_id);
    if (TRY(s.step())) {
      project = s.text(0);
      retry = true;
    }
  }
  // Skips the account checks below, and make finds the earlier publication before it needs a
  // revision. It still compares the digests, so a changed body under the same id is refused here
  // too.
  if (retry) return make(ctx, call, who, project, ask, body, true);
  {
    auto conn = TRY(ctx.db.lease());
    auto row = TRY(content_load(*conn, who.user_id, ask.content_id));
    if (!row) return std::unexpected(content_gone());
    // The path names no project for an agent, so it comes from the content, which was loaded for
    // this user.
    project = row->project_id;
    // The revision is fixed at this point. If the post is edited before make runs, it is still
    // this revision that gets checked and recorded.
    ask.revision_id = row->current_revision_id;
    for (const auto& t : ask.targets) {
      auto d = TRY(destination_load(*conn, who.user_id, t.destination_id));
      if (!d) return std::unexpected(destination_gone());
      // Asked before the account's own switch, so that on a platform that doesn't allow agent
      // publishing the agent isn't told about a setting that wouldn't help.
      if (!destination_json(*d)["agentPublishingAvailable"].get<bool>())
        return refuse(409, "agent_publishing_unavailable",
                      "This platform asks the person to review every post. File a publication request instead.",
                      Json{{"destinationId", d->id}, {"provider", d->provider}});
      if (!d->agent_publishing_at)
        return refuse(409, "agent_publishing_off",
                      "Agent publishing is off for this account. File a publication request instead.",
                      Json{{"destinationId", d->id}});
    }
  }
  return make(ctx, call, who, project, ask, body, true);
}

// A filter of the list, as a condition on the publication `p`. Active targets still wait for
// something: the platform, the publisher or the person.
const char* filter_condition(std::string_view filter) {
  // The client's word only picks one of these fixed conditions and isn't put into the SQL itself.
  // Each condition expects the publications table under the alias p.
  if (filter == "all") return "1";
  if (filter == "active")
    return "EXISTS (SELECT 1 FROM publication_targets t WHERE t.publication_id = p.id AND t.state IN "
           "('scheduled_on_platform', 'queued', 'dispatching', 'sending', 'processing', 'action_required', 'unknown'))";
  if (filter == "attention")
    return "EXISTS (SELECT 1 FROM publication_targets t WHERE t.publication_id = p.id AND t.state IN "
           "('action_required', 'unknown'))";
  // These are the active states without the two that need the person. The views can overlap: a
  // publication with one queued and one unknown target is in both "upcoming" and "attention".
  if (filter == "upcoming")
    return "EXISTS (SELECT 1 FROM publication_targets t WHERE t.publication_id = p.id AND t.state IN "
           "('scheduled_on_platform', 'queued', 'dispatching', 'sending', 'processing'))";
  // The exact opposite of "active", so each publication is in one of the two. A new active state
  // has to be added to both lists, or it would show up as finished.
  if (filter == "finished")
    return "NOT EXISTS (SELECT 1 FROM publication_targets t WHERE t.publication_id = p.id AND t.state IN "
           "('scheduled_on_platform', 'queued', 'dispatching', 'sending', 'processing', 'action_required', 'unknown'))";
  // Tells the caller that the filter is unknown; it must test for this before building the SQL.
  return nullptr;
}

// A missing project and one of another user get the same answer. Without this check the lists
// would come back empty for them instead of saying the project is gone.
ApiResult<void> project_owned(Connection& conn, const std::string& user_id, const std::string& project) {
  auto s = conn.prepare("SELECT 1 FROM projects WHERE id = ? AND user_id = ?");
  s.bind(1, project).bind(2, user_id);
  if (!TRY(s.step())) return std::unexpected(project_gone());
  return {};
}

Reply list(Context& ctx, const Call& call, const std::string& raw_project) {
  auto who = TRY(authenticate(ctx, call));
  auto project = TRY(path_project_id(raw_project));
  std::vector<Issue> issues;
  auto [limit, offset] = read_page(call.target, issues);
  std::string filter = call.target.param("filter").value_or("all");
  const char* condition = filter_condition(filter);
  if (!condition) issues.push_back({"filter", "Use all, active, attention, upcoming or finished."});
  if (!issues.empty()) return std::unexpected(invalid_request(std::move(issues)));
  auto conn = TRY(ctx.db.lease());
  TRY(project_owned(*conn, who.user_id, project));
  // Upcoming posts come soonest first; every other view newest first.
  std::string order = filter == "upcoming" ? "COALESCE(p.due_at, p.created_at), p.id" : "p.created_at DESC, p.id";
  // The id at the end settles ties between equal times, so that rows don't swap places between two
  // pages.
  std::string sql = "SELECT p.id FROM publications p WHERE p.project_id = ? AND p.user_id = ? AND " +
                    std::string(condition) + " ORDER BY " + order + " LIMIT ? OFFSET ?";
  std::vector<std::string> ids;
  {
    auto s = conn->prepare(sql.c_str());
    // Asks for one row more than the page holds, to learn whether there is a next page without
    // counting. With a limit of 20 and offset 40, a 21st row is dropped again and the next cursor
    // is "60".
    s.bind(1, project).bind(2, who.user_id).bind(3, limit + 1).bind(4, offset);
    while (TRY(s.step())) ids.push_back(s.text(0));
  }
  bool more = static_cast<std::int64_t>(ids.size()) > limit;
  if (more) ids.pop_back();
  Json items = Json::array();
  // The ids were read first, so the list query is finished before each record runs its own
  // queries. A publication that is gone by now is skipped, which can make a page shorter than the
  // limit.
  for (const auto& id : ids)
    if (auto p = TRY(publication_json(*conn, who.user_id, id))) items.push_back(std::move(*p));
  std::int64_t attention = 0;
  {
    // Counts over the whole project whatever the filter or page, so the number stays the same
    // while the person moves between views.
    std::string count = "SELECT COUNT(*) FROM publications p WHERE p.project_id = ? AND p.user_id = ? AND " +
                        std::string(filter_condition("attention"));
    auto s = conn->prepare(count.c_str());
    s.bind(1, project).bind(2, who.user_id);
    if (TRY(s.step())) attention = s.integer(0);
  }
  return json_response(200, Json{{"items", items},
                                 {"nextCursor", more ? Json(std::to_string(offset + limit)) : Json(nullptr)},
                                 {"attention", attention}});
}

// The widest range one calendar call covers: a month seen from any zone, with room to spare.
constexpr std::int64_t kCalendarSpanMs = 45ll * 86400000;
// The most publications one calendar answer holds; more are left to the paged list.
constexpr std::int64_t kCalendarItems = 200;

Reply calendar(Context& ctx, const Call& call, const std::string& raw_project) {
  auto who = TRY(authenticate(ctx, call));
  auto project = TRY(path_project_id(raw_project));
  std::vector<Issue> issues;
  auto from = whole_number(call.target.param("from"), 15), to = whole_number(call.target.param("to"), 15);
  if (!from) issues.push_back({"from", "Give the start as milliseconds since 1970."});
  if (!to) issues.push_back({"to", "Give the end as milliseconds since 1970."});
  if (from && to && *to <= *from) issues.push_back({"to", "The end must be after the start."});
  // Asks again that the end is after the start, so a reversed range gets one message, not two.
  // Exactly 45 days, 3,888,000,000 ms, is still allowed.
  if (from && to && *to > *from && *to - *from > kCalendarSpanMs)
    issues.push_back({"to", "Ask for at most 45 days at a time."});
  if (!issues.empty()) return std::unexpected(invalid_request(std::move(issues)));
  auto conn = TRY(ctx.db.lease());
  TRY(project_owned(*conn, who.user_id, project));
  std::vector<std::string> ids;
  {
    // The start is included and the end is not, so two ranges that meet don't show a post twice.
    // Publications sent now have no due time, and NULL fails both comparisons, so they don't
    // appear.
    auto s = conn->prepare(
        "SELECT id FROM publications WHERE project_id = ? AND user_id = ? AND due_at >= ? AND due_at < ? "
        "ORDER BY due_at, id LIMIT ?");
    s.bind(1, project).bind(2, who.user_id).bind(3, *from).bind(4, *to).bind(5, kCalendarItems + 1);
    while (TRY(s.step())) ids.push_back(s.text(0));
  }
  // Row 201 only shows that there is more and is dropped. Because of the order by due time, what
  // is cut off is the latest part of the range.
  bool truncated = static_cast<std::int64_t>(ids.size()) > kCalendarItems;
  if (truncated) ids.pop_back();
  Json items = Json::array();
  for (const auto& id : ids)
    if (auto p = TRY(publication_json(*conn, who.user_id, id))) items.push_back(std::move(*p));
  return json_response(200, Json{{"items", items}, {"truncated", truncated}});
}

Reply one(Context& ctx, const Call& call, const std::string& raw_id) {
  auto who = TRY(authenticate(ctx, call));
  auto id = TRY(path_uuid(raw_id, "publicationId"));
  auto conn = TRY(ctx.db.lease());
  auto p = TRY(publication_json(*conn, who.user_id, id));
  if (!p) return std::unexpected(publication_gone());
  return json_response(200, *p);
}

}  // namespace

// Matches the path first and the method second, so a known path with a wrong method is answered
// with the methods it takes. No value means the path is none of these.
Routed publications_route(Context& ctx, const Call& call) {
  const auto& seg = call.seg();
  if (seg.size() == 3 && seg[0] == "projects" && seg[2] == "publications") {
    if (call.method() == "POST") return create(ctx, call, seg[1]);
    if (call.method() == "GET") return list(ctx, call, seg[1]);
    return method_not_allowed("GET, POST");
  }
  if (seg.size() == 4 && seg[0] == "projects" && seg[2] == "publications" && seg[3] == "calendar") {
    if (call.method() == "GET") return calendar(ctx, call, seg[1]);
    return method_not_allowed("GET");
  }
  if (call.is({"agent-publications"})) {
    if (call.method() == "POST") return agent_send(ctx, call);
    return method_not_allowed("POST");
  }
  if (seg.size() == 2 && seg[0] == "publications") {
    if (call.method() == "GET") return one(ctx, call, seg[1]);
    return method_not_allowed("GET");
  }
  return std::nullopt;
}

}  // namespace orvanta::backend
