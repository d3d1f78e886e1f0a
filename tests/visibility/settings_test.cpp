// The project's Visibility settings: the id rule, the error form, config.json as written and read,
// the site folder's checks and the change event.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "sessions/session_fixtures.h"
#include "visibility/config.h"
#include "visibility/folders.h"

namespace fs = std::filesystem;

namespace orvanta {
namespace {

using testing::read_all;
using testing::RecordingSink;
using testing::TempFolder;
using testing::write_all;

// Each test gets its own temporary tree with the data folder and the site folder side by side.
// Settings go through a real SessionRuntime into config.json under data, and the events it sends
// are caught by the sink.
class VisibilitySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    data = tmp.path() / "data";
    fs::create_directories(data);
    // The site must be a sibling of data. Inside data, or around it, the folder would be refused
    // as orvanta's own.
    site = tmp.path() / "site";
    fs::create_directories(site);
    rt = SessionRuntime::create(data, sink, nullptr);
  }
  fs::path config_file(const std::string& project = "p1") const {
    return data / "projects" / project / "visibility" / "config.json";
  }
  // Taking from the sink empties it, so a call reports only what was sent since the last take.
  // Events with other names are dropped in the same step.
  std::vector<Json> changed_events() {
    std::vector<Json> out;
    for (auto& [name, payload] : sink->take())
      if (name == "visibility://changed") out.push_back(payload);
    return out;
  }

  // Members are destroyed in reverse order, so declaring tmp first keeps the folder on disk until
  // the runtime is gone.
  TempFolder tmp;
  fs::path data, site;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<SessionRuntime> rt;
};

// The value is dumped only when the assertion fails, which is when there is one. The ASSERT leaves
// just this helper; the calling test goes on after it.
void expect_error(const Result<OrderedJson>& r, std::string_view code, std::string_view message) {
  ASSERT_FALSE(r) << r->dump();
  EXPECT_EQ(r.error().code, code);
  EXPECT_EQ(r.error().message, message);
}

TEST(VisibilityFolders, TheProjectIdRuleAndThePlaces) {
  // The first and third ids fix the length limit: 64 letters pass and 65 don't. Spaces are
  // refused, not trimmed, and the UTF-8 bytes of an accented letter are refused like a slash or
  // dots, so an id can't lead out of the projects folder.
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {{std::string(64, 'a'), true},
               {"p_1-X", true},
               {std::string(65, 'a'), false},
               {"", false},
               {" p1", false},
               {"p1 ", false},
               {"caf\xC3\xA9", false},
               {"a/b", false},
               {"..", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Status s = project_id_check(c.id);
    EXPECT_EQ(bool(s), c.ok);
    if (!s) {
      EXPECT_EQ(s.error().message, "That isn’t a project id.");
    }
    // The path builder has to agree with the check on every id, so no caller gets a folder for an
    // id that was refused.
    EXPECT_EQ(visibility_dir("/d", c.id).has_value(), c.ok);
  }
  // The text rule alone accepts an empty string, though project_id_check refuses it above. Don't
  // use this function as the whole check.
  EXPECT_TRUE(is_project_id_text(""));
  EXPECT_EQ(visibility_dir("/d", "p_1"), fs::path("/d/projects/p_1/visibility"));
  EXPECT_EQ(visibility_io_error("disk full").message, "Couldn’t read or write orvanta’s Visibility files: disk full");

  // An error without details leaves the key out altogether; it isn't written as null.
  EXPECT_EQ(visibility_error_serialize(visibility_error_new("io", "m")).dump(), R"({"code":"io","message":"m"})");
  EXPECT_EQ(visibility_error_serialize(visibility_error_new("stale", "m", Json{{"a", 1}})).dump(),
            R"({"code":"stale","message":"m","details":{"a":1}})");
}

TEST_F(VisibilitySettings, AFolderIsStoredCanonicalInTheWrittenForm) {
  fs::create_symlink(site, tmp.path() / "link");
  // The folder arrives with spaces, a newline, a symlink and a trailing dot. Trimming and
  // resolving must turn all that into the real path of site.
  auto r = visibility_config_set(*rt, "p1", std::optional<std::string>("  weekly-1 "),
                                 "  " + (tmp.path() / "link" / ".").string() + " \n");
  ASSERT_TRUE(r) << r.error().message;
  // The whole text is compared, so key order, the two-space indent, nulls for unset fields and the
  // absent final newline are all fixed. Dumping the path as Json gives it the same quoting and
  // escaping as in the file.
  std::string want = "{\n  \"v\": 1,\n  \"projectId\": \"p1\",\n  \"automationId\": \"weekly-1\",\n  \"siteFolder\": " +
                     Json(fs::canonical(site).string()).dump() +
                     ",\n  \"answersAutomationId\": null,\n  \"assistants\": []\n}";
  EXPECT_EQ(read_all(config_file()), want);
  EXPECT_EQ(r->dump(2), want);
  auto events = changed_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Json{{"projectId", "p1"}}));

  auto got = visibility_config_get(*rt, "p1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(2), want);
  // A project that was never set up is a success holding null, not an error.
  auto none = visibility_config_get(*rt, "p2");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
}

TEST_F(VisibilitySettings, EachSiteFolderRefusalLeavesTheFileAsItWas) {
  write_all(site / "index.html", "<html>");
  ASSERT_TRUE(visibility_config_set(*rt, "p1", std::nullopt, site.string()));
  // The baseline is one good write. Its event is drained next, so the empty check at the end
  // counts only the refused calls.
  std::string before = read_all(config_file());
  sink->take();

  // The last three rows show that overlap is refused in each direction: data itself, a folder
  // inside it, and the parent that contains it. "C:" has no leading slash, so it counts as a
  // relative path here.
  struct Case {
    std::string folder;
    std::string code, message;
  } cases[] = {
      {"site", "invalid", "Choose the site folder with its full path."},
      {"C:", "invalid", "Choose the site folder with its full path."},
      {(tmp.path() / "gone").string(), "folder_missing", "That folder isn’t there. Choose it again."},
      {(site / "index.html").string(), "invalid",
       "That’s a file, not a folder. Choose the folder that holds your site."},
      {"/", "invalid", "Choose the folder that holds your site, not the whole disk."},
      {data.string(), "invalid", "That folder holds orvanta’s own data. Choose the folder that holds your site."},
      {(data / "projects").string(), "invalid",
       "That folder holds orvanta’s own data. Choose the folder that holds your site."},
      {tmp.path().string(), "invalid", "That folder holds orvanta’s own data. Choose the folder that holds your site."},
  };
  // The folder has to exist for its row to reach the overlap check; a missing one would be
  // answered with folder_missing. Creating it again does no harm.
  fs::create_directories(data / "projects");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    expect_error(visibility_config_set(*rt, "p1", std::nullopt, c.folder), c.code, c.message);
    EXPECT_EQ(read_all(config_file()), before);
  }
  expect_error(visibility_config_set(*rt, "p1", std::string(65, 'a'), std::nullopt), "invalid",
               "That isn’t an automation id.");
  expect_error(visibility_config_set(*rt, "p1", std::string("a.b"), std::nullopt), "invalid",
               "That isn’t an automation id.");
  expect_error(visibility_config_set(*rt, "p 1", std::nullopt, std::nullopt), "invalid", "That isn’t a project id.");
  EXPECT_EQ(read_all(config_file()), before);
  EXPECT_TRUE(changed_events().empty());
}

TEST_F(VisibilitySettings, TheSameFolderStaysSetWhileMissingAndBlankClears) {
  ASSERT_TRUE(visibility_config_set(*rt, "p1", std::string("a1"), site.string()));
  // The canonical path must be read before the folder is removed, because fs::canonical throws on
  // a path that doesn't exist.
  std::string stored = fs::canonical(site).string();
  fs::remove_all(site);
  auto again = visibility_config_set(*rt, "p1", std::string("a1"), " " + stored + " ");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)["siteFolder"], stored);
  // The exception holds for the stored path alone. This one begins with the same text but is
  // another folder, so it is refused as missing.
  expect_error(visibility_config_set(*rt, "p1", std::nullopt, stored + "-other"), "folder_missing",
               "That folder isn’t there. Choose it again.");

  // Values of nothing but white space are trimmed to empty and stored as null, which is how a
  // setting is cleared.
  auto cleared = visibility_config_set(*rt, "p1", std::string(" \t "), std::string("  "));
  ASSERT_TRUE(cleared);
  EXPECT_TRUE((*cleared)["automationId"].is_null());
  EXPECT_TRUE((*cleared)["siteFolder"].is_null());
}

TEST_F(VisibilitySettings, AFileOfAnotherProjectReadsAsNoneAndABrokenOneIsNeverOverwritten) {
  write_all(config_file(), R"({"v":1,"projectId":"other","automationId":"x","assistants":["claude"]})");
  auto got = visibility_config_get(*rt, "p1");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->is_null());
  // The write starts from empty settings, so the automation id "x" of the other project isn't
  // carried into the file of p1.
  auto fresh = visibility_answers_set(*rt, "p1", std::nullopt, {});
  ASSERT_TRUE(fresh);
  EXPECT_TRUE((*fresh)["automationId"].is_null());

  // In turn: cut-off JSON, a repeated key, text after the object, assistants as a string instead
  // of a list, and a missing version. A repeated key has to be caught on purpose, since common
  // parsers just keep one of the values.
  for (std::string broken : {"{", R"({"v":1,"projectId":"p1","v":1})", R"({"v":1,"projectId":"p1"} x)",
                             R"({"v":1,"projectId":"p1","assistants":"claude"})", R"({"projectId":"p1"})"}) {
    SCOPED_TRACE(broken);
    write_all(config_file(), broken);
    auto get = visibility_config_get(*rt, "p1");
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error().code, std::string_view("io"));
    EXPECT_TRUE(get.error().message.starts_with("Couldn’t read or write orvanta’s Visibility files: "));
    // Both setters must fail on a file they can't read. Starting from empty settings instead would
    // wipe what a person could still repair by hand.
    EXPECT_FALSE(visibility_config_set(*rt, "p1", std::nullopt, std::nullopt));
    EXPECT_FALSE(visibility_answers_set(*rt, "p1", std::nullopt, {"claude"}));
    EXPECT_EQ(read_all(config_file()), broken);
  }
  EXPECT_TRUE(changed_events().size() == 1u);  // the fresh write only
}

TEST_F(VisibilitySettings, TheOverlapCheckIsNeverSkipped) {
  // A data folder that can't be made canonical can't be shown apart from the site folder.
  auto elsewhere = SessionRuntime::create(tmp.path() / "not-made-yet", sink, nullptr);
  // The site folder exists and is valid, so the io error can only come from the data side.
  auto r = visibility_config_set(*elsewhere, "p1", std::nullopt, site.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::string_view("io"));
}

TEST_F(VisibilitySettings, AssistantsAreStoredOnceInCatalogOrderAndTheSiteSettingsStay) {
  ASSERT_TRUE(visibility_config_set(*rt, "p1", std::string("audit"), site.string()));
  // With the folder gone, the next call shows that saving the assistants doesn't check the site
  // folder again.
  fs::remove_all(site);
  // The list comes in as gemini, chatgpt, gemini and is stored as chatgpt, gemini: the duplicate
  // is dropped and the order given is ignored.
  auto r = visibility_answers_set(*rt, "p1", std::string(" weekly "), {"gemini", "chatgpt", "gemini"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["assistants"], (Json{"chatgpt", "gemini"}));
  EXPECT_EQ((*r)["answersAutomationId"], "weekly");
  EXPECT_EQ((*r)["automationId"], "audit");
  // The site no longer exists, so the expected path is built from its canonical parent.
  EXPECT_EQ((*r)["siteFolder"], fs::canonical(tmp.path()).string() + "/site");
  EXPECT_EQ(Json::parse(read_all(config_file()))["assistants"], (Json{"chatgpt", "gemini"}));

  // Names match by exact case, and one unknown name refuses the whole list even though "claude"
  // before it is known.
  auto refused = visibility_answers_set(*rt, "p1", std::nullopt, {"claude", "ChatGPT"});
  expect_error(refused, "invalid", "“ChatGPT” isn’t an assistant orvanta asks.");
  EXPECT_EQ(*refused.error().details, (Json{{"assistant", "ChatGPT"}}));
  // The id is 50 characters long and is cut to 40 in both message and details, so none of the five
  // y's may show.
  std::string long_id = std::string(45, 'x') + "yyyyy";
  auto cut = visibility_answers_set(*rt, "p1", std::nullopt, {long_id});
  expect_error(cut, "invalid", "“" + std::string(40, 'x') + "” isn’t an assistant orvanta asks.");
  EXPECT_EQ((*cut.error().details)["assistant"], std::string(40, 'x'));

  // An empty list is valid input. It clears the assistants, and the missing automation id clears
  // "weekly".
  auto empty = visibility_answers_set(*rt, "p1", std::nullopt, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["assistants"], Json::array());
  EXPECT_TRUE((*empty)["answersAutomationId"].is_null());
}

}  // namespace
}  // namespace orvanta
