// One terminal agent: the program in its pseudo-terminal, the shared state its threads and the
// page's commands use, and the threads that read its output and watch for its end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sessions/agents/agent_env.h"

namespace orvanta {

namespace platform {
class Pty;
}

class OpenSession;

// The waits of the terminal machinery. One set per process; tests shorten them before starting
// agents.
struct TerminalTimings {
  std::chrono::milliseconds exit_poll{100};
  std::chrono::milliseconds reader_done_wait{500};
  // SIGKILL goes to what is left of the agent's process group this long after SIGHUP/SIGTERM.
  std::chrono::milliseconds kill_grace{1000};
  std::chrono::milliseconds trust_watch{60000};
  std::chrono::milliseconds trust_delay{900};
  std::chrono::milliseconds trust_enter_delay{300};
  std::chrono::milliseconds idle_quiet{3000};
  // Output reports: one taken within this gap of the last counts as streaming output, and then
  // waits up to `output_coalesce_wait` for reads to fill it.
  std::chrono::microseconds output_streaming_gap{2000};
  std::chrono::microseconds output_coalesce_wait{3000};
  // While output streams (from a large read on), the reader looks for
  // more output this long after each read before it waits in the kernel (see terminal.cpp).
  std::chrono::microseconds output_look{30};
  // Typing.
  std::chrono::milliseconds type_poll{100};
  std::chrono::milliseconds quiet_with_paste{1200};
  std::chrono::milliseconds quiet_without_paste{2500};
  std::chrono::milliseconds type_busy_limit{45000};
  std::chrono::milliseconds type_enter_delay{1000};
  std::chrono::milliseconds notice_first_wait{5000};
  std::chrono::milliseconds notice_deadline{120000};
  std::chrono::milliseconds notice_poll{250};
  std::chrono::milliseconds notice_echo_wait{2000};
  std::chrono::milliseconds notice_enter_delay{300};
};
TerminalTimings& terminal_timings();

inline constexpr std::size_t kOutputBufferBytes = 1048576;
inline constexpr std::uint64_t kScrollbackRewriteAfter = 4194304;
inline constexpr std::size_t kReadChunkBytes = 16384;
// What one output report (one `session://pty` event) carries at most, unless a single read is
// larger.
inline constexpr std::size_t kReportChunkBytes = 131072;

// How the process ended, as the exit watcher reports it.
struct TerminalExit {
  std::optional<std::uint32_t> code;  // none when a signal ended it or the status query failed
  bool success = false;
  bool by_app = false;
  // The conversation Claude Code was asked to resume, when it answered that it has none.
  std::optional<std::string> missing_conversation;
};

// How the reader and the exit watcher report to whoever started the terminal.
class TerminalEvents {
 public:
  virtual ~TerminalEvents() = default;
  virtual void output(std::uint64_t at, std::string_view bytes) = 0;
  virtual void changed() = 0;
  virtual void exited(const TerminalExit& info) = 0;
};

struct TerminalOutput {
  // The last at most 1 MiB, oldest first, is `buffer` from `head` on: dropped bytes leave the
  // front of the string in batches, so the end is always the newest output.
  std::string buffer;
  std::size_t head = 0;
  std::chrono::steady_clock::time_point last_output{};
  std::uint64_t total = 0;
  bool has_output = false;
};

struct AgentTerminal {
  std::string kind;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  std::timed_mutex writer_mu;  // one write and its flush
  // Under writer_mu: what a quick write left unwritten, written before any later write's bytes.
  std::string held_input;
  std::mutex control_mu;               // resizing
  std::shared_ptr<platform::Pty> pty;  // none in tests that build a terminal by hand

  mutable std::mutex output_mu;
  TerminalOutput output;

  mutable std::mutex input_mu;
  std::optional<std::chrono::steady_clock::time_point> last_input;

  std::atomic<std::uint64_t> write_count{0};
  std::mutex typing_mu;  // whoever types on the person's behalf holds it for a whole message
  std::atomic<bool> unsent_input{false};
  std::atomic<bool> bracketed_paste{false};
  std::atomic<bool> running{true};
  std::atomic<bool> stop_requested{false};
  // Set once the end has been reported (after `running` clears), so a shutdown that waits for it
  // knows the exit is in the record before the record is closed.
  std::atomic<bool> exit_reported{false};
};

// How long a write waits for the writer before it, and for a program that takes none of its input.
inline constexpr std::chrono::milliseconds kInputStallLimit{10000};

// Writes the bytes whole: fails with "not_running" "the agent is not running" once the process
// has ended, and with "timeout" when the writer before it or the program held it up past
// kInputStallLimit; otherwise stamps the last input, updates the unsent-input flag and answers
// the write's number (1 for the first).
Result<std::uint64_t> pty_write(AgentTerminal& t, std::string_view bytes);

// A short input written at once, for the thread that read it: `done` when the writer was free
// and the write is over (as pty_write answers); otherwise the write goes to pty_write on a thread
// that may wait, with the same bytes when `held` is false, and with none when the terminal took
// part of them and holds the rest for the next write.
struct QuickWrite {
  std::optional<Result<std::uint64_t>> done;
  bool held = false;
};
QuickWrite pty_write_now(AgentTerminal& t, std::string_view bytes);

// Output seen, 3 s without output, running, no unsent input, no input for 3 s.
bool terminal_is_idle(const AgentTerminal& t);

struct OutputSnapshot {
  std::string bytes;
  std::uint64_t total = 0;
};
OutputSnapshot output_ring_snapshot(const AgentTerminal& t);

// Rows and columns raised to at least 2 and 20. Nothing once the process has ended; "io" with
// the system's text when the size can't be set.
Status terminal_resize(AgentTerminal& t, std::uint16_t cols, std::uint16_t rows);

// Removes terminal escape sequences from decoded text.
std::string ansi_strip(std::string_view text);
// The last position of an 8-byte pattern.
std::optional<std::size_t> bytes_rfind8(std::string_view buffer, std::string_view pattern);

struct TerminalLaunch {
  std::string kind;  // a catalog id or "terminal"; "claude" watches for the folder-trust prompt
  std::filesystem::path program;
  std::vector<std::string> args;
  // Set in order over this process's environment minus the variables agents never inherit.
  EnvPairs env;
  std::filesystem::path cwd;
  std::uint16_t cols = 100;
  std::uint16_t rows = 30;
  std::filesystem::path scrollback;  // its folder is created; the file is truncated
  // Claude Code's conversation passed with "--resume": the end reports whether the program
  // refused it for want of such a conversation.
  std::optional<std::string> resumed_conversation;
};

// Whether the last of the output shows Claude Code's refusal to resume the conversation `id`
// ("No conversation found with session ID: <id>"), however the terminal wrapped or coloured it.
bool conversation_refused(std::string_view output, std::string_view id);

// Opens the pseudo-terminal (sizes raised to their minimums), starts the program in a process
// group of its own, creates the scrollback file and starts the reader and the exit watcher.
// Fails with "io" and the system's text when the terminal or the process can't be started.
Result<std::shared_ptr<AgentTerminal>> terminal_start(const TerminalLaunch& launch,
                                                      std::shared_ptr<TerminalEvents> events);

// The `session://pty` payload's members other than the output, {agentId, at, sessionId}, as
// compact JSON; the output goes beside it as "data" (`EventSink::emit_bytes`). None when an id
// can't be written (not UTF-8).
std::optional<std::string> pty_payload_head(const std::string& session_id, const std::string& agent_id,
                                            std::uint64_t at);
// The whole payload as outlets of text get it: the head with "data", the output as padded Base64.
std::optional<std::string> pty_payload_text(const std::string& session_id, const std::string& agent_id,
                                            std::uint64_t at, std::string_view bytes);

// The reporting of a session's agent: `session://pty`, agent events, the token dropped and
// `lastExit` recorded at the end. Does nothing once the session is gone.
std::shared_ptr<TerminalEvents> session_terminal_events(const std::shared_ptr<OpenSession>& session,
                                                        std::string agent_id, std::string token);

}  // namespace orvanta
