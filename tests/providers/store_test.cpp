/*
 * Checks the provider settings at three levels: the JSON text, the file that holds it, and the
 * rules applied to single records. Text goes through `providers_config_parse` into a Config and
 * back through `providers_config_text`, and the tests hold both to exact rules on what is accepted
 * and how it is laid out. The file tests load a store from a path and change it through
 * `providers_update`, which saves a changed copy before the store shows it. They cover damaged
 * files, failed saves and parallel writers. The record tests are mostly tables of input and
 * expected result, with stores built in memory where one is needed.
 */
#include "providers/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

using testing::read_all;

// Writes straight to the path, without the store's own save, so a test can plant content the store
// would never produce. Binary mode keeps the bytes exactly as given, including invalid UTF-8.
void write_all(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// All stores here share one fixed keyring service name, which is harmless as long as the tests in
// this group touch only the file and never a secret.
std::shared_ptr<ProviderStore> load(const fs::path& file) {
  return providers_store_load(file, platform::SecretStore("app.orvanta.providers.store-test"));
}

// Used both for files that say nothing and for files that couldn't be read, since both must end in
// the same Config. `why` names the case when a check fails.
void expect_default(const Config& c, const std::string& why) {
  EXPECT_EQ(c.version, 1u) << why;
  EXPECT_TRUE(c.providers.empty()) << why;
  EXPECT_TRUE(c.roles.empty()) << why;
  EXPECT_FALSE(c.device_id.has_value()) << why;
}

// Fills only what a record can't do without; optional fields stay unset and lists empty, so a test
// sets just the field it is about.
Record record(std::string id, std::string kind) {
  Record r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.name = "Name of " + r.id;
  r.added_at = 1;
  r.status = "untested";
  return r;
}

// A minimal record in the file's form, with `extra` members spliced in.
std::string record_text(const std::string& extra = "") {
  // `extra` must bring its own leading comma: `,"x":1` lands between the status and the closing
  // brace. Repeating a key such as `id` this way gives the duplicate that a parse has to refuse.
  return R"({"id":"openai","kind":"openai","name":"OpenAI","addedAt":1,"status":"ok")" + extra + "}";
}

// ---- reading ----

TEST(ProvidersFile, AcceptedFiles) {
  auto minimal = providers_config_parse(R"({"version":1})");
  ASSERT_TRUE(minimal.has_value());
  expect_default(*minimal, "minimal");

  auto unknown = providers_config_parse(R"({"version":1,"theme":"dark","nested":{"x":[1,2]}})");
  ASSERT_TRUE(unknown.has_value());
  expect_default(*unknown, "unknown keys are skipped");

  // A version other than 1 is accepted and kept as it is, and white space after the value is
  // allowed.
  auto seven = providers_config_parse("{\"version\": 7}\n");
  ASSERT_TRUE(seven.has_value());
  EXPECT_EQ(seven->version, 7u);

  // The largest value that fits 32 bits. One more, 4294967296, is among the refused files.
  auto max = providers_config_parse(R"({"version":4294967295})");
  ASSERT_TRUE(max.has_value());
  EXPECT_EQ(max->version, 4294967295u);

  // The first record sets each optional field and carries an unknown nested key; the second uses
  // nulls or leaves fields out. Together they show that null and absent read alike for optional
  // fields.
  auto full = providers_config_parse(R"({
    "version": 2,
    "providers": [
      {"id": "custom-0a1b2c3d", "kind": "custom", "name": "Mine", "baseUrl": "http://h/v1", "apiStyle": "chat",
       "models": ["a", "b"], "imageModels": ["i"], "last4": "wxyz", "addedAt": 5, "keyAt": 6, "testedAt": 7,
       "status": "bad", "lastError": {"kind": "key_rejected", "message": "No.", "status": 401, "resetAt": 9, "at": 8},
       "auth": "signin", "future": {"deep": [1]}},
      {"id": "openai", "kind": "openai", "name": "OpenAI", "baseUrl": null, "apiStyle": null, "last4": null,
       "addedAt": 1, "testedAt": null, "status": "ok", "lastError": {"kind": "unreachable", "message": "Gone."}}
    ],
    "roles": {"chat": {"provider": "p1", "model": "m"}, "image": {"provider": "p2", "model": null, "shape": "1:1"}},
    "deviceId": "dev-1"
  })");
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_EQ(full->version, 2u);
  ASSERT_EQ(full->providers.size(), 2u);
  const Record& c = full->providers[0];
  EXPECT_EQ(c.base_url, "http://h/v1");
  EXPECT_EQ(c.api_style, "chat");
  EXPECT_THAT(c.models, ElementsAre("a", "b"));
  EXPECT_THAT(c.image_models, ElementsAre("i"));
  EXPECT_EQ(c.last4, "wxyz");
  EXPECT_EQ(c.added_at, 5u);
  EXPECT_EQ(c.key_at, 6u);
  EXPECT_EQ(c.tested_at, 7u);
  EXPECT_EQ(c.status, "bad");
  ASSERT_TRUE(c.last_error);
  EXPECT_EQ(c.last_error->status, 401);
  EXPECT_EQ(c.last_error->reset_at, 9u);
  EXPECT_EQ(c.last_error->at, 8u);
  EXPECT_EQ(c.auth, "signin");
  // Nulls read as absent, missing lists as empty, a failure without `at` as 0.
  const Record& o = full->providers[1];
  EXPECT_FALSE(o.base_url || o.api_style || o.last4 || o.tested_at || o.key_at || o.auth);
  EXPECT_TRUE(o.models.empty() && o.image_models.empty());
  ASSERT_TRUE(o.last_error);
  EXPECT_EQ(o.last_error->at, 0u);
  EXPECT_FALSE(o.last_error->status);
  ASSERT_EQ(full->roles.size(), 2u);
  EXPECT_EQ(full->roles.at("chat").model, "m");
  EXPECT_FALSE(full->roles.at("chat").shape);
  EXPECT_EQ(full->roles.at("image").shape, "1:1");
  EXPECT_EQ(full->device_id, "dev-1");

  // A role named twice: the later entry wins, whatever it is, and the others stay.
  auto twice = providers_config_parse(
      R"({"version":1,"roles":{"agent":{"provider":"p1","model":"m1"},"image":{"provider":"p3"},)"
      R"("agent":{"provider":"p2","shape":"1:1"}}})");
  ASSERT_TRUE(twice.has_value()) << twice.error().message;
  // Three entries were written but two names remain, as the second `agent` replaced the first.
  ASSERT_EQ(twice->roles.size(), 2u);
  EXPECT_EQ(twice->roles.at("agent").provider, "p2");
  // The earlier entry had a model and the later one has none. An empty model shows that the entry
  // was replaced as a whole, not merged field by field.
  EXPECT_FALSE(twice->roles.at("agent").model) << "nothing of the earlier entry stays";
  EXPECT_EQ(twice->roles.at("agent").shape, "1:1");
  EXPECT_EQ(twice->roles.at("image").provider, "p3");
  auto thrice = providers_config_parse(
      R"({"version":1,"roles":{"media":{"provider":"a"},"media":{"provider":"b"},"media":{"provider":"c"}}})");
  ASSERT_TRUE(thrice.has_value()) << thrice.error().message;
  EXPECT_EQ(thrice->roles.at("media").provider, "c");

  // Null is fine for an optional member such as this one, while a null version or a null provider
  // list is refused.
  auto null_device = providers_config_parse(R"({"version":1,"deviceId":null})");
  ASSERT_TRUE(null_device.has_value());
  EXPECT_FALSE(null_device->device_id.has_value());
}

TEST(ProvidersFile, RefusedFiles) {
  // Each text breaks one rule, and one break is enough to refuse the whole file: no record or role
  // is dropped to save the rest. Unknown keys are skipped in accepted files, but a key repeated
  // inside them is still refused. Role names are the one place where a repeat is allowed.
  const std::string bad[] = {
      "",
      "{}",  // no version
      "[]",
      "null",
      "1",
      R"({"providers":[]})",
      R"({"version":1} {"version":2})",  // a second JSON value
      R"({"version":1} x)",
      R"({"version":1,"version":2})",  // a key twice
      R"({"version":"1"})",            // wrong types
      R"({"version":-1})",
      R"({"version":1.5})",
      R"({"version":4294967296})",
      R"({"version":null})",
      R"({"version":true})",
      R"({"version":1,"providers":{}})",
      R"({"version":1,"providers":[1]})",
      R"({"version":1,"providers":null})",
      R"({"version":1,"roles":[]})",
      R"({"version":1,"roles":{"chat":"p1"}})",
      R"({"version":1,"deviceId":5})",
      R"({"version":1,"deviceId":["a"]})",
      "{\"version\":1,\"deviceId\":\"\xff\"}",  // not UTF-8
      R"({"version":1)",                        // cut short
      // records
      R"({"version":1,"providers":[{"id":"a","kind":"openai","name":"A","addedAt":1}]})",    // no status
      R"({"version":1,"providers":[{"id":"a","kind":"openai","name":"A","status":"ok"}]})",  // no addedAt
      R"({"version":1,"providers":[{"kind":"openai","name":"A","addedAt":1,"status":"ok"}]})",
      R"({"version":1,"providers":[{"id":"a","name":"A","addedAt":1,"status":"ok"}]})",
      R"({"version":1,"providers":[{"id":"a","kind":"openai","addedAt":1,"status":"ok"}]})",
      R"({"version":1,"providers":[)" + record_text(R"(,"id":"b")") + "]}",     // a record key twice
      R"({"version":1,"providers":[)" + record_text(R"(,"x":1,"x":2)") + "]}",  // an unknown key twice
      R"({"version":1,"providers":[)" + record_text(R"(,"models":"a")") + "]}",
      R"({"version":1,"providers":[)" + record_text(R"(,"models":["a",1])") + "]}",
      R"({"version":1,"providers":[)" + record_text(R"(,"imageModels":{})") + "]}",
      R"({"version":1,"providers":[)" + record_text(R"(,"keyAt":"1")") + "]}",
      R"({"version":1,"providers":[)" + record_text(R"(,"testedAt":-4)") + "]}",
      R"({"version":1,"providers":[)" + record_text(R"(,"baseUrl":3)") + "]}",
      R"({"version":1,"providers":[)" + record_text(R"(,"auth":true)") + "]}",
      R"({"version":1,"providers":[)" + record_text(R"(,"lastError":{"message":"m"})") + "]}",
      R"({"version":1,"providers":[)" + record_text(R"(,"lastError":{"kind":"k","message":"m","status":70000})") + "]}",
      R"({"version":1,"providers":[)" + record_text(R"(,"lastError":"boom")") + "]}",
      R"({"version":1,"providers":[{"id":"a","kind":"openai","name":"A","addedAt":1.5,"status":"ok"}]})",
      // roles
      R"({"version":1,"roles":{"agent":{"model":"m"}}})",  // no provider
      R"({"version":1,"roles":{"agent":{"provider":7}}})",
      R"({"version":1,"roles":{"agent":{"provider":"p","shape":1}}})",
      // a field of a role twice, or a role named twice whose later entry is itself refused
      R"({"version":1,"roles":{"agent":{"provider":"p","provider":"q"}}})",
      R"({"version":1,"roles":{"agent":{"provider":"p"},"agent":{"model":"m"}}})",
      R"({"version":1,"roles":{"agent":{"provider":"p"},"agent":{"provider":"q","shape":"1:1","shape":"9:16"}}})",
      // a repeated key anywhere but among the role names
      R"({"version":1,"providers":[],"providers":[]})",
      R"({"version":1,"roles":{},"roles":{}})",
      R"({"version":1,"nested":{"roles":{"a":1,"a":2}}})",
  };
  for (const auto& text : bad) {
    auto got = providers_config_parse(text);
    EXPECT_FALSE(got.has_value()) << text;
    // The error may be read only when there is one, so a text that was wrongly accepted is
    // reported above and the loop goes on to the next.
    if (!got) {
      EXPECT_STREQ(got.error().code, "invalid_input") << text;
    }
  }
}

// ---- writing ----

TEST(ProvidersFile, WrittenWholeInTheDeclaredKeyOrder) {
  Config c;
  c.version = 7;
  Record custom = record("custom-0a1b2c3d", "custom");
  custom.name = "Local";
  custom.base_url = "http://127.0.0.1:8080/v1";
  custom.api_style = "chat";
  custom.models = {"m1", "m2"};
  custom.last4 = "ab\xC3\xA9";
  custom.added_at = 1700000000000;
  custom.key_at = 1700000000001;
  custom.tested_at = 1700000000002;
  custom.status = "ok";
  // In order: kind, message, HTTP status, reset time and the time of the failure. The two times
  // differ so that a swap would show in the text.
  custom.last_error = Failure{"limit_reached", "Try later.", 429, 1700000009999, 1700000000003};
  Record signin = record("signin-anthropic", "anthropic");
  signin.name = "Claude Pro/Max";
  signin.added_at = 5;
  signin.status = "ok";
  signin.auth = "signin";
  c.providers = {custom, signin};
  // Assigned out of order; written in ascending byte order.
  c.roles["media"] = Role{"x", std::nullopt, std::nullopt};
  c.roles["image"] = Role{"custom-0a1b2c3d", std::nullopt, "9:16"};
  c.roles["agent"] = Role{"signin-anthropic", "m1", std::nullopt};
  c.device_id = "0f8e2a3b-1c4d-4e5f-8a9b-0c1d2e3f4a5b";

  // Compared byte for byte, so key order, the indent of two and the missing final newline all
  // count. Unset fields fall into two groups: `baseUrl`, `apiStyle`, `last4`, `testedAt` and
  // `lastError` are written as null, while `keyAt` and `auth` are left out. The first record
  // therefore has no `auth` and the second no `keyAt`.
  const std::string expected = R"({
  "version": 7,
  "providers": [
    {
      "id": "custom-0a1b2c3d",
      "kind": "custom",
      "name": "Local",
      "baseUrl": "http://127.0.0.1:8080/v1",
      "apiStyle": "chat",
      "models": [
        "m1",
        "m2"
      ],
      "imageModels": [],
      "last4": "abé",
      "addedAt": 1700000000000,
      "keyAt": 1700000000001,
      "testedAt": 1700000000002,
      "status": "ok",
      "lastError": {
        "kind": "limit_reached",
        "message": "Try later.",
        "status": 429,
        "resetAt": 1700000009999,
        "at": 1700000000003
      }
    },
    {
      "id": "signin-anthropic",
      "kind": "anthropic",
      "name": "Claude Pro/Max",
      "baseUrl": null,
      "apiStyle": null,
      "models": [],
      "imageModels": [],
      "last4": null,
      "addedAt": 5,
      "testedAt": null,
      "status": "ok",
      "lastError": null,
      "auth": "signin"
    }
  ],
  "roles": {
    "agent": {
      "provider": "signin-anthropic",
      "model": "m1",
      "shape": null
    },
    "image": {
      "provider": "custom-0a1b2c3d",
      "model": null,
      "shape": "9:16"
    },
    "media": {
      "provider": "x",
      "model": null,
      "shape": null
    }
  },
  "deviceId": "0f8e2a3b-1c4d-4e5f-8a9b-0c1d2e3f4a5b"
})";
  EXPECT_EQ(providers_config_text(c), expected);

  // What is written reads back to the same text.
  auto again = providers_config_parse(expected);
  // Closes the circle: text, Config, text. Any field that the reader dropped or changed would make
  // the second text differ.
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(providers_config_text(*again), expected);

  // The empty Config: no deviceId key at all.
  EXPECT_EQ(providers_config_text(Config{}), "{\n  \"version\": 1,\n  \"providers\": [],\n  \"roles\": {}\n}");

  TempDir tmp;
  // Neither folder exists yet, so the write has to create both.
  fs::path file = tmp.path() / "nested" / "folder" / "providers.json";
  ASSERT_TRUE(providers_file_write(file, c));
  EXPECT_EQ(read_all(file), expected);
  // Counts the entries in the folder. One means that the temporary file used for the save is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "nothing is left beside the file";
}

TEST(ProvidersFile, UnknownKeysAndMissingListsAreGoneAfterTheNextSave) {
  TempDir tmp;
  fs::path file = tmp.path() / "providers.json";
  write_all(file, R"({"version":3,"extra":1,"providers":[)" + record_text(R"(,"future":{"a":1})") +
                      R"(],"roles":{"agent":{"provider":"openai","later":true}}})");
  auto store = load(file);
  // Guards the checks below: a file taken as damaged would be replaced by an empty Config, and the
  // unknown keys would then be missing for the wrong reason.
  ASSERT_FALSE(store->damaged_pending());
  // A change that does nothing still saves, which is enough to rewrite the file from the fields
  // the Config knows.
  ASSERT_TRUE(providers_update(*store, [](Config&) -> Status { return {}; }));
  std::string text = read_all(file);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("future"), std::string::npos);
  EXPECT_EQ(text.find("later"), std::string::npos);
  // The version found in the file is written back as it was, not set to 1.
  EXPECT_THAT(text, HasSubstr("\"version\": 3,"));
  EXPECT_THAT(text, HasSubstr("\"models\": [],\n      \"imageModels\": [],"));
}

TEST(ProvidersFile, LoadStartsEmptyAndNeverWrites) {
  TempDir tmp;
  fs::path file = tmp.path() / "providers.json";

  auto missing = load(file);
  expect_default(missing->config(), "missing file");
  EXPECT_FALSE(missing->damaged_pending()) << "a missing file isn't damaged";
  EXPECT_FALSE(fs::exists(file));

  // A damaged file gives version 1 even where a readable `"version":3` stands in it, because
  // nothing is salvaged from a refused text. A merely unfamiliar version, such as 7, is kept and
  // isn't damage.
  struct Case {
    std::string content;
    std::uint32_t version;
    bool damaged;
  } cases[] = {
      {"{}", 1, true},
      {R"({"version":1,"other":true})", 1, false},
      {R"({"version":7})", 7, false},
      {R"({"version":3} {"version":4})", 1, true},
      {R"({"version":3,"version":4})", 1, true},
      {R"({"version":3,"providers":"none"})", 1, true},
      {R"({"version":3,"providers":[{"id":"a","kind":"openai","name":"A","addedAt":1}]})", 1, true},
      {std::string("{\"version\":3,\"x\":\"\xc3\x28\"}"), 1, true},
  };
  for (const auto& c : cases) {
    write_all(file, c.content);
    // Comparing the time as well as the content catches a load that rewrites the file with the
    // same bytes.
    auto before = fs::last_write_time(file);
    auto store = load(file);
    EXPECT_EQ(store->config().version, c.version) << c.content;
    EXPECT_EQ(store->damaged_pending(), c.damaged) << c.content;
    EXPECT_EQ(read_all(file), c.content) << "the file was changed";
    EXPECT_EQ(fs::last_write_time(file), before);
  }
  // All the cases used the same path, so a single entry shows that no load left a temporary file
  // or a moved copy behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

  // A folder where the file should be starts empty too.
  fs::remove(file);
  fs::create_directory(file);
  expect_default(load(file)->config(), "a folder");
}

TEST(ProvidersFile, ADamagedFileIsReportedOnceAndMovedAsideBeforeTheFirstSave) {
  TempDir tmp;
  fs::path file = tmp.path() / "providers.json";
  // Valid JSON, but the record has only an id, so the parse refuses it. Damage means any text that
  // can't be read as a Config, not just broken JSON.
  const std::string damaged = R"({"version":1,"providers":[{"id":"a"}]})";
  write_all(file, damaged);

  ::testing::internal::CaptureStderr();
  auto store = load(file);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Only the beginning and the end are fixed. Between them, in parentheses, stands the reason,
  // whose wording the test leaves open.
  EXPECT_THAT(err, ::testing::StartsWith("orvanta: providers.json couldn’t be read ("));
  EXPECT_THAT(err, ::testing::EndsWith("); starting with no AI providers.\n"));
  // One newline in all: the report is made once and its reason doesn't run over several lines.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  expect_default(store->config(), "damaged");
  // Loading only marks the damage. The file stays in place until a save needs its name.
  EXPECT_EQ(read_all(file), damaged);

  // Earlier damaged copies are never overwritten: the next free name is taken.
  write_all(tmp.path() / "providers.json.damaged", "first");
  write_all(tmp.path() / "providers.json.damaged-2", "second");
  ASSERT_TRUE(providers_update(*store, [](Config& c) -> Status {
    c.providers.push_back(record("openai", "openai"));
    return {};
  }));
  EXPECT_EQ(read_all(tmp.path() / "providers.json.damaged"), "first");
  EXPECT_EQ(read_all(tmp.path() / "providers.json.damaged-2"), "second");
  // The plain `.damaged` name and `-2` are taken, so the search arrives at `-3`. The moved copy
  // holds the damaged text unchanged.
  EXPECT_EQ(read_all(tmp.path() / "providers.json.damaged-3"), damaged);
  auto saved = providers_config_parse(read_all(file));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->providers.size(), 1u);
  // Cleared by the first successful save. If it stayed set, the next save would move a good file
  // aside as well.
  EXPECT_FALSE(store->damaged_pending());

  // Later saves replace the file that orvanta wrote itself, and move nothing more aside.
  ASSERT_TRUE(providers_update(*store, [](Config& c) -> Status {
    c.providers.clear();
    return {};
  }));
  EXPECT_FALSE(fs::exists(tmp.path() / "providers.json.damaged-4"));
  // Four entries: the current file and the copies `.damaged`, `.damaged-2` and `.damaged-3`.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 4);

  // With no earlier copy present the plain suffix is used, added to the file's full name with its
  // extension kept.
  EXPECT_EQ(providers_damaged_path(tmp.path() / "other.json"), tmp.path() / "other.json.damaged");
}

TEST(ProvidersFile, AFailedSaveLeavesMemoryAndFileAsTheyWere) {
  TempDir tmp;
  fs::path file = tmp.path() / "providers.json";
  // No file exists yet, so the update below makes the first one, with a single record that the
  // failed saves must not lose.
  auto store = load(file);
  ASSERT_TRUE(providers_update(*store, [](Config& c) -> Status {
    c.providers.push_back(record("openai", "openai"));
    return {};
  }));
  const std::string before = read_all(file);

  // The temporary file is "providers.json.tmp": a folder in its place makes the write fail.
  fs::create_directory(tmp.path() / "providers.json.tmp");
  auto failed = providers_update(*store, [](Config& c) -> Status {
    c.providers.clear();
    return {};
  });
  ASSERT_FALSE(failed);
  // The change itself succeeded and only the write failed, so the caller gets the code for file
  // trouble and not one from the change.
  EXPECT_STREQ(failed.error().code, "io");
  EXPECT_FALSE(failed.error().message.empty());
  // The change had already cleared the list, but in a copy. The store takes the new Config over
  // only once the file is written, so memory and disk agree after a failure too.
  EXPECT_EQ(store->config().providers.size(), 1u);
  EXPECT_EQ(read_all(file), before);

  // A change that refuses leaves everything as it was and writes nothing.
  fs::remove(tmp.path() / "providers.json.tmp");
  // The folder that blocked the temporary file was removed first, so the only thing that stops
  // this update is the refusal of the change. Clearing the list before failing shows that edits
  // made up to that point are thrown away.
  auto refused = providers_update(*store, [](Config& c) -> Status {
    c.providers.clear();
    return fail("usage", "No.");
  });
  ASSERT_FALSE(refused);
  EXPECT_STREQ(refused.error().code, "usage");
  EXPECT_EQ(store->config().providers.size(), 1u);

  // A temporary file an interrupted save left behind is replaced, never followed.
  write_all(tmp.path() / "outside", "keep");
  // Opening the temporary name for writing in the ordinary way would follow this link and
  // overwrite `outside`. The content check below shows that the link is replaced instead.
  fs::create_symlink(tmp.path() / "outside", tmp.path() / "providers.json.tmp");
  ASSERT_TRUE(providers_update(*store, [](Config& c) -> Status {
    c.providers.clear();
    return {};
  }));
  EXPECT_EQ(read_all(tmp.path() / "outside"), "keep");
  EXPECT_TRUE(store->config().providers.empty());
  // `symlink_status` looks at the name itself. A plain `exists` on the path would follow a link to
  // its target and so tell less about whether the link is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "providers.json.tmp")));
}

TEST(ProvidersFile, ConcurrentChangesAreNeverLost) {
  TempDir tmp;
  fs::path file = tmp.path() / "providers.json";
  auto store = load(file);
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::thread> threads;
  // Set by the reader thread and checked after it has joined, so the failure is reported once and
  // not on each turn of a tight loop.
  std::atomic<bool> torn{false};
  std::atomic<bool> stop{false};
  // A reader sees whole Configs only: every record it sees has its role beside it.
  std::thread reader([&] {
    // Each update adds one record and one role in a single change, so the two counts are equal in
    // every complete Config. Unequal counts would mean that a reader saw a change half made.
    while (!stop) {
      Config c = store->config();
      if (c.providers.size() != c.roles.size()) torn = true;
    }
  });
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Unique for each thread and turn, such as `custom-2-7`. Roles are keyed by this id, so a
        // repeat would overwrite a role and upset the reader's comparison of counts.
        std::string id = "custom-" + std::to_string(t) + "-" + std::to_string(i);
        auto r = providers_update(*store, [&](Config& c) -> Status {
          c.providers.push_back(record(id, "custom"));
          c.roles[id] = Role{id, std::nullopt, std::nullopt};
          return {};
        });
        EXPECT_TRUE(r);
      }
    });
  // Writers are joined first and the reader is stopped afterwards, so it keeps reading until the
  // last change is in.
  for (auto& t : threads) t.join();
  stop = true;
  reader.join();
  EXPECT_FALSE(torn);
  Config c = store->config();
  // 4 threads with 10 changes each make 40 records. An update that started from an outdated copy
  // would drop another thread's record and leave fewer.
  EXPECT_EQ(c.providers.size(), std::size_t(kThreads * kEach));
  // The last text on disk matches the last Config in memory, so no save was overtaken by an older
  // one.
  EXPECT_EQ(read_all(file), providers_config_text(c));
}

// ---- record rules ----

TEST(RecordRules, Capabilities) {
  // Takes the record by value, so the helpers can be nested and return a changed copy, as in
  // `signin(with_images(...))`.
  auto with_images = [](Record r) {
    r.image_models = {"img"};
    return r;
  };
  auto signin = [](Record r) {
    r.auth = "signin";
    return r;
  };
  // A list of image models isn't enough for `image`: `anthropic` and `custom` have one here and
  // still serve the agent only. `openai` needs the list, as the two rows for it show, while
  // `codex` doesn't. A sign-in record of `openai` gives up images even with a list. A kind that
  // isn't known can do nothing. The order within `can` is checked too.
  struct Case {
    Record r;
    std::vector<std::string> can;
  } cases[] = {
      {record("custom-00000000", "custom"), {"agent"}},
      {with_images(record("custom-00000000", "custom")), {"agent"}},  // no catalog row, no images
      {record("openai", "openai"), {"agent"}},
      {with_images(record("openai", "openai")), {"agent", "image"}},
      {record("codex", "codex"), {"agent", "image"}},  // Codex makes images without a model list
      {with_images(record("anthropic", "anthropic")), {"agent"}},
      {with_images(record("zai", "zai")), {"agent"}},  // images only announced
      {with_images(record("google", "google")), {"agent", "image"}},
      {with_images(record("fal", "fal")), {}},
      {record("azure", "azure"), {}},
      {record("nobody", "nobody"), {}},
      {signin(with_images(record("signin-openai", "openai"))), {"agent"}},
      {signin(record("signin-github-copilot", "github-copilot")), {"agent"}},
  };
  for (const auto& c : cases) EXPECT_EQ(record_capabilities(c.r), c.can) << c.r.kind << (c.r.auth ? " (sign-in)" : "");
}

TEST(RecordRules, DefaultModels) {
  Record custom = record("custom-00000000", "custom");
  custom.models = {"first", "second"};
  custom.image_models = {"pic"};
  Record openai = record("openai", "openai");
  openai.models = {"gpt"};
  openai.image_models = {"gpt-image-1", "dall-e-3"};
  Record empty = record("custom-11111111", "custom");
  // The first entry of a list is the default, but the agent model is taken only for custom
  // endpoints: `openai` has `gpt` in its list and still gets none. Images use the first entry for
  // both kinds. The rows hold references, so the records above must outlive the table.
  struct Case {
    const Record& r;
    std::string role;
    std::optional<std::string> model;
  } cases[] = {
      {custom, "agent", "first"},      {custom, "image", "pic"},         {custom, "media", std::nullopt},
      {openai, "agent", std::nullopt}, {openai, "image", "gpt-image-1"}, {empty, "agent", std::nullopt},
      {empty, "image", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(role_default_model(c.r, c.role), c.model) << c.r.id << " " << c.role;
}

TEST(RecordRules, LastFourCharacters) {
  // Counts characters, not bytes. The last four of the Cyrillic key take eight bytes, and those of
  // the key with the symbols take 4 + 2 + 3 + 1 = 10. A key of four characters or fewer comes back
  // whole, as with the three two-byte letters. Cutting by bytes would split a character and leave
  // invalid UTF-8 for the JSON file.
  struct Case {
    std::string key, last4;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"abcd", "abcd"},
      {"sk-proj-0123456789abcdefghijklmnopqrstuvwxyz", "wxyz"},
      {"ключ-секрет", "крет"},
      {"key-\xF0\x9F\x94\x91\xC3\xA9\xE2\x82\xAC!", "\xF0\x9F\x94\x91\xC3\xA9\xE2\x82\xAC!"},  // 🔑é€!
      {"\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_last4(c.key), c.last4) << c.key;
}

TEST(RecordRules, ModelListsAreCleaned) {
  std::string long_id(150, 'a');
  // The change of letter at 150 makes the cut visible: 200 characters keep all the first letters
  // and 50 of the 60 that follow.
  long_id += std::string(60, 'b');  // 210 characters
  std::string long_wide;
  for (int i = 0; i < 201; ++i) long_wide += "\xC3\xA9";  // 201 two-byte characters
  auto cleaned =
      model_list_clean({"  gpt-4o \n", "", "   ", "a\tb", "x\x01y\x7F", "line\nfeed", long_id, long_wide}, 50);
  // Eight entries go in and two are dropped, the empty one and the one made of blanks. The others
  // keep their order.
  ASSERT_EQ(cleaned.size(), 6u);
  EXPECT_EQ(cleaned[0], "gpt-4o");
  // Tabs and line feeds inside an id become a space, while other control characters, as in the
  // next entry, vanish without leaving one. Blanks at either end are trimmed.
  EXPECT_EQ(cleaned[1], "a b");
  EXPECT_EQ(cleaned[2], "xy");
  EXPECT_EQ(cleaned[3], "line feed");
  EXPECT_EQ(cleaned[4], std::string(150, 'a') + std::string(50, 'b'));
  // 201 characters of two bytes are 402 bytes; 200 of them remain, which is 400 bytes.
  EXPECT_EQ(cleaned[5].size(), 400u) << "cut at 200 characters, not bytes";

  // The limit counts the ids kept, after empties are dropped.
  EXPECT_THAT(model_list_clean({"", "a", " ", "b", "c"}, 2), ElementsAre("a", "b"));
  // The same id 80 times over: repeats aren't merged, so the limit of 50 is what shortens this
  // list.
  std::vector<std::string> many(80, "m");
  EXPECT_EQ(model_list_clean(many, 50).size(), 50u);
}

TEST(RecordRules, ProtocolsAndBaseUrls) {
  using S = std::optional<std::string>;
  // For `custom` the style decides the protocol, and a missing or unfamiliar style gives none. For
  // the other kinds the kind decides and the style is ignored. No protocol is a valid answer, as
  // for `codex` and `fal`.
  struct Case {
    std::string kind;
    S api_style;
    std::optional<Proto> proto;
  } protos[] = {
      {"custom", "chat", Proto::OpenAI},
      {"custom", "responses", Proto::OpenAI},
      {"custom", "anthropic", Proto::Anthropic},
      {"custom", std::nullopt, std::nullopt},
      {"custom", "gemini", std::nullopt},
      {"openai", std::nullopt, Proto::OpenAI},
      {"openai", "anthropic", Proto::OpenAI},  // the style only counts for custom endpoints
      {"anthropic", std::nullopt, Proto::Anthropic},
      {"google", std::nullopt, Proto::Gemini},
      {"openrouter", std::nullopt, Proto::OpenRouter},
      {"ollama", std::nullopt, Proto::Ollama},
      {"lmstudio", std::nullopt, Proto::OpenAI},
      {"codex", std::nullopt, std::nullopt},
      {"fal", std::nullopt, std::nullopt},
      {"github-copilot", std::nullopt, std::nullopt},
  };
  for (const auto& c : protos) EXPECT_EQ(record_protocol(c.kind, c.api_style), c.proto) << c.kind;

  // A stored address wins over the built-in one, as the proxy row shows. Without it a kind falls
  // back to its own default, and a kind that has none gives an empty text, not an error.
  struct Url {
    std::string kind;
    S base;
    std::string url;
  } urls[] = {
      {"custom", "http://127.0.0.1:9/v1", "http://127.0.0.1:9/v1"},
      {"custom", "", ""},  // as stored, also when empty
      {"custom", std::nullopt, ""},
      {"openai", std::nullopt, "https://api.openai.com/v1"},
      {"openai", "https://proxy.example/v1", "https://proxy.example/v1"},
      {"ollama", std::nullopt, "http://127.0.0.1:11434"},
      {"lmstudio", std::nullopt, "http://127.0.0.1:1234/v1"},
      {"codex", std::nullopt, ""},
      {"github-copilot", std::nullopt, ""},
  };
  for (const auto& c : urls) EXPECT_EQ(provider_base_url(c.kind, c.base), c.url) << c.kind;
}

TEST(RecordRules, SignInsAndTheirAccounts) {
  Record key = record("openai", "openai");
  Record plan = record("signin-openai-codex", "openai-codex");
  plan.auth = "signin";
  // An `auth` that is set to something other than `signin` doesn't make a sign-in, so this record
  // is treated like one with a key.
  Record other = record("odd", "openai");
  other.auth = "something";
  EXPECT_FALSE(record_is_signin(key));
  EXPECT_TRUE(record_is_signin(plan));
  EXPECT_FALSE(record_is_signin(other));
  EXPECT_EQ(record_secret_account(key), "openai");
  // A sign-in's account is built from the kind, `openai-codex`, not from the id. Records with a
  // key use their id instead, which the record `odd` of kind `openai` makes plain.
  EXPECT_EQ(record_secret_account(plan), "signin:openai-codex");
  EXPECT_EQ(record_secret_account(other), "odd");
}

TEST(RecordRules, FindAndClone) {
  Config c;
  c.providers = {record("openai", "openai"), record("custom-0a1b2c3d", "custom")};
  // Built straight from a Config with no file behind it. The path can't be saved to, which doesn't
  // matter, since looking a record up reads memory only.
  ProviderStore store("/nonexistent/providers.json", platform::SecretStore("app.orvanta.providers.store-test"), c);
  auto r = provider_record_find(store, "custom-0a1b2c3d");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "custom");
  // Only the exact id matches: not another case, not an empty text, and not `custom`, which is the
  // kind of a record and the beginning of its id.
  for (const char* id : {"OpenAI", "", "custom"}) {
    auto missing = provider_record_find(store, id);
    ASSERT_FALSE(missing) << id;
    EXPECT_STREQ(missing.error().code, "not_found");
    EXPECT_EQ(missing.error().message, "This provider isn’t added on this computer.");
  }
  auto clone = provider_records_clone(c.providers);
  ASSERT_EQ(clone.size(), 2u);
  EXPECT_EQ(clone[1].id, "custom-0a1b2c3d");
}

TEST(RecordRules, FailuresAreStampedNow) {
  // The two failures are made between two readings of the clock, so the checks at the end need no
  // fixed time or tolerance. The first is compared with the earlier reading and the second with
  // the later one.
  std::uint64_t before = unix_now_ms();
  Failure f = failure_new("unreachable", "OpenAI couldn’t be reached.");
  Failure g = failure_with_message("limit_reached", std::string("Later."));
  std::uint64_t after = unix_now_ms();
  EXPECT_EQ(f.kind, "unreachable");
  EXPECT_EQ(f.message, "OpenAI couldn’t be reached.");
  // Both optional fields stay unset, as neither call was given an HTTP status or a reset time.
  EXPECT_FALSE(f.status || f.reset_at || g.status || g.reset_at);
  EXPECT_GE(f.at, before);
  EXPECT_LE(g.at, after);
}

TEST(Drafts, PrunedAtNineHundredSeconds) {
  ProviderStore store("/nonexistent/providers.json", platform::SecretStore("app.orvanta.providers.store-test"),
                      Config{});
  // One instant serves both for making the drafts and for pruning them, so their ages are exact
  // and a slow run can't push the 899-second draft over the limit.
  auto now = std::chrono::steady_clock::now();
  auto add = [&](const std::string& token, std::chrono::seconds age) {
    ProviderDraft d;
    d.kind = "openai";
    d.key = "sk-" + token;
    d.created = now - age;
    store.drafts[token] = d;
  };
  add("fresh", std::chrono::seconds(0));
  add("almost", std::chrono::seconds(899));
  // Exactly at the limit counts as expired: a draft stays only while its age is below 900 seconds.
  add("expired", std::chrono::seconds(900));
  add("old", std::chrono::seconds(5000));
  drafts_prune(store, now);
  std::vector<std::string> left;
  for (const auto& [token, d] : store.drafts) left.push_back(token);
  // `fresh` was added first but comes second, as the drafts are walked in the order of their
  // tokens.
  EXPECT_THAT(left, ElementsAre("almost", "fresh"));
}

}  // namespace
}  // namespace orvanta
