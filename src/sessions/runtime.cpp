#include "sessions/runtime.h"
#include "base/compare.h"

#include <cstdio>

#include "chat/choices.h"
#include "chat/tool_policy.h"
#include "sessions/panel/dispatch.h"
#include "sessions/panel/server.h"
#include "sessions/store/store.h"

namespace orvanta {

std::shared_ptr<SessionRuntime> SessionRuntime::create(std::filesystem::path data_dir, std::shared_ptr<EventSink> sink,
                                                       std::shared_ptr<ProviderStore> providers) {
  std::shared_ptr<SessionRuntime> rt(new SessionRuntime());
  rt->data = std::move(data_dir);
  rt->events = std::move(sink);
  rt->provider_store = std::move(providers);
  rt->self = rt;
  // Provider changes reach the orvanta agents of the open sessions from now on.
  chat_provider_push_install();
  return rt;
}

void SessionRuntime::sweep_leftovers_once() {
  std::call_once(swept, [this] {
    // Under the lifecycle lock no record of a closed session is being written; open sessions
    // write under their own lock and are left alone.
    std::lock_guard lifecycle(store_mu);
    std::set<std::string, std::less<>> open_ids;
    {
      std::lock_guard table(open_mu);
      for (const auto& [id, s] : open) open_ids.insert(id);
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(sessions_root(data), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      auto name = it->path().filename().string();
      if (!session_id_valid(name) || open_ids.contains(name)) continue;
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) session_folder_sweep(it->path());
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
      std::fprintf(stderr, "sessions: could not list %s for leftover temporary files: %s\n",
                   sessions_root(data).c_str(), ec.message().c_str());
  });
}

bool SessionRuntime::set_channel_store(std::shared_ptr<ChannelTokenStore> store) {
  std::lock_guard lock(slot_mu);
  if (channels) return false;
  channels = std::move(store);
  return true;
}

std::shared_ptr<ChannelTokenStore> SessionRuntime::channel_store() const {
  std::lock_guard lock(slot_mu);
  return channels;
}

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

OpenSession::OpenSession(std::string id, std::filesystem::path dir, std::weak_ptr<SessionRuntime> runtime,
                         SessionMeta meta, ProjectInfo project, std::vector<std::string> resumable,
                         std::map<std::string, std::uint8_t> own_agent_start)
    : id(std::move(id)),
      dir(std::move(dir)),
      runtime(std::move(runtime)),
      own_agent_start(std::move(own_agent_start)),
      meta(std::move(meta)),
      resumable(std::move(resumable)),
      project(std::move(project)) {}

OpenSession::~OpenSession() = default;

void OpenSession::set_urls(SessionUrls u) {
  std::lock_guard lock(urls_mu);
  if (!url_pair) url_pair = std::move(u);
}

SessionUrls OpenSession::urls() const {
  std::lock_guard lock(urls_mu);
  return url_pair.value_or(SessionUrls{});
}

PanelReply OpenSession::panel_command_dispatch(const std::string& agent_id, Json request) {
  return orvanta::panel_command_dispatch(shared_from_this(), agent_id, std::move(request));
}

std::optional<std::string> OpenSession::agent_for_token(std::string_view token) const {
  std::lock_guard lock(tokens_mu);
  std::optional<std::string> found;
  for (const auto& [t, agent] : tokens)
    if (constant_time_equal(t, token) && !found) found = agent;
  return found;
}

Result<std::shared_ptr<OpenSession>> session_lookup_open(const std::shared_ptr<SessionRuntime>& rt,
                                                         std::string_view id) {
  std::lock_guard lock(rt->open_mu);
  auto it = rt->open.find(std::string(id));
  if (it == rt->open.end()) return fail("not_open", kSessionNotOpen);
  return it->second;
}

std::vector<std::string> session_loopback_origins(SessionRuntime& rt) {
  std::vector<std::shared_ptr<OpenSession>> open;
  {
    std::lock_guard lock(rt.open_mu);
    open.reserve(rt.open.size());
    for (const auto& [id, session] : rt.open) open.push_back(session);
  }
  std::vector<std::string> origins;
  for (const auto& session : open) {
    std::string origin = session->urls().origin;
    if (!origin.empty()) origins.push_back(std::move(origin));
  }
  return origins;
}

Status session_save(const OpenSession& session, const SessionMeta& meta) {
  if (session.closed.load()) return {};
  auto written = session_meta_write(session.dir, meta);
  if (!written)
    std::fprintf(stderr, "orvanta: could not save session %s: %s\n", session.id.c_str(),
                 written.error().message.c_str());
  return written;
}

std::string session_project_id(const OpenSession& session) {
  std::lock_guard lock(session.meta_mu);
  return session.meta.project_id;
}

ProjectInfo session_project_info(const OpenSession& session) {
  std::lock_guard lock(session.project_mu);
  return session.project;
}

void runtime_emit(const std::weak_ptr<SessionRuntime>& rt, std::string_view name, Json payload) {
  if (auto strong = rt.lock()) strong->sink().emit(name, std::move(payload));
}

void session_emit_panel(const OpenSession& session, const ViewMeta& view, std::string_view reason) {
  Json payload = Json::object();
  payload["sessionId"] = session.id;
  payload["view"] = panel_view_json(session, view);
  payload["reason"] = std::string(reason);
  runtime_emit(session.runtime, "session://panel", std::move(payload));
}

std::string path_url_segments(std::string_view relative) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(relative.size());
  for (char ch : relative) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '/') {
      out.push_back('/');
      continue;
    }
    bool encode = c < 0x20 || c == 0x7f || c >= 0x80 || c == ' ' || c == '"' || c == '#' || c == '%' || c == '<' ||
                  c == '>' || c == '?' || c == '\\' || c == '`' || c == '{' || c == '}';
    if (encode) {
      out.push_back('%');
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
  std::string base = session.urls().view_base;
  if (view.file) out["url"] = base + path_url_segments(*view.file);
  if (view.job) {
    Json& items = out["job"]["items"];
    for (std::size_t i = 0; i < view.job->items.size() && i < items.size(); ++i)
      if (view.job->items[i].file) items[i]["url"] = base + path_url_segments(*view.job->items[i].file);
    bool live;
    {
      std::lock_guard lock(session.live_jobs_mu);
      live = session.live_jobs.count(view.id) > 0;
    }
    out["job"]["live"] = live;
  }
  return out;
}

std::uint64_t session_running_count(const OpenSession& session) {
  std::uint64_t n = 0;
  std::lock_guard terminals(session.terminals_mu);
  for (const auto& [id, t] : session.terminals)
    if (t && t->running.load()) ++n;
  std::lock_guard own(session.own_agents_mu);
  for (const auto& [id, a] : session.own_agents)
    if (a && a->chat_running()) ++n;
  return n;
}

void studio_thread(std::shared_ptr<SessionRuntime> rt) {
  // No Studio preview server can be left over yet: the video studio isn't part of this build.
  (void)rt;
}

}  // namespace orvanta
