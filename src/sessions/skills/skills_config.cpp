/*
 * Gathers the state of a project's skills into one JSON object, and walks folders for export.
 * skills_config resolves the roots, turns the skill listing into rows, then adds both AGENTS.md
 * texts, a summary of the `shared` folder and the waiting proposals. The summary rests on
 * shared_files_collect, which starts the recursive export_files_collect with a visit count that
 * the whole walk shares. Proposals come from session records on disk, with the live record in
 * place of the stored one when a session is open.
 */
#include "sessions/skills/skills_config.h"

#include <algorithm>
#include <map>
#include <optional>

#include "base/text.h"
#include "sessions/runtime.h"
#include "sessions/store/store.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kInstructionsShown = 8000;
constexpr std::size_t kDescriptionShown = 1000;

// The off list goes by name alone, so a hidden skill gets the same `off` as the one that hides it.
Json skill_row(const ListedSkill& s, bool hidden, const std::vector<std::string>& off) {
  Json row = Json::object();
  row["name"] = s.name;
  row["description"] = cut_chars(s.description, kDescriptionShown);
  row["origin"] = skill_origin_text(s.origin);
  row["manual"] = s.manual;
  row["argumentHint"] = s.argument_hint ? Json(*s.argument_hint) : Json(nullptr);
  row["replaces"] = !hidden && s.replaces ? Json(skill_origin_text(*s.replaces)) : Json(nullptr);
  row["off"] = std::find(off.begin(), off.end(), s.name) != off.end();
  row["hidden"] = hidden;
  row["dir"] = s.dir.string();
  return row;
}

// An empty root means there is no such folder: the entry keeps its keys, with empty path and text
// and 0 chars.
Json instructions_entry(const char* scope, const fs::path& root) {
  std::string text = root.empty() ? std::string() : agents_md_read(root);
  Json e = Json::object();
  e["scope"] = scope;
  e["path"] = root.empty() ? std::string() : (root / "AGENTS.md").string();
  e["chars"] = char_count(text);
  e["text"] = std::move(text);
  e["cap"] = kInstructionsShown;
  return e;
}

// Adds up files and bytes per top-level entry, largest first and equal sizes by name. With `a.txt`
// of 5 bytes, `docs/x` of 10 and `docs/y` of 20, `top` holds `docs` with 2 files and 30 bytes,
// then `a.txt` with 1 and 5.
Json shared_summary(const fs::path& folder) {
  ExportFiles c = shared_files_collect(folder);
  struct Group {
    bool folder = false;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
  };
  std::map<std::string, Group> groups;  // byte order of the names
  for (const auto& [rel, size] : c.files) {
    std::vector<std::string_view> parts;
    std::string_view rest = rel;
    for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
      parts.push_back(rest.substr(0, slash));
      rest.remove_prefix(slash + 1);
    }
    parts.push_back(rest);
    // `series/one/a.txt` has three parts and counts under `series/one`, while `series/a.txt` has
    // two and counts under `series`.
    std::string name(parts[0]);
    bool is_folder = parts.size() > 1;
    // Each series shows on its own.
    if (parts.size() >= 3 && parts[0] == "series") name = "series/" + std::string(parts[1]);
    auto [it, made] = groups.try_emplace(name);
    if (made) it->second.folder = is_folder;
    it->second.files += 1;
    it->second.bytes += size;
  }
  std::vector<std::pair<std::string, Group>> sorted(groups.begin(), groups.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
  Json top = Json::array();
  for (const auto& [name, g] : sorted)
    top.push_back({{"name", name}, {"folder", g.folder}, {"files", g.files}, {"bytes", g.bytes}});
  std::error_code ec;
  Json out = Json::object();
  out["path"] = folder.string();
  out["exists"] = fs::is_directory(folder, ec);
  out["files"] = c.files.size();
  out["bytes"] = c.bytes;
  out["top"] = std::move(top);
  out["leftOut"] = c.refused.size();
  out["unreadable"] = c.unreadable;
  out["truncated"] = c.truncated;
  return out;
}

// The user's sessions of the project on disk, newest activity first; unreadable ones left out.
std::vector<SessionMeta> sessions_scan(const fs::path& data_dir, const std::string& user_id,
                                       const std::string& project_id) {
  std::vector<SessionMeta> kept;
  std::error_code ec;
  for (fs::directory_iterator it(sessions_root(data_dir), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!utf8_valid(name) || !session_id_valid(name)) continue;
    auto meta = session_meta_read(it->path());
    if (meta && meta->owner_user_id == user_id && meta->project_id == project_id) kept.push_back(std::move(*meta));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const SessionMeta& a, const SessionMeta& b) { return a.last_active_at > b.last_active_at; });
  return kept;
}

// Sort key of a proposal row. A missing, non-integer or negative time counts as 0 and so sorts
// last.
std::uint64_t proposed_at(const Json& row) {
  auto it = row.find("proposedAt");
  if (it == row.end() || !it->is_number_integer()) return 0;
  // Tested first, since an unsigned value above the signed 64-bit range wouldn't survive the read
  // as int64 below.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  auto v = it->get<std::int64_t>();
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// The disk scan decides which sessions take part; the open list only swaps in live records. A view
// gives a row while its state is `proposed`, and drops out with any other state.
Json proposals_find(SessionRuntime& rt, const std::string& user_id, const std::string& project_id) {
  std::map<std::string, std::shared_ptr<OpenSession>> open;
  for (auto& s : rt.open_list()) open.emplace(s->id, std::move(s));
  std::vector<Json> rows;
  for (auto& stored : sessions_scan(rt.data_dir(), user_id, project_id)) {
    auto o = open.find(stored.id);
    // An open session's live record counts, with what isn't saved yet.
    SessionMeta meta = o == open.end() ? std::move(stored) : o->second->record_copy();
    for (const auto& v : meta.views) {
      if (v.kind != "skill" || !v.skill || !v.skill->is_object()) continue;
      auto state = v.skill->find("state");
      if (state == v.skill->end() || *state != "proposed") continue;
      Json row = *v.skill;
      row["sessionId"] = meta.id;
      row["sessionName"] = meta.name;
      row["viewId"] = v.id;
      rows.push_back(std::move(row));
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Json& a, const Json& b) { return proposed_at(a) > proposed_at(b); });
  return Json(rows);
}

}  // namespace

// Adds one folder's entries to `c` and calls itself for subfolders. `prefix` is empty or ends in a
// slash, and `depth` is 0 for the starting folder. `visits` is carried through all levels, so the
// cap covers the whole tree and not each folder.
void export_files_collect(const fs::path& folder, const std::string& prefix, int depth, ExportFiles& c,
                          std::uint64_t& visits) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    c.unreadable = true;
    return;
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified, so sorting makes repeated walks agree. It holds per folder,
  // not for full paths: with a folder `a` and a file `a.txt`, `a/x` comes before `a.txt`, though
  // by bytes `a.txt` sorts first.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (c.truncated) return;
    // Entries refused or passed over below count too. With a cap of 100000, the 100001st entry
    // stops the walk.
    if (++visits > kExportVisitCap) {
      c.truncated = true;
      return;
    }
    if (!utf8_valid(name)) {
      c.refused.push_back({prefix + utf8_lossy(name), "name", "Its name isn’t valid text."});
      continue;
    }
    if (name == ".DS_Store") continue;
    std::string rel = prefix + name;
    if (!file_name_safe(name)) {
      c.refused.push_back({rel, "name", "Its name holds a character a file name can’t have."});
      continue;
    }
    std::error_code sec;
    // Looks at the entry itself; a status that follows links would report the target's type, and
    // the link test below would never match.
    auto st = fs::symlink_status(folder / name, sec);
    if (sec || !fs::exists(st)) {
      c.unreadable = true;
      continue;
    }
    if (fs::is_symlink(st)) {
      c.refused.push_back({rel, "link", "A link. Only regular files are exported."});
    } else if (fs::is_directory(st)) {
      // Files can lie at most kSkillDepthCap folders below the start; a deeper folder is refused
      // as one entry, without a look inside.
      if (depth < kSkillDepthCap)
        export_files_collect(folder / name, rel + "/", depth + 1, c, visits);
      else
        c.refused.push_back({rel, "count", "Folders nest more than " + std::to_string(kSkillDepthCap) + " deep."});
    } else if (fs::is_regular_file(st)) {
      std::uint64_t size = fs::file_size(folder / name, sec);
      // On failure file_size returns the largest value of its type, which must not reach the byte
      // total.
      if (sec) {
        c.unreadable = true;
        continue;
      }
      c.files.emplace_back(rel, size);
      c.bytes += size;
    } else {
      c.refused.push_back({rel, "special", "A pipe, socket or device. Those are never opened or copied."});
    }
  }
}

ExportFiles shared_files_collect(const fs::path& folder) {
  ExportFiles c;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return c;
  std::uint64_t visits = 0;
  export_files_collect(folder, "", 0, c, visits);
  return c;
}

// Without a project folder the object has the same keys, with `projectDir` empty and `shared`
// null. The roots must arrive with `personal` set, since it is dereferenced untested.
Result<Json> skills_config(const std::shared_ptr<SessionRuntime>& rt, const std::string& user_id,
                           const std::string& project_id) {
  SkillRoots roots = TRY(skill_roots_checked(*rt, project_id));
  SkillListing listing = skills_list_folder(roots);
  Json skills = Json::array();
  for (const auto& s : listing.skills) skills.push_back(skill_row(s, false, listing.off));
  for (const auto& s : listing.hidden) skills.push_back(skill_row(s, true, listing.off));
  Json skipped = Json::array();
  for (const auto& s : listing.skipped)
    skipped.push_back(
        {{"name", s.name}, {"origin", skill_origin_text(s.origin)}, {"why", s.why}, {"dir", s.dir.string()}});

  Json config_error = nullptr;
  // skills_off_list_read gives an empty list for a config in error, so `configError` is what tells
  // that case from a list that is really empty.
  if (roots.project) {
    ProjectConfig config = project_config_read(*roots.project);
    if (config.state == ProjectConfig::State::Error) config_error = config.error;
  }

  Json out = Json::object();
  out["projectId"] = project_id;
  out["personalDir"] = roots.personal->string();
  out["projectDir"] = roots.project ? roots.project->string() : std::string();
  out["instructions"] = Json::array({instructions_entry("personal", *roots.personal),
                                     instructions_entry("project", roots.project.value_or(fs::path()))});
  out["skills"] = std::move(skills);
  out["skipped"] = std::move(skipped);
  out["off"] = listing.off;
  out["complete"] = listing.complete;
  out["configError"] = std::move(config_error);
  out["shared"] = roots.project ? shared_summary(*roots.project / "shared") : Json(nullptr);
  out["proposals"] = proposals_find(*rt, user_id, project_id);
  return out;
}

}  // namespace orvanta
