// AI providers through a real `orvanta --browser` with a data folder and HOME of its own, the fake
// provider in this process and the real keyring (scripts/test starts gnome-keyring in a D-Bus
// session of its own): a seeded providers.json listed, a custom endpoint tested, added (its key
// in the keyring), retested, given a new key and a role, and removed (its key gone); and the
// detection of codex and of local servers on their fixed ports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "base/random.h"
#include "fake_provider.h"
#include "integration/orvanta_process.h"
#include "platform/secret_store.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::OrvantaProcess;
using testing::TempDir;

// ORVANTA_TEST_FAKES is a macro that has to be defined when this is compiled; start() links its
// fake programs from under this folder.
const fs::path kFakes = fs::path(ORVANTA_TEST_FAKES);

using testing::read_all;

// Each test calls start() itself instead of leaving it to SetUp, because what the process should
// find has to exist first: the seeded providers.json in one test, the listeners on the fixed ports
// in the other.
class ProvidersProcess : public ::testing::Test {
 protected:
  // The keyring lies outside tmp, so keys a test stored there would outlive it. The result of
  // remove is ignored because a test that ran to its end has already removed its key. app is null
  // when a test skipped before start().
  void TearDown() override {
    for (const auto& id : accounts) (void)keyring.remove(id);
    if (app && app->ready()) app->terminate();
  }

  fs::path home() const { return tmp.path() / "home"; }
  // start() passes tmp/data as XDG_DATA_HOME, so a file written here before the start is the one
  // the process reads.
  fs::path providers_file() const { return tmp.path() / "data" / "com.orvanta.app" / "providers.json"; }

  // HOME holds the fake codex where installers put programs; SHELL is a fake login shell.
  void start() {
    // Can run once per test: create_symlink throws when the link already exists.
    fs::create_directories(home() / ".local" / "bin");
    fs::create_symlink(kFakes / "agents" / "codex", home() / ".local" / "bin" / "codex");
    fs::create_directories(tmp.path() / "shell");
    fs::create_symlink(kFakes / "agents" / "login-shell", tmp.path() / "shell" / "login-shell");
    // This constructor passes the arguments exactly as given, so --browser has to be named here.
    // HOME and SHELL are set in the child after the fork and leave the test's own environment
    // alone.
    app = std::make_unique<OrvantaProcess>(
        tmp.path() / "data", ORVANTA_EXE, std::vector<std::string>{"--browser"},
        std::vector<std::pair<std::string, std::string>>{{"HOME", home().string()},
                                                         {"SHELL", (tmp.path() / "shell" / "login-shell").string()}});
    // A failed ASSERT returns from start() only, not from the test, which is why the tests wrap
    // the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(app->ready()) << app->stdout_line() << app->stderr_text();
  }

  testing::HttpAnswer call(const std::string& cmd, const Json& args) { return testing::ipc_call(*app, cmd, args); }
  // A status other than 200 is recorded as a failure without stopping the test, and the caller
  // gets a null value. Callers that go on to use a part of the answer check it with an ASSERT
  // first where a missing part would break the next line.
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto a = call(cmd, args);
    EXPECT_EQ(a.status, 200) << cmd << " " << args.dump() << ": " << a.body;
    return a.status == 200 ? Json::parse(a.body, nullptr, false) : Json();
  }
  // The error body is handed back parsed whatever the status was, so a test can compare the whole
  // object or just its code.
  Json rejected(const std::string& cmd, const Json& args) {
    auto a = call(cmd, args);
    EXPECT_EQ(a.status, 400) << cmd << " " << args.dump() << ": " << a.body;
    return Json::parse(a.body, nullptr, false);
  }
  // The keyring's answer has two layers: the outer one says whether the lookup worked, the inner
  // one whether there is an entry. A failed lookup also returns nullopt but fails the test, so it
  // can't pass for a key that is gone.
  std::optional<std::string> key_of(const std::string& account) {
    auto got = keyring.get(account);
    EXPECT_TRUE(got) << got.error().message;
    return got ? *got : std::nullopt;
  }
  // The pointer points into `list`, so it is good only while that value lives and isn't
  // reassigned. nullptr means no row has the id, which is how the removal is checked.
  static const Json* row_of(const Json& list, const std::string& id) {
    for (const auto& r : list["providers"])
      if (r["id"] == id) return &r;
    return nullptr;
  }

  // Declared before app and so destroyed after it: a process that is still running is killed
  // before its folder's owner goes.
  TempDir tmp;
  std::unique_ptr<OrvantaProcess> app;
  // Has to be the service name the process itself uses, or key_of wouldn't find what providers_add
  // stored.
  platform::SecretStore keyring{"app.orvanta.providers"};
  // Provider ids, which are also the keyring's account names, for TearDown to clear.
  std::vector<std::string> accounts;
};

// One long chain in which each step needs the one before: the test gives a draft, adding the draft
// gives an id, and the retest, the new key, the role and the removal all work on that id.
TEST_F(ProvidersProcess, ACustomEndpointFromTestToRemoval) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
  auto fake = testing::FakeProvider::start();
  ASSERT_TRUE(fake) << fake.error().message;
  const std::string base = (*fake)->origin() + "/v1";

  // A file written by an earlier run: one custom endpoint that does agent work.
  const std::string seeded_id = "custom-" + random_hex(4);
  fs::create_directories(providers_file().parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // process starts.
  std::ofstream(providers_file()) << Json{{"version", 1},
                                          {"providers",
                                           {{{"id", seeded_id},
                                             {"kind", "custom"},
                                             {"name", "Earlier"},
                                             {"baseUrl", base},
                                             {"apiStyle", "chat"},
                                             {"models", {"m1"}},
                                             {"imageModels", Json::array()},
                                             {"last4", nullptr},
                                             {"addedAt", 1},
                                             {"testedAt", nullptr},
                                             {"status", "untested"},
                                             {"lastError", nullptr}}}},
                                          {"roles",
                                           {{"agent", {{"provider", seeded_id}, {"model", "m1"}, {"shape", nullptr}}}}}}
                                         .dump();
  ASSERT_NO_FATAL_FAILURE(start());

  Json list = ok("providers_list");
  // The two counts are pinned, so a change to the number of catalog entries or sign-ins has to be
  // made here too.
  EXPECT_EQ(list["catalog"].size(), 27u);
  EXPECT_EQ(list["signIns"].size(), 7u);
  EXPECT_EQ(list["store"], "the system keyring");
  ASSERT_NE(row_of(list, seeded_id), nullptr);
  // usedFor isn't in the seeded record; it follows from the file's roles, where agent names this
  // id.
  EXPECT_EQ((*row_of(list, seeded_id))["usedFor"], Json({"agent"}));

  // Refusals come back as the command's error object.
  Json refusal = rejected("providers_test",
                          {{"kind", "custom"}, {"key", "sk-1"}, {"baseUrl", "http://10.0.0.1"}, {"apiStyle", "chat"}});
  EXPECT_EQ(refusal, Json({{"code", "usage"},
                           {"message",
                            "The base URL must start with https:// (or http:// for a server on this "
                            "computer)."}}));

  // The spaces around the key and the slash after the URL are deliberate. The checks below want
  // them gone: the header carries "Bearer sk-first-1111", and the request ends in /v1/models,
  // which a doubled slash would not.
  Json tested = ok("providers_test",
                   {{"kind", "custom"}, {"key", " sk-first-1111 "}, {"baseUrl", base + "/"}, {"apiStyle", "chat"}});
  ASSERT_EQ(tested["ok"], true) << tested.dump();
  EXPECT_EQ(tested["last4"], "1111");
  EXPECT_EQ(tested["models"], Json({"gpt-4o", "gpt-image-1", "o4-mini", "dall-e-3"}));
  EXPECT_EQ((*fake)->seen_ending("/v1/models").back().request.header("Authorization"), "Bearer sk-first-1111");

  list = ok("providers_add",
            {{"draft", tested["draft"]}, {"name", "Workbench"}, {"roles", {"agent"}}, {"models", {"o4-mini"}}});
  // ok() gives null on a failure, and null has no last provider to refer to.
  ASSERT_TRUE(list.is_object());
  // Refers into `list`, so it may be used only until `list` is assigned again; the id is copied
  // for the later steps.
  const Json& added = list["providers"].back();
  const std::string id = added["id"];
  // Noted before the checks that follow, so the key is cleared even when one of them ends the
  // test.
  accounts.push_back(id);
  EXPECT_NE(id, seeded_id);
  EXPECT_EQ(added["name"], "Workbench");
  // The chosen model moves to the front and the others keep their order: gpt-4o, gpt-image-1,
  // o4-mini, dall-e-3 becomes o4-mini, gpt-4o, gpt-image-1, dall-e-3.
  EXPECT_EQ(added["models"], Json({"o4-mini", "gpt-4o", "gpt-image-1", "dall-e-3"}));
  EXPECT_EQ(added["status"], "ok");
  EXPECT_EQ(added["last4"], "1111");
  // The role was held by the seeded endpoint until now; naming it in providers_add takes it over.
  EXPECT_EQ(list["roles"]["agent"], Json({{"provider", id}, {"model", "o4-mini"}, {"shape", nullptr}}));
  EXPECT_EQ(key_of(id), "sk-first-1111");
  // The draft went with the adding.
  EXPECT_EQ(
      rejected("providers_add",
               {{"draft", tested["draft"]}, {"name", nullptr}, {"roles", Json::array()}, {"models", nullptr}})["code"],
      "not_found");

  // Only the id is sent, so the process has to come up with the key itself.
  Json retest = ok("providers_retest", {{"id", id}});
  EXPECT_EQ(retest["ok"], true);
  EXPECT_EQ(retest["failure"], nullptr);

  Json replaced = ok("providers_replace", {{"id", id}, {"key", "sk-second-2222"}});
  EXPECT_EQ(replaced["ok"], true);
  EXPECT_EQ((*row_of(replaced["list"], id))["last4"], "2222");
  EXPECT_TRUE((*row_of(replaced["list"], id)).contains("keyAt"));
  EXPECT_EQ(key_of(id), "sk-second-2222");
  // The newest request carries the new key, so replacing a key also tries it against the endpoint.
  EXPECT_EQ((*fake)->seen_ending("/v1/models").back().request.header("Authorization"), "Bearer sk-second-2222");

  list = ok("providers_set_role", {{"role", "agent"}, {"provider", id}, {"model", "gpt-4o"}, {"shape", nullptr}});
  EXPECT_EQ(list["roles"]["agent"]["model"], "gpt-4o");

  // The file holds the records and never a key.
  const std::string text = read_all(providers_file());
  // Finding the id shows that the right file was read, without which the two absences below would
  // prove nothing.
  EXPECT_NE(text.find(id), std::string::npos);
  EXPECT_EQ(text.find("sk-first"), std::string::npos);
  EXPECT_EQ(text.find("sk-second"), std::string::npos);

  Json removed = ok("providers_remove", {{"id", id}});
  // Removing a provider also empties the roles it held, and the answer names them.
  EXPECT_EQ(removed["cleared"], Json({"agent"}));
  EXPECT_EQ(row_of(removed["list"], id), nullptr);
  EXPECT_EQ(key_of(id), std::nullopt);
  EXPECT_EQ(read_all(providers_file()).find(id), std::string::npos);
  EXPECT_EQ(rejected("providers_retest", {{"id", id}}),
            Json({{"code", "not_found"}, {"message", "This provider isn’t added on this computer."}}));
}

TEST_F(ProvidersProcess, DetectionOnTheFixedPorts) {
  // The probes' addresses are fixed, so this runs only when both ports are free here.
  auto ollama = testing::FakeProvider::start({.port = 11434});
  // Port 1234 is held too, yet the expected answer has no entry for it: a taken port alone doesn't
  // count as a server found.
  auto lmstudio = testing::SilentPort::bind(1234);
  if (!ollama || !lmstudio)
    GTEST_SKIP() << "port 11434 or 1234 is taken on this computer, so the fixed probes can't be pointed at fakes";
  ASSERT_NO_FATAL_FAILURE(start());
  Json found = ok("providers_detect");
  // codex comes from the link start() made under HOME, ollama from the fake on 11434.
  EXPECT_EQ(found, Json({{"found", {"codex", "ollama"}}}));
  // Shows that ollama was found by asking the fake for /api/tags.
  EXPECT_FALSE((*ollama)->seen_ending("/api/tags").empty());
}

}  // namespace
}  // namespace orvanta
