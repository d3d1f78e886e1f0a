// Asking and answering: the question view of an ask, the stored answers and their way back to
// the agent that asked.
#include "sessions/panel/questions.h"

#include "base/clock.h"
#include "base/json_read.h"
#include "base/random.h"
#include "sessions/agents/agent_start.h"
#include "sessions/agents/agent_view.h"
#include "sessions/agents/answers_text.h"
#include "sessions/agents/terminal.h"
#include "sessions/panel/views.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

constexpr const char* kAsked =
    "Asked in the orvanta panel. End your turn now: the answers arrive as your next message, starting with "
    "\u201c[orvanta] Answers\u201d.";

std::string view_answers_text(const ViewMeta& view, bool multi_line) {
  static const Json kNull;
  return questions_answers_text(view.name, view.form ? *view.form : kNull, view.answer ? *view.answer : kNull,
                                multi_line);
}

HeldMessage held_message_for(const ViewMeta& view, std::uint64_t now) {
  return HeldMessage{"h" + random_hex(4), view.agent_id, view_answers_text(view, true), now, view.id};
}

std::optional<ViewMeta> view_now(const OpenSession& session, const std::string& view_id) {
  return session.with_record([&](const SessionMeta& meta) -> std::optional<ViewMeta> {
    for (const auto& v : meta.views)
      if (v.id == view_id) return v;
    return std::nullopt;
  });
}

std::shared_ptr<AgentTerminal> running_terminal(const OpenSession& session, const std::string& agent_id) {
  auto t = session.terminal(agent_id);
  if (!t || !t->running.load()) return nullptr;
  return t;
}

// The typing thread of one answer: types the answers into the agent that asked, multi-line when
// its terminal takes pasted text; holds them when the agent has gone or the typing fails. A
// program that stays busy is tried again while it runs: its output never went quiet, so
// nothing was typed.
void answers_type(std::shared_ptr<OpenSession> session, ViewMeta view) {
  for (;;) {
    auto t = running_terminal(*session, view.agent_id);
    if (!t) break;
    auto typed = agent_type_rendered(*t, [&](bool paste) { return view_answers_text(view, paste); });
    if (typed) return;
    bool busy = std::string_view(typed.error().code) == "busy";
    if (!busy || session->closing.load()) break;
  }
  answers_hold(*session, view);
}

}  // namespace

PanelReply panel_ask_action(OpenSession& session, const std::string& agent_id, const Json& request) {
  static const Json kNull;
  const Json* form = &kNull;
  std::optional<std::string_view> title;
  if (const Json* given = json_member(request, "form")) form = given;
  if (const std::string* given = json_text_member(request, "title")) title = *given;
  QuestionFileCheck checked = question_file_parse(*form, title);
  if (!checked.form)
    return panel_error_reply("validation_failed", "The question file has problems; fix them and ask again.", 400,
                             Json{{"issues", checked.issues}});

  std::uint64_t now = unix_now_ms();
  ViewMeta copy;
  Status saved = session.with_record([&](SessionMeta& meta) -> Status {
    SessionMeta before_change = meta;
    auto& views = meta.views;
    std::size_t n = 1;
    for (const auto& v : views)
      if (v.kind == "question") ++n;
    for (bool taken = true; taken;) {
      taken = false;
      const std::string name = "ask-" + std::to_string(n);
      for (const auto& v : views)
        if (v.name == name) {
          taken = true;
          ++n;
          break;
        }
    }
    ViewMeta v;
    v.id = "v" + random_hex(4);
    v.name = "ask-" + std::to_string(n);
    v.title = (*checked.form)["title"].get<std::string>();
    v.kind = "question";
    v.agent_id = agent_id;
    v.created_at = now;
    v.updated_at = now;
    v.form = std::move(*checked.form);
    views.push_back(v);
    copy = std::move(v);
    meta.last_active_at = now;
    // A question the person is shown must be on disk; a failed write undoes it.
    if (auto written = session_save(session, meta); !written) {
      meta = std::move(before_change);
      return written;
    }
    return {};
  });
  if (!saved) return panel_error_reply("io", saved.error().message, 500);
  session_emit_panel(session, copy, "created");
  // A terminal agent shows "waiting" while its form is open.
  agent_event_emit(session, agent_id);
  return panel_ok_reply(Json{{"view", view_summary(copy)}, {"message", kAsked}});
}

bool questions_deliver_to_chat(const ChatFollowUp& chat, const ViewMeta& view) {
  if (!chat) return false;
  static const Json kNull;
  const Json& form = view.form ? *view.form : kNull;
  const Json& answer = view.answer ? *view.answer : kNull;
  return chat("answer:" + view.id, questions_answers_text(view.name, form, answer, true),
              questions_answers_receipt(form, answer));
}

AnswersDeliver questions_chat_deliver(ChatFollowUp chat) {
  return [chat = std::move(chat)](const ViewMeta& view) -> Status {
    if (!questions_deliver_to_chat(chat, view))
      return fail("unavailable", "The orvanta agent's chat didn't take the answers.");
    return {};
  };
}

void answers_hold(OpenSession& session, const ViewMeta& view) {
  std::optional<ViewMeta> changed;
  bool held_before = session.with_record([&](SessionMeta& meta) {
    for (const auto& h : meta.held)
      if (h.view_id == view.id) return true;
    meta.held.push_back(held_message_for(view, unix_now_ms()));
    for (auto& v : meta.views)
      if (v.id == view.id) {
        v.delivery = "held";
        changed = v;
        break;
      }
    // Holding is the fallback of a failed hand-over; a failed write is logged and the held
    // message stays in memory for the next delivery and the next save.
    (void)session_save(session, meta);
    return false;
  });
  if (held_before) return;
  if (changed) session_emit_panel(session, *changed, "held");
  agent_event_emit(session, view.agent_id);
}

Result<Json> question_answer(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                             const std::string& view_id, const Json& answers, const ChatFollowUp& chat) {
  auto session = TRY(session_lookup_open(rt, session_id));

  std::string agent_id;
  bool own_agent = false;
  bool terminal_kind = false;
  session->with_record([&](const SessionMeta& meta) {
    for (const auto& v : meta.views)
      if (v.id == view_id) {
        agent_id = v.agent_id;
        break;
      }
    for (const auto& a : meta.agents)
      if (a.id == agent_id) {
        own_agent = a.kind == "orvanta";
        terminal_kind = a.kind == "terminal";
        break;
      }
  });
  // The orvanta agent's chat takes messages only where a chat is there to take them.
  const bool chat_available = own_agent && chat && !session->closing.load();

  ViewMeta copy;
  TRY(session->with_record([&](SessionMeta& meta) -> Status {
    ViewMeta* view = nullptr;
    for (auto& v : meta.views)
      if (v.id == view_id && v.kind == "question") {
        view = &v;
        break;
      }
    if (!view) return fail("not_found", "No such question.");
    if (view->answer) return fail("conflict", "This question was already answered.");
    static const Json kNull;
    Json record = TRY(questions_answer_record(view->form ? *view->form : kNull, answers));
    SessionMeta before_change = meta;

    std::uint64_t now = unix_now_ms();
    view->answer = std::move(record);
    view->answered_at = now;
    // A plain shell never gets answers typed into it: it would run them as commands.
    bool sent = own_agent ? chat_available : (!terminal_kind && agent_is_running(*session, view->agent_id));
    view->delivery = sent ? "sent" : "held";
    copy = *view;
    if (!sent) meta.held.push_back(held_message_for(copy, now));
    meta.last_active_at = now;
    // Answers are handed over only once they are on disk: a failed write undoes them and the
    // person can answer again.
    if (auto saved = session_save(*session, meta); !saved) {
      meta = std::move(before_change);
      return saved;
    }
    return {};
  }));

  // Handed over before anything is announced, so that the reply and the last event tell where
  // the answers ended up.
  if (copy.delivery == "sent" && own_agent && !questions_deliver_to_chat(chat, copy)) answers_hold(*session, copy);
  if (auto now = view_now(*session, copy.id)) copy = std::move(*now);
  session_emit_panel(*session, copy, "answered");
  agent_event_emit(*session, copy.agent_id);
  if (copy.delivery == "sent" && !own_agent) typing_thread_start([session, copy] { answers_type(session, copy); });

  // A typing thread that has already held the answers shows in the reply too.
  if (auto now = view_now(*session, copy.id)) copy = std::move(*now);
  return Json{{"delivery", copy.delivery ? *copy.delivery : std::string("held")},
              {"view", panel_view_json(*session, copy)}};
}

}  // namespace orvanta
