#include "platform/search_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>

#include "platform/process.h"

namespace orvanta::platform {

namespace {

constexpr std::string_view kMarker = "__OV_PATH__";

bool blank(std::string_view s) { return utf8_trim(s).empty(); }

bool unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `i` of a valid UTF-8 text, and its length.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char c = p[i];
  if (c < 0x80) return {c, 1};
  std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
  std::uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
  return {cp, len};
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utf8_valid(v)) return {};
  return v;
}

}  // namespace

bool utf8_valid(std::string_view s) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    unsigned char c = p[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // The longest well-formed prefix decides how many bytes one replacement stands for.
    std::size_t len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
      unsigned char b = p[i + k];
      unsigned char lo = 0x80, hi = 0xBF;
      if (k == 1) {
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      }
      if (b < lo || b > hi) break;
    }
    if (k == len) {
      out.append(s.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

std::string_view utf8_trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto [cp, len] = decode_at(s, begin);
    if (!unicode_space(cp)) break;
    begin += len;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    auto [cp, len] = decode_at(s, i);
    i += len;
    if (!unicode_space(cp)) end = std::min(i, s.size());
  }
  return s.substr(begin, end - begin);
}

std::size_t utf8_prefix_bytes(std::string_view s, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < chars && i < s.size(); ++n) i += decode_at(s, i).second;
  return std::min(i, s.size());
}

const std::vector<std::string>& well_known_program_dirs() {
  // Where the usual installers put programs on Linux when the login shell's start-up files
  // don't say so: user-level package managers first, then the system's own local folder.
  static const std::vector<std::string> dirs{
      "~/.local/bin",         "~/.bun/bin",        "~/.cargo/bin",
      "~/.deno/bin",          "~/.volta/bin",      "~/.npm-global/bin",
      "~/.local/share/pnpm",  "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin",
  };
  return dirs;
}

bool agent_env_scrubbed(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kExact{
      "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_SSE_PORT", "CODEX_SANDBOX",
      "CODEX_SANDBOX_NETWORK_DISABLED", "INIT_CWD", "PNPM_SCRIPT_SRC_DIR", "npm_command",
      "npm_execpath", "npm_node_execpath"};
  static constexpr std::array<std::string_view, 4> kPrefixes{"ORCA_", "npm_config_", "npm_lifecycle_",
                                                             "npm_package_"};
  if (std::find(kExact.begin(), kExact.end(), name) != kExact.end()) return true;
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return name.starts_with(p); });
}

std::string user_shell_path() {
  const char* v = std::getenv("SHELL");
  if (v && utf8_valid(v)) {
    std::string s(v);
    if (!blank(s)) return s;  // used as it stands, untrimmed
  }
  return "/bin/zsh";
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
