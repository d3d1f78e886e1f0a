#include "sessions/close.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/thread_group.h"
#include "sessions/panel/image_jobs.h"
#include "sessions/panel/server.h"
#include "sessions/runtime.h"
#include "sessions/store/store.h"
#include "sessions/studio/studio.h"

namespace orvanta {

namespace {

void emit_session_event(const std::shared_ptr<SessionRuntime>& rt, const std::string& id, const char* reason) {
  runtime_emit(rt->weak(), "session://session", Json{{"sessionId", id}, {"reason", reason}});
}

// The sessions a close took out of the open table, marked closing until it has stopped them.
struct Taken {
  std::vector<std::shared_ptr<OpenSession>> sessions;
  std::optional<SessionRuntime::ClosingMarks> marks;
};

// Takes the session out of the table and marks it closing; the caller holds the store lock.
Taken take_one(SessionRuntime& rt, const std::unique_lock<std::mutex>& store, std::string_view id) {
  Taken taken;
  if (auto session = rt.open_take(id)) {
    taken.marks.emplace(rt.closing_mark(store, {session->id}));
    taken.sessions.push_back(std::move(session));
  }
  return taken;
}

Taken take_all(SessionRuntime& rt) {
  auto store = rt.store_lock();
  Taken taken;
  taken.sessions = rt.open_take_all();
  std::vector<std::string> ids;
  for (const auto& s : taken.sessions) ids.push_back(s->id);
  taken.marks.emplace(rt.closing_mark(store, std::move(ids)));
  return taken;
}

}  // namespace

void session_shutdown(OpenSession& s, SessionState requested) {
  std::vector<std::pair<std::string, std::shared_ptr<AgentTerminal>>> running_terminals;
  std::vector<std::pair<std::string, std::shared_ptr<OwnAgent>>> own;
  // Under the shutdown lock the session turns closing, the starts under way end, and the record
  // takes what still runs; a start waiting on the lock then finds it closing. The stops come
  // after the lock: they wait on processes and bridges, which may call back into the session.
  bool first = s.shutdown_begin([&] {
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
  });
  // Another shutdown of the session runs or has run; it stops everything.
  if (!first) return;

  for (auto& [id, t] : running_terminals) t->stop_requested.store(true);

  {
    // The bridges stop side by side; one whose thread can't start stops here, in turn.
    ThreadGroup bridges("a closing session’s agents", own.size() + 1);
    for (auto& [id, a] : own)
      if (!bridges.spawn(id, [agent = a] { agent->bridge_shutdown(); })) a->bridge_shutdown();
    // The Studio stops beside them; when its thread can't start it stops here.
    auto self = s.weak_from_this().lock();
    if (!self || !bridges.spawn("studio", [self] { studio_stop(*self); })) studio_stop(s);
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
  Taken taken = [&] {
    // A session being closed already is out of the table: its own close tells the page.
    auto store = rt->store_lock();
    return take_one(*rt, store, id);
  }();
  if (taken.sessions.empty()) return;
  session_shutdown(*taken.sessions.front(), SessionState::Closed);
  taken.marks.reset();
  emit_session_event(rt, std::string(id), "closed");
}

Status session_discard(const std::shared_ptr<SessionRuntime>& rt, std::string_view id, std::string_view user_id) {
  std::filesystem::path folder;
  Taken taken = TRY(([&]() -> Result<Taken> {
    // A close or discard of the id under way ends first; then its folder is checked afresh.
    auto store = TRY(rt->store_lock_settled(id));
    folder = TRY(session_store_load(rt->data_dir(), id, user_id, std::nullopt)).first;
    Taken out = take_one(*rt, store, id);
    // Marked even when it wasn't open: nothing opens or renames it while its folder goes.
    if (!out.marks) out.marks.emplace(rt->closing_mark(store, {std::string(id)}));
    return out;
  }()));
  bool closed = !taken.sessions.empty();
  if (closed) session_shutdown(*taken.sessions.front(), SessionState::Closed);
  Status removed;
  // A preview left by an earlier run of this session's Studio ends before its folder goes.
  studio_leftover_cleanup(folder);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) removed = fail("io", ec.message());
  taken.marks.reset();
  // The page hears of the close even when the folder stayed.
  if (closed) emit_session_event(rt, std::string(id), "closed");
  if (!removed) return removed;
  emit_session_event(rt, std::string(id), "discarded");
  return {};
}

void sessions_close_all(const std::shared_ptr<SessionRuntime>& rt) {
  Taken taken = take_all(*rt);
  sessions_close_parallel(taken.sessions, SessionState::Closed);
  taken.marks.reset();
  for (const auto& s : taken.sessions) emit_session_event(rt, s->id, "closed");
}

void runtime_close_all_for_exit(const std::shared_ptr<SessionRuntime>& rt) {
  Taken taken = take_all(*rt);
  sessions_close_parallel(taken.sessions, SessionState::Quit);
  taken.marks.reset();
  // A close that began before the exit ends before it too, as far as its wait allows.
  (void)rt->store_lock_all_settled();
}

}  // namespace orvanta
