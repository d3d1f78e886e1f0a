/*
 * Turns a session record into a running session, either from one stored on disk or from a new one.
 * Both entry points first check and record the API URL, then settle the record, prepare the folder
 * and write the record, and end in the same activation step. Activation builds the live session,
 * starts its loopback server and inserts it into the runtime's open table. The callers get a JSON
 * snapshot of the live session, not of the file.
 */
#include "sessions/open.h"

#include "base/clock.h"
#include "base/random.h"
#include "base/text.h"
#include "sessions/agents/agent_auth.h"
#include "sessions/agents/agent_view.h"
#include "sessions/panel/server.h"
#include "sessions/runtime.h"
#include "sessions/store/folder.h"
#include "sessions/store/store.h"
#include "sessions/studio/studio.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBadUrl = "The API URL must be http(s).";

}  // namespace

Status api_url_check(SessionRuntime& rt, std::string_view url) {
  bool https = url.starts_with("https://");
  bool http = url.starts_with("http://");
  std::size_t prefix = https ? 8 : 7;
  if ((!https && !http) || url.size() <= prefix || url.size() > 2048) return fail("usage", kBadUrl);
  // Agents send their tokens to this URL; in the clear only to this computer.
  if (!api_url_transport_safe(url))
    return fail("usage", "The API URL must use https unless it points at this computer.");
  // Reached only after both checks, so a refused URL leaves the one recorded earlier in place.
  rt.set_api_url(std::string(url));
  return {};
}

Result<std::shared_ptr<OpenSession>> session_activate(const std::shared_ptr<SessionRuntime>& rt, const fs::path& folder,
                                                      SessionMeta meta, ProjectInfo project,
                                                      std::vector<std::string> resumable,
                                                      std::map<std::string, std::uint8_t> own_agent_start) {
  // Copied first because `meta` is moved into the session, while the insert further down still
  // needs the id.
  std::string id = meta.id;
  auto session = std::make_shared<OpenSession>(id, folder, rt->weak(), std::move(meta), std::move(project),
                                               std::move(resumable), std::move(own_agent_start));
  // The policy and the visibility link are set up before the server starts, so that no panel
  // command can come in ahead of them.
  if (auto chat = rt->chat_link()) session->policy_set(chat->session_policy_new(session));
  if (auto visibility = rt->visibility_link()) visibility->session_opened(session);
  auto server = loopback_server_start(session);
  if (!server) return fail(server.error());
  std::string origin = "http://127.0.0.1:" + std::to_string((*server)->port);
  session->set_urls(SessionUrls{origin, origin + "/v/" + (*server)->view_key + "/"});
  session->server_set(std::move(*server));
  // The insert decides between two activations of one id. The one that loses has already started a
  // server, which must be stopped here because the session never reaches the table.
  if (!rt->open_insert(id, session)) {
    // Replacing the entry would leave the first session running with nobody to close it.
    if (auto dropped = session->server_take()) loopback_server_stop(*dropped);
    session->closed.exchange(true);
    return fail("conflict", "This session is already open.");
  }
  return session;
}

// Agents and views are described from one copy of the record, so they belong to the same moment.
// The URLs, the resumable list and the sign-in flag are read separately and can be slightly older
// or newer.
Json session_snapshot(const OpenSession& session) {
  SessionMeta copy = session.record_copy();
  std::vector<std::string> resumable = session.resumable();
  SessionUrls urls = session.urls();
  Json agents = Json::array();
  for (const auto& a : copy.agents) agents.push_back(agent_view_json(session, a, copy));
  Json views = Json::array();
  for (const auto& v : copy.views) views.push_back(panel_view_json(session, v));
  Json o = Json::object();
  o["id"] = session.id;
  o["name"] = copy.name;
  o["projectId"] = copy.project_id;
  o["projectName"] = copy.project_name;
  o["dir"] = session.dir.string();
  o["origin"] = urls.origin;
  o["viewBase"] = urls.view_base;
  o["createdAt"] = copy.created_at;
  o["lastActiveAt"] = copy.last_active_at;
  o["agents"] = std::move(agents);
  o["views"] = std::move(views);
  o["saved"] = saved_list_json(copy.saved);
  o["resumable"] = resumable;
  o["agentAuth"] = session.agent_auth.load();
  return o;
}

Result<Json> session_open(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                          const std::string& user_id, const ProjectInfo& project, const std::string& api_url) {
  TRY(api_url_check(*rt, api_url));
  rt->sweep_leftovers_once();
  // A close of the session under way ends first: the open reads the record it leaves.
  auto store = TRY(rt->store_lock_settled(session_id));

  // For a session that is open already the live record counts, not the file: owner and project are
  // checked against it, the project details are refreshed, and no second server is started.
  if (auto open = session_lookup_open(rt, session_id)) {
    auto& s = *open;
    TRY(s->with_record(
        [&](const SessionMeta& meta) { return session_check_owner(meta, user_id, std::string_view(project.id)); }));
    s->project_set(project);
    return session_snapshot(*s);
  }

  auto loaded = TRY(session_store_load(rt->data_dir(), session_id, user_id, std::string_view(project.id)));
  auto& [folder, meta] = loaded;
  // Taken before the state is set to Open below. A record that says Open although the session
  // isn't in the table was left so by an earlier open that no close followed.
  bool was_open = meta.state == SessionState::Open;

  std::vector<std::string> resumable;
  std::map<std::string, std::uint8_t> own_start;
  // Own agents get a start code: 2 for a start without a recorded exit in a session that was never
  // closed, 1 for one marked as running, 0 otherwise. An agent that meets both conditions gets 2.
  // For other kinds either condition puts the agent on the resumable list.
  for (const auto& a : meta.agents) {
    bool unfinished = was_open && a.started_at && !a.last_exit;
    if (a.kind == "orvanta")
      own_start[a.id] = unfinished ? 2 : (a.was_running ? 1 : 0);
    else if (a.was_running || unfinished)
      resumable.push_back(a.id);
  }
  // The marks now live on in the two collections above; cleared before the write, they aren't
  // counted again at the next open.
  for (auto& a : meta.agents) a.was_running = false;

  std::uint64_t now = unix_now_ms();
  for (auto& v : meta.views) {
    if (!v.job || v.job->state != "running") continue;
    v.job->state = "interrupted";
    // Only a job with a call id whose end wasn't reported yet comes to owe a notice here. The flag
    // is never lowered, so a notice owed before stays owed.
    if (v.job->call_id && !v.job->notified) v.job->notify = true;
    v.job->ended_at = now;
    // Items that already ended keep their state and their files.
    for (auto& item : v.job->items)
      if (item.state == "waiting" || item.state == "working") item.state = "interrupted";
  }
  meta.state = SessionState::Open;
  meta.last_opened_at = now;
  studio_leftover_cleanup(folder);

  SkillRoots roots = skill_roots(rt->data_dir(), builtin_skills_dir(rt->builtin_skills()), meta.project_id);
  TRY(session_folder_prepare(folder, meta, project, roots));
  TRY(session_meta_write(folder, meta));

  auto session =
      TRY(session_activate(rt, folder, std::move(meta), project, std::move(resumable), std::move(own_start)));
  return session_snapshot(*session);
}

Result<Json> session_create(const std::shared_ptr<SessionRuntime>& rt, const std::string& user_id,
                            const ProjectInfo& project, const std::string& name, const std::string& api_url) {
  TRY(api_url_check(*rt, api_url));
  if (user_id.empty() || project.id.empty()) return fail("usage", "A signed-in user and a project are required.");
  SkillRoots roots = skill_roots(rt->data_dir(), builtin_skills_dir(rt->builtin_skills()), project.id);

  std::error_code ec;
  fs::create_directories(sessions_root(rt->data_dir()), ec);
  if (ec) return fail("io", ec.message());
  // The folder is made exclusively: an id whose folder exists already is drawn again, so a new
  // session never lands in another one's folder.
  std::string id;
  fs::path folder;
  // At most 17 draws, attempts 0 to 16. `create_directory` answers false without an error when the
  // directory exists, and only that case draws again; a real error ends the creation.
  for (int attempt = 0;; ++attempt) {
    id = "s" + random_hex(6);
    auto dir = session_dir(rt->data_dir(), id);
    if (!dir) return fail("io", dir.error().message);
    bool made = fs::create_directory(*dir, ec);
    if (ec) return fail("io", ec.message());
    if (made) {
      folder = *dir;
      break;
    }
    if (attempt >= 16) return fail("io", "could not find a free session id");
  }
  for (const char* sub : {".orvanta/scrollback", "views", "work"}) {
    fs::create_directories(folder / sub, ec);
    if (ec) return fail("io", ec.message());
  }

  std::uint64_t now = unix_now_ms();
  SessionMeta meta;
  meta.version = 1;
  meta.id = id;
  meta.owner_user_id = user_id;
  meta.project_id = project.id;
  meta.project_name = project.name;
  // Cleaned before it is cut, so the 120 characters are counted on the text that is kept.
  meta.name = cut_chars(sanitize_text(name, false), 120);
  meta.created_at = meta.last_opened_at = meta.last_active_at = now;
  meta.state = SessionState::Open;

  TRY(session_folder_prepare(folder, meta, project, roots));
  TRY(session_meta_write(folder, meta));

  auto session = TRY(session_activate(rt, folder, std::move(meta), project, {}, {}));
  Json snapshot = session_snapshot(*session);
  // Sent last, so a listener that reacts to it finds the session in the open table.
  runtime_emit(rt->weak(), "session://session", Json{{"sessionId", id}, {"reason", "created"}});
  return snapshot;
}

}  // namespace orvanta
