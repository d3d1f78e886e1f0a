/*
 * Checks how a shell's path decides the arguments, variables and start-up files its terminal gets,
 * and that those files are written only when their bytes differ. The expected texts stand here as
 * constants and are compared with what terminal_shell_prepare leaves in a temporary data folder.
 * Later tests cover quoting for fish, the choice of shell when none is named, repair of edited
 * files and the error for a blocked path. The last one runs the prepared bash for real and reads
 * its output.
 */
#include "sessions/agents/shell_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "session_fixtures.h"
#include "support/process_env.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;
using testing::read_all;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_all;

// The texts as the person's shells must see them, written out here on their own so that any
// change to what orvanta writes shows.
const std::string kBashrc = R"(# Written by orvanta for its session terminals; replaced on each start.
trap '[ -f "$HOME/.bash_logout" ] && . "$HOME/.bash_logout"' EXIT
[ -f /etc/profile ] && . /etc/profile
if [ -f "$HOME/.bash_profile" ]; then . "$HOME/.bash_profile"
elif [ -f "$HOME/.bash_login" ]; then . "$HOME/.bash_login"
elif [ -f "$HOME/.profile" ]; then . "$HOME/.profile"
fi
PATH="$ORVANTA_BIN:$PATH"
)";

// zsh reads this file first, with ZDOTDIR at the shim folder, so _ov_shim has to be saved before
// ZDOTDIR changes. The person's .zshenv runs with their own folder in ZDOTDIR and may move it: if
// it sets ZDOTDIR=$HOME/.config/zsh, _ov_home becomes that and the later files are read from
// there. Putting the shim back at the end makes zsh take its next start-up file from the shim as
// well.
const std::string kZshenv = R"(# Written by orvanta for its session terminals; replaced on each start.
_ov_shim=$ZDOTDIR
_ov_home=${ORVANTA_USER_ZDOTDIR:-$HOME}
if [[ -f $_ov_home/.zshenv ]]; then
  ZDOTDIR=$_ov_home
  . $_ov_home/.zshenv
  _ov_home=${ZDOTDIR:-$HOME}
  ZDOTDIR=$_ov_shim
fi
)";

// Relies on _ov_home and _ov_shim left by .zshenv in the same shell. Without the last assignment
// zsh would look for .zshrc in the person's folder and pass over the shim's.
const std::string kZprofile = R"(# Written by orvanta for its session terminals; replaced on each start.
if [[ -f $_ov_home/.zprofile ]]; then
  ZDOTDIR=$_ov_home
  . $_ov_home/.zprofile
  ZDOTDIR=$_ov_shim
fi
)";

// HISTFILE is moved only if it still has the shim's path, so a value set elsewhere stays. This
// comes before the person's .zshrc, which can therefore still choose another history file.
const std::string kZshrc = R"(# Written by orvanta for its session terminals; replaced on each start.
# /etc/zshrc set the history file from the shim's ZDOTDIR.
[[ $HISTFILE == $_ov_shim/.zsh_history ]] && HISTFILE=$_ov_home/.zsh_history
if [[ -f $_ov_home/.zshrc ]]; then
  ZDOTDIR=$_ov_home
  . $_ov_home/.zshrc
  ZDOTDIR=$_ov_shim
fi
)";

// The last start-up file of a login shell, so ZDOTDIR doesn't go back to the shim. It stays
// exported if the person had one or their .zshenv moved it, and is unset otherwise, so that shells
// started from this one read the person's files directly. The path line drops earlier entries of
// the command folder before adding it in front: /usr/bin, B, /bin becomes B, /usr/bin, /bin. The
// unset must come last, as the lines above use those names.
const std::string kZlogin = R"(# Written by orvanta for its session terminals; replaced on each start.
if [[ -f $_ov_home/.zlogin ]]; then
  ZDOTDIR=$_ov_home
  . $_ov_home/.zlogin
fi
if [[ -n $ORVANTA_USER_ZDOTDIR || $_ov_home != $HOME ]]; then export ZDOTDIR=$_ov_home; else unset ZDOTDIR; fi
path=("$ORVANTA_BIN" ${path:#$ORVANTA_BIN})
unset _ov_shim _ov_home ORVANTA_USER_ZDOTDIR
)";

// Every file under the folder, relative, in sorted order.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // A missing folder counts as empty, which is the expected result for shells that get no files;
  // the iterator below would throw on it.
  if (!fs::exists(root, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  // Directory iteration has no fixed order, and callers compare the list with a literal one.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ShellFiles, ProgramArgumentsVariablesAndFilesPerShellKind) {
  struct Case {
    std::string shell;
    std::vector<std::string> files;  // under <data>/shell
    std::vector<std::string> args;   // "{rc}" stands for the bashrc path, "{bin}" for <data>/bin
    bool zsh_vars;
  };
  // The last path component must match exactly: "bash.exe", "Bash" and the empty name after
  // "/opt/zsh/" all fall back to a plain login shell with no files. A name that isn't UTF-8 does
  // the same and is no error.
  const Case cases[] = {
      {"/usr/local/bin/bash", {"bashrc"}, {"--rcfile", "{rc}", "-i"}, false},
      {"bash", {"bashrc"}, {"--rcfile", "{rc}", "-i"}, false},
      {"/bin/zsh", {"zsh/.zlogin", "zsh/.zprofile", "zsh/.zshenv", "zsh/.zshrc"}, {"-l"}, true},
      {"/usr/bin/fish", {}, {"-l", "-C", "set -gx PATH '{bin}' $PATH"}, false},
      {"/bin/sh", {}, {"-l"}, false},
      {"C:/Program Files/Git/bin/bash.exe", {}, {"-l"}, false},
      {"/usr/bin/Bash", {}, {"-l"}, false},
      {"/opt/zsh/", {}, {"-l"}, false},
      {"/usr/bin/\xff\xfe", {}, {"-l"}, false},
  };
  for (const auto& c : cases) {
    // Each shell is tried with ZDOTDIR unset and set, as only zsh may pass the person's value on.
    for (std::optional<std::string> zdotdir :
         {std::optional<std::string>{}, std::optional<std::string>{"/home/p/.config/zsh"}}) {
      ScopedEnv z("ZDOTDIR", zdotdir);
      TempFolder tmp;
      const fs::path data = tmp.path();
      auto launch = terminal_shell_prepare(data, c.shell);
      ASSERT_TRUE(launch) << c.shell << ": " << launch.error().message;
      EXPECT_EQ(launch->program, c.shell);
      EXPECT_EQ(files_under(data / "shell"), c.files) << c.shell;
      EXPECT_FALSE(fs::exists(data / "bin")) << "the command folder belongs to the installer";

      // The temporary folder differs on each pass, so the placeholders are filled in here; 4 and 5
      // are the lengths of "{rc}" and "{bin}".
      std::vector<std::string> args;
      for (auto a : c.args) {
        if (auto at = a.find("{rc}"); at != std::string::npos) a.replace(at, 4, (data / "shell" / "bashrc").string());
        if (auto at = a.find("{bin}"); at != std::string::npos) a.replace(at, 5, (data / "bin").string());
        args.push_back(a);
      }
      EXPECT_EQ(launch->args, args) << c.shell;

      // Vectors compare in order, so the sequence of the variables is checked too.
      // ORVANTA_USER_ZDOTDIR appears only if ZDOTDIR was set; without it .zshenv falls back to
      // HOME.
      std::vector<std::pair<std::string, std::string>> env{{"ORVANTA_BIN", (data / "bin").string()}};
      if (c.zsh_vars) {
        if (zdotdir) env.emplace_back("ORVANTA_USER_ZDOTDIR", *zdotdir);
        env.emplace_back("ZDOTDIR", (data / "shell" / "zsh").string());
      }
      EXPECT_EQ(launch->env, env) << c.shell << " ZDOTDIR " << zdotdir.value_or("(unset)");
    }
  }
}

// Both shells share one data folder, so the bashrc is read after the zsh call and must have
// survived it.
TEST(ShellFiles, FileTextsByteForByte) {
  TempFolder tmp;
  ASSERT_TRUE(terminal_shell_prepare(tmp.path(), "/bin/bash"));
  ASSERT_TRUE(terminal_shell_prepare(tmp.path(), "/usr/bin/zsh"));
  const fs::path shell = tmp.path() / "shell";
  EXPECT_EQ(read_all(shell / "bashrc"), kBashrc);
  EXPECT_EQ(read_all(shell / "zsh" / ".zshenv"), kZshenv);
  EXPECT_EQ(read_all(shell / "zsh" / ".zprofile"), kZprofile);
  EXPECT_EQ(read_all(shell / "zsh" / ".zshrc"), kZshrc);
  EXPECT_EQ(read_all(shell / "zsh" / ".zlogin"), kZlogin);
}

TEST(ShellFiles, FishQuotesTheCommandFolder) {
  TempFolder tmp;
  const fs::path data = tmp.path() / "C:\\Data\\it's";
  auto launch = terminal_shell_prepare(data, "/usr/local/bin/fish");
  ASSERT_TRUE(launch);
  ASSERT_EQ(launch->args.size(), 3u);
  // Inside fish's single quotes a backslash and a single quote need a backslash before them:
  // C:\Data\it's becomes C:\\Data\\it\'s.
  EXPECT_EQ(launch->args[2], "set -gx PATH '" + tmp.path().string() + "/C:\\\\Data\\\\it\\'s/bin' $PATH");
  EXPECT_FALSE(fs::exists(data)) << "fish needs no files";
}

TEST(ShellFiles, TheShellComesFromShellElseTheAccount) {
  TempFolder tmp;
  {
    ScopedEnv shell("SHELL", "/bin/sh");
    auto launch = terminal_shell_prepare(tmp.path());
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->program, "/bin/sh");
    EXPECT_THAT(launch->args, ElementsAre("-l"));
    EXPECT_THAT(launch->env, ElementsAre(Pair("ORVANTA_BIN", (tmp.path() / "bin").string())));
  }
  {
    ScopedEnv shell("SHELL", std::nullopt);
    const passwd* pw = ::getpwuid(::getuid());
    // getpwuid answers null for a user without an account entry, so this stops the test before
    // pw_shell is read.
    ASSERT_TRUE(pw && pw->pw_shell);
    auto launch = terminal_shell_prepare(tmp.path());
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->program, pw->pw_shell);
  }
}

TEST(ShellFiles, UnchangedFilesKeepTheirTimeAndEditedOnesArePutBack) {
  TempFolder tmp;
  const fs::path zsh = tmp.path() / "shell" / "zsh";
  ASSERT_TRUE(terminal_shell_prepare(tmp.path(), "/bin/zsh"));
  // A day back, so that a rewrite can't land on the same time by chance.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const char* name : {".zshenv", ".zprofile", ".zshrc", ".zlogin"}) fs::last_write_time(zsh / name, old);

  // The person edited one file and broke another into bytes that aren't UTF-8.
  write_all(zsh / ".zshrc", kZshrc + "echo mine\n");
  // The edit itself renewed the time. Setting it back means the later difference can only come
  // from terminal_shell_prepare.
  fs::last_write_time(zsh / ".zshrc", old);
  write_all(zsh / ".zlogin", "\xff\xfe");
  fs::last_write_time(zsh / ".zlogin", old);

  ASSERT_TRUE(terminal_shell_prepare(tmp.path(), "/bin/zsh"));
  EXPECT_EQ(fs::last_write_time(zsh / ".zshenv"), old);
  EXPECT_EQ(fs::last_write_time(zsh / ".zprofile"), old);
  EXPECT_NE(fs::last_write_time(zsh / ".zshrc"), old);
  EXPECT_NE(fs::last_write_time(zsh / ".zlogin"), old);
  EXPECT_EQ(read_all(zsh / ".zshrc"), kZshrc);
  EXPECT_EQ(read_all(zsh / ".zlogin"), kZlogin);
  // No temporary files are left beside them.
  EXPECT_EQ(files_under(zsh), (std::vector<std::string>{".zlogin", ".zprofile", ".zshenv", ".zshrc"}));
}

TEST(ShellFiles, FileWriteIfChanged) {
  TempFolder tmp;
  const fs::path p = tmp.path() / "f";
  ASSERT_TRUE(file_write_if_changed(p, "one\n"));
  EXPECT_EQ(read_all(p), "one\n");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(p, old);
  ASSERT_TRUE(file_write_if_changed(p, "one\n"));
  EXPECT_EQ(fs::last_write_time(p), old);
  ASSERT_TRUE(file_write_if_changed(p, "one"));  // a missing final line feed is a difference
  EXPECT_EQ(read_all(p), "one");
  // Empty text leaves an empty file in place and doesn't remove it.
  ASSERT_TRUE(file_write_if_changed(p, ""));
  EXPECT_EQ(read_all(p), "");
  EXPECT_TRUE(fs::exists(p));
}

TEST(ShellFiles, AFolderOrFileThatCantBeWrittenFailsWithIo) {
  struct Case {
    std::string shell;
    std::string blocker;  // made a file or folder where orvanta needs the other
    bool as_folder;
  };
  const Case cases[] = {
      {"/bin/bash", "shell", false},        // the folder is a file
      {"/bin/zsh", "shell/zsh", false},     //
      {"/bin/bash", "shell/bashrc", true},  // the file is a folder
      {"/bin/zsh", "shell/zsh/.zshrc", true},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    // write_all creates the parent folders, so for "shell/zsh" the shell folder is real and only
    // zsh is a file.
    if (c.as_folder)
      fs::create_directories(tmp.path() / c.blocker);
    else
      write_all(tmp.path() / c.blocker, "x");
    auto launch = terminal_shell_prepare(tmp.path(), c.shell);
    ASSERT_FALSE(launch) << c.blocker;
    EXPECT_STREQ(launch.error().code, "io");
    EXPECT_FALSE(launch.error().message.empty());
  }
}

// The real bash with its start-up file: the person's own files run, and the command folder is
// first on PATH afterwards.
TEST(ShellFiles, BashRunsThePersonsFilesThenPutsTheCommandFolderFirst) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash here";
  TempFolder tmp;
  const fs::path home = tmp.path() / "home";
  // Both profile files exist, to show that .bash_profile wins and .profile is then not read.
  write_all(home / ".bash_profile", "echo profile-ran\nPATH=/from/profile:$PATH\n");
  write_all(home / ".profile", "echo not-this-one\n");
  // Runs from the EXIT trap, after the start-up file has finished.
  write_all(home / ".bash_logout", "echo \"final=$PATH\"\n");

  auto launch = terminal_shell_prepare(tmp.path() / "data", "/bin/bash");
  ASSERT_TRUE(launch);
  // HOME points into the temporary folder, so the files of whoever runs the tests stay out of it.
  std::vector<std::pair<std::string, std::string>> overrides{{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}};
  for (const auto& pair : launch->env) overrides.push_back(pair);
  platform::ProcessSpec spec;
  spec.program = launch->program;
  spec.args = launch->args;
  spec.env = platform::environment_with(overrides);
  auto run = platform::run_process(spec, 20s);
  ASSERT_TRUE(run) << run.error().message;
  ASSERT_FALSE(run->timed_out);
  EXPECT_NE(run->out.find("profile-ran\n"), std::string::npos) << run->out;
  EXPECT_EQ(run->out.find("not-this-one"), std::string::npos) << run->out;
  const std::string bin = (tmp.path() / "data" / "bin").string();
  // .bash_profile puts /from/profile in front, then the bashrc puts the command folder before
  // that. The match ends there because /etc/profile may change the rest of PATH.
  EXPECT_NE(run->out.find("final=" + bin + ":/from/profile:"), std::string::npos) << run->out;
}

}  // namespace
}  // namespace orvanta
