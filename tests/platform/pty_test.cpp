/*
 * Starts programs on pseudo-terminals and checks the Pty around them: window size, environment,
 * session, inherited descriptors, exit status, signals, and reads and writes that must not hang.
 * The usual path is sh() for the spec, Pty::spawn to start it, a read_until helper that collects
 * output up to a marker or the hang-up, and wait_exit for the result. Where a child's id matters,
 * the script prints it after a word and first_number picks it out.
 */
#include "platform/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/random.h"
#include "support/process_env.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::process_running;

// The list is the program's whole environment, so the default gives PATH for the tools the scripts
// call and leaves out HOME.
PtySpec sh(std::string script, std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
  PtySpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", std::move(script)};
  spec.env = std::move(env);
  return spec;
}

// Reads until `done` holds for what was read, or the terminal hangs up, or the deadline.
template <class Pred>
std::string read_until(Pty& p, Pred done, std::chrono::milliseconds limit = 10s) {
  std::string out;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done(out) && std::chrono::steady_clock::now() < deadline) {
    std::size_t got = 0;
    // A wait of at most 50 ms brings the loop back to check the deadline even if the program stays
    // silent; got is then 0 and nothing is appended.
    auto r = p.read(buf, sizeof buf, got, 50);
    if (r == PtyRead::End) break;
    out.append(buf, got);
  }
  return out;
}
// The condition never holds, so only the hang-up or the deadline ends the read.
std::string read_to_end(Pty& p) {
  return read_until(p, [](const std::string&) { return false; });
}
// What was read is returned even if the needle never came, so callers search the result again.
std::string read_until_has(Pty& p, const std::string& needle) {
  return read_until(p, [&](const std::string& s) { return s.find(needle) != std::string::npos; });
}

// exit_status has two layers: the outer one is empty if the query failed, the inner one while the
// program still runs. After ten seconds the test is marked failed and an empty PtyExit is
// returned.
PtyExit wait_exit(Pty& p) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto st = p.exit_status();
    EXPECT_TRUE(st.has_value());
    if (st && *st) return **st;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "the program didn't end";
  return {};
}

// Gives 0 when the text has no digits, which the callers reject with ASSERT_GT.
pid_t first_number(const std::string& text) {
  auto at = text.find_first_of("0123456789");
  return at == std::string::npos ? 0 : static_cast<pid_t>(std::stol(text.substr(at)));
}

TEST(Pty, SizeIsRaisedToItsMinimumsAndSeenByTheProgram) {
  // stty prints rows before columns, so 100 by 30 is seen as "30 100". The minimums are 20 columns
  // and 2 rows: 10 by 1 and 0 by 0 both become "2 20".
  struct Case {
    std::uint16_t cols, rows;
    std::string seen;
  };
  for (const auto& c : {Case{100, 30, "30 100"}, Case{10, 1, "2 20"}, Case{0, 0, "2 20"}, Case{20, 2, "2 20"}}) {
    auto spec = sh("stty size");
    spec.cols = c.cols;
    spec.rows = c.rows;
    auto p = Pty::spawn(spec);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_NE(read_to_end(**p).find(c.seen), std::string::npos) << c.cols << "x" << c.rows;
  }
}

TEST(Pty, ResizeReachesTheRunningProgram) {
  // read x holds the script between the two stty calls until a newline arrives, so the resize is
  // sure to come before the second one.
  auto p = Pty::spawn(sh("stty -echo; stty size; read x; stty size"));
  ASSERT_TRUE(p);
  EXPECT_NE(read_until_has(**p, "30 100").find("30 100"), std::string::npos);
  // The minimum holds for a resize too: 0 rows become 2, seen as "2 132".
  ASSERT_TRUE((*p)->resize(132, 0));
  ASSERT_TRUE((*p)->write_all("\n"));
  EXPECT_NE(read_until_has(**p, "2 132").find("2 132"), std::string::npos);
}

TEST(Pty, TheEnvironmentIsPassedWholeAndTheFolderIsTheWorkingFolder) {
  fs::path dir = fs::temp_directory_path() / ("orvanta-pty-" + random_hex(6));
  fs::create_directories(dir);
  auto p = Pty::spawn([&] {
    // The value holds a space and an equals sign, to show that an entry isn't split, and
    // ${HOME-unset} shows that the test's own HOME isn't passed on.
    auto s = sh("echo \"[$FOO][${HOME-unset}][$(pwd)]\"", {"PATH=/usr/bin:/bin", "FOO=a b=c"});
    s.cwd = dir;
    return s;
  }());
  ASSERT_TRUE(p);
  std::string out = read_to_end(**p);
  EXPECT_NE(out.find("[a b=c][unset][" + fs::canonical(dir).string() + "]"), std::string::npos) << out;
  fs::remove_all(dir);
}

TEST(Pty, TheProgramIsStartedByItsPathAndAMissingOneFails) {
  PtySpec spec;
  spec.program = "sh";  // no lookup on PATH
  spec.args = {"-c", "true"};
  // This PATH would lead to sh, so the failure shows that the spec's own PATH isn't searched
  // either.
  spec.env = {"PATH=/usr/bin:/bin"};
  auto p = Pty::spawn(spec);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().code, "io");
}

TEST(Pty, TheProgramLeadsItsOwnSessionWithTheTerminalAsControllingTerminal) {
  // A session id and a group id equal to the shell's own id make it the leader of both.
  auto p = Pty::spawn(sh("ps -o sid= -o pgid= -o tty= -p $$"));
  ASSERT_TRUE(p);
  std::istringstream fields(read_to_end(**p));
  std::string sid, pgid, tty;
  fields >> sid >> pgid >> tty;
  std::string pid = std::to_string((*p)->pid());
  EXPECT_EQ(sid, pid);
  EXPECT_EQ(pgid, pid);
  EXPECT_TRUE(tty.starts_with("pts/")) << tty;
}

TEST(Pty, NothingOfOursIsInheritedButTheTerminal) {
  // F_DUPFD picks the lowest free number from 50 up, well away from those the shell opens itself.
  int leak = ::fcntl(2, F_DUPFD, 50);  // without close-on-exec, as a careless opener would leave it
  ASSERT_GE(leak, 50);
  auto p = Pty::spawn(sh("cd /proc/self/fd && echo *"));
  ::close(leak);
  ASSERT_TRUE(p);
  std::string out = read_to_end(**p);
  // The shell's own 0, 1 and 2; the expansion itself opens the folder as 3.
  EXPECT_NE(out.find("0 1 2"), std::string::npos) << out;
  // The space in front keeps the number from matching the tail of a longer one.
  EXPECT_EQ(out.find(" " + std::to_string(leak)), std::string::npos) << out;
  EXPECT_EQ(out.find(" 4"), std::string::npos) << out;
}

TEST(Pty, ExitCodeOrSignal) {
  auto coded = Pty::spawn(sh("exit 7"));
  ASSERT_TRUE(coded);
  read_to_end(**coded);
  auto e = wait_exit(**coded);
  EXPECT_EQ(e.code, 7u);
  EXPECT_FALSE(e.signal);

  auto killed = Pty::spawn(sh("kill -TERM $$"));
  ASSERT_TRUE(killed);
  read_to_end(**killed);
  e = wait_exit(**killed);
  EXPECT_FALSE(e.code);
  EXPECT_EQ(e.signal, SIGTERM);
}

TEST(Pty, EndingTheSessionReachesChildrenThatIgnoreHangUpAndJobsOfTheirOwn) {
  // One child ignores SIGHUP and SIGTERM; a job-control shell puts another in a group of its own.
  auto p =
      Pty::spawn(sh("sh -c 'trap \"\" HUP TERM; echo stubborn $$; exec sleep 1000' & "
                    "sh -c 'set -m; sleep 1000 & echo job $!; wait' & wait"));
  // exec keeps the process id, so the $$ printed before it is the id of sleep, and ignored signals
  // stay ignored across it. set -m turns on job control, which gives the job a group that a signal
  // to the shell's group wouldn't reach.
  ASSERT_TRUE(p);
  // The two children run side by side, so either line can come first.
  std::string out = read_until(**p, [](const std::string& s) {
    return s.find("stubborn ") != std::string::npos && s.find("job ") != std::string::npos;
  });
  pid_t stubborn = first_number(out.substr(out.find("stubborn ")));
  pid_t job = first_number(out.substr(out.find("job ")));
  ASSERT_GT(stubborn, 0);
  ASSERT_GT(job, 0);
  ASSERT_TRUE(process_running(stubborn));
  ASSERT_TRUE(process_running(job));

  (*p)->signal_session(SIGHUP);
  (*p)->signal_session(SIGTERM);
  // The first shell ends by these signals, but the stubborn child ignores both and keeps the
  // session from being empty.
  wait_exit(**p);
  EXPECT_TRUE((*p)->session_has_others());
  EXPECT_TRUE(process_running(stubborn));

  (*p)->signal_session(SIGKILL);
  EXPECT_TRUE(eventually([&] { return !(*p)->session_has_others(); }));
  EXPECT_FALSE(process_running(stubborn));
  EXPECT_FALSE(process_running(job));
  (*p)->reap();
}

TEST(Pty, DroppingItEndsWhatStillRuns) {
  // Declared outside the block, so that the id is still known once p is destroyed.
  pid_t pid = 0;
  {
    auto p = Pty::spawn(sh("sleep 1000"));
    ASSERT_TRUE(p);
    pid = (*p)->pid();
    ASSERT_TRUE(process_running(pid));
  }
  // There is no polling here: the program must be gone by the time the destructor returns.
  EXPECT_FALSE(process_running(pid));
}

TEST(Pty, AProgramThatDoesNotReadBlocksOnlyItsOwnWriter) {
  auto stuck = Pty::spawn(sh("sleep 1000"));
  auto echo = Pty::spawn(sh("cat"));
  ASSERT_TRUE(stuck);
  ASSERT_TRUE(echo);

  std::atomic<bool> writer_done{false};
  // Written in the writer thread and read only after join, so it needs no lock; writer_done is
  // read while the thread runs and has to be atomic.
  Status writer_result;
  std::thread writer([&] {
    writer_result = (*stuck)->write_all(std::string(1 << 20, 'x'));
    writer_done = true;
  });

  // The other terminal takes input and answers while the first writer waits.
  for (int i = 0; i < 3; ++i) {
    std::string line = "line" + std::to_string(i);
    ASSERT_TRUE((*echo)->write_all(line + "\n"));
    // The terminal echoes the input and cat prints it again, with each line feed turned into
    // "\r\n", hence line0\r\nline0.
    EXPECT_NE(read_until_has(**echo, line + "\r\n" + line).find(line + "\r\n" + line), std::string::npos);
  }
  EXPECT_FALSE(writer_done.load());

  // Once the program has ended, its waiting writer gives up.
  (*stuck)->signal_session(SIGKILL);
  wait_exit(**stuck);
  (*stuck)->mark_ended();
  EXPECT_TRUE(eventually([&] { return writer_done.load(); }));
  writer.join();
  EXPECT_FALSE(writer_result);
}

TEST(Pty, AWriteWithAStallLimitEndsWhenTheProgramTakesNothingMore) {
  auto stuck = Pty::spawn(sh("sleep 1000"));
  ASSERT_TRUE(stuck);
  // Whole lines, more than the terminal holds unread (a line that never ends is cut short by the
  // terminal instead): the write fills it and then waits for room that never comes, until the
  // stall limit ends it.
  std::string lines;
  while (lines.size() < (1 << 20)) lines += std::string(63, 'x') + "\n";
  // The loop stops at 16384 lines of 64 bytes, exactly 1 MiB, and sleep reads none of it.
  auto written = (*stuck)->write_all(lines, std::chrono::milliseconds(200));
  ASSERT_FALSE(written);
  EXPECT_STREQ(written.error().code, "timeout");
}

TEST(Pty, AvailableCountsTheOutputThatWaitsToBeRead) {
  // With echo off, only what printf writes is counted: ten digits, then "abc" once a newline lets
  // read x finish.
  auto p = Pty::spawn(sh("stty -echo; printf 0123456789; read x; printf abc; sleep 1000"));
  ASSERT_TRUE(p);
  auto& pty = **p;
  // Looking doesn't take: the count stays until a read takes the output.
  ASSERT_TRUE(eventually([&] { return pty.available() == 10; }));
  EXPECT_EQ(pty.available(), 10u);
  char buf[64];
  std::size_t got = 0;
  // Taking 4 of the 10 bytes must leave 6. The output already waits, so a wait of 0 is enough.
  ASSERT_EQ(pty.read(buf, 4, got, 0), PtyRead::Data);
  EXPECT_EQ(std::string(buf, got), "0123");
  EXPECT_EQ(pty.available(), 6u);
  ASSERT_EQ(pty.read(buf, sizeof buf, got, 0), PtyRead::Data);
  EXPECT_EQ(std::string(buf, got), "456789");
  EXPECT_EQ(pty.available(), 0u);
  ASSERT_TRUE(pty.write_all("\n"));
  ASSERT_TRUE(eventually([&] { return pty.available() == 3; }));
  // A closed terminal has nothing to read.
  pty.signal_session(SIGKILL);
  pty.reap();
  pty.close_terminal();
  EXPECT_EQ(pty.available(), 0u);
}

TEST(Pty, WakeEndsAWaitingRead) {
  auto p = Pty::spawn(sh("sleep 1000"));
  ASSERT_TRUE(p);
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    char buf[64];
    std::size_t got = 0;
    // -1 waits without a limit, so only End leaves the loop. The wake may come before this
    // thread's first read and must still count then.
    while ((*p)->read(buf, sizeof buf, got, -1) != PtyRead::End) {}
    ended = true;
  });
  (*p)->wake();
  reader.join();
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace orvanta::platform
