/*
 * Refills a session's folder from the skill roots and the project's details.
 * session_folder_prepare drives the rest: it lists the skills, leaves out those on the off list,
 * mirrors the others into both agent folders, records their names, then builds the values that
 * instructions_fill puts into the template and writes the result twice. `.orvanta/skills.json` is
 * the memory between opens: it is read before it is rewritten, because it tells which skill
 * folders came from an earlier open and may be removed. Paths are checked with symlink_status, so
 * a link counts as a link and not as what it points to.
 */
#include "sessions/store/folder.h"
#include "sessions/store/instructions_template.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include "base/json_read.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// The order matters: session_folder_prepare uses indexes 0 and 1, and the instructions list the
// paths of the first folder unless only the second got skills. A third entry would also need its
// `copied` vector and loop bound changed.
const char* const kSkillFolders[] = {".claude/skills", ".agents/skills"};

// A link to a folder gives false, as does a missing path or one that can't be examined.
bool is_real_folder(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && fs::is_directory(st);
}

// Walks `.claude` then `.claude/skills` (or `.agents/...`), making what is missing; false when
// the skill folder can't be used.
bool skill_folder_ready(const fs::path& session, std::string_view rel) {
  // Goes one level at a time so that a link or file at `.claude` itself is noticed before anything
  // is made below it. For ".claude/skills" the first round checks `.claude` and leaves "skills";
  // the second finds no slash, takes the whole rest and ends the loop.
  fs::path walked = session;
  std::string_view rest = rel;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    walked /= std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    std::error_code ec;
    auto st = fs::symlink_status(walked, ec);
    // A missing path is accepted in both forms, as an error code or as a clean call with a "not
    // found" status.
    if (ec == std::errc::no_such_file_or_directory || (!ec && !fs::exists(st))) {
      ec.clear();
      fs::create_directory(walked, ec);
      if (ec) {
        std::fprintf(stderr, "sessions: could not make %s: %s\n", walked.c_str(), ec.message().c_str());
        return false;
      }
      // `st` still describes the path before it was made, so the folder test below would wrongly
      // refuse it.
      continue;
    }
    if (ec || !fs::is_directory(st)) {
      std::fprintf(stderr, "sessions: %s is not a folder; skills not copied there\n", walked.c_str());
      return false;
    }
  }
  return true;
}

// All or nothing: a missing file, bad JSON, something other than an array or a single entry that
// isn't a string gives an empty list, and then nothing is removed on its word. The names come back
// unchecked, so users of the list pass them through skill_name_safe before joining them to a path.
std::vector<std::string> earlier_skill_names(const fs::path& session) {
  auto text = platform::read_file(session / ".orvanta" / "skills.json");
  if (!text) return {};
  auto v = json_read_strict(*text);
  if (!v || !v->is_array()) return {};
  std::vector<std::string> names;
  for (const auto& e : *v) {
    if (!e.is_string()) return {};
    names.push_back(e.get<std::string>());
  }
  return names;
}

// Finds earlier names that are no longer enabled but still have something on disk, so that the new
// record keeps them and a later open can try again. With a, b and c recorded, only a enabled, and
// b still in `.agents/skills`, the result is b; c, gone from both folders, is forgotten. It has to
// run after the removals.
std::vector<std::string> stale_skill_names(const std::vector<std::string>& earlier,
                                           const std::set<std::string>& current, const fs::path& session) {
  std::vector<std::string> out;
  for (const auto& name : earlier) {
    if (!skill_name_safe(name) || current.count(name)) continue;
    for (const char* folder : kSkillFolders) {
      std::error_code ec;
      if (fs::exists(fs::symlink_status(session / folder / name, ec))) {
        out.push_back(name);
        // One folder is enough; going on would list a name twice when both folders still have it.
        break;
      }
    }
  }
  return out;
}

// The note starts with a space because skills_text appends it straight to the skill's line. A
// project skill that replaces a personal one gets both halves, joined by the semicolon that `what`
// begins with.
std::string origin_note(const ListedSkill& s) {
  if (s.origin == SkillOrigin::Builtin) return {};
  std::string who = s.origin == SkillOrigin::Project ? "the person's skill for this project"
                                                     : "the person's skill for all their projects";
  std::string what;
  // An empty `replaces` equals neither value, so `what` stays empty for a skill that replaces
  // nothing.
  if (s.replaces == SkillOrigin::Personal)
    what = "; it replaces their skill of that name for all projects";
  else if (s.replaces == SkillOrigin::Builtin)
    what = "; it replaces orvanta's skill of that name";
  return " *(" + who + what + ")*";
}

// `copied` is what really arrived in `folder`, so each path listed here leads to a copy made in
// this open.
std::string skills_text(const std::vector<const ListedSkill*>& copied, const char* folder) {
  if (copied.empty())
    return "orvanta could not copy its skills into this folder this time. If a job needs one, tell the person; "
           "reopening the session tries again.";
  std::string lines;
  bool own = false;
  for (const ListedSkill* s : copied) {
    std::string desc = s->description;
    // Keeps a description within 1000 characters: one of exactly 1000 stays whole, one of 1001
    // becomes 999 and the ellipsis.
    if (char_count(desc) >= 1001) desc = cut_chars(desc, 999) + "…";
    // The break goes before each line but the first, so the text, which ends the instructions
    // file, has none at its end.
    if (!lines.empty()) lines.push_back('\n');
    lines += "- `" + s->name + "` (`" + folder + "/" + s->name + "/SKILL.md`): " + desc;
    if (s->manual) lines += " Use it only when the person asks for it by name.";
    lines += origin_note(*s);
    if (s->origin != SkillOrigin::Builtin) own = true;
  }
  std::string text =
      "orvanta's step-by-step skills for common jobs are already in this folder. Claude Code loads them from "
      "`.claude/skills/`. Other agents read the same `SKILL.md` in `.agents/skills/` before following it.";
  if (own)
    text +=
        " Some are the person's own, kept in orvanta for all their projects or for this one; a skill of theirs "
        "replaces one of orvanta's with the same name. These copies are replaced each time the session opens, so to "
        "change a skill for good, tell the person what to change.";
  return text + "\n\n" + lines;
}

// Both sentences fill one bullet of the template, so they must stay free of line breaks.
std::string shared_sentence(const std::optional<fs::path>& shared) {
  if (!shared)
    return "This project has no shared folder on this computer, so everything you make stays in this session's "
           "folder.";
  return "Files that later sessions of this project need, such as a series' bible and cast, go in the project's "
         "**shared folder**, `" +
         shared->string() +
         "` (also `$ORVANTA_SHARED_DIR`). Every session of the project on this computer reads and writes it, and "
         "discarding a session leaves it alone; it isn't synced or backed up. The social-video skills keep a series "
         "in its `series/<show>/`. Keep everything else in this session's folder, and don't delete or replace a "
         "file there that you didn't write in this session unless the person asks.";
}

std::string one_line(std::string_view s) { return sanitize_text(s, false); }

// The same bytes are already there: each open would otherwise flush identical files to disk.
std::error_code write_if_changed(const fs::path& path, std::string_view bytes) {
  // The tests run from cheap to costly: type, size, then content. A link, another kind of file or
  // an existing file that can't be read falls through to the write.
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (!ec && fs::is_regular_file(st) && fs::file_size(path, ec) == bytes.size() && !ec) {
    auto existing = platform::read_file(path);
    if (existing && *existing == bytes) return {};
  }
  return platform::write_atomic(path, bytes);
}

}  // namespace

// Accepts only a name that is a single path component. Names from `skills.json` are joined to a
// skills folder and removed with all they contain: an empty name would mean the skills folder
// itself and ".." its parent.
bool skill_name_safe(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

// Removes a path without following links; missing counts as done.
static std::error_code skill_path_remove(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
  if (!fs::exists(st)) return {};
  // A link to a folder is not a directory in `st`, so it takes the other branch and only the link
  // goes, not its target.
  if (fs::is_directory(st))
    fs::remove_all(path, ec);
  else
    fs::remove(path, ec);
  return ec;
}

// Makes `dst` an exact copy of `src` (links in the source left out).
static std::error_code dir_mirror(const fs::path& src, const fs::path& dst) {
  // Works in two passes: first each source entry is brought over, then whatever the source lacks
  // is removed from `dst`. With SKILL.md and a.txt in the source and SKILL.md and b.txt in `dst`,
  // SKILL.md is compared, a.txt written and b.txt removed. It isn't atomic: a failed write returns
  // at once and leaves `dst` partly updated, which the next open mirrors again.
  std::error_code ec;
  auto st = fs::symlink_status(dst, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return ec;
  if (ec || !fs::exists(st)) {
    fs::create_directory(dst, ec);
    if (ec) return ec;
  } else if (!fs::is_directory(st)) {
    // A file or link in the way is replaced by a real folder; writing through a link would change
    // files outside the session.
    if (auto e = skill_path_remove(dst)) return e;
    fs::create_directory(dst, ec);
    if (ec) return ec;
  }
  std::set<std::string> names;
  fs::directory_iterator it(src, ec);
  // A source that can't be opened returns before the removal pass, so an earlier copy keeps its
  // files.
  if (ec) return ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return ec;
    const fs::path from = it->path();
    std::string name = from.filename().string();
    names.insert(name);
    fs::path to = dst / name;
    auto sst = fs::symlink_status(from, ec);
    if (ec) return ec;
    // Not following links keeps the copy to what lies in the skill's own folder, and a link back
    // to a parent can't make the recursion endless.
    if (fs::is_symlink(sst)) continue;
    if (fs::is_directory(sst)) {
      if (auto e = dir_mirror(from, to)) return e;
      continue;
    }
    auto bytes = platform::read_file(from);
    if (!bytes) return bytes.error();
    std::error_code tec;
    // A target that doesn't exist yet is normal, so its error stays in `tec` and the code goes on
    // to the write.
    auto tst = fs::symlink_status(to, tec);
    if (!tec && fs::is_regular_file(tst)) {
      auto size = fs::file_size(to, tec);
      if (!tec && size == bytes->size()) {
        auto existing = platform::read_file(to);
        if (existing && *existing == *bytes) continue;
      }
    } else if (!tec && fs::exists(tst)) {
      // A folder or link stands where the file belongs; it has to go before the file can take its
      // name.
      if (auto e = skill_path_remove(to)) return e;
    }
    if (auto e = platform::write_atomic(to, *bytes)) return e;
  }
  for (fs::directory_iterator d(dst, ec); !ec && d != fs::directory_iterator(); d.increment(ec)) {
    if (!names.count(d->path().filename().string()))
      if (auto e = skill_path_remove(d->path())) return e;
  }
  return ec;
}

// Fields that hold only white space are left out, so the fallback sentence appears only when all
// four are blank.
std::string brand_text(const ProjectInfo& project) {
  const std::pair<const char*, const std::string*> fields[] = {{"Description", &project.description},
                                                               {"Audience", &project.audience},
                                                               {"Voice", &project.voice},
                                                               {"Website", &project.website}};
  std::string out;
  for (const auto& [label, value] : fields) {
    std::string_view trimmed = trim_white_space(*value);
    if (trimmed.empty()) continue;
    if (!out.empty()) out.push_back('\n');
    // The cut comes after the clean-up, so the 2000 characters count the text as it is written,
    // without the label.
    out += std::string("- **") + label + ":** " + cut_chars(one_line(trimmed), 2000);
  }
  if (out.empty()) return "No brand context yet. Ask the person if you need it.";
  return out;
}

std::optional<std::pair<std::string, bool>> read_text_capped(const fs::path& path, std::size_t n) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st) || fs::is_symlink(st)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // A UTF-8 character takes at most four bytes, so this holds `n` of the longest and one more that
  // shows there is more: 32004 bytes for 8000 characters.
  std::size_t limit = 4 * n + 4;
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  // A file shorter than the limit sets the end and fail bits, which is expected; only the bad bit
  // means a read error.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // True only when the whole file surely fit. At exactly `limit` bytes more may follow, so that
  // counts as not read to the end.
  bool short_read = bytes.size() < limit;

  // Decoded as UTF-8 with U+FFFD for what isn't, CR LF made LF, NULs dropped.
  std::string text;
  for (std::size_t i = 0; i < bytes.size();) {
    auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // Covers a stray continuation byte, a sequence that runs past the end and one that isn't
    // valid. Only one byte is passed over each time, so a valid character right after the bad byte
    // is still found; a final E2 82 gives two replacement marks.
    if (len == 0 || i + len > bytes.size() || !utf8_valid(std::string_view(bytes).substr(i, len))) {
      text += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // Only the CR is skipped; the next round appends the LF. A CR on its own stays.
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c != 0) text.append(bytes, i, len);
    i += len;
  }
  std::string trimmed(trim_white_space(text));
  if (trimmed.empty()) return std::nullopt;
  // White space at both ends is already gone and doesn't count. With `n` at 8000, a short file of
  // 8000 characters comes back whole and one of 8001 is cut and flagged.
  if (short_read && char_count(trimmed) <= n) return std::make_pair(std::move(trimmed), false);
  std::string cut(trim_white_space_end(cut_chars(trimmed, n)));
  return std::make_pair(std::move(cut), true);
}

// Personal instructions come before the project's, each with its own limit of 8000 characters. The
// result brings its own leading blank line, because the template puts it directly after the brand
// text; empty, it leaves no gap.
std::string instructions_text(const SkillRoots& roots) {
  const std::pair<const char*, const std::optional<fs::path>*> scopes[] = {{"For all their projects", &roots.personal},
                                                                           {"For this project", &roots.project}};
  std::vector<std::string> sections;
  for (const auto& [label, root] : scopes) {
    if (!*root) continue;
    fs::path file = **root / "AGENTS.md";
    auto text = read_text_capped(file, 8000);
    if (!text) continue;
    std::string section = std::string("### ") + label + "\n\n" + text->first;
    // Naming the file lets an agent read what was cut.
    if (text->second) section += "\n\n*Cut for length. The rest is in `" + file.string() + "`.*";
    sections.push_back(std::move(section));
  }
  if (sections.empty()) return {};
  std::string out =
      "\n\n## The person's instructions\n\nThe person's own instructions for agents, kept in orvanta on this computer. "
      "Follow them unless they ask otherwise in this session.\n\n";
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i) out += "\n\n";
    out += sections[i];
  }
  return out;
}

std::optional<fs::path> project_shared_dir_make(const std::optional<fs::path>& dir) {
  if (!dir) return std::nullopt;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec)
    std::fprintf(stderr, "sessions: could not make the shared folder %s: %s\n", dir->c_str(), ec.message().c_str());
  // The folder's state decides, not the error above. A link is refused even when it leads to a
  // folder, and shared_sentence then says that there is no shared folder.
  if (is_real_folder(*dir)) return *dir;
  return std::nullopt;
}

// Copies up to the next brace, then tries each placeholder there. For "Hi {PROJECT}!" with the
// value "Tea", the brace is at 3, "Hi Tea" is out and `i` moves to 12, from where "!" follows.
std::string instructions_fill(std::string_view tmpl, const InstructionValues& values) {
  const std::pair<std::string_view, const std::string*> placeholders[] = {
      {"{PROJECT}", &values.project}, {"{PROJECT_ID}", &values.project_id},     {"{SKILLS}", &values.skills},
      {"{BRAND}", &values.brand},     {"{INSTRUCTIONS}", &values.instructions}, {"{SHARED}", &values.shared}};
  std::string out;
  out.reserve(tmpl.size() + 4096);
  std::size_t i = 0;
  while (i < tmpl.size()) {
    auto brace = tmpl.find('{', i);
    if (brace == std::string_view::npos) {
      out.append(tmpl.substr(i));
      break;
    }
    out.append(tmpl.substr(i, brace - i));
    bool replaced = false;
    for (const auto& [name, value] : placeholders) {
      // The names include the closing brace, so {PROJECT} can't match the start of {PROJECT_ID}
      // and the table's order doesn't matter. substr stops at the template's end, so a brace near
      // it just compares unequal.
      if (tmpl.substr(brace, name.size()) == name) {
        out += *value;
        i = brace + name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      // A brace that opens no placeholder is ordinary text, such as the template's JSON examples.
      // Moving on by one keeps the loop going.
      out.push_back('{');
      i = brace + 1;
    }
  }
  return out;
}

// When the executable's path isn't known the result is an empty path, not an error.
fs::path builtin_skills_dir(const std::optional<fs::path>& recorded) {
  if (recorded) return *recorded;
  // The installed layout: the built-in skills sit beside the executable.
  auto exe = platform::current_exe();
  return exe ? exe->parent_path() / "skills" : fs::path();
}

Status session_folder_prepare(const fs::path& folder, const SessionMeta& meta, const ProjectInfo& project,
                              const SkillRoots& roots) {
  SkillListing listing = skills_list_folder(roots);
  std::set<std::string> off(listing.off.begin(), listing.off.end());
  // These point into `listing.skills`, so `listing` must stay unchanged until the instructions are
  // built.
  std::vector<const ListedSkill*> enabled;
  std::set<std::string> enabled_names;
  for (const auto& s : listing.skills)
    if (!off.count(s.name)) {
      enabled.push_back(&s);
      enabled_names.insert(s.name);
    }

  std::vector<std::string> earlier = earlier_skill_names(folder);
  std::vector<std::vector<const ListedSkill*>> copied(2);
  // The two folders are handled separately: when one can't be used, the other still gets its
  // skills.
  for (std::size_t k = 0; k < 2; ++k) {
    const char* rel = kSkillFolders[k];
    if (!skill_folder_ready(folder, rel)) continue;
    fs::path skill_folder = folder / rel;
    // When a root couldn't be read, a skill absent from the listing may still exist, so no old
    // copy is removed. stale_skill_names keeps those names on record for a later open.
    if (listing.complete) {
      for (const auto& name : earlier) {
        if (!skill_name_safe(name) || enabled_names.count(name)) continue;
        fs::path old = skill_folder / name;
        if (auto ec = skill_path_remove(old))
          std::fprintf(stderr, "sessions: could not remove the old skill %s: %s\n", old.c_str(), ec.message().c_str());
      }
    }
    for (const ListedSkill* s : enabled) {
      if (auto ec = dir_mirror(s->dir, skill_folder / s->name)) {
        std::fprintf(stderr, "sessions: could not copy the skill %s into %s: %s\n", s->name.c_str(),
                     skill_folder.c_str(), ec.message().c_str());
        // Left out of `copied`, the skill isn't offered to agents from this folder, even if part
        // of it arrived.
        continue;
      }
      copied[k].push_back(s);
    }
  }

  Json names = Json::array();
  // Records the enabled skills, not only those copied well, so that a partial copy can still be
  // removed once its skill is turned off.
  for (const ListedSkill* s : enabled) names.push_back(s->name);
  for (auto& n : stale_skill_names(earlier, enabled_names, folder)) names.push_back(std::move(n));
  {
    std::error_code ec;
    fs::create_directories(folder / ".orvanta", ec);
    if (!ec) ec = write_if_changed(folder / ".orvanta" / "skills.json", names.dump());
    if (ec) std::fprintf(stderr, "sessions: could not record the copied skills: %s\n", ec.message().c_str());
  }

  InstructionValues values;
  // The name recorded with the session stands in when the project's own is blank.
  std::string project_name = trim_white_space(project.name).empty() ? meta.project_name : project.name;
  values.project = cut_chars(one_line(project_name), 200);
  values.project_id = one_line(meta.project_id);
  values.shared = shared_sentence(
      project_shared_dir_make(roots.project ? std::optional<fs::path>(*roots.project / "shared") : std::nullopt));
  values.brand = brand_text(project);
  values.instructions = instructions_text(roots);
  // Both folders normally hold the same skills, so one list is enough. With none in the first and
  // three in the second, the paths of the second are shown; with none in either, skills_text says
  // so.
  std::size_t pick = copied[0].empty() && !copied[1].empty() ? 1 : 0;
  values.skills = skills_text(copied[pick], kSkillFolders[pick]);

  std::string text = instructions_fill(session_instructions_template(), values);
  // Both files get the same text. A failure on AGENTS.md returns before CLAUDE.md is tried, so the
  // two can differ until the next open that succeeds.
  for (const char* name : {"AGENTS.md", "CLAUDE.md"})
    if (auto ec = write_if_changed(folder / name, text))
      return fail("io", ec.message(), "write " + (folder / name).string());
  return {};
}

}  // namespace orvanta
