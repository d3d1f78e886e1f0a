#include "sessions/agents/typing.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/random.h"
#include "base/text.h"
#include "base/thread_group.h"
#include "sessions/agents/agent_view.h"
#include "sessions/agents/answers_text.h"
#include "sessions/agents/terminal.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

using Clock = std::chrono::steady_clock;

// Set while the owner of the typing threads asks them to give up.
std::atomic<bool> g_stopping{false};

// Sleeps in short steps so that a join never waits for a whole delay.
void nap(std::chrono::milliseconds total) {
  auto until = Clock::now() + total;
  for (;;) {
    auto now = Clock::now();
    if (now >= until || g_stopping.load()) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
}

bool process_live(const AgentTerminal& t) { return t.running.load() && !t.stop_requested.load() && !g_stopping.load(); }

bool is_busy(const AppError& e) { return std::string_view(e.code) == "busy"; }

bool keep_delivering(const AgentTerminal& t, const OpenSession& s) { return process_live(t) && !s.closing.load(); }

// Output seen, and none for the quiet time that fits the program's paste mode.
bool output_quiet(const AgentTerminal& t, Clock::time_point now) {
  const auto& tm = terminal_timings();
  auto quiet = t.bracketed_paste.load() ? tm.quiet_with_paste : tm.quiet_without_paste;
  std::lock_guard lock(t.output_mu);
  return t.output.has_output && now - t.output.last_output >= quiet;
}

// Decoded with replacement, escape sequences removed, every White_Space character dropped.
std::string echo_text(std::string_view bytes) {
  std::string text = ansi_strip(utf8_lossy(bytes));
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  auto len = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < len) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return out;
}

// The output that arrived after `before` bytes had been read, as far as the buffer still holds it.
std::string output_since(const AgentTerminal& t, std::uint64_t before) {
  OutputSnapshot snap = output_ring_snapshot(t);
  if (snap.total <= before) return {};
  std::uint64_t fresh = snap.total - before;
  if (fresh >= snap.bytes.size()) return snap.bytes;
  return snap.bytes.substr(snap.bytes.size() - static_cast<std::size_t>(fresh));
}

std::optional<HeldMessage> first_held(const OpenSession& s, std::string_view agent_id) {
  return s.with_record([&](const SessionMeta& meta) -> std::optional<HeldMessage> {
    for (const auto& h : meta.held)
      if (h.agent_id == agent_id) return h;
    return std::nullopt;
  });
}

// The text a held message stands for: the answers of its view's form when the form is answered,
// else its own text.
std::string held_text(const OpenSession& s, const HeldMessage& held, bool multi_line) {
  return s.with_record([&](const SessionMeta& meta) {
    auto view = held_view_lookup(meta, held);
    if (view && view->form && view->answer)
      return questions_answers_text(view->name, *view->form, *view->answer, multi_line);
    return held.text;
  });
}

// Takes the held message out of the record; marks its view sent. Answers the changed view.
std::optional<ViewMeta> held_delivered(OpenSession& s, const HeldMessage& held) {
  return s.with_record([&](SessionMeta& meta) {
    std::optional<ViewMeta> changed;
    std::erase_if(meta.held, [&](const HeldMessage& h) { return h.id == held.id; });
    if (held.view_id)
      for (auto& v : meta.views)
        if (v.id == *held.view_id) {
          v.delivery = "sent";
          changed = v;
          break;
        }
    // The message is delivered either way; a failed write is logged and the next save catches up.
    (void)session_save(s, meta);
    return changed;
  });
}

// Threads that type on an agent's behalf: a few per agent at most, so the cap only stops a
// runaway. Joined at exit after `g_stopping` has told them to give up.
constexpr std::size_t kTypingThreads = 256;

ThreadGroup& typing_threads() {
  static ThreadGroup group("typing", kTypingThreads);
  return group;
}

}  // namespace

Result<bool> agent_type_text(AgentTerminal& t, std::string_view text) {
  return agent_type_rendered(t, [text](bool) { return std::string(text); });
}

Result<bool> agent_type_rendered(AgentTerminal& t, const std::function<std::string(bool paste)>& render) {
  if (t.kind == "terminal") return fail("usage", "Nothing is typed into a shell: it would run the text.");
  const auto& tm = terminal_timings();
  std::lock_guard typing(t.typing_mu);
  auto begun = Clock::now();
  for (;;) {
    if (!process_live(t)) return fail("not_running", "the agent is not running");
    auto now = Clock::now();
    if (output_quiet(t, now)) break;
    if (now - begun >= tm.type_busy_limit) {
      // Text typed into a program that is still printing lands in whatever it is doing; one that
      // has printed nothing at all may well be waiting for input, so it gets the text.
      std::lock_guard lock(t.output_mu);
      if (t.output.has_output)
        return fail("busy", "The agent is busy: its output hasn't gone quiet, so nothing was typed.");
      break;
    }
    std::this_thread::sleep_for(tm.type_poll);
  }
  bool paste = t.bracketed_paste.load();
  std::string clean = sanitize_text(render(paste), paste);
  TRY(pty_write(t, paste ? "\x1b[200~" + clean + "\x1b[201~" : clean));
  nap(tm.type_enter_delay);
  TRY(pty_write(t, "\r"));
  return paste;
}

void agent_type_message(std::string key, std::string text, std::shared_ptr<OpenSession> session,
                        std::shared_ptr<AgentTerminal> t) {
  if (!session || !t || t->kind == "terminal") return;
  const auto& tm = terminal_timings();
  nap(tm.notice_first_wait);
  if (session->job_marked(key)) return;
  auto deadline = Clock::now() + tm.notice_deadline;
  while (Clock::now() < deadline && process_live(*t)) {
    if (terminal_is_idle(*t)) {
      std::unique_lock typing(t->typing_mu);
      if (terminal_is_idle(*t)) {
        // Only programs that take pasted text get notices: the echo check needs the markers.
        if (!t->bracketed_paste.load()) return;
        std::string clean = sanitize_text(text, true);
        std::uint64_t before = output_ring_snapshot(*t).total;
        auto n = pty_write(*t, "\x1b[200~" + clean + "\x1b[201~");
        if (!n) return;
        auto echo_deadline = Clock::now() + tm.notice_echo_wait;
        for (;;) {
          if (echo_text(output_since(*t, before)).find("[orvanta]") != std::string::npos) {
            nap(tm.notice_enter_delay);
            // The person typed after the paste: their line is theirs to submit.
            if (t->write_count.load() == *n) (void)pty_write(*t, "\r");
            return;
          }
          if (Clock::now() >= echo_deadline || g_stopping.load()) break;
          std::this_thread::sleep_for(tm.type_poll);
        }
        if (t->write_count.load() == *n) (void)pty_write(*t, "\x15");
        return;
      }
    }
    nap(tm.notice_poll);
  }
}

void agent_held_delivery(std::string agent_id, std::shared_ptr<AgentTerminal> t, std::shared_ptr<OpenSession> session) {
  if (!t || !session || t->kind == "terminal") return;
  while (keep_delivering(*t, *session)) {
    auto held = first_held(*session, agent_id);
    if (!held) return;
    auto typed = agent_type_rendered(*t, [&](bool paste) { return held_text(*session, *held, paste); });
    if (!typed) {
      // Busy: the message stays held and is tried again at the next quiet spell.
      if (is_busy(typed.error())) continue;
      return;
    }
    auto changed = held_delivered(*session, *held);
    if (changed) session_emit_panel(*session, *changed, "delivered");
    agent_event_emit(*session, agent_id);
  }
}

void own_agent_held_delivery(std::string agent_id, std::weak_ptr<OpenSession> weak, AnswersDeliver deliver) {
  auto session = weak.lock();
  if (!session || !deliver) return;
  std::vector<ViewMeta> views;
  bool known = session->with_record([&](const SessionMeta& meta) {
    bool found = false;
    for (const auto& a : meta.agents)
      if (a.id == agent_id && a.kind == "orvanta") found = true;
    if (!found) return false;
    for (const auto& h : meta.held) {
      if (h.agent_id != agent_id) continue;
      auto view = held_view_lookup(meta, h);
      if (!view) continue;
      bool taken = false;
      for (const auto& v : views) taken = taken || v.id == view->id;
      if (!taken) views.push_back(std::move(*view));
    }
    return true;
  });
  if (!known) return;
  for (const auto& view : views) {
    if (!deliver(view)) return;
    std::optional<ViewMeta> changed = session->with_record([&](SessionMeta& meta) {
      std::optional<ViewMeta> sent;
      std::erase_if(meta.held, [&](const HeldMessage& h) { return h.view_id == view.id; });
      for (auto& v : meta.views)
        if (v.id == view.id) {
          v.delivery = "sent";
          sent = v;
          break;
        }
      // Delivered either way; a failed write is logged and the next save catches up.
      (void)session_save(*session, meta);
      return sent;
    });
    if (changed) session_emit_panel(*session, *changed, "delivered");
  }
  agent_event_emit(*session, agent_id);
}

void held_first_message(SessionMeta& meta, std::string_view agent_id, std::string text, std::uint64_t now) {
  HeldMessage h;
  do {
    h.id = "h" + random_hex(4);
  } while (std::any_of(meta.held.begin(), meta.held.end(), [&](const HeldMessage& o) { return o.id == h.id; }));
  h.agent_id = std::string(agent_id);
  h.text = std::move(text);
  h.created_at = now;
  auto at =
      std::find_if(meta.held.begin(), meta.held.end(), [&](const HeldMessage& o) { return o.agent_id == agent_id; });
  meta.held.insert(at, std::move(h));
}

std::optional<ViewMeta> held_view_lookup(const SessionMeta& meta, const HeldMessage& held) {
  if (!held.view_id) return std::nullopt;
  for (const auto& v : meta.views)
    if (v.id == *held.view_id) return v;
  return std::nullopt;
}

void typing_thread_start(std::function<void()> body) {
  // At exit the group's stop has the threads give up, as typing_threads_join does.
  auto started = typing_threads().spawn("typing", [body = std::move(body)](std::stop_token stop) {
    std::stop_callback give_up(stop, [] { g_stopping.store(true); });
    body();
  });
  if (!started)
    std::fprintf(stderr, "sessions: could not start a typing thread: %s\n", started.error().message.c_str());
}

void typing_threads_join() {
  g_stopping.store(true);
  typing_threads().join();
  g_stopping.store(false);
}

}  // namespace orvanta
