/*
 * Turns a kept ask record into a check and sends it to the account. The answers file named in the
 * request supplies only its `askId` and its location; the answers themselves come from the record
 * the app kept, so edits to that file don't reach the account. The project, session and folder
 * checks come first, then the next steps are validated against the record, and only then is the
 * account contacted. The check's id is derived from the project and the ask, so repeating a save
 * sends the same id.
 */
#include "visibility/save.h"

#include <system_error>

#include "base/json_read.h"
#include "base/sha256.h"
#include "sessions/panel/account_proxy.h"
#include "sessions/runtime.h"
#include "visibility/ask_support.h"
#include "visibility/next_steps.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWrongProject =
    "This session saves AI answers only for its own project. Leave out --project, or give this session’s project.";
constexpr const char* kAnswersUsage =
    "Give --answers <file>: the answers.json `orvanta visibility ask` wrote, inside this session’s folder (work/…).";
constexpr const char* kNextStepsUsage = "Give --next-steps <file> inside this session’s folder (work/…).";
constexpr const char* kUnknownAsk =
    "This answers.json isn’t from an ask this app still keeps for this project. Run `orvanta visibility ask --out "
    "<folder>` again and save the answers.json it writes.";
constexpr const char* kWrongSession = "This ask ran in another session; it is saved from there.";
constexpr const char* kNothingToSave =
    "This ask has no counted answer: every assistant was skipped or stopped early, so there is no check to save. "
    "Its answers.json can still be read. Ask again once the assistants can answer.";

// Folds only A to Z, by adding 32 ('A' is 65, 'a' is 97), and does not depend on the locale. Other
// bytes, including those of multi-byte characters, must match exactly.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The kept record's value under `key`, null when it has none.
Json member_or_null(const Json& record, std::string_view key) {
  const Json* v = json_member(record, key);
  return v ? *v : Json(nullptr);
}

// A path the agent named, inside the session folder and an existing regular file.
std::optional<fs::path> agent_file(const OpenSession& session, std::string_view text) {
  auto path = session_inner_path(session, text);
  std::error_code ec;
  if (!path || !fs::is_regular_file(*path, ec)) return std::nullopt;
  return path;
}

}  // namespace

// Both ids are hashed as given, so the same project id in other letter case would yield a
// different mutation id. The save handler therefore passes the session's own project id and not
// the text from the request.
std::string ai_answers_mutation_id(std::string_view project_id, std::string_view ask_id) {
  std::string name = "orvanta:visibility:ai_answers:" + std::string(project_id) + ":" + std::string(ask_id);
  auto digest = sha256(name);
  // libcrypto failing to hash is no state a save can be in; an empty id would then be refused by
  // the account rather than merging two asks.
  if (!digest || digest->size() < 16) return {};
  auto b = reinterpret_cast<const unsigned char*>(digest->data());
  unsigned char u[16];
  // A SHA-256 digest has 32 bytes; the first 16 make the UUID and the rest are dropped.
  for (int i = 0; i < 16; ++i) u[i] = b[i];
  // The high four bits of byte 6 become the version, 8, and the top two bits of byte 8 become the
  // variant, binary 10. For example, 0x3C in byte 6 turns into 0x8C, and 0xFF in byte 8 turns into
  // 0xBF.
  u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x80);
  u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[u[i] >> 4];
    out += hex[u[i] & 0x0F];
  }
  return out;
}

Json ai_answers_record_build(std::string_view project_id, const Json& record, const Json& next_steps,
                             const Json& suggested) {
  // The pair comes as answered, then mentioned. Both are counts, so swapping the names would still
  // compile and would save wrong figures.
  auto [answered, mentioned] = ask_record_counts(record);
  Json answers = Json::object();
  // A key the record lacks is sent as null, so `answers` has the same keys for every ask.
  for (const char* key : {"questions", "names", "competitors", "site", "assistants", "cells"})
    answers[key] = member_or_null(record, key);
  answers["nextSteps"] = next_steps;
  answers["suggested"] = suggested;
  return Json{{"mutationId", ai_answers_mutation_id(project_id, json_text(record, "askId"))},
              {"kind", "ai_answers"},
              {"matchVersion", member_or_null(record, "matchVersion")},
              {"siteUrl", member_or_null(record, "siteUrl")},
              {"auditedAt", member_or_null(record, "askedAt")},
              {"sessionId", member_or_null(record, "sessionId")},
              {"answered", answered},
              {"mentioned", mentioned},
              {"answers", std::move(answers)}};
}

// With `created` true, id "a1", 3 mentioned, 8 answered and 1 step it reads "Saved AI answers
// check a1: 3 of 8 counted answers mention the product · 1 next step." Here `mentioned` comes
// before `answered`, the reverse of `ask_record_counts`. An id that isn't text is shown as empty.
std::string ai_answers_saved_message(bool created, const Json& id, std::uint64_t mentioned, std::uint64_t answered,
                                     std::size_t steps) {
  std::string shown_id = id.is_string() ? id.get<std::string>() : std::string();
  return std::string(created ? "Saved" : "Already saved:") + " AI answers check " + shown_id + ": " +
         std::to_string(mentioned) + " of " + std::to_string(answered) + " counted answers mention the product · " +
         std::to_string(steps) + " next " + (steps == 1 ? "step" : "steps") + ".";
}

PanelReply panel_visibility_save(const std::shared_ptr<OpenSession>& session, const std::string&, const Json& args) {
  // The session holds the runtime weakly. This lock keeps it alive until the reply is made,
  // including the wait for the account.
  auto rt = session->runtime.lock();
  if (!rt) return panel_error_reply("unavailable", "orvanta is closing.", 503);
  const std::string project = session_project_id(*session);

  if (const std::string* p = json_text_member(args, "project"); p && !ascii_equal_ignoring_case(*p, project))
    return panel_error_reply("wrong_project", kWrongProject, 400);

  const std::string* answers_text = json_text_member(args, "answers");
  auto answers_path = agent_file(*session, answers_text ? *answers_text : std::string_view());
  if (!answers_path) return panel_error_reply("usage", kAnswersUsage, 400);
  std::optional<fs::path> next_steps_path;
  if (const std::string* text = json_text_member(args, "nextSteps")) {
    next_steps_path = agent_file(*session, *text);
    if (!next_steps_path) return panel_error_reply("usage", kNextStepsUsage, 400);
  }

  auto answers = json_file_read(*answers_path, "The answers file");
  if (!answers) return panel_error_reply("usage", answers.error().message, 400);
  auto record = ask_record_read(rt->data_dir(), project, json_text(*answers, "askId"));
  // The fallback is a control character that no real id equals, so a record without a `projectId`
  // is refused. The session check below uses it the same way.
  if (!record || json_text_or(*record, "projectId", "\x01") != project)
    return panel_error_reply("unknown_ask", kUnknownAsk, 409);
  if (json_text_or(*record, "sessionId", "\x01") != session->id)
    return panel_error_reply("wrong_session", kWrongSession, 409,
                             Json{{"sessionId", member_or_null(*record, "sessionId")}});
  const std::string* out = json_text_member(*record, "out");
  // The file must lie directly in the folder the ask recorded as its `out`, so a copy elsewhere in
  // the session folder is refused even when its `askId` is right.
  if (!out || !path_same(answers_path->parent_path(), fs::path(*out)))
    return panel_error_reply("usage",
                             "Save the answers.json the ask wrote, in " + (out ? *out : "its --out folder") + ".", 400);
  auto [answered, mentioned] = ask_record_counts(*record);
  if (json_true(*record, "free") || answered == 0) return panel_error_reply("nothing_to_save", kNothingToSave, 409);

  // Without a next steps file, an empty list goes through the same validation, so the code below
  // has one path for both cases.
  Json steps_file = Json{{"nextSteps", Json::array()}};
  if (next_steps_path) {
    auto read = json_file_read(*next_steps_path, "The next steps file");
    if (!read) return panel_error_reply("usage", read.error().message, 400);
    steps_file = std::move(*read);
  }
  auto steps = next_steps_validate(steps_file, *record);
  if (!steps)
    return panel_error_reply(steps.error().code, steps.error().message, 400,
                             steps.error().details.value_or(Json(nullptr)));

  Json check = ai_answers_record_build(project, *record, steps->steps, steps->suggested);
  // The user comes from the ask's record, so the check is sent for the account recorded with the
  // ask.
  auto reply = account_proxy_request(*rt, json_text(*record, "userId"), AccountOp::Save, project, check,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(kAccountSaveWait));
  // No reply at all is answered with 503 and the proxy's own code. A reply with a status other
  // than 200 or 201 is mapped separately, from its status and body.
  if (!reply) return panel_error_reply(reply.error().code, reply.error().message, 503);
  if (reply->status != 200 && reply->status != 201)
    return account_error_map(reply->status, reply->body, "save the check");

  bool created = reply->status == 201;
  Json id = member_or_null(reply->body, "id");
  Json data = {{"id", id},
               {"askId", json_text(*answers, "askId")},
               {"created", created},
               {"auditedAt", check["auditedAt"]},
               {"sessionId", check["sessionId"]},
               {"answered", answered},
               {"mentioned", mentioned},
               {"nextSteps", steps->count},
               {"message", ai_answers_saved_message(created, id, mentioned, answered, steps->count)}};
  return panel_ok_reply(std::move(data));
}

}  // namespace orvanta
