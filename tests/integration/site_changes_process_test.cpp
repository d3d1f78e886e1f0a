// Site changes proposed from a session terminal through a real `orvanta --browser`: a terminal
// agent (a script in the place of Codex) reads the audit context and proposes the fixes it wrote
// in its session folder with `orvanta visibility propose`; the page sees the proposal view and the
// change event, reads the review state and one change through /ipc, and dismisses a suggestion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/error.h"
#include "base/sha256.h"
#include "integration/orvanta_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::OrvantaProcess;
using testing::read_all;
using testing::TempDir;

// Runs one scripted session against the app and checks the result from three sides: the files the
// agent's commands print into, the event stream, and answers from /ipc. The site is committed and
// the proposal written before the agent starts, because its script proposes as soon as it runs.
// Events gathers the stream on its own thread, so events sent while the test waits for the script
// are still there to be searched afterwards. A second commit then changes the base, and the same
// change is read again to see it no longer fit.
const fs::path kFakes = fs::path(ORVANTA_TEST_FAKES);

// The events of /ipc/events as (name, payload), collected on a thread of the test's own.
class Events {
 public:
  // The thread starts in the body, not in the initializer list, because it uses mu and got, which
  // are declared after reader and would not exist yet. If the subscription fails, fd is negative,
  // no thread runs, and has() gives up after its 20 seconds.
  Events(int port, const std::string& token) : fd(testing::events_subscribe(port, token)) {
    if (fd >= 0)
      reader = std::thread(
          [this] { testing::read_event_blocks(fd, stopping, [this](std::string_view block) { take(block); }); });
  }
  ~Events() {
    // The order matters: the flag is set first, shutdown then wakes a read that is blocked on the
    // socket, and join waits for the thread to leave. Closing before the join could let the
    // descriptor's number be reused while the thread still reads from it.
    stopping = true;
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    if (fd >= 0) close(fd);
  }
  // Hands back a copy, so callers walk the list without the lock while the reader keeps adding to
  // it.
  std::vector<std::pair<std::string, Json>> seen() {
    std::lock_guard lock(mu);
    return got;
  }
  // Each try searches from the first event collected, so one that arrived before the call counts
  // as well. The order of events is not checked.
  bool has(const std::function<bool(const std::string&, const Json&)>& match) {
    return testing::eventually(
        [&] {
          for (const auto& [name, payload] : seen())
            if (match(name, payload)) return true;
          return false;
        },
        std::chrono::seconds(20));
  }

 private:
  // Splits a block into lines and keeps the event name and the data. For "event: a\ndata: {}" the
  // first newline is at 8, giving the name "a"; the second line starts at 9, has no newline after
  // it, gives "{}" and ends the loop. With several data lines the last one wins.
  void take(std::string_view block) {
    std::string name, data;
    std::size_t at = 0;
    while (at <= block.size()) {
      std::size_t end = block.find('\n', at);
      std::string_view line = block.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      if (line.starts_with("event: ")) name = line.substr(7);
      if (line.starts_with("data: ")) data = line.substr(6);
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    // Blocks without an event name are dropped, whatever data they carry.
    if (name.empty()) return;
    std::lock_guard lock(mu);
    // Parsing without exceptions matters here: a throw on the reader thread would end the whole
    // test program, while bad JSON now becomes a discarded value.
    got.emplace_back(name, Json::parse(data, nullptr, false));
  }

  int fd;
  std::atomic<bool> stopping{false};
  std::thread reader;
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> got;
};

// Builds an id in the UUIDv7 layout, whose first 48 bits are the time in milliseconds: the upper
// 32 bits fill the first group and the lower 16 the second. A time of 0x01956106f200 gives
// "01956106-f200-7abc-8def-0123456789ab". The time is one second back, so it does not lie ahead of
// the clock when the app reads the id.
std::string snapshot_now() {
  const std::uint64_t ms = unix_now_ms() - 1000;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08llx-%04llx-7abc-8def-0123456789ab", static_cast<unsigned long long>(ms >> 16),
                static_cast<unsigned long long>(ms & 0xffff));
  return buf;
}

// The unnamed stream closes at the end of its statement, so the bytes are written out before put
// returns. An existing file is replaced, which the later edit of index.html relies on.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(SiteChangesProcess, AnAgentProposesAndThePageReviews) {
  TempDir tmp;
  // Symlinks are resolved up front, as the paths built from root are later compared as plain
  // strings with those the app reports.
  const fs::path root = fs::canonical(tmp.path());
  const fs::path home = root / "home";
  const fs::path out = root / "agent-out";
  const fs::path site = root / "site";
  const std::string old_index = "<html><head><title>Acme</title></head></html>\n";
  put(site / "index.html", old_index);
  // The identity is passed on the command line, so commits work on a machine with no git user set.
  // The result is the shell's status, 0 for success.
  auto git = [&](const std::string& args) {
    return std::system(
        ("git -C '" + site.string() + "' -c user.name=t -c user.email=t@t " + args + " >/dev/null 2>&1").c_str());
  };
  ASSERT_EQ(git("init -q"), 0);
  ASSERT_EQ(git("add index.html"), 0);
  ASSERT_EQ(git("commit -qm first"), 0);

  fs::create_directories(home / ".local" / "bin");
  const fs::path agent = home / ".local" / "bin" / "codex";
  // A version query exits before anything is proposed. In a normal run, "exit=[" is appended only
  // after propose has ended, so it marks a complete file and carries the command's status. The
  // final sleep keeps the agent's process alive while the test looks at the session.
  std::ofstream(agent) << "#!/bin/sh\n"
                          "[ \"$1\" = --version ] && { echo 'codex-cli 1.0.0'; exit 0; }\n"
                          "orvanta visibility context > '"
                       << out.string() << "-ctx' 2>&1\n"
                       << "orvanta visibility propose work/visibility/today/proposal > '" << out.string()
                       << "-1' 2>&1; echo \"exit=[$?]\" >> '" << out.string()
                       << "-1'\n"
                          "exec /bin/sleep 100000\n";
  // A file made by ofstream is not executable until this is set.
  fs::permissions(agent, fs::perms::owner_all);
  fs::create_directories(root / "shell");
  fs::create_symlink(kFakes / "agents" / "login-shell", root / "shell" / "login-shell");

  OrvantaProcess app(root / "data", ORVANTA_EXE, {"--browser"},
                     {{"HOME", home.string()}, {"SHELL", (root / "shell" / "login-shell").string()}});
  ASSERT_TRUE(app.ready()) << app.stdout_line() << app.stderr_text();
  // Subscribed before the session and the agent exist, so the events of the proposal can't come
  // too early to be seen.
  Events events(app.port(), app.token());
  auto ok = [&](const std::string& cmd, const Json& args) { return testing::ipc_ok(app, cmd, args); };

  Json config = ok("visibility_config_set", {{"projectId", "p1"}, {"automationId", nullptr}, {"siteFolder", site}});
  ASSERT_EQ(config["siteFolder"], site.string());
  Json session = ok("session_create", {{"userId", "u1"},
                                       {"project", {{"id", "p1"}, {"name", "Acme"}, {"website", "https://acme.test"}}},
                                       {"name", "Audit"},
                                       {"apiUrl", "http://127.0.0.1:8780"}});
  ASSERT_TRUE(session["id"].is_string()) << session.dump();
  const std::string sid = session["id"];
  const fs::path dir = session["dir"].get<std::string>();

  // What the agent wrote before proposing: the manifest and the whole new file.
  const std::string snapshot = snapshot_now();
  const std::string new_index = "<html><head><title>Acme shoes for runners</title></head></html>\n";
  const fs::path proposal = dir / "work" / "visibility" / "today" / "proposal";
  put(proposal / "files" / "index.html", new_index);
  // The content path is relative to the proposal folder, and baseSha256 is the hash of the
  // committed index.html, which ties the change to that exact text.
  put(proposal / "proposal.json", Json{{"v", 1},
                                       {"projectId", "p1"},
                                       {"snapshotId", snapshot},
                                       {"changes",
                                        {{{"id", "home-title"},
                                          {"checkIds", {"seo.title.length"}},
                                          {"title", "A longer home page title"},
                                          {"summary", "Search results say what Acme sells."},
                                          {"why", "Short titles waste the place search results give them."},
                                          {"what", "Replaces the title of index.html."},
                                          {"impact", "medium"},
                                          {"points", 3},
                                          {"op", "modify"},
                                          {"file", "index.html"},
                                          {"baseSha256", sha256_hex(old_index).value()},
                                          {"content", "files/index.html"}}}}}
                                      .dump());

  Json started = ok("agent_start", {{"sessionId", sid}, {"req", {{"kind", "codex"}}}});
  ASSERT_TRUE(started["id"].is_string()) << started.dump();
  const std::string aid = started["id"];
  // Waits for the marker rather than for the file, since the shell creates the file before propose
  // has printed anything. The context file is complete by then too, as its command ran first.
  ASSERT_TRUE(testing::eventually([&] { return read_all(out.string() + "-1").find("exit=[") != std::string::npos; },
                                  std::chrono::seconds(60)))
      << read_all(dir / ".orvanta" / "scrollback" / (aid + ".log")) << app.stderr_text();

  const std::string context = read_all(out.string() + "-ctx");
  EXPECT_NE(context.find(site.string()), std::string::npos) << context;
  const std::string proposed = read_all(out.string() + "-1");
  EXPECT_NE(proposed.find("Proposed 1 change in the orvanta panel."), std::string::npos) << proposed;
  EXPECT_NE(proposed.find("exit=[0]"), std::string::npos) << proposed;

  // The page sees the view made and hears that the project's Visibility files changed.
  EXPECT_TRUE(events.has([&](const std::string& name, const Json& p) {
    // The name and reason are tested first, so the view is looked up only in events that announce
    // a created one.
    return name == "session://panel" && p.value("reason", "") == "created" &&
           p["view"].value("kind", "") == "visibility" && p["view"].value("name", "") == "visibility-" + snapshot;
  }));
  EXPECT_TRUE(events.has([](const std::string& name, const Json& p) {
    return name == "visibility://changed" && p == Json{{"projectId", "p1"}};
  }));
  Json record = Json::parse(read_all(dir / ".orvanta" / "session.json"), nullptr, false);
  ASSERT_EQ(record["views"].size(), 1u) << record.dump();
  EXPECT_EQ(record["views"][0]["agentId"], aid);
  EXPECT_EQ(record["views"][0]["visibility"]["pending"], 1);
  EXPECT_EQ(record["views"][0]["visibility"]["siteUrl"], "https://acme.test");

  // The review: the change fits the latest commit, and one change shows the committed base.
  Json state = ok("visibility_state", {{"projectId", "p1"}});
  EXPECT_EQ(state["folder"]["git"], true);
  EXPECT_EQ(state["pending"], 1);
  ASSERT_EQ(state["proposals"].size(), 1u) << state.dump();
  // A reference into state, so state must stay unchanged while review is in use; the later answer
  // goes into a variable of its own.
  const Json& review = state["proposals"][0];
  EXPECT_EQ(review["snapshotId"], snapshot);
  EXPECT_EQ(review["sessionId"], sid);
  EXPECT_EQ(review["sameFolder"], true);
  EXPECT_EQ(review["changes"][0]["fits"], true) << review.dump();
  Json change = ok("visibility_change", {{"projectId", "p1"}, {"snapshotId", snapshot}, {"changeId", "home-title"}});
  EXPECT_EQ(change["base"], old_index);
  EXPECT_EQ(change["baseSource"], "head");
  EXPECT_EQ(change["content"], new_index);
  // Both answers must give the same digest for the proposal, whether it is listed whole or one
  // change is opened.
  EXPECT_EQ(change["digest"], review["digest"]);
  auto missing = testing::ipc_call(app, "visibility_change",
                                   {{"projectId", "p1"}, {"snapshotId", snapshot}, {"changeId", "nope"}});
  EXPECT_EQ(missing.status, 400);
  EXPECT_NE(missing.body.find("That change isn’t in this audit’s proposal."), std::string::npos) << missing.body;

  // A commit of the person's own moves the base: the change no longer fits and shows no base.
  put(site / "index.html", "<html>edited</html>\n");
  // The -a stages the tracked file, so both the working copy and HEAD now hold text whose hash
  // differs from baseSha256.
  ASSERT_EQ(git("commit -qam second"), 0);
  Json after = ok("visibility_state", {{"projectId", "p1"}});
  EXPECT_EQ(after["proposals"][0]["changes"][0]["fits"], false);
  EXPECT_TRUE(
      ok("visibility_change", {{"projectId", "p1"}, {"snapshotId", snapshot}, {"changeId", "home-title"}})["base"]
          .is_null());

  Json dismissed = ok("visibility_dismiss", {{"projectId", "p1"}, {"key", "seo.og"}});
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(dismissed, (Json{{"dismissed", {"seo.og"}}}));
  EXPECT_EQ(ok("visibility_state", {{"projectId", "p1"}})["dismissed"], Json::array({"seo.og"}));
}

}  // namespace
}  // namespace orvanta
