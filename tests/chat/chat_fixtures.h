// A session with an orvanta agent in its record whose program is the scripted stand-in, for the
// chat's operation and turn tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat/bridge.h"
#include "chat/chat_state.h"
#include "chat/start.h"
#include "chat/tool_policy.h"
#include "fakes/agent_script/agent_script_setup.h"
#include "platform/secret_store.h"
#include "providers/agent_program.h"
#include "providers/store.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "support/process_env.h"

namespace orvanta::testing {

using namespace std::chrono_literals;

// A ToolPolicy of the test's own: allows everything and records the edits it was given.
struct RecordingPolicy : ToolPolicy {
  PolicyVerdict policy_decide(const HostCallContext&, const Decide&) override { return {}; }
  Json policy_wait(const HostCallContext&, const std::string&) override { return Json::object(); }
  void policy_cancel(const HostCallContext&, const std::string&) override {}
  // Records the op and the generation it came with under one lock, so edits and gens stay in step.
  // Recording comes before the deny_pending failure, so taken() shows such an edit although its
  // caller got an error.
  Result<Json> policy_edit(const HostCallContext& ctx, const Json& op) override {
    std::lock_guard lock(mu);
    edits.push_back(op);
    gens.push_back(ctx.gen);
    if (op.value("op", "") == "deny_pending") return fail("io", "a failing edit is ignored");
    return Json{{"policy", Json{{"edited", op}}}};
  }
  Json policy_snapshot(const HostCallContext&) override { return Json{{"mode", "ask"}}; }
  PolicyVerdict policy_image_hint(const OpenSession&, std::string_view, const Json&) override { return {}; }
  bool policy_taint_report(const HostCallContext&, const Json&) override { return false; }
  void policy_end_generation(const HostCallContext&) override {}
  bool policy_call_allowed(const HostCallContext&, std::string_view, std::string_view, const Json&) override {
    return true;
  }
  // Hands back a copy made under the lock, so a test can compare it at leisure while further edits
  // arrive.
  std::vector<Json> taken() {
    std::lock_guard lock(mu);
    return edits;
  }
  std::mutex mu;
  std::vector<Json> edits;
  std::vector<std::uint64_t> gens;
};

// Steps of the stand-in: take the init line, report ready, and answer every listed command in
// order with `result`; then wait for "shutdown".
inline Json host_steps(std::vector<std::pair<std::string, Json>> answers, Json before_ready = Json::array()) {
  Json steps = Json::array();
  steps.push_back({{"expect", {{"t", "init"}}}});
  for (auto& s : before_ready) steps.push_back(s);
  steps.push_back({{"write", {{"t", "ready"}}}});
  int n = 0;
  // The order of the list is the order in which the commands must arrive. Each command is saved
  // under its own name, c0, c1 and so on, for its acknowledgement to refer to.
  for (auto& [op, result] : answers) {
    std::string name = "c" + std::to_string(n++);
    steps.push_back({{"expect", {{"t", "cmd"}, {"op", op}}}, {"save", name}});
    // A result object with a "steps" key has these steps played after the command is read and
    // before it is acknowledged.
    if (result.is_object() && result.contains("steps"))
      for (auto& s : result["steps"]) steps.push_back(s);
    // The id is chosen by the sender at run time, so the script can't hold it. For the first
    // command "${c0.id}" stands for the id in the saved line.
    Json ack = {{"t", "ack"}, {"id", "${" + name + ".id}"}, {"ok", true}};
    // An object with a "result" key is unwrapped, anything else is acknowledged whole:
    // {"accepted": true} goes out as it is, while {"steps": [...], "result": {"n": 1}} answers
    // {"n": 1}.
    ack["result"] = result.is_object() && result.contains("result") ? result["result"] : result;
    steps.push_back({{"write", ack}});
  }
  steps.push_back({{"expect", {{"t", "cmd"}, {"op", "shutdown"}}}});
  steps.push_back({{"exit", 0}});
  return steps;
}

class ChatFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp.path() / "home");
    env_home.emplace("HOME", (tmp.path() / "home").string());
    env_shell.emplace("SHELL", "/bin/sh");
    sink = std::make_shared<RecordingSink>();
    store = std::make_shared<ProviderStore>(tmp.path() / "providers.json",
                                            platform::SecretStore("orvanta-chat-ops-test"), Config{});
    rt = runtime_with_chat(tmp.path() / "data", sink, store);
    auto snap = create_acme_session(rt, tmp.path() / "skills");
    // The assertion leaves SetUp on failure, which keeps the next line from reading the id out of
    // an error.
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    sid = (*snap)["id"];
    // The catalog cache and the program override outlast a single fixture, so both are reset here
    // and in TearDown; otherwise one test could see the models or the program of another.
    agent_catalog_cache_reset_for_test();
    chat_agent_program_set_for_test(script.agent());
    script.script(Json{{"host", host_steps({})}, {"catalog", catalog_steps()}, {"log", true}});
    // An orvanta agent in the record that hasn't started.
    AgentMeta a;
    a.id = agent_id;
    a.kind = "orvanta";
    a.name = "orvanta agent";
    // The agent is appended to the record, so tests can reach it as meta.agents.back().
    session()->with_record([&](SessionMeta& meta) { meta.agents.push_back(a); });
  }

  void TearDown() override {
    sessions_close_all(rt);
    chat_agent_program_set_for_test(std::nullopt);
    agent_catalog_cache_reset_for_test();
  }

  // The catalog run's steps: one provider with a reasoning model.
  static Json catalog_steps() {
    Json model = {{"id", "gpt-5"},
                  {"name", "GPT-5"},
                  {"contextWindow", 1000},
                  {"maxTokens", 100},
                  {"reasoning", true},
                  {"input", {"text"}},
                  {"thinkingLevels", {"low", "high"}}};
    Json plain = {{"id", "gpt-4o"}, {"name", "GPT-4o"}, {"input", {"text"}}};
    Json provider = {{"id", "openai"}, {"name", "OpenAI"}, {"models", {plain, model}}};
    return Json::array({{{"write", {{"t", "catalog"}, {"providers", {provider}}}}}});
  }

  // Puts the provider straight into the store's configuration in memory, under the store's own
  // lock. Its kind, "openai", matches the provider id in catalog_steps(), and that is where its
  // models come from.
  void add_provider() {
    Record r;
    r.id = "o1";
    r.kind = "openai";
    r.name = "My OpenAI";
    r.added_at = 1000;
    r.status = "ok";
    std::lock_guard lock(store->config_mu);
    store->cfg.providers.push_back(r);
  }

  // Replaces the whole script, so the catalog steps and the log flag have to be given again.
  // Without the log, commands() and host_starts() would have nothing to read.
  void host(std::vector<std::pair<std::string, Json>> answers, Json before_ready = Json::array()) {
    script.script(Json{{"host", host_steps(std::move(answers), std::move(before_ready))},
                       {"catalog", catalog_steps()},
                       {"log", true}});
  }

  std::shared_ptr<OpenSession> session() {
    auto s = session_lookup_open(rt, sid);
    return s ? *s : nullptr;
  }

  std::shared_ptr<OrvantaAgent> chat() {
    auto c = session_own_agent_lookup(session(), agent_id);
    return c ? *c : nullptr;
  }

  std::shared_ptr<RecordingPolicy> install_policy() {
    auto p = std::make_shared<RecordingPolicy>();
    session()->policy_set(p);
    return p;
  }

  // The commands the stand-in read, in order; `params` holds the line's own keys (the bridge
  // writes a command's parameters beside t, id and op).
  std::vector<Json> commands() {
    std::vector<Json> out;
    for (auto& e : script.log_of("in"))
      if (e["line"].is_object() && e["line"].value("t", "") == "cmd") {
        Json params = e["line"];
        for (const char* k : {"t", "id", "op"}) params.erase(k);
        Json c = e["line"];
        c["params"] = std::move(params);
        out.push_back(std::move(c));
      }
    return out;
  }
  std::vector<std::string> command_ops() {
    std::vector<std::string> out;
    for (auto& c : commands()) out.push_back(c.value("op", ""));
    return out;
  }
  // Counts only starts in "host" mode, so a run that merely fetches the catalog doesn't pass for a
  // started agent.
  std::size_t host_starts() {
    std::size_t n = 0;
    for (auto& e : script.log_of("start"))
      if (e.value("mode", "") == "host") ++n;
    return n;
  }

  std::vector<Json> turn_events() {
    std::vector<Json> out;
    std::lock_guard lock(sink->mu);
    for (auto& [name, payload] : sink->events)
      if (name == "session://agent-turn") out.push_back(payload);
    return out;
  }

  // Declared before script, whose initializer uses its path. Members are destroyed in reverse
  // order, so the folder also outlives everything declared below it.
  TempFolder tmp;
  std::optional<ScopedEnv> env_home, env_shell;
  // The comma expression creates the folder first, drops that result and passes on the path.
  AgentScriptDir script{(std::filesystem::create_directories(tmp.path() / "agent"), tmp.path() / "agent")};
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<ProviderStore> store;
  std::shared_ptr<SessionRuntime> rt;
  std::string sid;
  const std::string agent_id = "a1b2c3d";
};

inline const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

}  // namespace orvanta::testing
