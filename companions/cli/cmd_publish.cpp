// Channels and publishing: the person's accounts, checks, requests for review, an agent's own
// sends with the session's channel tokens, and following requests and jobs.
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/text.h"
#include "commands.h"

namespace orvanta::cli {

namespace {

// The message in `destinations_of` spells this number out, so both have to change together.
constexpr std::size_t kMaxDestinations = 10;

// Which channel tokens a send to these accounts carries: the connection's, unless the service
// holds it; a Facebook Page's own as well.
struct Needs {
  // Ids of connections whose token is needed, each listed once.
  Json connections = Json::array();
  // Ids of the Facebook Pages that need their own token besides the connection’s.
  Json destinations = Json::array();
  bool empty() const { return connections.empty() && destinations.empty(); }
};

// Looks up each account and collects the tokens a send to it needs. Two Facebook Pages under one
// connection give one entry in `connections` and two in `destinations`. The first failed lookup
// ends the whole call.
std::expected<Needs, Json> needs_of(Ctx& c, const std::vector<std::string>& ids, std::string* provider = nullptr) {
  Needs n;
  for (const auto& id : ids) {
    auto pair = c.api.call("GET", "/social/destinations/" + seg(id));
    if (!pair) return std::unexpected(pair.error());
    const Json* d = json_member(*pair, "destination");
    const Json* k = json_member(*pair, "connection");
    if (!d || !d->is_object()) return refused("bad_answer", "orvanta sent an account without its record.");
    std::string p = json_text(*d, "provider");
    // Overwritten on every turn, so with several ids it would hold the last one’s provider. The
    // one caller that asks for it passes a single id.
    if (provider) *provider = p;
    std::string connection = json_text(*d, "connectionId");
    // An answer without a connection record counts as not held by the service, so the account’s
    // token is asked for.
    bool broker = k && json_true(*k, "broker");
    if (!broker && !connection.empty() &&
        std::find(n.connections.begin(), n.connections.end(), connection) == n.connections.end())
      n.connections.push_back(connection);
    if (!broker && p == "facebook") n.destinations.push_back(id);
  }
  return n;
}

// Both variables have to be present, since either alone doesn’t make a session.
bool in_session(const Env& env) { return env.contains("ORVANTA_PANEL_URL") && env.contains("ORVANTA_AGENT_TOKEN"); }

// The tokens of this computer for a send, from the session's `channels.credentials`; none
// outside a session, where the service decides without them.
std::expected<std::optional<Json>, Json> channel_credentials(Ctx& c, const Needs& needs) {
  // The result has three outcomes: an error, no tokens, or an object of tokens. Callers therefore
  // test `!credentials` for the error first and `*credentials` for the tokens after.
  if (needs.empty() || !in_session(c.env)) return std::nullopt;
  Json request{
      {"cmd", "channels.credentials"}, {"connections", needs.connections}, {"destinations", needs.destinations}};
  auto data = panel_call(c.env, request, 60);
  if (!data) return std::unexpected(data.error());
  const Json* credentials = json_member(*data, "credentials");
  if (!credentials || !credentials->is_object())
    return refused("bad_answer", "The orvanta app sent channel tokens this client can’t read.");
  return *credentials;
}

// The accounts named on the command line, from 1 to 10. A repeated id is kept as given.
std::expected<std::vector<std::string>, Json> destinations_of(const Ctx& c) {
  const auto& ids = c.words.all("destination");
  if (ids.empty()) return usage("Name the account with --destination <id> (repeat for more).");
  if (ids.size() > kMaxDestinations) return usage("Name at most 10 accounts at a time.");
  return ids;
}

std::expected<std::string, Json> content_of(const Ctx& c) {
  auto id = c.words.value("content");
  if (!id || id->empty()) return usage("Name the content with --content <id>.");
  return *id;
}

// The outer result carries an error and the inner optional tells whether settings were given. Text
// that isn’t a JSON object is refused even where settings are optional, so a typo isn’t mistaken
// for leaving them out.
std::expected<std::optional<Json>, Json> settings_of(const Ctx& c, bool required) {
  auto text = c.words.value("settings");
  const char* hint = "Give the post settings with --settings '{…}' (a JSON object).";
  if (!text) {
    if (required) return usage(hint);
    return std::nullopt;
  }
  auto parsed = json_read_strict(*text);
  if (!parsed || !parsed->is_object()) return usage(hint);
  return *parsed;
}

// Adds only the options that were given, leaving the defaults to the service. The time and its
// zone travel as two separate texts; nothing is converted here.
void add_time(const Ctx& c, Json& body) {
  if (auto v = c.words.value("variant")) body["variantKey"] = *v;
  if (auto at = c.words.value("at")) body["wallTime"] = *at;
  if (auto tz = c.words.value("tz")) body["timeZone"] = *tz;
}

// One indented line for each account, starting with a line break so that it can follow a sentence.
// It is empty when the publication lists no targets.
std::string targets_text(const Json& publication) {
  std::string text;
  if (const Json* targets = json_member(publication, "targets"); targets && targets->is_array())
    for (const auto& t : *targets)
      text += "\n  " + shown(json_text(t, "destinationName")) + ": " + shown(json_text(t, "state"));
  return text;
}

}  // namespace

// Lists the accounts that can be published to. An entry without a `destination` record gets no
// line in the text but stays in the JSON answer.
Outcome run_channels_destinations(Ctx& c) {
  std::vector<std::pair<std::string, std::string>> q;
  q.emplace_back("limit", c.words.value("limit").value_or("25"));
  if (auto p = c.words.value("project")) q.emplace_back("projectId", *p);
  if (auto p = c.words.value("provider")) q.emplace_back("provider", *p);
  auto page = c.api.call("GET", "/social/destinations" + query(q));
  if (!page) return std::unexpected(page.error());
  Json items = items_of(*page);
  std::string text;
  for (const auto& item : items) {
    const Json* d = json_member(item, "destination");
    if (!d) continue;
    // Absent and null both mean that the account isn’t open to agents.
    const Json* agents = json_member(*d, "agentPublishing");
    text += shown(json_text(*d, "id")) + "  " + shown(json_text(*d, "provider")) + "  " + shown(json_text(*d, "name")) +
            (agents && !agents->is_null() ? "  (open to agents)" : "") + "\n";
  }
  return Done{items, text.empty() ? "No accounts." : text};
}

// Asks the service whether the content’s current revision could go to one account. A refusal is
// still a successful answer, so a script has to read `eligible`, not only the outcome.
Outcome run_publish_check(Ctx& c) {
  auto content = content_of(c);
  if (!content) return std::unexpected(content.error());
  auto ids = destinations_of(c);
  if (!ids) return std::unexpected(ids.error());
  // The request has room for one `destinationId`, and the choice of endpoint depends on that
  // account’s provider.
  if (ids->size() != 1) return usage("Check one account at a time (one --destination).");
  auto settings = settings_of(c, false);
  if (!settings) return std::unexpected(settings.error());
  // The content is read only for its current revision id, which the check has to name.
  auto record = c.api.call("GET", "/content/" + seg(*content));
  if (!record) return std::unexpected(record.error());
  std::string provider;
  auto needs = needs_of(c, *ids, &provider);
  if (!needs) return std::unexpected(needs.error());
  auto credentials = channel_credentials(c, *needs);
  if (!credentials) return std::unexpected(credentials.error());
  Json body{{"contentId", *content},
            {"revisionId", json_text(*record, "currentRevisionId")},
            {"variantKey", c.words.value("variant").value_or("shared")},
            {"destinationId", ids->front()}};
  // One star reaches the optional, two reach the JSON in it; the member is left out when no
  // settings were given.
  if (*settings) body["settings"] = **settings;
  if (*credentials) body["credentials"] = **credentials;
  // TikTok has a check of its own; the other providers share one.
  auto answer = c.api.call("POST", provider == "tiktok" ? "/social/tiktok/preflight" : "/social/preflight", body);
  if (!answer) return std::unexpected(answer.error());
  std::string text =
      json_true(*answer, "eligible") ? "This account can take the post." : "This account can’t take the post now:";
  if (const Json* blockers = json_member(*answer, "blockers"); blockers && blockers->is_array())
    for (const auto& b : *blockers) text += "\n  - " + shown(json_text(b, "message"));
  return Done{*answer, text};
}

// Asks the person to publish instead of publishing. Nothing is sent to an account here, so no
// channel tokens are collected.
Outcome run_publish_request(Ctx& c) {
  auto content = content_of(c);
  if (!content) return std::unexpected(content.error());
  auto ids = destinations_of(c);
  if (!ids) return std::unexpected(ids.error());
  auto mutation = mutation_id_of(c, "mutation-id");
  if (!mutation) return std::unexpected(mutation.error());
  Json body{{"contentId", *content}, {"destinationIds", *ids}, {"mutationId", *mutation}};
  add_time(c, body);
  // A blank note is dropped; any other goes out as typed, with its outer spaces.
  if (auto note = c.words.value("note"); note && !trim_white_space(*note).empty()) body["note"] = *note;
  auto answer = c.api.call("POST", "/publication-requests", body);
  if (!answer) return std::unexpected(answer.error());
  return Done{*answer, "Asked the person to review it (request " + shown(json_text(*answer, "id")) +
                           "). Nothing is posted until they approve it in orvanta."};
}

// Options are checked before the first call to the service, so a mistyped command has no effect.
// The accounts’ needs and the session’s tokens come next, and the publication is posted last.
Outcome run_publish_send(Ctx& c) {
  auto content = content_of(c);
  if (!content) return std::unexpected(content.error());
  auto ids = destinations_of(c);
  if (!ids) return std::unexpected(ids.error());
  // Settings are required here, so past the error check the inner optional is always filled and
  // `**settings` below can’t be empty.
  auto settings = settings_of(c, true);
  if (!settings) return std::unexpected(settings.error());
  auto mutation = mutation_id_of(c, "mutation-id");
  if (!mutation) return std::unexpected(mutation.error());
  auto needs = needs_of(c, *ids);
  if (!needs) return std::unexpected(needs.error());
  auto credentials = channel_credentials(c, *needs);
  if (!credentials) return std::unexpected(credentials.error());
  Json body{{"contentId", *content}, {"destinationIds", *ids}, {"settings", **settings}, {"mutationId", *mutation}};
  add_time(c, body);
  if (*credentials) body["credentials"] = **credentials;
  auto answer = c.api.call("POST", "/agent-publications", body);
  if (!answer) return std::unexpected(answer.error());
  // The wording depends only on whether `--at` was given; the state of each account follows from
  // the answer.
  std::string what = c.words.value("at") ? "Scheduled" : "Sending";
  return Done{*answer, what + " (job " + shown(json_text(*answer, "id")) + ")." + targets_text(*answer)};
}

// Fetches a request and, with `--wait`, keeps fetching it while it awaits review. The first answer
// is looked at before any pause, so a request already decided returns at once.
Outcome run_requests_get(Ctx& c) {
  const std::string& id = c.words.positional[0];
  auto path = "/publication-requests/" + seg(id);
  auto answer = c.api.call("GET", path);
  if (!answer) return std::unexpected(answer.error());
  if (c.words.flag("wait")) {
    // Reaching the 30 minutes is not an error: the last answer is returned, still in
    // `awaiting_review`, and the caller can tell by its state.
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(30);
    bool told = false;
    while (json_text(*answer, "state") == "awaiting_review" && std::chrono::steady_clock::now() < until) {
      // `told` keeps this to a single message however many polls follow.
      if (!told && c.progress) c.progress("Waiting for the person to review request " + id + " in orvanta…");
      told = true;
      std::this_thread::sleep_for(std::chrono::seconds(5));
      answer = c.api.call("GET", path);
      // A failed poll ends the wait with its error instead of being tried again.
      if (!answer) return std::unexpected(answer.error());
    }
  }
  std::string text = "Request " + id + ": " + shown(json_text(*answer, "state"));
  // The job is named only when `jobId` is a string, so a null one adds nothing to the text.
  if (const Json* job = json_member(*answer, "jobId"); job && job->is_string()) text += " (job " + shown(*job) + ")";
  return Done{*answer, text + "."};
}

Outcome run_jobs_get(Ctx& c) {
  const std::string& id = c.words.positional[0];
  auto answer = c.api.call("GET", "/publications/" + seg(id));
  if (!answer) return std::unexpected(answer.error());
  return Done{*answer, "Job " + id + ": " + shown(json_text(*answer, "summary")) + targets_text(*answer)};
}

}  // namespace orvanta::cli
