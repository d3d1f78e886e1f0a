/*
 * Keeps two things for each project: the settings of its AI-answers check, and snapshots of
 * finished checks. A handler signs the caller in, has a Checker gather all problems of the body,
 * and confirms the project is the caller's before it touches rows keyed by project id. Settings
 * are replaced under a version number, so a save based on an older copy is refused. Snapshots are
 * only added and read here, each stored as two JSON texts, a short list entry and the full record,
 * which go out without being parsed again. Their ids rise with time, and the paging of the list
 * depends on that.
 */
#include "visibility.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>

#include "accounts.h"
#include "base/base64.h"
#include "base/json_read.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/uuid.h"

namespace orvanta::backend {

namespace {

constexpr std::int64_t kDefaultLimit = 25;
constexpr std::int64_t kMaxLimit = 100;
// A check keeps up to 60 full answers; with text outside Latin scripts that can pass the
// service's usual 1 MiB, so snapshots may be larger (still under what the server reads).
constexpr std::size_t kSnapshotBodyMax = 3u << 20;

// Some messages in settings_read spell these numbers out, so a changed limit may need its message
// changed too.
constexpr std::size_t kMaxQuestions = 10;
// Counted in characters of the trimmed question, both ends included: 5 and 300 are accepted.
constexpr std::size_t kQuestionMin = 5;
constexpr std::size_t kQuestionMax = 300;
constexpr std::size_t kMaxCompetitors = 10;
constexpr std::size_t kMaxNames = 5;
constexpr std::size_t kNameMax = 80;
// Measured in bytes, which equals characters here because an accepted id is plain ASCII.
constexpr std::size_t kQuestionIdMax = 64;

// Compact output. Bytes that aren't valid UTF-8 are replaced, where the library's default handler
// would throw in the middle of a request.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// ---- Reading request bodies: wrong shapes (400) apart from values out of bounds (422). ----

struct Checker {
  // The readers below add to these lists and carry on, so one answer can name every problem of its
  // kind.
  std::vector<Issue> shape;
  std::vector<Issue> limits;

  void bad(std::string path, std::string message) { shape.push_back({std::move(path), std::move(message)}); }
  void limit(std::string path, std::string message) { limits.push_back({std::move(path), std::move(message)}); }
  // The refusal for what was found, or nothing.
  std::optional<ApiError> refusal() {
    // Problems of shape win: a body with both a wrong type and a list that is too long gets 400,
    // and hears of the length only once the type is right. The lists are moved out, so ask once,
    // after all reading is done.
    if (!shape.empty()) return invalid_request(std::move(shape));
    if (!limits.empty()) return validation_failed(std::move(limits));
    return std::nullopt;
  }
};

// An empty path means the top level: "" with "kind" gives "kind", and "questions[2]" with "text"
// gives "questions[2].text".
std::string join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string index(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

enum class Need { required, optional };

// The member under `key`; nothing when it is missing or null (a problem noted when required).
const Json* member(Checker& c, const Json& o, const std::string& path, const char* key, Need need) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) {
    if (need == Need::required) c.bad(join(path, key), "This field is required.");
    return nullptr;
  }
  // Points into the caller's JSON, so it holds only as long as that body lives unchanged.
  return &*it;
}

// Nothing comes back both for an absent member and for one of the wrong type; only the Checker
// knows which. Consult refusal() before relying on a required value.
std::optional<std::string> text(Checker& c, const Json& o, const std::string& path, const char* key, Need need) {
  const Json* v = member(c, o, path, key, need);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    c.bad(join(path, key), "This field must be text.");
    return std::nullopt;
  }
  return v->get<std::string>();
}

// Text that must hold more than white space.
std::optional<std::string> filled(Checker& c, const Json& o, const std::string& path, const char* key, Need need) {
  auto t = text(c, o, path, key, need);
  // A blank text has the right type, so it counts as a value out of bounds (422). Text that passes
  // is returned as sent, not trimmed.
  if (t && trim_white_space(*t).empty()) {
    c.limit(join(path, key), "This field can't be blank.");
    return std::nullopt;
  }
  return t;
}

// The comparison is exact, including case, and the message lists the choices in the order given.
std::optional<std::string> one_of(Checker& c, const Json& o, const std::string& path, const char* key, Need need,
                                  std::initializer_list<std::string_view> allowed) {
  auto t = text(c, o, path, key, need);
  if (!t) return std::nullopt;
  for (auto a : allowed)
    if (*t == a) return t;
  std::string list;
  for (auto a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
  c.limit(join(path, key), "Use one of: " + list + ".");
  return std::nullopt;
}

std::optional<std::int64_t> whole(Checker& c, const Json& o, const std::string& path, const char* key, Need need,
                                  std::int64_t max) {
  const Json* v = member(c, o, path, key, need);
  if (!v) return std::nullopt;
  // The parser holds non-negative whole numbers as unsigned, so 5 passes here, -1 falls through to
  // the range message, and 2.5 to the one about whole numbers. Comparing before the cast keeps a
  // huge number from wrapping to a negative one. `max` must not be negative.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= static_cast<std::uint64_t>(max))
    return static_cast<std::int64_t>(v->get<std::uint64_t>());
  if (v->is_number_integer() || v->is_number_unsigned())
    c.bad(join(path, key), "Use a whole number from 0 to " + std::to_string(max) + ".");
  else
    c.bad(join(path, key), "This field must be a whole number.");
  return std::nullopt;
}

std::optional<bool> boolean(Checker& c, const Json& o, const std::string& path, const char* key) {
  const Json* v = member(c, o, path, key, Need::optional);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    c.bad(join(path, key), "This field must be true or false.");
    return std::nullopt;
  }
  return v->get<bool>();
}

// Only the list itself is checked. Callers go through the entries, and skip that when they get
// null.
const Json* array(Checker& c, const Json& o, const std::string& path, const char* key, Need need) {
  const Json* v = member(c, o, path, key, need);
  if (v && !v->is_array()) {
    c.bad(join(path, key), "This field must be a list.");
    return nullptr;
  }
  return v;
}

const Json* object(Checker& c, const Json& o, const std::string& path, const char* key, Need need) {
  const Json* v = member(c, o, path, key, need);
  if (v && !v->is_object()) {
    c.bad(join(path, key), "This field must be an object.");
    return nullptr;
  }
  return v;
}

// Looks at the top level only and reports the bare key. Fields of nested entries need their own
// check, as settings_read does for questions; the snapshot readers have none, so extra fields
// there are kept with the record.
void only(Checker& c, const Json& o, std::initializer_list<std::string_view> known) {
  for (const auto& [k, v] : o.items())
    if (std::find(known.begin(), known.end(), k) == known.end()) c.bad(k, "This field is not accepted here.");
}

// The month must be from 1 to 12, as it indexes the table. 2024 and 2000 are leap years, 1900 is
// not.
int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction of 1 to 9 digits and "Z": a time in UTC.
bool iso_time_valid(std::string_view t) {
  // Reads exactly `n` ASCII digits, so a sign or a space within a field fails.
  auto number = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > t.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The shortest valid form has 20 characters, so this length test covers the fixed positions read
  // here and position 19 below.
  if (t.size() < 20 || !number(0, 4, y) || t[4] != '-' || !number(5, 2, mo) || t[7] != '-' || !number(8, 2, d) ||
      t[10] != 'T' || !number(11, 2, h) || t[13] != ':' || !number(14, 2, mi) || t[16] != ':' || !number(17, 2, s))
    return false;
  std::size_t pos = 19;
  if (t[pos] == '.') {
    // In "2026-01-05T09:00:00.123Z" the digits start at 20 and `pos` stops at 23, which makes
    // three. A point without digits is refused.
    std::size_t start = ++pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    if (pos == start || pos - start > 9) return false;
  }
  // The length is compared first: if the text ended with the digits, `pos` is past its end and
  // must not be read.
  if (pos + 1 != t.size() || t[pos] != 'Z') return false;
  // The month is checked before days_in_month uses it. A leap second, written as 60, is refused.
  return mo >= 1 && mo <= 12 && d >= 1 && d <= days_in_month(y, mo) && h < 24 && mi < 60 && s < 60;
}

std::optional<std::string> time_text(Checker& c, const Json& o, const char* key, Need need) {
  auto t = text(c, o, "", key, need);
  if (t && !iso_time_valid(*t)) {
    c.bad(key, "Use a UTC time such as 2026-01-05T09:00:00.000Z.");
    return std::nullopt;
  }
  return t;
}

std::optional<std::string> mutation_id(Checker& c, const Json& o, Need need) {
  auto t = text(c, o, "", "mutationId", need);
  if (t && !is_uuid_text(*t)) {
    c.bad("mutationId", "Use a UUID.");
    return std::nullopt;
  }
  return t;
}

// Case-folded NFKC of the trimmed text: how names are told apart.
std::string name_key(std::string_view text) {
  auto trimmed = trim_white_space(text);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
  UErrorCode status = U_ZERO_ERROR;
  // A shared instance owned by ICU, not to be deleted. If ICU reports an error, the text is used
  // as it was, so names are still compared without regard to case.
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString normal = nfkc->normalize(u, status);
    if (U_SUCCESS(status)) u = normal;
  }
  std::string out;
  u.toUTF8String(out);
  // Normalizing can leave a plain space at an edge, hence the second trim. Full-width "ＡＣＭＥ" and
  // "acme" end up with the same key.
  return fold_case(trim_white_space(out));
}

// ---- Projects of the caller's account. ----

ApiError project_gone() {
  return ApiError{404, "project_not_found", "This project was deleted or is no longer available.", Json::object(), 0};
}

// 404 for a project that is not the caller's; failures of the store pass on.
ApiResult<bool> own_project(Connection& conn, const std::string& user_id, const std::string& project_id) {
  // The owner is part of the query, so a missing project and someone else's give the same 404. The
  // settings and snapshot queries filter by project and not by user, so each handler has to call
  // this first.
  auto s = conn.prepare("SELECT 1 FROM projects WHERE id = ? AND user_id = ?");
  s.bind(1, project_id).bind(2, user_id);
  if (!TRY(s.step())) return std::unexpected(project_gone());
  return true;
}

// ---- AI-answers settings. ----

struct Settings {
  // 0 means nothing has been saved yet; the first save writes 1.
  std::int64_t version = 0;
  Json questions = Json::array();
  Json competitors = Json::array();
  Json names = Json::array();
  std::optional<std::uint64_t> updated_at;
};

Json settings_json(const Settings& s) {
  return Json{{"version", s.version},
              {"questions", s.questions},
              {"competitors", s.competitors},
              {"names", s.names},
              {"updatedAt", s.updated_at ? Json(iso_time(*s.updated_at)) : Json(nullptr)}};
}

// The column holds JSON text. Anything but a list there is reported as a database failure, so the
// page doesn't receive a shape it can't read.
Result<Json> stored_list(const std::string& text) {
  auto parsed = TRY(json_read_strict(text));
  if (!parsed.is_array()) return fail("database", "The service's database could not complete the request.", "list");
  return parsed;
}

// The saved settings; version 0 and empty lists when there are none.
Result<Settings> settings_load(Connection& conn, const std::string& project_id) {
  auto s = conn.prepare(
      "SELECT version, questions, competitors, names, updated_at FROM visibility_settings WHERE project_id = ?");
  s.bind(1, project_id);
  Settings out;
  if (!TRY(s.step())) return out;
  out.version = s.integer(0);
  out.questions = TRY(stored_list(s.text(1)));
  out.competitors = TRY(stored_list(s.text(2)));
  out.names = TRY(stored_list(s.text(3)));
  out.updated_at = static_cast<std::uint64_t>(s.integer(4));
  return out;
}

// The lists of a settings body, trimmed, or the refusal: shapes 400, the editor's limits 422.
ApiResult<Settings> settings_read(const Json& body) {
  Checker c;
  only(c, body, {"version", "questions", "competitors", "names"});
  Settings out;
  auto version = whole(c, body, "", "version", Need::required, INT64_MAX);
  // All members are fetched before any is examined, so a missing list doesn't hide problems in the
  // others.
  const Json* questions = array(c, body, "", "questions", Need::required);
  const Json* competitors = array(c, body, "", "competitors", Need::required);
  const Json* names = array(c, body, "", "names", Need::required);

  if (questions) {
    if (questions->size() > kMaxQuestions) c.limit("questions", "Use at most 10 questions.");
    std::set<std::string> ids, texts;
    for (std::size_t i = 0; i < questions->size(); ++i) {
      const Json& q = (*questions)[i];
      std::string path = index("questions", i);
      if (!q.is_object()) {
        c.bad(path, "Use {id, text}.");
        continue;
      }
      for (const auto& [k, v] : q.items())
        if (k != "id" && k != "text") c.bad(join(path, k), "This field is not accepted here.");
      auto id = text(c, q, path, "id", Need::required);
      auto words = text(c, q, path, "text", Need::required);
      // A malformed id is a problem of shape, a repeated one a problem of limits. Case counts:
      // "q1" and "Q1" are two ids.
      if (id) {
        bool form = !id->empty() && id->size() <= kQuestionIdMax;
        for (char ch : *id)
          form = form && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                          ch == '_' || ch == '-');
        if (!form)
          c.bad(join(path, "id"), "Use 1 to 64 letters, digits, \"_\" or \"-\".");
        else if (!ids.insert(*id).second)
          c.limit(join(path, "id"), "Another question has this id.");
      }
      // The missing or wrong text is already noted, so its length isn't judged as well.
      if (!words) continue;
      std::string trimmed(trim_white_space(*words));
      // Characters of the trimmed text, not bytes: "  Why?  " counts 4 and is too short, while a
      // question in another script isn't cut off early. Repeats are found without regard to case.
      std::size_t n = char_count(trimmed);
      if (n < kQuestionMin)
        c.limit(join(path, "text"), "Write the question as a buyer would, at least 5 characters.");
      else if (n > kQuestionMax)
        c.limit(join(path, "text"), "Keep it under 300 characters.");
      else if (!texts.insert(fold_case(trimmed)).second)
        c.limit(join(path, "text"), "This question is already in the list.");
      // Also reached after a limit problem. That does no harm, because the refusal below returns
      // before `out` is used.
      if (id) out.questions.push_back(Json{{"id", *id}, {"text", trimmed}});
    }
  }
  // Each call has its own `seen`, so a name may stand in both lists but not twice in one. Repeats
  // are found by name_key, while the trimmed text is kept in the spelling sent.
  auto names_of = [&](const Json* list, const char* key, std::size_t max, Json& into) {
    if (!list) return;
    if (list->size() > max) c.limit(key, "Use at most " + std::to_string(max) + " names.");
    std::set<std::string> seen;
    for (std::size_t i = 0; i < list->size(); ++i) {
      std::string path = index(key, i);
      if (!(*list)[i].is_string()) {
        c.bad(path, "This field must be text.");
        continue;
      }
      std::string trimmed(trim_white_space((*list)[i].get<std::string>()));
      if (trimmed.empty())
        c.limit(path, "Enter a name.");
      else if (char_count(trimmed) > kNameMax)
        c.limit(path, "Keep names under 80 characters.");
      else if (!seen.insert(name_key(trimmed)).second)
        c.limit(path, "Already in the list.");
      into.push_back(trimmed);
    }
  };
  names_of(competitors, "competitors", kMaxCompetitors, out.competitors);
  names_of(names, "names", kMaxNames, out.names);
  if (auto refused = c.refusal()) return std::unexpected(std::move(*refused));
  // The version holds a value here: whenever whole() returns nothing for it, a problem is noted
  // and the refusal above has returned.
  out.version = *version;
  return out;
}

// A project without saved settings answers 200 with version 0, which is the number its first save
// has to send.
Reply settings_get(Context& ctx, const Call& call, const std::string& project_id) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  TRY(own_project(*conn, who.user_id, project_id));
  auto saved = TRY(settings_load(*conn, project_id));
  return json_response(200, settings_json(saved));
}

Reply settings_put(Context& ctx, const Call& call, const std::string& project_id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req));
  auto next = TRY(settings_read(body));
  // One writer at a time: the version read here is the one replaced, so of two saves on the
  // same version exactly one goes through.
  auto conn = TRY(ctx.db.write());
  TRY(own_project(*conn, who.user_id, project_id));
  auto saved = TRY(settings_load(*conn, project_id));
  // The refusal carries the saved settings, so the caller can compare and try again without
  // another request.
  auto stale = [&] {
    return refuse(409, "version_conflict",
                  "The AI answers settings were saved somewhere else. Review the latest version before saving again.",
                  Json{{"latest", settings_json(saved)}});
  };
  // With version 3 saved and two saves both sending 3, the first makes it 4; the second then finds
  // 4 and is refused.
  if (next.version != saved.version) return stale();
  // Keeps the time from going backwards when the clock reads earlier than at the last save.
  std::uint64_t now = std::max(call.now, saved.updated_at.value_or(0));
  int changed = 0;
  // Version 0 means there was no row to update. If one exists after all, the insert changes
  // nothing and the count below turns that into a conflict.
  if (saved.version == 0) {
    changed = TRY(conn->prepare("INSERT INTO visibility_settings(project_id, version, questions, competitors, names, "
                                "updated_at) VALUES(?, 1, ?, ?, ?, ?) ON CONFLICT(project_id) DO NOTHING")
                      .bind(1, project_id)
                      .bind(2, dump(next.questions))
                      .bind(3, dump(next.competitors))
                      .bind(4, dump(next.names))
                      .bind(5, now)
                      .run());
  } else {
    // The version is tested again in the statement itself, so a row at any other version stays as
    // it is.
    changed = TRY(conn->prepare("UPDATE visibility_settings SET version = version + 1, questions = ?, competitors = ?, "
                                "names = ?, updated_at = ? WHERE project_id = ? AND version = ?")
                      .bind(1, dump(next.questions))
                      .bind(2, dump(next.competitors))
                      .bind(3, dump(next.names))
                      .bind(4, now)
                      .bind(5, project_id)
                      .bind(6, saved.version)
                      .run());
  }
  // Returns before the commit, so nothing is committed for a refused save.
  if (changed != 1) return stale();
  TRY(conn.commit());
  // Both branches store exactly this number: the insert writes 1, which is 0 + 1, and the update
  // adds one.
  next.version = saved.version + 1;
  next.updated_at = now;
  return json_response(200, settings_json(next));
}

// ---- Snapshots. ----

// Lower-case version-7 UUIDs that also rise within one millisecond (a counter in the 12 bits
// after the version), so their text order is the order they were made in.
std::string snapshot_id_new(std::uint64_t now_ms) {
  // Shared by all calls in the process; the lock below guards the last time and counter together,
  // since an id depends on both.
  static std::mutex mu;
  static std::uint64_t last_ms = 0;
  static std::uint32_t last_seq = 0;
  std::array<std::uint8_t, 16> b{};
  random_fill(b.data(), b.size());
  std::uint64_t ms = now_ms;
  std::uint32_t seq = 0;
  {
    std::lock_guard lock(mu);
    // A fresh millisecond starts the counter low, leaving room to count up within it.
    std::uint32_t fresh = (static_cast<std::uint32_t>(b[6]) << 8 | b[7]) & 0x03ff;
    // With the last id at ms 1000 and counter 5, a call at 1001 starts anew, and one at 1000, or
    // at 990 after the clock went back, gets 1000 and counter 6. When the counter stands at 4095,
    // the id borrows the next millisecond, 1001. In all three cases the new pair is greater than
    // the last.
    if (ms > last_ms) {
      seq = fresh;
    } else if (last_seq < 0x0fff) {
      ms = last_ms;
      seq = last_seq + 1;
    } else {
      ms = last_ms + 1;
      seq = fresh;
    }
    last_ms = ms;
    last_seq = seq;
  }
  // The 48-bit time goes first with its highest byte leading, so comparing the ids as text
  // compares their times.
  for (int i = 0; i < 6; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  // The version digit shares its byte with the top four bits of the counter: counter 0x2ab gives
  // 0x72 and then 0xab. The counter stays within 12 bits, so it can't spill into the version.
  b[6] = static_cast<std::uint8_t>(0x70 | (seq >> 8));
  b[7] = static_cast<std::uint8_t>(seq & 0xff);
  // Sets the two variant bits a UUID requires; the rest of this byte and those after it stay
  // random and keep ids apart.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before these bytes give the usual groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0f];
  }
  return out;
}

// A snapshot ready to keep: the whole record and its list entry, both without `id` yet.
struct Prepared {
  std::string kind;
  // Absent only for site audits sent without one; AI answers must carry it.
  std::optional<std::string> mutation;
  Json record;
  Json item;
};

// Most reads here are made for the problems they note, and their values are dropped. What is kept
// is the body itself with its gaps filled.
ApiResult<Prepared> site_audit_read(const Json& body, std::uint64_t now) {
  Checker c;
  only(c, body,
       {"kind", "mutationId", "checklistVersion", "siteUrl", "pageSet", "seoScore", "aeoScore", "sessionId", "checks",
        "findings", "auditedAt"});
  auto mutation = mutation_id(c, body, Need::optional);
  whole(c, body, "", "checklistVersion", Need::required, INT32_MAX);
  filled(c, body, "", "siteUrl", Need::required);
  text(c, body, "", "pageSet", Need::required);
  // An absent or null score is accepted as not measured. 0 and 100 are both allowed, and so are
  // fractions.
  for (const char* key : {"seoScore", "aeoScore"}) {
    const Json* v = member(c, body, "", key, Need::optional);
    if (!v) continue;
    if (!v->is_number())
      c.bad(key, "This field must be a number.");
    else if (v->get<double>() < 0 || v->get<double>() > 100)
      c.limit(key, "Use a score from 0 to 100.");
  }
  filled(c, body, "", "sessionId", Need::required);
  auto audited = time_text(c, body, "auditedAt", Need::optional);

  if (const Json* checks = array(c, body, "", "checks", Need::required)) {
    for (std::size_t i = 0; i < checks->size(); ++i) {
      const Json& k = (*checks)[i];
      std::string path = index("checks", i);
      if (!k.is_object()) {
        c.bad(path, "Use {id, result, score, points, detail}.");
        continue;
      }
      filled(c, k, path, "id", Need::required);
      one_of(c, k, path, "result", Need::required, {"pass", "fail"});
      one_of(c, k, path, "score", Need::required, {"seo", "aeo"});
      if (const Json* points = member(c, k, path, "points", Need::required)) {
        if (!points->is_number())
          c.bad(join(path, "points"), "This field must be a number.");
        else if (points->get<double>() < 0)
          c.limit(join(path, "points"), "Use a number of points of at least 0.");
      }
      text(c, k, path, "detail", Need::optional);
    }
  }
  if (const Json* findings = array(c, body, "", "findings", Need::required)) {
    for (std::size_t i = 0; i < findings->size(); ++i) {
      const Json& f = (*findings)[i];
      std::string path = index("findings", i);
      if (!f.is_object()) {
        c.bad(path, "Use {key, kind, checkId, impact, title, reason, change, detail}.");
        continue;
      }
      filled(c, f, path, "key", Need::required);
      // An unknown kind leaves this empty, so the check id is then optional and one mistake
      // doesn't raise a second complaint.
      auto kind = one_of(c, f, path, "kind", Need::required, {"check", "offsite", "opinion"});
      // A check finding is matched to its check and to proposed changes by this id.
      filled(c, f, path, "checkId", kind && *kind == "check" ? Need::required : Need::optional);
      one_of(c, f, path, "impact", Need::required, {"high", "medium", "low"});
      filled(c, f, path, "title", Need::required);
      one_of(c, f, path, "reason", Need::optional, {"no_safe_fix", "needs_words", "needs_choice"});
      text(c, f, path, "change", Need::optional);
      // Only these two members are checked, under paths such as "findings[0].detail.url".
      if (const Json* detail = object(c, f, path, "detail", Need::optional)) {
        text(c, *detail, join(path, "detail"), "url", Need::optional);
        text(c, *detail, join(path, "detail"), "seen", Need::optional);
      }
    }
  }
  if (auto refused = c.refusal()) return std::unexpected(std::move(*refused));

  Prepared p{"site_audit", mutation, body, Json::object()};
  // A time sent by the caller is kept as written; absent or null, it becomes the time of this
  // call.
  p.record["auditedAt"] = audited.value_or(iso_time(now));
  // Makes both keys present in every record, so readers find null where no score was sent.
  for (const char* key : {"seoScore", "aeoScore"})
    if (!p.record.contains(key)) p.record[key] = nullptr;
  // Copied after the gaps are filled, so the list entry has the same time and scores. The two long
  // lists stay in the record alone.
  p.item = p.record;
  p.item.erase("checks");
  p.item.erase("findings");
  return p;
}

// The first 16 hexadecimal digits of SHA-256 over the text: a short name for a set.
Result<std::string> set_name(const Json& canonical) { return TRY(sha256_hex(dump(canonical))).substr(0, 16); }

// What the page compares checks by and counts them with, taken from the kept answers: the
// question, assistant and name sets (order-free), the number of questions, and per assistant
// how it was asked and its answered and mentioned cells.
Result<Json> answers_summary(const Json& answers) {
  // Expects answers that ai_answers_read has accepted: members are read and converted here without
  // further tests.
  std::vector<std::pair<std::string, std::string>> questions;
  for (const auto& q : answers["questions"]) questions.emplace_back(q["id"], q["text"]);
  // Sorted so that the order of the questions doesn't alter the set's name. The wording is part of
  // it, so a question edited under the same id makes another set.
  std::sort(questions.begin(), questions.end());
  Json question_set = Json::array();
  for (const auto& [id, words] : questions) question_set.push_back(Json::array({id, words}));

  // Keyed by name_key and held in order, so "Acme" and "ACME" count once and the order sent
  // doesn't matter.
  std::set<std::string> names;
  for (const auto& n : answers["names"]) names.insert(name_key(n.get<std::string>()));

  auto text_or_null = [](const Json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? *it : Json(nullptr);
  };
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> counts;  // answered, mentioned
  for (const auto& cell : answers["cells"]) {
    // A mention in a cell that wasn't answered isn't counted, so mentioned can't exceed answered
    // for an assistant.
    if (cell["state"] != "answered") continue;
    auto& [answered, mentioned] = counts[cell["assistantId"].get<std::string>()];
    answered += 1;
    if (json_true(cell, "mentioned")) mentioned += 1;
  }
  std::set<std::string> ways;
  Json assistants = Json::array();
  for (const auto& a : answers["assistants"]) {
    std::string id = a["id"];
    Json mode = text_or_null(a, "mode"), auth = text_or_null(a, "auth");
    // Only assistants that were asked belong to the set, together with how: id "a1" with mode
    // "web" and auth "signin" gives "a1:web:signin", without auth "a1:web". Asking the same one in
    // another way therefore makes another set.
    if (a["state"] == "asked")
      ways.insert(id + ":" + (mode.is_string() ? mode.get<std::string>() : "") + (auth == "signin" ? ":signin" : ""));
    auto it = a.find("searched");
    // An assistant without answered cells gets a new pair of zeros here. Cells naming an assistant
    // that isn't listed are counted but not reported.
    auto [answered, mentioned] = counts[id];
    assistants.push_back(Json{{"id", id},
                              {"state", a["state"]},
                              {"mode", mode},
                              {"searched", it != a.end() && it->is_boolean() ? *it : Json(nullptr)},
                              {"auth", auth},
                              {"model", text_or_null(a, "model")},
                              {"answered", answered},
                              {"mentioned", mentioned}});
  }
  // The ordered sets become sorted lists in JSON, so equal sets give equal text and thus equal
  // names.
  return Json{{"questionSet", TRY(set_name(question_set))},
              {"assistantSet", TRY(set_name(Json(ways)))},
              {"nameSet", TRY(set_name(Json(names)))},
              {"questions", answers["questions"].size()},
              {"assistants", std::move(assistants)}};
}

ApiResult<Prepared> ai_answers_read(const Json& body) {
  Checker c;
  only(c, body,
       {"kind", "mutationId", "matchVersion", "siteUrl", "auditedAt", "sessionId", "answered", "mentioned", "answers"});
  // Required here, unlike for a site audit, and so is `auditedAt` below: there is no falling back
  // to the time of the call.
  auto mutation = mutation_id(c, body, Need::required);
  whole(c, body, "", "matchVersion", Need::required, INT64_MAX);
  text(c, body, "", "siteUrl", Need::optional);
  time_text(c, body, "auditedAt", Need::required);
  filled(c, body, "", "sessionId", Need::required);
  auto answered = whole(c, body, "", "answered", Need::required, INT32_MAX);
  auto mentioned = whole(c, body, "", "mentioned", Need::required, INT32_MAX);
  // Compared only when both could be read; equal numbers are fine. These totals stay in the
  // record, while the summary counts the cells itself.
  if (answered && mentioned && *mentioned > *answered)
    c.limit("mentioned", "Mentioned answers can't outnumber the answered ones.");

  if (const Json* answers = object(c, body, "", "answers", Need::required)) {
    // Gives each entry to `each` with its path, such as "answers.cells[3]", once it is known to be
    // an object. The checks made through it are what answers_summary relies on.
    auto list_of_objects = [&](const char* key, auto each) {
      const Json* list = array(c, *answers, "answers", key, Need::required);
      if (!list) return;
      for (std::size_t i = 0; i < list->size(); ++i) {
        std::string path = index(join("answers", key), i);
        if (!(*list)[i].is_object())
          c.bad(path, "This entry must be an object.");
        else
          each((*list)[i], path);
      }
    };
    list_of_objects("questions", [&](const Json& q, const std::string& path) {
      filled(c, q, path, "id", Need::required);
      text(c, q, path, "text", Need::required);
    });
    list_of_objects("assistants", [&](const Json& a, const std::string& path) {
      filled(c, a, path, "id", Need::required);
      text(c, a, path, "state", Need::required);
      for (const char* key : {"mode", "auth", "model"}) text(c, a, path, key, Need::optional);
      boolean(c, a, path, "searched");
    });
    list_of_objects("cells", [&](const Json& cell, const std::string& path) {
      text(c, cell, path, "assistantId", Need::required);
      text(c, cell, path, "questionId", Need::required);
      text(c, cell, path, "state", Need::required);
      boolean(c, cell, path, "mentioned");
    });
    for (const char* key : {"names", "competitors"}) {
      const Json* list = array(c, *answers, "answers", key, Need::required);
      if (!list) continue;
      for (std::size_t i = 0; i < list->size(); ++i)
        if (!(*list)[i].is_string()) c.bad(index(join("answers", key), i), "This field must be text.");
    }
    text(c, *answers, "answers", "site", Need::optional);
    // Their entries aren't examined; whatever the lists hold is kept in the record.
    array(c, *answers, "answers", "nextSteps", Need::optional);
    array(c, *answers, "answers", "suggested", Need::optional);
  }
  if (auto refused = c.refusal()) return std::unexpected(std::move(*refused));

  Prepared p{"ai_answers", mutation, body, Json::object()};
  if (!p.record.contains("siteUrl")) p.record["siteUrl"] = nullptr;
  // Comes after the refusal, since it reads the answers unchecked. A `summary` sent by the caller
  // is refused as an unknown field, so the one stored is computed here.
  p.record["summary"] = TRY(answers_summary(body["answers"]));
  p.item = Json{{"kind", "ai_answers"},
                {"auditedAt", p.record["auditedAt"]},
                {"sessionId", p.record["sessionId"]},
                {"matchVersion", p.record["matchVersion"]},
                {"summary", p.record["summary"]}};
  return p;
}

ApiError snapshot_gone() {
  return ApiError{404, "snapshot_not_found", "This snapshot isn't saved in this project.", Json::object(), 0};
}

// A stored JSON text sent as it is.
net::Response stored_response(unsigned status, std::string text) {
  // Built as an ordinary JSON answer first, so everything but the body is set up the same way. The
  // text must already be valid JSON.
  auto res = json_response(status, Json::object());
  res.body = std::move(text);
  return res;
}

Reply snapshot_create(Context& ctx, const Call& call, const std::string& project_id) {
  auto who = TRY(authenticate(ctx, call));
  auto body = TRY(read_json_object(call.req, false, kSnapshotBodyMax));
  // The kind chooses the reader, so it is settled first, and a wrong one is reported without the
  // body's other problems.
  auto kind = json_text_member(body, "kind");
  if (!kind || (*kind != "site_audit" && *kind != "ai_answers"))
    return std::unexpected(invalid_request({{"kind", "Use site_audit or ai_answers."}}));
  Prepared prepared;
  if (*kind == "site_audit")
    prepared = TRY(site_audit_read(body, call.now));
  else
    prepared = TRY(ai_answers_read(body));

  // Held from the look-up to the commit, so of two requests with the same mutation id the second
  // finds what the first saved.
  auto conn = TRY(ctx.db.write());
  TRY(own_project(*conn, who.user_id, project_id));
  // A save repeated after an unknown outcome carries the same mutation id: the snapshot kept
  // the first time is the answer.
  if (prepared.mutation) {
    // A repeat is answered 200 with the first list entry, a new snapshot 201. Only the kind is
    // compared: a repeat with other contents still gets the first one back and stores nothing.
    auto s = conn->prepare("SELECT kind, item FROM visibility_snapshots WHERE project_id = ? AND mutation_id = ?");
    s.bind(1, project_id).bind(2, *prepared.mutation);
    if (TRY(s.step())) {
      if (s.text(0) != prepared.kind)
        return refuse(409, "mutation_conflict",
                      "This mutationId was already used for another kind of snapshot. Nothing was saved.");
      return stored_response(200, s.text(1));
    }
  }
  // Made while holding the write connection, so ids rise in the order of the saves.
  std::string id = snapshot_id_new(call.now);
  // The id leads both texts, as callers read it first.
  Json record = Json{{"id", id}};
  // Merging can't replace the id, because both readers refuse an `id` field in the body.
  record.update(prepared.record);
  Json item = Json{{"id", id}};
  item.update(prepared.item);
  std::string item_text = dump(item);
  auto insert = conn->prepare(
      "INSERT INTO visibility_snapshots(id, project_id, kind, mutation_id, item, record, created_at) "
      "VALUES(?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, id).bind(2, project_id).bind(3, prepared.kind);
  // Stored as NULL when absent, which the equality test above doesn't match, so each such save
  // makes a new snapshot.
  if (prepared.mutation)
    insert.bind(4, *prepared.mutation);
  else
    insert.bind_null(4);
  TRY(insert.bind(5, item_text).bind(6, dump(record)).bind(7, call.now).run());
  TRY(conn.commit());
  // The very text that was stored, so a later repeat reads the same bytes. It is moved only after
  // the insert has run.
  return stored_response(201, std::move(item_text));
}

Reply snapshot_list(Context& ctx, const Call& call, const std::string& project_id) {
  auto who = TRY(authenticate(ctx, call));
  std::vector<Issue> issues;
  std::string kind = call.target.param("kind").value_or("");
  if (kind != "site_audit" && kind != "ai_answers") issues.push_back({"kind", "Use site_audit or ai_answers."});
  std::int64_t limit = kDefaultLimit;
  if (auto t = call.target.param("limit"); t && !t->empty()) {
    limit = 0;
    // Four characters at most keep the sum small. "0100" is read as 100 and accepted, "1000" is
    // over the maximum, and "25x" fails at its last character.
    bool digits = t->size() <= 4;
    for (char ch : *t) {
      digits = digits && ch >= '0' && ch <= '9';
      if (digits) limit = limit * 10 + (ch - '0');
    }
    if (!digits || limit < 1 || limit > kMaxLimit) issues.push_back({"limit", "Use a whole number from 1 to 100."});
  }
  // Ids are lower-case hexadecimal digits and "-": "~" sorts after all of them.
  std::string before = "~";
  // The cursor is the encoded id of the last entry on the previous page; whatever doesn't decode
  // to a UUID is refused.
  if (auto cursor = call.target.param("cursor"); cursor && !cursor->empty()) {
    auto raw = base64url_decode(*cursor);
    if (raw && is_uuid_text(*raw))
      before = *raw;
    else
      issues.push_back({"cursor", "This cursor is not valid. Start again from the first page."});
  }
  if (!issues.empty()) return std::unexpected(invalid_request(std::move(issues)));

  auto conn = TRY(ctx.db.lease());
  TRY(own_project(*conn, who.user_id, project_id));
  auto s = conn->prepare(
      "SELECT id, item FROM visibility_snapshots WHERE project_id = ? AND kind = ? AND id < ? ORDER BY id DESC "
      "LIMIT ?");
  // One row past the page shows whether there is more.
  s.bind(1, project_id).bind(2, kind).bind(3, before).bind(4, limit + 1);
  // Put together from the stored texts without parsing them, so each stored item has to be valid
  // JSON by itself.
  std::string body = "{\"items\":[";
  std::string last;
  std::int64_t count = 0;
  bool more = false;
  while (TRY(s.step())) {
    // With limit 25, the 26th row only sets `more`, and `last` still names the 25th. The next page
    // asks for smaller ids and so begins with that 26th row; snapshots saved in between have
    // greater ids and don't shift it.
    if (count == limit) {
      more = true;
      break;
    }
    if (count++ > 0) body += ',';
    body += s.text(1);
    last = s.text(0);
  }
  body += "],\"nextCursor\":";
  body += more ? dump(Json(base64url_encode(last))) : "null";
  body += '}';
  return stored_response(200, std::move(body));
}

Reply snapshot_get(Context& ctx, const Call& call, const std::string& project_id, const std::string& id) {
  auto who = TRY(authenticate(ctx, call));
  auto conn = TRY(ctx.db.lease());
  TRY(own_project(*conn, who.user_id, project_id));
  // The project is part of the query, so an id from another project gives 404. An id that isn't a
  // UUID matches no row and ends the same way.
  auto s = conn->prepare("SELECT record FROM visibility_snapshots WHERE project_id = ? AND id = ?");
  s.bind(1, project_id).bind(2, id);
  if (!TRY(s.step())) return std::unexpected(snapshot_gone());
  return stored_response(200, s.text(0));
}

}  // namespace

Routed visibility_route(Context& ctx, const Call& call) {
  const auto& seg = call.seg();
  // The length comes first because the segments are read by index. The project id isn't checked
  // for form here; an unknown one gets its 404 from own_project.
  if (seg.size() < 4 || seg[0] != "projects" || seg[2] != "visibility") return std::nullopt;
  const std::string& project_id = seg[1];
  const auto& m = call.method();
  if (seg.size() == 5 && seg[3] == "answers" && seg[4] == "settings") {
    if (m == "GET") return settings_get(ctx, call, project_id);
    if (m == "PUT") return settings_put(ctx, call, project_id);
    return method_not_allowed("GET, PUT");
  }
  if (seg[3] == "snapshots" && seg.size() == 4) {
    if (m == "GET") return snapshot_list(ctx, call, project_id);
    if (m == "POST") return snapshot_create(ctx, call, project_id);
    return method_not_allowed("GET, POST");
  }
  if (seg[3] == "snapshots" && seg.size() == 5) {
    if (m == "GET") return snapshot_get(ctx, call, project_id, seg[4]);
    return method_not_allowed("GET");
  }
  // Other paths under `visibility` are left unanswered here, as are those the first test turns
  // away.
  return std::nullopt;
}

}  // namespace orvanta::backend
