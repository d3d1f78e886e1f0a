/*
 * Turns the account's saved AI answers settings into a checked AskSettings, or into the reply that
 * tells why they can't be asked. The settings are requested for the session's owner, and only a
 * reply with status 200 goes on to the body checks, which clean a question, name or competitor
 * before measuring it. The first problem ends the checks, so a caller gets either complete
 * settings or one error, never a part.
 */
#include "visibility/ask_settings.h"

#include <unicode/unistr.h>

#include <set>

#include "base/json_read.h"
#include "base/text.h"
#include "sessions/panel/account_proxy.h"
#include "sessions/runtime.h"
#include "visibility/ask_support.h"

namespace orvanta {

namespace {

// The refusal texts spell these limits out by hand, "at most 10" and "1–80", so a changed number
// has to be changed there too.
constexpr std::size_t kMaxQuestions = 10;
constexpr std::size_t kMaxTextChars = 80;

// A value that isn't a string becomes empty text, which the length checks then refuse.
std::string clean(const Json& value) {
  std::string raw = value.is_string() ? value.get<std::string>() : std::string();
  return std::string(trim_white_space(sanitize_text(raw, false)));
}

// Works on Unicode text rather than bytes, so "É" and "é" compare as one entry. The 32-bit size is
// enough because the caller has already held the text to 80 characters.
std::string lower(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  std::string out;
  u.toLower().toUTF8String(out);
  return out;
}

// Accepts "q0a1b2c3d", for example. The size is tested first, so `id[0]` is there to read.
bool question_id_form(std::string_view id) {
  if (id.size() != 9 || id[0] != 'q') return false;
  for (char c : id.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

}  // namespace

PanelReply ask_settings_error(std::string_view reason) {
  return panel_error_reply("settings_invalid", "The saved AI answers settings can’t be asked: " + std::string(reason),
                           409);
}

// A missing key or a value that isn't a list gives an empty list, not an error; an empty entry
// inside a list is refused.
std::variant<std::vector<std::string>, PanelReply> ask_settings_validate(const Json& body, std::string_view key,
                                                                         std::size_t maximum) {
  std::vector<std::string> taken;
  std::set<std::string> seen;
  const Json* list = json_member(body, key);
  if (!list || !list->is_array()) return taken;
  for (std::size_t i = 0; i < list->size(); ++i) {
    std::string text = clean((*list)[i]);
    std::size_t n = char_count(text);
    if (n < 1 || n > kMaxTextChars)
      return ask_settings_error(std::string(key) + "[" + std::to_string(i) + "] must be 1–80 characters.");
    // Repeats are dropped before the maximum is applied, and the first spelling stays: with a
    // maximum of 5, six names pass if two of them differ only in case.
    if (!seen.insert(lower(text)).second) continue;
    taken.push_back(std::move(text));
  }
  if (taken.size() > maximum)
    return ask_settings_error("at most " + std::to_string(maximum) + " " + std::string(key) + "; there are " +
                              std::to_string(taken.size()) + ".");
  return taken;
}

std::variant<AskSettings, PanelReply> ask_settings_from_body(const Json& body, std::string_view project_name) {
  const Json* questions = json_member(body, "questions");
  std::size_t count = questions && questions->is_array() ? questions->size() : 0;
  const Json* version = json_member(body, "version");
  std::uint64_t v = json_unsigned(version).value_or(0);
  // A missing or zero version gets the same answer as an empty list of questions.
  if (count == 0 || v == 0)
    return panel_error_reply(
        "no_questions", "This project has no buyer questions yet. The person sets them up in Visibility → AI answers.",
        409);
  if (count > kMaxQuestions)
    return ask_settings_error("at most 10 questions are asked; there are " + std::to_string(count) + ".");

  AskSettings s;
  s.version = v;
  std::set<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) {
    const Json& q = (*questions)[i];
    std::string id = json_text(q, "id");
    if (!question_id_form(id) || !ids.insert(id).second)
      return ask_settings_error("questions[" + std::to_string(i) + "] needs its own id.");
    const Json* t = json_member(q, "text");
    std::string text = clean(t ? *t : Json());
    std::size_t n = char_count(text);
    if (n < 5 || n > 300) return ask_settings_error("questions[" + std::to_string(i) + "] must be 5–300 characters.");
    s.questions.push_back(Json{{"id", id}, {"text", text}});
  }

  auto names = ask_settings_validate(body, "names", 5);
  if (auto* r = std::get_if<PanelReply>(&names)) return *r;
  s.names = std::get<std::vector<std::string>>(std::move(names));
  // The project's name steps in only when no names are saved, and is cut to 80 characters where a
  // saved name of that length would be refused.
  if (s.names.empty()) {
    std::string name(trim_white_space(project_name));
    if (name.empty()) return ask_settings_error("there are no counted-as names.");
    s.names.push_back(cut_chars(name, kMaxTextChars));
  }
  auto competitors = ask_settings_validate(body, "competitors", 10);
  if (auto* r = std::get_if<PanelReply>(&competitors)) return *r;
  s.competitors = std::get<std::vector<std::string>>(std::move(competitors));
  return s;
}

std::variant<AskSettings, PanelReply> answers_settings_read(const OpenSession& session, SessionRuntime& rt,
                                                            std::string_view project_id,
                                                            std::string_view project_name) {
  std::string user_id = session.with_record([](const SessionMeta& m) { return m.owner_user_id; });
  auto reply = account_proxy_request(rt, user_id, AccountOp::Settings, project_id, std::nullopt, kAccountSettingsWait);
  // No reply at all becomes a 503 with the request's own error; a reply with another status than
  // 200 is mapped separately.
  if (!reply) return panel_error_reply(reply.error().code, reply.error().message, 503);
  if (reply->status != 200) return account_error_map(reply->status, reply->body, "read the AI answers settings");
  return ask_settings_from_body(reply->body, project_name);
}

}  // namespace orvanta
