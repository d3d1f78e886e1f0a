/*
 * Works out per-user and per-process locations from the environment, the account database and
 * /proc, and its filesystem queries take an error_code so that a failure comes back as none or an
 * empty path, not as an exception.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace orvanta::platform {

std::optional<std::string> env_get(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  // Copied, since a later setenv may change what getenv points to.
  return std::string(v);
}

Result<std::filesystem::path> user_data_dir() {
  if (auto x = env_get("XDG_DATA_HOME"); x && !x->empty() && (*x)[0] == '/') return std::filesystem::path(*x);
  std::string home;
  if (auto h = env_get("HOME"); h && !h->empty()) {
    home = *h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  if (home.empty()) return fail("not_found", "unknown home folder: HOME is not set");
  return std::filesystem::path(home) / ".local" / "share";
}

std::optional<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // Fails when the path no longer exists, as after the executable was deleted while running.
  auto c = std::filesystem::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

std::filesystem::path current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace orvanta::platform
