/*
 * Runs small /bin/sh scripts as children and checks how Child and LineReader behave at the edges:
 * failed starts, closed pipes, processes left in the group, and termination. Several tests first
 * read a line such as "ready" or "up" from the child's stdout, so that the script has reached a
 * known point before they act on it. The last test drives LineReader over a plain pipe, with no
 * child.
 */
#include "platform/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/random.h"
#include "support/process_env.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A failed start is recorded as a non-fatal failure with the error's message and yields null; the
// ASSERT_ macros can't be used in a function that returns a value.
std::unique_ptr<Child> sh(const std::string& script, bool pipe_stderr = true) {
  ChildSpec spec{"/bin/sh", {"-c", script}, std::nullopt, std::nullopt, true, true, pipe_stderr};
  auto c = Child::start(spec);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message);
  return c ? std::move(*c) : nullptr;
}

// Gives -1 when the output ends before a line arrives, which the caller's ASSERT_GT stops before
// it is used as a process id.
pid_t read_pid_line(LineReader& r) {
  auto line = r.next();
  return line ? static_cast<pid_t>(std::stol(*line)) : -1;
}

TEST(Child, TalksOverItsPipesLineByLine) {
  auto c = sh("echo ready; read x; echo \"got $x\"; echo err >&2; exit 3");
  LineReader out(c->stdout_fd(), 8);  // a buffer smaller than a line
  EXPECT_EQ(out.next(), "ready");
  ASSERT_TRUE(c->write_line(R"({"a":1})"));
  EXPECT_EQ(out.next(), R"(got {"a":1})");
  LineReader err(c->stderr_fd(), 8192);
  EXPECT_EQ(err.next(), "err");
  EXPECT_EQ(out.next(), std::nullopt);
  auto e = c->wait_for(5s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 3);
  EXPECT_FALSE(e->signal);
}

TEST(Child, AStartThatFailsNamesTheProgramAndTheReason) {
  auto c = Child::start({"/nonexistent/orvanta-agent", {}, std::nullopt, std::nullopt});
  ASSERT_FALSE(c);
  EXPECT_STREQ(c.error().code, "io");
  EXPECT_EQ(c.error().message, "Couldn’t start orvanta-agent (No such file or directory).");
}

TEST(Child, EnvironmentAndFolderAreExactlyTheGivenOnes) {
  auto dir = fs::temp_directory_path();
  // The shell sets PWD, SHLVL and _ by itself, so they are filtered out; what is left must have
  // come from the spec.
  ChildSpec spec{"/bin/sh",
                 {"-c", "pwd; env | grep -v '^PWD=' | grep -v '^SHLVL=' | grep -v '^_=' | sort"},
                 std::vector<std::string>{"ONLY=1"},
                 dir};
  auto c = Child::start(spec);
  ASSERT_TRUE(c);
  LineReader out((*c)->stdout_fd(), 4096);
  EXPECT_EQ(out.next(), fs::canonical(dir).string());
  EXPECT_EQ(out.next(), "ONLY=1");
  EXPECT_EQ(out.next(), std::nullopt);
}

TEST(Child, WritesAfterTheEndFailWithoutEndingThisProcess) {
  auto c = sh("exit 0");
  ASSERT_TRUE(c->wait_for(5s));
  // The reader is gone: EPIPE, not SIGPIPE.
  std::string big(1 << 20, 'x');
  auto w = c->write_all(big);
  EXPECT_FALSE(w);
  c->close_stdin();
  auto again = c->write_line("{}");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "ended");
  EXPECT_FALSE(c->stdin_open());
}

TEST(Child, EndingItEndsWhatItLeftRunningInItsGroup) {
  // The program starts a grandchild and ends at once; the grandchild keeps the group alive.
  auto c = sh("sleep 300 & echo $!; exit 0");
  LineReader out(c->stdout_fd(), 64);
  pid_t grandchild = read_pid_line(out);
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(c->wait_for(5s));
  EXPECT_TRUE(testing::process_running(grandchild));
  c->kill();
  EXPECT_TRUE(testing::eventually([&] { return !testing::process_running(grandchild); }, 30s));
}

TEST(Child, TerminateGivesTheProgramTwoSecondsThenKills) {
  // "up" is printed after the trap is set, so reading it rules out a TERM that comes too early. A
  // shell runs its trap between commands, so the short sleep bounds the delay.
  auto polite = sh("trap 'exit 7' TERM; echo up; while :; do sleep 0.05; done");
  LineReader a(polite->stdout_fd(), 64);
  ASSERT_EQ(a.next(), "up");
  polite->terminate();
  auto pe = polite->try_wait();
  ASSERT_TRUE(pe);
  EXPECT_TRUE(pe->code == 7 || pe->signal) << "ended by its own trap or with the group";

  auto stubborn = sh("trap '' TERM; echo up; while :; do sleep 0.05; done");
  LineReader b(stubborn->stdout_fd(), 64);
  ASSERT_EQ(b.next(), "up");
  auto t0 = std::chrono::steady_clock::now();
  stubborn->terminate();
  auto took = std::chrono::steady_clock::now() - t0;
  auto se = stubborn->try_wait();
  ASSERT_TRUE(se);
  EXPECT_EQ(se->signal, SIGKILL);
  // The bound sits 100 ms under the two seconds, so small timer differences don't fail the test.
  EXPECT_GE(took, 1900ms);
}

TEST(LineReader, SplitsLinesAcrossReadsAndSkipsNothingButTheFeed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string text = "one\n\ntwo\r\nthree";
  // The text fits in the pipe's buffer, so the write finishes before anything reads. Closing the
  // write end then gives the reader its end of input.
  ASSERT_TRUE(write_all_fd(fds[1], text));
  ::close(fds[1]);
  // Taken three bytes at a time, the text arrives as "one", "\n\nt", "wo\r", "\nth", "ree": a feed
  // is cut off from its line and two feeds share one read.
  LineReader r(fds[0], 3);
  EXPECT_EQ(r.next(), "one");
  EXPECT_EQ(r.next(), "");
  EXPECT_EQ(r.next(), "two\r");
  // The last line has no feed and is still delivered before the end.
  EXPECT_EQ(r.next(), "three");
  EXPECT_EQ(r.next(), std::nullopt);
  ::close(fds[0]);
}

}  // namespace
}  // namespace orvanta::platform
