/*
 * Reads, checks and rewrites the profiles in credentials.json. Reading sorts the file into
 * missing, damaged or ok, while each change goes through `current`, which refuses the whole file
 * if one profile in it is bad, and then replaces the file in one rename. The store takes no lock
 * itself: a caller that reads, renews and saves has to hold a FolderLock across all three, or a
 * concurrent run's change can be lost.
 */
#include "profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json_read.h"
#include "base/random.h"
#include "platform/files.h"

namespace orvanta::cli {

namespace fs = std::filesystem;

namespace {

// 1,048,576 bytes; a file of exactly that size still passes.
constexpr std::size_t kMaxFile = 1 << 20;

// A record's members by name, or by position when it came as an array.
Result<const Json*> field(const Json& record, const char* key, std::size_t index, std::size_t size) {
  // The exact size is checked before indexing, so the fixed positions passed by the callers stay
  // in range.
  if (record.is_array()) {
    if (record.size() != size) return fail("invalid_input", "wrong number of values");
    return &record[index];
  }
  if (!record.is_object()) return fail("invalid_input", "not an object");
  auto it = record.find(key);
  if (it == record.end()) return fail("invalid_input", std::string(key) + ": missing");
  return &*it;
}

Result<std::string> text_field(const Json& record, const char* key, std::size_t index, std::size_t size) {
  const Json* v = TRY(field(record, key, index, size));
  if (!v->is_string()) return fail("invalid_input", std::string(key) + ": not a string");
  return v->get<std::string>();
}

Result<Json> read_whole(const fs::path& file) {
  auto text = platform::read_file(file);
  if (!text) return fail("io", text.error().message());
  if (text->size() > kMaxFile) return fail("invalid_input", "larger than 1 MiB");
  return json_read_strict(*text);
}

}  // namespace

// The array form nests: ["url", "access", "refresh", 5, ["id", "email"], "session"] has six
// values, and its user has two of its own. The first bad field ends the reading, so no partly
// filled record is returned.
Result<Credentials> credentials_from_json(const Json& value) {
  Credentials c;
  c.api_url = TRY(text_field(value, "apiUrl", 0, 6));
  c.access_token = TRY(text_field(value, "accessToken", 1, 6));
  c.refresh_token = TRY(text_field(value, "refreshToken", 2, 6));
  const Json* expires = TRY(field(value, "accessExpiresAt", 3, 6));
  auto n = JsonFields::read<std::uint64_t>(*expires, "accessExpiresAt");
  if (!n) return std::unexpected(n.error());
  c.access_expires_at = *n;
  const Json* user = TRY(field(value, "user", 4, 6));
  c.user.id = TRY(text_field(*user, "id", 0, 2));
  c.user.email = TRY(text_field(*user, "email", 1, 2));
  c.session_id = TRY(text_field(value, "sessionId", 5, 6));
  return c;
}

fs::path config_dir_of(const std::optional<std::string>& config_dir, const std::optional<std::string>& xdg_config_home,
                       const std::optional<std::string>& home) {
  if (config_dir && !config_dir->empty()) return fs::path(*config_dir);
  // The base directory rules: a relative XDG_CONFIG_HOME is ignored.
  if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/')
    return fs::path(*xdg_config_home) / "orvanta";
  return fs::path(home.value_or("")) / ".config" / "orvanta";
}

ProfileRead ProfileStore::read() const {
  ProfileRead r;
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling symlink goes on to be read and is
  // reported as damaged, not missing.
  if (!fs::exists(fs::symlink_status(file(), ec))) return r;
  // Set before the checks, so each early return below means damaged unless it sets another state.
  r.state = ProfileRead::State::damaged;
  auto whole = read_whole(file());
  if (!whole) {
    r.problem = whole.error().message;
    return r;
  }
  const Json* profiles = json_member(*whole, "profiles");
  if (!whole->is_object() || !profiles || !profiles->is_object()) {
    r.problem = "no profiles";
    return r;
  }
  auto it = profiles->find(name);
  if (it == profiles->end()) {
    r.state = ProfileRead::State::missing;
    return r;
  }
  auto c = credentials_from_json(*it);
  if (!c) {
    r.problem = "profile " + name + ": " + c.error().message;
    return r;
  }
  r.state = ProfileRead::State::ok;
  r.credentials = std::move(*c);
  return r;
}

namespace {

// The file's text in its one form, written through a temporary file of its own name
// ("credentials.json.<12 hex>.tmp") that is created new, flushed and renamed over the file.
Status write_profiles(const fs::path& folder, const Json& whole) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("io", ec.message());
  // The temporary file sits in the same folder because a rename replaces a file atomically only
  // within one file system.
  fs::path temp = folder / ("credentials.json." + random_hex(6) + ".tmp");
  if (auto err = platform::write_replace(temp, folder / "credentials.json", whole.dump(2), 0600, true))
    return fail("io", err.message());
  return {};
}

// The file's whole value for a change: a fresh one when there is no file, none for a damaged one.
Result<Json> current(const ProfileStore& store) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(store.file(), ec))) return Json{{"profiles", Json::object()}, {"store", "file"}};
  auto whole = read_whole(store.file());
  if (!whole) return fail("credentials_unreadable", whole.error().message);
  const Json* profiles = json_member(*whole, "profiles");
  if (!whole->is_object() || !profiles || !profiles->is_object()) return fail("credentials_unreadable", "no profiles");
  // Another profile that can't be read is damage too: writing would keep it, but the person
  // should see the file first.
  for (const auto& [key, value] : profiles->items())
    if (auto c = credentials_from_json(value); !c)
      return fail("credentials_unreadable", "profile " + key + ": " + c.error().message);
  // The value is returned as parsed, so keys this code doesn't know, and the other profiles,
  // survive the rewrite.
  return *whole;
}

}  // namespace

// The profile's entry is replaced whole, not merged. Its old entry must still read: a damaged one
// makes `current` fail, so signing in again doesn't write over it.
Status ProfileStore::save(const Credentials& c) const {
  Json whole = TRY(current(*this));
  whole["profiles"][name] = credentials_json(c);
  whole["store"] = "file";
  return write_profiles(folder, whole);
}

// Runs the same reading as `save` and drops the value, so a caller can learn of a refusal before
// doing something it can't undo. It looks at contents only; the write itself can still fail.
Status ProfileStore::rewritable() const {
  TRY(current(*this));
  return {};
}

Status ProfileStore::remove() const {
  Json whole = TRY(current(*this));
  // Erasing an absent name does nothing. With no file at all, `current` gives empty profiles and
  // fs::remove reports no error for a file that isn't there, so removing twice succeeds.
  whole["profiles"].erase(name);
  if (whole["profiles"].empty()) {
    std::error_code ec;
    fs::remove(file(), ec);
    if (ec) return fail("io", ec.message());
    return {};
  }
  return write_profiles(folder, whole);
}

Result<FolderLock> FolderLock::take(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("io", ec.message());
  // A separate file is locked because credentials.json is replaced by each save, and a lock on the
  // old file wouldn't hold back a run that opens the new one. O_CLOEXEC keeps a started program
  // from inheriting the descriptor, and with it the lock.
  int fd = ::open((dir / ".credentials.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("io", std::strerror(errno));
  // Waits without a time limit; a signal only restarts the wait.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Kept aside because close may change errno.
    int e = errno;
    ::close(fd);
    return fail("io", std::strerror(e));
  }
  return FolderLock(fd);
}

// A moved-from lock holds -1 and closes nothing. Closing releases the lock; the lock file stays,
// so that later runs lock the same one.
FolderLock::~FolderLock() {
  if (fd >= 0) ::close(fd);
}

}  // namespace orvanta::cli
