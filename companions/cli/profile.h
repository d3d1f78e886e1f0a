// The sign-in file credentials.json: its profiles, read as the desktop writes them and rewritten
// in the same form (keys sorted, two-space indentation, 0600, replaced in one rename), and the
// lock that lets one run at a time renew a profile's access token.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/agent_credentials.h"
#include "base/error.h"

namespace orvanta::cli {

using orvanta::Credentials;
using orvanta::User;

// Strict reading: every key present, `accessExpiresAt` a non-negative integer; unknown keys are
// ignored; the record may also be an array of its values in declaration order.
Result<Credentials> credentials_from_json(const Json& value);

// Where the file lives: ORVANTA_CONFIG_DIR, else $XDG_CONFIG_HOME/orvanta, else
// $HOME/.config/orvanta.
std::filesystem::path config_dir_of(const std::optional<std::string>& config_dir,
                                    const std::optional<std::string>& xdg_config_home,
                                    const std::optional<std::string>& home);

// What a profile's file holds. A file that can't be read as the form above is `damaged`: it is
// reported and never written over.
struct ProfileRead {
  enum class State { missing, damaged, ok } state = State::missing;
  std::optional<Credentials> credentials;
  std::string problem;  // why it is damaged
};

class ProfileStore {
 public:
  ProfileStore(std::filesystem::path dir, std::string profile) : folder(std::move(dir)), name(std::move(profile)) {}

  const std::filesystem::path& dir() const { return folder; }
  std::filesystem::path file() const { return folder / "credentials.json"; }
  const std::string& profile() const { return name; }

  ProfileRead read() const;
  // Writes the profile in, keeping the file's other profiles; refuses a damaged file.
  Status save(const Credentials& c) const;
  // Takes the profile out; the file goes when it was the last one. A damaged file is refused.
  Status remove() const;
  // Whether `save` and `remove` would write: the file is absent or every profile in it reads.
  Status rewritable() const;

 private:
  std::filesystem::path folder;
  std::string name;
};

// An exclusive lock on the folder's lock file, held until destroyed (flock: released by the
// system if the process dies).
class FolderLock {
 public:
  static Result<FolderLock> take(const std::filesystem::path& dir);
  FolderLock(FolderLock&& other) noexcept : fd(other.fd) { other.fd = -1; }
  FolderLock(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int f) : fd(f) {}
  int fd = -1;
};

}  // namespace orvanta::cli
