// The AI-answers settings an ask uses (buyer questions, the names that count as the brand, the
// competitors), fetched from the person's account through the page and checked strictly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"

namespace orvanta {

class OpenSession;
class SessionRuntime;

struct AskSettings {
  Json questions = Json::array();  // [{id, text}], 1 to 10
  std::vector<std::string> names;  // 1 to 5
  std::vector<std::string> competitors;
  std::uint64_t version = 0;
};

// settings_invalid 409 "The saved AI answers settings can’t be asked: {reason}".
PanelReply ask_settings_error(std::string_view reason);

// The list under `key`: cleaned and trimmed texts of 1 to 80 characters, repeats (ignoring case)
// dropped, at most `maximum` of them; else the refusal.
std::variant<std::vector<std::string>, PanelReply> ask_settings_validate(const Json& body, std::string_view key,
                                                                         std::size_t maximum);

// The account's answer checked into settings; `project_name` stands in for an empty names list.
std::variant<AskSettings, PanelReply> ask_settings_from_body(const Json& body, std::string_view project_name);

// Fetches the settings as the session's owner (20 s for the page) and checks them; a refusal is
// the reply to send.
std::variant<AskSettings, PanelReply> answers_settings_read(const OpenSession& session, SessionRuntime& rt,
                                                            std::string_view project_id, std::string_view project_name);

}  // namespace orvanta
