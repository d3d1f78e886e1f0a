#include "updates/package_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/random.h"
#include "base/text.h"
#include "platform/spawn.h"

namespace orvanta::updates {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallFailed = "The update could not be installed. orvanta is unchanged; try again.";
constexpr std::uint64_t kEntriesCap = 5000;
// All files together, unpacked: a package that claims little and unpacks to a lot stops here.
constexpr std::uint64_t kUnpackedCap = std::uint64_t{2} << 30;
constexpr std::size_t kDepthCap = 16;
constexpr std::string_view kSkills = "skills";

// The files a package may hold beside the executable, in the order they are put in place: the
// window module first and the executable last, so the executable that the restart starts finds
// everything it loads already new.
constexpr std::array<std::string_view, 4> kTopFiles = {"orvanta-window.so", "orvanta-agent", "orvanta-cli", "orvanta"};

std::unexpected<AppError> refuse_package(std::string cause) {
  return fail("update_package", kInstallFailed, std::move(cause));
}
std::unexpected<AppError> install_failed(std::string cause) {
  return fail("update_install", kInstallFailed, std::move(cause));
}

// Windows' device names: never a file name, whatever follows the first dot.
bool device_name(std::string_view name) {
  std::string stem(name.substr(0, std::min(name.find('.'), name.size())));
  stem.resize(trim_white_space_end(stem).size());
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}

// One part of a path: not empty, no dot folder, nothing a file name can't hold on any system.
bool segment_safe(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      auto n = static_cast<unsigned char>(name[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return false;
    }
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !device_name(name);
}

std::vector<std::string> split_keep_empty(std::string_view name) {
  std::vector<std::string> parts;
  for (;;) {
    auto slash = name.find('/');
    parts.emplace_back(name.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    name.remove_prefix(slash + 1);
  }
}

// Why a path can't be written below the installation folder, or nothing when it can.
std::optional<std::string> path_unsafe(std::string_view name, const std::vector<std::string>& parts) {
  if (name.starts_with("/") || name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return "an absolute path or one with a backslash";
  if (std::ranges::find(parts, "..") != parts.end()) return "leaves the installation folder";
  if (name.find(':') != std::string_view::npos) return "a drive or a name with a colon";
  for (const auto& part : parts)
    if (!segment_safe(part)) return "an empty part, a dot folder or a character a file name can’t have";
  return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct ZipClose {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Zip = std::unique_ptr<zip_t, ZipClose>;

struct PackageFile {
  zip_uint64_t index = 0;
  // The top-level name, or the parts below skills/.
  std::vector<std::string> parts;
  mode_t mode = 0644;
};

// What a package holds, every entry checked.
struct Package {
  std::map<std::string, PackageFile, std::less<>> top;
  std::vector<PackageFile> skills;
  bool has_skills = false;
};

Result<Package> package_read(zip_t* za) {
  zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) return refuse_package("the zip's directory can't be read");
  if (static_cast<std::uint64_t>(count) > kEntriesCap)
    return refuse_package("more than " + std::to_string(kEntriesCap) + " entries");
  Package out;
  std::set<std::string> seen;
  std::set<std::string> skill_paths;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    std::string number = "entry " + std::to_string(i + 1);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !st.name)
      return refuse_package(number + ": can't be read");
    std::string name = st.name;
    if (!utf8_valid(name)) return refuse_package(number + ": its name isn't valid text");
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) != 0)
      return refuse_package(number + ": can't be read");
    mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    mode_t type = mode & S_IFMT;
    if (type == S_IFLNK) return refuse_package(name + ": a link; a package holds regular files only");
    bool folder = type == S_IFDIR || name.ends_with("/") || name.ends_with("\\");
    if (!folder && type != 0 && type != S_IFREG)
      return refuse_package(name + ": a pipe, socket or device; a package holds regular files only");

    std::string path = name;
    if (folder)
      while (path.ends_with("/")) path.pop_back();
    auto parts = split_keep_empty(path);
    if (auto why = path_unsafe(path, parts)) return refuse_package(name + ": " + *why);
    bool in_skills = parts[0] == kSkills;
    if (folder) {
      if (!in_skills) return refuse_package(name + ": not part of an orvanta installation");
      continue;
    }
    bool top = parts.size() == 1 && std::ranges::find(kTopFiles, parts[0]) != kTopFiles.end();
    if (!top && !(in_skills && parts.size() >= 2))
      return refuse_package(name + ": not part of an orvanta installation");
    if (in_skills && parts.size() - 2 > kDepthCap)
      return refuse_package(name + ": folders nest more than " + std::to_string(kDepthCap) + " deep");
    if (!seen.insert(ascii_lower(name)).second) return refuse_package(name + ": the package holds this name twice");
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return refuse_package(name + ": encrypted");
    if (!(st.valid & ZIP_STAT_COMP_METHOD) || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE))
      return refuse_package(name + ": packed in a way orvanta doesn't read (only stored and deflated)");

    PackageFile file{i, parts, 0644};
    if (top) {
      // Programs and the window module: always runnable, whatever the packer recorded.
      file.mode = 0755;
      out.top.emplace(parts[0], std::move(file));
    } else {
      if (mode & S_IXUSR) file.mode = 0755;
      file.parts.erase(file.parts.begin());
      skill_paths.insert(path.substr(kSkills.size() + 1));
      out.skills.push_back(std::move(file));
      out.has_skills = true;
    }
  }
  if (!out.top.contains("orvanta")) return refuse_package("the package holds no orvanta executable");
  for (const auto& path : skill_paths) {
    auto next = skill_paths.lower_bound(path + "/");
    if (next != skill_paths.end() && next->starts_with(path + "/"))
      return refuse_package("skills/" + path + ": a file and a folder of the same name");
  }
  return out;
}

// An open descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string errno_cause(std::string_view what) { return std::string(what) + ": " + platform::errno_text(errno); }

// The installation in progress: what has been written beside the installed files and what has
// taken their place, so that any failure can put the installation back as it was.
class Installation {
 public:
  Installation(zip_t* za, fs::path folder, Fd dir) : za_(za), folder_(std::move(folder)), dir_(std::move(dir)) {}
  Installation(const Installation&) = delete;
  ~Installation() { remove_staged(); }

  // Writes a file of the package beside its target under a temporary name.
  Status stage_file(std::string_view target, const PackageFile& file) {
    std::string temp = temp_name(target);
    Fd fd(::openat(dir_.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return install_failed(errno_cause((folder_ / temp).string()));
    staged_.push_back({std::string(target), temp, false});
    TRY(unpack_into(fd, file, target));
    to_flush_.push_back(temp);
    return {};
  }

  // Writes the package's skills into a temporary folder beside the installed one.
  Status stage_skills(const std::vector<PackageFile>& files) {
    std::string temp = temp_name(kSkills);
    if (::mkdirat(dir_.get(), temp.c_str(), 0755) != 0) return install_failed(errno_cause((folder_ / temp).string()));
    staged_.push_back({std::string(kSkills), temp, true});
    Fd root(::openat(dir_.get(), temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return install_failed(errno_cause((folder_ / temp).string()));
    for (const auto& file : files) {
      std::string shown = "skills";
      Fd parent = TRY(folder_chain(root, file.parts, shown));
      const std::string& leaf = file.parts.back();
      shown += "/" + leaf;
      Fd fd(::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd) return install_failed(errno_cause(shown));
      TRY(unpack_into(fd, file, shown));
      to_flush_.push_back(temp + shown.substr(kSkills.size()));
    }
    // Folders after their files, the deepest first.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it)
      to_flush_.push_back(temp + it->first.substr(kSkills.size()));
    folders_.clear();
    to_flush_.push_back(temp);
    return {};
  }

  // Flushes every staged file and folder to the disk. Done once all are written rather than
  // one by one, so that one journal commit covers most of them.
  Status flush() {
    for (const auto& path : to_flush_) {
      Fd fd(::openat(dir_.get(), path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd || ::fsync(fd.get()) != 0) return install_failed(errno_cause((folder_ / path).string()));
    }
    return {};
  }

  // Puts every staged file in place, in the order staged. A failure puts back what was replaced.
  Status commit() {
    for (std::size_t i = 0; i < staged_.size(); ++i) {
      Staged& s = staged_[i];
      if (::renameat2(dir_.get(), s.temp.c_str(), dir_.get(), s.target.c_str(), RENAME_EXCHANGE) == 0) {
        s.placed = Placed::Exchanged;
      } else if (errno == ENOENT &&
                 ::renameat2(dir_.get(), s.temp.c_str(), dir_.get(), s.target.c_str(), RENAME_NOREPLACE) == 0) {
        s.placed = Placed::New;
      } else {
        std::string cause = errno_cause((folder_ / s.target).string());
        if (auto undone = roll_back(); !undone) {
          undone.error().cause = cause + "; " + undone.error().cause;
          return std::unexpected(std::move(undone).error());
        }
        return install_failed(cause);
      }
    }
    (void)::fsync(dir_.get());
    // What the temporary names hold now is the old installation, which goes.
    return {};
  }

 private:
  enum class Placed { Not, Exchanged, New };
  struct Staged {
    std::string target;
    std::string temp;
    bool folder = false;
    Placed placed = Placed::Not;
  };

  std::string temp_name(std::string_view target) const {
    return "." + std::string(target) + ".update-" + random_hex(4);
  }

  // Opens, making them where missing, the folders of a skills path below `root`.
  Result<Fd> folder_chain(const Fd& root, const std::vector<std::string>& parts, std::string& shown) {
    Fd current(::dup(root.get()));
    if (!current) return install_failed(errno_cause("skills"));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      shown += "/" + parts[i];
      if (auto known = folders_.find(shown); known != folders_.end()) {
        current = Fd(::dup(known->second.get()));
        if (!current) return install_failed(errno_cause(shown));
        continue;
      }
      if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
        return install_failed(errno_cause(shown));
      Fd next(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) return install_failed(errno_cause(shown));
      current = Fd(::dup(next.get()));
      folders_.emplace(shown, std::move(next));
    }
    return current;
  }

  // Unpacks an entry into an open new file, gives it its mode and closes it.
  Status unpack_into(Fd& fd, const PackageFile& file, std::string_view shown) {
    zip_file_t* entry = zip_fopen_index(za_, file.index, 0);
    if (!entry) return install_failed(std::string(shown) + ": " + zip_strerror(za_));
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> closer(entry, &zip_fclose);
    buf_.resize(1 << 20);
    for (;;) {
      zip_int64_t n = zip_fread(entry, buf_.data(), buf_.size());
      if (n < 0) return install_failed(std::string(shown) + ": " + zip_file_strerror(entry));
      if (n == 0) break;
      unpacked_ += static_cast<std::uint64_t>(n);
      if (unpacked_ > kUnpackedCap)
        return refuse_package("the package unpacks to more than " + std::to_string(kUnpackedCap >> 30) + " GiB");
      for (const char *p = buf_.data(), *end = p + n; p < end;) {
        ssize_t wrote = ::write(fd.get(), p, static_cast<std::size_t>(end - p));
        if (wrote < 0) {
          if (errno == EINTR) continue;
          return install_failed(errno_cause(shown));
        }
        p += wrote;
      }
    }
    if (::fchmod(fd.get(), file.mode) != 0 || ::close(fd.release()) != 0) return install_failed(errno_cause(shown));
    return {};
  }

  // Puts back, newest first, every file already placed; the new ones go back to their
  // temporary names, where they are removed with the rest.
  Status roll_back() {
    std::string failures;
    for (auto it = staged_.rbegin(); it != staged_.rend(); ++it) {
      if (it->placed == Placed::Not) continue;
      int flags = it->placed == Placed::Exchanged ? RENAME_EXCHANGE : RENAME_NOREPLACE;
      if (::renameat2(dir_.get(), it->target.c_str(), dir_.get(), it->temp.c_str(), flags) != 0) {
        failures += (failures.empty() ? "" : "; ") + errno_cause("putting back " + it->target);
        // Left where it is: the temporary name may hold the old file, which must not go.
        it->placed = Placed::Not;
        it->temp.clear();
        continue;
      }
      it->placed = Placed::Not;
    }
    (void)::fsync(dir_.get());
    if (failures.empty()) return {};
    return fail("update_partly_installed",
                "The update could not be installed, and orvanta’s files could not all be put back. Reinstall orvanta.",
                failures);
  }

  void remove_staged() {
    folders_.clear();
    for (const auto& s : staged_) {
      if (s.temp.empty()) continue;
      if (s.folder) {
        std::error_code ec;
        fs::remove_all(folder_ / s.temp, ec);
      } else {
        (void)::unlinkat(dir_.get(), s.temp.c_str(), 0);
      }
    }
    staged_.clear();
    (void)::fsync(dir_.get());
  }

  zip_t* za_;
  fs::path folder_;
  Fd dir_;
  std::vector<Staged> staged_;
  std::map<std::string, Fd> folders_;
  std::uint64_t unpacked_ = 0;
  std::vector<char> buf_;
  // What is staged, relative to the installation folder, to be flushed before anything moves.
  std::vector<std::string> to_flush_;
};

// An installed file that is a folder (or a skills folder that is a file) can't be swapped.
Status targets_check(int dir, const Package& package, const fs::path& folder) {
  struct stat st {};
  for (const auto& [name, file] : package.top)
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      return install_failed((folder / name).string() + " is a folder");
  if (package.has_skills && ::fstatat(dir, "skills", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    return install_failed((folder / "skills").string() + " is a file");
  return {};
}

}  // namespace

Status package_install(const fs::path& package_zip, const fs::path& install_dir) {
  int zip_error = 0;
  Zip za(zip_open(package_zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zip_error));
  if (!za) {
    zip_error_t error;
    zip_error_init_with_code(&error, zip_error);
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return refuse_package("not a zip file, or a damaged one: " + why);
  }
  Package package = TRY(package_read(za.get()));

  Fd dir(::open(install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return install_failed(errno_cause(install_dir.string()));
  TRY(targets_check(dir.get(), package, install_dir));

  Installation installation(za.get(), install_dir, std::move(dir));
  for (std::string_view name : kTopFiles) {
    if (name == "orvanta" && package.has_skills) TRY(installation.stage_skills(package.skills));
    if (auto file = package.top.find(name); file != package.top.end()) TRY(installation.stage_file(name, file->second));
  }
  TRY(installation.flush());
  return installation.commit();
}

}  // namespace orvanta::updates
