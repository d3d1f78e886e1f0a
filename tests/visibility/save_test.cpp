// Saving an ask's answers from a real session: the check is built from the kept record alone and
// goes to the page as the account call; every refusal before it; and the session's server keeps
// serving view files while saves wait for a page that doesn't answer.
#include "visibility/save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/panel/account_proxy.h"
#include "sessions/panel/server.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "support/eventually.h"
#include "support/raw_http.h"
#include "visibility/link.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::http_raw;
using testing::RecordingSink;
using testing::TempFolder;
using testing::write_all;

// Names the record file asks/<id>.json, is what answers.json has to carry to find that record, and
// goes into the mutation id.
constexpr const char* kAsk = "ask0123456789abcdef";

// A POST that waits as long as a save may (the page's 90 s and more) for its answer.
testing::HttpAnswer post_waiting(int port, const std::vector<std::string>& headers, const std::string& body) {
  // Returned unchanged when the connection fails, so a caller sees the default status rather than
  // an exception.
  testing::HttpAnswer r;
  int fd = testing::connect_loopback(port);
  if (fd < 0) return r;
  // Longer than the page's own limit, so a save that times out there still gets its answer read
  // here, while a lost reply ends recv instead of hanging the test.
  timeval tv{150, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req = "POST /api/panel HTTP/1.1\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  // Asking the server to close after its answer lets the loop below read to the end of the stream
  // without parsing the reply's length.
  req += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
  // the whole test process.
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string all;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<size_t>(n));
  close(fd);
  // The first blank line ends the headers; what follows is kept as the body, byte for byte.
  auto sep = all.find("\r\n\r\n");
  if (sep != std::string::npos) r.body = all.substr(sep + 4);
  // In "HTTP/1.1 503 ..." the three digits start at offset 9, so the reply must be longer than 12
  // characters before they are read.
  if (all.size() > 12) r.status = std::atoi(all.substr(9, 3).c_str());
  return r;
}
// SetUp registers this token for agent a1; requests over HTTP must send it as a bearer token,
// while save() passes the agent id directly.
const std::string kToken = std::string(48, 'a');

// A real open session of user u1 in project p1, with a kept ask record and the answers.json that
// points to it. The recording sink stands where the page would be: a test either installs a reply
// with page_answers() or leaves the account calls unanswered.
class Save : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<RecordingSink>();
    rt = SessionRuntime::create(tmp.path() / "data", sink, nullptr);
    rt->set_visibility_link(visibility_session_link());
    fs::create_directories(tmp.path() / "skills");
    rt->set_builtin_skills(tmp.path() / "skills");
    auto snap = session_create(rt, "u1", ProjectInfo{"p1", "Acme", "", "", "", ""}, "S", "http://127.0.0.1:8780");
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    session = *session_lookup_open(rt, (*snap)["id"].get<std::string>());
    session->token_add(kToken, "a1");
    std::string origin = (*snap)["origin"];
    // The origin has a colon after the scheme too, so the last one is taken to reach the port.
    port = std::stoi(origin.substr(origin.rfind(':') + 1));
    // viewBase is the origin, then "/v/", then the key: skipping the origin and 3 characters
    // leaves the 32 characters that are put into view URLs.
    view_key = std::string((*snap)["viewBase"]).substr(origin.size() + 3, 32);
    out = fs::canonical(session->dir) / "work" / "answers";
    fs::create_directories(out);
    // The full record goes to the data folder. The answers.json in the session holds little more
    // than the ask id, which is enough because the check is built from the record.
    keep(record());
    write_all(out / "answers.json", Json{{"askId", kAsk}, {"note", "a copy"}}.dump());
  }
  // The handler uses this fixture's mu and asked, so it is removed before anything is torn down.
  // The sessions are closed while their temporary folder still exists.
  void TearDown() override {
    sink->set_on_emit(nullptr);
    sessions_close_all(rt);
  }

  // A kept record of this session's ask: three counted answers (one names the product), q1 and q2
  // need a step, Claude's answer doesn't count.
  Json record() const {
    // Claude's cell is answered and mentions the product, so counting cells alone would give 4
    // answered and 2 mentioned; its skipped assistant brings that to 3 and 1. Questions q1 and q2
    // have no counted answer that names the product, so they need a step and q3 doesn't. startedAt
    // is askedAt in milliseconds.
    return Json{
        {"agentId", "a1"},
        {"askId", kAsk},
        {"askedAt", "2026-12-14T09:30:00.000Z"},
        {"assistants", Json::parse(R"([{"id": "chatgpt", "state": "asked"}, {"id": "claude", "state": "skipped"}])")},
        {"cells", Json::parse(R"([
                   {"assistantId": "chatgpt", "questionId": "q1", "state": "answered", "mentioned": false, "named": false},
                   {"assistantId": "chatgpt", "questionId": "q2", "state": "answered", "mentioned": false, "named": false},
                   {"assistantId": "chatgpt", "questionId": "q3", "state": "answered", "mentioned": true, "named": true},
                   {"assistantId": "claude", "questionId": "q3", "state": "answered", "mentioned": true, "named": true}])")},
        {"competitors", Json::array({"Globex"})},
        {"free", false},
        {"matchVersion", 3},
        {"names", Json::array({"Acme"})},
        {"out", out.string()},
        {"projectId", "p1"},
        {"questions", Json::parse(R"([{"id": "q1", "text": "One?"}, {"id": "q2", "text": "Two?"},
                                              {"id": "q3", "text": "Three?"}])")},
        {"sessionId", session->id},
        {"settingsVersion", 7},
        {"site", "acme.com"},
        {"siteUrl", "https://acme.com"},
        {"startedAt", 1797240600000ull},
        {"userId", "u1"}};
  }
  // Replaces the record in the data folder, which the session's agent doesn't write. Saves read it
  // afresh, so a test can change the outcome between two calls.
  void keep(const Json& r, const std::string& ask = kAsk) const {
    write_all(tmp.path() / "data" / "projects" / "p1" / "visibility" / "asks" / (ask + ".json"), r.dump(2));
  }
  // Writes into the ask's own output folder, so the returned path is one that a save accepts.
  fs::path next_steps(const Json& file, const std::string& name = "next-steps.json") const {
    write_all(out / name, file.dump());
    return out / name;
  }
  // Exactly the two questions that record() leaves in need of a step. A test that changes the
  // named cells or these ids upsets that match.
  static Json two_steps() {
    return Json{{"nextSteps", Json::array({Json{{"questionId", "q1"}, {"short", "Add a page"}, {"full", "Why."}},
                                           Json{{"questionId", "q2"}, {"short", "Get reviews"}, {"full", "How."}}})},
                {"suggested", Json::array({Json{{"name", "Hooli"}, {"count", 2}}})}};
  }
  // Arguments that save without a refusal when the steps match the record. A null project means
  // the session's own.
  Json args(const fs::path& steps) const {
    return Json{{"answers", (out / "answers.json").string()}, {"nextSteps", steps.string()}, {"project", nullptr}};
  }

  // The page: answers each account call with this status and body, keeping what it was asked.
  void page_answers(std::uint16_t status, Json body) {
    // Status and body are captured by value, so another call to page_answers() simply swaps the
    // reply. The answer is given from inside the handler, so a save must have registered its reqId
    // before it emits the event.
    sink->set_on_emit([this, status, body](std::string_view name, const Json& payload) {
      if (name != "visibility://account") return;
      {
        // The lock covers only the list and is released before the reply wakes the waiting save.
        std::lock_guard lock(mu);
        asked.push_back(payload);
      }
      visibility_account_reply(*rt, payload["reqId"].get<std::string>(), status, body);
    });
  }

  // Calls the panel command directly, without HTTP or a token, and returns only once the save is
  // answered or refused.
  PanelReply save(const Json& a) { return panel_visibility_save(session, "a1", a); }

  TempFolder tmp;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
  std::shared_ptr<OpenSession> session;
  fs::path out;
  int port = 0;
  std::string view_key;
  std::mutex mu;
  // The payloads of the account calls in the order they were made; an empty list is how tests show
  // that a refusal came before anything was sent.
  std::vector<Json> asked;
};

TEST(SaveCheck, MutationIdIsTheSameForTheSameAskOfTheSameProject) {
  // A name-based UUID: SHA-256 of the text, version 8, RFC 4122 variant.
  EXPECT_EQ(ai_answers_mutation_id("p1", kAsk), "cf73a0c9-82f5-845b-9827-ca190372d708");
  EXPECT_EQ(ai_answers_mutation_id("p1", ""), "8e2009b9-4889-816e-918c-018c6b8d48c8");
  EXPECT_NE(ai_answers_mutation_id("p2", kAsk), ai_answers_mutation_id("p1", kAsk));
}

TEST(SaveCheck, Message) {
  // "step" is singular for exactly 1 and plural for 0 and 2. The numbers are mentioned, then
  // counted answers, then next steps.
  EXPECT_EQ(ai_answers_saved_message(true, "c1", 1, 3, 1),
            "Saved AI answers check c1: 1 of 3 counted answers mention the product · 1 next step.");
  // An id that isn't a string, such as 12 or null, is left out of the text rather than printed,
  // hence "check :".
  EXPECT_EQ(ai_answers_saved_message(false, 12, 0, 2, 0),
            "Already saved: AI answers check : 0 of 2 counted answers mention the product · 0 next steps.");
  EXPECT_EQ(ai_answers_saved_message(true, nullptr, 2, 2, 2),
            "Saved AI answers check : 2 of 2 counted answers mention the product · 2 next steps.");
}

TEST_F(Save, TheCheckIsBuiltFromTheKeptRecordAndSavedThroughThePage) {
  // The agent's copy claims more than the ask kept: none of it is sent.
  write_all(out / "answers.json",
            Json{{"askId", kAsk}, {"cells", Json::array()}, {"matchVersion", 99}, {"siteUrl", "https://evil"}}.dump());
  // The account answers 201 for a check it has just stored; that status is what makes "created"
  // true in the reply.
  page_answers(201, Json{{"id", "chk1"}, {"kind", "ai_answers"}});
  auto reply = save(args(next_steps(two_steps())));
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["data"], (Json{{"id", "chk1"},
                                      {"askId", kAsk},
                                      {"created", true},
                                      {"auditedAt", "2026-12-14T09:30:00.000Z"},
                                      {"sessionId", session->id},
                                      {"answered", 3},
                                      {"mentioned", 1},
                                      {"nextSteps", 2},
                                      {"message",
                                       "Saved AI answers check chk1: 1 of 3 counted answers mention the product · 2 "
                                       "next steps."}}));

  // A single account call, so saving is one request and not a lookup followed by a write.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["op"], "save");
  EXPECT_EQ(asked[0]["userId"], "u1");
  EXPECT_EQ(asked[0]["projectId"], "p1");
  // The expected body is built from record(), not from the agent's file, whose cells, matchVersion
  // and siteUrl were changed above.
  Json kept = record();
  Json answers = {{"questions", kept["questions"]},        {"names", kept["names"]},
                  {"competitors", kept["competitors"]},    {"site", "acme.com"},
                  {"assistants", kept["assistants"]},      {"cells", kept["cells"]},
                  {"nextSteps", two_steps()["nextSteps"]}, {"suggested", two_steps()["suggested"]}};
  // The whole object is compared, so an added key fails as well as a wrong value. The counts 3 and
  // 1 are worked out from the cells and sit outside "answers".
  EXPECT_EQ(asked[0]["body"], (Json{{"mutationId", "cf73a0c9-82f5-845b-9827-ca190372d708"},
                                    {"kind", "ai_answers"},
                                    {"matchVersion", 3},
                                    {"siteUrl", "https://acme.com"},
                                    {"auditedAt", "2026-12-14T09:30:00.000Z"},
                                    {"sessionId", session->id},
                                    {"answered", 3},
                                    {"mentioned", 1},
                                    {"answers", answers}}));

  // Saved again: the same mutation id, and the account's 200 says it had it.
  page_answers(200, Json{{"id", "chk1"}});
  auto again = save(args(out / "next-steps.json"));
  ASSERT_EQ(again.status, 200);
  // Only the status differs from the first save. A 200 is still a success for the agent, with
  // "created" false and a message that starts "Already saved".
  EXPECT_EQ(again.body["data"]["created"], false);
  EXPECT_EQ(again.body["data"]["message"],
            "Already saved: AI answers check chk1: 1 of 3 counted answers mention the product · 2 next steps.");
  ASSERT_EQ(asked.size(), 2u);
  // The id depends on project and ask alone, so a repeat can be recognised by the account even
  // when the first reply was lost.
  EXPECT_EQ(asked[1]["body"]["mutationId"], asked[0]["body"]["mutationId"]);
}

TEST_F(Save, RefusalsSendNothing) {
  // The page is ready to accept, so a save that slipped past a check would be recorded in asked
  // and fail the test.
  page_answers(201, Json{{"id", "chk1"}});
  const fs::path steps = next_steps(two_steps());
  const std::string answers = (out / "answers.json").string();
  const std::string usage_answers =
      "Give --answers <file>: the answers.json `orvanta visibility ask` wrote, inside this session’s folder (work/…).";

  // Places an agent may name.
  fs::create_directories(session->dir / ".orvanta");
  write_all(session->dir / ".orvanta" / "answers.json", Json{{"askId", kAsk}}.dump());
  write_all(tmp.path() / "outside.json", Json{{"askId", kAsk}}.dump());
  fs::create_directories(session->dir / "work" / "copy");
  // The same content under another folder: the ask id is known, and the location alone makes it
  // refused.
  fs::copy_file(out / "answers.json", session->dir / "work" / "copy" / "answers.json");
  const fs::path fifo = out / "fifo.json";
  // Opening a FIFO for reading normally blocks until a writer appears, so the path has to be
  // turned down for what it is; otherwise this case would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_all(out / "broken.json", "{\"askId\": ");
  fs::create_directories(out / "other");
  // A well-formed ask id without a record under asks/, to tell "not kept" apart from a file that
  // can't be parsed.
  write_all(out / "other" / "answers.json", Json{{"askId", "ask00000000000000ff"}}.dump());

  struct Case {
    const char* what;
    Json args;
    std::uint16_t status;
    std::string code, message;
  };
  // Takes its own copy of the arguments and changes one key, so a case differs from the accepted
  // arguments in that key alone.
  auto with = [&](Json a, const char* key, Json v) {
    a[key] = std::move(v);
    return a;
  };
  const Json good = args(steps);
  // Relative paths are resolved from the session folder. The ".." case leads to the right file and
  // is refused all the same, because the rule is about how the path is written.
  const std::vector<Case> cases = {
      {"another project", with(good, "project", "p2"), 400, "wrong_project",
       "This session saves AI answers only for its own project. Leave out --project, or give this session’s "
       "project."},
      {"no answers", with(good, "answers", nullptr), 400, "usage", usage_answers},
      {"answers not text", with(good, "answers", 5), 400, "usage", usage_answers},
      {"a .. part", with(good, "answers", (out / ".." / "answers" / "answers.json").string()), 400, "usage",
       usage_answers},
      {"in .orvanta", with(good, "answers", ".orvanta/answers.json"), 400, "usage", usage_answers},
      {"outside the session", with(good, "answers", (tmp.path() / "outside.json").string()), 400, "usage",
       usage_answers},
      {"a folder", with(good, "answers", out.string()), 400, "usage", usage_answers},
      {"a FIFO", with(good, "answers", fifo.string()), 400, "usage", usage_answers},
      {"next steps outside", with(good, "nextSteps", (tmp.path() / "outside.json").string()), 400, "usage",
       "Give --next-steps <file> inside this session’s folder (work/…)."},
      {"answers not JSON", with(good, "answers", (out / "broken.json").string()), 400, "usage",
       "The answers file is not valid JSON: "},
      {"an ask this app doesn't keep", with(good, "answers", (out / "other" / "answers.json").string()), 409,
       "unknown_ask",
       "This answers.json isn’t from an ask this app still keeps for this project. Run `orvanta visibility ask "
       "--out <folder>` again and save the answers.json it writes."},
      {"a copy in another folder", with(good, "answers", "work/copy/answers.json"), 400, "usage",
       "Save the answers.json the ask wrote, in " + out.string() + "."},
  };
  for (const auto& c : cases) {
    auto reply = save(c.args);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body.dump();
    EXPECT_EQ(reply.body["error"]["code"], c.code) << c.what;
    // rfind from position 0 tests for a prefix; the JSON case needs that, because the parser's own
    // words follow the fixed text.
    EXPECT_EQ(reply.body["error"]["message"].get<std::string>().rfind(c.message, 0), 0u)
        << c.what << ": " << reply.body["error"]["message"];
  }
  // Must stay ahead of the save below, which does reach the page.
  EXPECT_TRUE(asked.empty());
  // The project compared without regard to case goes through.
  EXPECT_EQ(save(with(good, "project", "P1")).status, 200);
}

// The arguments stay good and only the kept record changes, so the refusals here come from what
// the app stored and not from what the agent passed.
TEST_F(Save, TheKeptRecordDecides) {
  page_answers(201, Json{{"id", "chk1"}});
  const fs::path steps = next_steps(two_steps());
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::uint16_t status;
    std::string code;
    Json details;
  };
  // An ask kept without a session belongs to none, so it is refused as wrong_session with a null
  // id. A free ask has nothing to save even when its cells are answered.
  const std::vector<Case> cases = {
      {"another project's record", [](Json& r) { r["projectId"] = "p2"; }, 409, "unknown_ask", nullptr},
      {"another session's ask", [](Json& r) { r["sessionId"] = "s000000000001"; }, 409, "wrong_session",
       Json{{"sessionId", "s000000000001"}}},
      {"no session", [](Json& r) { r.erase("sessionId"); }, 409, "wrong_session", Json{{"sessionId", nullptr}}},
      {"another out folder", [this](Json& r) { r["out"] = (out.parent_path() / "elsewhere").string(); }, 400, "usage",
       nullptr},
      {"a free ask with cells", [](Json& r) { r["free"] = true; }, 409, "nothing_to_save", nullptr},
      {"no counted answer",
       [](Json& r) {
         // The cells stay "answered"; the assistants' state alone takes them out of the count.
         for (auto& a : r["assistants"]) a["state"] = "skipped";
       },
       409, "nothing_to_save", nullptr},
  };
  for (const auto& c : cases) {
    // Starts from a fresh record in each round, so one case's edit doesn't carry over into the
    // next.
    Json r = record();
    c.change(r);
    keep(r);
    auto reply = save(args(steps));
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body.dump();
    EXPECT_EQ(reply.body["error"]["code"], c.code) << c.what;
    // Looking up an absent key gives null here, so a null in the table stands for a refusal
    // without details.
    EXPECT_EQ(reply.body["error"]["details"], c.details) << c.what;
  }
  EXPECT_TRUE(asked.empty());
  // Uses the record that the last case left on disk, so "no counted answer" has to remain at the
  // end of the table.
  EXPECT_EQ(save(args(steps)).body["error"]["message"],
            "This ask has no counted answer: every assistant was skipped or stopped early, so there is no check to "
            "save. Its answers.json can still be read. Ask again once the assistants can answer.");
}

// Next steps are required exactly when some question has no counted answer naming the product, and
// they must match those questions.
TEST_F(Save, NextStepsAreCheckedBeforeAnythingIsSent) {
  page_answers(201, Json{{"id", "chk1"}});
  // Without a next-steps file the two questions that need one are listed.
  Json a = args(out / "x");
  // Leaves the key out altogether; the path "x" is a placeholder for args() and no such file
  // exists.
  a.erase("nextSteps");
  auto missing = save(a);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body["error"]["code"], "next_steps_missing");
  EXPECT_EQ(missing.body["error"]["details"]["questions"],
            Json::parse(R"([{"id": "q1", "text": "One?"}, {"id": "q2", "text": "Two?"}])"));
  EXPECT_EQ(missing.body["error"]["next_action"]["type"], "fix_input");

  Json bad = two_steps();
  // q3 exists in the ask but was already answered with the product named, so a step for it is
  // refused. The reported path counts from zero: the second entry is nextSteps[1].
  bad["nextSteps"][1]["questionId"] = "q3";
  auto invalid = save(args(next_steps(bad)));
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(invalid.body["error"]["code"], "next_steps_invalid");
  EXPECT_EQ(invalid.body["error"]["details"]["path"], "nextSteps[1].questionId");
  EXPECT_TRUE(asked.empty());

  // When every counted answer named the product, no file is needed.
  Json named = record();
  // With every cell named no question needs a step, so the same arguments that were refused above
  // now save.
  for (auto& cell : named["cells"]) cell["named"] = true;
  keep(named);
  auto saved = save(a);
  EXPECT_EQ(saved.status, 200) << saved.body.dump();
  EXPECT_EQ(saved.body["data"]["nextSteps"], 0);
}

// What the page reports is turned into a reply the agent can act on, with the account's own code
// and message kept where they are usable.
TEST_F(Save, TheAccountsRefusalsComeBackAsTheirOwn) {
  const fs::path steps = next_steps(two_steps());
  struct Case {
    std::uint16_t status;
    Json body;
    std::uint16_t reply_status;
    std::string code, message;
  };
  // "Bad-Code" is replaced by api_error while its message is kept; invalid_check passes through,
  // and its missing message gets a fallback with the status. Status 0 means that no HTTP answer
  // came, and becomes 503.
  const Case cases[] = {
      {422, Json{{"error", "Bad-Code"}, {"message", "The check is malformed."}}, 422, "api_error",
       "The check is malformed."},
      {422, Json{{"error", "invalid_check"}}, 422, "invalid_check", "Couldn’t save the check (HTTP 422)."},
      {0, nullptr, 503, "network",
       "Couldn’t save the check: orvanta can’t reach its server. Try again when the computer is online."},
      {401, nullptr, 401, "authentication_required",
       "Couldn’t save the check: the person is signed out of orvanta, or signed in as someone else. They sign in "
       "again in the app."},
  };
  for (const auto& c : cases) {
    page_answers(c.status, c.body);
    auto reply = save(args(steps));
    EXPECT_EQ(reply.status, c.reply_status) << c.body.dump();
    EXPECT_EQ(reply.body["error"]["code"], c.code) << c.body.dump();
    EXPECT_EQ(reply.body["error"]["message"], c.message) << c.body.dump();
  }
}

// No handler is installed, so the account calls pile up in the sink and the saves stay open. That
// shows that a waiting save doesn't hold one of the server's workers.
TEST_F(Save, ViewFilesAreServedWhileSavesWaitForThePage) {
  next_steps(two_steps());
  write_all(session->dir / "views" / "index.html", "<p>hi</p>");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
  // Paths relative to the session folder, as an agent working there would give them.
  const std::string body = Json{{"cmd", "visibility_save"},
                                {"answers", "work/answers/answers.json"},
                                {"nextSteps", "work/answers/next-steps.json"}}
                               .dump();
  auto post = [&] {
    // launch::async starts the request at once on its own thread; a deferred one would run only at
    // get(), and the waits below would never be met. Host and body are copied into the thread's
    // closure.
    return std::async(std::launch::async, [=, this] {
      return post_waiting(port, {host, "Authorization: Bearer " + kToken}, body);
    });
  };
  // Call it with sink->mu held: the server's threads add events while this loop reads them.
  auto waiting_requests = [&] {
    std::size_t n = 0;
    for (auto& [name, payload] : sink->events) n += name == "visibility://account";
    return n;
  };
  // Polls until exactly n account calls have been emitted, taking the lock anew for each look so
  // that the saves can go on emitting.
  auto waiting = [&](std::size_t n) {
    return eventually([&] {
      std::lock_guard lock(sink->mu);
      return waiting_requests() == n;
    });
  };

  // Five saves wait for a page that doesn't answer: more than the session's four workers.
  std::vector<std::future<testing::HttpAnswer>> saves;
  for (int i = 0; i < 5; ++i) saves.push_back(post());
  // Waits until all five calls are out before the view is requested; otherwise the request could
  // be served while a worker was still free.
  ASSERT_TRUE(waiting(5));
  auto page = http_raw(port, "GET", "/v/" + view_key + "/views/index.html", {host});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>hi</p>");
  // Other panel commands are answered too.
  auto other = http_raw(port, "POST", "/api/panel", {host, "Authorization: Bearer " + kToken}, R"({"cmd": "session"})");
  EXPECT_EQ(other.status, 200);

  // Up to the cap they wait; past it the next one is refused at once.
  for (std::size_t i = 5; i < kPanelWaitingMax; ++i) saves.push_back(post());
  ASSERT_TRUE(waiting(kPanelWaitingMax));
  // One more than the cap. It is sent from the test's own thread, since its answer is expected
  // without any reply from the page.
  auto refused = http_raw(port, "POST", "/api/panel", {host, "Authorization: Bearer " + kToken}, body);
  EXPECT_EQ(refused.status, 503);
  auto refusal = Json::parse(refused.body, nullptr, false);
  EXPECT_EQ(refusal["error"]["code"], "busy") << refused.body;
  // The refusal is made after the session's own checks: a stranger gets no further.
  auto stranger = http_raw(port, "POST", "/api/panel", {host}, body);
  // The cap is still full here, yet the request without a token gets 401 and not 503, so it learns
  // nothing about how busy the session is.
  EXPECT_EQ(stranger.status, 401);

  // The page answers: every waiting save gets its reply.
  std::vector<Json> requests;
  {
    // The payloads are copied under the lock and answered after it is released, so the replies
    // don't run while the sink is held.
    std::lock_guard lock(sink->mu);
    for (auto& [name, payload] : sink->events)
      if (name == "visibility://account") requests.push_back(payload);
  }
  for (const auto& r : requests)
    EXPECT_TRUE(visibility_account_reply(*rt, r["reqId"].get<std::string>(), 201, Json{{"id", "chk1"}}));
  for (auto& s : saves) {
    // Blocks until that request's thread has read its answer, so no thread is left using the
    // session when TearDown closes it.
    auto answer = s.get();
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
}

}  // namespace
}  // namespace orvanta
