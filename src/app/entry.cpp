/*
 * Decides from two environment variables and the invoked program name whether the process acts as
 * the session command line. The overload without arguments reads both from the running process and
 * passes them to the one that holds the rules.
 */
#include "app/entry.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "platform/paths.h"

namespace orvanta {

std::string file_stem(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last == "..") return last;
  auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return last;
  return last.substr(0, dot);
}

bool session_cli_requested(const std::function<bool(const char*)>& env_defined,
                           const std::optional<std::string>& program_name) {
  if (!env_defined("ORVANTA_PANEL_URL")) return false;
  if (!env_defined("ORVANTA_AGENT_TOKEN")) return false;
  if (!program_name) return false;
  if (file_stem(*program_name) != "orvanta") return false;
  std::filesystem::path p(*program_name);
  // A bare name has no directory to test, so it passes at once; a name with a directory must be a
  // symbolic link.
  if (!p.has_parent_path() || p.parent_path().empty()) return true;
  return platform::is_symlink(p);
}

bool session_cli_requested() {
  std::optional<std::string> name;
  if (auto f = std::fopen("/proc/self/cmdline", "rb")) {
    std::string first;
    int c;
    bool any = false;
    // Arguments are separated by NUL, so reading stops after the first. An empty first argument
    // still counts as a name, while an empty file leaves none.
    while ((c = std::fgetc(f)) != EOF) {
      any = true;
      if (c == 0) break;
      first.push_back(static_cast<char>(c));
    }
    std::fclose(f);
    if (any) name = first;
  }
  return session_cli_requested([](const char* n) { return std::getenv(n) != nullptr; }, name);
}

}  // namespace orvanta
