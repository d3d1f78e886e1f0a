// Typing into agents on the person's behalf: one message into a terminal at a quiet moment,
// a notice with an echo check, and the delivery of held messages after each start.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sessions/store/record.h"

namespace orvanta {

struct AgentTerminal;
class OpenSession;

// Types one message and presses Enter once the output has gone quiet (1.2 s with bracketed paste,
// 2.5 s without; a terminal that never printed is never quiet, and gets the message at the busy
// limit all the same). Answers whether bracketed paste was used. Fails with "busy" when output
// that was shown hasn't gone quiet within the busy limit (nothing is typed into a program that is
// still printing), "not_running" when the process ended, "usage" for a plain shell (a shell would
// run the text), or the write's own error.
Result<bool> agent_type_text(AgentTerminal& t, std::string_view text);

// The same, with the text made once the output has gone quiet, for the paste mode the program
// has then: a program turns bracketed paste on as it starts, after a delivery may have begun.
Result<bool> agent_type_rendered(AgentTerminal& t, const std::function<std::string(bool paste)>& render);

// Thread body: types a notice into a program that takes pasted text, once the terminal is idle,
// and submits it only when its "[orvanta]" echo shows and nobody typed meanwhile; otherwise the
// pasted line is cleared with Ctrl-U. Gives up silently (key in the session's job marks, no
// bracketed paste, the deadline, the end of the process).
void agent_type_message(std::string key, std::string text, std::shared_ptr<OpenSession> session,
                        std::shared_ptr<AgentTerminal> t);

// Thread body run after each terminal start: types the agent's held messages one by one, the
// start's own prompt first when the program takes it only by typing (`held_first_message`), each
// removed from the record once typed. A busy program is tried again at its next quiet spell while
// it runs; whatever isn't typed stays held for the next start. Plain shells get nothing.
void agent_held_delivery(std::string agent_id, std::shared_ptr<AgentTerminal> t, std::shared_ptr<OpenSession> session);

// Holds a start's prompt for a program that takes it only by typing, ahead of the agent's other
// held messages: in the record from the start on, it is never lost to a program that keeps
// printing, a stop or a closing session before it could be typed. Under the record lock.
void held_first_message(SessionMeta& meta, std::string_view agent_id, std::string text, std::uint64_t now);

// How answers reach the orvanta agent's chat; the chat supplies it.
using AnswersDeliver = std::function<Status(const ViewMeta& view)>;

// Thread body for the orvanta agent: hands it the answers of its held question forms, in held
// order, through `deliver`; each handed form leaves the held list and its view is marked "sent".
// The first failure ends the run with the rest still held. Held messages without a form stay.
void own_agent_held_delivery(std::string agent_id, std::weak_ptr<OpenSession> session, AnswersDeliver deliver);

// The view the held message stands for: a copy of the view whose id is its `viewId`; none when it
// has none or the view is gone.
std::optional<ViewMeta> held_view_lookup(const SessionMeta& meta, const HeldMessage& held);

// Threads that type on an agent's behalf outlive the call that starts them. They belong to the
// "typing" thread group (base/thread_group.h): finished ones are joined whenever another starts;
// `typing_threads_join` asks the rest to give up and joins them within the group's limit (at
// exit, and in tests). A thread that can't start (the group's cap, the exit) is logged, not run.
void typing_thread_start(std::function<void()> body);
void typing_threads_join();

}  // namespace orvanta
