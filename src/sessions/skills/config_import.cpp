/*
 * Brings a configuration zip into a scope in three calls: pick, review and apply. Picking opens
 * and checks the zip, keeps its contents in a table guarded by a mutex and returns a token.
 * Reviewing compares those contents with the disk and can be repeated, for another scope as well,
 * while applying takes the entry out of the table and writes what differs. Both resolve the scope
 * and read the disk again, so neither relies on an earlier comparison. The shared-file helpers
 * refuse to go through links below the shared folder, both when comparing and when writing.
 */
#include "sessions/skills/config_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "base/random.h"
#include "base/text.h"
#include "platform/spawn.h"
#include "sessions/runtime.h"
#include "sessions/skills/config_zip.h"
#include "sessions/skills/file_tree_compare.h"
#include "sessions/skills/skill_commands.h"
#include "sessions/skills/skills_list.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// 4 × 2^20 = 4194304 bytes, the bound on reading the installed AGENTS.md for the review.
constexpr std::uint64_t kAgentsMdReadCap = 4u << 20;

struct PendingImport {
  AgentConfigZip zip;
  std::string file_name;
};

// The opened zips between pick and apply. A successful pick empties it first, so it holds at
// most the last zip that opened.
struct PendingTable {
  // Guards `entries`; pick, review and apply each take it before touching the map.
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const PendingImport>> entries;
};

// Created on first use, which C++ makes safe between threads, and shared by all runtimes in the
// process.
PendingTable& pending() {
  static PendingTable table;
  return table;
}

// One answer for a token that is unknown, already applied or displaced by a later pick.
AppError pick_again() { return app_error_new("not_found", "Pick the zip again."); }

// The scope's AGENTS.md as it is on disk: nothing when it is missing or can't be read.
std::optional<std::string> agents_md_raw(const fs::path& root) {
  auto file = regular_file_check(root / "AGENTS.md");
  if (!file) return std::nullopt;
  auto bytes = read_up_to(*file, kAgentsMdReadCap);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// all_of is true for an empty list, so the first test keeps a skill that isn't installed from
// counting as unchanged.
bool skill_unchanged(const SkillFiles& installed, const std::vector<FileChange>& rows) {
  return !installed.empty() &&
         std::all_of(rows.begin(), rows.end(), [](const FileChange& r) { return r.change == "same"; });
}

// "docs/a.txt" gives "docs" and "a.txt". The result has at least one part even for an empty
// string, which lets callers use back().
std::vector<std::string> split(const std::string& rel) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto slash = rel.find('/', start);
    parts.push_back(rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

// An open folder descriptor, closed when it goes.
struct Dir {
  int fd = -1;
  explicit Dir(int f) : fd(f) {}
  // Leaves -1 behind, so just one of the two objects closes the descriptor.
  Dir(Dir&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  // Swapping hands the old descriptor to the source object, whose destructor closes it. In
  // shared_file_write this releases each parent folder as the walk steps down.
  Dir& operator=(Dir&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Dir() {
    if (fd >= 0) ::close(fd);
  }
};

// A folder inside `parent`, made when missing, opened without following a link.
std::optional<Dir> folder_open_or_make(int parent, const std::string& name) {
  // The first round may find the folder missing and make it; the second opens it. `name` must be a
  // single path part, because O_NOFOLLOW covers the last part of a path and not those before it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return Dir(fd);
    if (errno != ENOENT) return std::nullopt;
    // EEXIST means something else made the name in between. The second open then decides whether
    // it is a real folder.
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Used for the personal scope, where shared files have no place: the row gives their number and
// size but promises no writes.
Json shared_item_ignored(const AgentConfigZip& zip, std::uint64_t bytes) {
  Json item = Json::object();
  item["kind"] = "shared";
  item["change"] = "ignored";
  item["files"] = zip.shared.size();
  item["bytes"] = bytes;
  item["adds"] = 0;
  item["replaces"] = Json::array();
  item["same"] = 0;
  return item;
}

// Whether the folder already holds something a person would count as a file of theirs.
bool folder_holds_anything(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Finder's .DS_Store and names that aren't UTF-8 don't count, so a folder holding nothing else
    // is still treated as empty.
    if (utf8_valid(name) && name != ".DS_Store") return true;
  }
  return false;
}

// Turns the word for each file into one row. With one file the same, one differing and one
// missing, the row says "replaces", with `adds` 1, `same` 1 and one path in `replaces`.
Json shared_item(const AgentConfigZip& zip, bool project, const std::optional<fs::path>& shared_dir) {
  std::uint64_t bytes = 0;
  for (const auto& [path, content] : zip.shared) bytes += content.size();
  if (!project) return shared_item_ignored(zip, bytes);
  auto refused = [&](std::string why) {
    Json item = Json::object();
    item["kind"] = "shared";
    item["change"] = "refused";
    item["files"] = zip.shared.size();
    item["bytes"] = bytes;
    item["why"] = std::move(why);
    return item;
  };
  if (!shared_dir) return refused("This project has no shared folder on this computer.");
  auto words = shared_files_compare(*shared_dir, zip.shared);
  if (!words) return refused(words.error());
  std::uint64_t adds = 0, same = 0;
  Json replaces = Json::array(), changed = Json::array(), added = Json::array();
  std::size_t i = 0;
  for (const auto& [path, content] : zip.shared) {
    // The words follow the iteration order of `zip.shared`, so the index must advance once per
    // file, whatever the word is.
    const std::string& word = (*words)[i++];
    if (word == "same") {
      ++same;
    } else if (word == "replaces") {
      replaces.push_back(path);
      changed.push_back({{"bytes", content.size()}, {"change", "changed"}, {"path", path}});
    } else {
      ++adds;
      added.push_back({{"bytes", content.size()}, {"change", "added"}, {"path", path}});
    }
  }
  // Any replaced file outranks added ones. Two missing files give "new" in an empty folder, but
  // "adds" when the folder already holds something or another zip file is already there unchanged.
  std::string change = "same";
  if (!replaces.empty())
    change = "replaces";
  else if (adds > 0)
    change = same > 0 || folder_holds_anything(*shared_dir) ? "adds" : "new";
  // Changed files come first, then the added ones.
  Json list = std::move(changed);
  for (auto& row : added) list.push_back(std::move(row));
  Json item = Json::object();
  item["kind"] = "shared";
  item["change"] = change;
  item["files"] = zip.shared.size();
  item["bytes"] = bytes;
  item["adds"] = adds;
  item["replaces"] = std::move(replaces);
  item["same"] = same;
  item["list"] = std::move(list);
  return item;
}

// Makes rows in a fixed order: instructions, skills, off list, shared files. A part the zip lacks
// gets no row.
Json review_items(const AgentConfigZip& zip, const fs::path& root, bool project,
                  const std::optional<fs::path>& shared_dir) {
  Json items = Json::array();
  if (zip.instructions) {
    // The raw bytes tell whether there is anything to replace, and a missing, unreadable or empty
    // file counts as "new". The text from agents_md_read serves the comparison, as it does in
    // apply_writes, so "Be brief." and "Be brief.\n" are the same.
    auto raw = agents_md_raw(root);
    std::string current = agents_md_read(root);
    std::string change = !raw || raw->empty()                                               ? "new"
                         : trim_white_space(current) == trim_white_space(*zip.instructions) ? "same"
                                                                                            : "replaces";
    Json item = Json::object();
    item["kind"] = "instructions";
    item["change"] = change;
    item["chars"] = char_count(*zip.instructions);
    item["oldChars"] = raw ? char_count(utf8_lossy(*raw)) : 0;
    item["text"] = *zip.instructions;
    items.push_back(std::move(item));
  }
  for (const auto& skill : zip.skills) {
    SkillFiles installed = skill_folder_read(root / "skills" / skill.name);
    auto rows = file_tree_compare(skill.files, installed);
    Json files = Json::array();
    std::uint64_t differ = 0;
    for (const auto& r : rows) {
      if (r.change != "same") ++differ;
      files.push_back({{"bytes", r.bytes}, {"change", r.change}, {"path", r.path}});
    }
    auto md = skill.files.find("SKILL.md");
    auto old_md = installed.find("SKILL.md");
    Json item = Json::object();
    item["kind"] = "skill";
    item["name"] = skill.name;
    item["description"] = skill.description;
    item["argumentHint"] = skill.argument_hint ? Json(*skill.argument_hint) : Json(nullptr);
    // Tested in this order because a skill that isn't installed would otherwise show as "changed"
    // through its differing files.
    item["change"] = installed.empty() ? "new" : differ > 0 ? "changed" : "same";
    item["differ"] = differ;
    item["files"] = std::move(files);
    item["bytes"] = skill_bytes_total(skill);
    // Both texts are made valid UTF-8 for the JSON reply. An absent old file gives null, which
    // keeps it distinct from an empty one.
    item["skillMd"] = md == skill.files.end() ? std::string() : utf8_lossy(md->second);
    item["oldSkillMd"] = old_md == installed.end() ? Json(nullptr) : Json(utf8_lossy(old_md->second));
    items.push_back(std::move(item));
  }
  if (!zip.off.empty()) {
    // The personal scope has no off list to compare with, so the row is marked ignored whatever
    // `adds` holds.
    std::vector<std::string> current = project ? skills_off_list_read(root) : std::vector<std::string>{};
    Json adds = Json::array();
    for (const auto& name : zip.off)
      if (std::find(current.begin(), current.end(), name) == current.end()) adds.push_back(name);
    Json item = Json::object();
    item["kind"] = "off";
    item["change"] = !project ? "ignored" : adds.empty() ? "same" : "adds";
    item["names"] = zip.off;
    item["adds"] = std::move(adds);
    items.push_back(std::move(item));
  }
  if (!zip.shared.empty()) items.push_back(shared_item(zip, project, shared_dir));
  return items;
}

// `shared_dir` is unset for the personal scope and also when a project's folder can't be found.
// The second case matters only if the zip has shared files: the review then shows a refusal and
// the apply stops.
struct ScopeTarget {
  fs::path root;
  bool project = false;
  std::optional<fs::path> shared_dir;
};

Result<ScopeTarget> scope_target(const SessionRuntime& rt, const std::string& project_id, const std::string& scope) {
  ScopeTarget t;
  t.root = TRY(skills_scope_resolve(rt, project_id, scope));
  t.project = TRY(skills_scope_parse(scope)) == SkillScope::Project;
  if (t.project) {
    // A failure here is not passed on, so a zip without shared files can still be imported.
    auto dir = skills_shared_dir(rt, project_id);
    if (dir) t.shared_dir = *dir;
  }
  return t;
}

// The apply's writes in order; a stop is the text the person reads inside "The import stopped: …".
struct Applied {
  // Set after a successful write, so it stays false when the installed text already matched. The
  // lists below likewise name only what was changed.
  bool instructions = false;
  std::vector<std::string> off;
  std::vector<std::string> skills;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> shared;  // added, replaced
};

// Writes skills, then instructions, the off list and the shared files, and returns nothing on
// success. There is no rollback: after a stop the earlier writes remain. Parts that already match
// are skipped, so importing the same zip again carries on with what is still missing.
std::optional<std::string> apply_writes(const AgentConfigZip& zip, const ScopeTarget& t, Applied& done) {
  std::vector<std::string> words;
  bool shared_in = t.project && !zip.shared.empty();
  if (shared_in) {
    if (!t.shared_dir) return "nothing was imported: this project has no shared folder on this computer";
    // Done before the first write, so a conflict in the shared folder stops the import while
    // nothing has changed yet.
    auto compared = shared_files_compare(*t.shared_dir, zip.shared);
    if (!compared) return "nothing was imported: " + compared.error();
    words = std::move(*compared);
  }
  for (const auto& skill : zip.skills) {
    SkillFiles installed = skill_folder_read(t.root / "skills" / skill.name);
    if (skill_unchanged(installed, file_tree_compare(skill.files, installed))) continue;
    if (auto put = skill_install_staged(t.root / "skills", skill); !put) {
      // If the third skill fails after alpha and beta, the text ends with "already imported:
      // alpha, beta".
      std::string so_far = "nothing was imported";
      if (!done.skills.empty()) {
        so_far = "already imported: ";
        for (std::size_t i = 0; i < done.skills.size(); ++i) so_far += (i ? ", " : "") + done.skills[i];
      }
      return skill.name + " couldn’t be installed (" + put.error().message + "); " + so_far;
    }
    done.skills.push_back(skill.name);
  }
  // The same trimmed comparison as in the review, so a difference in outer white space alone
  // doesn't rewrite the file.
  if (zip.instructions && trim_white_space(agents_md_read(t.root)) != trim_white_space(*zip.instructions)) {
    if (auto wrote = instructions_write(t.root, *zip.instructions, std::nullopt); !wrote) return wrote.error().message;
    done.instructions = true;
  }
  if (t.project) {
    std::vector<std::string> current = skills_off_list_read(t.root);
    std::set<std::string> on(current.begin(), current.end());
    for (const auto& name : zip.off) {
      // A failed insert covers names already off and names repeated in the zip. With "a" off and a
      // zip listing a, b, b, one update is made, for b.
      if (!on.insert(name).second) continue;
      // Each name is saved by its own call, so those before a failure stay off.
      auto updated = skills_off_list_update(t.root, name, true);
      if (!updated) return "Couldn’t save config.json: " + updated.error().message;
      done.off.push_back(name);
    }
  }
  if (shared_in) {
    std::uint64_t added = 0, replaced = 0;
    std::size_t i = 0;
    for (const auto& [rel, bytes] : zip.shared) {
      // Read before the skip below, to keep the index in step with the files.
      const std::string& word = words[i++];
      if (word == "same") continue;
      if (auto wrote = shared_file_write(*t.shared_dir, rel, bytes); !wrote)
        return "the shared files stopped part way (" + wrote.error().message +
               "); the skills and instructions were imported";
      (word == "new" ? added : replaced) += 1;
    }
    // Set even when both counts are 0, so the reply can tell shared files that all matched from an
    // import without any.
    done.shared = std::pair(added, replaced);
  }
  return std::nullopt;
}

}  // namespace

// Gives "new", "same" or "replaces" for each file, in the order of `files`. The first path that
// can't be written as the zip has it fails the whole comparison, with a message naming the part at
// fault.
std::expected<std::vector<std::string>, std::string> shared_files_compare(const fs::path& shared_dir,
                                                                          const SkillFiles& files) {
  std::vector<std::string> words;
  for (const auto& [rel, bytes] : files) {
    auto parts = split(rel);
    fs::path at = shared_dir;
    std::string prefix;
    bool missing = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      at /= parts[i];
      prefix += (i ? "/" : "") + parts[i];
      struct stat st {};
      // lstat looks at the link itself. The walk ends at the first missing part, since nothing can
      // lie below it.
      if (::lstat(at.c_str(), &st) != 0) {
        missing = true;
        break;
      }
      if (S_ISLNK(st.st_mode))
        return std::unexpected("shared/" + prefix + " is a link; nothing is written through a link");
      // For "docs/a.txt", docs must be a folder and a.txt a regular file; either may be missing.
      bool last = i + 1 == parts.size();
      if (!last && !S_ISDIR(st.st_mode))
        return std::unexpected("shared/" + prefix + " is a file where the zip has a folder");
      if (last && !S_ISREG(st.st_mode))
        return std::unexpected("shared/" + prefix + " is a folder or a special file where the zip has a file");
    }
    if (missing) {
      words.emplace_back("new");
      continue;
    }
    auto file = regular_file_check(shared_dir / rel);
    if (!file) {
      words.emplace_back("new");
      continue;
    }
    // One byte more than the zip's copy. If the zip has 5 bytes and the disk file has 9 starting
    // with the same 5, reading only 5 would call them the same.
    auto current = read_up_to(*file, bytes.size() + 1);
    // A file that can't be read counts as "replaces", so it is never reported as unchanged.
    words.emplace_back(current && *current == bytes ? "same" : "replaces");
  }
  return words;
}

// Steps down folder by folder through open descriptors, writes a temporary file in the last folder
// and renames it into place. Readers see the old content or the whole new one. A replaced file
// becomes a new file, so it takes the mode given here and not its former one.
Status shared_file_write(const fs::path& shared_dir, const std::string& rel, std::string_view bytes) {
  auto parts = split(rel);
  auto is_link = [&](std::size_t upto) {
    std::string prefix;
    for (std::size_t i = 0; i <= upto; ++i) prefix += (i ? "/" : "") + parts[i];
    return fail("io", "shared/" + prefix + " is a link");
  };
  Dir dir(::open(shared_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return fail("io", "shared is a link");
  // Stops before the last part, which is the file name; a path without folders skips the loop.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto next = folder_open_or_make(dir.fd, parts[i]);
    if (!next) return is_link(i);
    // From here on names are looked up relative to this descriptor, so swapping an already passed
    // folder for a link can't redirect the write.
    dir = std::move(*next);
  }
  const std::string& name = parts.back();
  struct stat st {};
  // Needed because a rename would quietly replace a link. A name that doesn't exist yet fails the
  // call and goes on to be created.
  if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
    return fail("io", "shared/" + rel + " is not a regular file");
  // A short name of its own: "." + a long name + a suffix would pass the 255-byte limit.
  std::string temp = ".orvanta-import-" + random_hex(4);
  // O_EXCL fails if the name is taken, so another file is never overwritten. Being in the target's
  // folder keeps the rename within one file system, where it is atomic.
  int fd = ::openat(dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail("io", "shared/" + rel + ": " + platform::errno_text(errno));
  std::string_view left = bytes;
  int err = 0;
  // A write may take fewer bytes than asked: after 4 of 10, the loop goes on with the other 6. An
  // interrupted call is repeated.
  while (!left.empty()) {
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (!err && ::fsync(fd) != 0) err = errno;
  // Closed on the error path as well, with the first error kept for the message.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::renameat(dir.fd, temp.c_str(), dir.fd, name.c_str()) != 0) err = errno;
  // Up to this point the target is untouched, so removing the temporary file undoes a failed
  // write.
  if (err) {
    ::unlinkat(dir.fd, temp.c_str(), 0);
    return fail("io", "shared/" + rel + ": " + platform::errno_text(err));
  }
  ::fsync(dir.fd);
  return {};
}

// Problems with reaching the file are errors, but a zip whose contents are refused gives a normal
// reply with `refusals` and no token. In that case an earlier pick stays in the table.
Result<Json> skills_import_pick(const std::shared_ptr<SessionRuntime>& rt) {
  auto chooser = rt->file_chooser();
  if (!chooser) return fail("unsupported", "Choosing a file isn’t available here.");
  FileChoice choice;
  choice.kind = FileChoice::Kind::Open;
  choice.filter_name = "Zip";
  choice.extensions = {"zip"};
  auto chosen = TRY(chooser->choose(choice));
  if (!chosen) return Json(nullptr);
  if (!chosen->is_absolute()) return fail("usage", "The chosen item isn’t a file path on this computer.");
  std::string file_name = chosen->filename().string();
  if (file_name.empty() || !utf8_valid(file_name)) file_name = "config.zip";

  auto unreadable = [](int err) { return fail("refused", "Couldn’t read the zip: " + platform::errno_text(err)); };
  std::string over = "The zip is over " + std::to_string(kZipArchiveCap >> 20) + " MiB.";
  struct stat st {};
  if (::stat(chosen->c_str(), &st) != 0) return unreadable(errno);
  // Only a regular file is read: a pipe or a device would block the read or never end.
  if (!S_ISREG(st.st_mode)) return fail("refused", "That isn’t a file.");
  if (static_cast<std::uint64_t>(st.st_size) > kZipArchiveCap) return fail("refused", over);
  // The path may have changed since the stat above. O_NONBLOCK keeps the open from hanging on a
  // pipe, and the type and size are tested again on the descriptor that is actually read.
  int fd = ::open(chosen->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return unreadable(errno);
  OpenFile file(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return unreadable(errno);
  if (!S_ISREG(opened.st_mode)) return fail("refused", "That isn’t a file.");
  if (static_cast<std::uint64_t>(opened.st_size) > kZipArchiveCap) return fail("refused", over);
  // Read in pieces as the entries are unpacked: a 100 MiB zip is never held whole.
  auto zip = agent_config_zip_read_file(fd);
  Json out = Json::object();
  out["fileName"] = file_name;
  if (!zip) {
    Json refusals = Json::array();
    for (const auto& r : zip.error()) refusals.push_back({{"path", r.path}, {"kind", r.kind}, {"why", r.why}});
    out["refusals"] = std::move(refusals);
    return out;
  }
  auto entry = std::make_shared<PendingImport>(PendingImport{std::move(*zip), file_name});
  std::string token = random_hex(12);
  {
    auto& table = pending();
    std::lock_guard lock(table.mu);
    // A token from an earlier pick stops working here, and a review still using it is told to pick
    // again.
    table.entries.clear();
    table.entries.emplace(token, std::move(entry));
  }
  out["token"] = token;
  return out;
}

Result<Json> skills_import_review(const std::shared_ptr<SessionRuntime>& rt, const std::string& token,
                                  const std::string& project_id, const std::string& scope) {
  // Resolved before the lock is taken, so a bad scope fails without waiting and leaves the pick
  // usable.
  ScopeTarget t = TRY(scope_target(*rt, project_id, scope));
  auto& table = pending();
  // Held while the reply is built: a pick or apply meanwhile waits for it.
  std::lock_guard lock(table.mu);
  auto found = table.entries.find(token);
  if (found == table.entries.end()) return std::unexpected(pick_again());
  // The reference stays valid only while the lock is held, because a pick or apply could drop the
  // entry.
  const PendingImport& entry = *found->second;
  Json out = Json::object();
  out["bytes"] = entry.zip.bytes;
  out["entries"] = entry.zip.entries;
  out["exportedAt"] = entry.zip.exported_at ? Json(*entry.zip.exported_at) : Json(nullptr);
  out["fileName"] = entry.file_name;
  out["items"] = review_items(entry.zip, t.root, t.project, t.shared_dir);
  out["kind"] = entry.zip.kind ? Json(*entry.zip.kind) : Json(nullptr);
  out["scope"] = scope;
  out["token"] = token;
  return out;
}

// Spends the token: once the entry is taken out, a second apply finds nothing, and an import that
// stops part way needs a new pick.
Result<Json> skills_import_apply(const std::shared_ptr<SessionRuntime>& rt, const std::string& token,
                                 const std::string& project_id, const std::string& scope) {
  ScopeTarget t = TRY(scope_target(*rt, project_id, scope));
  std::shared_ptr<const PendingImport> entry;
  {
    auto& table = pending();
    std::lock_guard lock(table.mu);
    auto found = table.entries.find(token);
    if (found == table.entries.end()) return std::unexpected(pick_again());
    // The pointer is moved out before the erase, so the zip outlives its table entry and the
    // writes below run without the lock.
    entry = std::move(found->second);
    table.entries.erase(found);
  }
  Applied done;
  auto stopped = apply_writes(entry->zip, t, done);
  // Runs even after a stop, because instructions or skills may already have been written. Without
  // a project id it is not limited to one project.
  sessions_refresh_instructions(*rt, t.project ? std::optional(project_id) : std::nullopt);
  if (stopped) return fail("io", "The import stopped: " + *stopped + ".");
  Json out = Json::object();
  out["instructions"] = done.instructions;
  out["off"] = done.off;
  out["skills"] = done.skills;
  // Null means no shared files were handled, which differs from counts of 0 when all of them
  // matched.
  if (done.shared) {
    out["shared"] = {{"added", done.shared->first}, {"replaced", done.shared->second}};
  } else {
    out["shared"] = nullptr;
  }
  return out;
}

}  // namespace orvanta
