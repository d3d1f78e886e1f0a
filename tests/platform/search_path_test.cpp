/*
 * Checks which shell user_shell_path picks: the SHELL variable if it holds usable text, else the
 * account's login shell, else /bin/sh. The first test walks a table with SHELL set anew for each
 * case; the second becomes an unknown user in a forked child and gets the answer back through a
 * pipe.
 */
#include "platform/search_path.h"
#include "support/process_env.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace orvanta::platform {
namespace {
using testing::ScopedEnv;

TEST(UserShellPath, ShellVariableElseTheAccountsLoginShell) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_TRUE(pw && pw->pw_shell && *pw->pw_shell);
  // Copied, because later getpwuid calls may overwrite the record it points to.
  const std::string account = pw->pw_shell;
  struct Case {
    std::optional<std::string> shell;
    std::string expected;
  };
  const Case cases[] = {
      {"/usr/local/bin/fish", "/usr/local/bin/fish"},
      {" /bin/bash ", " /bin/bash "},  // used as it stands
      {"zsh", "zsh"},
      {std::nullopt, account},
      {"", account},
      {" \t\n", account},
      {"\u00a0\u2003", account},  // Unicode white space is blank too
      {"/bin/\xff", account},     // not UTF-8
  };
  for (const auto& c : cases) {
    ScopedEnv shell("SHELL", c.shell);
    EXPECT_EQ(user_shell_path(), c.expected) << c.shell.value_or("(unset)");
  }
}

// An account the password database doesn't know and no SHELL: the shell every system has.
TEST(UserShellPath, WithoutShellOrAccountEntryItIsBinSh) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become an unknown user";
  uid_t unknown = 54321;
  while (::getpwuid(unknown)) ++unknown;

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A process that gives up root with setuid can't take it back, so a child does it.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    ::unsetenv("SHELL");
    // _exit skips the exit handlers copied from the parent. Code 2 means setuid failed, 3 that the
    // write did.
    if (::setuid(unknown) != 0) ::_exit(2);
    std::string s = user_shell_path();
    ssize_t n = ::write(fds[1], s.data(), s.size());
    ::_exit(n == static_cast<ssize_t>(s.size()) ? 0 : 3);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  // With the parent's own write end closed, read returns 0 once the child has ended.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "/bin/sh");
}

}  // namespace
}  // namespace orvanta::platform
