#include "visibility/ask_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/json_read.h"
#include "platform/files.h"
#include "visibility/ask_support.h"
#include "visibility/ask_time.h"
#include "visibility/folders.h"

namespace fs = std::filesystem;

namespace orvanta {

std::int64_t ns_of(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

FileIdentity identity_from(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

namespace {

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool kept_record_name(const fs::path& p) {
  if (p.extension() != ".json") return false;
  return ask_id_valid(p.stem().string());
}

// The same test on a bare file name: "<askId>.json".
bool kept_record_name_text(std::string_view name) {
  constexpr std::string_view ext = ".json";
  return name.size() == 19 + ext.size() && name.ends_with(ext) && ask_id_valid(name.substr(0, 19));
}

Result<StoredHead> head_from(const Json& value) {
  auto f = TRY(JsonFields::of(value));
  StoredHead h;
  h.agent_id = TRY(f.get_opt<std::string>("agentId"));
  h.free = TRY(f.get_opt<bool>("free"));
  h.out = TRY(f.get_opt<std::string>("out"));
  h.project_id = TRY(f.get_opt<std::string>("projectId"));
  h.session_id = TRY(f.get_opt<std::string>("sessionId"));
  h.settings_version = TRY(f.get_opt<std::uint64_t>("settingsVersion"));
  h.site_url = TRY(f.get_opt<std::string>("siteUrl"));
  h.started_at = TRY(f.get_opt<std::uint64_t>("startedAt"));
  return h;
}

// Heads of kept records by path, valid while the file is the same one: records are replaced
// whole (a new inode) and never edited in place, so the identity below changes with any rewrite.
// The page asks for the bounds often and a record can be large; its head is read once.
std::optional<FileIdentity> identity_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return identity_from(st);
}

struct HeadCache {
  static constexpr std::size_t kMax = 512;
  std::mutex mu;  // taken alone, for memory work only
  std::map<std::string, std::pair<FileIdentity, Result<StoredHead>>> heads;
};

HeadCache& head_cache() {
  static HeadCache* cache = new HeadCache();
  return *cache;
}

Result<StoredHead> head_read_uncached(const fs::path& file) {
  auto value = TRY(stored_record_read(file));
  return head_from(value);
}

// What the ledger rebuilt from a records folder knows of it, by the folder's path: the records
// as last listed and, per record, what it counts for and the identity of the file that was read.
// The page asks for the bounds often; a call then costs one stat per record and, while the
// listing can be trusted, no listing.
//
// Adding, removing or renaming an entry sets the folder's modification time to the current
// time, as writing a file sets its own. Once that time lies a while in the past (longer than any
// file system's timestamp granularity), any later change gives a different time, so an unchanged
// identity means an unchanged listing or record. A folder or record changed more recently is
// looked at again on every call.
constexpr std::int64_t kListingSettledNs = 2'000'000'000;

struct FolderRecord {
  std::string name;
  std::optional<FileIdentity> id;  // none: read again next time (it changed while it was read)
  std::uint64_t modified_ms = 0;
  bool dated = true;    // its time is 1970 or later
  bool counted = true;  // not a free ask
  std::string session_id;
};

struct FolderView {
  FileIdentity dir;
  bool listing_settled = false;
  std::vector<FolderRecord> records;
};

struct FolderCache {
  static constexpr std::size_t kMax = 256;
  std::mutex mu;  // taken alone, for memory work only
  std::map<std::string, std::shared_ptr<const FolderView>> folders;
};

FolderCache& folder_cache() {
  static FolderCache* cache = new FolderCache();
  return *cache;
}

std::int64_t coarse_now_ns() {
  // The clock the kernel stamps files with.
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
  return ns_of(t);
}

AppError errno_failure(const fs::path& dir) {
  return app_error_new("io", std::error_code(errno, std::generic_category()).message(), dir.string());
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// The names of the kept records in the open folder, in listing order.
Result<std::vector<std::string>> record_names(int dir_fd, const fs::path& dir) {
  int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(errno_failure(dir));
  DIR* listing = ::fdopendir(copy);
  if (!listing) {
    AppError e = errno_failure(dir);
    ::close(copy);
    return fail(std::move(e));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) break;
    if (kept_record_name_text(entry->d_name)) names.emplace_back(entry->d_name);
  }
  int failed = errno;
  ::closedir(listing);
  if (failed != 0) {
    errno = failed;
    return fail(errno_failure(dir));
  }
  return names;
}

}  // namespace

Result<fs::path> ask_store_dir(const fs::path& data, std::string_view project_id) {
  auto dir = visibility_dir(data, project_id);
  if (!dir) return fail("invalid_input", "not a project id");
  return *dir / "asks";
}

bool ask_id_valid(std::string_view text) {
  if (text.size() != 19 || text.substr(0, 3) != "ask") return false;
  return std::all_of(text.begin() + 3, text.end(), lower_hex);
}

Result<std::vector<KeptRecordFile>> asks_list_records(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail("io", ec.message(), dir.string());
  std::vector<KeptRecordFile> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("io", ec.message(), dir.string());
    const fs::path& p = it->path();
    if (!kept_record_name(p.filename())) continue;
    auto at = file_mtime_ms(p);
    if (!at) continue;
    out.push_back({*at, p});
  }
  if (ec) return fail("io", ec.message(), dir.string());
  return out;
}

void kept_records_sort(std::vector<KeptRecordFile>& records) {
  std::sort(records.begin(), records.end(), [](const KeptRecordFile& a, const KeptRecordFile& b) {
    if (a.modified_ms != b.modified_ms) return a.modified_ms < b.modified_ms;
    return a.path < b.path;
  });
}

Result<Json> stored_record_read(const fs::path& file) {
  auto bytes = TRY(regular_file_read(file, kAskJsonFileCap));
  return json_read_strict(bytes);
}

Result<StoredHead> stored_head_read(const fs::path& file) {
  auto before = identity_of(file);
  if (!before) return head_read_uncached(file);
  HeadCache& cache = head_cache();
  {
    std::lock_guard lock(cache.mu);
    auto it = cache.heads.find(file.string());
    if (it != cache.heads.end() && it->second.first == *before) return it->second.second;
  }
  auto head = head_read_uncached(file);
  // Kept only when the file stayed the same one while it was read.
  if (identity_of(file) == before) {
    std::lock_guard lock(cache.mu);
    if (cache.heads.size() >= HeadCache::kMax) cache.heads.clear();
    cache.heads.insert_or_assign(file.string(), std::make_pair(*before, head));
  }
  return head;
}

Result<std::vector<StoredAsk>> stored_heads_read(const fs::path& dir) {
  // Taken before the folder is looked at: a change after the look is stamped no earlier.
  const std::int64_t settled_before = coarse_now_ns() - kListingSettledNs;
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fail(errno_failure(dir));
  FdCloser closer{dir_fd};
  struct stat st {};
  if (::fstat(dir_fd, &st) != 0) return fail(errno_failure(dir));
  const FileIdentity dir_id = identity_from(st);

  std::shared_ptr<const FolderView> known;
  FolderCache& cache = folder_cache();
  {
    std::lock_guard lock(cache.mu);
    auto it = cache.folders.find(dir.string());
    if (it != cache.folders.end()) known = it->second;
  }
  const bool listing_known = known && known->listing_settled && known->dir == dir_id;
  auto answer = [](const FolderView& view) {
    std::vector<StoredAsk> out;
    out.reserve(view.records.size());
    for (const auto& r : view.records)
      if (r.dated && r.counted) out.push_back({r.session_id, r.modified_ms});
    return out;
  };
  auto same_file = [&](const std::string& name, const std::optional<FileIdentity>& id) {
    struct stat fst {};
    return ::fstatat(dir_fd, name.c_str(), &fst, 0) == 0 && id == identity_from(fst);
  };
  if (listing_known && std::all_of(known->records.begin(), known->records.end(),
                                   [&](const FolderRecord& r) { return same_file(r.name, r.id); }))
    return answer(*known);

  std::vector<std::string> names;
  if (listing_known) {
    for (const auto& r : known->records) names.push_back(r.name);
  } else {
    names = TRY(record_names(dir_fd, dir));
  }
  std::map<std::string_view, const FolderRecord*> by_name;
  if (known)
    for (const auto& r : known->records) by_name.emplace(r.name, &r);

  auto view = std::make_shared<FolderView>();
  view->dir = dir_id;
  view->records.reserve(names.size());
  bool whole = true;  // every listed record was looked at
  for (auto& name : names) {
    struct stat fst {};
    if (::fstatat(dir_fd, name.c_str(), &fst, 0) != 0) {
      whole = false;  // looked for again on the next call
      continue;
    }
    const FileIdentity id = identity_from(fst);
    auto seen = by_name.find(name);
    if (seen != by_name.end() && seen->second->id == id) {
      view->records.push_back(*seen->second);
      continue;
    }
    FolderRecord r;
    r.id = id;
    if (fst.st_mtim.tv_sec < 0) {
      // Left out while its time lies before 1970; kept in view for when that changes.
      r.dated = false;
    } else {
      r.modified_ms = static_cast<std::uint64_t>(fst.st_mtim.tv_sec) * 1000 +
                      static_cast<std::uint64_t>(fst.st_mtim.tv_nsec) / 1'000'000;
      auto head = head_read_uncached(dir / name);
      if (head && head->free == true) r.counted = false;
      if (head && head->session_id) r.session_id = *head->session_id;
      // Read again next time: a record that changed while it was read, or one changed so
      // lately that a change to come could carry the same time.
      if (ns_of(fst.st_mtim) > settled_before || !same_file(name, id)) r.id.reset();
    }
    r.name = std::move(name);
    view->records.push_back(std::move(r));
  }
  view->listing_settled = whole && ns_of(st.st_mtim) <= settled_before;

  auto out = answer(*view);
  {
    std::lock_guard lock(cache.mu);
    if (cache.folders.size() >= FolderCache::kMax) cache.folders.clear();
    cache.folders.insert_or_assign(dir.string(), std::move(view));
  }
  return out;
}

Result<fs::path> kept_record_write(const fs::path& dir, std::string_view ask_id, const Json& record) {
  if (!ask_id_valid(ask_id)) return fail("invalid_input", "not an ask id");
  fs::path file = dir / (std::string(ask_id) + ".json");
  if (auto ec = platform::write_atomic(file, json_pretty(record))) return fail("io", ec.message(), file.string());
  return file;
}

void kept_records_prune(const fs::path& dir, const fs::path& keep) {
  auto records = asks_list_records(dir);
  if (!records || records->size() <= kKeptRecordsMax) return;
  kept_records_sort(*records);
  std::size_t extra = records->size() - kKeptRecordsMax;
  for (std::size_t i = 0; i < extra; ++i) {
    const fs::path& p = (*records)[i].path;
    if (p == keep) continue;
    std::error_code ec;
    fs::remove(p, ec);  // a record that won't go is pruned by the next ask
  }
}

}  // namespace orvanta
