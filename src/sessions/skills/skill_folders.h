// Skill folders and the rules they are held to: the strict walk that collects a skill for an
// install or an export, with its caps and refusals; the lenient reading for display; the checks
// of a skill's name and SKILL.md; the project's config.json and the instructions file; and the
// roots and scopes the commands resolve.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "sessions/skills/skills_list.h"

namespace orvanta {

class SessionRuntime;

// The caps every walk of a skill shares, and the zip format with them.
inline constexpr std::uint64_t kSkillBytesCap = 20971520;  // 20 MiB; the total may equal it
inline constexpr std::size_t kSkillFilesCap = 1000;
inline constexpr int kSkillDepthCap = 16;

// One reason a skill folder can't be taken as it is.
struct Refusal {
  std::string path;  // relative to the skill folder, "/" between segments; "." for the folder
  std::string kind;  // skill, link, name, count, size, special (outside, archive: zips)
  std::string why;   // a whole sentence for the person
  bool operator==(const Refusal&) const = default;
};

// Relative path ("/" between segments) → the file's bytes, in byte order of the paths.
using SkillFiles = std::map<std::string, std::string>;

struct ValidatedSkill {
  std::string name;
  std::string description;
  std::optional<std::string> argument_hint;
  SkillFiles files;
  bool manual = false;
};

// A skill that passed, or every refusal found (validation gives exactly one).
using SkillChecked = std::expected<ValidatedSkill, std::vector<Refusal>>;

// [{path, kind, why}, …] in the order found.
OrderedJson refusals_to_json(const std::vector<Refusal>& refusals);

// The folder itself (a final link not followed) is a folder.
bool is_real_folder(const std::filesystem::path& path);

// An open file descriptor, closed when it goes.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  OpenFile& operator=(OpenFile&&) = delete;
  OpenFile(const OpenFile&) = delete;
  ~OpenFile();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens the path for reading without following a final link and without waiting on a pipe or a
// device, and keeps it only when the opened file is a regular file. The error's message is the
// system's text, or "not a regular file".
Result<OpenFile> regular_file_check(const std::filesystem::path& path);

// The same with links followed: for the root's own files (config.json), which may be links.
Result<OpenFile> regular_file_open_following(const std::filesystem::path& path);

// Reads at most `cap` bytes from the open file.
Result<std::string> read_up_to(const OpenFile& file, std::uint64_t cap);

// The strict walk of a whole skill folder, then the rules on its name and SKILL.md.
SkillChecked skill_folder_check(const std::filesystem::path& folder, std::string_view name);

// The walk alone: every file (capped) and every refusal met under `folder`.
struct CollectedFiles {
  SkillFiles files;
  std::vector<Refusal> refusals;
};
CollectedFiles skill_files_collect(const std::filesystem::path& folder);

// The rules on the name and on SKILL.md over files already read; the first failing one only.
SkillChecked skill_folder_validate(std::string_view name, SkillFiles files);

std::uint64_t skill_bytes_total(const ValidatedSkill& skill);

// The files of a folder for display and comparison, under the strict walk's caps; never an error,
// nothing refused: what can't be taken is left out.
SkillFiles skill_folder_read(const std::filesystem::path& folder);

// `<root>/config.json`: absent, its JSON value (of any type), or why it can't be used.
struct ProjectConfig {
  enum class State { Absent, Value, Error } state = State::Absent;
  Json value;
  std::string error;
};
ProjectConfig project_config_read(const std::filesystem::path& root);

// `<root>/AGENTS.md` decoded, CR LF made LF, NULs dropped, trimmed; empty when there is none.
std::string agents_md_read(const std::filesystem::path& root);

// The roots of a project, or usage "Not a project id.".
Result<SkillRoots> skill_roots_checked(const SessionRuntime& rt, std::string_view project_id);

enum class SkillScope { Personal, Project };
// Exactly "personal" or "project", else usage "Choose this project or all your projects.".
Result<SkillScope> skills_scope_parse(std::string_view scope);
// The root a scope writes; the project id is checked first.
Result<std::filesystem::path> skills_scope_resolve(const SessionRuntime& rt, std::string_view project_id,
                                                   std::string_view scope);
// The project's shared folder, made when missing; nothing when no folder is there afterwards.
Result<std::optional<std::filesystem::path>> skills_shared_dir(const SessionRuntime& rt, std::string_view project_id);

}  // namespace orvanta
