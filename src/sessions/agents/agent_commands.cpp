#include "sessions/agents/agent_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/base64.h"
#include "sessions/agents/agent_env.h"
#include "sessions/agents/terminal.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

namespace fs = std::filesystem;

AppError not_running() { return AppError{"not_running", "This agent isn't running."}; }

std::shared_ptr<AgentTerminal> terminal_of(const OpenSession& s, const std::string& agent_id) {
  return s.terminal(agent_id);
}

// The last `cap` bytes of the file; empty when it is missing or can't be read.
std::string file_tail(const fs::path& path, std::size_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    auto size = static_cast<std::size_t>(st.st_size);
    auto from = size > cap ? size - cap : 0;
    out.resize(size - from);
    std::size_t got = 0;
    while (got < out.size()) {
      ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
  }
  ::close(fd);
  return out;
}

}  // namespace

Status agent_stop(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                  const std::string& agent_id) {
  auto s = TRY(session_lookup_open(rt, session_id));
  if (auto t = terminal_of(*s, agent_id)) t->stop_requested.store(true);
  // Stopping an orvanta agent stops its current turn; the agent itself stays up for the next
  // message.
  if (auto runtime = s->runtime.lock())
    if (auto chat = runtime->chat_link()) TRY(chat->agent_abort(*s, agent_id));
  return {};
}

Status agent_write(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                   const std::string& agent_id, const std::string& data) {
  auto s = TRY(session_lookup_open(rt, session_id));
  auto t = terminal_of(*s, agent_id);
  if (!t) return std::unexpected(not_running());
  if (auto written = pty_write(*t, data); !written) {
    if (written.error().code == std::string_view("timeout"))
      return fail("timeout", "This agent isn’t taking input; what was typed may not all have arrived.");
    return std::unexpected(not_running());
  }
  return {};
}

std::optional<Status> agent_write_now(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                                      const std::string& agent_id, std::string& data) {
  auto s = session_lookup_open(rt, session_id);
  if (!s) return std::unexpected(s.error());
  auto t = terminal_of(**s, agent_id);
  if (!t) return std::unexpected(not_running());
  auto quick = pty_write_now(*t, data);
  if (quick.held) data.clear();
  if (!quick.done) return std::nullopt;
  if (!*quick.done) return std::unexpected(not_running());
  return Status{};
}

Status agent_resize(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                    const std::string& agent_id, std::uint16_t cols, std::uint16_t rows) {
  auto s = TRY(session_lookup_open(rt, session_id));
  auto t = terminal_of(*s, agent_id);
  if (!t) return std::unexpected(not_running());
  return terminal_resize(*t, cols, rows);
}

Result<Json> agent_attach(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                          const std::string& agent_id) {
  auto s = TRY(session_lookup_open(rt, session_id));
  if (auto t = terminal_of(*s, agent_id)) {
    bool running = t->running.load();
    auto snap = output_ring_snapshot(*t);
    return Json{{"data", base64_encode(snap.bytes)}, {"end", snap.total}, {"running", running}};
  }
  // Only ids of the form agents are given name files: any other id could reach outside the
  // session folder, so it has nothing to replay.
  std::string replay;
  if (agent_id_valid(agent_id)) replay = file_tail(scrollback_path(s->dir, agent_id), kOutputBufferBytes);
  return Json{{"data", base64_encode(replay)}, {"end", 0}, {"running", false}};
}

Status agent_remove(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                    const std::string& agent_id) {
  auto s = TRY(session_lookup_open(rt, session_id));

  // Under the shutdown lock, once a start of the agent under way has ended, the agent leaves the
  // tables and the record, so no start sees it half gone; it is stopped and its files removed
  // after the lock.
  std::shared_ptr<AgentTerminal> term;
  std::shared_ptr<OwnAgent> own;
  Status saved = s->with_shutdown_lock_after_start(agent_id, [&] {
    term = s->terminal_take(agent_id);
    own = s->own_agent_take(agent_id);
    agent_tokens_revoke_all(*s, agent_id);
    return s->with_record([&](SessionMeta& meta) {
      std::erase_if(meta.agents, [&](const AgentMeta& a) { return a.id == agent_id; });
      std::erase_if(meta.held, [&](const HeldMessage& h) { return h.agent_id == agent_id; });
      // The agent is gone either way; a failed write is told to the person once the removal is
      // done, since the file still lists the agent.
      return session_save(*s, meta);
    });
  });

  if (term) term->stop_requested.store(true);
  // Detaches its chat: the bridge is shut down under the chat's lifecycle lock.
  if (own) own->bridge_shutdown();

  if (agent_id_valid(agent_id)) {
    std::error_code ec;
    fs::remove(scrollback_path(s->dir, agent_id), ec);
    fs::remove_all(agent_state_dir(s->dir, agent_id), ec);
  }
  runtime_emit(s->runtime, "session://agent", Json{{"removed", agent_id}, {"sessionId", s->id}});
  return saved;
}

}  // namespace orvanta
