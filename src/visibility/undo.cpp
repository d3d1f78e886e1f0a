/*
 * Takes back one accepted change in a plain site folder and records it as undone. The outer call
 * holds the write lock, turns exceptions into errors and notifies on success; the inner one loads
 * the proposal, finds the change by id and asks the refusal rules. After that the order is fixed:
 * the file is restored or deleted, the record is saved, and the backup goes last. A failure in the
 * first two steps leaves the backup in place.
 */
#include "visibility/undo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>

#include "base/clock.h"
#include "platform/files.h"
#include "sessions/runtime.h"
#include "visibility/digest.h"
#include "visibility/folders.h"
#include "visibility/git_runner.h"
#include "visibility/notify.h"
#include "visibility/proposals.h"
#include "visibility/site_commands.h"
#include "visibility/site_paths.h"
#include "visibility/site_write.h"

namespace orvanta {

namespace {

namespace fs = std::filesystem;

// Gives null for a missing key and for a value that isn't an object, so nested lookups need no
// checks. The pointer refers into `object` and lasts only while that stays unchanged.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_string_equal(const Json* v, std::string_view text) {
  return v && v->is_string() && v->get<std::string>() == text;
}

// The bytes of the written file when it is still exactly as the apply wrote it.
std::optional<std::string> file_as_written(const fs::path& folder, const std::string& file, const Json& change) {
  auto walked = resolve_in_site_folder(folder, file);
  if (!walked || !*walked) return std::nullopt;
  fs::path target = folder / file;
  struct stat st {};
  // lstat looks at the entry itself where stat would follow a link, so a link put in the file's
  // place is refused even when it leads to identical bytes.
  if (::lstat(target.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) return std::nullopt;
  auto bytes = platform::read_file(target);
  if (!bytes) return std::nullopt;
  const Json* applied = member(change, "applied");
  // The hash recorded by the apply decides, not time or size; a record without one can't prove a
  // match.
  if (!applied || !is_string_equal(member(*applied, "sha256"), site_sha256_hex(*bytes))) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

// The checks go from the record to the disk and the first failure names the refusal, so the file
// is read only after its path has passed.
std::optional<AppError> undo_rules_check(const std::optional<fs::path>& folder, const Json& proposal,
                                         const Json& change, bool current) {
  const Json* git = member(proposal, "git");
  const Json* applied = member(change, "applied");
  // A missing `git` counts as no repository. The state must still be accepted, so a change already
  // marked undone is refused on a second try.
  bool written = !(git && git->is_boolean() && git->get<bool>()) && applied && applied->is_object() &&
                 is_string_equal(member(*applied, "kind"), "write") &&
                 is_string_equal(member(change, "state"), kChangeAccepted);
  if (!written)
    return visibility_error_new("undo_unavailable",
                                "Only a change written into a folder that isn’t a git repository can be undone.");
  if (!current)
    return visibility_error_new(
        "undo_expired",
        "A newer audit came since, or the site folder changed, so this change can’t be undone here any more.");
  if (!folder) return visibility_error_new("folder_missing", "The site folder isn’t there any more.");
  std::string file = change_text(change, "file");
  if (change_path_check(file))
    return visibility_error_new("refused", "The change’s path isn’t inside the site folder.");
  // Edited, deleted, unreadable or replaced by a link: each gives no bytes and ends here.
  if (!file_as_written(*folder, file, change))
    return visibility_error_new(
        "outside_edit",
        fill_braces("{} changed after orvanta wrote it, so Undo would lose that edit. Nothing was changed; edit the "
                    "file yourself.",
                    {file}));
  return std::nullopt;
}

std::optional<fs::path> undo_backup_path(const fs::path& visibility_folder, const Json& change) {
  const Json* applied = member(change, "applied");
  if (!applied) return std::nullopt;
  const Json* backup = member(*applied, "backup");
  if (!backup || !backup->is_string()) return std::nullopt;
  const std::string& name = backup->get_ref<const std::string&>();
  // The name comes from stored data and gets joined to a folder, so it needs the prefix and must
  // pass the same path check as a site file. "originals/s1/c2" becomes
  // `<visibility>/originals/s1/c2`; "other/c2" gives none.
  if (name.size() < 10 || !name.starts_with("originals/") || change_path_check(name)) return std::nullopt;
  return visibility_folder / name;
}

Result<OrderedJson> undo_change(const fs::path& data, std::string_view project_id, std::string_view snapshot_id,
                                std::string_view change_id) {
  TRY(project_id_check(project_id));
  TRY(snapshot_id_check(snapshot_id));
  auto read = proposal_read(data, project_id, snapshot_id);
  if (!read) return fail(visibility_error_new("not_found", "These changes aren’t on this computer any more."));
  Json proposal = std::move(*read);
  const Json* changes = member(proposal, "changes");
  const Json* found = nullptr;
  if (changes && changes->is_array())
    for (const auto& c : *changes)
      if (is_string_equal(member(c, "id"), change_id)) {
        found = &c;
        break;
      }
  if (!found) return fail(visibility_error_new("not_found", "That change isn’t in this audit’s proposal."));
  const Json change = *found;

  auto newest = proposal_newest(data, project_id);
  auto folder_read = site_folder_current(data, project_id);
  if (!folder_read) return fail(visibility_io_error(folder_read.error()));
  const std::optional<fs::path>& folder = *folder_read;
  // The folder is compared with `siteFolder` as exact text, and the first entry of the newest list
  // must carry this snapshot id. The empty check has to come before `front()`.
  bool current = folder && is_string_equal(member(proposal, "siteFolder"), folder->string()) && !newest.empty() &&
                 is_string_equal(member(newest.front(), "snapshotId"), snapshot_id);
  if (auto refusal = undo_rules_check(folder, proposal, change, current)) return fail(*refusal);

  auto vis = visibility_dir(data, project_id);
  if (!vis) return fail(visibility_error_new("invalid", "That isn’t a project id."));
  std::string file = change_text(change, "file");
  fs::path target = *folder / file;
  // Rule checks above proved the file holds exactly what the apply wrote; kept to put it back.
  auto as_written = platform::read_file(target);
  // Without these bytes a failed save couldn't be reversed, so a read failure stops the undo
  // before the disk is touched.
  if (!as_written) return fail(visibility_io_error(file + ": " + as_written.error().message()));

  std::optional<fs::path> backup;
  // Anything but a modification is undone by deleting the file; folders made for it stay.
  if (change_text(change, "op") != "modify") {
    if (::unlink(target.c_str()) != 0) return fail(visibility_io_error(file + ": " + std::strerror(errno)));
  } else {
    backup = undo_backup_path(*vis, change);
    std::optional<std::string> original;
    if (backup) {
      auto bytes = platform::read_file(*backup);
      // The backup counts only when its hash equals `baseSha256`, so a damaged copy is treated
      // like a missing one and never written to the site.
      if (bytes && is_string_equal(member(change, "baseSha256"), site_sha256_hex(*bytes))) original = std::move(*bytes);
    }
    if (!original)
      return fail(visibility_error_new(
          "undo_unavailable",
          "orvanta’s copy of the original is gone, so this change can’t be undone. Nothing was changed."));
    if (auto put = atomic_replace_file(target, *original); !put)
      return fail(visibility_io_error(file + ": " + put.error().message));
  }

  const std::uint64_t undone_at = unix_now_ms();
  for (auto& c : proposal["changes"])
    if (is_string_equal(member(c, "id"), change_id)) {
      c["state"] = kChangeUndone;
      c["undoneAt"] = undone_at;
    }
  if (auto saved = proposal_write_changes(data, project_id, proposal); !saved) {
    // The record still says written: the file goes back to what was written, so the two agree and
    // the backup is still there for the next try.
    (void)atomic_replace_file(target, *as_written);
    return fail(visibility_io_error(saved.error()));
  }
  // Reached only once the record is saved; for a deleted file `backup` is empty.
  if (backup) (void)::unlink(backup->c_str());  // a leftover backup is pruned by a later apply

  OrderedJson result = OrderedJson::object();
  result["changeId"] = std::string(change_id);
  result["digest"] = proposal_review_digest(proposal);
  result["file"] = file;
  result["snapshotId"] = std::string(snapshot_id);
  result["undoneAt"] = undone_at;
  return result;
}

Result<OrderedJson> visibility_undo(SessionRuntime& rt, std::string_view project_id, std::string_view snapshot_id,
                                    std::string_view change_id) {
  // Covers reading, changing and saving the proposal as one step, so two undos can't work from the
  // same stored record and overwrite each other's result.
  std::lock_guard lock(visibility_write_lock());
  // An exception thrown inside becomes an "internal" error in the result, so the caller has one
  // way of failing to handle.
  Result<OrderedJson> result = [&]() -> Result<OrderedJson> {
    try {
      return undo_change(rt.data_dir(), project_id, snapshot_id, change_id);
    } catch (const std::exception& e) {
      return fail(visibility_error_new("internal", e.what()));
    }
  }();
  if (result) visibility_notify_changed(rt, project_id);
  return result;
}

}  // namespace orvanta
