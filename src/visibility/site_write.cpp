/*
 * Writes accepted changes into a site folder and can undo them. write_changes_with_originals first
 * stores a copy of each file to be modified and touches the site only when all copies are made. It
 * then writes the files in order, recording for each its earlier bytes and the folders made for
 * it. If one fails, put_back_written uses that record to undo the earlier ones. originals_prune
 * later removes the copies of other snapshots.
 */
#include "visibility/site_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/random.h"
#include "platform/files.h"
#include "platform/spawn.h"
#include "visibility/folders.h"
#include "visibility/git_runner.h"

namespace orvanta {

namespace {

namespace fs = std::filesystem;

using platform::errno_text;

// A link counts as existing even when its target is gone.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// True when `inner` lies inside `outer` (whole components), not equal to it.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return i != inner.end();
}

// Expects the folders outermost first, as make_missing_folders returns them. rmdir refuses a
// folder with something in it, so one that has gained other files stays.
void remove_folders_innermost_first(const std::vector<fs::path>& folders) {
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) (void)::rmdir(it->c_str());  // only when empty
}

// The missing folders between the target and the site folder, made outermost first.
Result<std::vector<fs::path>> make_missing_folders(const fs::path& folder, const fs::path& target) {
  std::vector<fs::path> missing;
  for (fs::path at = target.parent_path(); strictly_inside(at, folder) && !exists_no_follow(at); at = at.parent_path())
    missing.insert(missing.begin(), at);
  std::vector<fs::path> created;
  for (const auto& dir : missing) {
    if (::mkdir(dir.c_str(), 0777) != 0) {
      // errno is saved first because the rmdir calls that clean up can overwrite it.
      int e = errno;
      remove_folders_innermost_first(created);
      return fail("io", errno_text(e));
    }
    created.push_back(dir);
  }
  return created;
}

}  // namespace

// A missing key and a value that isn't a string both give an empty string, so callers can't tell
// them apart.
std::string change_text(const Json& change, const char* key) {
  if (!change.is_object()) return {};
  auto it = change.find(key);
  if (it == change.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

Status atomic_replace_file(const fs::path& target, std::string_view bytes) {
  std::string name = target.filename().string();
  // The temporary file sits in the target's own folder because a rename can only replace a file
  // within one file system. For "index.html" the name is ".index.html.orvanta-" plus random
  // digits.
  fs::path temp = target.parent_path() / ("." + name + ".orvanta-" + random_hex(4));
  // A read-only page stays read-only, an executable stays executable.
  struct stat st {};
  // The mask drops the file type bits that st_mode also carries.
  bool replaces = ::lstat(target.c_str(), &st) == 0;
  if (auto ec = platform::write_replace(temp, target, bytes, replaces ? (st.st_mode & 07777) : 0666, replaces))
    return fail("io", ec.message());
  return {};
}

void put_back_written(const std::vector<WrittenFile>& written) {
  // Latest first: if "blog/a.html" created "blog" and "blog/b.html" followed, b has to go before
  // a, or "blog" wouldn't be empty when its turn comes.
  for (auto it = written.rbegin(); it != written.rend(); ++it) {
    if (it->previous) {
      (void)atomic_replace_file(it->target, *it->previous);  // nothing more can be done here
    } else {
      (void)::unlink(it->target.c_str());
    }
    remove_folders_innermost_first(it->created_folders);
  }
}

Result<PlainWrite> write_changes_with_originals(const fs::path& data, std::string_view project_id,
                                                const fs::path& folder, std::string_view snapshot_id,
                                                const std::vector<AcceptedChange>& items) {
  auto vis = visibility_dir(data, project_id);
  if (!vis) return fail(visibility_error_new("invalid", "That isn’t a project id."));

  PlainWrite result;
  std::vector<std::optional<std::string>> previous;
  for (const auto& item : items) {
    // An `op` other than "modify" is treated as a new file. The empty entries keep `backups` and
    // `previous` in step with `items`, which the second loop indexes.
    if (change_text(item.change, "op") != "modify") {
      result.backups.push_back(std::nullopt);
      previous.push_back(std::nullopt);
      continue;
    }
    std::string file = change_text(item.change, "file");
    auto bytes = platform::read_file(folder / file);
    if (!bytes) return fail(visibility_io_error(file + ": " + bytes.error().message()));
    std::string name = fill_braces("originals/{}/{}", {snapshot_id, change_text(item.change, "id")});
    // A failure up to here returns with the site folder unchanged.
    TRY(visibility_file_write(*vis / name, *bytes));
    result.backups.push_back(name);
    previous.push_back(std::move(*bytes));
  }

  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string file = change_text(items[i].change, "file");
    fs::path target = folder / file;
    std::vector<fs::path> created;
    auto step = [&]() -> Status {
      created = TRY(make_missing_folders(folder, target));
      // Without earlier bytes there would be no way to restore a file found here, so it isn't
      // overwritten.
      if (!previous[i] && exists_no_follow(target)) return fail("io", fill_braces("{} appeared while writing", {file}));
      return atomic_replace_file(target, items[i].content);
    };
    if (auto done = step(); !done) {
      // The failed item isn't in `written` yet, so its own folders are removed here, before the
      // earlier items are undone.
      remove_folders_innermost_first(created);
      put_back_written(result.written);
      return fail(visibility_error_new("io", fill_braces("Couldn’t write {}: {}. What was written is back as it was.",
                                                         {file, done.error().message})));
    }
    result.written.push_back(WrittenFile{target, std::move(created), previous[i]});
  }
  return result;
}

void originals_prune(const fs::path& data, std::string_view project_id, std::string_view snapshot_id) {
  auto vis = visibility_dir(data, project_id);
  if (!vis) return;
  std::error_code ec;
  fs::directory_iterator it(*vis / "originals", ec), end;
  // A project with no originals folder ends here quietly.
  if (ec) return;
  // Collected first, since removing entries while iterating may change what the iterator still
  // shows.
  std::vector<fs::path> doomed;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().filename() != snapshot_id) doomed.push_back(it->path());
  }
  for (const auto& p : doomed) fs::remove_all(p, ec);  // failures are ignored
}

}  // namespace orvanta
