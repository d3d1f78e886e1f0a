// Questions an agent asks the person in the session panel: the question file check, the `ask`
// action that puts a form up, and the person's answers with their way back to the agent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sessions/agents/typing.h"
#include "sessions/panel/panel_reply.h"
#include "sessions/store/record.h"

namespace orvanta {

class SessionRuntime;
class OpenSession;

// What the question file check found: the form to store, or every problem in the order found,
// each a sentence that starts with the place in the document. Exactly one of the two is set.
struct QuestionFileCheck {
  std::optional<Json> form;
  std::vector<std::string> issues;
};

// Checks a parsed question file (`root` null when there is none) and normalises it: cleaned
// texts, known keys only, defaults filled in. `title` replaces the file's title, even when empty.
QuestionFileCheck question_file_parse(const Json& root, std::optional<std::string_view> title);

// The colour of a colour question: "#" and six hexadecimal digits.
bool question_colour_valid(std::string_view text);

// The person's answers to a stored form as the answer record, checked question by question in
// the form's order; the first question that fails is "validation_failed" with its message.
Result<Json> questions_answer_record(const Json& form, const Json& answers);

// The `ask` action: puts the form of the request's `form` up as a new "ask-{n}" view of the
// asking agent. A refused file answers 400 `validation_failed` with every problem under
// `details.issues`, and nothing is stored.
PanelReply panel_ask_action(OpenSession& session, const std::string& agent_id, const Json& request);

// How the orvanta agent's chat takes a message made by the desktop: the request id, the text and
// a receipt for the chat to show; answers whether the chat took it.
using ChatFollowUp = std::function<bool(const std::string& request_id, const std::string& text, const Json& receipt)>;

// Hands a question view's answers to the chat as "answer:{view id}" with the multi-line answers
// text and the receipt; answers whether the chat took them.
bool questions_deliver_to_chat(const ChatFollowUp& chat, const ViewMeta& view);

// The same hand-over as the held delivery to the orvanta agent takes it.
AnswersDeliver questions_chat_deliver(ChatFollowUp chat);

// The `question_answer` command: checks and stores the answers of a question view and sends
// them to the agent that asked: into the orvanta agent's chat through `chat` (when there is none,
// its chat can't take them now), typed into a running terminal agent, or held. Answers
// {"delivery", "view"} with the view's panel JSON as it stands after the hand-over.
Result<Json> question_answer(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                             const std::string& view_id, const Json& answers, const ChatFollowUp& chat = {});

// Holds an answered view's answers for its agent's next start: one held message per view, the
// view's delivery "held", saved and announced ("held" and the agent event). Does nothing when
// the view already has a held message.
void answers_hold(OpenSession& session, const ViewMeta& view);

}  // namespace orvanta
