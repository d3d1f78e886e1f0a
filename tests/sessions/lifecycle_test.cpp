// Creating, listing, opening, renaming, closing and discarding sessions, with their events and
// what they leave on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "sessions/agents/agent_commands.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/session_commands.h"
#include "sessions/session_fixtures.h"
#include "sessions/store/list.h"
#include "sessions/store/saved.h"
#include "sessions/store/store.h"
#include "support/eventually.h"

namespace orvanta {

// How many wait for a close, which no operation tells: the tests below watch a command wait.
struct StoreLockProbe {
  // Takes the store lock for the read, so the tests can poll the count with `eventually` while
  // other threads start or end a wait.
  static std::size_t waiters(SessionRuntime& rt) {
    std::lock_guard lock(rt.store_mu);
    return rt.close_waiters;
  }
};

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::http_raw;
using testing::HttpAnswer;
using testing::read_all;
using testing::RecordingSink;
using testing::TempFolder;
using testing::write_all;

// A loopback address, which is what lets plain http through the URL check; CreateRefusals shows
// the same scheme refused for another host.
constexpr const char* kApi = "http://127.0.0.1:8780";

// Gives a test a fresh runtime over an empty temporary data folder and a sink that records the
// events. Assertions look at three places that can disagree: the value a command returned, the
// record on disk (`stored`) and the recorded events (`event_reasons`).
class Lifecycle : public ::testing::Test {
 protected:
  // The skills folder is made but left empty, and has to be set before the first session is
  // created. Tests that build a further runtime for the same data repeat that call themselves.
  void SetUp() override {
    sink = std::make_shared<RecordingSink>();
    rt = SessionRuntime::create(tmp.path() / "data", sink, nullptr);
    fs::create_directories(tmp.path() / "skills");
    rt->set_builtin_skills(tmp.path() / "skills");
    project.id = "p1";
    project.name = "Acme";
  }
  // Closes whatever a test left open, while the temporary folder still exists. It covers `rt`
  // only: a test that opens sessions in a second runtime closes them itself.
  void TearDown() override { sessions_close_all(rt); }

  // Creates a session for user u1 in the fixture's project. On failure it records the error and
  // returns an empty id instead of stopping the test; one test below uses that emptiness as its
  // success check.
  std::string create(const std::string& name = "First") {
    auto snap = session_create(rt, "u1", project, name, kApi);
    EXPECT_TRUE(snap.has_value()) << (snap ? "" : snap.error().message);
    return snap ? (*snap)["id"].get<std::string>() : std::string();
  }
  // Only builds the path, so it also serves for sessions that are closed, discarded or opened by
  // another runtime on the same data folder.
  fs::path folder(const std::string& id) { return tmp.path() / "data" / "sessions" / id; }
  // Reads the record from disk and not from the live session, so a match proves that a change was
  // saved. An unreadable record fails the test but still returns a default one, which lets the
  // remaining checks run.
  SessionMeta stored(const std::string& id) {
    auto m = session_meta_read(folder(id));
    EXPECT_TRUE(m.has_value());
    return m ? *m : SessionMeta{};
  }
  // Turns the events called `name` into "reason:sessionId" strings, in the order they were
  // emitted. It drains the sink: events with other names are dropped too, and a second call
  // reports only what came since.
  std::vector<std::string> event_reasons(const std::string& name) {
    std::vector<std::string> out;
    for (auto& [n, p] : sink->take())
      if (n == name) out.push_back(p["reason"].get<std::string>() + ":" + p["sessionId"].get<std::string>());
    return out;
  }

  // Declared first, so it is destroyed last and the folder outlives the runtime that works in it.
  TempFolder tmp;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
  // Tests copy this and change one field to play another project or a newer description of the
  // same one.
  ProjectInfo project;
};

// An orvanta agent, as far as the session machinery drives it, whose stop lasts until the test
// lets it go: the chat's real bridges stop within their own deadline, too soon to act on
// reliably while they stop.
class HeldAgent final : public OwnAgent {
 public:
  bool alive() const override { return true; }
  bool chat_running() const override { return true; }
  // Notes that the stop was asked for, wakes `wait_asked`, then blocks with no deadline until
  // `release`. If `release` came first the flag is already set and this returns at once.
  void bridge_shutdown() override {
    std::unique_lock lock(mu);
    asked = true;
    cv.notify_all();
    // Waiting lets go of `mu`, without which neither `wait_asked` nor `release` could get in. The
    // predicate also covers spurious wakeups.
    cv.wait(lock, [&] { return released; });
  }
  // Returns true as soon as the stop has been asked for, even if that happened before the call.
  // The limit turns a close that doesn't reach the agent into a failed check instead of a hang.
  bool wait_asked() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 15s, [&] { return asked; });
  }
  // The flag stays set, so this may be called more than once, and before or after the stop begins.
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }

 private:
  // Guards `asked` and `released`; both waits share the one condition variable, hence
  // `notify_all`.
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false;
  bool released = false;
};

// `close()` on a thread of its own, for a session holding a HeldAgent: it stays in the agent's
// stop until `finish()` (or the end of the scope) lets the agent go.
class HeldClose {
 public:
  // Puts the agent into the open session first, then starts the close, then waits until the close
  // is inside the agent's stop. When the constructor returns with `started` true, the session is
  // known to be closing and can't finish yet. If the session isn't open the agent isn't added, so
  // callers assert on `started` before going on.
  HeldClose(const std::shared_ptr<SessionRuntime>& rt, const std::string& id, std::function<void()> close) {
    auto s = session_lookup_open(rt, id);
    EXPECT_TRUE(s.has_value());
    if (s)
      (*s)->own_agent_get_or_add(
          "a0000h1", [](const std::shared_ptr<OwnAgent>&) { return true; }, [&] { return agent; });
    // The thread uses `this`, so the object has to stay where it is until the thread is joined.
    // `done` is set only after the whole close has returned, not when the agent is let go.
    thread = std::thread([this, close = std::move(close)] {
      close();
      done.store(true);
    });
    started = agent->wait_asked();
  }
  // Covers a test that leaves early through a failed ASSERT: without it the close would stay
  // blocked, and destroying a joinable thread ends the process.
  ~HeldClose() { finish(); }
  // The agent has to be let go before the join, or the join would wait for a close that can't end.
  // The `joinable` test makes the destructor's second call harmless.
  void finish() {
    agent->release();
    if (thread.joinable()) thread.join();
  }

  // Shared with the session, which gets this same object from the factory passed to
  // `own_agent_get_or_add`.
  std::shared_ptr<HeldAgent> agent = std::make_shared<HeldAgent>();
  // Atomic because the closing thread writes it while the test's thread reads it.
  std::atomic<bool> done{false};
  bool started = false;  // the close has reached the agent's stop

 private:
  std::thread thread;
};

// Takes one session through its whole life in order, so later steps build on the state left by
// earlier ones. The sink is drained after the steps that emit, which lets the next check name
// exactly the events of its own step.
TEST_F(Lifecycle, CreateListRenameCloseReopenDiscard) {
  auto snap = session_create(rt, "u1", project, "First", kApi);
  ASSERT_TRUE(snap.has_value()) << snap.error().message;
  std::string id = (*snap)["id"];
  EXPECT_TRUE(session_id_valid(id));
  EXPECT_EQ((*snap)["name"], "First");
  EXPECT_EQ((*snap)["dir"], folder(id).string());
  std::string origin = (*snap)["origin"];
  EXPECT_EQ(origin.rfind("http://127.0.0.1:", 0), 0u);
  std::string view_base = (*snap)["viewBase"];
  EXPECT_EQ(view_base.size(), origin.size() + 3 + 32 + 1);
  EXPECT_EQ((*snap)["agents"], Json::array());
  EXPECT_EQ((*snap)["resumable"], Json::array());
  EXPECT_EQ((*snap)["agentAuth"], false);
  // Also empties the sink, so the event list checked after the close holds nothing of the
  // creation.
  EXPECT_EQ(event_reasons("session://session"), std::vector<std::string>{"created:" + id});

  // On disk: the record (state open), the folders, the instructions twice.
  for (const char* p : {".orvanta/session.json", ".orvanta/scrollback", ".orvanta/skills.json", "views", "work",
                        "AGENTS.md", "CLAUDE.md"})
    EXPECT_TRUE(fs::exists(folder(id) / p)) << p;
  EXPECT_EQ(stored(id).state, SessionState::Open);
  // Creating a session leaves its API URL on the runtime, not just on the session.
  EXPECT_EQ(rt->api_url(), std::optional<std::string>(kApi));

  auto listed = sessions_list(rt, "u1", "p1");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ((*listed)["items"].size(), 1u);
  EXPECT_EQ((*listed)["items"][0]["state"], "open");
  EXPECT_EQ((*listed)["dataDir"], (tmp.path() / "data" / "sessions").string());

  // Renaming an open session changes the live record and saves it.
  auto renamed = session_rename(rt, id, "u1", "  Second\tone  ");
  ASSERT_TRUE(renamed.has_value());
  // The outer spaces go and the tab between the words becomes a single space. The returned name
  // and the saved one have to agree.
  EXPECT_EQ((*renamed)["name"], "Second one");
  EXPECT_EQ(stored(id).name, "Second one");

  // Closing: the port stops answering, the record says closed, one event.
  int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  // A 404 is enough here: it shows that something answers on the port. After the close the same
  // request gives status 0, meaning no HTTP answer at all.
  EXPECT_EQ(http_raw(port, "GET", "/x", {"Host: 127.0.0.1:" + std::to_string(port)}).status, 404);
  session_close(rt, id);
  EXPECT_EQ(http_raw(port, "GET", "/x", {"Host: 127.0.0.1:" + std::to_string(port)}).status, 0);
  EXPECT_EQ(stored(id).state, SessionState::Closed);
  EXPECT_EQ(event_reasons("session://session"), std::vector<std::string>{"closed:" + id});
  session_close(rt, id);  // not open: nothing, no event
  EXPECT_TRUE(sink->take().empty());
  // `session_get` serves open sessions only, while the listing below still shows the closed one
  // from its record.
  EXPECT_EQ(session_get(rt, id).error().message, "This session isn't open.");
  listed = sessions_list(rt, "u1", "p1");
  EXPECT_EQ((*listed)["items"][0]["state"], "closed");

  // Renaming a closed session rewrites its file.
  ASSERT_TRUE(session_rename(rt, id, "u1", "Third").has_value());
  EXPECT_EQ(stored(id).name, "Third");

  // Reopening gives a new server and a new key; the record is open again.
  auto again = session_open(rt, id, "u1", project, kApi);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  // Compares the whole address, so a view address handed out before the close is not the one the
  // reopened session uses.
  EXPECT_NE((*again)["viewBase"], view_base);
  EXPECT_EQ(stored(id).state, SessionState::Open);
  EXPECT_TRUE(sink->take().empty());  // opening emits nothing

  // Discarding an open session: closed, then discarded; the folder is gone.
  ASSERT_TRUE(session_discard(rt, id, "u1").has_value());
  // The order matters: the session is closed first, and its discard is announced after that.
  EXPECT_EQ(event_reasons("session://session"), (std::vector<std::string>{"closed:" + id, "discarded:" + id}));
  EXPECT_FALSE(fs::exists(folder(id)));
  // Unlike a second close, which does nothing, a second discard is an error, because there is no
  // folder left to act on.
  auto gone = session_discard(rt, id, "u1");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message, "This session is no longer on this computer.");
}

// Runs bad arguments through `session_create` one at a time, then checks the accepted URLs
// directly with `api_url_check`, which needs no session.
TEST_F(Lifecycle, CreateRefusals) {
  struct Case {
    std::string user, project_id, api;
    const char* message;
  };
  std::string long_ok = "https://" + std::string(2040, 'a');
  const Case cases[] = {
      {"u1", "p1", "ftp://x", "The API URL must be http(s)."},
      {"u1", "p1", "https://", "The API URL must be http(s)."},
      {"u1", "p1", "HTTP://127.0.0.1", "The API URL must be http(s)."},
      {"u1", "p1", long_ok + "a", "The API URL must be http(s)."},
      // Tokens travel to this URL: plain http only to this computer.
      {"u1", "p1", "http://api.example.com", "The API URL must use https unless it points at this computer."},
      {"u1", "p1", "http://l", "The API URL must use https unless it points at this computer."},
      {"", "p1", kApi, "A signed-in user and a project are required."},
      {"u1", "", kApi, "A signed-in user and a project are required."},
  };
  // The cases share one runtime, which works because a refused creation leaves nothing behind for
  // the next.
  for (const auto& c : cases) {
    ProjectInfo p = project;
    p.id = c.project_id;
    auto r = session_create(rt, c.user, p, "n", c.api);
    ASSERT_FALSE(r.has_value()) << c.api;
    // The code is a C string, so this compares the text; EXPECT_EQ on two of them would compare
    // pointers.
    EXPECT_STREQ(r.error().code, "usage");
    EXPECT_EQ(r.error().message, c.message) << c.api;
  }
  // Not even the parent folder exists: the arguments are checked before anything is written.
  EXPECT_FALSE(fs::exists(tmp.path() / "data" / "sessions"));
  for (const char* ok : {"https://x", "http://localhost:8780/api", "http://[::1]:1", "http://127.1.2.3"})
    EXPECT_TRUE(api_url_check(*rt, ok).has_value()) << ok;
  EXPECT_TRUE(api_url_check(*rt, long_ok).has_value());
}

TEST_F(Lifecycle, NamesAreCleanedAndCut) {
  auto long_name = std::string(200, 'x');
  std::string a = create(long_name);
  // A name that is too long is cut, not refused: 200 characters become 120.
  EXPECT_EQ(stored(a).name, std::string(120, 'x'));
  std::string b = create("   ");
  EXPECT_EQ(stored(b).name, "   ");
  // Spaces, control characters and nothing at all come to the same once cleaned: no name is left,
  // so the rename is refused.
  for (const char* bad : {"   ", "\x01\x02", ""}) {
    auto r = session_rename(rt, a, "u1", bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "A session needs a name.");
  }
  // The owner is checked before the name.
  auto foreign = session_rename(rt, a, "u2", "");
  EXPECT_EQ(foreign.error().message, "This session belongs to another account or project.");
  // The capital S breaks the form of an id, which is a different refusal from a well-formed id
  // whose folder doesn't exist.
  auto bad_id = session_rename(rt, "S0123456789ab", "u1", "x");
  EXPECT_STREQ(bad_id.error().code, "io");
  EXPECT_EQ(bad_id.error().message, "not a session id");
}

// Opening a session that is already open still checks owner and project. When they match, the
// running session is kept and only its project information is replaced.
TEST_F(Lifecycle, OpenChecksOwnerAndProjectAndReplacesTheProjectOfAnOpenSession) {
  std::string id = create();
  ProjectInfo other = project;
  other.id = "p2";
  EXPECT_EQ(session_open(rt, id, "u1", other, kApi).error().message,
            "This session belongs to another account or project.");
  EXPECT_EQ(session_open(rt, id, "u2", project, kApi).error().message,
            "This session belongs to another account or project.");
  // Taken before the second open, to compare the origins: the same origin shows that the server
  // wasn't restarted.
  auto first = session_get(rt, id);
  ProjectInfo renamed = project;
  renamed.description = "New";
  auto again = session_open(rt, id, "u1", renamed, kApi);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)["origin"], (*first)["origin"]);
  auto s = session_lookup_open(rt, id);
  // Read from the live session, since the returned snapshot alone wouldn't show that later work
  // sees the new description.
  EXPECT_EQ(session_project_info(**s).description, "New");
  EXPECT_EQ(session_open(rt, "s0123456789ab", "u1", project, kApi).error().message,
            "This session is no longer on this computer.");
}

// Builds by hand the record that a killed desktop would leave, then opens it and checks which
// agents are offered again and what becomes of a half-done image job.
TEST_F(Lifecycle, ReopenAfterAnAbruptEndOffersUnfinishedAgentsAndInterruptsJobs) {
  std::string id = create();
  // The session has to be closed before its file is edited, or the runtime would still hold a live
  // record that differs from the one written here.
  sessions_close_all(rt);
  sink->take();
  SessionMeta m = stored(id);
  m.state = SessionState::Open;  // left by a desktop that ended without closing
  // Builds an agent from the three facts that matter to the resume rule: whether it has a start
  // time, whether an exit was recorded, and whether it was marked as running.
  auto agent = [](const char* id, const char* kind, bool started, bool exited, bool was_running) {
    AgentMeta a;
    a.id = id;
    a.kind = kind;
    a.name = id;
    if (started) a.started_at = 1;
    if (exited) a.last_exit = ExitInfo{0, true, false, 2};
    a.was_running = was_running;
    return a;
  };
  // One agent per rule. a1 started and has no exit, so it is offered; a2 started and exited, so it
  // isn't; a3 has no start but is marked as running, so it is offered; o1 looks like a1 but is an
  // orvanta agent, which is left out of the list and entered in `own_agent_start` instead.
  m.agents = {agent("a1", "claude", true, false, false), agent("a2", "claude", true, true, false),
              agent("a3", "codex", false, false, true), agent("o1", "orvanta", true, false, false)};
  ViewMeta v;
  v.id = "v1";
  v.name = "imgs";
  v.kind = "images";
  ImageJob j;
  j.state = "running";
  j.call_id = "c1";
  // One finished image, one in progress and one not begun: only the first may keep its state on
  // reopening.
  j.items = {ImageItem{"done", "work/1.png", {}}, ImageItem{"working", {}, {}}, ImageItem{"waiting", {}, {}}};
  v.job = j;
  m.views.push_back(v);
  ASSERT_TRUE(session_meta_write(folder(id), m).has_value());

  auto listed = sessions_list(rt, "u1", "p1");
  // The record says open, but this runtime doesn't have the session open, so the listing shows it
  // as quit. The file itself isn't corrected until the session is opened.
  EXPECT_EQ((*listed)["items"][0]["state"], "quit");

  auto snap = session_open(rt, id, "u1", project, kApi);
  ASSERT_TRUE(snap.has_value()) << snap.error().message;
  EXPECT_EQ((*snap)["resumable"], (Json{"a1", "a3"}));
  SessionMeta after = stored(id);
  // The mark has done its work once the list of resumable agents is built. It is cleared on disk
  // as well, so a3 isn't offered again on its account.
  for (const auto& a : after.agents) EXPECT_FALSE(a.was_running) << a.id;
  const ImageJob& job = *after.views[0].job;
  EXPECT_EQ(job.state, "interrupted");
  // The job is ended properly, with an end time and a request to notify, and not just relabelled.
  EXPECT_TRUE(job.notify);
  EXPECT_TRUE(job.ended_at.has_value());
  EXPECT_EQ(job.items[0].state, "done");
  EXPECT_EQ(job.items[1].state, "interrupted");
  EXPECT_EQ(job.items[2].state, "interrupted");
  auto s = session_lookup_open(rt, id);
  // `at` throws if o1 has no entry, so this checks its presence as well as its value.
  EXPECT_EQ((*s)->own_agent_start.at("o1"), 2);

  // Dismissing empties the offer of a session that stays open; for one that isn't open it is
  // refused.
  ASSERT_TRUE(session_dismiss_resume(rt, id).has_value());
  EXPECT_EQ((*session_get(rt, id))["resumable"], Json::array());
  EXPECT_EQ(session_dismiss_resume(rt, "s0123456789ab").error().code, std::string("not_open"));
}

TEST_F(Lifecycle, CloseAllClosesInParallelAndEmitsAfterwards) {
  std::vector<std::string> ids = {create("a"), create("b"), create("c")};
  sink->take();
  sessions_close_all(rt);
  auto reasons = event_reasons("session://session");
  ASSERT_EQ(reasons.size(), 3u);
  for (const auto& id : ids) {
    EXPECT_EQ(stored(id).state, SessionState::Closed);
    // Searches instead of comparing positions, because sessions closed in parallel may be
    // announced in a different order from their creation.
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), "closed:" + id), reasons.end());
  }
  // With nothing open, closing all is a no-op and emits no events.
  sessions_close_all(rt);
  EXPECT_TRUE(sink->take().empty());
}

// Two sessions go through the same exit: one without agents, one with a running terminal. The
// state in each record has to tell them apart, since the next open relies on it.
TEST_F(Lifecycle, ExitRecordsQuitOnlyWhenSomethingRan) {
  std::string quiet = create("quiet");
  std::string busy = create("busy");
  {
    auto s = *session_lookup_open(rt, busy);
    {
      // The recorded agent has no start time, so the only thing that can make it resumable later
      // is the running mark written by the exit.
      s->with_record([&](SessionMeta& meta) {
        AgentMeta a;
        a.id = "t1";
        a.kind = "claude";
        meta.agents.push_back(a);
      });
    }
    // Stands in for a real agent process: it counts as running until asked to stop. The watcher
    // thread holds its own reference, so the terminal stays valid although the thread is detached.
    auto term = std::make_shared<AgentTerminal>();
    term->kind = "claude";
    term->running = true;
    // The agent's exit watcher: ends when asked to stop.
    std::thread([term] {
      while (!term->stop_requested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      term->running = false;
    }).detach();
    // Stored under the id of the recorded agent, which is what ties the running terminal to the
    // record's `was_running`.
    s->terminal_put("t1", term);
  }
  sink->take();
  runtime_close_all_for_exit(rt);
  EXPECT_EQ(stored(quiet).state, SessionState::Closed);
  SessionMeta m = stored(busy);
  EXPECT_EQ(m.state, SessionState::Quit);
  // Records that the agent ran when the exit began, although its terminal has been stopped by now.
  EXPECT_TRUE(m.agents[0].was_running);
  EXPECT_TRUE(rt->open_list().empty());
  // The exit emits nothing.
  for (auto& [name, p] : sink->take()) EXPECT_NE(name, "session://session");
  // The next open offers the agent again.
  auto snap = session_open(rt, busy, "u1", project, kApi);
  EXPECT_EQ((*snap)["resumable"], Json{"t1"});
}

TEST_F(Lifecycle, LateSavesAfterShutdownWriteNothing) {
  std::string id = create();
  // This reference keeps the session object alive after the close, as a late worker thread would.
  auto s = *session_lookup_open(rt, id);
  session_close(rt, id);
  std::string before = read_all(folder(id) / ".orvanta" / "session.json");
  {
    // The record can still be changed in memory and the save reports success, yet nothing reaches
    // the disk. A late caller therefore sees no error, and the closed state on disk isn't
    // overwritten.
    s->with_record([&](SessionMeta& meta) {
      meta.name = "late";
      ASSERT_TRUE(session_save(*s, meta));
    });
  }
  EXPECT_EQ(read_all(folder(id) / ".orvanta" / "session.json"), before);
}

// Edits two closed sessions on disk, adds records that the listing has to leave out, and checks
// order and counts.
TEST_F(Lifecycle, ListingRules) {
  std::string a = create("a");
  std::string b = create("b");
  sessions_close_all(rt);
  // Equal times keep the folder order; a later one comes first.
  SessionMeta ma = stored(a), mb = stored(b);
  // a was created first but gets 100 against 101, so b has to come first.
  ma.last_active_at = 100;
  mb.last_active_at = 101;
  // Only q1 counts as waiting: q2's kind differs by its capital letter and q3 already has an
  // answer. That gives 1 waiting out of 3 views.
  ma.views.push_back(ViewMeta{.id = "q1", .kind = "question"});
  ma.views.push_back(ViewMeta{.id = "q2", .kind = "Question"});
  ma.views.push_back(ViewMeta{.id = "q3", .kind = "question", .answer = Json("x")});
  ASSERT_TRUE(session_meta_write(folder(a), ma).has_value());
  ASSERT_TRUE(session_meta_write(folder(b), mb).has_value());
  // Left out: a newer record, a broken one, a foreign one, a folder that isn't a session id.
  auto bad = [&](const std::string& id, const std::string& text) {
    // Writes raw text and not a record, so that unreadable content can be planted as well.
    write_all(tmp.path() / "data" / "sessions" / id / ".orvanta" / "session.json", text);
  };
  // Relies on the exact spelling in the saved text: `"version": 1` is 12 characters with its
  // space. If the format changed, `find` would return npos and `replace` would throw.
  std::string newer = session_meta_text(mb);
  newer.replace(newer.find("\"version\": 1"), 12, "\"version\": 2");
  bad("s00000000000a", newer);
  bad("s00000000000b", "not json");
  SessionMeta foreign = mb;
  foreign.owner_user_id = "u2";
  bad("s00000000000c", session_meta_text(foreign));
  // The text is the same as b's valid record, so the capital D in the folder's name is all that
  // keeps it out.
  bad("s00000000000D", session_meta_text(mb));
  auto listed = sessions_list(rt, "u1", "p1");
  ASSERT_TRUE(listed.has_value());
  auto& items = (*listed)["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], b);
  EXPECT_EQ(items[1]["id"], a);
  EXPECT_EQ(items[1]["waiting"], 1);
  EXPECT_EQ(items[1]["views"], 3);
  EXPECT_EQ(items[1]["running"], 0);
  // A user with nothing, and no sessions folder at all.
  EXPECT_EQ((*sessions_list(rt, "u9", "p1"))["items"], Json::array());
  // A data folder that doesn't exist gives an empty list and no error.
  auto empty = SessionRuntime::create(tmp.path() / "nothing", sink, nullptr);
  EXPECT_EQ((*sessions_list(empty, "u1", "p1"))["items"], Json::array());
}

// Follows the sweep through three runtimes on one data folder, since it happens once in each: at
// the first listing, not at the second, and again when a new runtime opens a session.
TEST_F(Lifecycle, TheFirstReadOfTheStoreRemovesLeftoverTemporaryFiles) {
  std::string closed = create("closed");
  sessions_close_all(rt);
  // Left by writes that a killed orvanta never finished, and files of the person's that only look alike.
  const std::vector<fs::path> leftovers = {".orvanta/session.json.tmp", "AGENTS.tmp-0123abcd", "CLAUDE.tmp-fedc4321",
                                           ".orvanta/skills.tmp-89abcdef"};
  // Near misses, one rule each: text after the eight digits, capital hex digits, seven digits
  // instead of eight, an extra suffix, and two names that would match but lie in work/, where the
  // person's own files are kept.
  const std::vector<fs::path> kept = {"notes.tmp-0123abcd.txt", "AGENTS.tmp-0123ABCD",     "AGENTS.tmp-0123abc",
                                      "session.json.tmp.bak",   "work/draft.tmp-0123abcd", "work/session.json.tmp"};
  for (const auto& p : leftovers) write_all(folder(closed) / p, "{\"accessToken\":\"t\"}");
  for (const auto& p : kept) write_all(folder(closed) / p, "mine");

  // A new run of orvanta: a session created before the first listing is open and left alone.
  auto next = SessionRuntime::create(tmp.path() / "data", sink, nullptr);
  next->set_builtin_skills(tmp.path() / "skills");
  auto fresh = session_create(next, "u1", project, "fresh", kApi);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
  std::string open_id = (*fresh)["id"];
  // Looks exactly like a leftover, but belongs to an open session that may be about to rename it
  // into place, so the sweep has to pass this folder by.
  write_all(folder(open_id) / "AGENTS.tmp-00000000", "in flight");

  ASSERT_TRUE(sessions_list(next, "u1", "p1").has_value());
  for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(folder(closed) / p)) << p;
  for (const auto& p : kept) EXPECT_EQ(read_all(folder(closed) / p), "mine") << p;
  EXPECT_TRUE(fs::exists(folder(open_id) / "AGENTS.tmp-00000000"));
  // The real record next to the removed temporary file is untouched and still readable.
  EXPECT_EQ(stored(closed).name, "closed");

  // Only the first read sweeps.
  write_all(folder(closed) / "AGENTS.tmp-11111111", "later");
  ASSERT_TRUE(sessions_list(next, "u1", "p1").has_value());
  EXPECT_TRUE(fs::exists(folder(closed) / "AGENTS.tmp-11111111"));
  // Closes the session that was spared, so that the next runtime finds its temporary file in a
  // closed session.
  sessions_close_all(next);

  // Opening a session is a first read too.
  auto third = SessionRuntime::create(tmp.path() / "data", sink, nullptr);
  third->set_builtin_skills(tmp.path() / "skills");
  ASSERT_TRUE(session_open(third, closed, "u1", project, kApi).has_value());
  EXPECT_FALSE(fs::exists(folder(closed) / "AGENTS.tmp-11111111"));
  // The sweep covers the whole store and not just the session being opened: this file lies in the
  // other session, which no runtime has open any more.
  EXPECT_FALSE(fs::exists(folder(open_id) / "AGENTS.tmp-00000000"));
  sessions_close_all(third);
}

TEST_F(Lifecycle, DetailsCountWhatIsInTheFolder) {
  std::string id = create();
  write_all(folder(id) / "work" / "f.bin", std::string(1000, 'x'));
  fs::create_directories(tmp.path() / "big");
  write_all(tmp.path() / "big" / "huge", std::string(100000, 'x'));
  // The link leads to 100000 bytes outside the session. The size has to stay below that, which
  // shows that links aren't followed.
  fs::create_symlink(tmp.path() / "big", folder(id) / "work" / "link");
  auto d = session_details(rt, id, "u1");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ((*d)["scrollbacks"], 0);
  // More than the 1000 bytes of f.bin, because the record and the instructions are counted too.
  EXPECT_GT((*d)["size"].get<std::uint64_t>(), 1000u);
  EXPECT_LT((*d)["size"].get<std::uint64_t>(), 100000u);
  session_close(rt, id);
  // Without the scrollback folder the count is 0 and not an error.
  fs::remove_all(folder(id) / ".orvanta" / "scrollback");
  auto closed = session_details(rt, id, "u1");
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ((*closed)["scrollbacks"], 0);
  EXPECT_EQ((*closed)["running"], 0);
  EXPECT_EQ(session_details(rt, id, "u2").error().message, "This session belongs to another account or project.");
}

// The form of the id is checked first, then whether the folder exists; both refusals come before
// any program is started.
TEST_F(Lifecycle, RevealRefusals) {
  EXPECT_EQ(session_reveal(rt, "S0123456789ab").error().message, "not a session id");
  EXPECT_EQ(session_reveal(rt, "s0123456789ab").error().message, "This session is no longer on this computer.");
}

// With no file manager on the session bus, reveal opens the session's own folder (not the
// sessions/ folder above it) with the desktop's opener.
TEST_F(Lifecycle, RevealWithoutAFileManagerOpensTheSessionFolder) {
  std::string id = create();
  fs::path opened = tmp.path() / "opened.txt";
  // Copies the value at once, because the pointer from `getenv` may no longer be valid after
  // `setenv`. A variable that isn't set is kept apart from an empty one.
  auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  // Unsets a variable that wasn't there before, instead of leaving it empty.
  auto restore = [](const char* name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  };
  auto old_path = keep("PATH"), old_bus = keep("DBUS_SESSION_BUS_ADDRESS"), old_log = keep("ORVANTA_FAKE_OPENED");
  ::setenv("PATH", (std::string(ORVANTA_TEST_FAKES) + "/opener:" + old_path.value_or("/usr/bin:/bin")).c_str(), 1);
  // A bus address nothing listens on: the file manager's ShowItems call fails at once.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (tmp.path() / "no-bus").string()).c_str(), 1);
  ::setenv("ORVANTA_FAKE_OPENED", opened.c_str(), 1);
  auto shown = session_reveal(rt, id);
  // The environment belongs to the whole test process, so it is put back before the first ASSERT,
  // which could leave the test and hand these values on to later ones.
  restore("PATH", old_path);
  restore("DBUS_SESSION_BUS_ADDRESS", old_bus);
  restore("ORVANTA_FAKE_OPENED", old_log);
  ASSERT_TRUE(shown.has_value()) << shown.error().message;

  // The opener runs as a process of its own, so its file may appear some time after the reveal has
  // returned.
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(opened); })) << "xdg-open was never run";
  EXPECT_EQ(read_all(opened), folder(id).string() + "\n");
}

TEST_F(Lifecycle, DiscardOfAnotherUserKeepsTheSessionOpen) {
  std::string id = create();
  sink->take();
  // The owner is checked before the discard closes anything, so a refusal leaves the session
  // running, its folder in place and the sink empty.
  EXPECT_EQ(session_discard(rt, id, "u2").error().message, "This session belongs to another account or project.");
  EXPECT_TRUE(session_lookup_open(rt, id).has_value());
  EXPECT_TRUE(fs::exists(folder(id)));
  EXPECT_TRUE(sink->take().empty());
}

TEST_F(Lifecycle, AListenerMayAnswerAnEventWithACommandOnTheEmittingThread) {
  // Every event of a session comes after the store lock and the session's locks are let go, so
  // a listener that answers it at once with commands taking those locks gets them done.
  std::string other = create("Other");
  // `event` is the event on which the listener acts; `act` is the command that has to emit it.
  struct Case {
    const char* what;
    const char* event;
    std::function<void(const std::string& id)> act;
  };
  const Case cases[] = {
      {"close", "session://session", [&](const std::string& id) { session_close(rt, id); }},
      {"discard", "session://session", [&](const std::string& id) { EXPECT_TRUE(session_discard(rt, id, "u1")); }},
      {"saved view", "session://panel",
       [&](const std::string& id) {
         (*session_lookup_open(rt, id))->with_record([](SessionMeta& meta) {
           meta.views.push_back(ViewMeta{.id = "v1", .name = "p", .kind = "page", .file = "views/p.html"});
         });
         EXPECT_TRUE(view_saved(rt, id, "u1", SaveReport{"v1", "as1", "T", 1, {}, {}}));
       }},
      {"agent removal", "session://agent",
       [&](const std::string& id) {
         (*session_lookup_open(rt, id))->with_record([](SessionMeta& meta) {
           AgentMeta a;
           a.id = "a0000d1";
           a.kind = "pi";
           a.name = "Pi";
           meta.agents.push_back(a);
         });
         EXPECT_TRUE(agent_remove(rt, id, "a0000d1"));
       }},
      {"close all", "session://session", [&](const std::string&) { sessions_close_all(rt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id = create();
    sink->take();
    // Counts only events with the awaited name. The listener acts on the first one alone, since
    // its own commands may emit events and would otherwise call it again without end.
    std::atomic<int> calls{0};
    // Runs inside the command's emit, on the same thread. A lock still held there would block the
    // commands below for good, so the test would hang instead of failing a check.
    sink->set_on_emit([&](std::string_view name, const Json&) {
      if (name != c.event || calls.fetch_add(1) > 0) return;
      // The store lock, then the session's record lock, then its shutdown lock; the last two
      // answer "not open" once the session has closed.
      EXPECT_TRUE(session_rename(rt, other, "u1", "Renamed"));
      (void)session_details(rt, id, "u1");
      (void)agent_remove(rt, id, "a0000ff");
    });
    c.act(id);
    // The listener refers to `calls` and `c`, which end with this round, so it is taken off before
    // they do.
    sink->set_on_emit(nullptr);
    // Without this, a case whose event didn't come would pass without having tested anything.
    EXPECT_GE(calls.load(), 1);
  }
}

// Goes through the refusals first, then three saves in an open session, the message built for the
// agent, and a last save after the close.
TEST_F(Lifecycle, SavedViewsAreRecordedMarkedAndAnnounced) {
  std::string id = create();
  auto s = *session_lookup_open(rt, id);
  {
    s->with_record([&](SessionMeta& meta) {
      meta.views.push_back(ViewMeta{
          .id = "v1", .name = "page", .title = "Page", .kind = "page", .agent_id = "gone", .file = "views/p.html"});
      // Item indexes start at 0: 0 and 2 are done, 1 has failed. The refusals use 1 for an image
      // without a file and 3 for one past the end.
      ViewMeta imgs{.id = "v2", .name = "set", .title = "Set", .kind = "images", .agent_id = "a"};
      imgs.job = ImageJob{};
      imgs.job->items = {ImageItem{"done", "work/1.png", {}}, ImageItem{"failed", {}, {}},
                         ImageItem{"done", "work/3.png", {}}};
      meta.views.push_back(imgs);
    });
  }
  sink->take();
  struct Case {
    SaveReport report;
    const char* code;
    const char* message;
  };
  // A page must not name an image and an images view must name one; index 0 on the page shows that
  // zero counts as naming one.
  const Case refusals[] = {
      {{"v1", "  ", "t", 1, {}, {}}, "usage", "An asset id is required."},
      {{"v9", "a", "t", 1, {}, {}}, "not_found", "This view is no longer in the session."},
      {{"v1", "a", "t", 1, {}, 0}, "usage", "Name one image of an images view, and only of one."},
      {{"v2", "a", "t", 1, {}, {}}, "usage", "Name one image of an images view, and only of one."},
      {{"v2", "a", "t", 1, {}, 1}, "not_found", "This image isn’t in the view."},
      {{"v2", "a", "t", 1, {}, 3}, "not_found", "This image isn’t in the view."},
  };
  for (const auto& c : refusals) {
    auto r = view_saved(rt, id, "u1", c.report);
    ASSERT_FALSE(r.has_value());
    EXPECT_STREQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  // None of the refused reports left an entry in the record.
  EXPECT_TRUE(stored(id).saved.empty());

  // Tests the cleaning: the spaces around the asset id go, the title is cut from 200 to 120
  // characters, and a blank content id counts as none.
  auto first = view_saved(rt, id, "u1", SaveReport{"v1", " as1 ", std::string(200, 't'), 7, std::string("  "), {}});
  ASSERT_TRUE(first.has_value()) << first.error().message;
  auto second = view_saved(rt, id, "u1", SaveReport{"v1", "as2", "T", 8, std::string("c1"), {}});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["saved"].size(), 2u);
  EXPECT_EQ((*second)["saved"][0]["assetId"], "as1");
  EXPECT_EQ((*second)["saved"][0]["title"].get<std::string>().size(), 120u);
  EXPECT_FALSE((*second)["saved"][0].contains("contentId"));
  // The view keeps the latest asset only, while `saved` holds both saves.
  EXPECT_EQ((*second)["view"]["savedAssetId"], "as2");
  EXPECT_TRUE((*second)["view"].contains("url"));
  // Index 2 is the third image. The mark goes on that job item and the saved entry carries the
  // same zero-based index.
  auto third = view_saved(rt, id, "u1", SaveReport{"v2", "as3", "T", 9, {}, 2});
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ((*third)["view"]["job"]["items"][2]["savedAssetId"], "as3");
  EXPECT_EQ((*third)["saved"][2]["item"], 2);
  auto events = sink->take();
  // One event for each accepted save and none for the refusals, since the sink was last emptied
  // before them.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "session://panel");
  EXPECT_EQ(events[0].second["reason"], "saved");
  // An event carries the whole list of saves so far, not just the new one.
  EXPECT_EQ(events[2].second["saved"].size(), 3u);
  SessionMeta m = stored(id);
  EXPECT_EQ(m.saved.size(), 3u);

  // The message told to the agent.
  SaveReport r{"v2", "as3", "T", 9, {}, 2};
  // The message counts from 1, so index 2 reads "image 3". It uses the view's name "set" and not
  // its title "Set".
  std::string text = saved_view_message(m, m.views[1], r);
  EXPECT_EQ(text,
            "[orvanta] The user saved your view “set” (view v2) (image 3 of the set, work/3.png) to Acme as the "
            "image asset “T”, asset id as3. No reply needed.");
  // With a content id the save is described as a draft that contains the image, not as an asset
  // alone.
  r.content_id = "c9";
  EXPECT_NE(saved_view_message(m, m.views[1], r).find("as the draft “T” in Content, content id c9, with its image as"),
            std::string::npos);

  // A closed session's record is rewritten in place; the full record comes back, nothing is emitted.
  session_close(rt, id);
  sink->take();
  auto late = view_saved(rt, id, "u1", SaveReport{"v1", "as4", "T", 10, {}, {}});
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ((*late)["view"]["savedAssetId"], "as4");
  // A closed session has no server, so its view has no address to give.
  EXPECT_FALSE((*late)["view"].contains("url"));
  EXPECT_TRUE((*late)["view"].contains("answeredAt"));
  EXPECT_TRUE(sink->take().empty());
  EXPECT_EQ(stored(id).saved.size(), 4u);
}

TEST_F(Lifecycle, AFailedSaveOfACommandIsToldAndUndone) {
  std::string id = create("Before");
  sink->take();
  // A folder where the temporary file goes makes every write of the record fail, even for root.
  fs::create_directories(folder(id) / ".orvanta" / "session.json.tmp");
  // Read after the obstacle is in place, as the text that both failed commands must leave
  // unchanged.
  std::string on_disk = read_all(folder(id) / ".orvanta" / "session.json");

  auto renamed = session_rename(rt, id, "u1", "After");
  ASSERT_FALSE(renamed.has_value());
  EXPECT_STREQ(renamed.error().code, "io");
  // Asks the live session: the new name was taken back in memory too, so memory and disk still
  // agree.
  EXPECT_EQ((*session_get(rt, id))["name"], "Before");

  auto s = *session_lookup_open(rt, id);
  {
    // Added in memory only, as no save can succeed here; `view_saved` has to find the view to get
    // as far as writing.
    s->with_record([&](SessionMeta& meta) {
      meta.views.push_back(ViewMeta{.id = "v1", .name = "p", .kind = "page", .file = "views/p.html"});
    });
  }
  auto saved = view_saved(rt, id, "u1", SaveReport{"v1", "as1", "T", 1, {}, {}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_STREQ(saved.error().code, "io");
  // The entry was removed again after the failed write, and no event announced a save that didn't
  // last.
  EXPECT_TRUE((*session_get(rt, id))["saved"].empty());
  EXPECT_TRUE(sink->take().empty());
  EXPECT_EQ(read_all(folder(id) / ".orvanta" / "session.json"), on_disk);
}

// Calls `session_activate` directly, because `session_open` would just return the session that is
// already open.
TEST_F(Lifecycle, ASecondActivationOfAnOpenSessionIsRefused) {
  std::string id = create();
  auto first = *session_lookup_open(rt, id);
  std::string origin = first->urls().origin;
  SessionMeta copy;
  {
    // Copied inside `with_record`, so the record can't change halfway through.
    first->with_record([&](SessionMeta& meta) { copy = meta; });
  }
  auto second = session_activate(rt, folder(id), copy, project, {}, {});
  ASSERT_FALSE(second.has_value());
  EXPECT_STREQ(second.error().code, "conflict");
  // The first one is still the open one and still answers.
  EXPECT_EQ(*session_lookup_open(rt, id), first);
  int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  EXPECT_EQ(http_raw(port, "GET", "/x", {"Host: 127.0.0.1:" + std::to_string(port)}).status, 404);
}

}  // namespace
}  // namespace orvanta

namespace orvanta {
namespace {

TEST_F(Lifecycle, ACloseStillStoppingItsAgentsHoldsUpNoOtherSession) {
  std::string slow = create("slow");
  std::string other = create("other");
  std::string shut = create("shut");
  session_close(rt, shut);
  sink->take();
  // From here to `finish` the close of `slow` is stuck in its agent's stop, while the cases run on
  // the test's own thread.
  HeldClose close(rt, slow, [&] { session_close(rt, slow); });
  ASSERT_TRUE(close.started);

  struct Case {
    const char* what;
    std::function<bool()> act;
  };
  // The order matters: the list counts the three sessions before "create" adds one, `shut` is
  // opened before it is discarded, and "close all" comes last because it closes the rest.
  const Case cases[] = {// The first read of the store also sweeps it, passing over the session being closed.
                        {"list", [&] { return sessions_list(rt, "u1", "p1").value()["items"].size() == 3; }},
                        {"open another", [&] { return session_open(rt, shut, "u1", project, kApi).has_value(); }},
                        {"rename another", [&] { return session_rename(rt, other, "u1", "Renamed").has_value(); }},
                        {"details of another", [&] { return session_details(rt, other, "u1").has_value(); }},
                        {"create", [&] { return !create("new").empty(); }},
                        {"close another",
                         [&] {
                           session_close(rt, other);
                           return !session_lookup_open(rt, other).has_value();
                         }},
                        {"discard another", [&] { return session_discard(rt, shut, "u1").has_value(); }},
                        {"close all", [&] {
                           // Returns although `slow` is still closing, and `open_list` no longer
                           // counts that session. The exit differs here: it waits, as a test below
                           // shows.
                           sessions_close_all(rt);
                           return rt->open_list().empty();
                         }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.act());
  }
  // Makes the results above count: had the close ended early, the commands wouldn't have run
  // beside it.
  EXPECT_FALSE(close.done.load()) << "the close had ended before the other commands ran";
  close.finish();
  EXPECT_EQ(stored(slow).state, SessionState::Closed);
  auto reasons = event_reasons("session://session");
  ASSERT_FALSE(reasons.empty());
  // The held close is announced last, because its event comes only after the agent has stopped.
  EXPECT_EQ(reasons.back(), "closed:" + slow);
}

// Each case runs its command on a second thread while the close is held, proves that it waits,
// lets the close end, and then checks that the command took effect on the closed session.
TEST_F(Lifecycle, CommandsOnASessionBeingClosedWaitForTheClose) {
  struct Case {
    const char* what;
    // Runs while the session's close is held; `old` is the session being closed.
    std::function<void(const std::string& id, const std::shared_ptr<OpenSession>& old)> act;
    std::function<void(const std::string& id)> check;
  };
  const Case cases[] = {
      {"open",
       [&](const std::string& id, const std::shared_ptr<OpenSession>& old) {
         auto snap = session_open(rt, id, "u1", project, kApi);
         ASSERT_TRUE(snap) << snap.error().message;
         // The old object has finished closing before the new one exists, so two sessions don't
         // work in one folder at the same time.
         EXPECT_TRUE(old->closed.load()) << "opened while the old session still ran";
       },
       [&](const std::string& id) {
         auto now = session_lookup_open(rt, id);
         ASSERT_TRUE(now);
         // The lookup gives the new session and not the one that was closing.
         EXPECT_FALSE((*now)->closing.load());
         EXPECT_EQ(stored(id).state, SessionState::Open);
         EXPECT_EQ(event_reasons("session://session"), std::vector<std::string>{"closed:" + id});
       }},
      {"rename",
       [&](const std::string& id, const std::shared_ptr<OpenSession>&) {
         EXPECT_TRUE(session_rename(rt, id, "u1", "After"));
       },
       [&](const std::string& id) {
         // The new name and the closed state are both on disk: the rename came after the close's
         // last write, and neither undid the other.
         EXPECT_EQ(stored(id).name, "After");
         EXPECT_EQ(stored(id).state, SessionState::Closed);
       }},
      {"saved view",
       [&](const std::string& id, const std::shared_ptr<OpenSession>&) {
         EXPECT_TRUE(view_saved(rt, id, "u1", SaveReport{"v1", "as1", "T", 1, {}, {}}));
       },
       [&](const std::string& id) {
         EXPECT_EQ(stored(id).saved.size(), 1u);
         EXPECT_EQ(stored(id).state, SessionState::Closed);
       }},
      {"discard",
       [&](const std::string& id, const std::shared_ptr<OpenSession>&) { EXPECT_TRUE(session_discard(rt, id, "u1")); },
       [&](const std::string& id) {
         EXPECT_FALSE(fs::exists(folder(id)));
         // Each command tells the page once it has let go; the two may reach it in either order.
         auto reasons = event_reasons("session://session");
         std::sort(reasons.begin(), reasons.end());
         EXPECT_EQ(reasons, (std::vector<std::string>{"closed:" + id, "discarded:" + id}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id = create();
    auto old = *session_lookup_open(rt, id);
    // Saved to disk as well, because `view_saved` gets its turn after the close and then works
    // from the file.
    old->with_record([&](SessionMeta& meta) {
      meta.views.push_back(ViewMeta{.id = "v1", .name = "p", .kind = "page", .file = "views/p.html"});
      ASSERT_TRUE(session_save(*old, meta));
    });
    sink->take();
    HeldClose close(rt, id, [&] { session_close(rt, id); });
    ASSERT_TRUE(close.started);
    std::atomic<bool> acted{false};
    std::thread actor([&] {
      c.act(id, old);
      acted.store(true);
    });
    // Waits for the count instead of sleeping: it proves that the command is blocked on the close
    // and not merely slow to start.
    EXPECT_TRUE(eventually([&] { return StoreLockProbe::waiters(*rt) == 1; })) << "it didn't wait for the close";
    EXPECT_FALSE(acted.load());
    // Has to come before the join, since the actor can't go on until the close has ended.
    close.finish();
    actor.join();
    c.check(id);
  }
}

TEST_F(Lifecycle, ACloseThatHangsMakesCommandsOfItsSessionGiveUp) {
  // Shortened so that the three refusals take a fraction of a second; it is set before any command
  // has to wait.
  rt->set_close_wait(50ms);
  std::string id = create();
  {
    // Lives in a block of its own, whose end lets the agent go and joins the close before the
    // session is opened again.
    HeldClose close(rt, id, [&] { session_close(rt, id); });
    ASSERT_TRUE(close.started);
    struct Case {
      const char* what;
      std::function<Status()> act;
    };
    const Case cases[] = {
        {"open",
         [&]() -> Status {
           // TRY passes an error on as the lambda's own result, which lets commands with different
           // return types share one table.
           TRY(session_open(rt, id, "u1", project, kApi));
           return {};
         }},
        {"rename",
         [&]() -> Status {
           TRY(session_rename(rt, id, "u1", "After"));
           return {};
         }},
        {"discard", [&] { return session_discard(rt, id, "u1"); }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Status r = c.act();
      ASSERT_FALSE(r);
      EXPECT_STREQ(r.error().code, "busy");
      EXPECT_EQ(r.error().message, "This session is still closing.");
    }
    // The discard gave up before deleting anything.
    EXPECT_TRUE(fs::exists(folder(id)));
  }
  // Once the close has ended the session opens as usual.
  EXPECT_TRUE(session_open(rt, id, "u1", project, kApi));
  // Still open afterwards: the earlier close had written its last record before the new session
  // wrote this one.
  EXPECT_EQ(stored(id).state, SessionState::Open);
}

// The exit runs on its own thread because it has to block: it closes what is open, then waits for
// a close that another command had already begun.
TEST_F(Lifecycle, TheExitWaitsForACloseUnderWay) {
  std::string slow = create("slow");
  std::string quiet = create("quiet");
  HeldClose close(rt, slow, [&] { session_close(rt, slow); });
  ASSERT_TRUE(close.started);
  std::atomic<bool> exited{false};
  std::thread exit([&] {
    runtime_close_all_for_exit(rt);
    exited.store(true);
  });
  // The one waiter is the exit itself, so the checks that follow are made while it waits.
  EXPECT_TRUE(eventually([&] { return StoreLockProbe::waiters(*rt) == 1; }));
  EXPECT_FALSE(exited.load());
  // The exit has closed what was open; it waits for the close it found under way.
  EXPECT_TRUE(rt->open_list().empty());
  EXPECT_EQ(stored(quiet).state, SessionState::Closed);
  close.finish();
  exit.join();
  // Closed and not quit: the close already under way decides the state, even though the exit began
  // before it ended.
  EXPECT_EQ(stored(slow).state, SessionState::Closed);
}

}  // namespace
}  // namespace orvanta
