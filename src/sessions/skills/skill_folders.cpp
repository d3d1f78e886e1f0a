/*
 * Reads skills from disk in two ways. The strict path checks the folder itself, walks it gathering
 * files and refusals together, and validates the name and SKILL.md only when nothing was refused.
 * The lenient path reads the same kind of tree for display and drops whatever it can't take. Both
 * take an entry's type without following links, open files through one check on the opened
 * descriptor, and read one byte past the remaining budget to tell full from over. The rest reads a
 * project's config.json and AGENTS.md and turns a project id and scope text into folders.
 */
#include "sessions/skills/skill_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/project_folder.h"
#include "base/json_read.h"
#include "base/text.h"
#include "sessions/runtime.h"
#include "sessions/store/folder.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kConfigReadCap = 16u << 20;
constexpr std::uint64_t kAgentsMdReadCap = 4u << 20;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string cap_text() { return std::to_string(kSkillBytesCap >> 20) + " MiB"; }

// What one walk shares across its recursion.
struct Walk {
  CollectedFiles out;
  // Counts only the bytes of files kept, so it stays at or below kSkillBytesCap and the unsigned
  // subtraction for what is left can't wrap.
  std::uint64_t total = 0;
  bool bytes_over = false;
  bool count_over = false;
};

struct Entry {
  std::string name;
  fs::file_status status;  // as listed, links not followed
};

// The entries of a folder that the listing delivers; nothing when it can't be listed.
std::optional<std::vector<Entry>> folder_entries(const fs::path& folder, std::error_code& ec) {
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<Entry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec) continue;
    out.push_back({it->path().filename().string(), st});
  }
  ec.clear();
  return out;
}

// `prefix` is empty at the top and otherwise ends in a slash, so a name can be appended directly;
// `depth` is 0 at the top. Trouble with an entry adds a refusal and the walk goes on, so one pass
// can report many problems.
void collect(const fs::path& folder, const std::string& prefix, int depth, Walk& w) {
  std::error_code ec;
  auto entries = folder_entries(folder, ec);
  if (!entries) {
    std::string at = prefix.empty() ? "." : prefix.substr(0, prefix.size() - 1);
    w.out.refusals.push_back({at, "skill", "Couldn’t be read: " + ec.message() + "."});
    return;
  }
  // The order a system lists entries in isn't fixed; sorting makes the refusals' order, and which
  // file first meets a cap, repeatable.
  std::sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const auto& e : *entries) {
    if (!utf8_valid(e.name)) {
      w.out.refusals.push_back({prefix + utf8_lossy(e.name), "name", "Its name isn’t valid text."});
      continue;
    }
    if (e.name == ".DS_Store") continue;
    std::string rel = prefix + e.name;
    fs::path path = folder / e.name;
    if (!file_name_safe(e.name)) {
      w.out.refusals.push_back({rel, "name", "Its name holds a character a file name can’t have."});
      continue;
    }
    if (fs::is_symlink(e.status)) {
      std::error_code lec;
      auto target = fs::read_symlink(path, lec);
      std::string to = lec ? "" : ", to " + utf8_lossy(target.string());
      w.out.refusals.push_back({rel, "link", "A link" + to + ". Install copies regular files only."});
      continue;
    }
    if (fs::is_directory(e.status)) {
      // With a cap of 16, a folder found while walking depth 15 is walked at depth 16, and a
      // folder found there is refused without being listed.
      if (depth >= kSkillDepthCap) {
        w.out.refusals.push_back({rel, "count", "Folders nest more than " + std::to_string(kSkillDepthCap) + " deep."});
        continue;
      }
      std::error_code sec;
      // The listed status may be stale by now, and directory_iterator would follow a link put in
      // the folder's place, so the path is looked at again just before the walk goes in.
      auto again = fs::symlink_status(path, sec);
      if (sec || !fs::is_directory(again) || fs::is_symlink(again)) {
        w.out.refusals.push_back({rel, "link", "Changed while it was read. Install copies regular files only."});
        continue;
      }
      collect(path, rel + "/", depth + 1, w);
      continue;
    }
    // With 1000 files kept, the next one adds the single count refusal and later ones pass
    // silently. The walk continues so that links, bad names and deep folders after it are still
    // reported.
    if (w.out.files.size() >= kSkillFilesCap) {
      if (!w.count_over) {
        w.count_over = true;
        w.out.refusals.push_back({rel, "count", "A skill holds at most " + std::to_string(kSkillFilesCap) + " files."});
      }
      continue;
    }
    if (w.bytes_over) continue;
    auto file = regular_file_check(path);
    if (!file) {
      w.out.refusals.push_back({rel, "special", "Not opened as a regular file (" + file.error().message + ")."});
      continue;
    }
    struct stat st {};
    // Used only to choose the wording below; what counts against the cap is the bytes really read.
    // A failed fstat gives 0 and so the wording about the sum.
    std::uint64_t size = ::fstat(file->fd(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::uint64_t left = kSkillBytesCap - w.total;
    // The extra byte tells a file that just fits from one that doesn't: with 100 bytes left it
    // asks for 101, keeps a file of 100 and refuses when 101 arrive.
    auto bytes = read_up_to(*file, left + 1);
    if (!bytes) {
      w.out.refusals.push_back({rel, "special", "Not opened as a regular file (" + bytes.error().message + ")."});
      continue;
    }
    if (bytes->size() <= left) {
      w.total += bytes->size();
      w.out.files.emplace(std::move(rel), std::move(*bytes));
      continue;
    }
    w.bytes_over = true;
    std::string why = size > kSkillBytesCap ? "Over the " + cap_text() + " cap for a skill."
                                            : "The skill’s files come to more than the " + cap_text() + " cap.";
    w.out.refusals.push_back({rel, "size", std::move(why)});
  }
}

// The lenient reading shares the strict walk's caps: a folder of many or huge files costs no
// more than a skill may hold.
struct LenientWalk {
  SkillFiles files;
  std::uint64_t total = 0;
  // Set at the first cap met; each level of the recursion checks it and returns, so what was
  // gathered before stays.
  bool stopped = false;
};

void read_lenient(const fs::path& folder, const std::string& prefix, int depth, LenientWalk& w) {
  std::error_code ec;
  auto entries = folder_entries(folder, ec);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (w.stopped) return;
    if (!utf8_valid(e.name) || e.name == ".DS_Store") continue;
    std::string rel = prefix + e.name;
    if (fs::is_symlink(e.status)) continue;
    if (fs::is_directory(e.status)) {
      if (depth < kSkillDepthCap) read_lenient(folder / e.name, rel + "/", depth + 1, w);
      continue;
    }
    if (w.files.size() >= kSkillFilesCap) {
      w.stopped = true;
      return;
    }
    auto file = regular_file_check(folder / e.name);
    if (!file) continue;
    std::uint64_t left = kSkillBytesCap - w.total;
    auto bytes = read_up_to(*file, left + 1);
    if (!bytes) continue;
    if (bytes->size() > left) {
      w.stopped = true;
      return;
    }
    w.total += bytes->size();
    w.files.emplace(std::move(rel), std::move(*bytes));
  }
}

}  // namespace

// O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe. The type is then
// asked of the descriptor, not the path, so the answer holds for the very file that will be read.
Result<OpenFile> regular_file_open_following(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("io", errno_text(errno));
  OpenFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("io", errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("io", "not a regular file");
  return file;
}

OpenFile::~OpenFile() {
  // A moved-from OpenFile holds -1, which keeps a descriptor from being closed twice.
  if (fd_ >= 0) ::close(fd_);
}

OrderedJson refusals_to_json(const std::vector<Refusal>& refusals) {
  OrderedJson out = OrderedJson::array();
  for (const auto& r : refusals) {
    OrderedJson o;
    o["path"] = r.path;
    o["kind"] = r.kind;
    o["why"] = r.why;
    out.push_back(std::move(o));
  }
  return out;
}

bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  return !ec && fs::is_directory(st);
}

Result<OpenFile> regular_file_check(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A link in the file's place is refused like a folder: only regular files are read.
    if (errno == ELOOP) return fail("io", "not a regular file");
    return fail("io", errno_text(errno));
  }
  OpenFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("io", errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("io", "not a regular file");
  return file;
}

// A result as long as `cap` doesn't say whether more followed, so callers that must know pass one
// byte more than they accept.
Result<std::string> read_up_to(const OpenFile& file, std::uint64_t cap) {
  std::string out;
  char buf[65536];
  while (out.size() < cap) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, cap - out.size()));
    ssize_t n = ::read(file.fd(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("io", errno_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

CollectedFiles skill_files_collect(const fs::path& folder) {
  Walk w;
  collect(folder, "", 0, w);
  return std::move(w.out);
}

SkillChecked skill_folder_check(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  auto st = fs::symlink_status(folder, ec);
  if (ec || !fs::exists(st)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::unexpected(std::vector<Refusal>{{".", "skill", "The folder can’t be read: " + ec.message() + "."}});
  }
  if (fs::is_symlink(st))
    return std::unexpected(
        std::vector<Refusal>{{".", "link", "The skill’s folder is a link. Install copies regular files only."}});
  if (!fs::is_directory(st)) return std::unexpected(std::vector<Refusal>{{".", "skill", "Not a folder."}});
  auto walked = skill_files_collect(folder);
  if (!walked.refusals.empty()) return std::unexpected(std::move(walked.refusals));
  return skill_folder_validate(name, std::move(walked.files));
}

// The rules run in a fixed order and the first broken one is the answer. `files` is taken by value
// and moved into the result at the end, after the last use of the SKILL.md iterator.
SkillChecked skill_folder_validate(std::string_view name, SkillFiles files) {
  auto refuse = [](std::string path, const char* kind, std::string why) -> SkillChecked {
    return std::unexpected(std::vector<Refusal>{{std::move(path), kind, std::move(why)}});
  };
  if (!skill_name_valid(name))
    return refuse(std::string(name), "name", "A skill’s name is lower-case letters, digits and hyphens, up to 64.");
  auto md = files.find("SKILL.md");
  if (md == files.end()) return refuse("SKILL.md", "skill", "There’s no SKILL.md at the top of the skill’s folder.");
  if (md->second.size() > kSkillMdCap)
    return refuse("SKILL.md", "size", "SKILL.md is over 256 KiB, so agents wouldn’t load it.");
  auto fm = skill_front_matter_parse(md->second);
  if (!fm) return refuse("SKILL.md", "skill", "SKILL.md doesn’t start with a front matter between --- lines.");
  auto value = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& [k, v] : *fm)
      if (k == key) return v;
    return std::nullopt;
  };
  auto description = value("description");
  if (!description || description->empty())
    return refuse("SKILL.md", "skill", "SKILL.md’s front matter has no description, so agents would skip it.");
  // A missing or empty name in the front matter is accepted, since the skill gets its name from
  // the argument below.
  if (auto own = value("name"); own && !own->empty() && *own != name)
    return refuse("SKILL.md", "name",
                  "SKILL.md names it “" + *own + "” but its folder is “" + std::string(name) + "”; they must match.");
  ValidatedSkill skill;
  skill.name = std::string(name);
  skill.description = std::move(*description);
  if (auto hint = value("argument-hint"); hint && !hint->empty()) skill.argument_hint = std::move(*hint);
  // Only the exact text "true" counts; an empty text or no such key leaves `manual` false.
  skill.manual = value("disable-model-invocation") == std::optional<std::string>("true");
  skill.files = std::move(files);
  return skill;
}

std::uint64_t skill_bytes_total(const ValidatedSkill& skill) {
  std::uint64_t total = 0;
  for (const auto& [path, bytes] : skill.files) total += bytes.size();
  return total;
}

SkillFiles skill_folder_read(const fs::path& folder) {
  // A missing folder, a link and an empty folder all give an empty map, which
  // skill_proposal_review takes to mean nothing is installed.
  if (!is_real_folder(folder)) return {};
  LenientWalk w;
  read_lenient(folder, "", 0, w);
  return std::move(w.files);
}

ProjectConfig project_config_read(const fs::path& root) {
  ProjectConfig out;
  fs::path file = root / "config.json";
  std::error_code ec;
  auto st = fs::status(file, ec);
  // Not found falls through to Absent; other errors are kept apart, so the caller can tell no
  // config from one that couldn't be reached.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    out.state = ProjectConfig::State::Error;
    out.error = ec.message();
    return out;
  }
  if (!fs::exists(st)) {
    // A dangling link is no file either: nothing to read.
    return out;
  }
  // Set ahead of the checks, so each early return below only has to fill in the reason; the state
  // changes to Value once the text has parsed.
  out.state = ProjectConfig::State::Error;
  if (fs::is_directory(st)) {
    out.error = "it isn’t a file";
    return out;
  }
  auto opened = regular_file_open_following(file);
  if (!opened) {
    out.error = opened.error().message;
    return out;
  }
  // One byte over the cap is asked for: a file of 16777216 bytes passes and one of 16777217 is
  // refused.
  auto text = read_up_to(*opened, kConfigReadCap + 1);
  if (!text) {
    out.error = text.error().message;
    return out;
  }
  if (text->size() > kConfigReadCap) {
    out.error = "it is over " + std::to_string(kConfigReadCap >> 20) + " MiB";
    return out;
  }
  auto value = json_read_strict(*text);
  if (!value) {
    out.error = "it isn’t JSON";
    return out;
  }
  out.state = ProjectConfig::State::Value;
  out.value = std::move(*value);
  return out;
}

std::string agents_md_read(const fs::path& root) {
  // A final link isn't followed here, unlike for config.json, so a linked AGENTS.md counts as
  // none. A failure to open or read also gives an empty text, and a file over the cap is cut there
  // rather than refused.
  auto file = regular_file_check(root / "AGENTS.md");
  if (!file) return {};
  auto bytes = read_up_to(*file, kAgentsMdReadCap);
  if (!bytes) return {};
  std::string text = utf8_lossy(*bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR right before an LF is dropped; a lone CR stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\0') continue;
    out.push_back(text[i]);
  }
  return std::string(trim_white_space(out));
}

Result<SkillRoots> skill_roots_checked(const SessionRuntime& rt, std::string_view project_id) {
  if (!project_id_valid(project_id)) return fail("usage", "Not a project id.");
  return skill_roots(rt.data_dir(), builtin_skills_dir(rt.builtin_skills()), project_id);
}

Result<SkillScope> skills_scope_parse(std::string_view scope) {
  if (scope == "personal") return SkillScope::Personal;
  if (scope == "project") return SkillScope::Project;
  return fail("usage", "Choose this project or all your projects.");
}

Result<fs::path> skills_scope_resolve(const SessionRuntime& rt, std::string_view project_id, std::string_view scope) {
  // TRY hands a failure straight back, so a bad project id is what gets reported even when the
  // scope is wrong too.
  auto roots = TRY(skill_roots_checked(rt, project_id));
  auto which = TRY(skills_scope_parse(scope));
  return which == SkillScope::Personal ? *roots.personal : *roots.project;
}

Result<std::optional<fs::path>> skills_shared_dir(const SessionRuntime& rt, std::string_view project_id) {
  auto roots = TRY(skill_roots_checked(rt, project_id));
  return project_shared_dir_make(*roots.project / "shared");
}

}  // namespace orvanta
