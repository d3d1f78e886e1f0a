// A site audit saved through orvanta-cli: the snapshot id it answers, a retry that finds the
// same snapshot, and the files it refuses.
#include <gmock/gmock.h>

#include <fstream>

#include "base/uuid.h"
#include "cli_fixture.h"

namespace orvanta::cli::test {
namespace {

// Audits are handed to the CLI as files, so this fixture adds a writer for them and one valid
// audit that the tests bend into the shapes they need.
class Visibility : public CliFixture {
 protected:
  // The stream is a temporary, so the file is flushed and closed before the path is returned and
  // the CLI can read it at once. Writing the same name again replaces the earlier text.
  std::string file(const std::string& name, const std::string& text) const {
    auto p = folder.path() / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // Builds a new object on each call, so a test may change its copy without touching another's.
  static Json audit() {
    return Json{
        {"kind", "site_audit"},
        {"checklistVersion", 1},
        {"siteUrl", "https://example.com/"},
        {"pageSet", "home + main navigation"},
        {"seoScore", 72},
        {"aeoScore", 55},
        {"checks", {{{"id", "seo.robots"}, {"result", "pass"}, {"score", "seo"}, {"points", 8}, {"detail", "ok"}}}},
        {"findings",
         {{{"key", "seo.description"},
           {"kind", "check"},
           {"checkId", "seo.description"},
           {"impact", "medium"},
           {"title", "Three pages have no search description"},
           {"reason", nullptr},
           {"change", "Add one."}}}}};
  }
};

TEST_F(Visibility, AnAuditIsSavedOnceAndAnswersItsSnapshotId) {
  std::string path = file("audit.json", audit().dump());
  std::vector<std::string> save = {"visibility", "save",          "--audit",
                                   path,         "--mutation-id", "1e2d3c4b-5a69-4788-9a6b-5c4d3e2f1a0b"};
  auto saved = cli(save);
  ASSERT_EQ(saved.exit, 0) << saved.out;
  std::string id = saved.data()["id"];
  EXPECT_TRUE(is_uuid_text(id));
  EXPECT_EQ(saved.data()["sessionId"], "s0123456789ab");
  // The same arguments, mutation id included, must answer the first id and not a second
  // snapshot's.
  EXPECT_EQ(cli(save).data()["id"], id);
  auto record = get("/projects/" + project + "/visibility/snapshots/" + id);
  EXPECT_EQ(record.body["findings"].size(), 1u);

  // The audit file holds one finding and this list two, with different keys. A count of 2
  // therefore shows that the list took the place of the audit's own finding: ignoring the list
  // would give 1, appending it 3.
  Json other_findings = Json::array({audit()["findings"][0], audit()["findings"][0]});
  other_findings[1]["key"] = "aeo.llmstxt";
  other_findings[1]["checkId"] = "aeo.llmstxt";
  std::string findings = file("findings.json", Json{{"findings", other_findings}}.dump());
  auto replaced = cli({"visibility", "save", "--audit", path, "--findings", findings});
  ASSERT_EQ(replaced.exit, 0) << replaced.out;
  auto kept = get("/projects/" + project + "/visibility/snapshots/" + replaced.data()["id"].get<std::string>());
  EXPECT_EQ(kept.body["findings"].size(), 2u);
}

TEST_F(Visibility, FilesThatAreNoAuditAreRefused) {
  Json answers = audit();
  answers["kind"] = "ai_answers";
  Json broken = audit();
  broken.erase("checks");
  struct Case {
    const char* name;
    std::string text;
    int exit;
    const char* code;
  };
  // Each case exits with 2, so the code tells them apart: a file that isn't a site audit object is
  // a usage error, while one of the right kind without its checks answers `invalid_request`.
  const Case cases[] = {
      {"not JSON", "{", 2, "usage"},
      {"a list", "[]", 2, "usage"},
      {"an AI answers check", answers.dump(), 2, "usage"},
      {"no checks", broken.dump(), 2, "invalid_request"},
  };
  for (const auto& c : cases) {
    auto r = cli({"visibility", "save", "--audit", file("a.json", c.text)});
    EXPECT_EQ(r.exit, c.exit) << c.name << ": " << r.out;
    EXPECT_EQ(r.code(), c.code) << c.name << ": " << r.out;
  }
  // Leaving out the audit file altogether is a usage error too.
  EXPECT_EQ(cli({"visibility", "save"}).code(), "usage");
}

}  // namespace
}  // namespace orvanta::cli::test
