// Projects over real HTTP: the record, field limits, listing with search and cursors, version
// checks with the latest record, the lifecycle, and one account never seeing another's.
#include <gmock/gmock.h>

#include "harness.h"

namespace orvanta::backend::test {
namespace {

// Sends requests to the projects endpoints as a signed-up owner and checks the status, error code
// and record that come back. The helpers create projects, and the tests read, change, archive,
// restore and delete them by id. Writes to an existing project carry the version the client last
// saw, and each successful one raises it by one, so the steps of a test depend on those before
// them. The last test signs up a second account to show that the owner's project stays hidden from
// it.
class BackendProjects : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture object, so every test signs up its own owner and shares
  // no token with the others.
  void SetUp() override { token = b.sign_up("owner@example.com")["accessToken"]; }

  Answer create(const Json& body) const { return b.call("POST", "/projects", body, token); }
  // Throws on failure because ASSERT macros can't be used in a function that returns a value.
  // GoogleTest reports the exception as a failure of the running test.
  std::string create_id(const std::string& name) const {
    auto a = create(Json{{"name", name}});
    if (a.status != 201) throw std::runtime_error(a.raw);
    return a.body["id"];
  }

  Backend b;
  std::string token;
};

TEST_F(BackendProjects, CreateAnswersTheFullRecord) {
  auto a = create(Json{{"name", "  Acme Tools  "},
                       {"description", "Hand tools"},
                       {"audience", "Makers"},
                       {"voice", "Plain"},
                       {"website", " https://acme.example "}});
  ASSERT_EQ(a.status, 201) << a.raw;
  const auto& p = a.body;
  // The name and website were sent with spaces around them, and the record holds them trimmed.
  EXPECT_EQ(p["name"], "Acme Tools");
  EXPECT_EQ(p["website"], "https://acme.example");
  EXPECT_EQ(p["archived"], false);
  EXPECT_EQ(p["version"], 1);
  for (const char* key : {"id", "description", "audience", "voice", "createdAt", "updatedAt"})
    EXPECT_TRUE(p[key].is_string()) << key;
  // Four fields checked above plus the six in the loop make ten. A field added to the record fails
  // here until this count is raised.
  EXPECT_EQ(p.size(), 10u);
  auto got = b.call("GET", "/projects/" + p["id"].get<std::string>(), std::nullopt, token);
  // Reading the project has to give the same record as creating it, field for field.
  EXPECT_EQ(got.body, p);
}

// Pairs values at a limit with values just over it. Text and website rules answer 422 with exactly
// one issue on the field at fault.
TEST_F(BackendProjects, FieldLimitsGiveIssuesOnTheirFields) {
  struct Case {
    const char* what;
    Json body;
    long status;
    // Null marks a body that is accepted, in which case only the status is checked.
    const char* path;
  };
  // 120 code points that take 480 bytes in UTF-8 and 240 UTF-16 units. Since this name is
  // accepted, the limit of 120 counts code points.
  const std::string astral120 = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "\U0001F600";
    return s;
  }();
  // Names are trimmed before they are counted: 120 letters with two spaces on each side are 124
  // characters and still pass, while a name of only spaces and a tab ends up empty and fails. An
  // empty website is fine, since the field is optional.
  const Case cases[] = {
      {"120 characters", {{"name", std::string(120, 'n')}}, 201, nullptr},
      {"120 characters outside the basic plane", {{"name", astral120}}, 201, nullptr},
      {"120 characters with spaces around", {{"name", "  " + std::string(120, 'n') + "  "}}, 201, nullptr},
      {"121 characters", {{"name", std::string(121, 'n')}}, 422, "name"},
      {"blank name", {{"name", " \t "}}, 422, "name"},
      {"2048 characters", {{"name", "x"}, {"voice", std::string(2048, 'v')}}, 201, nullptr},
      {"2049 characters", {{"name", "x"}, {"audience", std::string(2049, 'a')}}, 422, "audience"},
      {"website without scheme", {{"name", "x"}, {"website", "acme.example"}}, 422, "website"},
      {"website of another scheme", {{"name", "x"}, {"website", "ftp://acme.example"}}, 422, "website"},
      {"website without host", {{"name", "x"}, {"website", "https://"}}, 422, "website"},
      {"website with a space", {{"name", "x"}, {"website", "https://acme example"}}, 422, "website"},
      {"website in upper case", {{"name", "x"}, {"website", "HTTP://Acme.example/path?q=1"}}, 201, nullptr},
      {"empty website", {{"name", "x"}, {"website", ""}}, 201, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = create(c.body);
    EXPECT_EQ(a.status, c.status) << a.raw.substr(0, 300);
    if (c.path) {
      EXPECT_EQ(a.error(), "validation_failed");
      ASSERT_EQ(a.body["details"]["issues"].size(), 1u);
      EXPECT_EQ(a.body["details"]["issues"][0]["path"], c.path);
      EXPECT_TRUE(a.body["details"]["issues"][0]["message"].is_string());
    }
  }
}

// Checks order, prefix search, status filter and paging together by comparing complete lists of
// names.
TEST_F(BackendProjects, ListPagesSearchesByPrefixAndFiltersByStatus) {
  // Created out of order and in mixed case, so the expected order can't come from the order of
  // creation.
  for (const char* name : {"acorn", "Acme", "Bacon", "ACE", "Apple", "Zebra", "Éclair", "éclat"}) create_id(name);
  std::string archived = create_id("Archive me");
  // Archiving needs the current version, which is 1 right after creation.
  ASSERT_EQ(b.call("POST", "/projects/" + archived + "/archive", Json{{"version", 1}}, token).status, 200);

  // Follows nextCursor until it is null and joins the pages, so a row skipped or repeated at a
  // page border shows up in the list. With limit=3 the eight active names arrive as 3, 3 and 2.
  // The cap of 20 pages stops a cursor that never ends.
  auto names = [&](const std::string& query) {
    std::vector<std::string> out;
    std::string cursor;
    for (int pages = 0; pages < 20; ++pages) {
      auto a = b.call("GET", "/projects?" + query + (cursor.empty() ? "" : "&cursor=" + cursor), std::nullopt, token);
      EXPECT_EQ(a.status, 200) << a.raw;
      for (const auto& p : a.body["items"]) out.push_back(p["name"]);
      if (a.body["nextCursor"].is_null()) break;
      cursor = a.body["nextCursor"];
    }
    return out;
  };
  using V = std::vector<std::string>;
  // Case is ignored in the order, but accents aren't folded to their base letter: both É names
  // come after Zebra.
  EXPECT_EQ(names("status=active&search=&limit=3"),
            (V{"ACE", "Acme", "acorn", "Apple", "Bacon", "Zebra", "Éclair", "éclat"}));
  // Bacon contains the letters but doesn't start with them, so it is left out.
  EXPECT_EQ(names("status=active&search=ac&limit=25"), (V{"ACE", "Acme", "acorn"}));
  // The search text is trimmed and its case ignored, and one item per page tests a cursor after
  // every row.
  EXPECT_EQ(names("status=active&search=%20%20aC%20&limit=1"), (V{"ACE", "Acme", "acorn"}));
  EXPECT_EQ(names("status=all&search=A&limit=2"), (V{"ACE", "Acme", "acorn", "Apple", "Archive me"}));
  EXPECT_EQ(names("status=archived&search=&limit=25"), (V{"Archive me"}));
  // Upper-case É has to match the lower-case é as well, so ignoring case must work beyond ASCII.
  EXPECT_EQ(names("status=active&search=%C3%89CL&limit=25"), (V{"Éclair", "éclat"}));
  // Percent and underscore are wildcards in SQL LIKE and must be taken literally here. If they
  // weren't, the first search would return every active project and the second all those starting
  // with A.
  EXPECT_EQ(names("status=active&search=%25&limit=25"), V{});
  EXPECT_EQ(names("status=active&search=a_&limit=25"), V{});

  struct Case {
    const char* query;
    const char* path;
  };
  // Limits of 0 and 101 are both out of range. A cursor the server can't use is refused on its own
  // field rather than starting again from the first page.
  for (const auto& c : {Case{"status=deleted", "status"}, Case{"limit=0", "limit"}, Case{"limit=101", "limit"},
                        Case{"limit=ten", "limit"}, Case{"cursor=%21%21", "cursor"}, Case{"cursor=WzFd", "cursor"}}) {
    SCOPED_TRACE(c.query);
    auto a = b.call("GET", std::string("/projects?") + c.query, std::nullopt, token);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["details"]["issues"][0]["path"], c.path);
  }
}

// Follows the version through saves: creation gives 1, the first save 2, and a second client still
// holding 1 is refused with 409.
TEST_F(BackendProjects, StaleVersionsAreRefusedWithTheLatestRecord) {
  std::string id = create_id("Acme");
  std::string path = "/projects/" + id;
  auto saved = b.call("PUT", path, Json{{"version", 1}, {"name", "Acme 2"}, {"voice", "Warm"}}, token);
  ASSERT_EQ(saved.status, 200) << saved.raw;
  EXPECT_EQ(saved.body["version"], 2);
  EXPECT_EQ(saved.body["voice"], "Warm");
  EXPECT_EQ(saved.body["createdAt"], b.call("GET", path, std::nullopt, token).body["createdAt"]);

  auto stale = b.call("PUT", path, Json{{"version", 1}, {"name", "Mine"}}, token);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.error(), "version_conflict");
  // The conflict answer carries the whole current record, so a client can show it and save again
  // on version 2 without another read.
  EXPECT_EQ(stale.body["details"]["latest"], saved.body);
  // Saving again on the acknowledged version goes through, and only the given fields change.
  auto retried = b.call("PUT", path, Json{{"version", 2}, {"name", "Mine"}}, token);
  ASSERT_EQ(retried.status, 200);
  EXPECT_EQ(retried.body["version"], 3);
  EXPECT_EQ(retried.body["voice"], "Warm");

  // A version that is missing, a string, fractional or below 1 is a malformed request with status
  // 400. Only a well-formed but outdated version gives a conflict.
  for (const Json& body : {Json{{"name", "No version"}}, Json{{"version", "3"}, {"name", "x"}},
                           Json{{"version", 3.5}, {"name", "x"}}, Json{{"version", 0}, {"name", "x"}}}) {
    SCOPED_TRACE(body.dump());
    auto a = b.call("PUT", path, body, token);
    EXPECT_EQ(a.status, 400) << a.raw;
    EXPECT_EQ(a.body["details"]["issues"][0]["path"], "version");
  }
  // None of the refused bodies may have changed the name.
  EXPECT_EQ(b.call("GET", path, std::nullopt, token).body["name"], "Mine");
}

// One project goes through its whole life in order. Refused steps leave the version alone: archive
// moves it from 1 to 2, restore to 3, and delete then has to send 3.
TEST_F(BackendProjects, ArchiveRestoreAndDeleteFollowTheLifecycle) {
  std::string id = create_id("Acme");
  std::string path = "/projects/" + id;
  auto impact = b.call("GET", path + "/impact", std::nullopt, token);
  ASSERT_EQ(impact.status, 200);
  EXPECT_EQ(impact.body["project"]["id"], id);
  EXPECT_TRUE(impact.body["related"].is_array());
  EXPECT_TRUE(impact.body["blockers"].empty());
  for (const char* key : {"activeJobs", "historyJobs", "publicationRequests"})
    EXPECT_EQ(impact.body["publicationImpact"][key], 0);

  struct Step {
    const char* what;
    std::string method;
    std::string path;
    Json body;
    long status;
    const char* error;
    // Set only for steps that return a project whose state should be checked; empty means no
    // check.
    std::optional<bool> archived;
  };
  // Most refused steps send the current version, so the error comes from the state or the name and
  // not from a conflict. Deleting needs the exact name: another case or a trailing space gives
  // 422, while leaving it out gives 400.
  const Step steps[] = {
      {"archive, stale", "POST", path + "/archive", {{"version", 7}}, 409, "version_conflict", std::nullopt},
      {"restore an active one",
       "POST",
       path + "/restore",
       {{"version", 1}},
       409,
       "project_already_active",
       std::nullopt},
      {"archive", "POST", path + "/archive", {{"version", 1}}, 200, "", true},
      {"archive again", "POST", path + "/archive", {{"version", 2}}, 409, "project_already_archived", std::nullopt},
      {"edit archived", "PUT", path, {{"version", 2}, {"name", "New"}}, 409, "project_archived", std::nullopt},
      {"restore", "POST", path + "/restore", {{"version", 2}}, 200, "", false},
      {"delete, stale", "DELETE", path, {{"version", 2}, {"name", "Acme"}}, 409, "version_conflict", std::nullopt},
      {"delete, other case",
       "DELETE",
       path,
       {{"version", 3}, {"name", "acme"}},
       422,
       "validation_failed",
       std::nullopt},
      {"delete, extra space",
       "DELETE",
       path,
       {{"version", 3}, {"name", "Acme "}},
       422,
       "validation_failed",
       std::nullopt},
      {"delete, no name", "DELETE", path, {{"version", 3}}, 400, "invalid_request", std::nullopt},
      {"delete", "DELETE", path, {{"version", 3}, {"name", "Acme"}}, 200, "", std::nullopt},
      {"read deleted", "GET", path, nullptr, 404, "project_not_found", std::nullopt},
      {"archive deleted", "POST", path + "/archive", {{"version", 3}}, 404, "project_not_found", std::nullopt},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // A null body in the table means the request is sent without one, as for GET.
    auto a = b.call(s.method, s.path, s.body.is_null() ? std::nullopt : std::optional<Json>(s.body), token);
    EXPECT_EQ(a.status, s.status) << a.raw;
    EXPECT_EQ(a.error(), s.error);
    // Every 409 includes the latest record, whether the version was stale or the project was in
    // the wrong state.
    if (s.status == 409) {
      EXPECT_EQ(a.body["details"]["latest"]["id"], id);
    }
    if (s.archived) {
      EXPECT_EQ(a.body["archived"], *s.archived);
    }
  }
}

// Another account gets the same project_not_found as for a deleted project, so the answer doesn't
// reveal that the id exists.
TEST_F(BackendProjects, OtherAccountsSeeNothing) {
  std::string id = create_id("Private");
  std::string path = "/projects/" + id;
  std::string other = b.sign_up("other@example.com")["accessToken"];
  struct Case {
    std::string method;
    std::string path;
    std::optional<Json> body;
  };
  // The bodies carry the right version and name, so these requests would succeed for the owner.
  // The 404 can therefore only come from ownership.
  const Case cases[] = {{"GET", path, std::nullopt},
                        {"GET", path + "/impact", std::nullopt},
                        {"PUT", path, Json{{"version", 1}, {"name", "Taken"}}},
                        {"POST", path + "/archive", Json{{"version", 1}}},
                        {"DELETE", path, Json{{"version", 1}, {"name", "Private"}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto a = b.call(c.method, c.path, c.body, other);
    EXPECT_EQ(a.status, 404) << a.raw;
    EXPECT_EQ(a.error(), "project_not_found");
    // A conflict would include the latest record, and that must not reach another account.
    EXPECT_FALSE(a.body["details"].contains("latest"));
  }
  EXPECT_TRUE(b.call("GET", "/projects?status=all", std::nullopt, other).body["items"].empty());
  auto mine = b.call("GET", path, std::nullopt, token);
  EXPECT_EQ(mine.body["name"], "Private");
  // Still version 1, so none of the foreign writes got through.
  EXPECT_EQ(mine.body["version"], 1);
}

}  // namespace
}  // namespace orvanta::backend::test
