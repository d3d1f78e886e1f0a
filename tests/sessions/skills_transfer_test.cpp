// The export and import of an agent configuration through the command table, with the fake
// zenity answering the file dialogs: the exported bytes, round trips for both scopes, the
// pending-import tokens, every error with its code and sentence, and the shared folder's links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <future>

#include "app/commands.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "sessions/skills/config_import.h"
#include "sessions/skills/config_zip.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "shell/plugins/dialog.h"
#include "shell/zenity_dialogs.h"
#include "support/command_calls.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_all;
using testing::RecordingSink;
using testing::TempFolder;
using testing::write_all;

// The whole error object is compared in these tests, so an extra or missing field fails as surely
// as a wrong sentence.
Json error_of(const std::string& code, const std::string& message) { return {{"code", code}, {"message", message}}; }

// The name in the front matter is the one the tests also use for the folder. The text depends on
// the name alone, so its size can be computed and its bytes compared after a round trip.
std::string skill_md(const std::string& name) {
  return "---\nname: " + name + "\ndescription: The " + name + " skill.\n---\n\n# " + name + "\n";
}

// The entry names of a zip, in directory order.
std::vector<std::string> entry_names(const std::string& bytes) {
  // The buffer is handed over with a zero free flag, so libzip reads the caller's bytes in place;
  // they must outlive the archive. Bytes that don't open as a zip give an empty list, which then
  // fails the caller's comparison.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
  std::vector<std::string> names;
  if (!za) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) names.emplace_back(zip_get_name(za, i, 0));
  // Closes the archive without writing anything back, which suits a read-only look.
  zip_discard(za);
  return names;
}

class SkillTransfer : public ::testing::Test {
 protected:
  // The commands reach the runtime through the app's managed state, and the runtime reaches the
  // file dialogs through the chooser, so both links are made before any command is called. No
  // dialog answer is set yet: a test calls answer or cancel first.
  void SetUp() override {
    sink = std::make_shared<RecordingSink>();
    rt = SessionRuntime::create(tmp.path() / "data", sink, nullptr);
    fs::create_directories(tmp.path() / "builtin");
    rt->set_builtin_skills(tmp.path() / "builtin");
    rt->set_file_chooser(shell::dialog_file_chooser(dialogs));
    app = std::make_unique<shell::AppHandle>(std::make_shared<const shell::AppConfig>(shell::app_config_builtin()),
                                             tmp.path(), tmp.path());
    app->state().manage(rt);
  }
  // Closes the sessions some tests open while the runtime, the app and the folder are all still
  // there.
  void TearDown() override { sessions_close_all(rt); }

  fs::path data() const { return tmp.path() / "data"; }
  fs::path personal() const { return data() / "agent"; }
  fs::path project(const std::string& id = "p1") const { return data() / "projects" / id; }
  // Zips go beside the data folder, not inside it, so an export can't turn up among the files
  // being exported.
  fs::path out(const std::string& name) const { return tmp.path() / "out" / name; }

  // The next dialog answers with this path, or is cancelled.
  void answer(const fs::path& path) { answer_raw(path.string(), 0); }
  // Exit status 1 with no text is how zenity reports a dialog the user cancelled.
  void cancel() { answer_raw("", 1); }
  // Attaches a new dialog backend whose environment holds the answer. It stays in force for later
  // dialogs until the next call replaces it, so a test that changes its mind must set the answer
  // again.
  void answer_raw(const std::string& text, int exit) {
    // PATH holds the folder of fakes alone, so a zenity installed on the machine isn't picked up.
    // ORVANTA_TEST_FAKES has to be a string literal, as it is joined to "PATH=" at compile time.
    dialogs.attach(std::make_shared<shell::ZenityDialogs>(std::vector<std::string>{
        "PATH=" ORVANTA_TEST_FAKES, "DISPLAY=:99", "HOME=" + tmp.path().string(), "ZENITY_FAKE_ANSWER=" + text,
        "ZENITY_FAKE_EXIT=" + std::to_string(exit), "ZENITY_FAKE_LOG=" + (tmp.path() / "zenity.log").string()}));
  }
  // Reads back the arguments the fake logged, split at NUL bytes so that spaces inside an argument
  // survive, as in the file filter. The loop counts on a NUL after each argument, the last
  // included: "a", NUL, "b", NUL gives two entries.
  std::vector<std::string> zenity_args() const {
    std::string all = read_all(tmp.path() / "zenity.log");
    std::vector<std::string> args;
    for (std::size_t at = 0; at < all.size();) {
      auto end = all.find('\0', at);
      args.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return args;
  }

  Reply call(const std::string& cmd, Json args) { return testing::command_call(app.get(), cmd, std::move(args)); }
  Json ok(const std::string& cmd, Json args) { return testing::command_ok(app.get(), cmd, std::move(args)); }
  Json refused(const std::string& cmd, Json args) { return testing::command_refused(app.get(), cmd, std::move(args)); }

  // Sets the dialog's answer before calling, because the command asks during the call. The file
  // lands at the path the dialog returns; "x.zip" is just the name suggested to it.
  Json export_to(const fs::path& path, const std::string& scope, bool shared, const std::string& project_id = "p1") {
    answer(path);
    return ok("skills_export",
              {{"projectId", project_id}, {"scope", scope}, {"fileName", "x.zip"}, {"includeShared", shared}});
  }
  // Picks a zip that is expected to be readable and returns its pending token. An answer without a
  // token fails the expectation and gives an empty string, so later steps with it are refused too.
  // Each successful pick retires the token before it.
  std::string pick(const fs::path& path) {
    answer(path);
    Json picked = ok("skills_import_pick", Json::object());
    EXPECT_TRUE(picked.contains("token")) << picked.dump();
    return picked.value("token", "");
  }
  Json args(const std::string& token, const std::string& scope, const std::string& project_id = "p1") {
    return {{"token", token}, {"projectId", project_id}, {"scope", scope}};
  }

  // A project with instructions, an off list, two skills, folders that can't go, shared files.
  void fill_project() {
    // The final newline matters: the export trims it, so 14 characters are counted and exported,
    // not 15.
    write_all(project() / "AGENTS.md", "Write plainly.\n");
    // "visibility" is there to show that an export takes the off list and leaves other settings
    // behind.
    write_all(project() / "config.json", R"({"skills": {"off": ["beta"]}, "visibility": 1})");
    write_all(project() / "skills" / "beta" / "SKILL.md", skill_md("beta"));
    write_all(project() / "skills" / "alpha" / "SKILL.md", skill_md("alpha"));
    write_all(project() / "skills" / "alpha" / "ref" / "notes.md", "notes\n");
    // A folder without a SKILL.md is named in the preview's leftOut with a reason. The dot folder
    // and the linked folder after it are dropped without a mention.
    write_all(project() / "skills" / "broken" / "README.md", "no SKILL.md");
    write_all(project() / "skills" / ".hidden" / "SKILL.md", skill_md("hidden"));
    fs::create_directory_symlink(project() / "skills" / "beta", project() / "skills" / "linked");
    // This file and the logo below are 6 bytes each, the source of the 12 shared bytes expected
    // later.
    write_all(project() / "shared" / "brand" / "voice.md", "Warm.\n");
    write_all(project() / "shared" / "logo.svg", "<svg/>");
  }

  TempFolder tmp;
  shell::DialogPlugin dialogs;  // outlives the runtime that asks through it
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
  std::unique_ptr<shell::AppHandle> app;
};

TEST_F(SkillTransfer, PreviewCountsWhatAnExportWouldHold) {
  fill_project();
  Json preview = ok("skills_export_preview", {{"projectId", "p1"}, {"scope", "project"}});
  // The 6 is notes.md. The sum covers the skills' files and the trimmed instructions; shared files
  // are counted apart, and the settings add nothing here.
  std::uint64_t bytes = skill_md("alpha").size() + 6 + skill_md("beta").size() + std::string("Write plainly.").size();
  EXPECT_EQ(preview,
            (Json{{"scope", "project"},
                  {"instructions", 14},
                  {"skills", {"alpha", "beta"}},
                  {"leftOut", {{{"name", "broken"}, {"why", "There’s no SKILL.md at the top of the skill’s folder."}}}},
                  {"off", {"beta"}},
                  {"files", 5},
                  {"bytes", bytes},
                  {"empty", false},
                  {"shared", {{"files", 2}, {"bytes", 12}, {"leftOut", Json::array()}, {"unfit", nullptr}}}}));
  // The personal scope has no off list and no shared folder of its own.
  write_all(personal() / "AGENTS.md", "   \n\t");
  Json mine = ok("skills_export_preview", {{"projectId", "p1"}, {"scope", "personal"}});
  // Instructions of nothing but white space count as none, so the scope has nothing to export and
  // is reported empty.
  EXPECT_EQ(mine["instructions"], nullptr);
  EXPECT_EQ(mine["off"], Json::array());
  EXPECT_EQ(mine["shared"], nullptr);
  EXPECT_EQ(mine["empty"], true);
  // The scope's error comes before the project id's.
  EXPECT_EQ(refused("skills_export_preview", {{"projectId", "p/1"}, {"scope", "all"}}),
            error_of("usage", "Choose this project or all your projects."));
  EXPECT_EQ(refused("skills_export_preview", {{"projectId", "p/1"}, {"scope", "project"}}),
            error_of("usage", "Not a project id."));
}

TEST_F(SkillTransfer, ExportWritesTheZipInItsOrderAndReadsItBack) {
  fill_project();
  Json done = export_to(out("mine.zip"), "project", true);
  std::string bytes = read_all(out("mine.zip"));
  EXPECT_EQ(done,
            (Json{{"path", out("mine.zip").string()}, {"bytes", bytes.size()}, {"skills", 2}, {"sharedFiles", 2}}));
  // The manifest leads, then instructions, settings, skills and shared files. Skills go by name,
  // not by when they were written: the fixture writes beta before alpha. Inside alpha, "SKILL.md"
  // precedes "ref" because upper case sorts first.
  EXPECT_EQ(entry_names(bytes),
            (std::vector<std::string>{"orvanta-config.json", "AGENTS.md", "config.json", "skills/alpha/SKILL.md",
                                      "skills/alpha/ref/notes.md", "skills/beta/SKILL.md", "shared/brand/voice.md",
                                      "shared/logo.svg"}));
  auto zip = agent_config_zip_read(bytes);
  ASSERT_TRUE(zip.has_value());
  // The export time differs on each run, so it is read from the zip and put into the expected
  // manifest text below.
  ASSERT_TRUE(zip->exported_at.has_value());
  EXPECT_EQ(zip->kind, "project");
  // The manifest's and the settings' bytes exactly.
  zip_error_t error;
  zip_error_init(&error);
  // Opened with libzip directly, since the app's own reader hands back parsed values and this part
  // is about exact bytes. The archive reads from the bytes string, which must stay unchanged until
  // the discard.
  zip_t* za = zip_open_from_source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error), ZIP_RDONLY, &error);
  ASSERT_NE(za, nullptr);
  // Sizes the string from the entry's uncompressed length and fills it in one read. The name must
  // be that of an entry in the archive.
  auto entry_text = [&](const char* name) {
    zip_stat_t st;
    zip_stat(za, name, 0, &st);
    std::string text(st.size, '\0');
    zip_file_t* f = zip_fopen(za, name, 0);
    zip_fread(f, text.data(), st.size);
    zip_fclose(f);
    return text;
  };
  // Keys come out in alphabetical order with two-space indents and no newline at the end. Renaming
  // or adding a key changes this text.
  EXPECT_EQ(entry_text("orvanta-config.json"),
            "{\n  \"exportedAt\": " + std::to_string(*zip->exported_at) +
                ",\n  \"format\": \"orvanta-agent-config\",\n  \"kind\": \"project\",\n"
                "  \"sharedFiles\": 2,\n  \"version\": 1\n}");
  // The source file also held "visibility"; only the off list travels.
  EXPECT_EQ(entry_text("config.json"), "{\n  \"skills\": {\n    \"off\": [\n      \"beta\"\n    ]\n  }\n}");
  EXPECT_EQ(entry_text("AGENTS.md"), "Write plainly.");
  zip_discard(za);

  // The dialog was asked for a zip under the suggested name.
  auto asked = zenity_args();
  // Each argument is searched for on its own, so the order and other arguments zenity is given
  // don't matter.
  EXPECT_NE(std::find(asked.begin(), asked.end(), "--save"), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "--filename=x.zip"), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "--file-filter=Zip | *.zip"), asked.end());
}

TEST_F(SkillTransfer, ExportRefusalsAndTheWriteItself) {
  // Cancel answers null before anything else is looked at, a bad scope included.
  cancel();
  EXPECT_EQ(
      ok("skills_export", {{"projectId", "p1"}, {"scope", "nope"}, {"fileName", "a.zip"}, {"includeShared", false}}),
      Json(nullptr));
  // Names that don't fit are replaced by the default.
  for (const std::string name : {"A.ZIP", "a/b.zip", "a\\b.zip", ".zi", "notes.txt"}) {
    // Cancelling is enough here, because the suggested name is already in the arguments when the
    // dialog opens, and nothing gets written.
    cancel();
    ok("skills_export", {{"projectId", "p1"}, {"scope", "project"}, {"fileName", name}, {"includeShared", nullptr}});
    auto asked = zenity_args();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "--filename=orvanta-agent-config.zip"), asked.end()) << name;
  }
  // The dialog is answered with a path, so the refusal comes after a target was chosen. The checks
  // further down make sure no file was made there.
  answer(out("empty.zip"));
  EXPECT_EQ(refused("skills_export",
                    {{"projectId", "p1"}, {"scope", "project"}, {"fileName", "a.zip"}, {"includeShared", true}}),
            error_of("empty", "There’s nothing to export yet."));
  // Only shared files: exported with them, empty without.
  write_all(project() / "shared" / "a.txt", "a");
  // Shared files alone are enough for an export, provided they are asked for. The next call, with
  // the same project but without them, is empty again.
  EXPECT_EQ(export_to(out("shared.zip"), "project", true)["sharedFiles"], 1);
  answer(out("none.zip"));
  EXPECT_EQ(refused("skills_export",
                    {{"projectId", "p1"}, {"scope", "project"}, {"fileName", "a.zip"}, {"includeShared", false}}),
            error_of("empty", "There’s nothing to export yet."));
  EXPECT_FALSE(fs::exists(out("empty.zip")));
  EXPECT_FALSE(fs::exists(out("none.zip")));

  // A link at the target is written through; the link stays.
  write_all(project() / "AGENTS.md", "Hi.");
  // The real file starts with old contents, so finding a readable zip there afterwards proves that
  // the export replaced them through the link.
  write_all(out("real.zip"), "old");
  fs::create_symlink(out("real.zip"), out("link.zip"));
  export_to(out("link.zip"), "project", false);
  EXPECT_TRUE(fs::is_symlink(out("link.zip")));
  EXPECT_TRUE(agent_config_zip_read(read_all(out("real.zip"))).has_value());
  // A folder at the target: an io error, and nothing left beside it.
  fs::create_directories(out("folder.zip"));
  answer(out("folder.zip"));
  EXPECT_EQ(
      refused("skills_export",
              {{"projectId", "p1"}, {"scope", "project"}, {"fileName", "a.zip"}, {"includeShared", false}})["code"],
      "io");
  // Counts leftovers by the ".tmp-" in their names. The failed write to the folder must have
  // removed its temporary file from beside the target.
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(out("")))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) ++left;
  EXPECT_EQ(left, 0u);
}

TEST_F(SkillTransfer, ProjectRoundTripLandsInAnotherProject) {
  fill_project();
  export_to(out("p1.zip"), "project", true);
  // p2 already has a changed alpha with an extra file, an unrelated shared file and one off name.
  write_all(project("p2") / "skills" / "alpha" / "SKILL.md", skill_md("alpha"));
  // In the importing project alone. A skill is replaced as a whole, so this file must disappear,
  // while mine.txt below must stay because shared files are merged one by one.
  write_all(project("p2") / "skills" / "alpha" / "extra.md", "gone after the import");
  write_all(project("p2") / "shared" / "logo.svg", "<old/>");
  write_all(project("p2") / "shared" / "mine.txt", "kept");
  write_all(project("p2") / "config.json", R"({"skills": {"off": ["gamma"]}})");

  std::string token = pick(out("p1.zip"));
  Json review = ok("skills_import_review", args(token, "project", "p2"));
  EXPECT_EQ(review["fileName"], "p1.zip");
  EXPECT_EQ(review["kind"], "project");
  // In order: instructions, alpha, beta, the off list and the shared files.
  ASSERT_EQ(review["items"].size(), 5u);
  EXPECT_EQ(review["items"][0]["kind"], "instructions");
  // p2 has no AGENTS.md of its own, so there is nothing to compare with.
  EXPECT_EQ(review["items"][0]["change"], "new");
  EXPECT_EQ(review["items"][1]["name"], "alpha");
  EXPECT_EQ(review["items"][1]["change"], "changed");
  EXPECT_EQ(review["items"][1]["differ"], 2);  // ref/notes.md added, extra.md removed
  EXPECT_EQ(review["items"][2]["change"], "new");
  // "names" is the off list in the zip and "adds" the part p2 lacks. p2's own "gamma" is in
  // neither.
  EXPECT_EQ(review["items"][3], (Json{{"kind", "off"}, {"change", "adds"}, {"names", {"beta"}}, {"adds", {"beta"}}}));
  // logo.svg exists in p2 with other bytes and voice.md doesn't exist, hence one replaced and one
  // added. The list puts the replaced file first, although the zip holds brand/voice.md before
  // logo.svg. mine.txt isn't in the zip and isn't mentioned.
  EXPECT_EQ(review["items"][4], (Json{{"kind", "shared"},
                                      {"change", "replaces"},
                                      {"files", 2},
                                      {"bytes", 12},
                                      {"adds", 1},
                                      {"replaces", {"logo.svg"}},
                                      {"same", 0},
                                      {"list",
                                       {{{"bytes", 6}, {"change", "changed"}, {"path", "logo.svg"}},
                                        {{"bytes", 6}, {"change", "added"}, {"path", "brand/voice.md"}}}}}));
  // A review never spends the token; the personal scope ignores the off list and shared files.
  Json mine = ok("skills_import_review", args(token, "personal", "p2"));
  EXPECT_EQ(mine["items"][3]["change"], "ignored");
  EXPECT_EQ(mine["items"][4]["change"], "ignored");

  // Open sessions of the project importing are brought up to date; those of another project aren't.
  ProjectInfo info;
  info.id = "p2";
  info.name = "Other";
  // Both sessions are opened before the import, so whatever their folders gain from it must come
  // from the import itself.
  auto there = session_create(rt, "u1", info, "There", "http://127.0.0.1:8780");
  info.id = "p3";
  auto elsewhere = session_create(rt, "u1", info, "Elsewhere", "http://127.0.0.1:8780");
  ASSERT_TRUE(there.has_value() && elsewhere.has_value());
  // The folder's path is copied out here, so the checks after the import need no further lookup.
  const fs::path there_dir = (*session_lookup_open(rt, (*there)["id"].get<std::string>()))->dir;
  const fs::path elsewhere_dir = (*session_lookup_open(rt, (*elsewhere)["id"].get<std::string>()))->dir;

  Json applied = ok("skills_import_apply", args(token, "project", "p2"));
  // The instructions are searched for within the session's AGENTS.md, not compared with the whole
  // file.
  EXPECT_NE(read_all(there_dir / "AGENTS.md").find("Write plainly."), std::string::npos);
  EXPECT_TRUE(fs::exists(there_dir / ".claude" / "skills" / "alpha" / "ref" / "notes.md"));
  EXPECT_EQ(read_all(elsewhere_dir / "AGENTS.md").find("Write plainly."), std::string::npos);
  EXPECT_FALSE(fs::exists(elsewhere_dir / ".claude" / "skills" / "alpha"));
  EXPECT_EQ(applied, (Json{{"instructions", true},
                           {"off", {"beta"}},
                           {"skills", {"alpha", "beta"}},
                           {"shared", {{"added", 1}, {"replaced", 1}}}}));
  // The zip holds the text without its last newline; the import writes one back, so the file ends
  // up the same as in p1.
  EXPECT_EQ(read_all(project("p2") / "AGENTS.md"), "Write plainly.\n");
  EXPECT_FALSE(fs::exists(project("p2") / "skills" / "alpha" / "extra.md"));
  EXPECT_EQ(read_all(project("p2") / "skills" / "alpha" / "ref" / "notes.md"), "notes\n");
  EXPECT_EQ(read_all(project("p2") / "shared" / "logo.svg"), "<svg/>");
  EXPECT_EQ(read_all(project("p2") / "shared" / "brand" / "voice.md"), "Warm.\n");
  EXPECT_EQ(read_all(project("p2") / "shared" / "mine.txt"), "kept");
  // The imported name joins the existing list, and "gamma" is not lost.
  EXPECT_EQ(Json::parse(read_all(project("p2") / "config.json"))["skills"]["off"], (Json{"beta", "gamma"}));
  // Spent: the same token again.
  EXPECT_EQ(refused("skills_import_apply", args(token, "project", "p2")), error_of("not_found", "Pick the zip again."));

  // The same zip once more changes nothing, and says so.
  Json again = ok("skills_import_apply", args(pick(out("p1.zip")), "project", "p2"));
  // Without changes the shared entry is still an object, with zero counts. Null there is kept for
  // the personal scope, as the next test shows.
  EXPECT_EQ(again, (Json{{"instructions", false},
                         {"off", Json::array()},
                         {"skills", Json::array()},
                         {"shared", {{"added", 0}, {"replaced", 0}}}}));
}

TEST_F(SkillTransfer, PersonalRoundTripLeavesSharedFilesAndOffListAlone) {
  write_all(personal() / "AGENTS.md", "Mine.");
  write_all(personal() / "skills" / "gamma" / "SKILL.md", skill_md("gamma"));
  // Shared files are asked for on purpose: the personal scope has none, so the request is accepted
  // and the zip holds none.
  export_to(out("me.zip"), "personal", true);
  auto zip = agent_config_zip_read(read_all(out("me.zip")));
  ASSERT_TRUE(zip.has_value());
  EXPECT_EQ(zip->kind, "personal");
  EXPECT_TRUE(zip->shared.empty());
  // Clears the scope so that the import has to make its folders again and everything counts as
  // new.
  fs::remove_all(personal());
  Json applied = ok("skills_import_apply", args(pick(out("me.zip")), "personal"));
  EXPECT_EQ(applied,
            (Json{{"instructions", true}, {"off", Json::array()}, {"skills", {"gamma"}}, {"shared", nullptr}}));
  EXPECT_EQ(read_all(personal() / "skills" / "gamma" / "SKILL.md"), skill_md("gamma"));

  // A project zip imported into the personal scope: its off list and shared files are not written.
  fill_project();
  export_to(out("p1.zip"), "project", true);
  // The same zip gives a project its off list and shared files; it is the target scope that leaves
  // them out. p2 is named as the project, and the checks below make sure nothing was written there
  // either.
  Json mixed = ok("skills_import_apply", args(pick(out("p1.zip")), "personal", "p2"));
  EXPECT_EQ(mixed["off"], Json::array());
  EXPECT_EQ(mixed["shared"], nullptr);
  EXPECT_FALSE(fs::exists(project("p2") / "shared" / "logo.svg"));
  EXPECT_FALSE(fs::exists(project("p2") / "config.json"));
}

TEST_F(SkillTransfer, PickRefusesWhatIsNoZipFileAndKeepsTheTable) {
  write_all(personal() / "AGENTS.md", "Mine.");
  export_to(out("good.zip"), "personal", false);
  // Held through all the failed picks below to show that they leave a pending import alone.
  std::string token = pick(out("good.zip"));

  cancel();
  EXPECT_EQ(ok("skills_import_pick", Json::object()), Json(nullptr));
  auto asked = zenity_args();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "--file-filter=Zip | *.zip"), asked.end());

  // The pick must notice that this is not a regular file before it reads: nobody ever writes to
  // the pipe, so a blocking open would hang the test.
  ASSERT_EQ(::mkfifo(out("pipe.zip").c_str(), 0644), 0);
  fs::create_directories(out("folder.zip"));
  // The chosen path is followed to its target, so a dangling link gives the same error as a
  // missing file.
  fs::create_symlink(out("nowhere.zip"), out("dangling.zip"));
  // Starts with the signature of a real zip entry, so a check of the first bytes alone would let
  // it through.
  write_all(out("damaged.zip"), "PK\x03\x04 not really a zip at all, just its first bytes");
  {
    std::FILE* f = std::fopen(out("huge.zip").c_str(), "w");
    // Stretches the empty file to one byte over the cap. On file systems with sparse files this
    // takes almost no space, so the limit is tested without writing 100 MiB.
    ASSERT_EQ(::ftruncate(fileno(f), static_cast<off_t>(kZipArchiveCap + 1)), 0);
    std::fclose(f);
  }
  struct Case {
    fs::path path;
    Json error;
  } cases[] = {
      {out("pipe.zip"), error_of("refused", "That isn’t a file.")},
      {out("folder.zip"), error_of("refused", "That isn’t a file.")},
      {out("dangling.zip"), error_of("refused", "Couldn’t read the zip: No such file or directory")},
      {out("missing.zip"), error_of("refused", "Couldn’t read the zip: No such file or directory")},
      {out("huge.zip"), error_of("refused", "The zip is over 100 MiB.")},
  };
  // Each case must leave the earlier token usable, so these run between the first pick and the
  // review that uses it.
  for (const auto& c : cases) {
    answer(c.path);
    EXPECT_EQ(refused("skills_import_pick", Json::object()), c.error) << c.path;
  }
  answer(out("damaged.zip"));
  // A file that can be read but isn't a sound archive is a normal answer with a list of refusals,
  // not a command error. It carries no token, so there is nothing to import from it.
  EXPECT_EQ(ok("skills_import_pick", Json::object()),
            (Json{{"fileName", "damaged.zip"},
                  {"refusals", {{{"path", "."}, {"kind", "archive"}, {"why", "Not a zip file, or a damaged one."}}}}}));
  // None of that touched the earlier pick; a new successful pick retires it.
  EXPECT_EQ(ok("skills_import_review", args(token, "personal"))["token"], token);
  std::string second = pick(out("good.zip"));
  EXPECT_EQ(refused("skills_import_review", args(token, "personal")), error_of("not_found", "Pick the zip again."));
  // The second token is live here, so the refusal is about the scope and not about the pick.
  EXPECT_EQ(refused("skills_import_review", args(second, "everyone")),
            error_of("usage", "Choose this project or all your projects."));
  // A project id becomes a folder name under projects, and ".." would lead out of it.
  EXPECT_EQ(refused("skills_import_apply", args(second, "project", "..")), error_of("usage", "Not a project id."));
  EXPECT_EQ(refused("skills_import_review", args("", "project")), error_of("not_found", "Pick the zip again."));
}

TEST_F(SkillTransfer, ALinkInTheSharedFolderStopsTheImportBeforeAnythingIsMade) {
  fill_project();
  export_to(out("p1.zip"), "project", true);
  fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(project("p2") / "shared");
  // The zip's brand/voice.md would land in the folder outside the project if this link were
  // followed.
  fs::create_directory_symlink(elsewhere, project("p2") / "shared" / "brand");

  std::string token = pick(out("p1.zip"));
  const std::string why = "shared/brand is a link; nothing is written through a link";
  Json review = ok("skills_import_review", args(token, "project", "p2"));
  // The review itself succeeds and reports the problem in its last item, so the user sees it
  // before applying.
  EXPECT_EQ(review["items"].back(),
            (Json{{"kind", "shared"}, {"change", "refused"}, {"files", 2}, {"bytes", 12}, {"why", why}}));
  // One bad shared path stops the whole import. The skills and instructions have nothing wrong
  // with them, yet the checks below find neither written, so the shared folder must be examined
  // before the first write.
  EXPECT_EQ(refused("skills_import_apply", args(token, "project", "p2")),
            error_of("io", "The import stopped: nothing was imported: " + why + "."));
  EXPECT_FALSE(fs::exists(project("p2") / "skills"));
  EXPECT_FALSE(fs::exists(project("p2") / "AGENTS.md"));
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // The writer itself refuses a link met on the way (one swapped in after the comparison),
  // before it makes a folder below it.
  auto wrote = shared_file_write(project("p2") / "shared", "brand/deep/new.txt", "x");
  // Called directly, without the comparison that normally comes first, so this exercises the
  // writer's own check. "deep" must not have been made in the link's target.
  ASSERT_FALSE(wrote.has_value());
  EXPECT_EQ(wrote.error().message, "shared/brand is a link");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // The link's target doesn't exist. A plain open for writing would create it through the link, so
  // its absence at the end shows that the link was not followed.
  fs::create_symlink(elsewhere / "target.txt", project("p2") / "shared" / "file.txt");
  wrote = shared_file_write(project("p2") / "shared", "file.txt", "x");
  ASSERT_FALSE(wrote.has_value());
  EXPECT_EQ(wrote.error().message, "shared/file.txt is not a regular file");
  EXPECT_FALSE(fs::exists(elsewhere / "target.txt"));
}

TEST_F(SkillTransfer, LongSharedNamesAreWrittenThroughAShortTemporaryName) {
  // With ".txt" the name is 254 bytes, one below the usual Linux limit of 255. A temporary name
  // made by adding a suffix to it would be too long to create.
  std::string name(250, 'n');
  name += ".txt";
  write_all(project() / "shared" / "deep" / name, "long");
  export_to(out("long.zip"), "project", true);
  Json applied = ok("skills_import_apply", args(pick(out("long.zip")), "project", "p2"));
  EXPECT_EQ(applied["shared"], (Json{{"added", 1}, {"replaced", 0}}));
  EXPECT_EQ(read_all(project("p2") / "shared" / "deep" / name), "long");
  // One entry means that the temporary file became the final one or was removed; a leftover would
  // make it two.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(project("p2") / "shared" / "deep")) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace orvanta
