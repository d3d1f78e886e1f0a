#include "sessions/close.h"

#include <chrono>
#include <set>
#include <thread>

#include "sessions/panel/server.h"
#include "sessions/runtime.h"
#include "sessions/store/store.h"

namespace orvanta {

namespace {

void emit_session_event(const std::shared_ptr<SessionRuntime>& rt, const std::string& id, const char* reason) {
  runtime_emit(rt->weak(), "session://session", Json{{"sessionId", id}, {"reason", reason}});
}

std::vector<std::shared_ptr<OpenSession>> drain_table(const std::shared_ptr<SessionRuntime>& rt) {
  std::vector<std::shared_ptr<OpenSession>> taken;
  std::lock_guard table(rt->open_mu);
  for (auto& [id, s] : rt->open) taken.push_back(s);
  rt->open.clear();
  return taken;
}

}  // namespace

void session_shutdown(OpenSession& s, SessionState requested) {
  std::lock_guard shutdown(s.shutdown_mu);
  s.closing.exchange(true);

  {
    std::lock_guard lock(s.live_jobs_mu);
    for (auto& [view, cancel] : s.live_jobs)
      if (cancel) cancel->store(true);
  }

  std::vector<std::pair<std::string, std::shared_ptr<AgentTerminal>>> running_terminals;
  {
    std::lock_guard lock(s.terminals_mu);
    for (auto& [id, t] : s.terminals)
      if (t && t->running.load()) running_terminals.emplace_back(id, t);
  }

  std::vector<std::pair<std::string, std::shared_ptr<OwnAgent>>> own;
  {
    std::lock_guard lock(s.own_agents_mu);
    for (auto& [id, a] : s.own_agents)
      if (a) own.emplace_back(id, a);
  }
  std::set<std::string> alive;
  for (auto& [id, a] : own)
    if (a->alive()) alive.insert(id);

  {
    std::lock_guard lock(s.meta_mu);
    std::set<std::string> ran = alive;
    for (auto& [id, t] : running_terminals) ran.insert(id);
    for (auto& a : s.meta.agents) a.was_running = ran.count(a.id) > 0;
    s.meta.state = (requested == SessionState::Quit && ran.empty()) ? SessionState::Closed : requested;
    // Closing goes on either way: a failed write is logged, and the file keeps the state of the
    // last good save, which reopening reads.
    (void)session_save(s, s.meta);
  }

  for (auto& [id, t] : running_terminals) t->stop_requested.store(true);

  {
    std::vector<std::thread> group;
    for (auto& [id, a] : own) group.emplace_back([agent = a] { agent->bridge_shutdown(); });
    // The video studio isn't part of this build, so there is no preview to stop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
      bool any = false;
      // The end counts once its exit is in the record, which is closed right after this wait.
      for (auto& [id, t] : running_terminals)
        if (t->running.load() || (t->pty && !t->exit_reported.load())) any = true;
      if (!any || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (auto& t : group) t.join();
  }

  {
    std::lock_guard lock(s.tokens_mu);
    s.tokens.clear();
  }

  std::unique_ptr<LoopbackServer> server;
  {
    std::lock_guard lock(s.server_mu);
    server = std::move(s.server);
  }
  if (server) {
    loopback_server_stop(*server);
    server.reset();
  }

  s.closed.exchange(true);
}

void sessions_close_parallel(const std::vector<std::shared_ptr<OpenSession>>& sessions, SessionState requested) {
  std::vector<std::thread> threads;
  threads.reserve(sessions.size());
  for (const auto& s : sessions) threads.emplace_back([s, requested] { session_shutdown(*s, requested); });
  for (auto& t : threads) t.join();
}

void session_close_with_reason(const std::shared_ptr<SessionRuntime>& rt, std::string_view id) {
  std::shared_ptr<OpenSession> session;
  {
    std::lock_guard table(rt->open_mu);
    auto it = rt->open.find(std::string(id));
    if (it == rt->open.end()) return;
    session = std::move(it->second);
    rt->open.erase(it);
  }
  session_shutdown(*session, SessionState::Closed);
  emit_session_event(rt, session->id, "closed");
}

void session_close(const std::shared_ptr<SessionRuntime>& rt, std::string_view id) {
  std::lock_guard store(rt->store_mu);
  session_close_with_reason(rt, id);
}

Status session_discard(const std::shared_ptr<SessionRuntime>& rt, std::string_view id, std::string_view user_id) {
  std::lock_guard store(rt->store_mu);
  auto loaded = TRY(session_store_load(rt->data_dir(), id, user_id, std::nullopt));
  session_close_with_reason(rt, id);
  // The video studio isn't part of this build, so no preview of an earlier run can be left over.
  std::error_code ec;
  std::filesystem::remove_all(loaded.first, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail("io", ec.message());
  emit_session_event(rt, std::string(id), "discarded");
  return {};
}

void sessions_close_all(const std::shared_ptr<SessionRuntime>& rt) {
  std::lock_guard store(rt->store_mu);
  auto taken = drain_table(rt);
  sessions_close_parallel(taken, SessionState::Closed);
  for (const auto& s : taken) emit_session_event(rt, s->id, "closed");
}

void runtime_close_all_for_exit(const std::shared_ptr<SessionRuntime>& rt) {
  std::lock_guard store(rt->store_mu);
  auto taken = drain_table(rt);
  sessions_close_parallel(taken, SessionState::Quit);
}

}  // namespace orvanta
