#include "platform/search_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "base/text.h"
#include "platform/process.h"

namespace orvanta::platform {

namespace {

constexpr std::string_view kMarker = "__OV_PATH__";

bool blank(std::string_view s) { return trim_white_space(s).empty(); }

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utf8_valid(v)) return {};
  return v;
}

}  // namespace

const std::vector<std::string>& well_known_program_dirs() {
  // Where the usual installers put programs on Linux when the login shell's start-up files
  // don't say so: user-level package managers first, then the system's own local folder.
  static const std::vector<std::string> dirs{
      "~/.local/bin",   "~/.bun/bin",        "~/.cargo/bin",        "~/.deno/bin",
      "~/.volta/bin",   "~/.npm-global/bin", "~/.local/share/pnpm", "/home/linuxbrew/.linuxbrew/bin",
      "/usr/local/bin",
  };
  return dirs;
}

bool agent_env_scrubbed(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kExact{
      "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_SSE_PORT", "CODEX_SANDBOX", "CODEX_SANDBOX_NETWORK_DISABLED",
      "INIT_CWD",   "PNPM_SCRIPT_SRC_DIR",    "npm_command",          "npm_execpath",  "npm_node_execpath"};
  static constexpr std::array<std::string_view, 4> kPrefixes{"ORCA_", "npm_config_", "npm_lifecycle_", "npm_package_"};
  if (std::find(kExact.begin(), kExact.end(), name) != kExact.end()) return true;
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return name.starts_with(p); });
}

std::string user_shell_path() {
  const char* v = std::getenv("SHELL");
  if (v && utf8_valid(v)) {
    std::string s(v);
    if (!blank(s)) return s;  // used as it stands, untrimmed
  }
  // Without SHELL (a service manager or a bare environment started us) the account's own login
  // shell is the person's choice.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err == 0 && found && found->pw_shell) {
      std::string s(found->pw_shell);
      if (utf8_valid(s) && !blank(s)) return s;
    }
    break;
  }
  // Every POSIX system has it; zsh and bash may be missing.
  return "/bin/sh";
}

std::optional<std::string> login_shell_path(const std::string& shell, std::chrono::milliseconds limit) {
  ProcessSpec spec;
  spec.program = shell;
  // A login shell reads the start-up files that installers add their folders to. It isn't made
  // interactive: an interactive shell without a terminal of its own may stop on job control.
  spec.args = {"-lc", "printf '\\n__OV_PATH__%s__OV_PATH__\\n' \"$PATH\""};
  spec.env = environment_with({}, agent_env_scrubbed);
  spec.capture_stderr = false;
  auto run = run_process(spec, limit);
  if (!run || run->timed_out) return std::nullopt;
  std::string text = utf8_lossy(run->out);
  auto first = text.find(kMarker);
  if (first == std::string::npos) return std::nullopt;
  auto start = first + kMarker.size();
  auto second = text.find(kMarker, start);
  std::string piece = text.substr(start, second == std::string::npos ? std::string::npos : second - start);
  if (blank(piece)) return std::nullopt;
  return piece;
}

std::string search_path_join(std::string_view login_path, std::string_view home) {
  std::vector<std::string> entries;
  std::string_view rest = login_path;
  for (;;) {
    auto colon = rest.find(':');
    entries.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  for (const auto& dir : well_known_program_dirs()) {
    std::string d = dir;
    if (auto tilde = d.find('~'); tilde != std::string::npos) d.replace(tilde, 1, home);
    entries.push_back(std::move(d));
  }
  std::set<std::string> seen;
  std::string out;
  for (auto& e : entries) {
    if (e.empty() || !seen.insert(e).second) continue;
    if (!out.empty()) out += ':';
    out += e;
  }
  return out;
}

std::string search_path_compute(std::chrono::milliseconds limit) {
  auto login = login_shell_path(user_shell_path(), limit);
  std::string path = login ? *login : env_text("PATH");
  return search_path_join(path, env_text("HOME"));
}

std::optional<std::filesystem::path> find_program_in_path(std::string_view search_path, std::string_view name) {
  std::string_view rest = search_path;
  for (;;) {
    auto colon = rest.find(':');
    auto dir = rest.substr(0, colon);
    if (!dir.empty()) {
      // Joined as text: the name is never taken as a path of its own, even when it looks like one.
      std::string candidate(dir);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return std::filesystem::path(candidate);
    }
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  return std::nullopt;
}

}  // namespace orvanta::platform
