/*
 * Works out how to start the person's shell so that the in-session command folder ends up first in
 * its PATH. The last component of the shell's path picks the method: bash and zsh get start-up
 * files written under the data folder, fish gets a command on its command line, and other shells
 * just start as login shells. The written scripts hold no paths of their own: they read them from
 * the variables returned with the launch, so script texts and variable names must change together.
 */
#include "sessions/agents/shell_files.h"

#include <array>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/search_path.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// With `--rcfile` bash runs as a non-login shell, so this text does a login's work: the system
// profile, the first personal profile found, and the logout file through an exit trap. PATH is set
// last, after the profiles have made their changes.
constexpr std::string_view kBashrc =
    "# Written by orvanta for its session terminals; replaced on each start.\n"
    "trap '[ -f \"$HOME/.bash_logout\" ] && . \"$HOME/.bash_logout\"' EXIT\n"
    "[ -f /etc/profile ] && . /etc/profile\n"
    "if [ -f \"$HOME/.bash_profile\" ]; then . \"$HOME/.bash_profile\"\n"
    "elif [ -f \"$HOME/.bash_login\" ]; then . \"$HOME/.bash_login\"\n"
    "elif [ -f \"$HOME/.profile\" ]; then . \"$HOME/.profile\"\n"
    "fi\n"
    "PATH=\"$ORVANTA_BIN:$PATH\"\n";

// zsh reads these from ZDOTDIR in this order; each runs the person's file of the same name with
// ZDOTDIR pointing at the person's folder, then points it back here so zsh reads our next one.
constexpr std::string_view kZshenv =
    "# Written by orvanta for its session terminals; replaced on each start.\n"
    "_ov_shim=$ZDOTDIR\n"
    "_ov_home=${ORVANTA_USER_ZDOTDIR:-$HOME}\n"
    "if [[ -f $_ov_home/.zshenv ]]; then\n"
    "  ZDOTDIR=$_ov_home\n"
    "  . $_ov_home/.zshenv\n"
    "  _ov_home=${ZDOTDIR:-$HOME}\n"
    "  ZDOTDIR=$_ov_shim\n"
    "fi\n";

// Relies on `_ov_home` and `_ov_shim`, which .zshenv set earlier in the same shell.
constexpr std::string_view kZprofile =
    "# Written by orvanta for its session terminals; replaced on each start.\n"
    "if [[ -f $_ov_home/.zprofile ]]; then\n"
    "  ZDOTDIR=$_ov_home\n"
    "  . $_ov_home/.zprofile\n"
    "  ZDOTDIR=$_ov_shim\n"
    "fi\n";

// The history file is corrected before the person's .zshrc runs, so a HISTFILE set there wins.
constexpr std::string_view kZshrc =
    "# Written by orvanta for its session terminals; replaced on each start.\n"
    "# /etc/zshrc set the history file from the shim's ZDOTDIR.\n"
    "[[ $HISTFILE == $_ov_shim/.zsh_history ]] && HISTFILE=$_ov_home/.zsh_history\n"
    "if [[ -f $_ov_home/.zshrc ]]; then\n"
    "  ZDOTDIR=$_ov_home\n"
    "  . $_ov_home/.zshrc\n"
    "  ZDOTDIR=$_ov_shim\n"
    "fi\n";

// The last file read, so ZDOTDIR isn't pointed back here: it gets the person's value, or is unset
// when their folder is plain $HOME, and shells started from this one skip these files. The path
// line drops earlier copies of the folder before putting it first.
constexpr std::string_view kZlogin =
    "# Written by orvanta for its session terminals; replaced on each start.\n"
    "if [[ -f $_ov_home/.zlogin ]]; then\n"
    "  ZDOTDIR=$_ov_home\n"
    "  . $_ov_home/.zlogin\n"
    "fi\n"
    "if [[ -n $ORVANTA_USER_ZDOTDIR || $_ov_home != $HOME ]]; then export ZDOTDIR=$_ov_home; else unset ZDOTDIR; "
    "fi\n"
    "path=(\"$ORVANTA_BIN\" ${path:#$ORVANTA_BIN})\n"
    "unset _ov_shim _ov_home ORVANTA_USER_ZDOTDIR\n";

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kZshFiles{{
    {".zshenv", kZshenv},
    {".zprofile", kZprofile},
    {".zshrc", kZshrc},
    {".zlogin", kZlogin},
}};

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

// The last component as written: "/usr/local/bin/bash" is bash, "bash.exe" is not.
std::string_view shell_kind(std::string_view shell) {
  auto slash = shell.rfind('/');
  return slash == std::string_view::npos ? shell : shell.substr(slash + 1);
}

// A single-quoted fish word: inside single quotes fish only gives meaning to \\ and \'.
std::string fish_quote(std::string_view text) {
  // For example, it's becomes 'it\'s'. Going byte by byte is fine for UTF-8, whose multi-byte
  // characters contain no ASCII bytes.
  std::string out = "'";
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\'')
      out += "\\'";
    else
      out += c;
  }
  out += '\'';
  return out;
}

Status folder_create(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("io", ec.message(), "create " + path_text(folder));
  return {};
}

}  // namespace

Status file_write_if_changed(const fs::path& path, std::string_view text) {
  // Any failure to read only means the file is written again.
  if (auto old = platform::read_file(path); old && utf8_valid(*old) && *old == text) return {};
  if (auto ec = platform::write_atomic(path, text)) return fail("io", ec.message(), "write " + path_text(path));
  return {};
}

Result<ShellLaunch> terminal_shell_prepare(const fs::path& data_dir) {
  return terminal_shell_prepare(data_dir, platform::user_shell_path());
}

Result<ShellLaunch> terminal_shell_prepare(const fs::path& data_dir, const std::string& shell) {
  const fs::path bin = data_dir / "bin";
  ShellLaunch launch;
  launch.program = shell;
  launch.env.emplace_back("ORVANTA_BIN", path_text(bin));

  const std::string_view kind = shell_kind(shell);
  if (kind == "bash") {
    const fs::path folder = data_dir / "shell";
    TRY(folder_create(folder));
    const fs::path rc = folder / "bashrc";
    TRY(file_write_if_changed(rc, kBashrc));
    // bash wants long options such as `--rcfile` before single-letter ones.
    launch.args = {"--rcfile", path_text(rc), "-i"};
  } else if (kind == "zsh") {
    const fs::path folder = data_dir / "shell" / "zsh";
    TRY(folder_create(folder));
    for (const auto& [name, text] : kZshFiles) TRY(file_write_if_changed(folder / name, text));
    // Only a login zsh reads .zprofile and .zlogin, and .zlogin is what sets the path.
    launch.args = {"-l"};
    // Saved before ZDOTDIR is replaced below; without it .zshenv falls back to $HOME.
    if (auto own = platform::env_get("ZDOTDIR")) launch.env.emplace_back("ORVANTA_USER_ZDOTDIR", *own);
    launch.env.emplace_back("ZDOTDIR", path_text(folder));
  } else if (kind == "fish") {
    // fish runs the `-C` command after its configuration files, so no file is needed to put the
    // folder first.
    launch.args = {"-l", "-C", "set -gx PATH " + fish_quote(path_text(bin)) + " $PATH"};
  } else {
    launch.args = {"-l"};
  }
  return launch;
}

}  // namespace orvanta
