#include "sessions/close.h"

#include <chrono>
#include <set>
#include <thread>

#include "base/thread_group.h"
#include "sessions/panel/image_jobs.h"
#include "sessions/panel/server.h"
#include "sessions/runtime.h"
#include "sessions/store/store.h"

namespace orvanta {

namespace {

void emit_session_event(const std::shared_ptr<SessionRuntime>& rt, const std::string& id, const char* reason) {
  runtime_emit(rt->weak(), "session://session", Json{{"sessionId", id}, {"reason", reason}});
}

// Takes the session out of the table and shuts it down; false when it wasn't open. The caller
// holds the store lock and emits once it has let go of it.
bool close_one(const std::shared_ptr<SessionRuntime>& rt, std::string_view id) {
  auto session = rt->open_take(id);
  if (!session) return false;
  session_shutdown(*session, SessionState::Closed);
  return true;
}

}  // namespace

void session_shutdown(OpenSession& s, SessionState requested) {
  std::vector<std::pair<std::string, std::shared_ptr<AgentTerminal>>> running_terminals;
  std::vector<std::pair<std::string, std::shared_ptr<OwnAgent>>> own;
  // Under the shutdown lock the session turns closing and the record takes what still runs;
  // a start waiting on the lock then finds it closing. The stops come after the lock: they
  // wait on processes and bridges, which may call back into the session meanwhile.
  bool first = s.with_shutdown_lock([&] {
    if (s.closing.exchange(true)) return false;
    s.live_jobs_cancel_all();
    for (auto& [id, t] : s.terminals())
      if (t && t->running.load()) running_terminals.emplace_back(id, t);
    for (auto& [id, a] : s.own_agents_list())
      if (a) own.emplace_back(id, a);
    std::set<std::string> ran;
    for (auto& [id, a] : own)
      if (a->alive()) ran.insert(id);
    for (auto& [id, t] : running_terminals) ran.insert(id);
    s.with_record([&](SessionMeta& meta) {
      for (auto& a : meta.agents) a.was_running = ran.count(a.id) > 0;
      meta.state = (requested == SessionState::Quit && ran.empty()) ? SessionState::Closed : requested;
      // Closing goes on either way: a failed write is logged, and the file keeps the state of
      // the last good save, which reopening reads.
      (void)session_save(s, meta);
    });
    return true;
  });
  // Another shutdown of the session runs or has run; it stops everything.
  if (!first) return;

  for (auto& [id, t] : running_terminals) t->stop_requested.store(true);

  {
    // The bridges stop side by side; one whose thread can't start stops here, in turn.
    ThreadGroup bridges("a closing session’s agents", own.size());
    for (auto& [id, a] : own)
      if (!bridges.spawn(id, [agent = a] { agent->bridge_shutdown(); })) a->bridge_shutdown();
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
    bridges.join_fully();
  }
  // The image jobs were told to stop with the closing mark; they notice within a round.
  image_jobs_wait(s, std::chrono::steady_clock::now() + std::chrono::seconds(3));

  s.tokens_clear();

  if (auto server = s.server_take()) loopback_server_stop(*server);

  s.closed.exchange(true);
}

void sessions_close_parallel(const std::vector<std::shared_ptr<OpenSession>>& sessions, SessionState requested) {
  // Every session at once; one whose thread can't start closes here, in turn.
  ThreadGroup closing("closing sessions", sessions.size());
  for (const auto& s : sessions)
    if (!closing.spawn(s->id, [s, requested] { session_shutdown(*s, requested); })) session_shutdown(*s, requested);
  closing.join_fully();
}

void session_close(const std::shared_ptr<SessionRuntime>& rt, std::string_view id) {
  bool closed;
  {
    auto store = rt->store_lock();
    closed = close_one(rt, id);
  }
  if (closed) emit_session_event(rt, std::string(id), "closed");
}

Status session_discard(const std::shared_ptr<SessionRuntime>& rt, std::string_view id, std::string_view user_id) {
  bool closed;
  Status removed;
  {
    auto store = rt->store_lock();
    auto loaded = TRY(session_store_load(rt->data_dir(), id, user_id, std::nullopt));
    closed = close_one(rt, id);
    // The video studio isn't part of this build, so no preview of an earlier run can be left over.
    std::error_code ec;
    std::filesystem::remove_all(loaded.first, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) removed = fail("io", ec.message());
  }
  // The page hears of the close even when the folder stayed.
  if (closed) emit_session_event(rt, std::string(id), "closed");
  if (!removed) return removed;
  emit_session_event(rt, std::string(id), "discarded");
  return {};
}

void sessions_close_all(const std::shared_ptr<SessionRuntime>& rt) {
  std::vector<std::shared_ptr<OpenSession>> taken;
  {
    auto store = rt->store_lock();
    taken = rt->open_take_all();
    sessions_close_parallel(taken, SessionState::Closed);
  }
  for (const auto& s : taken) emit_session_event(rt, s->id, "closed");
}

void runtime_close_all_for_exit(const std::shared_ptr<SessionRuntime>& rt) {
  auto store = rt->store_lock();
  auto taken = rt->open_take_all();
  sessions_close_parallel(taken, SessionState::Quit);
}

}  // namespace orvanta
