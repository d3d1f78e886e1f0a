/*
 * Decides whether the agent may read, write or edit a file: allow, deny, or ask the person with a
 * card. file_procedure checks the path text, resolves it once and hands the result to file_decide,
 * where the first test that returns wins: deny rules, then the protected folders found by
 * scope_class, then the mode, ask rules and taint, and allow rules last. Rules are globs compared
 * in lower case with both the shown and the resolved path. Nothing is kept between calls, but
 * resolving paths looks at the disk, so an answer holds for the moment it was given.
 */
#include "chat/path_rules.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>

#include "app/project_folder.h"
#include "base/text.h"
#include "chat/chat_state.h"
#include "sessions/panel/tool_actions.h"
#include "sessions/skills/skills_list.h"

namespace orvanta {

namespace fs = std::filesystem;

// The verb is used in card titles and messages and as the name in a suggested rule, as in
// "Edit(notes/a.md)". The return after the switch covers a value outside the enum.
std::string_view file_kind_verb(FileKind kind) {
  switch (kind) {
    case FileKind::Read:
      return "Read";
    case FileKind::Write:
      return "Write";
    case FileKind::Edit:
      return "Edit";
  }
  return "Read";
}

RuleOutcome RuleOutcome::allow_tainted(TaintSource source) {
  RuleOutcome out;
  out.form = Form::AllowTainted;
  out.taint = std::move(source);
  return out;
}

// Lets a caller pass on a source it may not have: with one the allow carries the taint, without
// one it is a plain allow.
RuleOutcome RuleOutcome::allow_with(std::optional<TaintSource> source) {
  if (source) return allow_tainted(std::move(*source));
  return allow();
}

RuleOutcome RuleOutcome::deny(std::string message) {
  RuleOutcome out;
  out.form = Form::Deny;
  out.message = std::move(message);
  return out;
}

RuleOutcome RuleOutcome::ask(Json card, std::optional<TaintSource> source) {
  RuleOutcome out;
  out.form = Form::Ask;
  out.card = std::move(card);
  out.taint = std::move(source);
  return out;
}

// Lower-cases UTF-8 text one code point at a time and keeps bytes it can't decode. Globs and paths
// both go through it, so equal spellings fold to equal bytes: "É" (C3 89) becomes "é" (C3 A9) on
// either side.
std::string text_lower_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, n, c);
    // U8_NEXT gives a negative value for a malformed sequence and has already moved `i` past it,
    // so the bytes from `at` to `i` are copied as they stand.
    if (c < 0) {
      out.append(text.substr(at, i - at));
      continue;
    }
    // ASCII needs no ICU call: 'A' is 65, and 65 + 32 is 97, 'a'.
    if (c < 0x80) {
      out += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
      continue;
    }
    // One code point at a time: the context rules of whole-text lower-casing (a final sigma)
    // would make a glob and a path of the same letters differ.
    UChar src[2];
    int32_t len = 0;
    UBool err = false;
    U16_APPEND(src, len, 2, c, err);
    (void)err;  // a valid scalar value always fits in two units
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t got = u_strToLower(dst, 8, src, len, "", &status);
    // Falls back to the original bytes, so a failed conversion doesn't drop a letter from the
    // text.
    if (U_FAILURE(status)) {
      out.append(text.substr(at, i - at));
      continue;
    }
    // The lower-case form may have more than one code point, so the whole result is walked and
    // written back as UTF-8, at most four bytes for a code point.
    for (int32_t k = 0; k < got;) {
      UChar32 lc = 0;
      U16_NEXT(dst, k, got, lc);
      char buf[4];
      int32_t w = 0;
      UBool werr = false;
      U8_APPEND(reinterpret_cast<uint8_t*>(buf), w, 4, lc, werr);
      (void)werr;
      out.append(buf, static_cast<std::size_t>(w));
    }
  }
  return out;
}

namespace {

// Empty parts are dropped, so "/a//b/" gives "a" and "b". The views point into `s`, which must
// outlive them.
std::vector<std::string_view> slash_parts(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// "*" any run of bytes, "?" one byte, everything else itself; backtracks to the last "*" only,
// which is enough for a single-level wildcard and keeps the match linear in practice.
bool part_match(std::string_view glob, std::string_view text) {
  // For "*.md" and "a.b.md" the star first stands for nothing, then takes "a"; ".": matches, "m"
  // against "b" doesn't, so the star grows to "a.b" and ".md" fits the rest. `mark` is where the
  // text after the star was last tried.
  std::size_t g = 0, t = 0;
  std::size_t star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (g < glob.size() && (glob[g] == '?' || glob[g] == text[t])) {
      ++g;
      ++t;
    } else if (g < glob.size() && glob[g] == '*') {
      star = g++;
      mark = t;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

bool parts_match(const std::vector<std::string_view>& glob, const std::vector<std::string_view>& path) {
  std::size_t g = 0, p = 0;
  std::size_t star = std::string_view::npos, mark = 0;
  while (p < path.size()) {
    // "**" is ruled out first, because part_match would take it as a wildcard for exactly one
    // part.
    if (g < glob.size() && glob[g] != "**" && part_match(glob[g], path[p])) {
      ++g;
      ++p;
    } else if (g < glob.size() && glob[g] == "**") {
      star = g++;
      mark = p;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      p = ++mark;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == "**") ++g;
  return g == glob.size();
}

// P lies in F: the same text, or F followed by "/". Texts compared byte for byte.
bool text_within(std::string_view p, std::string_view f) {
  // Without this test an empty folder would hold any path that begins with "/".
  if (f.empty()) return false;
  if (p == f) return true;
  if (f.back() == '/') return p.starts_with(f);
  // The character after the folder must be a slash, so "/data/agent2" doesn't lie in
  // "/data/agent". The length test comes first and keeps the index in range.
  return p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/';
}

// F as built and F canonicalised (the real path of its longest existing ancestor).
bool within_folder(std::string_view p, const fs::path& folder) {
  if (text_within(p, folder.string())) return true;
  // Needed when the folder is reached through a link: if /d leads to /mnt/d, the resolved path
  // /mnt/d/a lies in /d only by the folder's canonical form.
  const ResolvedPath canonical = session_path_resolve(folder, folder.string());
  return text_within(p, canonical.path.string());
}

// Folds the text but not the prefix, so the prefix must be given in lower case. The cast is needed
// because tolower isn't defined for negative char values.
bool ascii_lower_starts_with(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// A plain prefix test in any ASCII case: ".ORVANTA/log" counts, and so does ".orvanta-old".
bool records_path(std::string_view shown) { return ascii_lower_starts_with(shown, ".orvanta"); }

// The card names the tool in lower case ("edit") and the title with the capital ("Edit
// notes/a.md?"). Without a suggestion the rule member is null rather than absent.
Json file_card(FileKind kind, const ResolvedPath& r, std::string detail, const std::optional<std::string>& suggested,
               bool offer_always) {
  const std::string verb(file_kind_verb(kind));
  std::string tool = verb;
  for (char& c : tool) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Json{{"kind", "file"},
              {"tool", tool},
              {"title", verb + " " + r.shown + "?"},
              {"detail", std::move(detail)},
              {"path", r.shown},
              {"suggestedRule", suggested ? Json(*suggested) : Json(nullptr)},
              {"offerAlways", offer_always},
              {"offerSession", false}};
}

}  // namespace

// Compares whole components without looking at the disk, so "/a/bc" isn't within "/a/b", while a
// folder is within itself. Both paths should be in the same form, canonical or not.
bool path_components_within(const fs::path& p, const fs::path& folder) {
  auto b = folder.begin();
  auto c = p.begin();
  for (; b != folder.end(); ++b, ++c) {
    if (b->empty() && std::next(b) == folder.end()) return true;  // a trailing "/"
    if (c == p.end() || *c != *b) return false;
  }
  return true;
}

bool glob_match(std::string_view glob, std::string_view path) {
  const bool glob_abs = glob.starts_with("/");
  const bool path_abs = path.starts_with("/");
  // slash_parts drops the leading slash, so this is where "/src/a" and "src/a" are kept apart.
  if (glob_abs != path_abs) return false;
  return parts_match(slash_parts(glob), slash_parts(path));
}

bool file_rule_matches(const RuleMatcher& matcher, FileKind kind, const ResolvedPath& path) {
  if (matcher.type != RuleMatcher::Type::File) return false;
  // An Edit rule covers writes as well, but a Write rule doesn't cover edits, and a Read rule
  // covers reads alone.
  const bool applies = matcher.file_kind == kind || (matcher.file_kind == FileKind::Edit && kind == FileKind::Write);
  if (!applies) return false;
  const std::string glob = text_lower_full(matcher.text);
  // Either form may match, so a rule can name the path as the cards show it or as it is resolved
  // on disk.
  if (glob_match(glob, text_lower_full(path.shown))) return true;
  return glob_match(glob, text_lower_full(path.path.string()));
}

// Sorts a path by folder: 1 is the project's shared folder, 3 is data/agent or the rest of the own
// project, 2 is elsewhere under data/projects, 0 is outside these. With data at /d and the project
// at /d/projects/p1, "shared/a.md" in it is 1, "notes.md" in it is 3 and /d/projects/p2/x is 2.
// The narrower folders must be tested first, and file_decide relies on the numbers: 2 and above
// are guarded against changes.
int scope_class(const HostCallContext& ctx, const fs::path& absolute) {
  if (!ctx.data_dir) return 0;
  const fs::path& data = *ctx.data_dir;
  const std::string p = absolute.string();
  std::optional<fs::path> project = project_folder_path(data, ctx.project_id);
  if (project && within_folder(p, *project / "shared")) return 1;
  if (within_folder(p, data / "agent")) return 3;
  if (project && within_folder(p, *project)) return 3;
  if (within_folder(p, data / "projects")) return 2;
  return 0;
}

namespace {

// A file named "config" is a git repository's settings wherever HEAD, objects/ and refs/ lie
// beside it (a bare repository needs no .git folder), and those settings name programs that
// read-only git commands run (diff.external, textconv, fsmonitor). Any case: other systems fold it.
bool names_git_settings(const ResolvedPath& r) {
  // The last part can differ between the two forms of the path, so either one being "config" is
  // enough.
  for (const fs::path* p : {&r.path, &r.normal}) {
    const std::string name = p->filename().string();
    if (name.size() == 6 && text_lower_full(name) == "config") return true;
  }
  return false;
}

RuleOutcome file_decide(FileKind kind, const ResolvedPath& r, const RuleSet& rules, std::string_view mode, bool tainted,
                        const HostCallContext& ctx) {
  const std::string verb(file_kind_verb(kind));
  const bool change = kind != FileKind::Read;

  // Deny rules come before the mode is looked at, so they hold in "skip" too.
  for (const auto& rule : rules.deny) {
    if (!file_rule_matches(rule.matcher, kind, r)) continue;
    std::string msg = "A rule denies " + verb + "(" + r.shown + ").";
    if (records_path(r.shown)) msg += " That folder holds the app’s own records for this session.";
    return RuleOutcome::deny(std::move(msg));
  }

  const int canonical_class = scope_class(ctx, r.path);
  // A change is judged by the stricter of the two forms: if the resolved path is class 0 but the
  // normal one is class 3, `d` is 3. A read goes by the resolved path alone.
  const int d = change ? std::max(canonical_class, scope_class(ctx, r.normal)) : canonical_class;

  // Ask and allow rules aren't consulted for these folders. Taint is tested before "skip", so a
  // tainted conversation is denied in that mode as well, and the card suggests no lasting rule.
  if (change && d >= 2) {
    if (tainted)
      return RuleOutcome::deny(
          "This conversation read the web, so it can’t change the person’s skills or instructions: later sessions "
          "would follow what it wrote. Draft the change in this session’s work/ folder and tell the person.");
    if (mode == "skip") return RuleOutcome::allow();
    return RuleOutcome::ask(file_card(kind, r,
                                      "It changes the person’s skills or instructions, which later sessions of the "
                                      "orvanta agent and CLI agents follow.",
                                      std::nullopt, false));
  }
  // From here on "skip" allows the access, whatever the ask rules and the taint say.
  if (mode == "skip") return RuleOutcome::allow();

  // Noted rather than returned, because the wording of the card also depends on the mode and the
  // taint.
  bool ask_match = false;
  for (const auto& rule : rules.ask)
    if (file_rule_matches(rule.matcher, kind, r)) ask_match = true;
  const bool shared_change_tainted = d == 1 && change && tainted;

  // The first reason that fits gives the card its text. A rule is suggested just in the last
  // branch, since in the others a new allow rule wouldn't be the reason to stop asking.
  auto general = [&]() {
    std::string detail;
    std::optional<std::string> suggested;
    if (mode == "ask") {
      detail = "Ask every time is on for this tab.";
    } else if (shared_change_tainted) {
      detail =
          "This conversation read the web, so changing the project’s shared files, which later sessions read, "
          "asks every time.";
    } else if (ask_match) {
      detail = "A rule asks before this file changes.";
    } else if (tainted && !change) {
      detail = "This conversation read the web, so reading files outside this session’s folder asks every time.";
    } else {
      detail = "It’s outside this session’s folder.";
      // A rule is a glob: a path holding "*" or "?" would allow far more than this one file.
      if (mode == "allowlist" && r.shown.find_first_of("*?") == std::string::npos)
        suggested = verb + "(" + r.shown + ")";
    }
    return RuleOutcome::ask(file_card(kind, r, std::move(detail), suggested, suggested.has_value()));
  };

  // "skip" has returned above, so a mode other than "allowlist" asks here, a name this code
  // doesn't know included.
  if (mode != "allowlist" || ask_match || shared_change_tainted) return general();

  // These reads pass even in a tainted conversation; other projects (class 2) aren't covered and
  // go on to the tests below.
  if (!change && (d == 1 || d == 3)) return RuleOutcome::allow();
  // Both forms must be in the shared folder. With the normal path in it (1) but the resolved one
  // outside (0), `d` is still 1, and the change goes on to the later tests.
  if (change && d == 1 && canonical_class == 1) return RuleOutcome::allow();

  // After this line what remains is a change, or a read in a tainted conversation.
  if (!change && !tainted) return RuleOutcome::allow();
  if (r.inside && !records_path(r.shown)) return RuleOutcome::allow();
  // An exception to the records test above: the agent may read its own output folder there, but
  // not change it by this line.
  if (!change && r.inside && r.shown.starts_with(".orvanta/agents/" + ctx.agent_id + "/out/"))
    return RuleOutcome::allow();
  if (!change && ctx.skills_dir) {
    std::error_code ec;
    // The error code form doesn't throw: if the skills folder can't be resolved, this allowance is
    // skipped. The folder is made canonical to match r.path.
    const fs::path skills = fs::canonical(*ctx.skills_dir, ec);
    if (!ec && path_components_within(r.path, skills)) return RuleOutcome::allow();
  }
  // Allow rules come last, so they can't override a deny rule, an ask rule or the guarded folders.
  for (const auto& rule : rules.allow)
    if (file_rule_matches(rule.matcher, kind, r)) return RuleOutcome::allow();
  return general();
}

}  // namespace

RuleOutcome file_procedure(FileKind kind, std::string_view path_text, const RuleSet& rules, std::string_view mode,
                           bool tainted, const HostCallContext& ctx) {
  if (trim_white_space(path_text).empty()) return RuleOutcome::deny("Name a file.");
  // The tools hand the path to the system, which ends it at a NUL: what was judged would not be
  // what is opened.
  if (has_control_char(path_text)) return RuleOutcome::deny("Name a file without control characters.");
  // Resolved once, so the rules, the folder classes and the card all speak of the same path.
  const ResolvedPath r = session_path_resolve(ctx.session_dir, path_text);
  RuleOutcome out = file_decide(kind, r, rules, mode, tainted, ctx);
  // Reads, "skip" and denials keep their outcome; the steps below just tighten an allow or an ask
  // for a change.
  if (kind == FileKind::Read || mode == "skip" || out.form == RuleOutcome::Form::Deny || !names_git_settings(r))
    return out;
  // Asked every time, never "from now on".
  if (out.form == RuleOutcome::Form::Ask) {
    out.card["suggestedRule"] = nullptr;
    out.card["offerAlways"] = false;
    return out;
  }
  // Turns an allow into a question, even inside the session's folder or where an allow rule
  // matched.
  return RuleOutcome::ask(file_card(kind, r,
                                    "Git reads a file of this name as a repository’s settings, and runs programs "
                                    "they name.",
                                    std::nullopt, false));
}

}  // namespace orvanta
