/*
 * Decides what may be shown as a view and keeps the record of it. The view action resolves the
 * file an agent names, turns it into a path relative to the session folder and puts that through
 * the same path rule that the save sheet uses later. Kind, name and title are worked out before
 * the record lock is taken; under it a view of that name is updated or a new one added, and the
 * record is saved. The panel hears of the change only after the save succeeded, and a failed save
 * puts the old record back.
 */
#include "sessions/panel/views.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <vector>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/random.h"
#include "base/text.h"
#include "sessions/runtime.h"
#include "sessions/store/view_lookup.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// The full lower-case mapping of one code point, as code points.
std::vector<UChar32> lower_full(UChar32 c) {
  if (c < 0x80) return {(c >= 'A' && c <= 'Z') ? c + 32 : c};
  UChar src[2];
  int32_t n = 0;
  UBool err = false;
  // A code point above U+FFFF takes two UTF-16 units, the others one; `n` ends as the number
  // written.
  U16_APPEND(src, n, 2, c, err);
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = u_strToLower(dst, 8, src, n, "", &status);
  // When the mapping fails the code point is kept as it was, so a caller gets at least something
  // to judge.
  if (U_FAILURE(status)) return {c};
  std::vector<UChar32> out;
  // The mapping can be longer than its input, so the result is read back code point by code point
  // into a list.
  for (int32_t i = 0; i < len;) {
    UChar32 cp;
    U16_NEXT(dst, i, len, cp);
    out.push_back(cp);
  }
  return out;
}

// Takes the extension without its dot, by value because it is lower-cased in place. `kind` is
// written only when the answer is true.
bool ascii_ext_kind(std::string ext, std::string& kind) {
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (ext == "html" || ext == "htm") {
    kind = "page";
  } else if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "svg" || ext == "webp" ||
             ext == "avif") {
    kind = "image";
  } else if (ext == "mp4" || ext == "webm" || ext == "mov" || ext == "m4v") {
    kind = "video";
  } else {
    return false;
  }
  return true;
}

// Keeps empty parts, which the path rule needs to see: "a//b/" gives "a", "", "b", "". An empty
// text gives one empty part, so the result is never empty.
std::vector<std::string_view> split_slash(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find('/', start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

std::string view_name_rule(std::string_view text, std::string_view fallback) {
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    // A malformed UTF-8 sequence counts as U+FFFD, which isn't a kept character and so ends up as
    // "-".
    std::vector<UChar32> mapped = c < 0 ? std::vector<UChar32>{0xFFFD} : lower_full(c);
    for (UChar32 m : mapped) {
      bool keep = (m >= 'a' && m <= 'z') || (m >= 'A' && m <= 'Z') || (m >= '0' && m <= '9') || m == '_' || m == '.';
      if (keep) {
        // A "-" is added only if the last character isn't one already, which makes a run of other
        // characters a single dash: "My Page (2).html" becomes "my-page-2-.html".
        out.push_back(static_cast<char>(m));
      } else if (out.empty() || out.back() != '-') {
        out.push_back('-');
      }
    }
  }
  std::size_t b = 0, e = out.size();
  while (b < e && (out[b] == '-' || out[b] == '.')) ++b;
  while (e > b && (out[e - 1] == '-' || out[e - 1] == '.')) --e;
  out = out.substr(b, e - b);
  // Only ASCII gets into `out`, so cutting by bytes can't split a character.
  if (out.size() > 64) out.resize(64);
  // Reached when nothing was kept, as with a text wholly in a non-Latin script: it becomes one
  // "-", which the trimming removes.
  if (out.empty()) return std::string(fallback);
  return out;
}

// Compares the paths as written, without the disk, so callers pass canonical ones. Whole
// components must match: "/a/bc" isn't within "/a/b". Equal paths count as within, and callers
// that mean strictly inside test for equality themselves.
bool path_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::optional<fs::path> view_page_path(const fs::path& session_folder, std::string_view relative) {
  auto segments = split_slash(relative);
  // "views" alone has one segment and is refused, while "views/" has two, the second empty, and
  // stands for the folder's index.html.
  if (segments.size() < 2) return std::nullopt;
  if (segments[0] != "views" && segments[0] != "work") return std::nullopt;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    auto s = segments[k];
    // An empty segment is accepted only at the end, as a trailing slash; "views//a.html" is
    // refused.
    if (s.empty() && k + 1 != segments.size()) return std::nullopt;
    // The leading dot covers ".", ".." and hidden names in one test, so the joined path can't
    // climb by its text.
    if (!s.empty() && s[0] == '.') return std::nullopt;
    // A backslash is an ordinary character of a file name here, never a separator.
    if (s.find('\0') != std::string_view::npos) return std::nullopt;
  }
  std::error_code ec;
  // views/ or work/ may be a link, but only to a folder inside the session folder: a link out of
  // it would make every file it leads to showable.
  const fs::path base = fs::canonical(session_folder, ec);
  if (ec) return std::nullopt;
  fs::path root = fs::canonical(session_folder / std::string(segments[0]), ec);
  // A views/ that links to the session folder itself is refused too, since everything in the
  // session would then be under it.
  if (ec || root == base || !path_within(root, base)) return std::nullopt;
  fs::path joined = session_folder;
  for (auto s : segments)
    if (!s.empty()) joined /= std::string(s);
  // Resolves the links and fails when the target doesn't exist, so from here on a real path is
  // being judged.
  fs::path target = fs::canonical(joined, ec);
  if (ec) return std::nullopt;
  if (fs::is_directory(target, ec)) {
    // The index.html may itself be a link, so it is resolved again before the check against the
    // root below.
    target = fs::canonical(target / "index.html", ec);
    if (ec) return std::nullopt;
  }
  // Must follow the last resolving step, or a link inside the folder could lead out of it. The
  // root is that of the first segment, not the whole session folder.
  if (!path_within(target, root)) return std::nullopt;
  if (!fs::is_regular_file(target, ec)) return std::nullopt;
  return target;
}

Json view_summary(const ViewMeta& v) {
  return Json{{"id", v.id}, {"name", v.name}, {"title", v.title}, {"kind", v.kind}};
}

std::optional<std::string> view_kind_for(const fs::path& file) {
  std::string name = file.filename().string();
  auto dot = name.rfind('.');
  // A name that only starts with a dot, such as ".html", has no extension. Otherwise the last dot
  // counts: "a.b.PNG" is an image.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string kind;
  if (!ascii_ext_kind(name.substr(dot + 1), kind)) return std::nullopt;
  return kind;
}

// Leaves the file and the job unset; the caller fills in what its kind of view needs.
ViewMeta view_new(std::string name, std::string title, std::string kind, std::string agent_id, std::uint64_t now) {
  ViewMeta v;
  v.id = "v" + random_hex(4);
  v.name = std::move(name);
  v.title = std::move(title);
  v.kind = std::move(kind);
  v.agent_id = std::move(agent_id);
  v.created_at = now;
  v.updated_at = now;
  return v;
}

// Call it inside with_record, with `before` copied ahead of the first change. An empty answer
// means success, so the caller can return it straight from its lambda.
std::optional<PanelReply> view_save_or_undo(const OpenSession& session, SessionMeta& meta, SessionMeta before) {
  if (auto saved = session_save(session, meta); !saved) {
    meta = std::move(before);
    return panel_error_reply("io", saved.error().message, 500);
  }
  return std::nullopt;
}

PanelReply panel_view_action(OpenSession& session, const std::string& agent_id, const Json& request) {
  static const char* kOnlyViews = "Only files in this session's views/ or work/ folder can be shown.";
  if (!request.is_object()) return panel_error_reply("usage", "Name a file to show.", 400);
  const std::string* file_text = json_text_member(request, "file");
  if (!file_text) return panel_error_reply("usage", "Name a file to show.", 400);
  const std::string file_arg = *file_text;

  std::error_code ec;
  // A NUL would end the path early in a system call and name another file, so such a text becomes
  // an empty path and is answered as not found.
  fs::path canonical = file_arg.find('\0') == std::string::npos ? fs::canonical(fs::path(file_arg), ec) : fs::path();
  if (ec || canonical.empty()) return panel_error_reply("not_found", file_arg + ": no such file.", 404);

  fs::path base = fs::canonical(session.dir, ec);
  // The session folder itself counts as within and would leave an empty relative path, so it is
  // excluded by name.
  if (ec || !path_within(canonical, base) || canonical == base)
    return panel_error_reply("usage", kOnlyViews, 400, Json{{"file", file_arg}});
  std::string rel;
  {
    auto b = base.begin();
    auto c = canonical.begin();
    // Steps over as many components as the base has; the check above ensures they are there. With
    // base /s/1, the file /s/1/views/a.html leaves "views/a.html".
    for (; b != base.end(); ++b, ++c) {}
    for (; c != canonical.end(); ++c) {
      if (!rel.empty()) rel.push_back('/');
      rel += c->string();
    }
  }
  // File names on disk can be any bytes, but `rel` goes into the record and into JSON replies. The
  // refusal therefore quotes the agent's own text instead of `rel`.
  if (!utf8_valid(rel)) return panel_error_reply("usage", kOnlyViews, 400, Json{{"file", file_arg}});
  if (!view_page_path(session.dir, rel)) return panel_error_reply("usage", kOnlyViews, 400, Json{{"file", rel}});

  auto kind = view_kind_for(canonical);
  if (!kind)
    return panel_error_reply(
        "usage", "Show an HTML page (.html), an image (.png .jpg .webp .gif .svg) or a video (.mp4 .webm .mov).", 400,
        Json{{"file", rel}});

  std::string name;
  if (const std::string* given = json_text_member(request, "name")) {
    name = view_name_rule(*given, "view");
  } else {
    std::string stem = canonical.stem().string();
    // Files with the same stem get the same name: showing chart.html after chart.png updates that
    // view unless another name is given.
    name = view_name_rule(utf8_valid(stem) ? stem : std::string(), "view");
  }

  // Empty means no usable title was given: an existing view then keeps its title and a new one
  // takes the file name.
  std::optional<std::string> title;
  if (const std::string* given = json_text_member(request, "title")) {
    std::string cleaned = cut_chars(sanitize_text(trim_white_space(*given), false), 120);
    if (!cleaned.empty()) title = std::move(cleaned);
  }

  std::uint64_t now = unix_now_ms();
  // Carries the saved view out of the lock, so that the event and the reply are built without it.
  ViewMeta copy;
  bool created = false;
  std::optional<PanelReply> refused = session.with_record([&](SessionMeta& meta) -> std::optional<PanelReply> {
    // The whole record is copied, as a failed save must also undo the activity time set further
    // down.
    SessionMeta before_change = meta;
    ViewMeta* found = view_named(meta, name);
    if (found && found->kind == "question")
      return panel_error_reply("name_in_use", "“" + name + "” is a question; pick another --name.", 409);
    if (found && found->kind == "images")
      return panel_error_reply("name_in_use", "“" + name + "” is a set of images; pick another --name.", 409);
    if (found) {
      // The id and creation time stay, so it remains the same view even when its kind changes from
      // image to page.
      found->file = rel;
      found->kind = *kind;
      found->agent_id = agent_id;
      found->updated_at = now;
      if (title) found->title = *title;
      copy = *found;
    } else {
      std::string file_name = canonical.filename().string();
      ViewMeta v = view_new(name, title ? *title : (utf8_valid(file_name) ? file_name : std::string("View")), *kind,
                            agent_id, now);
      v.file = rel;
      meta.views.push_back(v);
      copy = std::move(v);
      created = true;
    }
    meta.last_active_at = now;
    return view_save_or_undo(session, meta, std::move(before_change));
  });
  if (refused) return std::move(*refused);
  std::string reason = created ? "created" : "updated";
  // Comes after the refusal check, so the panel isn't told of a view that was rolled back.
  session_emit_panel(session, copy, reason);
  Json data = Json::object();
  data["view"] =
      Json{{"id", copy.id}, {"name", copy.name}, {"title", copy.title}, {"kind", copy.kind}, {"file", *copy.file}};
  data["verb"] = created ? "shown" : "updated";
  data["message"] = std::string(created ? "Showing" : "Updated") + " “" + copy.title + "” in the orvanta panel (view " +
                    copy.name + ").";
  return panel_ok_reply(std::move(data));
}

}  // namespace orvanta
