#include "visibility/ask_records.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

#include "base/json_read.h"
#include "platform/files.h"
#include "visibility/ask_support.h"
#include "visibility/ask_time.h"
#include "visibility/folders.h"

namespace fs = std::filesystem;

namespace orvanta {

namespace {

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool kept_record_name(const fs::path& p) {
  if (p.extension() != ".json") return false;
  return ask_id_valid(p.stem().string());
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
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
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
  auto records = TRY(asks_list_records(dir));
  std::vector<StoredAsk> out;
  for (const auto& r : records) {
    auto head = stored_head_read(r.path);
    if (head && head->free == true) continue;
    std::string session = head && head->session_id ? *head->session_id : std::string();
    out.push_back({std::move(session), r.modified_ms});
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
