/*
 * Turns typed labels into one stored form, checks them, and serves the requests that change a
 * post's labels or count labels over a project. Request text passes through label_normal, then
 * label_problem, and read_labels collects the results as sorted unique lists with issues named by
 * index. labels_change compares those lists with the labels held in the database and refuses with
 * a conflict when they no longer fit. Its checks, writes and answer use one write connection,
 * which is committed last.
 */
#include "labels.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "accounts.h"
#include "base/text.h"
#include "content_store.h"

namespace orvanta::backend {

namespace {

// If ICU reports an error, the text comes back unnormalised instead of failing the request, so
// callers get no sign of it.
icu::UnicodeString nfc(const icu::UnicodeString& u) {
  UErrorCode status = U_ZERO_ERROR;
  const auto* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return u;
  auto out = n->normalize(u, status);
  return U_FAILURE(status) ? u : out;
}

// Combining marks (M) are allowed besides letters because NFC can't compose each letter with its
// marks into a single code point. ND takes decimal digits of other scripts too, not just 0 to 9.
bool label_char(UChar32 c) {
  if (c == '_' || c == '.' || c == '-') return true;
  auto mask = U_GET_GC_MASK(c);
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

}  // namespace

std::string label_normal(std::string_view typed) {
  auto trimmed = trim_white_space(typed);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
  u = nfc(u);
  u.toLower(icu::Locale::getRoot());
  u = nfc(u);
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::optional<LabelProblem> label_problem(std::string_view normal) {
  if (normal.empty()) return LabelProblem{"empty", ""};
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(normal.data(), static_cast<int32_t>(normal.size())));
  std::size_t count = 0;
  // moveIndex32 steps by code point, so a character outside the BMP counts once and not as two
  // UTF-16 units. The length is judged only after this loop, so a label that is both too long and
  // spaced reports the spaces.
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    ++count;
    if (u_isUWhiteSpace(u.char32At(i)))
      return LabelProblem{"spaces", "A label can’t have spaces. Join the words with - or _, such as launch-week."};
  }
  if (count > kLabelCharsMax) return LabelProblem{"too_long", "Use at most 64 characters in a label."};
  // part_empty is true at the start and after a colon. For "series:ai-news" the colon finds a
  // filled part and colons becomes 1, then the "a" clears part_empty again. ":x" fails at its
  // colon, "a:b:c" fails when colons reaches 2, and "a:" leaves the loop with part_empty still
  // true.
  int colons = 0;
  bool part_empty = true;
  bool ok = true;
  for (int32_t i = 0; i < u.length() && ok; i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    if (c == ':') {
      ok = !part_empty && ++colons == 1;
      part_empty = true;
    } else {
      ok = label_char(c);
      part_empty = false;
    }
  }
  if (!ok || part_empty)
    return LabelProblem{"form",
                        "Use letters, digits, - _ and . with at most one : between two parts, such as series:ai-news."};
  return std::nullopt;
}

std::vector<std::string> read_labels(const Json& list, const std::string& field, std::vector<Issue>& issues) {
  std::vector<std::string> out;
  if (!list.is_array()) {
    issues.push_back({field, "This field must be a list of labels."});
    return out;
  }
  // Counted before duplicates are dropped, so 21 copies of one label are refused as well.
  if (list.size() > kLabelsMax) {
    issues.push_back({field, "A post can have at most 20 labels. Remove one before adding another."});
    return out;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string path = field + "." + std::to_string(i);
    if (!list[i].is_string()) {
      issues.push_back({path, "A label must be text."});
      continue;
    }
    auto normal = label_normal(list[i].get<std::string>());
    if (auto problem = label_problem(normal)) {
      issues.push_back({path, problem->message.empty() ? std::string("Enter a label.") : problem->message});
      continue;
    }
    out.push_back(std::move(normal));
  }
  // labels_change relies on the list being unique: it subtracts remove.size() from the number
  // held, and a repeated label would be subtracted twice.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Reply labels_change(Context& ctx, const Call& call, const std::string& raw_id) {
  auto who = TRY(authenticate(ctx, call));
  auto id = TRY(path_uuid(raw_id, "contentId"));
  auto body = TRY(read_json_object(call.req));
  FieldReader f(body);
  f.only({"add", "remove"});
  std::vector<std::string> add, remove;
  if (body.contains("add")) add = read_labels(body["add"], "add", f.issues);
  if (body.contains("remove")) remove = read_labels(body["remove"], "remove", f.issues);
  // Two empty lists would change nothing, so they are refused. Asking f.ok() first keeps this hint
  // from being added on top of a real fault in the lists.
  if (f.ok() && add.empty() && remove.empty()) f.add("add", "Name a label to add or remove.");
  if (!f.ok()) return std::unexpected(invalid_request(std::move(f.issues)));

  auto conn = TRY(ctx.db.write());
  auto row = TRY(content_load(*conn, who.user_id, id));
  if (!row) return std::unexpected(content_gone());
  if (row->project_archived)
    return std::unexpected(
        content_conflict(*conn, *row, "project_archived", "The project is archived. Restore it to change labels."));
  if (row->archived)
    return std::unexpected(
        content_conflict(*conn, *row, "content_archived", "This content is archived. Restore it to change labels."));
  std::vector<std::string> held;
  {
    auto s = conn->prepare("SELECT label FROM content_labels WHERE content_id = ? ORDER BY label");
    s.bind(1, row->id);
    while (TRY(s.step())) held.push_back(s.text(0));
  }
  // binary_search needs held in the byte order std::string compares by, which the ORDER BY above
  // has to supply.
  auto has = [&](const std::string& l) { return std::binary_search(held.begin(), held.end(), l); };
  // An add of a label already there, or a remove of one that is gone, was decided on labels that
  // changed meanwhile: the person sees the labels held now instead of a silent no-op.
  bool stale = false;
  for (const auto& l : add) stale = stale || has(l);
  for (const auto& l : remove) stale = stale || !has(l);
  if (stale)
    return std::unexpected(content_conflict(
        *conn, *row, "content_labels_conflict",
        "The labels changed somewhere else at the same moment. The latest labels are shown; try again."));
  // Past the stale check each removed label is known to be held, so the unsigned subtraction can't
  // wrap. With 19 held, removing 1 and adding 2 gives 20 and passes; adding 3 gives 21 and is
  // refused.
  std::size_t after = held.size() - remove.size();
  for (const auto& l : add) after += std::find(remove.begin(), remove.end(), l) == remove.end() ? 1 : 0;
  if (after > kLabelsMax)
    return std::unexpected(content_conflict(*conn, *row, "content_label_limit",
                                            "A post can have at most 20 labels. Remove one before adding another."));
  for (const auto& l : remove)
    TRY(conn->prepare("DELETE FROM content_labels WHERE content_id = ? AND label = ?")
            .bind(1, row->id)
            .bind(2, l)
            .run());
  for (const auto& l : add)
    TRY(conn->prepare("INSERT OR IGNORE INTO content_labels(content_id, project_id, label) VALUES(?, ?, ?)")
            .bind(1, row->id)
            .bind(2, row->project_id)
            .bind(3, l)
            .run());
  // Labels are not part of the copy: they raise no version, so an open editor is not made stale.
  row->updated_at = std::max(call.now, row->updated_at);
  TRY(conn->prepare("UPDATE content SET updated_at = ? WHERE id = ?").bind(1, row->updated_at).bind(2, row->id).run());
  // Built before the commit, so a failure here returns without committing the label changes.
  auto answer = TRY(content_json(*conn, *row));
  TRY(conn.commit());
  return json_response(200, answer);
}

Reply labels_of_project(Context& ctx, const Call& call, const std::string& raw_id) {
  auto who = TRY(authenticate(ctx, call));
  auto project_id = TRY(path_project_id(raw_id));
  std::string status = call.target.param("status").value_or("all");
  if (status.empty()) status = "all";
  if (status != "active" && status != "archived" && status != "all")
    return std::unexpected(invalid_request({{"status", "Use active, archived or all."}}));
  auto conn = TRY(ctx.db.lease());
  {
    // The user id is part of the lookup, so another person's project gets the same answer as one
    // that doesn't exist.
    auto s = conn->prepare("SELECT 1 FROM projects WHERE id = ? AND user_id = ?");
    s.bind(1, project_id).bind(2, who.user_id);
    if (!TRY(s.step())) return std::unexpected(project_gone());
  }
  // The inner comparison yields 0 or 1: "active" selects rows with archived = 0 and "archived"
  // those with 1, while "all" skips the test.
  auto s = conn->prepare(
      "SELECT l.label, COUNT(*) FROM content_labels l JOIN content c ON c.id = l.content_id "
      "WHERE l.project_id = ?1 AND (?2 = 'all' OR c.archived = (?2 = 'archived')) "
      "GROUP BY l.label ORDER BY l.label LIMIT 1000");
  s.bind(1, project_id).bind(2, status);
  Json items = Json::array();
  while (TRY(s.step())) items.push_back(Json{{"label", s.text(0)}, {"count", s.integer(1)}});
  return json_response(200, Json{{"items", std::move(items)}});
}

}  // namespace orvanta::backend
