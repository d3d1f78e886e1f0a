// The key-value store files: round trip and file format, broken files left alone, paths kept
// inside the data folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/files.h"
#include "shell/app.h"
#include "shell/plugins/store.h"

namespace orvanta::shell {
namespace {

namespace fs = std::filesystem;

// Runs StorePlugin commands against files in a temporary data folder and checks both the answers
// and the bytes on disk. "load" gives a resource id that later commands name; changes stay in
// memory until "save" writes them, and "reload" takes the file's content again. The helpers build
// the PluginCall, parse an answer or unwrap a refusal, and write_file and read_all go around the
// plugin to set up or inspect a file. A second StorePlugin on the same folder plays another run of
// the program. Throughout, a file that can't be read as a store must be refused and stay
// unchanged.
struct Harness {
  fs::path dir;
  std::unique_ptr<AppHandle> app;
  Harness() {
    // mkdtemp fills in the X's inside this string, so it must be mutable.
    std::string tmpl = (fs::temp_directory_path() / "orvanta-store-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    // The data folder is only named here, not created. The test of refused paths relies on that
    // when it checks that the folder still doesn't exist.
    app = std::make_unique<AppHandle>(std::make_shared<AppConfig>(app_config_builtin()), dir / "data", fs::path());
  }
  ~Harness() {
    // Collecting the error keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path data() const { return dir / "data"; }
  // The group name comes from the plugin itself, so the full name in a refusal, such as
  // "plugin:store|close", matches the plugin under test.
  Reply call(Plugin& p, const std::string& command, Json args) {
    PluginCall c;
    c.name = "plugin:" + std::string(p.name()) + "|" + command;
    c.command = command;
    c.args = std::move(args);
    c.app = app.get();
    return p.handle(c);
  }
  // On a rejection the test is marked as failed and a null Json is returned, so the error text is
  // never taken for an answer.
  Json ok(Plugin& p, const std::string& command, Json args) {
    auto r = call(p, command, std::move(args));
    EXPECT_EQ(r.kind, Reply::Kind::Value) << command << ": " << r.text;
    return r.kind == Reply::Kind::Value ? Json::parse(r.text) : Json();
  }
  // A JSON string loses its quotes here so that tests can compare the message word for word.
  std::string refused(Plugin& p, const std::string& command, Json args) {
    auto r = call(p, command, std::move(args));
    EXPECT_EQ(r.kind, Reply::Kind::Reject) << command << ": " << r.text;
    auto v = Json::parse(r.text);
    return v.is_string() ? v.get<std::string>() : r.text;
  }
};

// The parent folders come first because an ofstream doesn't create them. The stream is a
// temporary, closed at the end of its statement, so the bytes are in the file when the function
// returns.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// An unreadable or missing file gives a marker text, so a comparison fails and shows the reason
// instead of the test stopping here.
std::string read_all(const fs::path& p) {
  auto r = platform::read_file(p);
  return r ? *r : std::string("<unreadable>");
}

// One long sequence: each expectation depends on the sets, deletes and saves before it.
TEST(StorePlugin, RoundTripWritesPrettyObjectAndReloads) {
  Harness h;
  StorePlugin store;
  auto rid = h.ok(store, "load", {{"path", "settings.json"}});
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(h.ok(store, "load", {{"path", "settings.json"}}), rid) << "the same file gives the same store";
  // The path is reduced before the lookup, so another spelling of the same file doesn't open a
  // second store, whose saves could overwrite the first one's.
  EXPECT_EQ(h.ok(store, "load", {{"path", "./settings.json"}}), rid);
  EXPECT_EQ(h.ok(store, "get_store", {{"path", "settings.json"}}), rid);
  // "get_store" only looks: for a file that isn't open it answers null and opens nothing.
  EXPECT_EQ(h.ok(store, "get_store", {{"path", "other.json"}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(h.data() / "settings.json")) << "loading alone writes nothing";

  // "get" answers the value and whether the key exists. The flag is needed because null can be
  // stored: a missing key gives [null, false], a stored null [null, true].
  EXPECT_EQ(h.ok(store, "get", {{"rid", rid}, {"key", "language"}}), Json::array({nullptr, false}));
  EXPECT_EQ(h.ok(store, "set", {{"rid", rid}, {"key", "language"}, {"value", "vi"}}), Json(nullptr));
  EXPECT_EQ(h.ok(store, "set", {{"rid", rid}, {"key", "nested"}, {"value", {{"a", {1, 2}}}}}), Json(nullptr));
  EXPECT_EQ(h.ok(store, "set", {{"rid", rid}, {"key", "gone"}, {"value", nullptr}}), Json(nullptr));
  EXPECT_EQ(h.ok(store, "get", {{"rid", rid}, {"key", "language"}}), Json::array({"vi", true}));
  EXPECT_EQ(h.ok(store, "get", {{"rid", rid}, {"key", "gone"}}), Json::array({nullptr, true}));
  EXPECT_EQ(h.ok(store, "has", {{"rid", rid}, {"key", "gone"}}), Json(true));
  EXPECT_EQ(h.ok(store, "delete", {{"rid", rid}, {"key", "gone"}}), Json(true));
  // "delete" tells whether the key was there, so the second call answers false and is not an
  // error.
  EXPECT_EQ(h.ok(store, "delete", {{"rid", rid}, {"key", "gone"}}), Json(false));
  EXPECT_EQ(h.ok(store, "has", {{"rid", rid}, {"key", "gone"}}), Json(false));
  // Three keys were set and "gone" was deleted, which leaves 2.
  EXPECT_EQ(h.ok(store, "length", {{"rid", rid}}), Json(2));
  EXPECT_EQ(h.ok(store, "keys", {{"rid", rid}}), Json::parse(R"(["language","nested"])"));
  EXPECT_EQ(h.ok(store, "values", {{"rid", rid}}), Json::parse(R"(["vi",{"a":[1,2]}])"));
  EXPECT_EQ(h.ok(store, "entries", {{"rid", rid}}), Json::parse(R"([["language","vi"],["nested",{"a":[1,2]}]])"));

  EXPECT_EQ(h.ok(store, "save", {{"rid", rid}}), Json(nullptr));
  // The exact text fixes the file format: two spaces of indent, one array item a line, and no
  // newline at the end.
  EXPECT_EQ(read_all(h.data() / "settings.json"),
            "{\n  \"language\": \"vi\",\n  \"nested\": {\n    \"a\": [\n      1,\n      2\n    ]\n  }\n}");

  // Another run of the program finds what was saved, in the file's order.
  write_file(h.data() / "ui-state.json", R"({"z": 1, "a": {"deep": true}})");
  StorePlugin next;
  auto rid2 = h.ok(next, "load", {{"path", "settings.json"}});
  EXPECT_EQ(h.ok(next, "get", {{"rid", rid2}, {"key", "nested"}}), Json::parse(R"([{"a":[1,2]},true])"));
  auto ui = h.ok(next, "load", {{"path", "ui-state.json"}});
  EXPECT_NE(ui, rid2);
  // "z" comes before "a", so the keys are not sorted on reading.
  EXPECT_EQ(h.ok(next, "keys", {{"rid", ui}}), Json::parse(R"(["z","a"])"));

  // reload takes what another writer put in the file; clear and reset empty the store.
  write_file(h.data() / "settings.json", R"({"language": "en"})");
  EXPECT_EQ(h.ok(next, "reload", {{"rid", rid2}}), Json(nullptr));
  // "reload" replaces the content and doesn't merge: "nested", which was in memory, is gone
  // because the new file lacks it.
  EXPECT_EQ(h.ok(next, "entries", {{"rid", rid2}}), Json::parse(R"([["language","en"]])"));
  EXPECT_EQ(h.ok(next, "clear", {{"rid", rid2}}), Json(nullptr));
  EXPECT_EQ(h.ok(next, "length", {{"rid", rid2}}), Json(0));
  EXPECT_EQ(h.ok(next, "reset", {{"rid", ui}}), Json(nullptr));
  EXPECT_EQ(h.ok(next, "length", {{"rid", ui}}), Json(0));
  EXPECT_EQ(h.ok(next, "save", {{"rid", rid2}}), Json(nullptr));
  // "clear" reached the disk only through the "save" above. An empty store is written as "{}" and
  // not as an empty file, which a later load would refuse as broken.
  EXPECT_EQ(read_all(h.data() / "settings.json"), "{}");
}

// Opening a store in a missing folder works; the folders have to exist only once "save" writes the
// file.
TEST(StorePlugin, SaveCreatesFoldersAndLeavesNoTemporaryFiles) {
  Harness h;
  StorePlugin store;
  auto rid = h.ok(store, "load", {{"path", "sub/dir/automations.json"}});
  h.ok(store, "set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  h.ok(store, "save", {{"rid", rid}});
  EXPECT_EQ(read_all(h.data() / "sub/dir/automations.json"), "{\n  \"k\": 1\n}");
  int files = 0;
  for (auto& e : fs::directory_iterator(h.data() / "sub/dir")) files += e.is_regular_file();
  // A temporary file left beside the saved one would make this 2.
  EXPECT_EQ(files, 1);
  // The account session's tokens live in a store file: only this user may read one.
  auto perms = fs::status(h.data() / "sub/dir/automations.json").permissions();
  // The comparison is exact: any group, other or execute bit makes it fail, not just a missing
  // owner bit.
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Opening and reading a whole store in one call: the same store as "load" gives, its pairs in the
// file's order, what the page set before, and a broken file refused as "load" refuses it.
TEST(StorePlugin, LoadEntriesAnswersTheStoreAndItsPairsAtOnce) {
  Harness h;
  write_file(h.data() / "ui-state.json", R"({"z": 1, "a": {"deep": true}})");
  StorePlugin store;
  // The answer is a pair: the resource id, then the list of [key, value] pairs.
  auto first = h.ok(store, "load_entries", {{"path", "ui-state.json"}});
  ASSERT_TRUE(first.is_array() && first.size() == 2) << first;
  auto rid = first[0];
  EXPECT_EQ(first[1], Json::parse(R"([["z",1],["a",{"deep":true}]])"));
  EXPECT_EQ(h.ok(store, "load", {{"path", "ui-state.json"}}), rid) << "the same file gives the same store";
  EXPECT_EQ(h.ok(store, "set", {{"rid", rid}, {"key", "b"}, {"value", "x"}}), Json(nullptr));
  // The id isn't known beforehand, so it is spliced into the expected text; with id 1 that reads
  // [1,[["z",1],...]]. "b" was set but not saved, so it can only come from memory.
  EXPECT_EQ(h.ok(store, "load_entries", {{"path", "./ui-state.json"}}),
            Json::parse(R"([)" + rid.dump() + R"(,[["z",1],["a",{"deep":true}],["b","x"]]])"))
      << "a later call answers the store as it stands, not the file";
  EXPECT_EQ(h.ok(store, "load_entries", {{"path", "new.json"}})[1], Json::array()) << "no file yet: no pairs";
  EXPECT_FALSE(fs::exists(h.data() / "new.json"));

  write_file(h.data() / "session.json", "{\"session\": ");
  auto why = h.refused(store, "load_entries", {{"path", "session.json"}});
  EXPECT_NE(why.find("left as it is"), std::string::npos) << why;
  EXPECT_EQ(read_all(h.data() / "session.json"), "{\"session\": ");
  // Both commands must refuse a bad path in the same words.
  EXPECT_EQ(h.refused(store, "load_entries", {{"path", "../x.json"}}),
            h.refused(store, "load", {{"path", "../x.json"}}));
  EXPECT_EQ(h.refused(store, "load_entries", Json::object()),
            "invalid args `path` for command `load_entries`: command load_entries missing required key path");
}

// Several files in one call: each answers as "load_entries" would, in the order asked, and a
// file that can't be opened answers its own error without keeping the others from the page.
TEST(StorePlugin, LoadAllAnswersEachFileOnItsOwn) {
  Harness h;
  write_file(h.data() / "settings.json", R"({"language": "vi"})");
  write_file(h.data() / "session.json", "{\"session\": ");
  StorePlugin store;
  // The call as a whole succeeds although two of the four files can't be opened. Each answer keeps
  // the position of its path, so the page can match them by index.
  auto all =
      h.ok(store, "load_all", {{"paths", Json::array({"settings.json", "session.json", "../x.json", "new.json"})}});
  ASSERT_TRUE(all.is_array() && all.size() == 4) << all;
  EXPECT_EQ(all[0][1], Json::parse(R"([["language","vi"]])"));
  EXPECT_EQ(all[0][0], h.ok(store, "load", {{"path", "settings.json"}})) << "the same store as load gives";
  // A file that fails gives an object with "error" where the others give a pair. The check stops
  // the test before an element of another type is indexed by name.
  ASSERT_TRUE(all[1].is_object()) << all[1];
  EXPECT_NE(all[1]["error"].get<std::string>().find("left as it is"), std::string::npos) << all[1];
  EXPECT_EQ(read_all(h.data() / "session.json"), "{\"session\": ");
  EXPECT_EQ(all[2]["error"], Json(h.refused(store, "load", {{"path", "../x.json"}})));
  EXPECT_EQ(all[3][1], Json::array()) << "no file yet: no pairs";
  EXPECT_FALSE(fs::exists(h.data() / "new.json"));

  EXPECT_EQ(h.ok(store, "load_all", {{"paths", Json::array()}}), Json::array());
  Json many = Json::array();
  // 17 is one above the limit of 16. The whole call is refused, rather than the first 16 files
  // being answered.
  for (int i = 0; i < 17; ++i) many.push_back("f" + std::to_string(i) + ".json");
  EXPECT_NE(h.refused(store, "load_all", {{"paths", many}}).find("more than 16 files"), std::string::npos);
  EXPECT_NE(h.refused(store, "load_all", {{"paths", "settings.json"}}).find("invalid args `paths`"), std::string::npos);
}

TEST(StorePlugin, BrokenFileIsRefusedAndLeftByteForByte) {
  // None of these is one JSON object with distinct keys in valid UTF-8. Some are valid JSON, like
  // the array and the string, but hold no keys. With a key given twice, keeping one value would
  // lose the other at the next save.
  const std::vector<std::string> broken = {
      "{\"session\": {\"accessToken\": \"abc\"",  // cut off mid-write
      "",
      "   ",
      "[1, 2]",
      "\"text\"",
      "{\"a\": 1, \"a\": 2}",  // a key twice
      "{\"a\": 1} {\"b\": 2}",
      std::string("{\"a\": \"\xff\xfe\"}"),
  };
  for (const auto& bytes : broken) {
    SCOPED_TRACE(bytes);
    // A new harness for each text, so that no store or file of an earlier case can affect this
    // one.
    Harness h;
    auto file = h.data() / "session.json";
    write_file(file, bytes);
    StorePlugin store;
    auto why = h.refused(store, "load", {{"path", "session.json"}});
    EXPECT_NE(why.find("session.json"), std::string::npos) << why;
    EXPECT_NE(why.find("left as it is"), std::string::npos) << why;
    // A refused load must not leave an empty store registered, because saving that one would wipe
    // the file.
    EXPECT_EQ(h.ok(store, "get_store", {{"path", "session.json"}}), Json(nullptr));
    // The page retries its load later; the file must still be what the person had.
    h.refused(store, "load", {{"path", "session.json"}});
    EXPECT_EQ(read_all(file), bytes);
  }
}

// The new content has to be parsed completely before the old is replaced; otherwise a failed
// reload would leave the store empty or half filled.
TEST(StorePlugin, ReloadOfABrokenFileKeepsTheStoreAndTheFile) {
  Harness h;
  StorePlugin store;
  auto file = h.data() / "ui-state.json";
  write_file(file, R"({"place": 1})");
  auto rid = h.ok(store, "load", {{"path", "ui-state.json"}});
  write_file(file, "{broken");
  auto why = h.refused(store, "reload", {{"rid", rid}});
  EXPECT_NE(why.find("ui-state.json"), std::string::npos);
  EXPECT_EQ(h.ok(store, "get", {{"rid", rid}, {"key", "place"}}), Json::array({1, true}));
  EXPECT_EQ(read_all(file), "{broken");
}

TEST(StorePlugin, PathsOutsideTheDataFolderAreRefused) {
  Harness h;
  // This is a valid store file, so only the check on the path can refuse it.
  write_file(h.dir / "outside.json", R"({"secret": 1})");
  // "sub/.." would resolve to the data folder itself and so stay inside, but any ".." is refused.
  // "." passes that rule and fails because it names a folder.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(h.dir / "outside.json").string(), "absolute"},
      {"/etc/passwd", "absolute"},
      {"../outside.json", "\"..\""},
      {"sub/../../outside.json", "\"..\""},
      {"..", "\"..\""},
      {"", "No file name"},
      {".", "doesn’t name a file"},
      {"sub/..", "\"..\""},
  };
  StorePlugin store;
  for (const auto& [path, says] : cases) {
    SCOPED_TRACE(path);
    // "get_store" has to check the path too, and not answer null as it does for a file that isn't
    // open.
    for (const char* cmd : {"load", "get_store"}) {
      auto why = h.refused(store, cmd, {{"path", path}});
      EXPECT_NE(why.find(says), std::string::npos) << why;
    }
  }
  EXPECT_EQ(read_all(h.dir / "outside.json"), R"({"secret": 1})");
  // The refusal comes before any folder is made, so not even the data folder appears.
  EXPECT_FALSE(fs::exists(h.data()));
}

TEST(StorePlugin, ArgumentAndResourceErrors) {
  Harness h;
  StorePlugin store;
  auto rid = h.ok(store, "load", {{"path", "a.json"}});
  EXPECT_EQ(h.refused(store, "get", {{"rid", 99}, {"key", "k"}}), "No store is open with the resource id 99.");
  EXPECT_EQ(h.refused(store, "get", {{"rid", rid}}),
            "invalid args `key` for command `get`: command get missing required key key");
  EXPECT_EQ(h.refused(store, "load", Json::object()),
            "invalid args `path` for command `load`: command load missing required key path");
  // A missing value is an error, whereas an explicit null is stored.
  EXPECT_EQ(h.refused(store, "set", {{"rid", rid}, {"key", "k"}}),
            "invalid args `value` for command `set`: command set missing required key value");
  // The id has to be a number; a string of digits is not converted.
  EXPECT_EQ(h.refused(store, "save", {{"rid", "1"}}),
            "invalid args `rid` for command `save`: invalid type: string \"1\", expected u64");
  EXPECT_EQ(h.refused(store, "close", {{"rid", rid}}), "Command plugin:store|close not found");
}

TEST(StorePlugin, ConcurrentLoadsOfOneFileShareOneStore) {
  Harness h;
  write_file(h.data() / "settings.json", R"({"appearance": "dark"})");
  StorePlugin store;
  // The vector has its full size before the threads start and doesn't grow, so each thread can
  // write its own element without a lock.
  std::vector<Json> rids(8);
  std::vector<std::thread> threads;
  for (auto& r : rids) threads.emplace_back([&] { r = h.ok(store, "load", {{"path", "settings.json"}}); });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct;
  for (auto& r : rids) distinct.insert(r.dump());
  // If two threads both found the file not yet open and each opened it, there would be two ids
  // here.
  EXPECT_EQ(distinct.size(), 1u);
}

}  // namespace
}  // namespace orvanta::shell
