#include "sessions/agents/terminal.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pty.h"
#include "sessions/session_fixtures.h"
#include "support/process_env.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::eventually;
using testing::process_running;

struct Recorder : TerminalEvents {
  void output(std::uint64_t at, std::string_view bytes) override {
    std::lock_guard lock(mu);
    chunks.emplace_back(at, std::string(bytes));
    all.append(bytes);
  }
  void changed() override { ++changes; }
  void exited(const TerminalExit& info) override {
    std::lock_guard lock(mu);
    exit = info;
    at_exit = all;
  }
  std::string text() {
    std::lock_guard lock(mu);
    return all;
  }
  bool has(std::string_view s) { return text().find(s) != std::string::npos; }
  std::optional<TerminalExit> ended() {
    std::lock_guard lock(mu);
    return exit;
  }
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, std::string>> chunks;
  std::string all;
  std::atomic<int> changes{0};
  std::optional<TerminalExit> exit;
  std::string at_exit;  // the output reported before the end
};

// Shortened waits for the whole test program; restored after each test.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = terminal_timings();
    auto& t = terminal_timings();
    t.exit_poll = 20ms;
    t.kill_grace = 300ms;
    t.trust_delay = 50ms;
    t.trust_enter_delay = 150ms;
    t.idle_quiet = 3000ms;
  }
  void TearDown() override { terminal_timings() = saved; }

  std::shared_ptr<AgentTerminal> start(std::string script, std::shared_ptr<Recorder> rec, std::string kind = "codex",
                                       bool scrollback = false) {
    TerminalLaunch l;
    l.kind = std::move(kind);
    l.program = "/bin/sh";
    l.args = {"-c", std::move(script)};
    l.env = {{"PATH", "/usr/bin:/bin"}};
    l.cwd = dir.path();
    if (scrollback) l.scrollback = log_path();
    auto t = terminal_start(l, rec);
    EXPECT_TRUE(t) << (t ? "" : t.error().message);
    return t ? *t : nullptr;
  }
  fs::path log_path() const { return dir.path() / ".orvanta" / "scrollback" / "a000001.log"; }

  TerminalTimings saved;
  testing::TempFolder dir;
};

TEST(PtyWrite, UnsentInputFollowsWhatWasTyped) {
  struct Case {
    bool before;
    std::string bytes;
    bool after;
  };
  const Case cases[] = {
      {false, "ab", true},        {true, "\r", false},          {true, "\n", false},
      {true, "\x03", false},      {true, "\x15", false},        {true, "\x1b[A", true},
      {false, "\x1b[A", false},   {false, "\x1b[200~hi", true}, {true, "\x1b[200~hi\x1b[201~\r", false},
      {false, "\x1b[200", false}, {true, "\x07", true},         {false, "\x07", false},
      {true, "", true},           {false, "", false},           {false, "x", true},
      {true, "ls\r", false},      {false, "\x1b", false},       {true, "\x1bOP", true},
  };
  for (const auto& c : cases) {
    AgentTerminal t;
    t.unsent_input = c.before;
    auto n = pty_write(t, c.bytes);
    ASSERT_TRUE(n);
    EXPECT_EQ(t.unsent_input.load(), c.after) << ::testing::PrintToString(c.bytes) << " from " << c.before;
    EXPECT_TRUE(t.last_input.has_value());
  }
}

TEST(PtyWrite, NumbersWritesAndRefusesOnceEnded) {
  AgentTerminal t;
  EXPECT_EQ(pty_write(t, "a").value(), 1u);
  EXPECT_EQ(pty_write(t, "b").value(), 2u);
  t.running = false;
  auto r = pty_write(t, "c");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "not_running");
  EXPECT_EQ(r.error().message, "the agent is not running");
  EXPECT_EQ(t.write_count.load(), 2u);
}

// A terminal on `cat` with echo and line editing off: what it prints back is exactly what it got.
std::shared_ptr<platform::Pty> raw_cat() {
  platform::PtySpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "stty raw -echo && echo ready && exec cat"};
  spec.env = {"PATH=/usr/bin:/bin"};
  auto p = platform::Pty::spawn(spec);
  EXPECT_TRUE(p);
  return p ? *p : nullptr;
}

std::string read_until_has(platform::Pty& p, std::string_view needle) {
  std::string out;
  char buf[4096];
  auto deadline = Clock::now() + 10s;
  while (out.find(needle) == std::string::npos && Clock::now() < deadline) {
    std::size_t got = 0;
    if (p.read(buf, sizeof buf, got, 50) == platform::PtyRead::End) break;
    out.append(buf, got);
  }
  return out;
}

TEST(PtyWriteNow, AFreeTerminalTakesTheInputAtOnceAndCountsIt) {
  AgentTerminal t;
  t.pty = raw_cat();
  ASSERT_TRUE(t.pty);
  read_until_has(*t.pty, "ready\n");
  auto quick = pty_write_now(t, "hi");
  ASSERT_TRUE(quick.done);
  EXPECT_EQ(quick.done->value(), 1u);
  EXPECT_FALSE(quick.held);
  EXPECT_TRUE(t.unsent_input.load());
  EXPECT_NE(read_until_has(*t.pty, "hi").find("hi"), std::string::npos);
}

TEST(PtyWriteNow, ABusyWriterOrHeldInputSendsTheWriteToTheWaitingPath) {
  AgentTerminal t;
  t.pty = raw_cat();
  ASSERT_TRUE(t.pty);
  read_until_has(*t.pty, "ready\n");
  {
    // Another writer holds the terminal: nothing is written here, in any order.
    std::unique_lock busy(t.writer_mu);
    std::thread other([&] {
      auto quick = pty_write_now(t, "x");
      EXPECT_FALSE(quick.done);
      EXPECT_FALSE(quick.held);
    });
    other.join();
  }
  EXPECT_EQ(t.write_count.load(), 0u);

  // The rest of an earlier quick write goes first, also before a later quick write.
  t.held_input = "abc";
  auto quick = pty_write_now(t, "x");
  EXPECT_FALSE(quick.done);
  EXPECT_FALSE(quick.held);
  ASSERT_TRUE(pty_write(t, "def"));
  EXPECT_TRUE(t.held_input.empty());
  EXPECT_NE(read_until_has(*t.pty, "abcdef").find("abcdef"), std::string::npos);

  // The waiting path with nothing of its own only writes what was held, and counts no new write.
  std::uint64_t before = t.write_count.load();
  t.held_input = "ghi";
  auto flushed = pty_write(t, "");
  ASSERT_TRUE(flushed);
  EXPECT_EQ(t.write_count.load(), before);
  EXPECT_NE(read_until_has(*t.pty, "ghi").find("ghi"), std::string::npos);
}

TEST(PtyWriteNow, ATerminalWithNoRoomTakesNothingAndAnEndedOneRefuses) {
  AgentTerminal t;
  platform::PtySpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "stty raw -echo && echo ready && exec sleep 1000"};
  spec.env = {"PATH=/usr/bin:/bin"};
  auto p = platform::Pty::spawn(spec);
  ASSERT_TRUE(p);
  t.pty = *p;
  read_until_has(*t.pty, "ready\n");
  // Filled until it takes no more. The system may still make room as it moves what was written
  // along, so a quick write may land; filling again, one finally finds no room.
  const std::string block(4096, 'x');
  std::uint64_t landed = 0;
  bool waited = false;
  for (int round = 0; round < 1000 && !waited; ++round) {
    for (;;) {
      auto took = t.pty->write_some(block);
      ASSERT_TRUE(took);
      if (*took == 0) break;
    }
    auto quick = pty_write_now(t, "k");
    if (quick.done) {
      ASSERT_TRUE(*quick.done);
      ++landed;
      continue;
    }
    EXPECT_FALSE(quick.held) << "a single byte is taken whole or not at all";
    waited = true;
  }
  EXPECT_TRUE(waited);
  EXPECT_EQ(t.write_count.load(), landed) << "a write that found no room is not counted";

  t.running = false;
  auto ended = pty_write_now(t, "k");
  ASSERT_TRUE(ended.done);
  ASSERT_FALSE(*ended.done);
  EXPECT_STREQ(ended.done->error().code, "not_running");
  t.pty->signal_session(SIGKILL);
}

TEST(TerminalIdle, NeedsOutputQuietAndNoPendingInput) {
  auto quiet = Clock::now() - 4s;
  AgentTerminal t;
  t.output.last_output = quiet;
  EXPECT_FALSE(terminal_is_idle(t)) << "no output yet, however long ago the start was";
  t.output.has_output = true;
  EXPECT_TRUE(terminal_is_idle(t));
  t.output.last_output = Clock::now() - 2s;
  EXPECT_FALSE(terminal_is_idle(t)) << "output 2 s ago";
  t.output.last_output = quiet;
  t.unsent_input = true;
  EXPECT_FALSE(terminal_is_idle(t)) << "typed but not submitted";
  t.unsent_input = false;
  t.last_input = Clock::now() - 1s;
  EXPECT_FALSE(terminal_is_idle(t)) << "input 1 s ago";
  t.last_input = quiet;
  EXPECT_TRUE(terminal_is_idle(t));
  t.running = false;
  EXPECT_FALSE(terminal_is_idle(t));
}

TEST(AnsiStrip, RemovesEscapeSequences) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\x1b[1;31mred\x1b[0m b", "ared b"},
      {"\x1b]0;title\x07"
       "after",
       "after"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b]unterminated", ""},
      {"x\x1b[12", "x"},
      {"a\x1b"
       "7b",
       "ab"},
      {"a\x1b", "a"},
      {"\x1b[?2004h\xE2\x9D\xAF Yes", "\xE2\x9D\xAF Yes"},
      {"a\x1b\xC3\xA9z", "az"},
  };
  for (const auto& c : cases) EXPECT_EQ(ansi_strip(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(BytesRfind8, FindsTheLastWholePattern) {
  EXPECT_EQ(bytes_rfind8("\x1b[?2004h..\x1b[?2004h", "\x1b[?2004h"), 10u);
  EXPECT_EQ(bytes_rfind8("\x1b[?2004h", "\x1b[?2004h"), 0u);
  EXPECT_FALSE(bytes_rfind8("\x1b[?2004", "\x1b[?2004h"));
  EXPECT_FALSE(bytes_rfind8("", "\x1b[?2004h"));
}

TEST_F(TerminalTest, BracketedPasteFollowsTheLastSwitchInEachChunk) {
  auto rec = std::make_shared<Recorder>();
  // Each step prints one chunk (one write of a program that buffers its output) and waits for a line.
  auto t = start(
      "stty -echo; P=/usr/bin/printf; $P 'A\\033[?2004hB'; read x; $P 'C\\033[?2004h\\033[?2004lD'; read x; "
      "$P 'E\\033[?2004l\\033[?2004hF'; read x; $P 'G'; read x; $P 'H\\033[?2004lI'; read x",
      rec);
  ASSERT_TRUE(t);
  struct Step {
    std::string marker;
    bool paste;
  };
  const Step steps[] = {{"B", true}, {"D", false}, {"F", true}, {"G", true}, {"I", false}};
  for (const auto& s : steps) {
    ASSERT_TRUE(eventually([&] { return rec->has(s.marker); })) << s.marker;
    EXPECT_EQ(t->bracketed_paste.load(), s.paste) << s.marker;
    ASSERT_TRUE(pty_write(*t, "\n"));
  }
}

TEST_F(TerminalTest, OffsetsRunFromZeroWithoutGapsAndJoinASnapshot) {
  auto rec = std::make_shared<Recorder>();
  auto t = start("stty -echo; seq 1 3000; read x; seq 3001 6000; read x", rec);
  ASSERT_TRUE(t);
  ASSERT_TRUE(eventually([&] { return rec->has("3000\r\n"); }));
  auto snap = output_ring_snapshot(*t);
  ASSERT_TRUE(pty_write(*t, "\n"));
  ASSERT_TRUE(eventually([&] { return rec->has("6000\r\n"); }));

  std::lock_guard lock(rec->mu);
  std::uint64_t next = 0;
  std::string joined = snap.bytes;
  for (const auto& [at, bytes] : rec->chunks) {
    EXPECT_EQ(at, next);
    next += bytes.size();
    if (at >= snap.total) joined += bytes;
  }
  EXPECT_EQ(joined, rec->all);
  EXPECT_EQ(snap.bytes, rec->all.substr(0, snap.total));
  EXPECT_EQ(rec->changes.load(), 1);
}

TEST_F(TerminalTest, TheBufferKeepsTheLastMebibyte) {
  auto rec = std::make_shared<Recorder>();
  auto t = start("stty -echo; head -c 1048576 /dev/zero | tr '\\000' a; read x; printf b; read x", rec);
  ASSERT_TRUE(t);
  ASSERT_TRUE(eventually([&] { return output_ring_snapshot(*t).total == 1048576; }));
  auto full = output_ring_snapshot(*t);
  EXPECT_EQ(full.bytes, std::string(1048576, 'a'));
  ASSERT_TRUE(pty_write(*t, "\n"));
  ASSERT_TRUE(eventually([&] { return output_ring_snapshot(*t).total == 1048577; }));
  auto more = output_ring_snapshot(*t);
  EXPECT_EQ(more.bytes, std::string(1048575, 'a') + "b");
}

TEST_F(TerminalTest, ScrollbackIsRewrittenPastFourMebibytes) {
  auto rec = std::make_shared<Recorder>();
  auto t = start("stty -echo; head -c 4194304 /dev/zero | tr '\\000' a; read x; printf b; read x; printf c; read x",
                 rec, "codex", true);
  ASSERT_TRUE(t);
  auto size = [&] {
    std::error_code ec;
    auto n = fs::file_size(log_path(), ec);
    return ec ? std::uintmax_t(0) : n;
  };
  ASSERT_TRUE(eventually([&] { return size() == 4194304; }, 20s)) << size();
  ASSERT_TRUE(pty_write(*t, "\n"));
  ASSERT_TRUE(eventually([&] { return size() == 1048576; })) << size();
  EXPECT_EQ(testing::read_all(log_path()), std::string(1048575, 'a') + "b");
  ASSERT_TRUE(pty_write(*t, "\n"));
  ASSERT_TRUE(eventually([&] { return size() == 1048577; })) << size();
  EXPECT_EQ(testing::read_all(log_path()), std::string(1048575, 'a') + "bc");
}

TEST_F(TerminalTest, ExitsReportCodeSuccessAndWhetherTheAppEndedIt) {
  struct Case {
    std::string script;
    bool stop;
    std::optional<std::uint32_t> code;
    bool success, by_app;
  };
  const Case cases[] = {
      {"echo hi; exit 0", false, 0u, true, false},
      {"echo hi; exit 3", false, 3u, false, false},
      {"echo hi; kill -KILL $$", false, std::nullopt, false, false},
      {"echo hi; exec sleep 1000", true, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    auto rec = std::make_shared<Recorder>();
    auto t = start(c.script, rec);
    ASSERT_TRUE(t);
    if (c.stop) {
      ASSERT_TRUE(eventually([&] { return rec->has("hi"); }));
      t->stop_requested = true;
    }
    ASSERT_TRUE(eventually([&] { return rec->ended().has_value(); })) << c.script;
    auto e = *rec->ended();
    EXPECT_EQ(e.code, c.code) << c.script;
    EXPECT_EQ(e.success, c.success) << c.script;
    EXPECT_EQ(e.by_app, c.by_app) << c.script;
    EXPECT_FALSE(t->running.load());
    EXPECT_EQ(rec->at_exit.substr(0, 2), "hi") << "the last output comes before the end";
    auto w = pty_write(*t, "x");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().code, "not_running");
  }
}

TEST_F(TerminalTest, ARefusedResumeIsReportedWithTheEnd) {
  const std::string id = "0b6c1f3e-5a7d-4c2b-9e8f-1a2b3c4d5e6f";
  struct Case {
    std::string script;
    bool resumed;
    bool missing;
  };
  const Case cases[] = {
      {"echo \"No conversation found with session ID: " + id + "\"; exit 1", true, true},
      // Coloured, wrapped by the terminal, the id in capitals.
      {"printf '\\033[31mNo conversation found\\r\\nwith session ID: 0B6C1F3E-5A7D-4C2B-9E8F-1A2B3C4D5E6F\\033[0m'; "
       "exit 1",
       true, true},
      {"echo 'No conversation found with session ID: 11111111-2222-4333-8444-555555555555'; exit 1", true, false},
      {"echo 'resumed'; exit 0", true, false},
      {"echo \"No conversation found with session ID: " + id + "\"; exit 1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto rec = std::make_shared<Recorder>();
    TerminalLaunch l;
    l.kind = "claude";
    l.program = "/bin/sh";
    l.args = {"-c", c.script};
    l.env = {{"PATH", "/usr/bin:/bin"}};
    l.cwd = dir.path();
    if (c.resumed) l.resumed_conversation = id;
    auto t = terminal_start(l, rec);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_TRUE(eventually([&] { return rec->ended().has_value(); }));
    EXPECT_EQ(rec->ended()->missing_conversation, c.missing ? std::optional<std::string>(id) : std::nullopt);
  }
}

// The descriptors this process holds that name the given kind of file.
int open_descriptors_of(std::string_view target) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto to = fs::read_symlink(e.path(), ec);
    if (!ec && to.string().find(target) != std::string::npos) ++n;
  }
  return n;
}

TEST_F(TerminalTest, AnEndedTerminalGivesBackItsDescriptorsAndKeepsItsOutput) {
  const int terminals = open_descriptors_of("ptmx");
  const int wakes = open_descriptors_of("eventfd");
  auto rec = std::make_shared<Recorder>();
  auto t = start("echo bye; exec sleep 1000", rec);
  ASSERT_TRUE(t);
  ASSERT_TRUE(eventually([&] { return rec->has("bye"); }));
  EXPECT_EQ(open_descriptors_of("ptmx"), terminals + 1);
  EXPECT_EQ(open_descriptors_of("eventfd"), wakes + 1);

  // Ended but still held, as a session's table holds it until the agent starts again or goes.
  t->stop_requested = true;
  ASSERT_TRUE(eventually([&] { return t->exit_reported.load(); }));
  EXPECT_TRUE(
      eventually([&] { return open_descriptors_of("ptmx") == terminals && open_descriptors_of("eventfd") == wakes; }));
  EXPECT_EQ(output_ring_snapshot(*t).bytes.substr(0, 3), "bye");
  EXPECT_EQ(std::string(pty_write(*t, "x").error().code), "not_running");
  EXPECT_TRUE(terminal_resize(*t, 80, 24));
}

TEST_F(TerminalTest, StopEndsTheWholeGroupBeforeRunningClears) {
  auto rec = std::make_shared<Recorder>();
  auto t = start("sh -c 'trap \"\" HUP TERM; echo child $$; exec sleep 1000' & wait", rec);
  ASSERT_TRUE(t);
  ASSERT_TRUE(eventually([&] { return rec->has("child "); }));
  std::string text = rec->text();
  pid_t child = static_cast<pid_t>(std::stol(text.substr(text.find("child ") + 6)));
  ASSERT_TRUE(process_running(child));

  auto asked = Clock::now();
  t->stop_requested = true;
  ASSERT_TRUE(eventually([&] { return !t->running.load(); }));
  auto took = Clock::now() - asked;
  EXPECT_FALSE(process_running(child)) << "the child that ignores SIGHUP and SIGTERM went with the agent";
  EXPECT_GE(took, terminal_timings().kill_grace);
  ASSERT_TRUE(rec->ended());
  EXPECT_TRUE(rec->ended()->by_app);
}

TEST_F(TerminalTest, AProgramThatEndsTakesWhatItLeftInItsTerminalAlong) {
  auto rec = std::make_shared<Recorder>();
  auto t = start("sh -c 'trap \"\" HUP; echo child $$; exec sleep 1000' & sleep 0.2; exit 4", rec);
  ASSERT_TRUE(t);
  ASSERT_TRUE(eventually([&] { return rec->has("child "); }));
  std::string text = rec->text();
  pid_t child = static_cast<pid_t>(std::stol(text.substr(text.find("child ") + 6)));
  ASSERT_TRUE(eventually([&] { return rec->ended().has_value(); }));
  EXPECT_FALSE(process_running(child));
  EXPECT_EQ(rec->ended()->code, 4u);
  EXPECT_FALSE(rec->ended()->by_app);
}

TEST_F(TerminalTest, SizesAreRaisedAndResizeReachesTheProgram) {
  auto rec = std::make_shared<Recorder>();
  TerminalLaunch l;
  l.kind = "codex";
  l.program = "/bin/sh";
  l.args = {"-c", "stty -echo; stty size; read x; stty size; read x"};
  l.env = {{"PATH", "/usr/bin:/bin"}};
  l.cwd = dir.path();
  l.cols = 10;
  l.rows = 1;
  auto t = terminal_start(l, rec);
  ASSERT_TRUE(t);
  ASSERT_TRUE(eventually([&] { return rec->has("2 20\r\n"); }));
  ASSERT_TRUE(terminal_resize(**t, 0, 0));
  ASSERT_TRUE(terminal_resize(**t, 90, 40));
  ASSERT_TRUE(pty_write(**t, "\n"));
  ASSERT_TRUE(eventually([&] { return rec->has("40 90\r\n"); }));
  (*t)->stop_requested = true;
  ASSERT_TRUE(eventually([&] { return !(*t)->running.load(); }));
  EXPECT_TRUE(terminal_resize(**t, 50, 50)) << "nothing to do once it has ended";
}

TEST_F(TerminalTest, TheEnvironmentIsOursWithTheLaunchPairsOnTop) {
  auto rec = std::make_shared<Recorder>();
  ::setenv("ORVANTA_TERMINAL_TEST_KEEP", "kept", 1);
  TerminalLaunch l;
  l.kind = "codex";
  l.program = "/bin/sh";
  l.args = {"-c", "echo \"[$ORVANTA_TERMINAL_TEST_KEEP][$TERM][$(pwd)]\""};
  l.env = {{"TERM", "xterm-256color"}, {"PATH", "/usr/bin:/bin"}};
  l.cwd = dir.path();
  auto t = terminal_start(l, rec);
  ::unsetenv("ORVANTA_TERMINAL_TEST_KEEP");
  ASSERT_TRUE(t);
  ASSERT_TRUE(eventually([&] { return rec->ended().has_value(); }));
  EXPECT_TRUE(rec->has("[kept][xterm-256color][" + fs::canonical(dir.path()).string() + "]")) << rec->text();
}

TEST_F(TerminalTest, AMissingProgramFailsWithIo) {
  TerminalLaunch l;
  l.kind = "codex";
  l.program = dir.path() / "missing";
  l.cwd = dir.path();
  auto t = terminal_start(l, std::make_shared<Recorder>());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, "io");
}

// The fake prompt prints its screen, then shows the bytes it receives as hexadecimal.
std::string trust_prompt_script(const std::string& screen, int answer_bytes) {
  return "stty raw -echo; printf '" + screen +
         "'; sleep 0.3; printf 'READY'; dd bs=1 count=" + std::to_string(answer_bytes) +
         " 2>/dev/null | od -An -tx1; read x";
}

TEST_F(TerminalTest, TheFolderTrustPromptIsAnsweredInBothLayouts) {
  struct Case {
    std::string screen;
    int bytes;
    std::string keys;
    std::uint64_t writes;
  };
  const Case cases[] = {
      // The selection mark before the trust option: Enter.
      {"Do you trust the files in this folder?\\r\\n\\033[36m\\342\\235\\257 Yes, I trust\\r\\n this "
       "folder\\033[0m\\r\\n  No, exit\\r\\n",
       1, "0d", 1},
      // The mark before "No, exit" just above the trust option: cursor down, then Enter.
      {"Quick safety check\\r\\n \\342\\235\\257 No, exit\\r\\n   Yes, I trust this folder\\r\\n", 4, "1b 5b 42 0d", 2},
  };
  for (const auto& c : cases) {
    auto rec = std::make_shared<Recorder>();
    auto t = start(trust_prompt_script(c.screen, c.bytes), rec, "claude");
    ASSERT_TRUE(t);
    ASSERT_TRUE(eventually([&] { return rec->has(c.keys); })) << c.keys << "\n" << rec->text();
    EXPECT_EQ(t->write_count.load(), c.writes);
  }
}

TEST_F(TerminalTest, TheTrustPromptIsLeftAloneForOtherKindsAndAfterTheWatch) {
  const std::string screen = "\\342\\235\\257 Yes, I trust this folder\\r\\n";
  struct Case {
    std::string kind;
    std::string delay;
  };
  terminal_timings().trust_watch = 300ms;
  for (const auto& c : {Case{"codex", "0"}, Case{"claude", "0.6"}}) {
    auto rec = std::make_shared<Recorder>();
    auto t = start("sleep " + c.delay + "; " + trust_prompt_script(screen, 1), rec, c.kind);
    ASSERT_TRUE(t);
    ASSERT_TRUE(eventually([&] { return rec->has("READY"); }));
    // An answer would have been typed under the typing lock while the program paused; ours
    // comes after it.
    {
      std::lock_guard typing(t->typing_mu);
      ASSERT_TRUE(pty_write(*t, "z"));
    }
    ASSERT_TRUE(eventually([&] { return rec->has("7a"); })) << c.kind << "\n" << rec->text();
    EXPECT_EQ(t->write_count.load(), 1u) << c.kind;
  }
}

TEST_F(TerminalTest, TheTrustAnswerIsGivenOnce) {
  auto rec = std::make_shared<Recorder>();
  const std::string screen = "\\342\\235\\257 Yes, I trust this folder\\r\\n";
  auto t = start("stty raw -echo; printf '" + screen + "'; dd bs=1 count=1 2>/dev/null | od -An -tx1; printf '" +
                     screen + "'; sleep 0.3; printf 'AGAIN'; dd bs=1 count=1 2>/dev/null | od -An -tx1; read x",
                 rec, "claude");
  ASSERT_TRUE(t);
  ASSERT_TRUE(eventually([&] { return rec->has("AGAIN"); }));
  {
    std::lock_guard typing(t->typing_mu);
    ASSERT_TRUE(pty_write(*t, "z"));
  }
  ASSERT_TRUE(eventually([&] { return rec->has("7a"); })) << rec->text();
  EXPECT_EQ(t->write_count.load(), 2u);
}

TEST_F(TerminalTest, OutputThatIsNotUtf8PassesUnchanged) {
  auto rec = std::make_shared<Recorder>();
  auto t = start("stty raw -echo; printf '\\377\\376\\000\\300x'", rec);
  ASSERT_TRUE(t);
  ASSERT_TRUE(eventually([&] { return rec->ended().has_value(); }));
  EXPECT_EQ(rec->text(), std::string("\xff\xfe\0\xc0x", 5));
}

// Reports slowly, as a busy page connection would: the reading runs ahead of the reports.
struct SlowRecorder : Recorder {
  void output(std::uint64_t at, std::string_view bytes) override {
    std::this_thread::sleep_for(1ms);
    Recorder::output(at, bytes);
  }
};

TEST_F(TerminalTest, AFloodOutrunningItsReportsArrivesWholeInOrderBeforeTheEnd) {
  auto rec = std::make_shared<SlowRecorder>();
  // 2.7 MB of numbered lines, then the program ends at once.
  auto t = start("stty -echo; seq 1 400000; printf END", rec, "codex", true);
  ASSERT_TRUE(t);
  ASSERT_TRUE(eventually([&] { return rec->ended().has_value(); }, 60s));
  std::string expected;
  for (int i = 1; i <= 400000; ++i) expected += std::to_string(i) + "\r\n";
  expected += "END";
  std::lock_guard lock(rec->mu);
  EXPECT_EQ(rec->all.size(), expected.size());
  EXPECT_TRUE(rec->all == expected);
  EXPECT_TRUE(rec->at_exit == expected);  // every report came before the end's
  std::uint64_t next = 0;
  for (const auto& [at, bytes] : rec->chunks) {
    EXPECT_EQ(at, next);
    EXPECT_LE(bytes.size(), kReportChunkBytes);
    next += bytes.size();
  }
  EXPECT_EQ(output_ring_snapshot(*t).total, expected.size());
  EXPECT_TRUE(testing::read_all(log_path()) == expected);
}

TEST_F(TerminalTest, StreamingOutputIsReportedInFullReports) {
  // Every report after the first counts as streaming and waits as long as it takes to fill.
  terminal_timings().output_streaming_gap = std::chrono::hours(1);
  terminal_timings().output_coalesce_wait = std::chrono::hours(1);
  auto rec = std::make_shared<Recorder>();
  auto t = start("stty -echo; seq 1 400000; printf END", rec);
  ASSERT_TRUE(t);
  // The program's end releases the last report, which is short.
  ASSERT_TRUE(eventually([&] { return rec->ended().has_value(); }, 60s));
  std::lock_guard lock(rec->mu);
  EXPECT_TRUE(rec->all.ends_with("399999\r\n400000\r\nEND"));
  std::uint64_t next = 0;
  for (const auto& [at, bytes] : rec->chunks) {
    EXPECT_EQ(at, next);
    next += bytes.size();
    EXPECT_LE(bytes.size(), kReportChunkBytes);
  }
  EXPECT_EQ(next, rec->all.size());
  // Once streaming, a report ends only where the next read doesn't fit; a few small ones may
  // come first, before the output counts as streaming.
  EXPECT_LE(rec->chunks.size(), rec->all.size() / (kReportChunkBytes - kReadChunkBytes) + 4);
}

TEST_F(TerminalTest, OutputAfterAPauseIsReportedAtOnce) {
  const auto gap = 100ms;
  terminal_timings().output_streaming_gap = gap;
  terminal_timings().output_coalesce_wait = std::chrono::hours(1);
  auto rec = std::make_shared<Recorder>();
  auto t = start("stty -echo; printf ONE; read x; printf TWO; read x; printf THREE; read x", rec);
  ASSERT_TRUE(t);
  ASSERT_TRUE(eventually([&] { return rec->has("ONE"); }));
  for (const char* marker : {"TWO", "THREE"}) {
    // A pause longer than the gap: the next output is an echo after quiet, not a stream. The
    // pause is what is tested, and nothing waits on its length: a loaded machine only makes it
    // longer, which changes nothing.
    std::this_thread::sleep_for(gap * 2);
    ASSERT_TRUE(pty_write(*t, "\n"));
    ASSERT_TRUE(eventually([&] { return rec->has(marker); })) << marker;
  }
}

TEST(PtyPayloadText, IsCompactJsonOfThePayloadValue) {
  const std::string bytes_table[] = {"",     "f",     "fo",     "foo",
                                     "foob", "fooba", "foobar", std::string("\xff\0\xfe\x1b[", 5)};
  const char* base64_table[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy", "/wD+G1s="};
  struct Ids {
    std::string session, agent;
  };
  const Ids ids[] = {{"s0123456789ab", "a000001"}, {"s\"q\\\n\u00e9", "a/\x01\x7f"}};
  for (const auto& id : ids)
    for (std::size_t i = 0; i < std::size(bytes_table); ++i) {
      Json value = Json::object();
      value["sessionId"] = id.session;
      value["agentId"] = id.agent;
      value["at"] = std::uint64_t{18446744073709551615u} - i;
      value["data"] = base64_table[i];
      auto text = pty_payload_text(id.session, id.agent, value["at"].get<std::uint64_t>(), bytes_table[i]);
      ASSERT_TRUE(text);
      EXPECT_EQ(Json::parse(*text), value) << i;
      // Compact: the ids' text holds no blank either, so any is the writer's.
      EXPECT_EQ(text->find_first_of(" \t\r\n"), std::string::npos) << *text;
    }
  EXPECT_FALSE(pty_payload_text("s1", "bad \xff", 0, "x"));
}

}  // namespace
}  // namespace orvanta
