/*
 * Carries out the locking, waiting and table work behind the process's runtime and its open
 * sessions. A session enters the open table through `open_insert`, is looked up there by id, and
 * leaves through `open_take` or `open_take_all`; closing marks then hold back whoever asks for a
 * settled store lock. The table accessors hand out copies or shared handles and let their lock go
 * before returning, so callers act on them with no table locked. Inside a session, `starts_wait`
 * and `start_end` meet over the `starts` map. The free functions at the end build on these to save
 * records, emit events and describe panel views.
 */
#include "sessions/runtime.h"
#include "base/compare.h"

#include <cstdio>

#include "sessions/panel/dispatch.h"
#include "sessions/panel/server.h"
#include "sessions/store/store.h"

namespace orvanta {

// The constructor is private, so `make_shared` can't reach it and the object is made with `new`.
// `self` is weak: a strong handle to itself would keep the runtime alive for good.
std::shared_ptr<SessionRuntime> SessionRuntime::create(std::filesystem::path data_dir, std::shared_ptr<EventSink> sink,
                                                       std::shared_ptr<ProviderStore> providers) {
  std::shared_ptr<SessionRuntime> rt(new SessionRuntime());
  rt->data = std::move(data_dir);
  rt->events = std::move(sink);
  rt->provider_store = std::move(providers);
  rt->self = rt;
  return rt;
}

namespace {

constexpr const char* kStillClosing = "This session is still closing.";

}  // namespace

void SessionRuntime::sweep_leftovers_once() {
  // A caller that arrives during the first sweep blocks until it ends. The sweep takes the store
  // lock itself, and that mutex isn't recursive, so the caller must not hold it. A sweep that
  // fails to list the folder still counts as done and isn't tried again.
  std::call_once(swept, [this] {
    // Under the lifecycle lock no record of a closed session is being written; open sessions
    // write under their own lock and are left alone, and so are those being closed, which
    // still write theirs. Those have been open in this run, after a sweep or freshly created, so
    // nothing of an earlier run is left in them: the sweep need not wait for their close.
    auto lifecycle = store_lock();
    // Sessions pass from the open table to the closing marks under the lock held here, so one on
    // its way out is found in at least one of the two.
    std::set<std::string, std::less<>> skipped(closing_ids.begin(), closing_ids.end());
    for (const auto& s : open_list()) skipped.insert(s->id);
    std::error_code ec;
    std::filesystem::directory_iterator it(sessions_root(data), ec), end;
    // `increment(ec)` reports a failure instead of throwing, and the loop then ends. The type
    // checks use their own `type_ec`, so one unreadable entry is passed over without ending the
    // sweep. `is_directory` follows links, hence the extra symlink test: a link in the sessions
    // folder must not lead the sweep to a folder elsewhere.
    for (; !ec && it != end; it.increment(ec)) {
      auto name = it->path().filename().string();
      if (!session_id_valid(name) || skipped.contains(name)) continue;
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) session_folder_sweep(it->path());
    }
    // A sessions folder that doesn't exist yet means there is nothing to sweep, so it isn't
    // reported.
    if (ec && ec != std::errc::no_such_file_or_directory)
      std::fprintf(stderr, "sessions: could not list %s for leftover temporary files: %s\n",
                   sessions_root(data).c_str(), ec.message().c_str());
  });
}

// Returns with the store lock held and the condition true at that moment, so nobody can mark the
// id closing between the check and the caller's work. With `all` the id is ignored and one closing
// session of whatever id is enough to wait.
Result<std::unique_lock<std::mutex>> SessionRuntime::store_lock_when(std::string_view id, bool all) {
  std::unique_lock lock(store_mu);
  auto settled = [&] { return all ? closing_ids.empty() : !closing_ids.contains(id); };
  if (settled()) return lock;
  ++close_waiters;
  // The wait lets `store_mu` go, which `~ClosingMarks` needs to clear the marks; holding it would
  // make every wait run out. The condition is checked once more at the deadline, so a close that
  // ends just in time still counts. On failure the lock is released as `lock` goes out of scope.
  bool done = closes_done.wait_for(lock, close_wait, settled);
  --close_waiters;
  if (!done) return fail("busy", kStillClosing);
  return lock;
}

Result<std::unique_lock<std::mutex>> SessionRuntime::store_lock_settled(std::string_view id) {
  return store_lock_when(id, false);
}

Result<std::unique_lock<std::mutex>> SessionRuntime::store_lock_all_settled() { return store_lock_when({}, true); }

// Applies to waits that begin afterwards; one under way keeps the deadline it started with.
void SessionRuntime::set_close_wait(std::chrono::milliseconds wait) {
  std::lock_guard lock(store_mu);
  close_wait = wait;
}

// The unnamed parameter is there to make the caller show the held lock; it isn't checked. An id
// may be marked more than once: `closing_ids` is a multiset, so with two marks on one id it stays
// closing until both have ended.
SessionRuntime::ClosingMarks SessionRuntime::closing_mark(const std::unique_lock<std::mutex>&,
                                                          std::vector<std::string> ids) {
  for (const auto& id : ids) closing_ids.insert(id);
  return ClosingMarks(this, std::move(ids));
}

// Moved-from marks have a null `rt` and clear nothing. The pointer is a plain one, so the runtime
// must outlive its marks.
SessionRuntime::ClosingMarks::~ClosingMarks() {
  if (!rt) return;
  {
    std::lock_guard lock(rt->store_mu);
    // Erasing by iterator takes out a single entry. Erasing by key would remove all entries of the
    // id, and with them the mark of another close still under way.
    for (const auto& id : ids)
      if (auto it = rt->closing_ids.find(id); it != rt->closing_ids.end()) rt->closing_ids.erase(it);
  }
  // Wakes all waiters, since each may wait for a different id or for all of them; each checks its
  // own condition again.
  rt->closes_done.notify_all();
}

// As with the other slots, a null handle is accepted but leaves the slot empty, so a later value
// can still be set.
bool SessionRuntime::set_channel_store(std::shared_ptr<ChannelTokenStore> store) {
  return slot_set(channels, std::move(store));
}

std::shared_ptr<ChannelTokenStore> SessionRuntime::channel_store() const { return slot_get(channels); }

bool SessionRuntime::set_channels_link(std::shared_ptr<ChannelsLink> link) {
  return slot_set(channels_api, std::move(link));
}

std::shared_ptr<ChannelsLink> SessionRuntime::channels_link() const { return slot_get(channels_api); }

bool SessionRuntime::set_chat_link(std::shared_ptr<ChatLink> link) { return slot_set(chat, std::move(link)); }

std::shared_ptr<ChatLink> SessionRuntime::chat_link() const { return slot_get(chat); }

bool SessionRuntime::set_visibility_link(std::shared_ptr<VisibilityLink> link) {
  return slot_set(visibility, std::move(link));
}

std::shared_ptr<VisibilityLink> SessionRuntime::visibility_link() const { return slot_get(visibility); }

bool SessionRuntime::set_file_chooser(std::shared_ptr<FileChooser> c) { return slot_set(chooser, std::move(c)); }

std::shared_ptr<FileChooser> SessionRuntime::file_chooser() const { return slot_get(chooser); }

// Unlike the slots above, this one and the API URL can be replaced: the last value set wins.
void SessionRuntime::set_builtin_skills(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(slot_mu);
  skills_dir = std::move(dir);
}

std::optional<std::filesystem::path> SessionRuntime::builtin_skills() const {
  std::lock_guard lock(slot_mu);
  return skills_dir;
}

void SessionRuntime::set_api_url(std::string url) {
  std::lock_guard lock(slot_mu);
  api = std::move(url);
}

std::optional<std::string> SessionRuntime::api_url() const {
  std::lock_guard lock(slot_mu);
  return api;
}

std::shared_ptr<OpenSession> SessionRuntime::open_find(std::string_view id) const {
  std::lock_guard lock(open_mu);
  auto it = open.find(id);
  return it == open.end() ? nullptr : it->second;
}

bool SessionRuntime::open_insert(const std::string& id, std::shared_ptr<OpenSession> session) {
  std::lock_guard lock(open_mu);
  return open.emplace(id, std::move(session)).second;
}

std::shared_ptr<OpenSession> SessionRuntime::open_take(std::string_view id) {
  std::lock_guard lock(open_mu);
  auto it = open.find(id);
  if (it == open.end()) return nullptr;
  // Moving the handle out before the erase means the session can't be destroyed while `open_mu` is
  // held; that is left to the caller.
  auto session = std::move(it->second);
  open.erase(it);
  return session;
}

std::vector<std::shared_ptr<OpenSession>> SessionRuntime::open_take_all() {
  std::vector<std::shared_ptr<OpenSession>> taken;
  std::lock_guard lock(open_mu);
  taken.reserve(open.size());
  // The moves leave null handles in the table until `clear`, which nobody sees because both happen
  // under the one lock.
  for (auto& [id, s] : open) taken.push_back(std::move(s));
  open.clear();
  return taken;
}

// A snapshot: a listed session may be closed by the time the caller looks at it, but the handles
// keep the objects alive.
std::vector<std::shared_ptr<OpenSession>> SessionRuntime::open_list() const {
  std::vector<std::shared_ptr<OpenSession>> list;
  std::lock_guard lock(open_mu);
  list.reserve(open.size());
  for (const auto& [id, s] : open) list.push_back(s);
  return list;
}

// The parameters hide the members of the same name, so each `std::move` takes from the parameter.
OpenSession::OpenSession(std::string id, std::filesystem::path dir, std::weak_ptr<SessionRuntime> runtime,
                         SessionMeta meta, ProjectInfo project, std::vector<std::string> resumable,
                         std::map<std::string, std::uint8_t> own_agent_start)
    : id(std::move(id)),
      dir(std::move(dir)),
      runtime(std::move(runtime)),
      own_agent_start(std::move(own_agent_start)),
      meta(std::move(meta)),
      resumable_ids(std::move(resumable)),
      project_info(std::move(project)) {}

// Defined here rather than in the header because destroying the `server` pointer needs the
// complete `LoopbackServer`, which the header only declares.
OpenSession::~OpenSession() = default;

// Removes the agent's entry and answers what `starts_wait` left in it: false when the start was
// waited for or had no entry, true when a waiter gave up on it. Each successful `start_begin`
// needs this call, or the next shutdown waits its full time for a start that is over.
bool OpenSession::start_end(std::string_view agent_id) {
  bool passed = false;
  {
    std::lock_guard lock(shutdown_mu);
    if (auto it = starts.find(agent_id); it != starts.end()) {
      passed = it->second;
      starts.erase(it);
    }
  }
  starts_done.notify_all();
  return passed;
}

// Called with the shutdown lock held and returns with it held, but lets it go while waiting, so
// that `start_end` can get in. Other work under that lock can run meanwhile, which is why
// `shutdown_begin` sets `closing` before it waits. Without an `agent_id` it waits for all starts.
void OpenSession::starts_wait(std::unique_lock<std::mutex>& lock, std::optional<std::string_view> agent_id) {
  auto concerned = [&](const std::string& id) { return !agent_id || id == *agent_id; };
  auto idle = [&] {
    // A start already given up on counts as ended. If a removal waits 60 seconds for a hung start
    // and marks it passed, a shutdown that follows goes ahead at once instead of waiting another
    // 60 seconds.
    for (const auto& [id, passed] : starts)
      if (concerned(id) && !passed) return false;
    return true;
  };
  if (idle()) return;
  ++start_waiters;
  bool ended = starts_done.wait_for(lock, start_wait, idle);
  --start_waiters;
  if (ended) return;
  // A start that hangs doesn't hold the shutdown or removal up: it finds itself passed at its
  // end and stops what it made.
  for (auto& [id, passed] : starts)
    if (concerned(id)) passed = true;
}

void OpenSession::set_start_wait(std::chrono::milliseconds wait) {
  std::lock_guard lock(shutdown_mu);
  start_wait = wait;
}

SessionMeta OpenSession::record_copy() const {
  std::lock_guard lock(meta_mu);
  return meta;
}

std::shared_ptr<AgentTerminal> OpenSession::terminal(std::string_view agent_id) const {
  std::lock_guard lock(terminals_mu);
  auto it = terminal_table.find(agent_id);
  return it == terminal_table.end() ? nullptr : it->second;
}

void OpenSession::terminal_put(const std::string& agent_id, std::shared_ptr<AgentTerminal> terminal) {
  std::lock_guard lock(terminals_mu);
  terminal_table[agent_id] = std::move(terminal);
}

std::shared_ptr<AgentTerminal> OpenSession::terminal_take(std::string_view agent_id) {
  std::lock_guard lock(terminals_mu);
  auto it = terminal_table.find(agent_id);
  if (it == terminal_table.end()) return nullptr;
  auto taken = std::move(it->second);
  terminal_table.erase(it);
  return taken;
}

void OpenSession::terminal_drop(std::string_view agent_id, const std::shared_ptr<AgentTerminal>& only) {
  std::lock_guard lock(terminals_mu);
  auto it = terminal_table.find(agent_id);
  if (it != terminal_table.end() && it->second == only) terminal_table.erase(it);
}

OpenSession::TerminalList OpenSession::terminals() const {
  std::lock_guard lock(terminals_mu);
  return TerminalList(terminal_table.begin(), terminal_table.end());
}

// Leaves the agent's earlier tokens valid; `token_replace` is the one that ends them.
void OpenSession::token_add(const std::string& token, std::string_view agent_id) {
  std::lock_guard lock(tokens_mu);
  token_table[token] = std::string(agent_id);
}

void OpenSession::token_replace(std::string_view agent_id, const std::string& token) {
  std::lock_guard lock(tokens_mu);
  std::erase_if(token_table, [&](const auto& entry) { return entry.second == agent_id; });
  token_table[token] = std::string(agent_id);
}

void OpenSession::token_revoke(std::string_view token) {
  std::lock_guard lock(tokens_mu);
  // Looked up first and erased by iterator, since the map's `find` accepts a `string_view` but
  // erasing by key would need a `std::string`.
  if (auto it = token_table.find(token); it != token_table.end()) token_table.erase(it);
}

void OpenSession::tokens_revoke_agent(std::string_view agent_id) {
  std::lock_guard lock(tokens_mu);
  std::erase_if(token_table, [&](const auto& entry) { return entry.second == agent_id; });
}

void OpenSession::tokens_clear() {
  std::lock_guard lock(tokens_mu);
  token_table.clear();
}

std::map<std::string, std::string> OpenSession::tokens() const {
  std::lock_guard lock(tokens_mu);
  // Copied by range because the table's comparator makes it a different map type from the one
  // returned.
  return {token_table.begin(), token_table.end()};
}

void OpenSession::server_set(std::unique_ptr<LoopbackServer> s) {
  std::lock_guard lock(server_mu);
  server = std::move(s);
}

// Leaves the member null, so of several callers only one gets the server to stop.
std::unique_ptr<LoopbackServer> OpenSession::server_take() {
  std::lock_guard lock(server_mu);
  return std::move(server);
}

std::vector<std::string> OpenSession::resumable() const {
  std::lock_guard lock(resumable_mu);
  return resumable_ids;
}

void OpenSession::resumable_set(std::vector<std::string> ids) {
  std::lock_guard lock(resumable_mu);
  resumable_ids = std::move(ids);
}

void OpenSession::resumable_drop(std::string_view agent_id) {
  std::lock_guard lock(resumable_mu);
  std::erase(resumable_ids, agent_id);
}

void OpenSession::live_job_put(const std::string& view_id, std::shared_ptr<std::atomic<bool>> cancel) {
  std::lock_guard lock(live_jobs_mu);
  live_jobs[view_id] = std::move(cancel);
}

std::shared_ptr<std::atomic<bool>> OpenSession::live_job(std::string_view view_id) const {
  std::lock_guard lock(live_jobs_mu);
  auto it = live_jobs.find(view_id);
  return it == live_jobs.end() ? nullptr : it->second;
}

bool OpenSession::job_live(std::string_view view_id) const {
  std::lock_guard lock(live_jobs_mu);
  return live_jobs.contains(view_id);
}

void OpenSession::live_job_drop(std::string_view view_id, const std::shared_ptr<std::atomic<bool>>& only) {
  std::lock_guard lock(live_jobs_mu);
  auto it = live_jobs.find(view_id);
  if (it != live_jobs.end() && it->second == only) live_jobs.erase(it);
}

// Only raises the flags. The entries stay, so `job_live` goes on answering true for a view until
// `live_job_drop` removes its job.
void OpenSession::live_jobs_cancel_all() {
  std::lock_guard lock(live_jobs_mu);
  for (auto& [view, cancel] : live_jobs)
    if (cancel) cancel->store(true);
}

void OpenSession::job_mark(std::string job_id) {
  std::lock_guard lock(job_marks_mu);
  marks.insert(std::move(job_id));
}

bool OpenSession::job_marked(std::string_view job_id) const {
  std::lock_guard lock(job_marks_mu);
  return marks.contains(job_id);
}

std::set<std::string> OpenSession::job_marks() const {
  std::lock_guard lock(job_marks_mu);
  return {marks.begin(), marks.end()};
}

ProjectInfo OpenSession::project() const {
  std::lock_guard lock(project_mu);
  return project_info;
}

void OpenSession::project_set(ProjectInfo p) {
  std::lock_guard lock(project_mu);
  project_info = std::move(p);
}

std::shared_ptr<OwnAgent> OpenSession::own_agent(std::string_view agent_id) const {
  std::lock_guard lock(own_agents_mu);
  auto it = own_agents.find(agent_id);
  return it == own_agents.end() ? nullptr : it->second;
}

std::shared_ptr<OwnAgent> OpenSession::own_agent_take(std::string_view agent_id) {
  std::lock_guard lock(own_agents_mu);
  auto it = own_agents.find(agent_id);
  if (it == own_agents.end()) return nullptr;
  auto taken = std::move(it->second);
  own_agents.erase(it);
  return taken;
}

void OpenSession::own_agent_drop(std::string_view agent_id, const std::shared_ptr<OwnAgent>& only) {
  std::lock_guard lock(own_agents_mu);
  auto it = own_agents.find(agent_id);
  if (it != own_agents.end() && it->second == only) own_agents.erase(it);
}

// Copies the handles so that callers can run slow calls such as `bridge_shutdown` without holding
// the table's lock.
OpenSession::OwnAgentList OpenSession::own_agents_list() const {
  std::lock_guard lock(own_agents_mu);
  return OwnAgentList(own_agents.begin(), own_agents.end());
}

std::shared_ptr<PanelGate> OpenSession::policy() const {
  std::lock_guard lock(policy_mu);
  return tool_policy;
}

void OpenSession::policy_set(std::shared_ptr<PanelGate> p) {
  std::lock_guard lock(policy_mu);
  tool_policy = std::move(p);
}

// The first pair stays and later calls change nothing, so URLs already handed out keep matching
// what `urls` answers.
void OpenSession::set_urls(SessionUrls u) {
  std::lock_guard lock(urls_mu);
  if (!url_pair) url_pair = std::move(u);
}

SessionUrls OpenSession::urls() const {
  std::lock_guard lock(urls_mu);
  return url_pair.value_or(SessionUrls{});
}

PanelReply OpenSession::panel_command_dispatch(const std::string& agent_id, Json request) {
  // The `orvanta::` is needed: the plain name would find this method, not the free function.
  // `shared_from_this` requires the session to be owned by a `shared_ptr`, and the handle keeps it
  // alive during the command.
  return orvanta::panel_command_dispatch(shared_from_this(), agent_id, std::move(request));
}

std::optional<std::string> OpenSession::agent_for_token(std::string_view token) const {
  std::lock_guard lock(tokens_mu);
  std::optional<std::string> found;
  // Goes through the whole table instead of using `find`, and doesn't stop at a match, so the time
  // taken doesn't tell which entry matched. The comparison must stand before `!found`: the other
  // way round, `&&` would skip it for the entries after a match.
  for (const auto& [t, agent] : token_table)
    if (constant_time_equal(t, token) && !found) found = agent;
  return found;
}

// The handle keeps the session object alive but not open: a close can begin right after the
// lookup, so callers that start something still have to check `closing`.
Result<std::shared_ptr<OpenSession>> session_lookup_open(const std::shared_ptr<SessionRuntime>& rt,
                                                         std::string_view id) {
  auto session = rt->open_find(id);
  if (!session) return fail("not_open", kSessionNotOpen);
  return session;
}

std::vector<std::string> session_loopback_origins(SessionRuntime& rt) {
  std::vector<std::string> origins;
  for (const auto& session : rt.open_list()) {
    std::string origin = session->urls().origin;
    if (!origin.empty()) origins.push_back(std::move(origin));
  }
  return origins;
}

// Takes the record as a parameter because the caller already holds the record lock; fetching it
// here through `record_copy` would deadlock. After the close it answers success without writing,
// so success alone doesn't prove that the record is on disk.
Status session_save(const OpenSession& session, const SessionMeta& meta) {
  if (session.closed.load()) return {};
  auto written = session_meta_write(session.dir, meta);
  if (!written)
    std::fprintf(stderr, "orvanta: could not save session %s: %s\n", session.id.c_str(),
                 written.error().message.c_str());
  return written;
}

std::string session_project_id(const OpenSession& session) {
  // The lambda returns the id by value, so the copy is made under the record lock; a reference
  // would outlive it.
  return session.with_record([](const SessionMeta& meta) { return meta.project_id; });
}

ProjectInfo session_project_info(const OpenSession& session) { return session.project(); }

void runtime_emit(const std::weak_ptr<SessionRuntime>& rt, std::string_view name, Json payload) {
  if (auto strong = rt.lock()) strong->sink().emit(name, std::move(payload));
}

// Must be called without the record lock, since it builds the view's JSON and emits an event.
void session_emit_panel(const OpenSession& session, const ViewMeta& view, std::string_view reason) {
  Json payload = Json::object();
  payload["sessionId"] = session.id;
  payload["view"] = panel_view_json(session, view);
  payload["reason"] = std::string(reason);
  runtime_emit(session.runtime, "session://panel", std::move(payload));
}

// Works byte by byte on the UTF-8 text: `a b/é.png` becomes `a%20b/%C3%A9.png`. A `%` is encoded
// too, so the input must be a plain path; an already encoded `%20` would come out as `%2520`.
std::string path_url_segments(std::string_view relative) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(relative.size());
  for (char ch : relative) {
    // Where `char` is signed, bytes from 0x80 up would be negative, and `c >> 4` would index
    // before the start of `hex`.
    auto c = static_cast<unsigned char>(ch);
    if (c == '/') {
      out.push_back('/');
      continue;
    }
    // Besides control, non-ASCII and space bytes, this catches `?` and `#`, which would end the
    // path part of a URL, and `%`, which would be read as the start of an escape.
    bool encode = c < 0x20 || c == 0x7f || c >= 0x80 || c == ' ' || c == '"' || c == '#' || c == '%' || c == '<' ||
                  c == '>' || c == '?' || c == '\\' || c == '`' || c == '{' || c == '}';
    if (encode) {
      out.push_back('%');
      // The high half of the byte comes first: 0xC3 gives `hex[12]` and `hex[3]`, so `%C3`.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

Json panel_view_json(const OpenSession& session, const ViewMeta& view) {
  Json out = to_json(view);
  // Empty until the server has started; the `url` values are then bare relative paths.
  std::string base = session.urls().view_base;
  if (view.file) out["url"] = base + path_url_segments(*view.file);
  if (view.job) {
    Json& items = out["job"]["items"];
    // Bounded by both lists, so an item without a counterpart in the JSON is never indexed.
    for (std::size_t i = 0; i < view.job->items.size() && i < items.size(); ++i)
      if (view.job->items[i].file) items[i]["url"] = base + path_url_segments(*view.job->items[i].file);
    // Taken from the table of running jobs, not from the record, so a job that was recorded but no
    // longer runs shows as not live.
    out["job"]["live"] = session.job_live(view.id);
  }
  return out;
}

// The two tables are copied one after the other, each under its own lock, so the sum can mix two
// slightly different moments. Null entries are skipped.
std::uint64_t session_running_count(const OpenSession& session) {
  std::uint64_t n = 0;
  for (const auto& [id, t] : session.terminals())
    if (t && t->running.load()) ++n;
  for (const auto& [id, a] : session.own_agents_list())
    if (a && a->chat_running()) ++n;
  return n;
}

}  // namespace orvanta
