/*
 * Decides whether one saved version of a copy can be posted to one account, and answers with the
 * reasons it can't. A request goes from the route through field checks to preflight_run, which
 * loads the account, the content and its media, then asks the platform rules and the account
 * report in turn. Problems with the request itself or missing records end the run with an error;
 * what stands in the way of an otherwise sound request is collected as blockers, so one answer
 * lists them together. The records the decision rests on are also gathered in a basis, whose hash
 * is the dependency token.
 */
#include "preflight.h"

#include "accounts.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/uuid.h"
#include "media_store.h"
#include "platform_rules.h"
#include "platforms.h"
#include "publication_counts.h"

namespace orvanta::backend {

namespace {

Json blocker(const char* code, std::string message) { return Json{{"code", code}, {"message", std::move(message)}}; }

struct MediaFacts {
  Json list = Json::array();
  // Goes into the dependency token only: ids, versions, hashes and states, so a replaced or newly
  // uploaded file changes the token.
  Json basis = Json::array();
  std::size_t images = 0, videos = 0;
};

// The stored media of a copy in publishing order, with blockers for those the platform can't take
// or that aren't stored yet.
Result<MediaFacts> media_facts(Connection& conn, const std::string& user_id, const Json& copy,
                               const PublishingPlatform& p, Json& blockers) {
  MediaFacts out;
  for (const auto& m : copy.value("media", Json::array())) {
    std::string id = m.value("mediaId", std::string());
    auto row = TRY(media_load(conn, user_id, id));
    if (!row) {
      // A vanished file is left out of the list and the counts but noted in the basis, so the
      // token changes when it goes. The format is then judged on what remains: a YouTube copy
      // whose only video is gone gets `media_unavailable` here and `media_required` from
      // format_of.
      Json b = blocker("media_unavailable", "A file of this copy is no longer stored. Edit the copy.");
      b["mediaId"] = id;
      blockers.push_back(std::move(b));
      out.basis.push_back(Json{{"id", id}, {"gone", true}});
      continue;
    }
    bool accessible = row->state == "accessible";
    bool video = is_video_type(row->mime_type);
    (video ? out.videos : out.images) += 1;
    out.list.push_back(Json{{"mediaId", row->id},
                            {"name", row->original_name},
                            {"mimeType", row->mime_type},
                            {"size", row->size},
                            {"state", row->state},
                            {"accessible", accessible},
                            {"version", row->version},
                            {"altText", m.value("altText", std::string())}});
    out.basis.push_back(
        Json{{"id", row->id}, {"version", row->version}, {"sha256", row->sha256}, {"state", row->state}});
    const auto& taken = video ? p.video_types : p.photo_types;
    bool takes = false;
    for (auto t : taken) takes = takes || t == row->mime_type;
    // One blocker per file at most: the request to upload is made only for a type the platform
    // takes, since uploading another would not help.
    if (!takes) {
      Json b = blocker("media_type_unsupported", std::string(p.name) + " can’t post " + row->original_name + " (" +
                                                     short_type_name(row->mime_type) + ").");
      b["mediaId"] = row->id;
      blockers.push_back(std::move(b));
    } else if (!accessible) {
      Json b = blocker("media_unavailable", "Upload " + row->original_name + " before publishing it.");
      b["mediaId"] = row->id;
      blockers.push_back(std::move(b));
    }
  }
  return out;
}

// The format the media make on a platform; none, with a blocker, when they make none.
std::optional<std::string> format_of(const PublishingPlatform& p, const MediaFacts& m, Json& blockers) {
  std::size_t all = m.images + m.videos;
  if (p.provider == "youtube") {
    if (m.videos == 1 && m.images == 0) return "video";
    blockers.push_back(blocker("media_required", "YouTube needs exactly one video."));
    return std::nullopt;
  }
  if (p.provider == "tiktok") {
    if (m.videos == 1 && m.images == 0) return "video";
    if (m.videos == 0 && m.images > 0) return "photos";
    // The code tells an empty copy from a wrong mix though the sentence is the same: no files give
    // `media_required`, two videos or a video with photos give `media_mix_unsupported`.
    blockers.push_back(blocker(all == 0 ? "media_required" : "media_mix_unsupported",
                               "TikTok needs one video or at least one photo."));
    return std::nullopt;
  }
  if (p.provider == "facebook") {
    if (all == 0) return "text";
    // With the empty case gone, no videos means at least one photo; one photo and five both give
    // `photo` here, where TikTok says `photos`.
    if (m.videos == 0) return "photo";
    if (m.videos == 1 && m.images == 0) return "video";
    blockers.push_back(blocker("media_mix_unsupported", "Facebook takes photos or one video in a post, not both."));
    return std::nullopt;
  }
  // Platforms not named above: two or more files give `photos` whatever their kind, and a single
  // file is named after its kind.
  if (all == 0) return "text";
  if (all > 1) return "photos";
  return m.videos == 1 ? "video" : "photo";
}

}  // namespace

ApiResult<PreflightResult> preflight_run(Context& ctx, Connection& conn, const std::string& user_id,
                                         const PreflightAsk& ask, const Json& body, std::string_view provider,
                                         std::uint64_t now) {
  auto dest = TRY(destination_load(conn, user_id, ask.destination_id));
  if (!dest) return std::unexpected(destination_gone());
  auto c = TRY(connection_load(conn, user_id, dest->connection_id));
  if (!c || c->removed_at) return std::unexpected(destination_gone());
  const PublishingPlatform* p = publishing_platform(dest->provider);
  if (!p) return refuse(409, "provider_not_publishable", "Posting to this platform isn’t available.");
  // `*` skips this check. An empty provider accepts every publishing platform but TikTok, which
  // has its own path; a named one has to match exactly, so `tiktok` with a Threads account is
  // refused.
  if (provider != "*" && (provider.empty() ? p->provider == "tiktok" : p->provider != provider))
    return std::unexpected(validation_failed(
        {{"destinationId", p->provider == "tiktok" ? "Check TikTok accounts with the TikTok preflight."
                                                   : "This account is not on this platform."}}));
  // A target takes the shared copy or the one under its own platform's key, never that of another.
  // Where the platform's own key is `shared`, the message leaves out the second choice.
  if (ask.variant_key != "shared" && ask.variant_key != p->variant_key)
    return std::unexpected(validation_failed(
        {{"variantKey", "Use shared" +
                            (p->variant_key == "shared" ? std::string() : " or " + std::string(p->variant_key)) +
                            " for " + std::string(p->name) + "."}}));

  std::vector<DestinationRow> one{*dest};
  // Done before the content is read, so a caller whose credentials don't cover the account stops
  // here. An agent's send skips it.
  if (!ask.agent_send) TRY(check_credentials(conn, body, account_needs(*c, one), now));

  auto row = TRY(content_load(conn, user_id, ask.content_id));
  if (!row) return std::unexpected(content_gone());
  auto rev = TRY(revision_load(conn, row->id, ask.revision_id));
  if (!rev) return refuse(404, "revision_not_found", "This version of the content is no longer available.");
  if (!rev->variants.contains(ask.variant_key))
    return refuse(404, "variant_not_found", "This version has no copy for that channel.");
  // Refers into `rev`, so everything that needs the copy has to be built before `rev` is moved out
  // in the return.
  const Json& copy = rev->variants[ask.variant_key];

  Json blockers = Json::array();
  if (row->project_archived)
    blockers.push_back(blocker("project_archived", "The project is archived. Restore it before publishing."));
  if (row->archived)
    blockers.push_back(blocker("content_archived", "This content is archived. Restore it before publishing."));
  if (rev->id != row->current_revision_id)
    blockers.push_back(blocker("revision_outdated", "This content was saved again. Check the newest version."));
  bool linked = false;
  {
    // No row and a row with `active` 0 both mean not linked. The block ends the statement before
    // the connection is used for the next query.
    auto s = conn.prepare("SELECT active FROM social_project_links WHERE project_id = ? AND destination_id = ?");
    s.bind(1, row->project_id).bind(2, dest->id);
    linked = TRY(s.step()) && s.integer(0) != 0;
  }
  if (!linked)
    blockers.push_back(blocker("destination_not_linked",
                               "This account isn’t linked to this project. Link it in Channels, then try again."));
  if (c->state != "connected")
    blockers.push_back(blocker("channel_reconnect_required", "This account needs to be connected again in Channels."));

  auto media = TRY(media_facts(conn, user_id, copy, *p, blockers));
  auto format = format_of(*p, media, blockers);

  if (ask.settings) {
    auto checked = check_settings(*p, *ask.settings, format);
    // Malformed settings refuse the whole request, while settings that break a platform rule
    // become blockers that name their field.
    if (!checked.malformed.empty()) return std::unexpected(invalid_request(std::move(checked.malformed)));
    for (auto& issue : checked.issues) {
      Json b = blocker("settings_invalid", std::move(issue.message));
      b["field"] = std::move(issue.field);
      blockers.push_back(std::move(b));
    }
  }

  // What the platform says of the account now; TikTok settings are held to the creator's options.
  const PlatformInfo* info = platform_find(p->provider);
  bool audited = !info || std::string_view(info->audit) != "unaudited";
  // `now` is unsigned, so subtracting a day from a smaller value would wrap round to a huge start
  // time; 0 is used then.
  auto posts = TRY(destination_posts_since(conn, dest->id, now > kDayMs ? now - kDayMs : 0));
  AccountReport report = stand_in_accounts().report(AccountAsk{info, dest->remote_id, dest->name, posts});
  if (p->provider == "tiktok" && !report.creator)
    blockers.push_back(blocker("creator_options_unavailable",
                               "Settings need TikTok’s current creator options, which are not available. No earlier "
                               "options are reused."));
  if (ask.settings && report.creator)
    for (auto& issue : check_creator(*ask.settings, *report.creator, audited)) {
      Json b = blocker("settings_invalid", std::move(issue.message));
      b["field"] = std::move(issue.field);
      blockers.push_back(std::move(b));
    }

  // What the token covers. The settings, the blockers and the facts are left out: after one more
  // Threads post the remaining quota drops from 220 to 219 and the token stays the same, while a
  // changed creator option, media version or link gives a new one.
  Json basis{{"content", row->id},
             {"revision", rev->id},
             {"current", rev->id == row->current_revision_id},
             {"archived", row->archived},
             {"projectArchived", row->project_archived},
             {"variant", ask.variant_key},
             {"copy", copy},
             {"type", rev->content_type ? Json(*rev->content_type) : Json(nullptr)},
             {"media", media.basis},
             {"destination", {{"id", dest->id}, {"version", dest->version}, {"linked", linked}}},
             {"connection", {{"id", c->id}, {"version", c->version}, {"state", c->state}}},
             {"creator", report.creator ? *report.creator : Json(nullptr)},
             {"audited", audited}};
  Json answer{
      {"eligible", blockers.empty()},
      {"blockers", blockers},
      {"dependencyToken", TRY(sha256_hex(basis.dump()))},
      {"destination", {{"id", dest->id}, {"name", dest->name}, {"provider", dest->provider}}},
      {"format", format ? Json(*format) : Json(nullptr)},
      {"copy", copy},
      {"internalTitle", rev->internal_title},
      {"media", media.list},
      {"variantKey", ask.variant_key},
      {"submission", {{"consentTextVersion", std::string(p->consent_version)}, {"scheduling", scheduling_json(*p)}}},
      {"facts", std::move(report.facts)}};
  if (report.creator) answer["creator"] = std::move(*report.creator);
  if (info && *info->audit) answer["access"] = Json{{"audit", info->audit}};
  // The rows are handed over, so nothing may read them after this; the answer already holds its
  // own copies.
  return PreflightResult{std::move(*row), std::move(*rev), std::move(*dest),
                         std::move(*c),   ask.variant_key, std::move(answer)};
}

namespace {

Reply preflight(Context& ctx, const Call& call, std::string_view provider) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  auto content = f.text("contentId", true);
  auto revision = f.text("revisionId", true);
  auto variant = f.text("variantKey", true);
  auto destination = f.text("destinationId", true);
  f.only({"contentId", "revisionId", "variantKey", "destinationId", "settings", "credentials"});
  // A missing id is skipped here because there is no text to look at. `variantKey` isn't an id and
  // is checked against the platform in preflight_run.
  for (auto [key, value] :
       {std::pair{"contentId", &content}, std::pair{"revisionId", &revision}, std::pair{"destinationId", &destination}})
    if (*value && !is_uuid_text(**value)) f.add(key, "This is not a valid id.");
  std::optional<Json> settings;
  // An explicit null counts as no settings, and preflight_run then checks none.
  if (auto it = body.find("settings"); it != body.end() && !it->is_null()) {
    if (!it->is_object())
      f.add("settings", "The settings must be an object.");
    else
      settings = *it;
  }
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));
  auto conn = TRY(ctx.db.lease());
  // The fields may be dereferenced only because f.ok() held above. Ids are case-folded, so
  // capitals and small letters lead to the same text, and `agent_send` stays false, so the
  // credentials in the body are checked.
  PreflightAsk ask{fold_case(*content), fold_case(*revision), *variant, fold_case(*destination), std::move(settings)};
  auto result = TRY(preflight_run(ctx, *conn, who.user_id, ask, body, provider, call.now));
  return json_response(200, result.answer);
}

}  // namespace

Routed preflight_route(Context& ctx, const Call& call) {
  std::string_view provider;
  // The path is settled before the method: another path falls through to nullopt, a known one with
  // a method other than POST gets method_not_allowed.
  if (call.is({"social", "preflight"}))
    provider = "";
  else if (call.is({"social", "tiktok", "preflight"}))
    provider = "tiktok";
  else
    return std::nullopt;
  if (call.method() != "POST") return method_not_allowed("POST");
  return preflight(ctx, call, provider);
}

}  // namespace orvanta::backend
