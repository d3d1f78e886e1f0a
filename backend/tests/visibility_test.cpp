// A project's Visibility data over real HTTP: the AI-answers settings and their versions, saved
// site audits and AI-answers checks (ids, summaries, repeated saves), lists newest first with
// cursors, refused bodies, and one account never reaching another's project.
#include <gmock/gmock.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/base64.h"
#include "harness.h"

namespace orvanta::backend::test {
namespace {

// One assistant of a check, filled by position: id, state, mode, auth. The defaults describe one
// asked on the web with a key, so a test writes {"chatgpt"} and spells out the rest just where it
// differs, as in {"claude", "asked", "knowledge", "signin"}.
struct Asked {
  std::string id;
  std::string state = "asked";
  std::string mode = "web";
  std::string auth = "key";
};

// An audit as the site-audit agent saves it; a finding carries a key of its own ("why").
Json audit_body(const std::string& session = "s0123456789ab") {
  // No auditedAt and no mutationId are sent, so the service sets the time itself and tests add
  // either field when they need it. The refusal table addresses entries by position, such as
  // /checks/0 or /findings/1/title, so reordering them changes what those cases test. The first
  // finding points to a check through checkId; the second is of another kind and goes without one.
  // The 61.5 shows that scores may have fractions.
  return Json{{"kind", "site_audit"},
              {"checklistVersion", 3},
              {"siteUrl", "https://acme.example/"},
              {"pageSet", "home+6"},
              {"seoScore", 82},
              {"aeoScore", 61.5},
              {"sessionId", session},
              {"checks", Json::array({{{"id", "seo.https"},
                                       {"result", "pass"},
                                       {"score", "seo"},
                                       {"points", 5},
                                       {"detail", "Every page uses HTTPS."}},
                                      {{"id", "aeo.llmstxt"},
                                       {"result", "fail"},
                                       {"score", "aeo"},
                                       {"points", 4},
                                       {"detail", "No /llms.txt."}}})},
              {"findings", Json::array({{{"key", "aeo.llmstxt"},
                                         {"kind", "check"},
                                         {"checkId", "aeo.llmstxt"},
                                         {"impact", "medium"},
                                         {"title", "Add a summary for AI"},
                                         {"reason", nullptr},
                                         {"change", "Adds /llms.txt"},
                                         {"why", "Assistants read it first."},
                                         {"detail", {{"url", "https://acme.example/llms.txt"}, {"seen", "404"}}}},
                                        {{"key", "offsite.directory"},
                                         {"kind", "offsite"},
                                         {"impact", "low"},
                                         {"title", "List the product in a directory"}}})}};
}

// A check as the desktop builds it from a kept ask: every asked assistant answers every
// question; an answer mentions the product when (question + assistant) is even.
Json check_body(const std::string& mutation, const std::vector<std::string>& questions,
                const std::vector<Asked>& assistants, const std::vector<std::string>& names = {"Acme"}) {
  // Builds the assistants, their cells and the two totals in one pass, so the numbers agree with
  // the cells. With kQuestions and two asked assistants there are four cells, and two of them
  // mention the product: question 0 by assistant 0 and question 1 by assistant 1.
  Json qs = Json::array(), as = Json::array(), cells = Json::array();
  for (std::size_t i = 0; i < questions.size(); ++i)
    qs.push_back({{"id", "q" + std::to_string(i)}, {"text", questions[i]}});
  int answered = 0, mentioned = 0;
  for (std::size_t a = 0; a < assistants.size(); ++a) {
    const auto& who = assistants[a];
    as.push_back({{"id", who.id},
                  {"name", who.id},
                  {"state", who.state},
                  {"mode", who.mode},
                  {"auth", who.auth},
                  {"model", who.id + "-1"},
                  {"asked", who.state == "asked" ? questions.size() : 0},
                  {"credential", "OpenAI key"}});
    // A skipped assistant stays in the list with 0 questions asked but gets no cells, and so adds
    // nothing to the totals. It still takes up an index, which shifts the mention pattern of those
    // after it.
    if (who.state != "asked") continue;
    for (std::size_t q = 0; q < questions.size(); ++q) {
      // Neighbouring assistants mention the product on opposite questions, so mixing up rows and
      // columns would show in the counts.
      bool named = (q + a) % 2 == 0;
      cells.push_back({{"assistantId", who.id},
                       {"questionId", "q" + std::to_string(q)},
                       {"state", "answered"},
                       {"mentioned", named},
                       {"named", named},
                       {"answer", "An answer from " + who.id}});
      answered += 1;
      mentioned += named ? 1 : 0;
    }
  }
  // No summary is sent; the service works it out from the answers, and the tests compare it with
  // what was built here.
  return Json{{"mutationId", mutation},
              {"kind", "ai_answers"},
              {"matchVersion", 2},
              {"siteUrl", "https://acme.example/"},
              {"auditedAt", "2026-03-02T09:30:00.000Z"},
              {"sessionId", "s0123456789ab"},
              {"answered", answered},
              {"mentioned", mentioned},
              {"answers",
               {{"questions", qs},
                {"names", names},
                {"competitors", Json::array({"Globex"})},
                {"site", "acme.example"},
                {"assistants", as},
                {"cells", cells},
                {"nextSteps", Json::array()},
                {"suggested", Json::array()}}}};
}

// Two questions give each asked assistant exactly one answer with a mention and one without.
const std::vector<std::string> kQuestions = {"What is the best hand tool shop?", "Which tools do makers buy?"};

// Checks the text form of a version 7 UUID in lower case; capital hex digits fail. For example
// 33333333-4444-7555-8666-777777777777 passes, while an id with 8 as its version digit, like the
// checks' mutation ids here, does not.
bool is_v7_text(const std::string& id) {
  static const std::string hex = "0123456789abcdef";
  // The length is tested first, which keeps the reads at 14 and 19 in range. Position 14 holds the
  // version digit, position 19 the variant, which must be 8, 9, a or b.
  if (id.size() != 36 || id[14] != '7' || std::string("89ab").find(id[19]) == std::string::npos) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The four dash places must hold a dash and all others a hex digit, so a dash elsewhere fails
    // as well.
    if (dash ? id[i] != '-' : hex.find(id[i]) == std::string::npos) return false;
  }
  return true;
}

// Signs up one owner with one project and keeps the path that the Visibility requests start from.
// The helpers send as that owner and hand back the raw answer, refused or not, so a test can check
// either outcome.
class BackendVisibility : public ::testing::Test {
 protected:
  void SetUp() override {
    token = b.sign_up("owner@example.com")["accessToken"];
    auto p = b.call("POST", "/projects", Json{{"name", "Acme"}}, token);
    // Stops the test at once; otherwise base would be built from an id that isn't there and each
    // later failure would mislead.
    if (p.status != 201) throw std::runtime_error(p.raw);
    project = p.body["id"];
    base = "/projects/" + project + "/visibility";
  }

  // The caller supplies the version inside the body; nothing is read or filled in here, so stale
  // versions can be sent on purpose.
  Answer put_settings(const Json& body) const { return b.call("PUT", base + "/answers/settings", body, token); }
  Answer save(const Json& body) const { return b.call("POST", base + "/snapshots", body, token); }
  // Every item of a list, following the cursor; the page sizes seen on the way.
  std::vector<Json> walk(const std::string& kind, int limit, std::vector<std::size_t>* pages = nullptr) const {
    std::vector<Json> out;
    std::string cursor;
    // Stops a cursor that never ends after 50 requests. A longer list would be cut short without
    // an error, so a test with more pages than that has to raise the bound.
    for (int guard = 0; guard < 50; ++guard) {
      auto a = b.call("GET",
                      base + "/snapshots?kind=" + kind + "&limit=" + std::to_string(limit) +
                          (cursor.empty() ? "" : "&cursor=" + cursor),
                      std::nullopt, token);
      // EXPECT rather than ASSERT, because the function returns a value.
      EXPECT_EQ(a.status, 200) << a.raw;
      if (pages) pages->push_back(a.body["items"].size());
      for (const auto& item : a.body["items"]) out.push_back(item);
      // A null cursor marks the last page, and a full page may be the last one too.
      if (a.body["nextCursor"].is_null()) break;
      cursor = a.body["nextCursor"];
    }
    return out;
  }

  Backend b;
  std::string token, project, base;
};

TEST_F(BackendVisibility, SettingsStartEmptyAndEverySaveChecksTheVersion) {
  // Settings never saved read as version 0 with empty lists and no time instead of a 404, and 0 is
  // the version the first save has to send.
  auto empty = b.call("GET", base + "/answers/settings", std::nullopt, token);
  ASSERT_EQ(empty.status, 200) << empty.raw;
  EXPECT_EQ(empty.body, (Json{{"version", 0},
                              {"questions", Json::array()},
                              {"competitors", Json::array()},
                              {"names", Json::array()},
                              {"updatedAt", nullptr}}));

  auto first = put_settings(Json{{"version", 0},
                                 {"questions", {{{"id", "qabc12345"}, {"text", "  Which tool shop is best?  "}}}},
                                 {"competitors", {" Globex "}},
                                 {"names", {"Acme", "acme.example"}}});
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body["version"], 1);
  // Blanks around the question are trimmed before saving, while its id is kept as sent.
  EXPECT_EQ(first.body["questions"], (Json{{{"id", "qabc12345"}, {"text", "Which tool shop is best?"}}}));
  EXPECT_EQ(first.body["competitors"], Json::array({"Globex"}));
  EXPECT_TRUE(first.body["updatedAt"].is_string());
  // The answer to a save is the stored state itself, updatedAt included, so a client need not read
  // it again.
  EXPECT_EQ(b.call("GET", base + "/answers/settings", std::nullopt, token).body, first.body);

  // A save on the version it replaced is refused with what is saved now; nothing changes.
  auto stale = put_settings(
      Json{{"version", 0}, {"questions", Json::array()}, {"competitors", Json::array()}, {"names", Json::array()}});
  EXPECT_EQ(stale.status, 409) << stale.raw;
  EXPECT_EQ(stale.error(), "version_conflict");
  // The refusal carries the complete saved settings, not just their version number.
  EXPECT_EQ(stale.body["details"]["latest"], first.body);
  // A version ahead of the saved one is refused as well: the versions must be equal, it isn't
  // enough to be no older.
  auto ahead = put_settings(
      Json{{"version", 7}, {"questions", Json::array()}, {"competitors", Json::array()}, {"names", Json::array()}});
  EXPECT_EQ(ahead.status, 409);
  EXPECT_EQ(ahead.body["details"]["latest"], first.body);

  auto second = put_settings(
      Json{{"version", 1}, {"questions", Json::array()}, {"competitors", Json::array()}, {"names", {"Acme"}}});
  ASSERT_EQ(second.status, 200) << second.raw;
  EXPECT_EQ(second.body["version"], 2);
  // A save replaces everything; the question of version 1 is gone because this body left the list
  // empty.
  EXPECT_TRUE(second.body["questions"].empty());
  EXPECT_EQ(b.call("GET", base + "/answers/settings", std::nullopt, token).body, second.body);
}

TEST_F(BackendVisibility, SettingsOutsideTheEditorsLimitsAreRefusedOnTheirField) {
  auto question = [](const std::string& id, const std::string& text) { return Json{{"id", id}, {"text", text}}; };
  // Version 0 marks a body whose version the loop below replaces with the saved one.
  auto body = [](Json questions, Json competitors = Json::array(), Json names = Json::array()) {
    return Json{{"version", 0}, {"questions", questions}, {"competitors", competitors}, {"names", names}};
  };
  // Both lists come from one loop; the last question goes to the eleven alone. All texts and ids
  // differ, so the number of questions is the one thing to refuse.
  Json ten = Json::array(), eleven = Json::array();
  for (int i = 0; i < 11; ++i) {
    auto q = question("q" + std::to_string(i), "Question number " + std::to_string(i));
    if (i < 10) ten.push_back(q);
    eleven.push_back(q);
  }
  // Each of these characters takes four bytes in UTF-8 and two units in UTF-16, so the text is
  // 1,200 bytes or 600 units long. That it is accepted shows the limit of 300 counts characters.
  std::string astral300;
  for (int i = 0; i < 300; ++i) astral300 += "\U0001F600";
  // A null path stands for an accepted body. Otherwise it names the field as the service reports
  // it, with list positions in brackets.
  struct Case {
    const char* what;
    Json body;
    long status;
    const char* path;
  };
  // Status 400 is for a wrong type, format or field, 422 for a well-formed value outside the
  // limits. Lengths are measured after trimming, so "  abcd " counts as four characters and is too
  // short. Of two equal entries the second is the one reported, and questions are equal regardless
  // of case.
  const Case cases[] = {
      {"ten questions", body(ten), 200, nullptr},
      {"eleven questions", body(eleven), 422, "questions"},
      {"four characters", body({question("q1", "  abcd ")}), 422, "questions[0].text"},
      {"300 characters outside the basic plane", body({question("q1", astral300)}), 200, nullptr},
      {"301 characters", body({question("q1", std::string(301, 'x'))}), 422, "questions[0].text"},
      {"same question in other case", body({question("q1", "Best tool shop?"), question("q2", "BEST TOOL SHOP?")}), 422,
       "questions[1].text"},
      {"same id twice", body({question("q1", "Best tool shop?"), question("q1", "Cheapest shop?")}), 422,
       "questions[1].id"},
      {"id with a slash", body({question("q/1", "Best tool shop?")}), 400, "questions[0].id"},
      {"question without text", body({Json{{"id", "q1"}}}), 400, "questions[0].text"},
      {"question as text", body({"Best tool shop?"}), 400, "questions[0]"},
      {"question with another field", body({Json{{"id", "q1"}, {"text", "Best shop?"}, {"x", 1}}}), 400,
       "questions[0].x"},
      {"eleven competitors", body(Json::array(), Json(std::vector<std::string>(11, "x"))), 422, "competitors"},
      {"blank competitor", body(Json::array(), {"  "}), 422, "competitors[0]"},
      {"81-character name", body(Json::array(), Json::array(), {std::string(81, 'n')}), 422, "names[0]"},
      {"80-character name", body(Json::array(), Json::array(), {std::string(80, 'n')}), 200, nullptr},
      {"six names", body(Json::array(), Json::array(), {"a", "b", "c", "d", "e", "f"}), 422, "names"},
      // Full-width letters are the same name after NFKC.
      {"same name in full width", body(Json::array(), Json::array(), {"Acme", "\uFF21\uFF23\uFF2D\uFF25"}), 422,
       "names[1]"},
      {"competitor as number", body(Json::array(), {5}), 400, "competitors[0]"},
      {"no names list", Json{{"version", 0}, {"questions", Json::array()}, {"competitors", Json::array()}}, 400,
       "names"},
      {"version as text",
       Json{{"version", "0"}, {"questions", Json::array()}, {"competitors", Json::array()}, {"names", Json::array()}},
       400, "version"},
      {"negative version",
       Json{{"version", -1}, {"questions", Json::array()}, {"competitors", Json::array()}, {"names", Json::array()}},
       400, "version"},
      {"field of its own",
       Json{{"version", 0},
            {"questions", Json::array()},
            {"competitors", Json::array()},
            {"names", Json::array()},
            {"assistants", Json::array()}},
       400, "assistants"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Accepted cases save on the version saved last, so the table goes on.
    Json sent = c.body;
    // Once the ten questions are saved the version is 1, and a later valid body still sending 0
    // would get a 409 instead of its expected status. The cases about the version itself hold "0"
    // or -1, which don't equal 0, and go out unchanged.
    if (sent["version"] == 0)
      sent["version"] = b.call("GET", base + "/answers/settings", std::nullopt, token).body["version"];
    auto a = put_settings(sent);
    EXPECT_EQ(a.status, c.status) << a.raw.substr(0, 300);
    if (c.path) {
      // Without the list there is nothing to look through, so this case ends the test with the raw
      // answer.
      ASSERT_TRUE(a.body["details"]["issues"].is_array()) << a.raw;
      std::vector<std::string> paths;
      for (const auto& i : a.body["details"]["issues"]) paths.push_back(i["path"]);
      // Asks for the path among the issues, so a body may be reported for other fields too.
      EXPECT_THAT(paths, ::testing::Contains(c.path));
      EXPECT_EQ(a.error(), c.status == 422 ? "validation_failed" : "invalid_request");
    }
  }
}

TEST_F(BackendVisibility, OfConcurrentSavesOnOneVersionExactlyOneWins) {
  constexpr int kWriters = 8;
  // Sized before the threads start, so each one writes to its own element and no lock is needed.
  std::vector<Answer> answers(kWriters);
  // Holds the writers back until all of them exist; without it the first could finish before the
  // last was created, and the saves would hardly overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      answers[static_cast<std::size_t>(i)] =
          put_settings(Json{{"version", 0},
                            {"questions", {{{"id", "q1"}, {"text", "Question from writer " + std::to_string(i)}}}},
                            {"competitors", Json::array()},
                            {"names", Json::array()}});
    });
  go = true;
  // Joining comes before any read of the answers, as it makes the threads' writes complete and
  // visible.
  for (auto& t : threads) t.join();
  std::vector<Json> won;
  for (const auto& a : answers) {
    if (a.status == 200) {
      won.push_back(a.body);
    } else {
      EXPECT_EQ(a.status, 409) << a.raw;
      // Every loser sees version 1: one save went through and none of the others raised the
      // version again.
      EXPECT_EQ(a.body["details"]["latest"]["version"], 1);
    }
  }
  ASSERT_EQ(won.size(), 1u);
  EXPECT_EQ(won[0]["version"], 1);
  auto saved = b.call("GET", base + "/answers/settings", std::nullopt, token);
  EXPECT_EQ(saved.body, won[0]);
  // A second pass is needed because the winner may come after some of the losers in the list.
  for (const auto& a : answers) {
    if (a.status == 409) {
      EXPECT_EQ(a.body["details"]["latest"], won[0]);
    }
  }
}

TEST_F(BackendVisibility, AnAuditIsListedWithoutItsChecksAndReadWhole) {
  auto saved = save(audit_body());
  ASSERT_EQ(saved.status, 201) << saved.raw;
  std::string id = saved.body["id"];
  EXPECT_TRUE(is_v7_text(id)) << id;
  // The answer to a save is the short form used in lists; checks and findings come with a read by
  // id.
  EXPECT_FALSE(saved.body.contains("checks"));
  EXPECT_FALSE(saved.body.contains("findings"));
  EXPECT_EQ(saved.body["kind"], "site_audit");
  EXPECT_EQ(saved.body["seoScore"], 82);
  EXPECT_EQ(saved.body["aeoScore"], 61.5);
  EXPECT_EQ(saved.body["pageSet"], "home+6");
  // audit_body sends no time, so this one was set by the service.
  EXPECT_TRUE(saved.body["auditedAt"].is_string());

  auto whole = b.call("GET", base + "/snapshots/" + id, std::nullopt, token);
  ASSERT_EQ(whole.status, 200) << whole.raw;
  // The full read must equal what was sent plus these two fields. That covers the finding's own
  // "why" key and its null reason, and it means no defaults are added to the second finding, which
  // has neither a reason nor a detail.
  Json expected = audit_body();
  expected["id"] = id;
  expected["auditedAt"] = saved.body["auditedAt"];
  EXPECT_EQ(whole.body, expected);

  auto listed = walk("site_audit", 26);
  ASSERT_EQ(listed.size(), 1u);
  // A list row is identical to the answer of the save, so both can be treated alike.
  EXPECT_EQ(listed[0], saved.body);
  EXPECT_TRUE(walk("ai_answers", 26).empty());

  // A given audit time is kept; an audit without scores keeps them as null.
  Json timed = audit_body();
  timed["auditedAt"] = "2026-02-28T23:59:59Z";
  timed.erase("aeoScore");
  auto kept = save(timed);
  ASSERT_EQ(kept.status, 201) << kept.raw;
  // The time comes back as the same text, without milliseconds added.
  EXPECT_EQ(kept.body["auditedAt"], "2026-02-28T23:59:59Z");
  EXPECT_TRUE(kept.body["aeoScore"].is_null());
  // A version 7 UUID begins with its creation time, so comparing the texts compares when they were
  // saved, whatever audit time was sent.
  EXPECT_GT(kept.body["id"].get<std::string>(), id);

  // An audit saved again with its mutation id, as after a lost answer, is the first one.
  Json retried = audit_body();
  retried["mutationId"] = "33333333-4444-7555-8666-777777777777";
  auto once = save(retried);
  auto twice = save(retried);
  // The status tells the two apart: 201 for a new snapshot, 200 for one that was already there.
  EXPECT_EQ(once.status, 201) << once.raw;
  EXPECT_EQ(twice.status, 200) << twice.raw;
  EXPECT_EQ(twice.body, once.body);
  // Three audits: the first, the one with its own time, and the repeated one counted once.
  EXPECT_EQ(walk("site_audit", 26).size(), 3u);

  // An unknown id and a malformed one get the same answer here; the service doesn't report the
  // second as a bad request.
  for (const char* missing : {"00000000-0000-7000-8000-000000000000", "not-a-snapshot"}) {
    auto a = b.call("GET", base + "/snapshots/" + missing, std::nullopt, token);
    EXPECT_EQ(a.status, 404) << missing;
    EXPECT_EQ(a.error(), "snapshot_not_found");
  }
}

TEST_F(BackendVisibility, ACheckIsSummarisedAndItsMutationIdSavesItOnce) {
  const std::string mutation = "0b7c6f1e-2a3d-8e4f-9a5b-6c7d8e9f0a1b";
  // Three assistants that differ in state, mode and auth, so that a summary row built from the
  // wrong assistant or from defaults is noticed.
  auto body = check_body(mutation, kQuestions,
                         {{"chatgpt"}, {"claude", "asked", "knowledge", "signin"}, {"gemini", "skipped", "web"}});
  auto saved = save(body);
  ASSERT_EQ(saved.status, 201) << saved.raw;
  std::string id = saved.body["id"];
  EXPECT_TRUE(is_v7_text(id)) << id;
  EXPECT_EQ(saved.body["auditedAt"], "2026-03-02T09:30:00.000Z");
  EXPECT_EQ(saved.body["sessionId"], "s0123456789ab");
  EXPECT_EQ(saved.body["matchVersion"], 2);
  // As with audits, the short form leaves out the large part; the summary takes its place.
  EXPECT_FALSE(saved.body.contains("answers"));
  const Json& summary = saved.body["summary"];
  EXPECT_EQ(summary["questions"], 2);
  ASSERT_EQ(summary["assistants"].size(), 3u);
  // One expected summary row. The counts are per assistant, unlike the totals in the body, which
  // run over all of them.
  struct Row {
    const char* id;
    const char* state;
    const char* mode;
    const char* auth;
    int answered, mentioned;
  };
  // chatgpt is assistant 0: questions 0 and 1 give even, odd; claude the other way round.
  const Row rows[] = {{"chatgpt", "asked", "web", "key", 2, 1},
                      {"claude", "asked", "knowledge", "signin", 2, 1},
                      {"gemini", "skipped", "web", "key", 0, 0}};
  // Rows are compared by position, so the summary has to keep the order in which the assistants
  // were sent. The skipped one keeps its row, with zero answers.
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& a = summary["assistants"][i];
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(a["id"], rows[i].id);
    EXPECT_EQ(a["state"], rows[i].state);
    EXPECT_EQ(a["mode"], rows[i].mode);
    EXPECT_EQ(a["auth"], rows[i].auth);
    EXPECT_EQ(a["model"], std::string(rows[i].id) + "-1");
    EXPECT_EQ(a["answered"], rows[i].answered);
    EXPECT_EQ(a["mentioned"], rows[i].mentioned);
  }
  // These three values are there to be compared between checks; the next test covers when they
  // change.
  for (const char* key : {"questionSet", "assistantSet", "nameSet"}) EXPECT_TRUE(summary[key].is_string()) << key;

  auto whole = b.call("GET", base + "/snapshots/" + id, std::nullopt, token);
  ASSERT_EQ(whole.status, 200);
  // The answers return unchanged, including fields the summary leaves out, such as each
  // assistant's credential label.
  EXPECT_EQ(whole.body["answers"], body["answers"]);
  EXPECT_EQ(whole.body["summary"], summary);
  EXPECT_EQ(whole.body["mutationId"], mutation);

  // The same save again, as after a lost answer: the first snapshot, not a second one.
  auto again = save(body);
  EXPECT_EQ(again.status, 200) << again.raw;
  // The repeat gets the first snapshot's id and summary, so a client can't tell from the body that
  // its first answer was lost.
  EXPECT_EQ(again.body, saved.body);
  EXPECT_EQ(walk("ai_answers", 26).size(), 1u);
  // The id of a check can't name an audit.
  Json audit = audit_body();
  audit["mutationId"] = mutation;
  // A mutation id belongs to one kind of snapshot. Returning the stored check here would answer an
  // audit with the wrong kind, so the save is a conflict and nothing is written.
  auto other_kind = save(audit);
  EXPECT_EQ(other_kind.status, 409) << other_kind.raw;
  EXPECT_EQ(other_kind.error(), "mutation_conflict");
  EXPECT_TRUE(walk("site_audit", 26).empty());
}

TEST_F(BackendVisibility, SummarySetsChangeOnlyWithWhatIsCompared) {
  // Numbers the mutation ids. Using one twice would return the earlier check with its summary and
  // a 200, and the comparison would then be between a check and itself.
  int n = 0;
  auto sets = [&](const std::vector<std::string>& questions, const std::vector<Asked>& assistants,
                  const std::vector<std::string>& names) {
    // 24 fixed characters and 12 digits make the 36 of a UUID, plus one for the terminating zero.
    char mutation[37];
    std::snprintf(mutation, sizeof mutation, "00000000-0000-8000-8000-%012d", ++n);
    auto a = save(check_body(mutation, questions, assistants, names));
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.body["summary"];
  };
  const std::vector<Asked> two = {{"chatgpt"}, {"claude"}};
  // The check all cases are measured against, with two assistants asked in the default way.
  Json base_sets = sets(kQuestions, two, {"Acme", "acme.example"});
  // The flags say which of the three sets must differ from the base; a false one requires the set
  // to stay equal.
  struct Case {
    const char* what;
    Json summary;
    bool questions, assistants, names;
  };
  // The saves run while this table is being built, and the loop below just compares. Order, and
  // the case of names, leave the sets alone. The assistant set does change with mode, auth or
  // being skipped, even though the ids stay the same.
  const Case cases[] = {
      {"assistants and names in another order and case",
       sets(kQuestions, {{"claude"}, {"chatgpt"}}, {"acme.example", "ACME"}), false, false, false},
      {"a reworded question", sets({kQuestions[0], "Which tools do makers like?"}, two, {"Acme", "acme.example"}), true,
       false, false},
      {"one assistant asked another way",
       sets(kQuestions, {{"chatgpt"}, {"claude", "asked", "knowledge"}}, {"Acme", "acme.example"}), false, true, false},
      {"signed in instead of a key",
       sets(kQuestions, {{"chatgpt", "asked", "web", "signin"}, {"claude"}}, {"Acme", "acme.example"}), false, true,
       false},
      {"one assistant skipped", sets(kQuestions, {{"chatgpt"}, {"claude", "skipped"}}, {"Acme", "acme.example"}), false,
       true, false},
      {"another name", sets(kQuestions, two, {"Acme Tools", "acme.example"}), false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares "is different" with the flag, so a set that changes without cause fails just like
    // one that fails to change.
    EXPECT_EQ(c.summary["questionSet"] != base_sets["questionSet"], c.questions);
    EXPECT_EQ(c.summary["assistantSet"] != base_sets["assistantSet"], c.assistants);
    EXPECT_EQ(c.summary["nameSet"] != base_sets["nameSet"], c.names);
  }
}

TEST_F(BackendVisibility, BodiesOfTheWrongShapeAreRefusedAndNothingIsSaved) {
  // Takes the body by value, so each case alters its own copy of a valid one. The pointer also
  // adds a field that wasn't there, as for /mutationId. Setting null keeps the key, while
  // without() removes it.
  auto with = [](Json body, const std::string& pointer, Json value) {
    body[Json::json_pointer(pointer)] = std::move(value);
    return body;
  };
  auto without = [](Json body, const std::string& key) {
    body.erase(key);
    return body;
  };
  const Json audit = audit_body();
  // One assistant and two questions give two cells, so /answers/cells/1 exists, and totals of 2
  // answered and 1 mentioned, which 9 mentions exceed.
  const Json check = check_body("11111111-2222-8333-8444-555555555555", kQuestions, {{"chatgpt"}});
  // Every case here is refused, so unlike in the settings test the path is never null.
  struct Case {
    const char* what;
    Json body;
    long status;
    const char* path;
  };
  // The same place is written in two ways: as a JSON pointer to change it, /checks/1/result, and
  // as the service reports it, checks[1].result. A required field set to null is refused with 400
  // like a wrong type; an unknown word or a number out of range in the right type gives 422,
  // though an unknown kind is a 400.
  const Case cases[] = {
      {"no kind", without(audit, "kind"), 400, "kind"},
      {"unknown kind", with(audit, "/kind", "web_audit"), 400, "kind"},
      {"audit score over 100", with(audit, "/seoScore", 101), 422, "seoScore"},
      {"audit score below 0", with(audit, "/aeoScore", -0.5), 422, "aeoScore"},
      {"audit score as text", with(audit, "/seoScore", "82"), 400, "seoScore"},
      {"audit without session", without(audit, "sessionId"), 400, "sessionId"},
      {"audit with a blank address", with(audit, "/siteUrl", "  "), 422, "siteUrl"},
      {"audit checklist version as text", with(audit, "/checklistVersion", "3"), 400, "checklistVersion"},
      {"audit time without zone", with(audit, "/auditedAt", "2026-03-02T09:30:00"), 400, "auditedAt"},
      {"audit time on 30 February", with(audit, "/auditedAt", "2026-02-30T09:30:00Z"), 400, "auditedAt"},
      {"audit with a field of its own", with(audit, "/score", 5), 400, "score"},
      {"check result unknown", with(audit, "/checks/1/result", "maybe"), 422, "checks[1].result"},
      {"check counting to another score", with(audit, "/checks/0/score", "ux"), 422, "checks[0].score"},
      {"check without points", with(audit, "/checks/0/points", nullptr), 400, "checks[0].points"},
      {"audit without checks", without(audit, "checks"), 400, "checks"},
      {"check as text", with(audit, "/checks/0", "seo.https"), 400, "checks[0]"},
      {"negative points", with(audit, "/checks/0/points", -1), 422, "checks[0].points"},
      {"finding without title", with(audit, "/findings/1/title", nullptr), 400, "findings[1].title"},
      {"check finding without its check", with(audit, "/findings/0/checkId", nullptr), 400, "findings[0].checkId"},
      {"finding of unknown impact", with(audit, "/findings/0/impact", "huge"), 422, "findings[0].impact"},
      {"finding with unknown reason", with(audit, "/findings/0/reason", "later"), 422, "findings[0].reason"},
      {"finding detail as text", with(audit, "/findings/0/detail", "404"), 400, "findings[0].detail"},
      {"audit with a malformed mutation id", with(audit, "/mutationId", "retry-1"), 400, "mutationId"},
      {"check without mutation id", without(check, "mutationId"), 400, "mutationId"},
      {"check time as number", with(check, "/auditedAt", 1700000000), 400, "auditedAt"},
      {"more mentioned than answered", with(check, "/mentioned", 9), 422, "mentioned"},
      {"negative match version", with(check, "/matchVersion", -2), 400, "matchVersion"},
      {"answers as list", with(check, "/answers", Json::array()), 400, "answers"},
      {"cell as text", with(check, "/answers/cells/0", "answered"), 400, "answers.cells[0]"},
      {"cell without assistant", with(check, "/answers/cells/1/assistantId", nullptr), 400,
       "answers.cells[1].assistantId"},
      {"mention as text", with(check, "/answers/cells/0/mentioned", "yes"), 400, "answers.cells[0].mentioned"},
      {"assistant without state", with(check, "/answers/assistants/0/state", nullptr), 400,
       "answers.assistants[0].state"},
      {"name as number", with(check, "/answers/names/0", 3), 400, "answers.names[0]"},
      {"question id as number", with(check, "/answers/questions/0/id", 1), 400, "answers.questions[0].id"},
      {"next steps as object", with(check, "/answers/nextSteps", Json::object()), 400, "answers.nextSteps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = save(c.body);
    EXPECT_EQ(a.status, c.status) << a.raw.substr(0, 400);
    EXPECT_EQ(a.error(), c.status == 422 ? "validation_failed" : "invalid_request");
    ASSERT_TRUE(a.body["details"]["issues"].is_array()) << a.raw;
    std::vector<std::string> paths;
    for (const auto& i : a.body["details"]["issues"]) paths.push_back(i["path"]);
    EXPECT_THAT(paths, ::testing::Contains(c.path));
  }
  // Bodies sent as plain text, since broken JSON or an empty body can't be written as a Json
  // value.
  struct Raw {
    const char* what;
    std::string body;
    long status;
    const char* error;
  };
  // The padding alone is exactly 3 MiB, 3,145,728 bytes, so the text around it takes the body
  // over. An empty body is reported as an invalid request, not as invalid JSON.
  const Raw raws[] = {
      {"not JSON", "{\"kind\":", 400, "invalid_json"},
      {"a list", "[1,2]", 400, "invalid_request"},
      {"empty", "", 400, "invalid_request"},
      {"over 3 MiB", "{\"kind\":\"site_audit\",\"pad\":\"" + std::string(3u << 20, 'x') + "\"}", 413, "body_too_large"},
  };
  for (const auto& r : raws) {
    SCOPED_TRACE(r.what);
    auto a = b.call_raw("POST", base + "/snapshots", r.body, token);
    EXPECT_EQ(a.status, r.status) << a.raw.substr(0, 300);
    EXPECT_EQ(a.error(), r.error);
  }
  // Checked once for all cases: had any refused body been stored, it would show up here.
  EXPECT_TRUE(walk("site_audit", 100).empty());
  EXPECT_TRUE(walk("ai_answers", 100).empty());
}

TEST_F(BackendVisibility, AFullCheckOverTheUsualBodySizeIsKept) {
  // Ten questions by six assistants, each answer 4,000 characters of three-byte letters with
  // the sources of a web search: over 1 MiB, as a check answered in Japanese can be.
  std::vector<std::string> questions;
  // Ten questions by six assistants make 60 cells.
  for (int i = 0; i < 10; ++i) questions.push_back("Buyer question number " + std::to_string(i));
  Json body = check_body("22222222-3333-8444-8555-666666666666", questions,
                         {{"chatgpt"}, {"claude"}, {"gemini"}, {"grok"}, {"perplexity"}, {"deepseek"}});
  std::string answer;
  // 4,000 letters of three bytes are 12,000 bytes an answer, or 720,000 for the 60 cells. That is
  // still below 1 MiB, 1,048,576 bytes, so the sources are needed to get over it.
  for (int i = 0; i < 4000; ++i) answer += "\u3042";
  Json sources = Json::array();
  for (int i = 0; i < 20; ++i)
    sources.push_back(
        {{"url", "https://example.com/" + std::to_string(i) + "/" + std::string(240, 'p')}, {"own", false}});
  // Changes the cells in place through the reference, replacing the short answers of check_body.
  for (auto& cell : body["answers"]["cells"]) {
    cell["answer"] = answer;
    cell["sources"] = sources;
  }
  // Guards the premise: if the built body ever shrank below 1 MiB, the test would pass without
  // testing the size.
  ASSERT_GT(body.dump().size(), 1u << 20);
  auto saved = save(body);
  ASSERT_EQ(saved.status, 201) << saved.raw.substr(0, 300);
  auto whole = b.call("GET", base + "/snapshots/" + saved.body["id"].get<std::string>(), std::nullopt, token);
  // Cells run assistant by assistant, so 59 is the last one, assistant 5 on question 9 (5 * 10 +
  // 9). A body cut off on the way would lose it first.
  EXPECT_EQ(whole.body["answers"]["cells"][59]["answer"], answer);
  EXPECT_EQ(whole.body["summary"]["assistants"][5]["answered"], 10);
}

TEST_F(BackendVisibility, ListsWalkNewestFirstWithinTheirKindAndBoundTheirLimit) {
  // Seven audits with a check saved after every other one, at 0, 2, 4 and 6. The kinds are
  // interleaved, so a list has to pick out its own from between the others.
  std::vector<std::string> audits, checks;
  for (int i = 0; i < 7; ++i) {
    auto a = save(audit_body());
    ASSERT_EQ(a.status, 201) << a.raw;
    audits.push_back(a.body["id"]);
    if (i % 2 == 0) {
      char mutation[37];
      std::snprintf(mutation, sizeof mutation, "00000000-0000-8000-8000-%012d", i);
      auto c = save(check_body(mutation, kQuestions, {{"chatgpt"}}));
      ASSERT_EQ(c.status, 201) << c.raw;
      checks.push_back(c.body["id"]);
    }
  }
  // The ids were collected in the order they were saved, so the expected lists are these reversed.
  auto newest_first = [](std::vector<std::string> ids) {
    std::reverse(ids.begin(), ids.end());
    return ids;
  };
  auto ids = [](const std::vector<Json>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i["id"]);
    return out;
  };
  std::vector<std::size_t> pages;
  EXPECT_EQ(ids(walk("site_audit", 3, &pages)), newest_first(audits));
  // Seven items in pages of three; the last page is short and ends the walk.
  EXPECT_EQ(pages, (std::vector<std::size_t>{3, 3, 1}));
  pages.clear();
  EXPECT_EQ(ids(walk("site_audit", 7, &pages)), newest_first(audits));
  // A limit equal to the number of items gives one full page and no cursor to an empty second one.
  EXPECT_EQ(pages, (std::vector<std::size_t>{7}));
  EXPECT_EQ(ids(walk("ai_answers", 1)), newest_first(checks));
  EXPECT_EQ(ids(walk("site_audit", 100)), newest_first(audits));

  // A snapshot saved while a walk is under way comes on the first page, never in the middle.
  auto first = b.call("GET", base + "/snapshots?kind=site_audit&limit=4", std::nullopt, token);
  ASSERT_EQ(first.status, 200);
  // Saved between the two pages: the first held the newest four audits, and this one is newer
  // still.
  ASSERT_EQ(save(audit_body()).status, 201);
  auto rest =
      b.call("GET", base + "/snapshots?kind=site_audit&limit=4&cursor=" + first.body["nextCursor"].get<std::string>(),
             std::nullopt, token);
  ASSERT_EQ(rest.status, 200);
  std::vector<std::string> seen;
  for (const auto& i : first.body["items"]) seen.push_back(i["id"]);
  for (const auto& i : rest.body["items"]) seen.push_back(i["id"]);
  // The second page goes on with the three oldest. If the cursor were a count of items to skip,
  // the new audit would push one item along and it would be seen twice.
  EXPECT_EQ(seen, newest_first(audits));

  struct Case {
    std::string query;
    const char* path;
  };
  // Valid base64url whose content is no id, so it gets past the decoding and must be refused after
  // it. The other bad cursor, %21%21, is "!!" and fails to decode.
  const std::string other_id = base64url_encode("not an id");
  for (const auto& c :
       {Case{"kind=site_audit&limit=0", "limit"}, Case{"kind=site_audit&limit=101", "limit"},
        Case{"kind=site_audit&limit=-1", "limit"}, Case{"kind=site_audit&limit=ten", "limit"}, Case{"limit=5", "kind"},
        Case{"kind=audits", "kind"}, Case{"kind=site_audit&cursor=%21%21", "cursor"},
        Case{"kind=site_audit&cursor=" + other_id, "cursor"}}) {
    SCOPED_TRACE(c.query);
    auto a = b.call("GET", base + "/snapshots?" + c.query, std::nullopt, token);
    EXPECT_EQ(a.status, 400) << a.raw;
    // Each query has a single mistake, so its issue is expected first in the list.
    EXPECT_EQ(a.body["details"]["issues"][0]["path"], c.path);
  }
}

TEST_F(BackendVisibility, AnotherAccountsProjectIsNotFound) {
  // With a snapshot really there, the stranger's 404 can't be explained by an empty project.
  auto audit = save(audit_body());
  ASSERT_EQ(audit.status, 201);
  std::string snapshot = audit.body["id"];
  std::string other = b.sign_up("other@example.com")["accessToken"];
  // The stranger needs a project of their own to ask for the owner's snapshot through a path they
  // may use.
  auto others_project = b.call("POST", "/projects", Json{{"name", "Other"}}, other);
  ASSERT_EQ(others_project.status, 201);
  const std::string elsewhere = "/projects/" + others_project.body["id"].get<std::string>() + "/visibility";
  // Version 0 is the owner's current one, so this save would go through if the account weren't
  // checked.
  const Json settings = {
      {"version", 0}, {"questions", Json::array()}, {"competitors", Json::array()}, {"names", Json::array()}};
  struct Case {
    std::string method;
    std::string path;
    std::optional<Json> body;
    const char* error;
  };
  // A project of someone else and one that doesn't exist get the same error, so the answer doesn't
  // reveal which ids are in use. Within the stranger's own project the project is found and the
  // snapshot is what's missing.
  const Case cases[] = {
      {"GET", base + "/answers/settings", std::nullopt, "project_not_found"},
      {"PUT", base + "/answers/settings", settings, "project_not_found"},
      {"POST", base + "/snapshots", audit_body(), "project_not_found"},
      {"GET", base + "/snapshots?kind=site_audit", std::nullopt, "project_not_found"},
      {"GET", base + "/snapshots/" + snapshot, std::nullopt, "project_not_found"},
      // Its own project does not open the other project's snapshot either.
      {"GET", elsewhere + "/snapshots/" + snapshot, std::nullopt, "snapshot_not_found"},
      {"GET", "/projects/0123456789abcdef0123456789abcdef/visibility/answers/settings", std::nullopt,
       "project_not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto a = b.call(c.method, c.path, c.body, other);
    EXPECT_EQ(a.status, 404) << a.raw;
    EXPECT_EQ(a.error(), c.error);
  }
  // Without a token the answer is 401, not the 404 that a signed-in stranger gets.
  auto unsigned_in = b.call("GET", base + "/answers/settings");
  EXPECT_EQ(unsigned_in.status, 401);
  // Sent by the owner, so the refusal is about the method: a snapshot can't be deleted at this
  // path.
  auto wrong_method = b.call("DELETE", base + "/snapshots/" + snapshot, std::nullopt, token);
  EXPECT_EQ(wrong_method.status, 405);
  // The owner's data is untouched.
  EXPECT_EQ(walk("site_audit", 26).size(), 1u);
  // Still version 0, so the stranger's PUT saved nothing.
  EXPECT_EQ(b.call("GET", base + "/answers/settings", std::nullopt, token).body["version"], 0);
}

}  // namespace
}  // namespace orvanta::backend::test
