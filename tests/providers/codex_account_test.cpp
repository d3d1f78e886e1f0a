// The Codex account: the look at the CLI (against the scripted Codex CLI, and against the real
// one when it is installed) and adding it as a provider, against a real providers.json.
#include "providers/codex_account.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json_read.h"
#include "platform/search_path.h"
#include "providers/codex.h"
#include "sessions/provider_commands.h"
#include "sessions/runtime.h"
#include "support/process_env.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The runtime needs somewhere to send events; these tests look at return values and the store, so
// events are dropped.
struct NullSink : EventSink {
  void emit(std::string_view, Json) override {}
};

using testing::read_all;

// GoogleTest builds a new fixture for each test, so scripts, logs and providers.json never carry
// over from one test to the next.
class CodexAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_symlink(ORVANTA_FAKE_CODEX, bin() / "codex");
  }
  fs::path bin() const { return tmp.path() / "bin"; }
  // bin() comes first so that the fake is found before a codex installed in the system folders.
  std::string search_path() const { return bin().string() + ":/usr/bin:/bin"; }
  // Replaces the whole script. The temporary stream closes at the end of the statement, so the
  // file is complete before a CLI is started.
  void behave(const Json& b) { std::ofstream(bin() / "fake-codex.json") << b.dump(); }
  // The processes the fake has noted, one per line. A file that isn't there yet gives an empty
  // list.
  std::vector<std::string> pids() const {
    std::vector<std::string> out;
    std::ifstream in(bin() / "fake-codex.json.pids");
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  fs::path providers_file() const { return tmp.path() / "providers.json"; }
  // No test writes providers.json beforehand, so loading has to accept a missing file, and the
  // first change creates it.
  std::shared_ptr<ProviderStore> store() {
    return providers_store_load(providers_file(), platform::SecretStore("app.orvanta.test-codex"));
  }

  TempDir tmp;
};

TEST_F(CodexAccount, NoCliOnThePathStartsNothing) {
  // Neither folder holds a codex. The whole object is compared, so what isn't known must be
  // present as null and not left out, and a missing CLI is not an error.
  Json s = codex_status_json(codex_status_look((tmp.path() / "empty").string() + ":/nowhere"));
  EXPECT_EQ(s, (Json{{"found", false},
                     {"path", nullptr},
                     {"version", nullptr},
                     {"signedIn", false},
                     {"account", nullptr},
                     {"plan", nullptr},
                     {"limits", nullptr},
                     {"error", nullptr}}));
}

TEST_F(CodexAccount, SignedOut) {
  behave({{"account", nullptr}, {"version", "codex-cli 9.8.7"}});
  // Being signed out is an ordinary answer: path and version are filled in and error stays null.
  Json s = codex_status_json(codex_status_look(search_path()));
  EXPECT_EQ(s, (Json{{"found", true},
                     {"path", (bin() / "codex").string()},
                     {"version", "codex-cli 9.8.7"},
                     {"signedIn", false},
                     {"account", nullptr},
                     {"plan", nullptr},
                     {"limits", nullptr},
                     {"error", nullptr}}));
  // No rate limits asked of a signed-out CLI; the client was closed.
  std::string log = read_all(bin() / "fake-codex.json.log");
  EXPECT_EQ(log.find("rateLimits"), std::string::npos);
  // One look means one process. The count also has to hold before pids()[0] is read.
  ASSERT_EQ(pids().size(), 1u);
  // Checked without waiting, so the look itself must have ended the CLI before it returned.
  EXPECT_FALSE(testing::process_running(std::stoi(pids()[0])));
}

TEST_F(CodexAccount, SignedInWithItsUsageWindow) {
  // primary is what the CLI sends, limits what the status must show. A reset of 1700000000 is
  // taken as seconds and becomes 1700000000000, while 1700000000123 is already milliseconds and
  // stays. -100 becomes 0, and text or 1e300 becomes null. A window of 300 is kept, but 300.0 and
  // -5 give null. A percentage that is missing or isn't a number counts as 0.
  struct Case {
    Json primary;
    Json limits;
  } cases[] = {
      {{{"usedPercent", 42.5}, {"windowDurationMins", 300}, {"resetsAt", 1700000000}},
       {{"usedPercent", 42.5}, {"windowMins", 300}, {"resetsAt", 1700000000000ULL}}},
      {{{"usedPercent", 7}, {"windowDurationMins", 300.0}, {"resetsAt", 1700000000123ULL}},
       {{"usedPercent", 7.0}, {"windowMins", nullptr}, {"resetsAt", 1700000000123ULL}}},
      {{{"usedPercent", "a lot"}, {"windowDurationMins", -5}, {"resetsAt", -100}},
       {{"usedPercent", 0.0}, {"windowMins", nullptr}, {"resetsAt", 0}}},
      {{{"resetsAt", "soon"}}, {{"usedPercent", 0.0}, {"windowMins", nullptr}, {"resetsAt", nullptr}}},
      {{{"resetsAt", 1e300}}, {{"usedPercent", 0.0}, {"windowMins", nullptr}, {"resetsAt", nullptr}}},
  };
  for (const auto& k : cases) {
    behave({{"account", {{"type", "chatgpt"}, {"planType", "pro"}, {"email", "a@b.c"}}},
            {"rateLimits", {{"primary", k.primary}, {"secondary", nullptr}}}});
    Json s = codex_status_json(codex_status_look(search_path()));
    EXPECT_EQ(s["signedIn"], true);
    // Only the account's type is passed on, not the email address sent with it.
    EXPECT_EQ(s["account"], "chatgpt");
    EXPECT_EQ(s["plan"], "pro");
    EXPECT_EQ(s["error"], nullptr);
    EXPECT_EQ(s["limits"], k.limits) << k.primary.dump();
  }
}

TEST_F(CodexAccount, WhatTheLookReportsWhenTheCliFails) {
  // A script that doesn't mention the account gets the fake's default, a signed-in chatgpt one, as
  // the first two rows expect. In the third row the type is a number: signedIn is still true,
  // because there is an account, but nothing is shown for it. Failing limits leave error null,
  // whereas a failing initialize or account/read fills it.
  struct Case {
    Json behaviour;
    bool signed_in;
    Json account;
    Json error;
  } cases[] = {
      // Limits that fail or don't come as an object leave them unknown.
      {{{"errors", {{"account/rateLimits/read", {{"message", "nope"}}}}}}, true, "chatgpt", nullptr},
      {{{"rateLimits", {{"primary", 5}}}}, true, "chatgpt", nullptr},
      // An account that isn't text-typed passes nothing through.
      {{{"account", {{"type", 5}}}, {"rateLimits", nullptr}}, true, nullptr, nullptr},
      {{{"errors", {{"account/read", {{"message", "auth store locked"}}}}}},
       false,
       nullptr,
       "Codex: auth store locked"},
      {{{"exitAfter", "initialize"}}, false, nullptr, "The Codex CLI stopped answering."},
      {{{"errors", {{"initialize", {{"message", "old protocol"}}}}}}, false, nullptr, "Codex: old protocol"},
  };
  for (const auto& k : cases) {
    behave(k.behaviour);
    Json s = codex_status_json(codex_status_look(search_path()));
    EXPECT_EQ(s["found"], true) << k.behaviour.dump();
    EXPECT_EQ(s["signedIn"], k.signed_in) << k.behaviour.dump();
    EXPECT_EQ(s["account"], k.account) << k.behaviour.dump();
    EXPECT_EQ(s["limits"], nullptr) << k.behaviour.dump();
    EXPECT_EQ(s["error"], k.error) << k.behaviour.dump();
    // path, version and plan aren't compared above, so one that was dropped on failure would be
    // noticed only here.
    EXPECT_EQ(s.size(), 8u);
  }
}

TEST_F(CodexAccount, AddingGivesTheRolesItCanTake) {
  auto st = store();
  // The look is passed in ready-made, so this test needs no script for the CLI.
  CodexStatus look;
  look.found = true;
  look.signed_in = true;
  // Four roles are asked for and two are given: video and media are left out without an error.
  auto list = codex_provider_add(*st, look, {"agent", "image", "video", "media"});
  ASSERT_TRUE(list) << list.error().message;

  // Read back from disk and not from the store, to show that the change was saved.
  auto file = providers_config_parse(read_all(providers_file()));
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_EQ(file->providers.size(), 1u);
  const Record& r = file->providers[0];
  EXPECT_EQ(r.id, "codex");
  EXPECT_EQ(r.kind, "codex");
  EXPECT_EQ(r.name, "Codex");
  EXPECT_EQ(r.status, "ok");
  EXPECT_GT(r.added_at, 0u);
  // The signed-in look counts as the test of the provider, so both times are the same.
  EXPECT_EQ(r.tested_at, r.added_at);
  EXPECT_FALSE(r.base_url || r.api_style || r.last4 || r.key_at || r.last_error || r.auth);
  EXPECT_TRUE(r.models.empty() && r.image_models.empty());
  ASSERT_EQ(file->roles.size(), 2u);
  // Compared as ordered text, which also fixes the order of the fields and that unset ones are
  // written as null. The image role alone starts with a shape.
  EXPECT_EQ(to_ordered_json(file->roles["agent"]).dump(), R"({"provider":"codex","model":null,"shape":null})");
  EXPECT_EQ(to_ordered_json(file->roles["image"]).dump(), R"({"provider":"codex","model":null,"shape":"9:16"})");

  // The answer is the provider list of what was saved.
  EXPECT_EQ((*list)["providers"][0]["id"], "codex");
  EXPECT_EQ((*list)["providers"][0]["usedFor"], OrderedJson::array({"agent", "image"}));
  EXPECT_EQ((*list)["roles"]["image"]["shape"], "9:16");
}

TEST_F(CodexAccount, AddingTwiceKeepsTheFirstRecord) {
  auto st = store();
  CodexStatus look;
  // found is left unset on purpose of the check: signed_in is enough for the provider to be added.
  look.signed_in = true;
  ASSERT_TRUE(codex_provider_add(*st, look, {}));
  auto first = providers_config_parse(read_all(providers_file()));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->providers.size(), 1u);
  EXPECT_TRUE(first->roles.empty());

  // A second add leaves the record alone and still gives the new role.
  ASSERT_TRUE(codex_provider_add(*st, look, {"image"}));
  auto second = providers_config_parse(read_all(providers_file()));
  ASSERT_TRUE(second);
  ASSERT_EQ(second->providers.size(), 1u);
  EXPECT_EQ(second->providers[0].added_at, first->providers[0].added_at);
  EXPECT_EQ(second->roles.count("image"), 1u);
  EXPECT_EQ(second->roles.count("agent"), 0u);
}

TEST_F(CodexAccount, AddingRefusesALookThatIsntSignedIn) {
  auto st = store();
  Record other;
  other.id = "openai";
  other.kind = "openai";
  other.name = "OpenAI";
  other.status = "ok";
  // Puts another provider in first, so that the file exists and the comparison below has content
  // to protect.
  ASSERT_TRUE(providers_update(*st, [&](Config& c) -> Status {
    c.providers.push_back(other);
    return {};
  }));
  const std::string before = read_all(providers_file());
  CodexStatus look;
  look.found = true;
  // The look's own error isn't repeated in the refusal, which has its own code and sentence.
  look.error = "The Codex CLI stopped answering.";
  auto r = codex_provider_add(*st, look, {"agent"});
  ASSERT_FALSE(r);
  EXPECT_STREQ(r.error().code, "signed_out");
  EXPECT_EQ(r.error().message, "The Codex CLI isn’t signed in. Run codex login in a terminal, then check again.");
  // The refusal must change neither the file, byte for byte, nor the configuration in memory.
  EXPECT_EQ(read_all(providers_file()), before);
  EXPECT_EQ(st->config().providers.size(), 1u);
}

// The command's own path: the look on the runtime's search path, which the person's login shell
// and HOME's program folders make.
TEST_F(CodexAccount, TheCommandsOnTheRuntimesSearchPath) {
  fs::path home = tmp.path() / "home";
  fs::create_directories(home / ".local" / "bin");
  fs::create_symlink(ORVANTA_FAKE_CODEX, home / ".local" / "bin" / "codex");
  // In this test the script lies in HOME, not beside the link as in behave().
  std::ofstream(home / ".fake-codex.json") << Json{{"account", {{"type", "chatgpt"}, {"planType", "team"}}}}.dump();
  // HOME and SHELL are both set before the runtime is created, so its search path can't be made
  // from the real ones.
  testing::ScopedEnv home_env("HOME", home.string());
  // Linked from a folder of the test's own: the fake shell notes its starts beside itself.
  fs::create_directories(tmp.path() / "shell");
  fs::create_symlink(fs::path(ORVANTA_TEST_FAKES) / "agents" / "login-shell", tmp.path() / "shell" / "login-shell");
  testing::ScopedEnv shell_env("SHELL", (tmp.path() / "shell" / "login-shell").string());
  auto st = store();
  auto rt = SessionRuntime::create(tmp.path() / "data", std::make_shared<NullSink>(), st);

  Json s = providers_codex_status(rt);
  // Naming the link under HOME shows that the path came from the runtime and not from the test's
  // usual bin folder.
  EXPECT_EQ(s["path"], (home / ".local" / "bin" / "codex").string());
  EXPECT_EQ(s["plan"], "team");
  EXPECT_EQ(s["version"], "codex-cli 0.0.0-fake");

  auto list = providers_add_codex(rt, {"agent"});
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(st->config().roles.at("agent").provider, "codex");

  // The script changes between two calls on the same runtime. The refusal below shows that adding
  // takes a new look each time and doesn't reuse the earlier signed-in status.
  std::ofstream(home / ".fake-codex.json") << Json{{"account", nullptr}}.dump();
  auto refused = providers_add_codex(rt, {"image"});
  ASSERT_FALSE(refused);
  EXPECT_STREQ(refused.error().code, "signed_out");
  EXPECT_EQ(st->config().roles.count("image"), 0u);
}

// The real Codex CLI, when this computer has it: the look must understand it, signed in or not.
TEST(CodexRealCli, TheStatusLook) {
  std::string path = platform::search_path_compute(std::chrono::seconds(3));
  auto program = platform::find_program_in_path(path, "codex");
  if (!program) GTEST_SKIP() << "the Codex CLI (npm @openai/codex) isn't installed";
  CodexStatus s = codex_status_look(path);
  EXPECT_TRUE(s.found);
  EXPECT_TRUE(s.version.has_value());
  // A real CLI answers initialize and account/read; signed out is not an error.
  EXPECT_FALSE(s.error) << *s.error;
  if (s.signed_in) {
    EXPECT_TRUE(s.account.has_value());
  } else {
    // Limits are checked only for a signed-out CLI; a signed-in one may fail to give them, and the
    // look still succeeds.
    EXPECT_FALSE(s.limits);
  }
}

}  // namespace
}  // namespace orvanta
