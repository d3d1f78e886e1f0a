#include "sessions/agents/terminal.h"

#include <signal.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <thread>

#include "app/events.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/thread_group.h"
#include "platform/process.h"
#include "platform/pty.h"
#include "platform/search_path.h"
#include "sessions/agents/agent_view.h"
#include "sessions/agents/scrollback.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TerminalTimings& terminal_timings() {
  static TerminalTimings timings;
  return timings;
}

namespace {

// The threads of every terminal of this process: each terminal's exit watcher (which joins its
// terminal's reader) and the short trust-prompt answers. Finished ones are joined whenever a new
// one starts; at exit the group's stop asks every terminal to stop, and the rest are joined
// within a limit longer than a terminal takes to end (its kill grace, twice, and the reader).
constexpr std::size_t kTerminalThreads = 1024;
constexpr std::chrono::seconds kTerminalJoinLimit{30};

class TerminalThreads {
 public:
  static TerminalThreads& global() {
    terminal_timings();  // outlives this group, whose threads read it
    static TerminalThreads threads;
    return threads;
  }

  // Refused once the process is ending or past the cap; the body isn't run then.
  Status start(std::string name, std::weak_ptr<AgentTerminal> term, std::function<void()> body) {
    return group.spawn(std::move(name), [term = std::move(term), body = std::move(body)](std::stop_token stop) {
      std::stop_callback stop_terminal(stop, [&term] {
        if (auto t = term.lock()) t->stop_requested.store(true);
      });
      body();
    });
  }

 private:
  ThreadGroup group{"the terminals", kTerminalThreads, kTerminalJoinLimit};
};

struct DoneSignal {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  void set() {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
  void wait_for(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, d, [&] { return done; });
  }
};

bool submits(unsigned char b) { return b == 3 || b == 10 || b == 13 || b == 21; }

void update_unsent(AgentTerminal& t, std::string_view bytes) {
  if (bytes.empty()) return;
  const auto first = static_cast<unsigned char>(bytes.front());
  const auto last = static_cast<unsigned char>(bytes.back());
  if (bytes.size() == 1 && first < 32) {
    if (submits(first)) t.unsent_input.store(false);
    return;
  }
  if (bytes.size() >= 2 && first == 0x1b) {
    if (submits(last))
      t.unsent_input.store(false);
    else if (bytes.size() >= 6 && bytes.starts_with("\x1b[200~"))
      t.unsent_input.store(true);
    return;
  }
  t.unsent_input.store(!submits(last));
}

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t utf8_len(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

// Text as the watches compare it: escapes removed, no white space, lower case.
void fold_into(std::string& into, std::string_view chunk) {
  std::string text = ansi_strip(utf8_lossy(chunk));
  std::size_t i = 0;
  while (i < text.size()) {
    UChar32 c = 0;
    int32_t at = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(at);
    if (c < 0 || u_isUWhiteSpace(c)) continue;
    c = u_tolower(c);
    char buf[4];
    int32_t n = 0;
    UBool err = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, c, err);
    if (!err) into.append(buf, static_cast<std::size_t>(n));
  }
}

// The trust prompt's text as the watch keeps it: folded, and only its last few thousand bytes.
void append_folded(std::string& into, std::string_view chunk) {
  fold_into(into, chunk);
  if (into.size() > 8000) {
    std::size_t cut = into.size() - 4000;
    while (cut < into.size() && (static_cast<unsigned char>(into[cut]) & 0xC0) == 0x80) ++cut;
    into.erase(0, cut);
  }
}

// The keys that accept the folder-trust prompt, once it shows with the trust option selected or
// with "no, exit" selected just above it.
std::optional<std::string> trust_answer(std::string_view text) {
  static constexpr std::string_view mark = "\xE2\x9D\xAF";
  static constexpr std::string_view trust = "yes,itrustthisfolder";
  auto pos = text.rfind(trust);
  if (pos == std::string_view::npos) return std::nullopt;
  if (pos >= 3 && text.substr(pos - 3, 3) == mark) return std::string("\r");
  if (pos >= 10 && text.substr(pos - 10, 3) == mark && text.substr(pos - 7, 7) == "no,exit")
    return std::string("\x1b[B\r");
  return std::nullopt;
}

void type_trust_answer(const std::shared_ptr<AgentTerminal>& t, const std::string& answer) {
  const auto& tm = terminal_timings();
  std::lock_guard typing(t->typing_mu);
  std::this_thread::sleep_for(tm.trust_delay);
  if (answer.size() > 1 && answer.back() == '\r') {
    (void)pty_write(*t, std::string_view(answer).substr(0, answer.size() - 1));
    std::this_thread::sleep_for(tm.trust_enter_delay);
    (void)pty_write(*t, "\r");
  } else {
    (void)pty_write(*t, answer);
  }
}

struct Reader {
  std::shared_ptr<AgentTerminal> t;
  std::shared_ptr<platform::Pty> pty;
  std::shared_ptr<TerminalEvents> events;
  std::unique_ptr<ScrollbackWriter> scrollback;  // none when the run has no scrollback file
  std::shared_ptr<DoneSignal> done;

  // Output read but not yet handled. While output flows the reading thread only reads, so the
  // program's writes rarely wait on the terminal's small buffer; the handling thread reports in
  // order. Reads are
  // added to the last block while it has room for a report, so the handling thread takes a whole
  // report by moving one string, and is woken once per block rather than once per read. Bounded:
  // the reader waits while this much is waiting.
  static constexpr std::size_t kPendingLimit = 1048576;
  // A report at least this large, followed closely by more output, means the output streams.
  static constexpr std::size_t kStreamingReportBytes = 2048;
  // A read at least this large means the program is writing still: from it on, the reader looks
  // for the next output for a moment after each read before waiting.
  static constexpr std::size_t kStreamingReadBytes = 2048;
  // How far below the reader's the handling thread's priority is (nice values).
  static constexpr int kHandlingPriorityDrop = 10;
  std::mutex pending_mu;
  std::condition_variable pending_cv;  // both ways: a block begun or the end, room was made
  std::deque<std::string> pending;     // blocks of whole reads, each within kReportChunkBytes
  std::string spare;                   // a handled block's buffer, for the next block
  std::size_t pending_bytes = 0;
  bool read_ended = false;
  // A chunk is being handled, by the handling thread or (output after a quiet spell, a
  // keystroke's echo say, when nothing waits) by the reader itself, which spares the echo a
  // hand-over. One at a time, in the order read.
  bool handling = false;

  // While a program writes, the kernel hands its output to the terminal's reading side a few
  // KiB at a time (the reading side's buffer is that small). A read that finds that buffer empty
  // sleeps until the kernel has handed on the next piece, and the kernel then wakes the reader: on
  // a virtual machine those wake-ups, several per piece, cost more than the piece takes to copy,
  // and the program waits for them once the terminal's buffer is full. So from a large read on the
  // reader looks for the next piece without sleeping, for a few microseconds, and reads it as soon
  // as it is there; only when none comes does it wait in the kernel. Looking takes a processor, so
  // it is done only where other processors run the program and the kernel's hand-over.
  // Whether output came within the look.
  bool look_for_output() const {
    const auto until = Clock::now() + terminal_timings().output_look;
    while (pty->available() == 0)
      if (Clock::now() >= until) return false;
    return true;
  }

  // The reading thread: starts the handling thread, reads until the terminal ends, joins it.
  void run() {
    watch_trust = t->kind == "claude";
    const bool look = std::thread::hardware_concurrency() >= 4;
    // Output streams: a large read came and every look since found more. A look may find a piece
    // only partly handed on, and the small read that takes it keeps the stream going.
    bool streaming_reads = false;
    // Plain: the reader's partner on the same stream, joined by the reader before it returns.
    std::thread handler([this] { handle_all(); });
    std::string buf(kReadChunkBytes, '\0');
    for (;;) {
      std::size_t got = 0;
      // A read without waiting comes first: on an emptied terminal it waits for the kernel's
      // pending input work itself, which while output streams has mostly brought more, so the
      // poll (which waits for that work too) is needed only when it found nothing. Once the
      // agent is reported ended only the waiting read is used: it sees the watcher's wake-up.
      auto r = platform::PtyRead::Again;
      if (t->running.load(std::memory_order_relaxed)) r = pty->read(buf.data(), buf.size(), got, 0);
      if (r == platform::PtyRead::Again) r = pty->read(buf.data(), buf.size(), got, -1);
      if (r == platform::PtyRead::End) break;
      if (r == platform::PtyRead::Again) continue;
      bool begun = false;
      bool here = false;
      {
        std::unique_lock lock(pending_mu);
        pending_cv.wait(lock, [&] { return pending_bytes < kPendingLimit; });
        // Only after a quiet spell: while output flows, reads wait for the handling thread,
        // which gathers them into larger reports.
        const auto now = Clock::now();
        here =
            pending.empty() && !handling && (!last_take || now - *last_take >= terminal_timings().output_streaming_gap);
        if (here)
          handling = true;
        else if (pending.empty() || pending.back().size() + got > kReportChunkBytes) {
          std::string block;
          block.swap(spare);
          block.clear();
          if (block.capacity() < kReportChunkBytes) block.reserve(kReportChunkBytes);
          pending.push_back(std::move(block));
          // The handling thread waits for a first block, or while streaming for a second.
          begun = pending.size() <= 2;
        }
        if (!here) {
          pending.back().append(buf.data(), got);
          pending_bytes += got;
        }
      }
      if (begun) pending_cv.notify_all();
      if (here)
        streaming_reads = false;
      else if (got >= kStreamingReadBytes)
        streaming_reads = true;
      if (look && streaming_reads) streaming_reads = look_for_output();
      if (here) {
        handle(std::string_view(buf.data(), got));
        std::lock_guard lock(pending_mu);
        handling = false;
        last_take = Clock::now();
        last_size = got;
      }
    }
    {
      std::lock_guard lock(pending_mu);
      read_ended = true;
    }
    pending_cv.notify_all();
    handler.join();
  }

  std::optional<Clock::time_point> last_take;  // none before the first report
  std::size_t last_size = 0;

  // Moves the first block into `chunk`, keeping the chunk's old buffer for the reader's next
  // block; tells the reader when that made room. Under `pending_mu`.
  void take_front(std::string& chunk) {
    const bool was_full = pending_bytes >= kPendingLimit;
    chunk.clear();
    chunk.swap(pending.front());
    pending_bytes -= chunk.size();
    if (pending.front().capacity() > spare.capacity()) spare.swap(pending.front());
    pending.pop_front();
    if (was_full && pending_bytes < kPendingLimit) pending_cv.notify_all();
  }

  // Takes what has been read as one report of whole reads (at least one read); false once the
  // terminal has ended and everything was taken. While output streams (the last report was large
  // and taken a moment ago) a report waits a little for its block to fill: the page then handles
  // a few large events instead of thousands of small ones, each with its own costs on every side.
  // Output after a pause or after small pieces, a keystroke's echo say, goes out at once.
  // The last report was large and taken a moment ago. Under `pending_mu`.
  bool streaming(Clock::time_point now) const {
    return last_take && now - *last_take < terminal_timings().output_streaming_gap &&
           last_size >= kStreamingReportBytes;
  }

  bool take_chunk(std::string& chunk) {
    const auto& tm = terminal_timings();
    std::unique_lock lock(pending_mu);
    pending_cv.wait(lock, [&] { return !pending.empty() || read_ended; });
    if (pending.empty()) return false;
    const auto now = Clock::now();
    // The block is full once the reader has begun the next one (the next read didn't fit).
    if (streaming(now))
      pending_cv.wait_until(lock, now + tm.output_coalesce_wait, [&] { return pending.size() > 1 || read_ended; });
    take_front(chunk);
    handling = true;
    last_take = Clock::now();
    last_size = chunk.size();
    return true;
  }

  // Each chunk in the order read: paste mode, the output ring, the reports, the scrollback (handed
  // to its own thread) and the trust watch. The done signal follows the last output's report and
  // the scrollback's last write.
  void handle_all() {
    // Reports are bulk work; the reader is what keeps the program from waiting on the terminal's
    // small buffer. Where the two meet on one processor, the reader goes first.
    platform::lower_this_thread_priority(kHandlingPriorityDrop);
    std::string buf;
    while (take_chunk(buf)) {
      handle(buf);
      std::lock_guard lock(pending_mu);
      handling = false;
    }
    // What the file holds at the end is all there before the end is reported.
    if (scrollback) scrollback->finish();
    done->set();
  }

  bool watch_trust = false;  // set before the reading begins
  std::string prompt_text;

  void handle(std::string_view chunk) {
    const auto& tm = terminal_timings();
    const std::size_t got = chunk.size();
    auto on = bytes_rfind8(chunk, "\x1b[?2004h");
    auto off = bytes_rfind8(chunk, "\x1b[?2004l");
    // The later switch of the chunk is the program's current mode.
    if (on && !(off && *off > *on))
      t->bracketed_paste.store(true);
    else if (off)
      t->bracketed_paste.store(false);

    std::uint64_t at = 0;
    bool first = false;
    {
      std::lock_guard lock(t->output_mu);
      auto& o = t->output;
      at = o.total;
      o.total += got;
      o.last_output = Clock::now();
      o.buffer.append(chunk);
      std::size_t live = o.buffer.size() - o.head;
      if (live > kOutputBufferBytes) o.head += live - kOutputBufferBytes;
      // Dropped bytes leave the string only once they are as many as the kept ones, so each
      // byte is moved about once.
      if (o.head >= kOutputBufferBytes) {
        o.buffer.erase(0, o.head);
        o.head = 0;
      }
      first = !o.has_output;
      o.has_output = true;
    }

    if (first) events->changed();
    events->output(at, chunk);
    if (scrollback) scrollback->add(chunk);

    if (watch_trust) {
      if (Clock::now() - t->started >= tm.trust_watch) {
        watch_trust = false;
        prompt_text.clear();
        prompt_text.shrink_to_fit();
      } else {
        append_folded(prompt_text, chunk);
        if (auto answer = trust_answer(prompt_text)) {
          watch_trust = false;
          (void)TerminalThreads::global().start("trust answer", t, [t = t, a = *answer] { type_trust_answer(t, a); });
        }
      }
    }
  }
};

struct Watcher {
  std::shared_ptr<AgentTerminal> t;
  std::shared_ptr<platform::Pty> pty;
  std::shared_ptr<TerminalEvents> events;
  std::shared_ptr<DoneSignal> done;
  std::thread reader;
  std::optional<std::string> resumed_conversation;

  // SIGHUP and SIGTERM to the agent's whole session at once, SIGKILL to what is left after the
  // grace; everything the agent started goes with it.
  struct Ending {
    bool signalled = false;
    bool killed = false;
    Clock::time_point kill_at{};
  };
  void end_step(Ending& e) {
    const auto& tm = terminal_timings();
    if (!e.signalled) {
      pty->signal_session(SIGHUP);
      pty->signal_session(SIGTERM);
      pty->signal_session(SIGCONT);  // a stopped job can't act on its signals
      e.signalled = true;
      e.kill_at = Clock::now() + tm.kill_grace;
    } else if (!e.killed && Clock::now() >= e.kill_at) {
      pty->signal_session(SIGKILL);
      e.killed = true;
    }
  }

  void run() {
    const auto& tm = terminal_timings();
    Ending ending;
    std::optional<platform::PtyExit> status;
    bool query_failed = false;
    for (;;) {
      auto st = pty->exit_status();
      if (!st) {
        query_failed = true;
        break;
      }
      if (*st) {
        status = **st;
        break;
      }
      if (t->stop_requested.load()) end_step(ending);
      std::this_thread::sleep_for(tm.exit_poll);
    }
    pty->mark_ended();

    // What the agent left behind in its terminal session ends with it: the terminal is gone.
    if (!query_failed && pty->session_has_others()) {
      auto limit = Clock::now() + tm.kill_grace * 2 + std::chrono::seconds(1);
      while (pty->session_has_others() && Clock::now() < limit) {
        end_step(ending);
        std::this_thread::sleep_for(std::min(tm.exit_poll, std::chrono::milliseconds(50)));
      }
    }
    pty->reap();

    done->wait_for(tm.reader_done_wait);
    TerminalExit info;
    if (status && status->code) info.code = *status->code;
    info.success = info.code && *info.code == 0;
    info.by_app = t->stop_requested.load();
    if (resumed_conversation && conversation_refused(output_ring_snapshot(*t).bytes, *resumed_conversation))
      info.missing_conversation = resumed_conversation;
    t->running.store(false);
    events->exited(info);
    t->exit_reported.store(true);

    pty->wake();  // output of processes that left the session no longer matters
    if (reader.joinable()) reader.join();

    // The output buffer serves replays from here on; the terminal's descriptors go now rather
    // than when the agent leaves its session's table, which may hold ended agents for a long
    // time. Writes and resizes are held off by their locks and find the agent ended.
    std::scoped_lock lock(t->writer_mu, t->control_mu);
    pty->close_terminal();
  }
};

}  // namespace

namespace {

// Input on its way: the time of the last input and whether a line is left unsent.
void note_input(AgentTerminal& t, std::string_view bytes) {
  {
    std::lock_guard lock(t.input_mu);
    t.last_input = Clock::now();
  }
  update_unsent(t, bytes);
}

}  // namespace

Result<std::uint64_t> pty_write(AgentTerminal& t, std::string_view bytes) {
  if (!t.running.load()) return fail("not_running", "the agent is not running");
  note_input(t, bytes);
  // A program that stops reading its input must not hold every writer (and the page's
  // connection behind each) for ever: the wait for the writer and for room each have a limit.
  std::unique_lock lock(t.writer_mu, std::defer_lock);
  if (!lock.try_lock_for(kInputStallLimit))
    return fail("timeout",
                "the agent took none of its input for " + std::to_string(kInputStallLimit.count() / 1000) + " seconds");
  // Asked again under the lock: the exit watcher closes the terminal under it once the end is in.
  if (!t.running.load()) return fail("not_running", "the agent is not running");
  if (!t.held_input.empty()) {
    std::string held = std::move(t.held_input);
    t.held_input.clear();
    if (t.pty) TRY(t.pty->write_all(held, kInputStallLimit));
  }
  // Nothing to write (or only the rest of a quick write, counted then): no new write.
  if (bytes.empty()) return t.write_count.load();
  std::uint64_t n = t.write_count.fetch_add(1);
  if (t.pty) TRY(t.pty->write_all(bytes, kInputStallLimit));
  return n + 1;
}

QuickWrite pty_write_now(AgentTerminal& t, std::string_view bytes) {
  if (!t.running.load()) return {fail("not_running", "the agent is not running")};
  std::unique_lock lock(t.writer_mu, std::try_to_lock);
  if (!lock.owns_lock() || !t.held_input.empty() || !t.running.load() || !t.pty) return {};
  auto took = t.pty->write_some(bytes);
  if (took && *took == 0) return {};
  note_input(t, bytes);
  std::uint64_t n = t.write_count.fetch_add(1) + 1;
  if (!took) return {std::unexpected(took.error())};
  if (*took == bytes.size()) return {n};
  t.held_input.assign(bytes.substr(*took));
  return {std::nullopt, true};
}

bool terminal_is_idle(const AgentTerminal& t) {
  const auto quiet = terminal_timings().idle_quiet;
  const auto now = Clock::now();
  {
    std::lock_guard lock(t.output_mu);
    if (!t.output.has_output || now - t.output.last_output < quiet) return false;
  }
  if (!t.running.load() || t.unsent_input.load()) return false;
  std::lock_guard lock(t.input_mu);
  return !t.last_input || now - *t.last_input >= quiet;
}

OutputSnapshot output_ring_snapshot(const AgentTerminal& t) {
  std::lock_guard lock(t.output_mu);
  return OutputSnapshot{t.output.buffer.substr(t.output.head), t.output.total};
}

Status terminal_resize(AgentTerminal& t, std::uint16_t cols, std::uint16_t rows) {
  if (!t.running.load()) return {};
  std::lock_guard lock(t.control_mu);
  if (!t.pty || !t.running.load()) return {};
  auto r = t.pty->resize(cols, rows);
  if (!r) return fail("io", r.error().message);
  return {};
}

std::string ansi_strip(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\x1b') {
      out.push_back(s[i++]);
      continue;
    }
    if (i + 1 >= s.size()) break;  // a trailing ESC goes
    char kind = s[i + 1];
    if (kind == ']') {
      std::size_t j = i + 2;
      while (j < s.size() && s[j] != '\x07' && s[j] != '\x1b') ++j;
      if (j >= s.size())
        i = j;
      else if (s[j] == '\x07')
        i = j + 1;
      else if (j + 1 < s.size())
        i = j + 1 + utf8_len(static_cast<unsigned char>(s[j + 1]));
      else
        i = j + 1;
    } else if (kind == '[') {
      std::size_t j = i + 2;
      while (j < s.size() && !(s[j] >= 64 && s[j] <= 126)) ++j;
      i = j < s.size() ? j + 1 : j;
    } else {
      i = i + 1 + utf8_len(static_cast<unsigned char>(kind));
    }
    i = std::min(i, s.size());
  }
  return out;
}

std::optional<std::size_t> bytes_rfind8(std::string_view buffer, std::string_view pattern) {
  if (pattern.size() != 8 || buffer.size() < 8) return std::nullopt;
  // Candidates are the places of the first byte, found from the end at memrchr's pace.
  std::size_t end = buffer.size() - 8 + 1;
  while (end > 0) {
    const void* hit = ::memrchr(buffer.data(), pattern[0], end);
    if (!hit) break;
    auto i = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer.data());
    if (std::memcmp(buffer.data() + i, pattern.data(), 8) == 0) return i;
    end = i;
  }
  return std::nullopt;
}

bool conversation_refused(std::string_view output, std::string_view id) {
  // The refusal is the program's last words: the tail is enough, whatever ran before it.
  static constexpr std::size_t kTail = 16384;
  if (output.size() > kTail) output.remove_prefix(output.size() - kTail);
  std::string text, needle;
  fold_into(text, output);
  fold_into(needle, "No conversation found with session ID: ");
  fold_into(needle, id);
  return text.find(needle) != std::string::npos;
}

std::optional<std::string> pty_payload_head(const std::string& session_id, const std::string& agent_id,
                                            std::uint64_t at) {
  try {
    return Json{{"agentId", agent_id}, {"at", at}, {"sessionId", session_id}}.dump();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvanta: the output of agent %s wasn't reported: its ids can't be written: %s\n",
                 utf8_lossy(agent_id).c_str(), e.what());
    return std::nullopt;
  }
}

std::optional<std::string> pty_payload_text(const std::string& session_id, const std::string& agent_id,
                                            std::uint64_t at, std::string_view bytes) {
  auto head = pty_payload_head(session_id, agent_id, at);
  if (!head) return std::nullopt;
  return bytes_payload_text(*head, bytes);
}

Result<std::shared_ptr<AgentTerminal>> terminal_start(const TerminalLaunch& launch,
                                                      std::shared_ptr<TerminalEvents> events) {
  platform::PtySpec spec;
  spec.program = launch.program;
  spec.args = launch.args;
  spec.env = platform::environment_with(launch.env, platform::agent_env_scrubbed);
  spec.cwd = launch.cwd;
  spec.cols = std::max<std::uint16_t>(launch.cols, 20);
  spec.rows = std::max<std::uint16_t>(launch.rows, 2);

  if (!launch.scrollback.empty()) {
    std::error_code ec;
    fs::create_directories(launch.scrollback.parent_path(), ec);
    if (ec) return fail("io", ec.message());
  }
  auto pty = TRY(platform::Pty::spawn(spec));
  std::unique_ptr<ScrollbackLog> log;
  if (!launch.scrollback.empty())
    log = ScrollbackLog::create(launch.scrollback, ScrollbackLimits{kOutputBufferBytes, kScrollbackRewriteAfter});

  auto t = std::make_shared<AgentTerminal>();
  t->kind = launch.kind;
  t->started = Clock::now();
  t->output.last_output = t->started;
  t->pty = pty;

  auto done = std::make_shared<DoneSignal>();
  auto reader = std::make_shared<Reader>();
  reader->t = t;
  reader->pty = pty;
  reader->events = events;
  if (log) reader->scrollback = std::make_unique<ScrollbackWriter>(std::move(log));
  reader->done = done;
  auto watcher = std::make_shared<Watcher>(Watcher{t, pty, events, done, {}, launch.resumed_conversation});
  watcher->reader = std::thread([reader] { reader->run(); });
  if (auto started = TerminalThreads::global().start("terminal watcher", t, [watcher] { watcher->run(); }); !started) {
    // Nobody will watch it: it ends here, and its reader with it.
    pty->signal_session(SIGKILL);
    pty->wake();
    watcher->reader.join();
    pty->reap();
    if (std::string_view(started.error().code) == "shutting_down") return fail("io", "The app is shutting down.");
    return fail("busy", started.error().message);
  }
  return t;
}

namespace {

class SessionTerminalEvents final : public TerminalEvents {
 public:
  SessionTerminalEvents(std::weak_ptr<OpenSession> s, std::string agent, std::string tok)
      : session(std::move(s)), agent_id(std::move(agent)), token(std::move(tok)) {}

  void output(std::uint64_t at, std::string_view bytes) override {
    auto s = session.lock();
    if (!s) return;
    auto rt = s->runtime.lock();
    if (!rt) return;
    if (auto head = pty_payload_head(s->id, agent_id, at)) rt->sink().emit_bytes("session://pty", *head, bytes);
  }

  void changed() override {
    auto s = session.lock();
    if (!s) return;
    if (running(*s)) agent_event_emit(*s, agent_id);
  }

  void exited(const TerminalExit& info) override {
    auto s = session.lock();
    if (!s) return;
    agent_token_revoke(*s, token);
    // A quick restart has put a new terminal in the table: its start owns the record now.
    if (running(*s)) return;
    s->with_record([&](SessionMeta& meta) {
      for (auto& a : meta.agents) {
        if (a.id != agent_id) continue;
        a.last_exit = ExitInfo{info.code, info.success, info.by_app, unix_now_ms()};
        // Claude Code has no such conversation: it isn't offered for resuming again, and the
        // next start begins a new one.
        if (info.missing_conversation && a.claude_session_id == info.missing_conversation) a.claude_session_id.reset();
        // Nobody waits on an exit record; a failed write is logged and the next save catches up.
        (void)session_save(*s, meta);
        break;
      }
    });
    agent_event_emit(*s, agent_id);
  }

 private:
  bool running(const OpenSession& s) const {
    auto t = s.terminal(agent_id);
    return t && t->running.load();
  }

  std::weak_ptr<OpenSession> session;
  std::string agent_id;
  std::string token;
};

}  // namespace

std::shared_ptr<TerminalEvents> session_terminal_events(const std::shared_ptr<OpenSession>& session,
                                                        std::string agent_id, std::string token) {
  return std::make_shared<SessionTerminalEvents>(session, std::move(agent_id), std::move(token));
}

}  // namespace orvanta
