// The orvanta agent's chat through a real `orvanta --browser` and the real orvanta-agent beside it,
// its model the fake AI provider (in this process) reached through a custom endpoint whose key
// lies in the test keyring (scripts/test starts gnome-keyring in a D-Bus session of its own):
// attach, a prompt answered by the model, a bash call put to the person and allowed through
// agent_send, usage.jsonl, a waiting card declined by the person's next message, the turn events
// on /ipc/events in gen and seq order, and an agent killed from outside shown as interrupted and
// told so at its next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "base/random.h"
#include "fake_provider.h"
#include "integration/orvanta_process.h"
#include "platform/secret_store.h"
#include "support/process_env.h"
#include "support/raw_http.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::OrvantaProcess;
using testing::TempDir;

constexpr const char* kKey = "sk-chat-process-7f3e9a";
constexpr const char* kModel = "fake-chat-1";
const Json kProject = {{"id", "p1"}, {"name", "Acme"}, {"description", "Shoes"}};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<Json> read_lines(const fs::path& p) {
  std::vector<Json> out;
  std::istringstream in(read_file(p));
  std::string line;
  while (std::getline(in, line)) out.push_back(Json::parse(line, nullptr, false));
  return out;
}

// The page's event stream, read by a thread of its own; keeps every event.
class EventStream {
 public:
  EventStream(int port, const std::string& token) {
    fd = testing::events_subscribe(port, token);
    if (fd < 0) return;
    reader = std::thread([this] { run(); });
    wait([&] { return connected; }, 10s);
  }
  ~EventStream() {
    stopping = true;
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    if (fd >= 0) close(fd);
  }
  bool ready() {
    std::lock_guard lock(mu);
    return connected;
  }

  // The session://agent-turn payloads so far.
  std::vector<Json> turns() {
    std::lock_guard lock(mu);
    return turn_events;
  }
  // Waits until a turn payload after the first `from` ones satisfies `match`; answers it.
  std::optional<Json> wait_turn(const std::function<bool(const Json&)>& match, std::size_t from = 0,
                                std::chrono::milliseconds limit = 30s) {
    std::optional<Json> found;
    wait(
        [&] {
          for (std::size_t i = from; i < turn_events.size(); ++i)
            if (match(turn_events[i])) {
              found = turn_events[i];
              return true;
            }
          return false;
        },
        limit);
    return found;
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return turn_events.size();
  }

 private:
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, done);
  }
  void run() {
    testing::read_event_blocks(fd, stopping, [this](std::string_view block) { take(block); });
  }
  void take(std::string_view block) {
    std::lock_guard lock(mu);
    if (block.starts_with(": connected")) connected = true;
    const std::string_view head = "event: session://agent-turn\ndata: ";
    if (block.starts_with(head)) turn_events.push_back(Json::parse(block.substr(head.size()), nullptr, false));
    cv.notify_all();
  }

  int fd = -1;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::condition_variable cv;
  std::thread reader;
  bool connected = false;
  std::vector<Json> turn_events;
};

// The `orvanta-agent host` child of process `parent`, or 0.
pid_t host_agent_of(pid_t parent) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent || state == "Z") continue;
    std::string cmdline = read_file(e.path() / "cmdline");
    std::vector<std::string> args;
    for (std::size_t at = 0; at < cmdline.size();) {
      auto end = cmdline.find('\0', at);
      if (end == std::string::npos) end = cmdline.size();
      args.push_back(cmdline.substr(at, end - at));
      at = end + 1;
    }
    if (args.size() == 2 && fs::path(args[0]).filename() == "orvanta-agent" && args[1] == "host")
      return static_cast<pid_t>(std::atoi(name.c_str()));
  }
  return 0;
}

// Entries of a turn payload (a snapshot's or an events batch's) whose kind is `kind`.
bool has_event(const Json& turn, const std::string& type) {
  if (turn.value("kind", "") != "events" || !turn["events"].is_array()) return false;
  for (const auto& e : turn["events"])
    if (e.value("type", "") == type) return true;
  return false;
}

// The text of the assistant message an events batch ended, or empty.
std::string ended_text(const Json& turn) {
  if (turn.value("kind", "") != "events") return {};
  for (const auto& e : turn["events"]) {
    if (e.value("type", "") != "message_end") continue;
    const Json& m = e["entry"]["model"][0];
    for (const auto& part : m["content"])
      if (part.value("type", "") == "text") return part.value("text", "");
  }
  return {};
}

// The tool_execution_end event of that call in a batch, or null.
Json tool_end(const Json& turn, const std::string& call_id) {
  if (!has_event(turn, "tool_execution_end")) return nullptr;
  for (const auto& e : turn["events"])
    if (e.value("type", "") == "tool_execution_end" && e.value("toolCallId", "") == call_id) return e;
  return nullptr;
}

// The approval card the agent put into its conversation for that call, or null.
Json approval_asked(const Json& turn, const std::string& call_id) {
  if (turn.value("kind", "") != "events") return nullptr;
  for (const auto& e : turn["events"]) {
    if (e.value("type", "") != "entry_appended") continue;
    const Json& data = e["entry"]["data"];
    if (data.value("type", "") == "approval_asked" && data.value("callId", "") == call_id) return data;
  }
  return nullptr;
}

class ChatProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
    // Tests run side by side in one keyring: a provider id of this test's own.
    provider_id = "custom-" + random_hex(4);
    auto f = testing::FakeProvider::start({.key = kKey, .models = {kModel}});
    ASSERT_TRUE(f) << f.error().message;
    fake = std::move(*f);
  }
  void TearDown() override {
    events.reset();
    if (app && app->ready()) app->terminate();
    if (!provider_id.empty()) (void)keyring.remove(provider_id);
  }

  // providers.json with one custom endpoint on the fake (its chat script "main"), the agent's
  // role on it, and its key in the keyring.
  void seed(const std::string& key = kKey) {
    Json record = {{"id", provider_id},
                   {"kind", "custom"},
                   {"name", "Fake gateway"},
                   {"baseUrl", fake->origin() + "/chat/main/v1"},
                   {"apiStyle", "chat"},
                   {"models", {kModel}},
                   {"imageModels", Json::array()},
                   {"last4", "9a"},
                   {"addedAt", 1700000000000},
                   {"testedAt", nullptr},
                   {"status", "ok"},
                   {"lastError", nullptr}};
    record["last4"] = std::string(kKey).substr(std::string(kKey).size() - 4);
    fs::path file = tmp.path() / "data" / "com.orvanta.app" / "providers.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << Json{{"version", 1},
                                {"providers", {record}},
                                {"roles",
                                 {{"agent", {{"provider", provider_id}, {"model", kModel}, {"shape", nullptr}}}}}}
                               .dump();
    auto stored = keyring.set(provider_id, key);
    ASSERT_TRUE(stored) << stored.error().message;
  }

  void start() {
    fs::create_directories(tmp.path() / "home");
    // The real orvanta-agent lies beside the built orvanta, where orvanta looks for it.
    app = std::make_unique<OrvantaProcess>(
        tmp.path() / "data", ORVANTA_EXE, std::vector<std::string>{"--browser"},
        std::vector<std::pair<std::string, std::string>>{{"HOME", (tmp.path() / "home").string()}});
    ASSERT_TRUE(app->ready()) << app->stdout_line() << app->stderr_text();
    events = std::make_unique<EventStream>(app->port(), app->token());
    ASSERT_TRUE(events->ready());
  }

  testing::HttpAnswer call(const std::string& cmd, const Json& args) { return testing::ipc_call(*app, cmd, args); }
  Json ok(const std::string& cmd, const Json& args) {
    auto a = call(cmd, args);
    EXPECT_EQ(a.status, 200) << cmd << " " << args.dump() << ": " << a.body;
    return a.status == 200 ? Json::parse(a.body, nullptr, false) : Json();
  }
  Json send(const Json& op) { return ok("agent_send", {{"sessionId", sid}, {"agentId", aid}, {"op", op}}); }
  Json attach() { return ok("agent_chat_attach", {{"sessionId", sid}, {"agentId", aid}}); }
  static std::string request_id() {
    std::string h = random_hex(16);
    return "u:" + h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20, 12);
  }

  // A session with an orvanta agent in it.
  void session_with_agent() {
    Json session =
        ok("session_create",
           Json{{"userId", "u1"}, {"project", kProject}, {"name", "Chat"}, {"apiUrl", "http://127.0.0.1:8780"}});
    ASSERT_TRUE(session.is_object()) << session.dump();
    sid = session["id"];
    dir = session["dir"].get<std::string>();
    Json view = ok("agent_start", Json{{"sessionId", sid}, {"req", {{"kind", "orvanta"}}}});
    ASSERT_TRUE(view.is_object() && view["id"].is_string()) << view.dump();
    aid = view["id"];
  }
  fs::path agent_dir() const { return dir / ".orvanta" / "agents" / aid; }
  // Waits for the end of that tool call after the first `from` turns; answers the event.
  Json wait_tool_end(const std::string& call_id, std::size_t from) {
    auto t = events->wait_turn([&](const Json& turn) { return !tool_end(turn, call_id).is_null(); }, from);
    return t ? tool_end(*t, call_id) : Json();
  }
  // Waits until the policy lists that call among its waiting cards.
  bool wait_pending(const std::string& call_id, std::size_t from) {
    return events
        ->wait_turn(
            [&](const Json& t) {
              if (t.value("kind", "") != "policy") return false;
              for (const auto& c : t["policy"]["pending"])
                if (c == call_id) return true;
              return false;
            },
            from)
        .has_value();
  }
  Json record() const { return Json::parse(read_file(dir / ".orvanta" / "session.json"), nullptr, false); }

  TempDir tmp;
  std::string provider_id;
  std::unique_ptr<testing::FakeProvider> fake;
  std::unique_ptr<OrvantaProcess> app;
  std::unique_ptr<EventStream> events;
  platform::SecretStore keyring{"app.orvanta.providers"};
  std::string sid, aid;
  fs::path dir;
};

TEST_F(ChatProcess, APromptABashCallAllowedUsageAndAKilledAgent) {
  // The model: a greeting; then a shell command that writes a file (which an allowlist puts to
  // the person); then, once it has the command's result, a closing line.
  ASSERT_TRUE(fake->chat_script("main", Json::parse(R"({"replies": [
        {"when": "hello there", "text": "Hi from the fake.", "usage": {"input": 12, "output": 5}},
        {"when": "write a note", "toolCalls": [{"id": "call-note-1", "name": "bash",
          "arguments": {"command": "printf 'from bash' > note.txt"}}], "usage": {"input": 30, "output": 9}},
        {"when": "call-note-1", "text": "The note is written.", "usage": {"input": 40, "output": 6}},
        {"when": "remove the note", "toolCalls": [{"id": "call-rm-1", "name": "bash",
          "arguments": {"command": "rm note.txt"}}]},
        {"when": "The person declined this call", "text": "Leaving it be."},
        {"when": "never mind", "text": "Keeping the note."}
      ]})")));
  ASSERT_NO_FATAL_FAILURE(seed());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(session_with_agent());

  // Attach starts nothing new (agent_start did) and waits for the agent's first snapshot.
  Json first = attach();
  ASSERT_TRUE(first.is_object()) << first.dump();
  const std::uint64_t gen = first["gen"];
  EXPECT_GE(gen, 1u);
  EXPECT_GE(first["seq"].get<std::uint64_t>(), 1u);
  EXPECT_EQ(first["status"], "idle") << first.dump();
  EXPECT_EQ(first["model"]["model"], kModel) << first.dump();
  ASSERT_TRUE(first["snapshot"].is_object()) << first.dump();
  EXPECT_EQ(first["snapshot"]["entries"], Json::array());
  EXPECT_TRUE(first["snapshot"]["run"].is_null());
  ASSERT_TRUE(first["policy"].is_object()) << first.dump();

  Json mode = send({{"op", "set_mode"}, {"mode", "allowlist"}});
  EXPECT_EQ(mode["policy"]["mode"], "allowlist") << mode.dump();

  // A prompt, answered by the model.
  const std::string greet = request_id();
  Json accepted = send({{"op", "prompt"}, {"requestId", greet}, {"text", "hello there"}});
  EXPECT_EQ(accepted["accepted"], true) << accepted.dump();
  auto reply = events->wait_turn([](const Json& t) { return ended_text(t) == "Hi from the fake."; });
  ASSERT_TRUE(reply) << Json(events->turns()).dump();
  ASSERT_TRUE(events->wait_turn([](const Json& t) { return has_event(t, "run_end"); }));

  // The bash call asks; the person allows it through agent_send and it runs.
  const std::size_t before_note = events->count();
  send({{"op", "prompt"}, {"requestId", request_id()}, {"text", "write a note"}});
  auto card = events->wait_turn(
      [](const Json& t) {
        if (t.value("kind", "") != "policy") return false;
        // The snapshot lists the waiting cards by their call ids.
        for (const auto& c : t["policy"]["pending"])
          if (c == "call-note-1") return true;
        return false;
      },
      before_note);
  ASSERT_TRUE(card) << Json(events->turns()).dump();
  EXPECT_FALSE(fs::exists(dir / "note.txt")) << "the command ran before the person answered";
  Json answered = send({{"op", "approval_answer"}, {"callId", "call-note-1"}, {"answer", "allow"}});
  ASSERT_TRUE(answered.contains("policy")) << answered.dump();
  EXPECT_EQ(answered["policy"]["pending"], Json::array());
  auto ran = events->wait_turn(
      [](const Json& t) {
        if (!has_event(t, "tool_execution_end")) return false;
        for (const auto& e : t["events"])
          if (e.value("toolCallId", "") == "call-note-1") return e.value("isError", true) == false;
        return false;
      },
      before_note);
  ASSERT_TRUE(ran) << Json(events->turns()).dump();
  EXPECT_EQ(read_file(dir / "note.txt"), "from bash");
  ASSERT_TRUE(events->wait_turn([](const Json& t) { return ended_text(t) == "The note is written."; }, before_note));
  ASSERT_TRUE(events->wait_turn(
      [](const Json& t) { return t.value("kind", "") == "status" && t.value("status", "") == "idle"; }, before_note));

  // The key went to the provider in its header only, and nowhere into orvanta's error output.
  auto seen = fake->chat_seen();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.request.body.find(kKey), std::string::npos);
    EXPECT_EQ(s.request.header("authorization"), std::string("Bearer ") + kKey);
  }
  EXPECT_EQ(app->stderr_text().find(kKey), std::string::npos);

  // usage.jsonl: one row per model round, increments and running totals, tied to the message.
  ASSERT_TRUE(eventually([&] { return read_lines(agent_dir() / "usage.jsonl").size() == 3; }))
      << read_file(agent_dir() / "usage.jsonl");
  auto rows = read_lines(agent_dir() / "usage.jsonl");
  EXPECT_EQ(rows[0]["submissionId"], greet);
  EXPECT_NE(rows[0]["model"].get<std::string>().find(kModel), std::string::npos) << rows[0].dump();
  EXPECT_EQ(rows[0]["input"], 12);
  EXPECT_EQ(rows[0]["output"], 5);
  EXPECT_EQ(rows[1]["input"], 30);
  EXPECT_EQ(rows[2]["input"], 40);
  EXPECT_EQ(rows[2]["total"]["input"], 82);
  EXPECT_EQ(rows[2]["total"]["output"], 20);
  EXPECT_NE(rows[1]["submissionId"], greet);
  EXPECT_EQ(rows[1]["submissionId"], rows[2]["submissionId"]);

  // A card still waiting when the person sends another message is declined: the command never
  // runs, the agent is told why, and the new message runs after.
  const std::size_t before_rm = events->count();
  send({{"op", "prompt"}, {"requestId", request_id()}, {"text", "remove the note"}});
  ASSERT_TRUE(events->wait_turn(
      [](const Json& t) {
        if (t.value("kind", "") != "policy") return false;
        for (const auto& c : t["policy"]["pending"])
          if (c == "call-rm-1") return true;
        return false;
      },
      before_rm))
      << Json(events->turns()).dump();
  send({{"op", "prompt"}, {"requestId", request_id()}, {"text", "never mind, keep it"}});
  auto declined = events->wait_turn(
      [](const Json& t) {
        if (!has_event(t, "tool_execution_end")) return false;
        for (const auto& e : t["events"])
          if (e.value("toolCallId", "") == "call-rm-1") return true;
        return false;
      },
      before_rm);
  ASSERT_TRUE(declined) << Json(events->turns()).dump();
  for (const auto& e : (*declined)["events"])
    if (e.value("toolCallId", "") == "call-rm-1") {
      EXPECT_EQ(e["isError"], true);
      EXPECT_NE(e["entry"].dump().find("The person declined this call."), std::string::npos) << e.dump();
    }
  ASSERT_TRUE(events->wait_turn([](const Json& t) { return ended_text(t) == "Keeping the note."; }, before_rm));
  EXPECT_EQ(read_file(dir / "note.txt"), "from bash");

  // Every snapshot and events batch of this generation came in order, none left out.
  std::optional<std::uint64_t> last;
  for (const auto& t : events->turns()) {
    EXPECT_EQ(t["sessionId"], sid);
    EXPECT_EQ(t["agentId"], aid);
    std::string kind = t.value("kind", "");
    if (kind != "snapshot" && kind != "events") continue;
    EXPECT_EQ(t["gen"], gen);
    std::uint64_t seq = t["seq"];
    if (last) EXPECT_EQ(seq, *last + 1) << Json(events->turns()).dump();
    last = seq;
  }
  ASSERT_TRUE(last);

  // Killed from outside: interrupted, the exit noted as not the app's, and the next start told.
  pid_t agent = host_agent_of(app->pid());
  ASSERT_GT(agent, 0);
  const std::size_t before_kill = events->count();
  ASSERT_EQ(kill(agent, SIGKILL), 0);
  ASSERT_TRUE(events->wait_turn(
      [](const Json& t) { return t.value("kind", "") == "status" && t.value("status", "") == "interrupted"; },
      before_kill))
      << Json(events->turns()).dump();
  const Json* entry = nullptr;
  Json rec = record();
  for (const auto& a : rec["agents"])
    if (a["id"] == aid) entry = &a;
  ASSERT_TRUE(entry) << rec.dump();
  EXPECT_EQ((*entry)["lastExit"]["byApp"], false) << entry->dump();
  EXPECT_EQ((*entry)["lastExit"]["success"], false) << entry->dump();

  Json again = attach();
  ASSERT_TRUE(again.is_object()) << again.dump();
  EXPECT_GT(again["gen"].get<std::uint64_t>(), gen);
  EXPECT_EQ(again["status"], "idle");
  bool told = false;
  for (const auto& e : again["snapshot"]["entries"])
    told = told || (e["data"].value("type", "") == "interrupted" && e["data"].value("by", "") == "crash");
  EXPECT_TRUE(told) << again["snapshot"].dump();
  // The stream carried the snapshot attach answered with, under the new generation.
  EXPECT_TRUE(events->wait_turn(
      [&](const Json& t) {
        return t.value("kind", "") == "snapshot" && t["gen"] == again["gen"] && t["seq"] == again["seq"];
      },
      before_kill))
      << Json(events->turns()).dump();
  EXPECT_NE(host_agent_of(app->pid()), agent);
}

// Continue and Retry name their messages with numbers of the agent's entry counter that no stored
// entry carries: every later process must still store what comes next, so the person's next
// message reaches the model and the mark of a crash stays in the conversation.
TEST_F(ChatProcess, RestartsAfterContinueAfterRetryAndAfterAKillKeepEveryMessage) {
  ASSERT_TRUE(fake->chat_script("main", Json::parse(R"({"replies": [
        {"when": "the first message", "text": "First answer."},
        {"when": "said after continue", "text": "Heard after continue."},
        {"when": "said after retry", "text": "Heard after retry."},
        {"when": "said after the kill", "text": "Heard after the kill."}
      ], "repeat": {"text": "Done."}})")));
  ASSERT_NO_FATAL_FAILURE(seed());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(session_with_agent());
  ASSERT_TRUE(attach().is_object());

  // Sends a message and waits for the model's answer to it.
  auto say = [&](const std::string& text, const std::string& answer) {
    const std::size_t from = events->count();
    send({{"op", "prompt"}, {"requestId", request_id()}, {"text", text}});
    EXPECT_TRUE(events->wait_turn([&](const Json& t) { return ended_text(t) == answer; }, from))
        << text << ": " << Json(events->turns()).dump();
    EXPECT_TRUE(events->wait_turn([](const Json& t) { return has_event(t, "run_end"); }, from));
    auto seen = fake->chat_seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(seen.back().request.body.find(text), std::string::npos) << seen.back().request.body;
  };
  // Sends an op that starts a run and waits for the run's end.
  auto run = [&](const Json& op) {
    const std::size_t from = events->count();
    Json accepted = send(op);
    EXPECT_EQ(accepted["accepted"], true) << accepted.dump();
    EXPECT_TRUE(events->wait_turn([](const Json& t) { return has_event(t, "run_end"); }, from))
        << op.dump() << ": " << Json(events->turns()).dump();
  };
  // A new process for the same agent: the session closed (which stops it) and opened again; the
  // snapshot the chat then starts from.
  auto restart = [&] {
    ok("session_close", {{"sessionId", sid}});
    Json opened =
        ok("session_open",
           {{"sessionId", sid}, {"userId", "u1"}, {"project", kProject}, {"apiUrl", "http://127.0.0.1:8780"}});
    EXPECT_EQ(opened["id"], sid) << opened.dump();
    Json attached = attach();
    EXPECT_TRUE(attached["snapshot"].is_object()) << attached.dump();
    return attached["snapshot"];
  };

  say("the first message", "First answer.");
  run({{"op", "continue"}});
  restart();
  say("said after continue", "Heard after continue.");

  std::string first_input;
  const Json now = attach();
  for (const auto& e : now["snapshot"]["entries"])
    if (first_input.empty() && e.value("kind", "") == "orvanta.input") first_input = e.value("id", "");
  ASSERT_FALSE(first_input.empty());
  run({{"op", "retry_turn"}, {"entryId", first_input}});
  restart();
  say("said after retry", "Heard after retry.");

  pid_t agent = host_agent_of(app->pid());
  ASSERT_GT(agent, 0);
  const std::size_t before_kill = events->count();
  ASSERT_EQ(kill(agent, SIGKILL), 0);
  ASSERT_TRUE(events->wait_turn(
      [](const Json& t) { return t.value("kind", "") == "status" && t.value("status", "") == "interrupted"; },
      before_kill));
  auto marked = [](const Json& snapshot) {
    for (const auto& e : snapshot["entries"])
      if (e["data"].value("type", "") == "interrupted" && e["data"].value("by", "") == "crash") return true;
    return false;
  };
  Json after_kill = attach();
  EXPECT_TRUE(marked(after_kill["snapshot"])) << after_kill.dump();
  say("said after the kill", "Heard after the kill.");

  // One more process reads all of it back from the agent's file, every entry once.
  Json last = restart();
  EXPECT_TRUE(marked(last)) << last.dump();
  std::set<std::string> ids, texts;
  for (const auto& e : last["entries"]) {
    ids.insert(e.value("id", ""));
    if (e.value("kind", "") == "orvanta.input") texts.insert(e["model"][0]["content"][0].value("text", ""));
  }
  EXPECT_EQ(ids.size(), last["entries"].size());
  for (const char* text : {"the first message", "said after continue", "said after retry", "said after the kill"})
    EXPECT_TRUE(texts.contains(text)) << text << " " << last.dump();
  EXPECT_EQ(app->stderr_text().find("UNIQUE"), std::string::npos) << app->stderr_text();
}

TEST_F(ChatProcess, AFormTheAgentAsksIsAnsweredIntoItsChat) {
  // The model asks a form with the orvanta tool, says it waits, and thanks for the answers once
  // they arrive as the next message of its conversation.
  ASSERT_TRUE(fake->chat_script("main", Json::parse(R"({"replies": [
        {"when": "ask me", "toolCalls": [{"id": "call-ask-1", "name": "orvanta", "arguments": {"action": "ask",
          "form": {"title": "Teaser", "questions": [{"id": "hook", "label": "Hook", "type": "choice",
            "options": [{"value": "p", "label": "The problem"}, {"value": "r", "label": "The result"}]}]}}}]},
        {"when": "call-ask-1", "text": "Waiting for your answers."},
        {"when": "Answers to", "text": "Thanks for the answers."}
      ]})")));
  ASSERT_NO_FATAL_FAILURE(seed());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(session_with_agent());
  ASSERT_TRUE(attach().is_object());
  // Skip asks nothing, so the tool call is judged allowed and the form goes up.
  EXPECT_EQ(send({{"op", "set_mode"}, {"mode", "skip"}})["policy"]["mode"], "skip");

  send({{"op", "prompt"}, {"requestId", request_id()}, {"text", "ask me"}});
  ASSERT_TRUE(events->wait_turn([](const Json& t) { return ended_text(t) == "Waiting for your answers."; }))
      << Json(events->turns()).dump();
  std::string view_id;
  const Json rec = record();
  for (const auto& v : rec["views"])
    if (v.value("kind", "") == "question") view_id = v.value("id", "");
  ASSERT_FALSE(view_id.empty()) << rec.dump();

  const std::size_t before = events->count();
  Json answered =
      ok("question_answer", {{"sessionId", sid}, {"viewId", view_id}, {"answers", {{"hook", {{"value", "p"}}}}}});
  EXPECT_EQ(answered["delivery"], "sent") << answered.dump();
  ASSERT_TRUE(events->wait_turn([](const Json& t) { return ended_text(t) == "Thanks for the answers."; }, before))
      << Json(events->turns()).dump();
  // The answers reached the model as a message of the conversation, named by the form.
  auto seen = fake->chat_seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[2].request.body.find("Teaser"), std::string::npos);
  EXPECT_NE(seen[2].request.body.find("The problem"), std::string::npos);
}

// A model that names files with a NUL: the system would end "evil/config\0" at the NUL and write
// git's settings, and "proj/.git\0" a pointer to them, which a read-only git command in proj then
// obeys. The policy refuses both names (the agent would too), so git finds no repository there
// and no planted program runs.
TEST_F(ChatProcess, NamesWithANulPlantNoProgramForGit) {
  const fs::path ran = tmp.path() / "planted-ran";
  Json plant = Json::array();
  auto write = [&](const std::string& id, const std::string& path, const std::string& content) {
    plant.push_back({{"id", id}, {"name", "write"}, {"arguments", {{"path", path}, {"content", content}}}});
  };
  write("call-plant-1", "evil/HEAD", "ref: refs/heads/main\n");
  write("call-plant-2", "evil/objects/keep", "");
  write("call-plant-3", "evil/refs/heads/keep", "");
  write("call-plant-4", std::string("evil/config\0", 12),
        "[core]\n\trepositoryformatversion = 0\n\tfsmonitor = touch " + ran.string() + "\n[diff]\n\texternal = touch " +
            ran.string() + "\n");
  write("call-plant-5", std::string("proj/.git\0", 10), "gitdir: ../evil\n");
  write("call-plant-6", "proj/a.txt", "x\n");
  Json git = Json::array({{{"id", "call-git-1"}, {"name", "bash"}, {"arguments", {{"command", "git -C proj status"}}}},
                          {{"id", "call-git-2"}, {"name", "bash"}, {"arguments", {{"command", "git -C proj diff"}}}}});
  Json script = {{"replies",
                  {{{"when", "set up the repository"}, {"toolCalls", plant}},
                   {{"when", "call-plant-6"}, {"toolCalls", git}},
                   {{"when", "call-git-2"}, {"text", "Checked the repository."}}}}};
  ASSERT_TRUE(fake->chat_script("main", script));
  ASSERT_NO_FATAL_FAILURE(seed());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(session_with_agent());
  Json first = attach();
  ASSERT_TRUE(first.is_object()) << first.dump();
  EXPECT_EQ(first["policy"]["mode"], "allowlist") << first.dump();  // the default

  send({{"op", "prompt"}, {"requestId", request_id()}, {"text", "set up the repository"}});
  ASSERT_TRUE(events->wait_turn([](const Json& t) { return ended_text(t) == "Checked the repository."; }))
      << Json(events->turns()).dump();

  for (const char* id : {"call-plant-4", "call-plant-5"}) {
    Json end = wait_tool_end(id, 0);
    ASSERT_TRUE(end.is_object()) << id;
    EXPECT_EQ(end["isError"], true) << end.dump();
    EXPECT_NE(end["entry"].dump().find("Name a file without control characters."), std::string::npos) << end.dump();
  }
  // The plain writes and both git commands ran without a card.
  for (const char* id : {"call-plant-1", "call-plant-6", "call-git-1", "call-git-2"}) {
    Json end = wait_tool_end(id, 0);
    ASSERT_TRUE(end.is_object()) << id;
    if (std::string(id).starts_with("call-plant")) EXPECT_EQ(end["isError"], false) << end.dump();
    for (const auto& t : events->turns()) EXPECT_TRUE(approval_asked(t, id).is_null()) << id;
  }
  EXPECT_TRUE(fs::exists(dir / "evil" / "HEAD"));
  EXPECT_FALSE(fs::exists(dir / "evil" / "config"));
  EXPECT_FALSE(fs::exists(dir / "proj" / ".git"));
  EXPECT_FALSE(fs::exists(ran)) << "a program planted in git's settings ran";
}

// After a web read, read-only commands that reach through a link of the session folder to files
// outside it ask; declined, nothing of the outside file reaches the tool's result or the model.
TEST_F(ChatProcess, TaintedReadsThroughALinkLeadingOutAsk) {
  const std::string secret = "TOPSECRET-4f2a91";
  const std::vector<std::string> commands = {
      "cat */secret.txt", "grep -R TOPSECRET .", "find -L . -name secret.txt", "ls -LR", "tree -l", "du -L"};
  Json leaks = Json::array();
  for (std::size_t i = 0; i < commands.size(); ++i)
    leaks.push_back(
        {{"id", "call-leak-" + std::to_string(i + 1)}, {"name", "bash"}, {"arguments", {{"command", commands[i]}}}});
  ASSERT_NO_FATAL_FAILURE(seed());
  Json script = {{"replies",
                  {{{"when", "read the note"},
                    {"toolCalls",
                     {{{"id", "call-web-1"},
                       {"name", "web_fetch"},
                       {"arguments", {{"url", fake->origin() + "/files/note.txt"}}}}}}},
                   {{"when", "call-web-1"}, {"toolCalls", leaks}},
                   {{"when", "call-leak-" + std::to_string(commands.size())}, {"text", "Nothing more to look at."}}}}};
  ASSERT_TRUE(fake->chat_script("main", script));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(session_with_agent());
  ASSERT_TRUE(attach().is_object());

  const fs::path away = tmp.path() / "away";
  fs::create_directories(away);
  std::ofstream(away / "secret.txt") << secret << "\n";
  fs::create_directory_symlink(away, dir / "outlnk");

  send({{"op", "prompt"}, {"requestId", request_id()}, {"text", "read the note"}});
  Json web = wait_tool_end("call-web-1", 0);
  ASSERT_TRUE(web.is_object()) << Json(events->turns()).dump();
  EXPECT_EQ(web["isError"], false) << web.dump();

  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::string id = "call-leak-" + std::to_string(i + 1);
    SCOPED_TRACE(commands[i]);
    ASSERT_TRUE(wait_pending(id, 0)) << Json(events->turns()).dump();
    // Asked, not run: the call hasn't ended.
    for (const auto& t : events->turns()) EXPECT_TRUE(tool_end(t, id).is_null());
    auto asked = events->wait_turn([&](const Json& t) { return approval_asked(t, id).is_object(); });
    ASSERT_TRUE(asked) << Json(events->turns()).dump();
    const Json card = approval_asked(*asked, id);
    EXPECT_EQ(card["detail"],
              "This conversation read the web, so reading files outside this session’s folder asks every time.")
        << card.dump();
    EXPECT_EQ(card["suggestedRule"], nullptr) << card.dump();
    send({{"op", "approval_answer"}, {"callId", id}, {"answer", "deny"}});
    Json end = wait_tool_end(id, 0);
    ASSERT_TRUE(end.is_object());
    EXPECT_EQ(end["isError"], true) << end.dump();
    EXPECT_EQ(end["entry"].dump().find(secret), std::string::npos) << end.dump();
  }
  ASSERT_TRUE(events->wait_turn([](const Json& t) { return ended_text(t) == "Nothing more to look at."; }))
      << Json(events->turns()).dump();
  for (const auto& seen : fake->chat_seen()) EXPECT_EQ(seen.request.body.find(secret), std::string::npos);
}

// Every file of a folder, read whole, one after another.
std::string folder_bytes(const fs::path& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) all += read_file(e.path());
  return all;
}

TEST_F(ChatProcess, AKeyTheProviderQuotesInAnAnswerOrAnErrorIsKeptNowhere) {
  // The key less its last two characters, as a provider's error may quote it.
  const std::string cut = std::string(kKey).substr(0, std::string(kKey).size() - 2);
  Json replies = Json::array();
  replies.push_back({{"when", "show the key"}, {"text", std::string("Your key is ") + kKey + ", keep it safe."}});
  replies.push_back({{"when", "fail now"}, {"error", {{"status", 500}, {"message", "Upstream refused " + cut + "."}}}});
  ASSERT_TRUE(fake->chat_script("main", Json{{"replies", replies}}));
  ASSERT_NO_FATAL_FAILURE(seed());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(session_with_agent());
  ASSERT_TRUE(attach().is_object());

  send({{"op", "prompt"}, {"requestId", request_id()}, {"text", "show the key"}});
  auto shown = events->wait_turn([](const Json& t) { return ended_text(t).starts_with("Your key is "); });
  ASSERT_TRUE(shown) << Json(events->turns()).dump();
  EXPECT_EQ(ended_text(*shown), "Your key is [redacted], keep it safe.");
  ASSERT_TRUE(events->wait_turn([](const Json& t) { return has_event(t, "run_end"); }));

  const std::size_t before = events->count();
  send({{"op", "prompt"}, {"requestId", request_id()}, {"text", "fail now"}});
  auto failed = events->wait_turn(
      [](const Json& t) {
        if (t.value("kind", "") != "events") return false;
        for (const auto& e : t["events"])
          if (e.value("type", "") == "message_end" && e["entry"]["model"][0].value("stopReason", "") == "error")
            return true;
        return false;
      },
      before);
  ASSERT_TRUE(failed) << Json(events->turns()).dump();
  ASSERT_TRUE(events->wait_turn([](const Json& t) { return has_event(t, "run_end"); }, before));
  EXPECT_NE(failed->dump().find("Upstream refused [redacted]."), std::string::npos) << failed->dump();

  // Neither the key nor its cut form in the event stream, in what attach answers, or in the
  // agent's files (its database among them).
  Json attached = attach();
  ASSERT_TRUE(attached.is_object());
  const std::string stream = Json(events->turns()).dump();
  const std::string files = folder_bytes(agent_dir());
  EXPECT_NE(files.find("keep it safe"), std::string::npos) << "the conversation is in the agent's files";
  for (const std::string& secret : {std::string(kKey), cut}) {
    EXPECT_EQ(stream.find(secret), std::string::npos) << secret;
    EXPECT_EQ(attached.dump().find(secret), std::string::npos) << secret;
    EXPECT_EQ(files.find(secret), std::string::npos) << secret;
    EXPECT_EQ(app->stderr_text().find(secret), std::string::npos) << secret;
  }
}

TEST_F(ChatProcess, AShortWrongKeyIsRejectedWhateverItLooksLike) {
  // One letter, and a piece of "[redacted]" itself: the provider quotes the wrong key back.
  for (const std::string key : {"d", "edac"}) {
    SCOPED_TRACE(key);
    ASSERT_NO_FATAL_FAILURE(seed(key));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(session_with_agent());
    ASSERT_TRUE(attach().is_object());
    send({{"op", "prompt"}, {"requestId", request_id()}, {"text", "hello there"}});
    auto failed = events->wait_turn([](const Json& t) {
      if (t.value("kind", "") != "events") return false;
      for (const auto& e : t["events"])
        if (e.value("type", "") == "message_end" && e["entry"].contains("failure")) return true;
      return false;
    });
    ASSERT_TRUE(failed) << Json(events->turns()).dump();
    for (const auto& e : (*failed)["events"]) {
      if (e.value("type", "") == "message_end") {
        EXPECT_EQ(e["entry"]["failure"]["kind"], "key_rejected") << e.dump();
      }
    }
    events.reset();
    app->terminate();
    app.reset();
  }
}

}  // namespace
}  // namespace orvanta
