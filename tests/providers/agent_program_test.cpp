// The agent program as the desktop sees it: the catalog's strict reading, the catalog run and its
// cache against the scripted stand-in (and the real orvanta-agent when it prints a catalog), the
// line reader and writer, the environment every start receives, and the chat-model test.
#include "providers/agent_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "fakes/agent_script/agent_script_setup.h"
#include "platform/child.h"
#include "support/process_env.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AgentScriptDir;
using testing::TempDir;

// ---- reading ----

TEST(CatalogRead, ModelsAndProvidersInBothForms) {
  // Providers and models each come as an object or as an array by position. A model's positions
  // are id, name, contextWindow, maxTokens, reasoning, input, thinkingLevels; a provider's are id,
  // name, signIn, models. An array may stop early, and a model's may even be empty; what is left
  // out takes its default. Unknown keys such as extra and x are skipped, whatever they hold.
  auto full = catalog_providers_read(Json::parse(R"([
    {"id": "openai", "name": "OpenAI", "signIn": true, "extra": {"skipped": [1, 2]},
     "models": [{"id": "gpt-5", "name": "GPT-5", "contextWindow": 400000, "maxTokens": 128000,
                 "reasoning": true, "input": ["text", "image"], "thinkingLevels": ["low", "high"], "x": null},
                ["gpt-4o", "GPT-4o", 128000, 16384, false, ["text"]],
                {"id": "only-id"},
                []]},
    ["anthropic", "Anthropic"],
    {}
  ])"));
  ASSERT_TRUE(full) << full.error().message;
  ASSERT_EQ(full->size(), 3u);
  const auto& openai = (*full)[0];
  EXPECT_EQ(openai.id, "openai");
  EXPECT_TRUE(openai.sign_in);
  ASSERT_EQ(openai.models.size(), 4u);
  EXPECT_EQ(openai.models[0],
            (CatalogModel{"gpt-5", "GPT-5", 400000, 128000, true, {"text", "image"}, {"low", "high"}}));
  EXPECT_EQ(openai.models[1], (CatalogModel{"gpt-4o", "GPT-4o", 128000, 16384, false, {"text"}, {}}));
  // Only an id: everything else takes its default.
  EXPECT_EQ(openai.models[2], (CatalogModel{"only-id", "", 0, 0, false, {}, {}}));
  EXPECT_EQ(openai.models[3], CatalogModel{});
  EXPECT_EQ((*full)[1], (CatalogProvider{"anthropic", "Anthropic", false, {}}));
  EXPECT_EQ((*full)[2], CatalogProvider{});

  auto empty = catalog_providers_read(Json::array());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// The reader is all or nothing: a single value of the wrong type, even deep in one model, refuses
// the list, so a caller doesn't get a catalog with parts missing.
TEST(CatalogRead, OneWrongValueMakesTheWholeCatalogUnreadable) {
  // Numbers must be whole and unsigned as written: 2.0 is refused as well as 1.5 and -1, and
  // 18446744073709551616 is one more than 64 bits hold. Absent keys take defaults, but a null name
  // is an error. Arrays may be short but not too long, which the eighth model position and the
  // fifth provider position show.
  const char* bad[] = {
      R"(null)",
      R"({"id": "openai"})",
      R"([1])",
      R"(["openai"])",
      R"([{"id": 5}])",
      R"([{"name": null}])",
      R"([{"signIn": "yes"}])",
      R"([{"models": {}}])",
      R"([{"models": ["not an object"]}])",
      R"([{"models": [{"contextWindow": 1.5}]}])",
      R"([{"models": [{"contextWindow": -1}]}])",
      R"([{"models": [{"maxTokens": 2.0}]}])",
      R"([{"models": [{"maxTokens": 18446744073709551616}]}])",
      R"([{"models": [{"reasoning": 1}]}])",
      R"([{"models": [{"input": "text"}]}])",
      R"([{"models": [{"input": ["text", 3]}]}])",
      R"([{"models": [{"thinkingLevels": [null]}]}])",
      R"([{"models": [["id", "name", 1, 2, false, [], [], "one too many"]]}])",
      R"([["id", "name", false, [], "one too many"]])",
      R"([["id", "name", "not a boolean"]])",
  };
  for (const char* text : bad) {
    auto r = catalog_providers_read(Json::parse(text));
    EXPECT_FALSE(r) << text;
    if (!r) {
      EXPECT_STREQ(r.error().code, "invalid_input");
    }
  }
  // The largest size still reads.
  auto big = catalog_providers_read(Json::parse(R"([{"models": [{"contextWindow": 18446744073709551615}]}])"));
  ASSERT_TRUE(big);
  EXPECT_EQ((*big)[0].models[0].context_window, UINT64_MAX);
}

// The output is searched line by line for the first object whose t is catalog. That line settles
// the result either way.
TEST(CatalogRead, TheFirstCatalogLineOfTheOutputDecides) {
  struct Case {
    const char* output;
    std::optional<std::string> first_id;  // none: unreadable
  };
  // The t value is matched exactly, so Catalog doesn't count, and neither does a catalog object
  // wrapped in an array. A missing line feed at the end and blanks or carriage returns around the
  // line do no harm. A status line is passed over even though it has providers.
  const Case cases[] = {
      {"starting "
       "up\n{\"t\":\"status\",\"providers\":[{\"id\":\"no\"}]}\n{\"t\":\"catalog\",\"providers\":[{\"id\":\"a\"}]}\n",
       "a"},
      {"{\"t\":\"catalog\",\"providers\":[{\"id\":\"first\"}]}\n{\"t\":\"catalog\",\"providers\":[{\"id\":\"second\"}]}"
       "\n",
       "first"},
      // The first catalog line is bad: a later good one doesn't count.
      {"{\"t\":\"catalog\",\"providers\":[{\"id\":1}]}\n{\"t\":\"catalog\",\"providers\":[{\"id\":\"b\"}]}\n",
       std::nullopt},
      {"{\"t\":\"catalog\"}\n", std::nullopt},
      {"{\"t\":\"catalog\",\"providers\":null}\n", std::nullopt},
      {"{\"t\":\"Catalog\",\"providers\":[]}\n", std::nullopt},
      {"[{\"t\":\"catalog\",\"providers\":[]}]\n", std::nullopt},
      // A key given twice makes the line no JSON object at all.
      {"{\"t\":\"catalog\",\"providers\":[],\"providers\":[{\"id\":\"x\"}]}\n", std::nullopt},
      {"", std::nullopt},
      {"{\"t\":\"catalog\",\"providers\":[{\"id\":\"last\"}]}", "last"},
      {"\r\n  {\"t\":\"catalog\",\"other\":1,\"providers\":[{\"id\":\"crlf\"}]}\r\n", "crlf"},
  };
  for (const auto& c : cases) {
    auto r = catalog_output_read(c.output);
    if (!c.first_id) {
      EXPECT_FALSE(r) << c.output;
      continue;
    }
    ASSERT_TRUE(r) << c.output << ": " << r.error().message;
    ASSERT_FALSE(r->empty());
    EXPECT_EQ(r->front().id, *c.first_id);
  }
  auto empty = catalog_output_read("{\"t\":\"catalog\",\"providers\":[]}\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// An id is cut into runs of letters, case aside, and one listed word is enough to rule chat out.
TEST(ModelIsChat, WordsOfTheId) {
  struct Case {
    const char* id;
    bool chat;
  };
  // image2video gives image and video, so it is no chat model; imagery-7b gives imagery and b,
  // neither of them a listed word, so it is one. An empty id has no words and counts as chat.
  const Case cases[] = {
      {"gpt-4o", true},
      {"claude-sonnet-4-5", true},
      {"gpt-4o-realtime-preview", false},
      {"text-embedding-3-small", false},
      {"gpt-image-1", false},
      {"imagen-4.0", false},
      {"dall-e-3", false},
      {"veo-3", false},
      {"sora-2", false},
      {"gemini-2.5-flash-preview-tts", false},
      {"whisper-1", false},
      {"gpt-4o-audio-preview", false},
      {"gemini-live-2.5", false},
      {"gpt-4o-transcribe", false},
      {"omni-moderation-latest", false},
      {"rerank-v3", false},
      {"llama-guard-3", false},
      {"gpt-4o-search-preview", false},
      {"computer-use-preview", false},
      {"Text-EMBED-v1", false},
      {"embed_v2", false},
      // Words are runs of letters only: digits split them, and a word must match whole.
      {"image2video", false},
      {"imagery-7b", true},
      {"livestock", true},
      {"gpt4image", false},
      {"deepseek-chat", true},
      {"", true},
      {"perplexity/sonar-pro", true},
  };
  for (const auto& c : cases) EXPECT_EQ(model_is_chat(c.id), c.chat) << c.id;
}

// ---- lines ----

// A pipe whose read end a LineReader reads; the write end is closed after `text`.
std::optional<Json> first_object_of(const std::string& text) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Everything is written before anyone reads, so the text must fit in the pipe's own buffer, or
  // this write would block for good.
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  platform::LineReader reader(fds[0], 64);
  auto v = agent_read_json_line(reader);
  ::close(fds[0]);
  return v;
}

TEST(AgentLines, ReaderSkipsWhatIsNotAnObject) {
  auto v = first_object_of("plain words here\n[1,2,3]\n\n\"text\"\n{\"t\":\"x\",\"n\":1}\n{\"t\":\"y\"}\n");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, Json::parse(R"({"t":"x","n":1})"));
  EXPECT_FALSE(first_object_of("plain words here\n"));
  EXPECT_FALSE(first_object_of(""));
  // A last line without a line feed, longer than the reader's buffer, still counts.
  std::string long_text(500, 'a');
  // The first line repeats a key, so it isn't taken as an object, the same rule the catalog
  // reading follows.
  auto last = first_object_of("{\"a\":1,\"a\":2}\n{\"t\":\"" + long_text + "\"}");
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["t"], long_text);
}

TEST(AgentLines, ReaderGoesOnAfterEachObject) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string text = "{\"n\":1}\nnoise\n{\"n\":2}\n";
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // One reader has to serve all the calls: a single read may take in all three lines, and what
  // follows the first object is then held by the reader and no longer in the pipe.
  platform::LineReader reader(fds[0], 4096);
  auto one = agent_read_json_line(reader);
  auto two = agent_read_json_line(reader);
  ASSERT_TRUE(one && two);
  EXPECT_EQ((*one)["n"], 1);
  EXPECT_EQ((*two)["n"], 2);
  ::close(fds[1]);
  // The write end had to be closed first; with it open this call would wait for more input instead
  // of returning nothing.
  EXPECT_FALSE(agent_read_json_line(reader));
  ::close(fds[0]);
}

// The slot changes only for an object whose t is the string draft. Other lines leave it alone, so
// the draft survives the done line, and a later draft replaces the whole value.
TEST(AgentLines, DraftSlotKeepsTheLastDraftLine) {
  std::optional<Json> slot;
  draft_line_keep(slot, Json::parse(R"({"t":"progress"})"));
  EXPECT_FALSE(slot);
  draft_line_keep(slot, Json::parse(R"({"t":"draft","questions":["a"]})"));
  draft_line_keep(slot, Json::parse(R"({"t":"done"})"));
  draft_line_keep(slot, Json::parse(R"(["t","draft"])"));
  draft_line_keep(slot, Json::parse(R"({"t":["draft"]})"));
  ASSERT_TRUE(slot);
  EXPECT_EQ((*slot)["questions"], Json::parse(R"(["a"])"));
  draft_line_keep(slot, Json::parse(R"({"t":"draft","questions":["b"]})"));
  EXPECT_EQ((*slot)["questions"], Json::parse(R"(["b"])"));
}

TEST(AgentLines, StdinWriteSendsOneSortedLineAndSaysEndedAfterClose) {
  platform::ChildSpec spec;
  // cat sends back what it reads, so its output shows which bytes reached the child. The full path
  // is given, as the environment is empty.
  spec.program = "/bin/cat";
  spec.env = std::vector<std::string>{};
  spec.pipe_stderr = false;
  auto child = platform::Child::start(spec);
  ASSERT_TRUE(child) << child.error().message;
  // t comes first and b before a here; the line read back has its keys sorted at both levels, so
  // the order of building doesn't matter.
  Json line = {{"t", "res"}, {"id", "r-1"}, {"ok", true}, {"result", {{"b", 1}, {"a", "x y"}}}};
  ASSERT_TRUE(agent_stdin_write(**child, line));
  // Text that isn't UTF-8 can't be a JSON line: an error, nothing written, no exception.
  auto bad = agent_stdin_write(**child, Json{{"t", std::string("\xff\xfe")}});
  ASSERT_FALSE(bad);
  EXPECT_STREQ(bad.error().code, "invalid_input");
  (*child)->close_stdin();
  auto after = agent_stdin_write(**child, line);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, "ended");
  platform::LineReader reader((*child)->stdout_fd(), 4096);
  EXPECT_EQ(reader.next(), R"({"id":"r-1","ok":true,"result":{"a":"x y","b":1},"t":"res"})");
  // End of output straight after one line shows that the refused write and the one after the close
  // sent nothing.
  EXPECT_EQ(reader.next(), std::nullopt);
  (*child)->wait_for(5s);
}

TEST(AgentEnv, PassThroughKeepsOnlyTheSixThatAreSetInOrder) {
  testing::ScopedEnv home("HOME", "/home/someone");
  testing::ScopedEnv path("PATH", "/usr/bin:/bin");
  // An unset variable is left out altogether, while LANG, set but empty, is passed on as an empty
  // value. The two cases must not be mixed up.
  testing::ScopedEnv tmp("TMPDIR", std::nullopt);
  testing::ScopedEnv lang("LANG", "");
  testing::ScopedEnv user("USER", "someone");
  testing::ScopedEnv shell("SHELL", "/bin/zsh");
  testing::ScopedEnv other("ORVANTA_SECRET_FOR_TEST", "must not pass");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(agent_env_passthrough(), (Pairs{{"HOME", "/home/someone"},
                                            {"PATH", "/usr/bin:/bin"},
                                            {"LANG", ""},
                                            {"USER", "someone"},
                                            {"SHELL", "/bin/zsh"}}));
  EXPECT_EQ(agent_env_entries(), (std::vector<std::string>{"HOME=/home/someone", "PATH=/usr/bin:/bin",
                                                           "LANG=", "USER=someone", "SHELL=/bin/zsh"}));
}

// ---- the catalog run against the stand-in ----

Json catalog_line(const std::string& id) {
  return {{"t", "catalog"}, {"providers", Json::array({{{"id", id}, {"name", id}, {"signIn", true}}})}};
}

class CatalogRun : public ::testing::Test {
 protected:
  // The catalog cache belongs to the process, not to the fixture, so it is cleared on both sides:
  // a test starts with no kept list or failure and leaves none behind.
  void SetUp() override { agent_catalog_cache_reset_for_test(); }
  void TearDown() override { agent_catalog_cache_reset_for_test(); }

  // The stand-in runs `steps` in catalog mode, logging its runs.
  void steps(const Json& list) { agent.script({{"log", true}, {"catalog", list}}); }

  TempDir tmp;
  AgentScriptDir agent{tmp.path()};
};

TEST_F(CatalogRun, ReadsTheCatalogAfterLogLinesAndKeepsIt) {
  steps(Json::array({{{"raw", "orvanta-agent catalog starting"}},
                     {{"write", {{"t", "status"}, {"providers", Json::array({{{"id", "not-this"}}})}}}},
                     {{"stderr", "a line on standard error"}},
                     {{"write", catalog_line("openai")}},
                     {{"write", catalog_line("second")}}}));
  auto list = agent_catalog_run(agent.agent());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().id, "openai");
  EXPECT_TRUE(list->front().sign_in);
  auto starts = agent.log_of("start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["args"], Json::array({"catalog"}));

  // Kept for the rest of the run: a changed program isn't asked again, and a missing one doesn't
  // matter any more.
  steps(Json::array({{{"write", catalog_line("changed")}}}));
  auto again = agent_catalog_run(agent.agent());
  // The pointers are compared, not the contents: the kept list itself is handed out again.
  EXPECT_EQ(again.get(), list.get());
  EXPECT_EQ(agent_catalog_run(std::nullopt).get(), list.get());
  EXPECT_EQ(agent.starts(), 1u);
}

TEST_F(CatalogRun, AnEmptyCatalogIsASuccessAndIsKept) {
  steps(Json::array({{{"write", {{"t", "catalog"}, {"providers", Json::array()}}}}}));
  EXPECT_TRUE(agent_catalog_run(agent.agent())->empty());
  steps(Json::array({{{"write", catalog_line("openai")}}}));
  EXPECT_TRUE(agent_catalog_run(agent.agent())->empty());
  EXPECT_EQ(agent.starts(), 1u);
}

// A failure looks like an empty catalog to the caller, but it is remembered for a time and not for
// good, so the program gets another chance.
TEST_F(CatalogRun, FailuresGiveAnEmptyCatalogAndWaitTenSecondsBeforeTheNextRun) {
  struct Case {
    const char* what;
    Json steps;
  };
  const Case failing[] = {
      {"no providers key", Json::array({{{"write", {{"t", "catalog"}}}}})},
      {"a bad model",
       Json::array({{{"write",
                      {{"t", "catalog"},
                       {"providers",
                        Json::array({{{"id", "openai"}, {"models", Json::array({{{"contextWindow", 1.5}}})}}})}}}}})},
      {"no output, exit 1", Json::array({{{"exit", 1}}})},
      {"only other lines", Json::array({{{"raw", "hello"}}, {{"write", {{"t", "status"}}}}})},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.what);
    // Without this reset the failure of the case before would still hold back the run, and the
    // start count would be 0.
    agent_catalog_cache_reset_for_test();
    agent.log_clear();
    steps(c.steps);
    EXPECT_TRUE(agent_catalog_run(agent.agent())->empty());
    EXPECT_EQ(agent.starts(), 1u);
  }

  // After the last failure the program now prints a good catalog; it isn't asked until the
  // failure is ten whole seconds old.
  steps(Json::array({{{"write", catalog_line("openai")}}}));
  // Ages the recorded failure instead of waiting. The calls add up: 5 s, then 5 + 4 = 9, then 9 +
  // 1 = 10, where the program is run again. A call that is held back must not restart the wait, or
  // the last step would not reach ten.
  agent_catalog_failure_age_for_test(5s);
  EXPECT_TRUE(agent_catalog_run(agent.agent())->empty());
  EXPECT_TRUE(agent_catalog_run(agent.agent())->empty());
  EXPECT_EQ(agent.starts(), 1u);
  // 9 s: still below ten whole seconds. The real time the test itself takes adds to the age, so
  // it is left a whole second: on a loaded machine a tenth of one was not enough.
  agent_catalog_failure_age_for_test(4s);
  EXPECT_TRUE(agent_catalog_run(agent.agent())->empty());
  EXPECT_EQ(agent.starts(), 1u);
  agent_catalog_failure_age_for_test(1s);
  auto list = agent_catalog_run(agent.agent());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().id, "openai");
  EXPECT_EQ(agent.starts(), 2u);
}

TEST_F(CatalogRun, AMissingProgramNeitherRunsNorChangesTheCache) {
  steps(Json::array({{{"write", catalog_line("openai")}}}));
  EXPECT_TRUE(agent_catalog_run(std::nullopt)->empty());
  // Had the missing program been recorded as a failure, this call would wait ten seconds.
  EXPECT_EQ(agent_catalog_run(agent.agent())->size(), 1u);
}

TEST_F(CatalogRun, AProgramThatCantStartCountsAsAFailure) {
  EXPECT_TRUE(agent_catalog_run(tmp.path() / "no-such-agent")->empty());
  steps(Json::array({{{"write", catalog_line("openai")}}}));
  // The path is now a good one, yet the failure of the other path holds this call back: the wait
  // isn't tied to a program.
  EXPECT_TRUE(agent_catalog_run(agent.agent())->empty());
  EXPECT_EQ(agent.starts(), 0u);
}

TEST_F(CatalogRun, TheChildGetsOnlyThePassThroughEnvironmentAndNoInput) {
  testing::ScopedEnv secret("ORVANTA_SECRET_FOR_TEST", "must not pass");
  testing::ScopedEnv lang("LANG", "");
  testing::ScopedEnv tmpdir("TMPDIR", std::nullopt);
  steps(Json::array({{{"waitEnd", true}}, {{"write", catalog_line("openai")}}}));
  ASSERT_EQ(agent_catalog_run(agent.agent())->size(), 1u);
  auto starts = agent.log_of("start");
  ASSERT_EQ(starts.size(), 1u);
  Json expected = Json::object();
  for (const auto& [name, value] : agent_env_passthrough()) expected[name] = value;
  // The whole environment is compared, so a variable beyond the passed ones fails the test, not
  // just the secret set above.
  EXPECT_EQ(starts[0]["env"], expected);
  EXPECT_EQ(starts[0]["env"]["LANG"], "");
  // Standard input is the null device: it ends at once, with nothing on it.
  EXPECT_EQ(agent.log_of("in").size(), 0u);
  EXPECT_EQ(agent.log_of("eof").size(), 1u);
}

TEST_F(CatalogRun, ConcurrentCallersWaitForOneRun) {
  // The pause keeps the first run going while the other caller arrives; that one has to wait for
  // the result and not start a program of its own.
  steps(Json::array({{{"sleep", 300}}, {{"write", catalog_line("openai")}}}));
  auto a = std::async(std::launch::async, [&] { return agent_catalog_run(agent.agent()); });
  auto b = std::async(std::launch::async, [&] { return agent_catalog_run(agent.agent()); });
  auto la = a.get();
  auto lb = b.get();
  EXPECT_EQ(la.get(), lb.get());
  EXPECT_EQ(la->size(), 1u);
  EXPECT_EQ(agent.starts(), 1u);
}

// Ten real seconds: the deadline is what is tested.
TEST_F(CatalogRun, AProgramThatDoesNotExitInTimeIsEndedWithItsGroupAndFails) {
  // The catalog is printed at once, but a run counts only when the program also exits in time.
  // ignoreTerm makes a plain request to end fail, and the grandchild shows whether the whole group
  // is ended or just the child.
  steps(Json::array(
      {{{"write", catalog_line("openai")}}, {{"grandchild", 60000}}, {{"ignoreTerm", true}}, {{"hang", true}}}));
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(agent_catalog_run(agent.agent())->empty());
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 10s);
  auto starts = agent.log_of("start");
  auto grandchildren = agent.log_of("grandchild");
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_EQ(grandchildren.size(), 1u);
  // The child must be gone by the time the call returns. The grandchild isn't the test's own child
  // and is reaped elsewhere, so its end is waited for.
  EXPECT_FALSE(testing::process_running(starts[0]["pid"].get<pid_t>()));
  EXPECT_TRUE(testing::eventually([&] { return !testing::process_running(grandchildren[0]["pid"].get<pid_t>()); }));
  // And it counts as a failure: the next call doesn't run it.
  steps(Json::array({{{"write", catalog_line("openai")}}}));
  EXPECT_TRUE(agent_catalog_run(agent.agent())->empty());
  EXPECT_EQ(agent.starts(), 1u);
}

// ---- the real agent ----

TEST(CatalogRunReal, TheBuiltAgentPrintsACatalogTheDesktopReads) {
  fs::path real = fs::path(ORVANTA_EXE).parent_path() / "orvanta-agent";
  if (!fs::is_regular_file(real)) GTEST_SKIP() << "no orvanta-agent built beside orvanta";
  // A list or a recent failure kept by an earlier test would otherwise be returned without running
  // the real program.
  agent_catalog_cache_reset_for_test();
  auto list = agent_catalog_run(real);
  // Cleared again so that later tests don't get the real catalog. The loop below still reads list,
  // so the pointer returned must keep its catalog alive past a reset.
  agent_catalog_cache_reset_for_test();
  if (list->empty()) GTEST_SKIP() << "orvanta-agent prints no catalog yet";
  bool openai = false;
  for (const auto& p : *list) {
    EXPECT_FALSE(p.id.empty());
    if (p.id == "openai") openai = !p.models.empty();
    for (const auto& m : p.models) EXPECT_FALSE(m.id.empty()) << p.id;
  }
  EXPECT_TRUE(openai) << "the catalog has no OpenAI models";
}

}  // namespace
}  // namespace orvanta
