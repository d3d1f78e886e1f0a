/*
 * Reads, creates and installs skills, edits the off list and AGENTS.md under a scope's root
 * folder, and opens those folders on the desktop. The commands resolve the root and check names,
 * then hand the disk work to shared helpers that know nothing of sessions. After a successful
 * change the command refreshes the open sessions concerned, so the write has to come first. The
 * off list and AGENTS.md are each read and rewritten under a process-wide lock, while an install
 * relies on a uniquely named staging folder and renames.
 */
#include "sessions/skills/skill_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "base/random.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/opener.h"
#include "sessions/runtime.h"
#include "sessions/store/folder.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// Counted in bytes (256 × 1024) on the text as received, before line ends are changed; the
// description's cap below counts characters instead.
constexpr std::size_t kInstructionsCap = 262144;
constexpr std::size_t kDescriptionCap = 1000;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// One process-wide lock for the off lists: two toggles never lose each other's change.
std::mutex& off_list_mutex() {
  static std::mutex mu;
  return mu;
}

// One lock per root for its AGENTS.md: the base check and the write are one step.
std::shared_ptr<std::mutex> instructions_mutex(const fs::path& root) {
  static std::mutex table_mu;
  static std::map<std::string, std::shared_ptr<std::mutex>> table;
  std::lock_guard lock(table_mu);
  auto& slot = table[root.lexically_normal().string()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// Uses the trimmer's own idea of white space, so runs inside a description are judged exactly like
// its ends.
bool is_white_space(std::string_view code_point) { return trim_white_space(code_point).empty(); }

// Length going by the lead byte alone, e.g. 0xE2 gives 3. A stray continuation byte gives 1, so a
// loop stepping by this moves on even through malformed text.
std::size_t utf8_length(unsigned char c) { return c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

Status write_all_fd(int fd, std::string_view bytes) {
  // write may take fewer bytes than asked, so the loop drops what was taken and offers the rest;
  // an interrupted call is simply repeated.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("io", errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes one new file of the staging folder; nothing there is replaced or followed.
Status staged_file_write(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail("io", path.string() + ": " + errno_text(errno));
  auto wrote = write_all_fd(fd, bytes);
  // Some file systems report a failed write only at close, so its result counts too, unless the
  // write has already failed: then that earlier error is the one returned.
  if (::close(fd) != 0 && wrote) return fail("io", path.string() + ": " + errno_text(errno));
  if (!wrote) return fail("io", path.string() + ": " + wrote.error().message);
  return {};
}

// Checks the path segment by segment, empty segments included: "a//b" is split into "a", "" and
// "b". An empty path is one empty segment.
bool path_inside_skill(std::string_view rel) {
  std::size_t start = 0;
  for (;;) {
    auto slash = rel.find('/', start);
    if (!file_name_safe(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// For clean-up only: an error here is dropped so it can't hide the result of the install itself.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Opens the folder itself in the desktop's file browser.
Status reveal_folder(const fs::path& folder) {
  auto xdg = platform::find_program("xdg-open");
  if (!xdg) return fail("internal", "The folder " + folder.string() + " can’t be opened: xdg-open isn’t installed.");
  auto done = platform::launch_detached(*xdg, {folder.string()}, std::chrono::seconds(5));
  if (!done)
    return fail("internal", "The folder " + folder.string() + " couldn’t be opened: " + done.error().message + ".");
  return {};
}

}  // namespace

std::string skill_description_prepared(std::string_view description) {
  std::string joined;
  bool gap = false;
  std::string_view s = trim_white_space(description);
  // Walks whole code points, so a multi-byte space is recognized and no character is split. A run
  // of white space only sets `gap`; the single space is written when the next visible character
  // arrives. The length is clipped to what remains, in case the text ends inside a character.
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = std::min(utf8_length(static_cast<unsigned char>(s[i])), s.size() - i);
    std::string_view cp = s.substr(i, len);
    i += len;
    if (is_white_space(cp)) {
      gap = true;
      continue;
    }
    if (gap && !joined.empty()) joined.push_back(' ');
    gap = false;
    joined.append(cp);
  }
  constexpr std::string_view risky_first = "\"'>|-[{!&*%@`?";
  // In a bare YAML value ": " reads as a mapping, " #" starts a comment, and several leading
  // characters have a meaning of their own. So "Fix:  the build" becomes "Fix: the build" above
  // and then gets quotes around it.
  bool quote = joined.find(": ") != std::string::npos || joined.find(" #") != std::string::npos ||
               (!joined.empty() && risky_first.find(joined.front()) != std::string_view::npos);
  if (!quote) return joined;
  std::string out = "\"";
  for (char c : joined) {
    // Inside YAML double quotes a backslash starts an escape and a double quote ends the value, so
    // neither may remain.
    if (c == '\\') continue;
    out.push_back(c == '"' ? '\'' : c);
  }
  out.push_back('"');
  return out;
}

Status folder_ensure(const fs::path& path) {
  std::error_code ec;
  // Looks at the path itself without following it, so a link is refused even when it leads to a
  // folder. A missing path may come back as an error code, which is why that one code is let
  // through.
  auto st = fs::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail("io", path.string() + ": " + ec.message());
  if (!fs::exists(st)) {
    fs::create_directories(path, ec);
    if (ec) return fail("io", path.string() + ": " + ec.message());
    return {};
  }
  if (fs::is_directory(st)) return {};
  return fail("io", path.string() + " isn’t a folder (a link or a file is there), so nothing was installed");
}

Status file_write_guarded(const fs::path& path, std::string_view bytes) {
  TRY(folder_ensure(path.parent_path()));
  std::error_code ec;
  // Follows links, unlike the check in folder_ensure: a link to a folder is refused here, and a
  // link to a file goes on to be resolved below.
  auto st = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail("io", path.string() + ": " + ec.message());
  if (fs::is_directory(st)) return fail("io", path.string() + " isn’t a file");
  // A link is written through: the file it leads to is replaced whole, the link stays.
  fs::path target = path;
  if (platform::is_symlink(path)) {
    target = fs::weakly_canonical(path, ec);
    if (ec) return fail("io", path.string() + ": " + ec.message());
  }
  if (auto wec = platform::write_atomic(target, bytes)) return fail("io", target.string() + ": " + wec.message());
  return {};
}

Status skill_install_staged(const fs::path& skills_dir, const ValidatedSkill& skill) {
  TRY(folder_ensure(skills_dir.parent_path()));
  TRY(folder_ensure(skills_dir));
  // Staging sits beside the target so that the final step can be a plain rename within one
  // directory. mkdir fails if the name is already taken, so files never mix with those of another
  // install.
  fs::path staging = skills_dir / (".install-" + skill.name + "-" + random_hex(4));
  if (::mkdir(staging.c_str(), 0755) != 0) return fail("io", staging.string() + ": " + errno_text(errno));
  auto abandon = [&](AppError e) -> Status {
    remove_quietly(staging);
    return std::unexpected(std::move(e));
  };
  for (const auto& [rel, bytes] : skill.files) {
    // Must come before the join: an absolute `rel` would replace `staging` altogether, and ".."
    // would climb out of it.
    if (!path_inside_skill(rel)) return abandon(app_error_new("io", rel + ": not a path inside the skill"));
    fs::path place = staging / rel;
    std::error_code ec;
    fs::create_directories(place.parent_path(), ec);
    if (ec) return abandon(app_error_new("io", place.parent_path().string() + ": " + ec.message()));
    if (auto wrote = staged_file_write(place, bytes); !wrote) return abandon(wrote.error());
  }

  fs::path target = skills_dir / skill.name;
  std::error_code ec;
  // Not followed, so a link under the skill's name counts as present, and the swap then moves and
  // removes the link rather than the folder it leads to.
  auto st = fs::symlink_status(target, ec);
  if (ec || !fs::exists(st)) {
    fs::rename(staging, target, ec);
    if (ec) return abandon(app_error_new("io", target.string() + ": " + ec.message()));
    return {};
  }
  // A rename can't replace a folder that has files in it, so the old one steps aside first. It is
  // deleted only once the new one is in place; if the second rename fails, the old folder is moved
  // back and staging is removed.
  fs::path backup = skills_dir / (".old-" + skill.name + "-" + random_hex(4));
  fs::rename(target, backup, ec);
  if (ec) return abandon(app_error_new("io", target.string() + ": " + ec.message()));
  fs::rename(staging, target, ec);
  if (ec) {
    std::error_code back;
    fs::rename(backup, target, back);
    return abandon(app_error_new("io", target.string() + ": " + ec.message()));
  }
  remove_quietly(backup);
  return {};
}

void sessions_refresh_instructions(SessionRuntime& rt, const std::optional<std::string>& project_id) {
  for (const auto& session : rt.open_list()) {
    // Without a project id no session is skipped. A session that fails is reported and the loop
    // goes on, so one bad folder doesn't keep the others from being refreshed.
    if (project_id && session_project_id(*session) != *project_id) continue;
    SessionMeta meta = session->record_copy();
    ProjectInfo project = session_project_info(*session);
    SkillRoots roots = skill_roots(rt.data_dir(), builtin_skills_dir(rt.builtin_skills()), meta.project_id);
    if (auto done = session_folder_prepare(session->dir, meta, project, roots); !done)
      std::fprintf(stderr, "orvanta: could not refresh session %s's instructions: %s\n", session->id.c_str(),
                   done.error().message.c_str());
  }
}

Result<std::vector<std::string>> skills_off_list_update(const fs::path& root, std::string_view name, bool off) {
  if (!skill_name_valid(name)) return fail("io", "not a skill name");
  std::lock_guard lock(off_list_mutex());
  fs::path file = root / "config.json";
  ProjectConfig config = project_config_read(root);
  Json object = Json::object();
  if (config.state == ProjectConfig::State::Value && config.value.is_object()) {
    // The parsed object is edited in place, so settings other than the off list survive the
    // rewrite.
    object = std::move(config.value);
  } else if (config.state == ProjectConfig::State::Value || config.error == "it isn’t JSON") {
    // What isn't an object is the person's text all the same: it is kept beside the new file.
    auto opened = regular_file_open_following(file);
    if (!opened) return fail("io", opened.error().message);
    auto bytes = TRY(read_up_to(*opened, std::uint64_t{16} << 20));
    // The copy is made before the original is touched; if it fails, the update stops and
    // config.json stays as it was.
    TRY(file_write_guarded(root / "config.json.broken", bytes));
  } else if (config.state == ProjectConfig::State::Error) {
    return fail("io", config.error);
  }

  auto skills = object.find("skills");
  // A "skills" that isn't an object is replaced by an empty one. The lookup is repeated because
  // the first iterator may be the end one.
  if (skills == object.end() || !skills->is_object()) {
    object["skills"] = Json::object();
    skills = object.find("skills");
  }
  std::vector<std::string> list;
  if (auto o = skills->find("off"); o != skills->end() && o->is_array())
    for (const auto& e : *o)
      if (e.is_string()) list.push_back(e.get<std::string>());
  // Erasing before adding keeps the name from appearing twice: turning "b" off in ["b","a","b"]
  // leaves ["a"], then gives ["a","b"]. Turning on a name that isn't listed still succeeds and
  // rewrites the file.
  std::erase(list, std::string(name));
  if (off) list.emplace_back(name);
  std::stable_sort(list.begin(), list.end());
  (*skills)["off"] = list;
  TRY(file_write_guarded(file, object.dump(2) + "\n"));
  return list;
}

Status instructions_write(const fs::path& root, std::string_view text, const std::optional<std::string>& base) {
  if (text.size() > kInstructionsCap)
    return fail("io", "Instructions are kept under 256 KiB; agents read the first 8,000 characters.");
  auto mu = instructions_mutex(root);
  std::lock_guard lock(*mu);
  // Both sides are trimmed, so a difference only in white space at the ends isn't a conflict.
  // Without a base the text is written whatever the file holds.
  if (base && trim_white_space(agents_md_read(root)) != trim_white_space(*base)) return fail("changed", "changed");
  std::string lf;
  lf.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a carriage return directly before a line feed is dropped: "a\r\nb" becomes "a\nb", and
    // the final line feed is added below.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf.push_back(text[i]);
  }
  std::string content;
  // Text of nothing but white space leaves `content` empty, so AGENTS.md is written empty rather
  // than deleted.
  if (!trim_white_space(lf).empty()) {
    content = std::string(trim_white_space_end(lf));
    content.push_back('\n');
  }
  return file_write_guarded(root / "AGENTS.md", content);
}

Result<Json> skills_skill(const std::shared_ptr<SessionRuntime>& rt, const std::string& project_id,
                          const std::string& origin, const std::string& name) {
  auto roots = TRY(skill_roots_checked(*rt, project_id));
  // The name becomes part of a path below, so it is checked before any folder is read.
  if (!skill_name_valid(name)) return fail("usage", "Not a skill name.");
  fs::path dir;
  if (origin == "builtin")
    dir = *roots.builtin / name;
  else if (origin == "personal")
    dir = *roots.personal / "skills" / name;
  else if (origin == "project")
    dir = *roots.project / "skills" / name;
  else
    return fail("usage", "Not a skill origin.");
  SkillFiles files = skill_folder_read(dir);
  // An empty result stands for a skill that is gone; no separate existence check is made.
  if (files.empty()) return fail("not_found", "This skill is no longer on this computer.");
  Json list = Json::array();
  std::uint64_t total = 0;
  for (const auto& [path, bytes] : files) {
    list.push_back({{"path", path}, {"bytes", bytes.size()}});
    total += bytes.size();
  }
  auto md = files.find("SKILL.md");
  Json out = Json::object();
  out["name"] = name;
  out["origin"] = origin;
  out["dir"] = dir.string();
  // JSON strings have to be valid UTF-8, so the text is converted here, while `bytes` keeps the
  // sizes on disk.
  out["skillMd"] = md == files.end() ? std::string() : utf8_lossy(md->second);
  out["files"] = std::move(list);
  out["bytes"] = total;
  return out;
}

Result<Json> skills_create(const std::shared_ptr<SessionRuntime>& rt, const std::string& project_id,
                           const std::string& scope, const std::string& name, const std::string& description) {
  fs::path root = TRY(skills_scope_resolve(*rt, project_id, scope));
  auto scope_kind = TRY(skills_scope_parse(scope));
  if (!skill_name_valid(name)) return fail("invalid", "Use lower-case letters, digits and hyphens.");
  std::string_view trimmed = trim_white_space(description);
  if (trimmed.empty()) return fail("invalid", "Give it a description: agents choose a skill by it.");
  if (char_count(trimmed) > kDescriptionCap) return fail("invalid", "Keep the description to 1,000 characters.");
  fs::path dir = root / "skills" / name;
  // A `skills` that isn't a folder fails the look here; the install then says what is there.
  std::error_code ec;
  // This check is what keeps creation from overwriting: skill_install_staged would swap out an
  // existing skill of that name. A link counts as taken even if it leads nowhere.
  if (fs::exists(fs::symlink_status(dir, ec)))
    return fail("invalid", "There’s already a skill called “" + name + "” here.");

  std::string md = "---\nname: " + name + "\ndescription: " + skill_description_prepared(trimmed) + "\n---\n\n# " +
                   name + "\n\nWrite the steps here.\n";
  // The generated file passes through the same validation that yields the record the installer
  // takes, so a description it refuses is reported before anything is written.
  auto skill = skill_folder_validate(name, SkillFiles{{"SKILL.md", std::move(md)}});
  if (!skill) return fail("invalid", skill.error().front().why);
  if (auto installed = skill_install_staged(root / "skills", *skill); !installed)
    return fail("invalid", installed.error().message);

  // A project's skill concerns only that project's sessions; for another scope the empty id
  // refreshes all open ones.
  sessions_refresh_instructions(*rt, scope_kind == SkillScope::Project ? std::optional(project_id) : std::nullopt);
  Json out = Json::object();
  out["file"] = (dir / "SKILL.md").string();
  out["dir"] = dir.string();
  return out;
}

Result<Json> skills_set_off(const std::shared_ptr<SessionRuntime>& rt, const std::string& project_id,
                            const std::string& name, bool off) {
  // The off list is the project's own, whatever the origin of the skill, so only this project's
  // sessions are refreshed.
  fs::path root = TRY(skills_scope_resolve(*rt, project_id, "project"));
  auto list = skills_off_list_update(root, name, off);
  if (!list) return fail("io", "Couldn’t save config.json: " + list.error().message);
  sessions_refresh_instructions(*rt, project_id);
  Json out = Json::object();
  out["off"] = *list;
  return out;
}

Result<Json> skills_instructions_save(const std::shared_ptr<SessionRuntime>& rt, const std::string& project_id,
                                      const std::string& scope, const std::string& text,
                                      const std::optional<std::string>& base) {
  fs::path root = TRY(skills_scope_resolve(*rt, project_id, scope));
  auto scope_kind = TRY(skills_scope_parse(scope));
  if (auto wrote = instructions_write(root, text, base); !wrote) {
    if (std::string_view(wrote.error().code) == "changed")
      return fail("changed", "AGENTS.md changed on disk after you opened it here.");
    return fail("io", wrote.error().message);
  }
  sessions_refresh_instructions(*rt, scope_kind == SkillScope::Project ? std::optional(project_id) : std::nullopt);
  // Read back because the stored text can differ from what was sent in line ends and trailing
  // white space; the count must be taken before the string is moved out.
  std::string saved = agents_md_read(root);
  Json out = Json::object();
  out["chars"] = char_count(saved);
  out["text"] = std::move(saved);
  return out;
}

Status skills_open_folder(const std::shared_ptr<SessionRuntime>& rt, const std::string& project_id,
                          const std::string& scope, const std::optional<std::string>& name) {
  fs::path folder;
  if (scope == "shared") {
    auto shared = TRY(skills_shared_dir(*rt, project_id));
    if (!shared) return fail("io", "The shared folder couldn’t be made.");
    folder = *shared;
  } else {
    fs::path root = TRY(skills_scope_resolve(*rt, project_id, scope));
    // Checked before the join, since the folder is created below when it is missing.
    if (name && !skill_name_valid(*name)) return fail("usage", "Not a skill name.");
    folder = name ? root / "skills" / *name : root;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("io", folder.string() + ": " + ec.message());
  }
  return reveal_folder(folder);
}

}  // namespace orvanta
