/*
 * Runs real programs through run_process, mostly /bin/sh scripts built by sh(), and checks what
 * comes back: both outputs, an exit code or a signal, and whether the time limit ended the
 * program. Scripts with background children write the child's process id to a file in a TempDir;
 * the test reads it with read_pid and polls process_running, since a killed child vanishes a
 * little later. The environment helper and the thread priority are checked as well.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

class TempDir {
 public:
  // The random part keeps test runs at the same time out of each other's folders.
  TempDir() : dir(fs::temp_directory_path() / ("orvanta-process-" + random_hex(8))) { fs::create_directories(dir); }
  ~TempDir() {
    // With an error_code, a failed removal doesn't throw out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  const fs::path& path() const { return dir; }

 private:
  fs::path dir;
};

// Waits until the pid file holds a process id.
pid_t read_pid(const fs::path& file) {
  // 500 tries 10 ms apart give about five seconds, then 0 tells the caller that no id came. The
  // shell creates the file before it writes to it, so an empty file only means trying again.
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

ProcessSpec sh(std::string script) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  // With -c, the word after the script becomes its $0, so the last "sh" is the script's name and
  // not an argument.
  spec.args = {"-c", std::move(script), "sh"};
  return spec;
}

TEST(RunProcess, CapturesBothOutputsAndTheExitCodeSeparately) {
  auto r = run_process(sh("printf 'out\\n'; printf 'err\\n' >&2; exit 7"), 10s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_FALSE(r->signal);
}

TEST(RunProcess, PassesArgumentsAsTheyAreWithoutAShell) {
  // Each argument reaches the program as one element, with no expansion, splitting or quoting.
  ProcessSpec spec;
  spec.program = "/usr/bin/printf";
  // printf repeats its format for each remaining argument, so five arguments give five lines and
  // the empty one shows as [].
  spec.args = {"[%s]\n", "two words", "$HOME;echo x", "'q\"", "", "*"};
  auto r = run_process(spec, 10s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "[two words]\n[$HOME;echo x]\n['q\"]\n[]\n[*]\n");
}

TEST(RunProcess, UsesTheGivenEnvironmentAndFolderAndNoInput) {
  TempDir tmp;
  // cat copies whatever reaches the input. It ends at once only if the input is empty and closed;
  // otherwise it would run into the time limit.
  auto spec = sh("printf '%s|%s|%s|' \"$ONE\" \"${HOME-unset}\" \"$(pwd)\"; cat");
  spec.env = std::vector<std::string>{"ONE=1 and more", "PATH=/usr/bin:/bin"};
  spec.cwd = tmp.path();
  auto r = run_process(spec, 10s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "1 and more|unset|" + fs::canonical(tmp.path()).string() + "|");
  EXPECT_EQ(r->exit_code, 0);
}

TEST(RunProcess, GivenInputIsFedWhileTheOutputsAreRead) {
  const std::string big(600000, 'x');  // far beyond a pipe's buffer in both directions
  // Six bytes with a null and one that isn't UTF-8; the length keeps the literal from ending at
  // the null.
  const std::string bytes("a\0b\nc\xff", 6);
  struct Case {
    const char* script;
    std::string input;
    std::string out;
    int code;
  } cases[] = {
      {"cat", bytes, bytes, 0},
      {"cat", big, big, 0},  // written and read back at once: waiting on either alone deadlocks
      {"wc -c | tr -d ' '", "", "0\n", 0},
      {"wc -c | tr -d ' '", big, "600000\n", 0},
      // Stops reading early or never reads: the rest is dropped, and this process isn't ended
      // by a write to a pipe nobody reads.
      {"head -c 3", big, "xxx", 0},
      {"exit 3", big + big + big, "", 3},
  };
  for (const auto& c : cases) {
    auto spec = sh(c.script);
    spec.input = c.input;
    auto r = run_process(spec, 30s);
    ASSERT_TRUE(r) << c.script << ": " << r.error().message;
    EXPECT_FALSE(r->timed_out) << c.script;
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->exit_code, c.code) << c.script;
  }
}

TEST(RunProcess, EnvironmentWithOverridesAndDrops) {
  ::setenv("ORVANTA_PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("ORVANTA_PROCESS_TEST_DROP", "dropped", 1);
  ::setenv("ORVANTA_PROCESS_TEST_SET", "old", 1);
  // One variable each is replaced, added, dropped by the predicate and passed through. The value
  // a=b holds an equals sign, so only the first one in an entry may end the name.
  auto env = environment_with({{"ORVANTA_PROCESS_TEST_SET", "new"}, {"ORVANTA_PROCESS_TEST_ADD", "a=b"}},
                              [](std::string_view n) { return n == "ORVANTA_PROCESS_TEST_DROP"; });
  auto spec =
      sh("echo \"$ORVANTA_PROCESS_TEST_KEEP,${ORVANTA_PROCESS_TEST_DROP-none},$ORVANTA_PROCESS_TEST_SET,"
         "$ORVANTA_PROCESS_TEST_ADD\"");
  spec.env = env;
  auto r = run_process(spec, 10s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "kept,none,new,a=b\n");
  // Two entries for one name would leave it to the program which one counts, so the old one must
  // be gone.
  EXPECT_EQ(std::count_if(env.begin(), env.end(),
                          [](const std::string& e) { return e.starts_with("ORVANTA_PROCESS_TEST_SET="); }),
            1);
}

TEST(RunProcess, ReportsTheSignalThatEndedTheProgram) {
  // $$ is the shell's own id, so the shell ends by the signal and has no exit code.
  auto r = run_process(sh("kill -TERM $$"), 10s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->timed_out);
  EXPECT_FALSE(r->exit_code);
  EXPECT_EQ(r->signal, SIGTERM);
}

TEST(RunProcess, AProgramThatCantStartIsAnError) {
  TempDir tmp;
  auto not_executable = tmp.path() / "plain.txt";
  std::ofstream(not_executable) << "hello";
  // A missing path, a file without execute permission and a folder each fail to start, and the
  // message must hold the full path.
  for (const auto& program : {tmp.path() / "missing", not_executable, tmp.path()}) {
    ProcessSpec spec;
    spec.program = program;
    auto r = run_process(spec, 10s);
    ASSERT_FALSE(r) << program;
    EXPECT_NE(r.error().message.find(program.string()), std::string::npos) << r.error().message;
  }
}

TEST(RunProcess, RunsInAProcessGroupOfItsOwn) {
  // Field 5 of /proc/<pid>/stat is the process group. If it equals $$, the shell leads its own
  // group.
  auto r = run_process(sh("cut -d' ' -f5 /proc/$$/stat; echo $$"), 10s);
  ASSERT_TRUE(r) << r.error().message;
  std::istringstream in(r->out);
  long pgid = 0, pid = 0;
  in >> pgid >> pid;
  EXPECT_EQ(pgid, pid);
  // In a shared group, a kill of the whole group would hit this process too.
  EXPECT_NE(pgid, static_cast<long>(::getpgrp()));
}

TEST(RunProcess, TimeOutKillsTheWholeGroup) {
  // The program and a child that holds the outputs, and a child that let go of them: all end.
  TempDir tmp;
  auto holding = tmp.path() / "holding.pid";
  auto detached = tmp.path() / "detached.pid";
  // The first sleep inherits the output pipes and keeps them open. The second has let go of them,
  // so closed pipes say nothing about it; a signal to the group reaches both.
  auto spec = sh("sleep 100000 & echo $! > '" + holding.string() + "'; sleep 100000 >/dev/null 2>&1 & echo $! > '" +
                 detached.string() + "'; echo started; while :; do sleep 1; done");
  auto r = run_process(spec, 400ms);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, SIGKILL);
  // What was written before the limit is kept.
  EXPECT_EQ(r->out, "started\n");
  for (const auto& file : {holding, detached}) {
    pid_t pid = read_pid(file);
    ASSERT_GT(pid, 0);
    // Killed children are reaped by the system shortly after.
    EXPECT_TRUE(eventually([&] { return !process_running(pid); })) << file;
  }
}

TEST(RunProcess, AChildHoldingTheOutputsIsEndedAtTheLimitButTheProgramDidNotTimeOut) {
  TempDir tmp;
  auto holding = tmp.path() / "holding.pid";
  // The shell exits with 4 at once, but sleep still holds its outputs, so their end doesn't come
  // before the limit. The result describes the program, not the child that was ended.
  auto r = run_process(sh("sleep 100000 & echo $! > '" + holding.string() + "'; echo done; exit 4"), 400ms);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 4);
  EXPECT_EQ(r->out, "done\n");
  pid_t pid = read_pid(holding);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(eventually([&] { return !process_running(pid); }));
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Both pipes fill beyond their buffers at once; reading only one at a time would block.
  auto r = run_process(sh("head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2; "
                          "head -c 300000 /dev/zero | tr '\\0' c"),
                       30s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->timed_out);
  // The a's and c's make 600000 bytes on stdout. The c's start only after the b's are taken from
  // stderr, so a reader that stays on stdout would never see them.
  EXPECT_EQ(r->out.size(), 600000u);
  EXPECT_EQ(r->err.size(), 300000u);
}

TEST(ThreadPriority, OnlyTheCallingThreadGivesWayAndNeverPastTheLowest) {
  // On Linux, PRIO_PROCESS with a thread id gives the nice value of that one thread.
  auto priority_of = [](pid_t tid) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); };
  const auto main_tid = static_cast<pid_t>(::syscall(SYS_gettid));
  const int main_before = priority_of(main_tid);
  int before = 0, after = 0, after_more = 0;
  // The change is made in a thread of its own, because an unprivileged thread normally can't raise
  // its priority again.
  std::thread t([&] {
    const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
    before = priority_of(tid);
    lower_this_thread_priority(3);
    after = priority_of(tid);
    // Nice values grow toward lower priority and stop at 19: starting from 0, the first call gives
    // 3 and this one 19, not 43.
    lower_this_thread_priority(40);
    after_more = priority_of(tid);
  });
  t.join();
  EXPECT_EQ(after, std::min(before + 3, 19));
  EXPECT_EQ(after_more, 19);
  EXPECT_EQ(priority_of(main_tid), main_before);
}

}  // namespace
}  // namespace orvanta::platform
