// The Codex app-server client and its image turn against the scripted Codex CLI
// (tests/fakes/codex), started as a real child process from a folder of the test's own; and the
// pure pieces: reset times, turn errors, image decoding.
#include "providers/codex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "base/json_read.h"
#include "providers/store.h"
#include "support/process_env.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::process_running;
using testing::TempDir;
using namespace std::chrono_literals;

// Only the first bytes are those of a real image. The tests rely on the kind being told from the
// signature, without decoding the picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";
const std::string kJpg = std::string("\xFF\xD8\xFF\xE0", 4) + "rest of a jpeg";

// A missing file gives no lines, so a test can poll for output the fake hasn't written yet.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A text that can't be read marks the test as failed but doesn't stop it; the caller goes on with
// a null value.
Json parse(std::string_view text) {
  auto j = json_read_strict(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

// A folder holding `codex` (a link to the fake) and its behaviour file; the search path finds it
// first.
class FakeCodex : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_symlink(ORVANTA_FAKE_CODEX, bin() / "codex");
    // Kept apart from bin() so the tests can tell that the session's folder, not the CLI's, is
    // sent as cwd.
    fs::create_directories(work());
  }

  fs::path bin() const { return tmp.path() / "bin"; }
  fs::path work() const { return tmp.path() / "work"; }
  fs::path behaviour_file() const { return bin() / "fake-codex.json"; }
  std::string search_path() const { return bin().string() + ":/usr/bin:/bin"; }

  // Replaces the whole script, so settings from an earlier call don't linger. Tests write it
  // before they start the client.
  void behave(const Json& b) { std::ofstream(behaviour_file()) << b.dump(); }

  // Every line the fake received, parsed.
  std::vector<Json> received() const {
    std::vector<Json> out;
    // Parsing without exceptions turns an unreadable line, such as one still being written, into a
    // discarded value that is no object, so polling while the fake runs doesn't throw.
    for (const auto& l : lines_of(behaviour_file().string() + ".log")) out.push_back(Json::parse(l, nullptr, false));
    return out;
  }
  // Finds the first message with this method, or null. The pointer leads into a list that the next
  // call on the same thread replaces, so finish with one result before asking for another.
  const Json* received_method(const std::string& method) const {
    // Outlives the call so the returned pointer stays valid, and is separate for each thread.
    static thread_local std::vector<Json> keep;
    keep = received();
    for (const auto& m : keep)
      if (m.is_object() && m.value("method", "") == method) return &m;
    return nullptr;
  }
  // The suffix picks the list: ".pids" for the CLI itself, ".children" for the processes it
  // started.
  std::vector<pid_t> pids(const char* suffix) const {
    std::vector<pid_t> out;
    for (const auto& l : lines_of(behaviour_file().string() + suffix)) out.push_back(std::stoi(l));
    return out;
  }
  // Also true for an empty list, so a test that must prove something ended checks the count first.
  bool all_ended(const char* suffix) const {
    for (pid_t p : pids(suffix))
      if (process_running(p)) return false;
    return true;
  }

  // A failed start is recorded here and comes back as null, which callers stop on with
  // ASSERT_TRUE.
  std::unique_ptr<CodexClient> start() {
    auto c = codex_start(bin() / "codex", search_path(), work());
    EXPECT_TRUE(c) << c.error().message;
    return c ? std::move(*c) : nullptr;
  }

  // One complete round: write the script, start the CLI, run the image turn without a cancel flag,
  // close. The shape and time limit can be changed for single tests.
  ProviderResult<ImageData> turn(const Json& b, const std::string& shape = "9:16",
                                 std::chrono::milliseconds limit = kCodexTurnLimit) {
    behave(b);
    auto c = start();
    // The kind "test" is none that the tests expect, so a client that didn't start can't pass for
    // a failure of Codex.
    if (!c) return std::unexpected(failure_new("test", "no client"));
    auto r = codex_image_turn(*c, "a red fox", shape, nullptr, limit);
    // Closed before returning, so the CLI has ended by the time a test reads its log.
    codex_close(*c);
    return r;
  }

  // Builds the message for a finished image. $THREAD and $TURN are filled in by the fake with the
  // ids it handed out, thr-1 and turn-1.
  Json image_item(const Json& item) {
    Json full = item;
    full["type"] = "imageGeneration";
    full["id"] = "ig-1";
    return Json{{"method", "item/completed"},
                {"params", {{"threadId", "$THREAD"}, {"turnId", "$TURN"}, {"item", full}}}};
  }
  // Builds the message that ends a turn. The id and status are set after extra is copied, so they
  // win over fields of the same name, and another turn's id can be passed in.
  Json completed(const std::string& status, const Json& extra = Json::object(), const std::string& turn = "$TURN") {
    Json t = extra;
    t["id"] = turn;
    t["status"] = status;
    return Json{{"method", "turn/completed"}, {"params", {{"threadId", "$THREAD"}, {"turn", t}}}};
  }

  TempDir tmp;
};

TEST_F(FakeCodex, StartsInitializesAndReadsTheAccount) {
  behave({{"account", {{"type", "chatgpt"}, {"planType", "pro"}}}});
  auto c = start();
  ASSERT_TRUE(c);
  auto account = codex_account_read(*c);
  ASSERT_TRUE(account) << account.error().message;
  EXPECT_EQ(*account, (Json{{"type", "chatgpt"}, {"planType", "pro"}}));
  codex_close(*c);

  auto got = received();
  // The entries below are read by index, so the test has to stop if there are fewer.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0]["id"], 1);
  EXPECT_EQ(got[0]["method"], "initialize");
  EXPECT_EQ(got[0]["params"], (Json{{"clientInfo", {{"name", "orvanta"}, {"title", "orvanta"}, {"version", "0.1.0"}}},
                                    {"capabilities", nullptr}}));
  // A notification: it carries no id and uses none up, which is why the next request has id 2.
  EXPECT_EQ(got[1], (Json{{"method", "initialized"}}));
  EXPECT_EQ(got[2]["id"], 2);
  EXPECT_EQ(got[2]["params"], (Json{{"refreshToken", false}}));
  // Checked at once, without eventually(), because codex_close must not return while the CLI is
  // still running.
  EXPECT_TRUE(all_ended(".pids"));
}

TEST_F(FakeCodex, ASignedOutCliAnswersANullAccount) {
  behave({{"account", nullptr}});
  auto c = start();
  ASSERT_TRUE(c);
  auto account = codex_account_read(*c);
  // No account is a successful answer holding null, not a failure; codex_image_turn and the status
  // look tell signed-out from broken by this.
  ASSERT_TRUE(account);
  EXPECT_TRUE(account->is_null());
}

TEST_F(FakeCodex, AProgramThatIsntThereFailsAtOnce) {
  // The failure has to come from the start itself, with the system's reason in the sentence, and
  // not from the first request later on.
  auto c = codex_start(tmp.path() / "nowhere" / "codex", search_path(), work());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, "unreachable");
  EXPECT_EQ(c.error().message, "Couldn’t start the Codex CLI (No such file or directory).");
}

TEST_F(FakeCodex, ASilentCliFailsInitializeAndLeavesNoProcess) {
  behave({{"silent", true}, {"children", 1}});
  // A short limit of its own, so the test doesn't sit through the default one.
  auto c = codex_start(bin() / "codex", search_path(), work(), 500ms);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, "unreachable");
  EXPECT_EQ(c.error().message, "The Codex CLI didn’t answer initialize in time.");
  // all_ended is true for an empty list, so the process must first be known to have started.
  ASSERT_EQ(pids(".pids").size(), 1u);
  EXPECT_TRUE(all_ended(".pids"));
  // The child belongs to the CLI and not to this process, so its end may be seen a little later.
  EXPECT_TRUE(eventually([&] { return all_ended(".children"); }));
}

TEST_F(FakeCodex, CloseEndsTheCliAndEverythingItStarted) {
  // Children that ignore SIGTERM, under a CLI that ignores it too.
  behave({{"children", 2}, {"ignoreTerm", true}});
  auto c = start();
  ASSERT_TRUE(c);
  ASSERT_EQ(pids(".children").size(), 2u);
  // Seen alive before the close; otherwise their absence afterwards would prove nothing.
  for (pid_t p : pids(".children")) EXPECT_TRUE(process_running(p));
  codex_close(*c);
  EXPECT_TRUE(all_ended(".pids"));
  // The children are reaped by whoever inherits them; they are gone once killed.
  EXPECT_TRUE(eventually([&] { return all_ended(".children"); }));
  codex_close(*c);  // harmless twice
}

TEST_F(FakeCodex, LinesThatArentJsonAreSkipped) {
  // Four lines arrive ahead of the answer: an empty one, plain text, an object cut short and an
  // array. None may end the wait or be taken for the answer.
  behave({{"before", {{"account/read", {"", "not json", "{\"half\": ", "[1, 2]"}}}}});
  auto c = start();
  ASSERT_TRUE(c);
  auto account = codex_account_read(*c);
  ASSERT_TRUE(account) << account.error().message;
  EXPECT_TRUE(account->is_object());
  // The array is a value, kept for the image turn; the rest was never a value.
  ASSERT_EQ(c->pending.size(), 1u);
  EXPECT_EQ(c->pending.front(), Json::array({1, 2}));
}

TEST_F(FakeCodex, OnlyTheSameUnsignedIdIsTheResponse) {
  // account/read is the second request, so $ID is 2. The lines carry 2.0, 99, the text "2", then 2
  // together with a method, and at last a plain 2. Only the last is the answer; the others would
  // give a null account.
  behave({{"answerRaw",
           {{"account/read",
             {"{\"id\": $ID.0, \"result\": {\"account\": null}}", "{\"id\": 99, \"result\": {\"account\": null}}",
              "{\"id\": \"$ID\", \"result\": {\"account\": null}}",
              "{\"id\": $ID, \"method\": \"x\", \"params\": {}, \"result\": {\"account\": null}}",
              "{\"id\": $ID, \"result\": {\"account\": {\"type\": \"apiKey\"}}}"}}}}});
  auto c = start();
  ASSERT_TRUE(c);
  auto account = codex_account_read(*c);
  ASSERT_TRUE(account) << account.error().message;
  EXPECT_EQ(*account, (Json{{"type", "apiKey"}}));
  // The fraction and the other ids are queued; the one with a method was a server request, refused.
  EXPECT_EQ(c->pending.size(), 3u);
}

TEST_F(FakeCodex, ServerRequestsAreRefusedAndTheWaitGoesOn) {
  // The CLI asks two questions of its own before answering, one with a text id and one with the
  // number 0. Each refusal must repeat the id in the form it came.
  behave({{"before",
           {{"account/read",
             {Json{{"id", "srv-7"}, {"method", "execCommandApproval"}, {"params", {{"command", "rm -rf /"}}}},
              Json{{"id", 0}, {"method", "item/tool/requestUserInput"}, {"params", Json::object()}}}}}}});
  auto c = start();
  ASSERT_TRUE(c);
  auto account = codex_account_read(*c);
  ASSERT_TRUE(account) << account.error().message;
  EXPECT_TRUE(c->pending.empty());
  // The fake may log the refusals after its answer has already arrived, so the test waits. Five
  // lines are initialize, initialized, account/read and the two refusals.
  ASSERT_TRUE(eventually([&] { return received().size() >= 5; }));
  auto got = received();
  Json refusal_error = {{"code", -32601}, {"message", "orvanta doesn't handle this request."}};
  EXPECT_EQ(got[3], (Json{{"id", "srv-7"}, {"error", refusal_error}}));
  EXPECT_EQ(got[4], (Json{{"id", 0}, {"error", refusal_error}}));
}

TEST_F(FakeCodex, ErrorResponsesBecomeCodexSentences) {
  // 50 characters over the 200 that are kept, to show the cut.
  const std::string long_message(250, 'x');
  struct Case {
    Json error;
    std::string message;
  } cases[] = {
      {{{"code", -1}, {"message", "not allowed"}}, "Codex: not allowed"},
      {{{"code", -1}, {"message", long_message}}, "Codex: " + long_message.substr(0, 200)},
      {{{"code", -1}}, "Codex: request failed"},
      {{{"code", -1}, {"message", 42}}, "Codex: request failed"},
  };
  for (const auto& k : cases) {
    behave({{"errors", {{"account/read", k.error}}}});
    // A new process for each case, started after its script is written.
    auto c = start();
    ASSERT_TRUE(c);
    auto account = codex_account_read(*c);
    ASSERT_FALSE(account) << k.error.dump();
    EXPECT_EQ(account.error().kind, "provider_error");
    EXPECT_EQ(account.error().message, k.message);
  }
}

TEST_F(FakeCodex, ACliThatEndsStopsAnswering) {
  behave({{"exitAfter", "account/read"}});
  auto c = start();
  ASSERT_TRUE(c);
  // The CLI still answers this request and exits afterwards, so the failure belongs to the next
  // one.
  ASSERT_TRUE(codex_account_read(*c));
  // Whether the write or the wait notices first, the sentence is the same.
  auto r = codex_request(*c, "account/rateLimits/read", Json::object(), kCodexRequestLimit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, "unreachable");
  EXPECT_EQ(r.error().message, "The Codex CLI stopped answering.");
}

TEST_F(FakeCodex, ARequestWithoutAnswerRunsOutOfTime) {
  // An empty list of raw lines makes the fake take the request and send nothing back.
  behave({{"answerRaw", {{"account/rateLimits/read", Json::array()}}}});
  auto c = start();
  ASSERT_TRUE(c);
  auto r = codex_request(*c, "account/rateLimits/read", Json::object(), 300ms);
  ASSERT_FALSE(r);
  // The sentence names the method that was waited for, as the one for initialize does.
  EXPECT_EQ(r.error().message, "The Codex CLI didn’t answer account/rateLimits/read in time.");
}

TEST_F(FakeCodex, TheImageTurnSavedImage) {
  fs::path saved = tmp.path() / "ig-1.png";
  // The CLI sends only the path; the client has to read the file itself, so it must exist before
  // the turn.
  std::ofstream(saved, std::ios::binary) << kPng;
  // An approval asked for while the thread starts is refused; the client goes on waiting.
  auto r =
      turn({{"before",
             {{"thread/start", {Json{{"id", 70}, {"method", "execCommandApproval"}, {"params", Json::object()}}}}}},
            {"turn", {image_item({{"status", "completed"}, {"savedPath", saved.string()}}), completed("completed")}}},
           "16:9");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->kind, "png");
  EXPECT_EQ(r->bytes, kPng);

  const Json* thread = received_method("thread/start");
  ASSERT_TRUE(thread);
  // The whole object is compared, so a changed approval policy, sandbox or instruction text has to
  // be changed here too.
  EXPECT_EQ((*thread)["params"],
            (Json{{"cwd", work().string()},
                  {"approvalPolicy", "never"},
                  {"sandbox", "read-only"},
                  {"ephemeral", true},
                  {"developerInstructions",
                   "You make images for orvanta. Use your image generation tool exactly once for the user's prompt. "
                   "Don't run commands, read or edit files, or ask questions."}}));
  bool refused = false;
  // Searched for by id, since the place of the refusal among the logged lines doesn't matter.
  for (const auto& m : received())
    if (m.value("id", Json()) == 70 && m.contains("error") && m["error"]["code"] == -32601) refused = true;
  EXPECT_TRUE(refused);
  const Json* turn_start = received_method("turn/start");
  ASSERT_TRUE(turn_start);
  // The shape reaches Codex as words in front of the prompt: "16:9" becomes "landscape (16:9)". No
  // setting for it is sent.
  EXPECT_EQ((*turn_start)["params"],
            (Json{{"threadId", "thr-1"},
                  {"input", Json::array({{{"type", "text"},
                                          {"text", "Generate one landscape (16:9) image. Prompt: a red fox"},
                                          {"text_elements", Json::array()}}})}}));
}

TEST_F(FakeCodex, TheImageTurnOutcomes) {
  fs::path gif = tmp.path() / "x.gif";
  std::ofstream(gif, std::ios::binary) << "GIF89a....";
  struct Case {
    const char* name;
    Json script;
    std::string kind;  // "" for an image
    // For a case that gives an image, this holds the expected image kind instead, such as "jpg".
    std::string message;
    // Empty unless the case gives one, so the rows that leave it out also check that no reset time
    // is made up.
    std::optional<std::uint64_t> reset_at = std::nullopt;
  };
  // Each script lists what the fake sends once the turn has begun. The last image with content
  // wins, so an empty result doesn't wipe out an earlier one. A usage limit on the image decides
  // the outcome even when the turn itself ends as "completed". The signed-out case sends a detail
  // in its error message that must not appear in the sentence shown.
  std::vector<Case> cases = {
      {"base64 result", {image_item({{"result", base64_encode(kJpg)}}), completed("completed")}, "", "jpg"},
      {"the later of two items",
       {image_item({{"result", base64_encode(kPng)}}), image_item({{"result", base64_encode(kJpg)}}),
        completed("completed")},
       "",
       "jpg"},
      {"an empty result keeps the earlier",
       {image_item({{"result", base64_encode(kPng)}}), image_item({{"result", ""}}), completed("completed")},
       "",
       "png"},
      {"undecodable",
       {image_item({{"result", "@@@"}}), completed("completed")},
       "provider_error",
       "Codex sent an image orvanta can’t read."},
      {"not an image sent",
       {image_item({{"result", base64_encode("GIF89a....")}}), completed("completed")},
       "provider_error",
       "Codex sent a file that isn’t an image."},
      {"not an image saved",
       {image_item({{"savedPath", gif.string()}}), completed("completed")},
       "provider_error",
       "Codex saved a file that isn’t an image."},
      {"saved file gone",
       {image_item({{"savedPath", (tmp.path() / "gone.png").string()}}), completed("completed")},
       "provider_error",
       "Codex saved the image, but orvanta couldn’t read it (No such file or directory)."},
      {"image limit in seconds",
       {image_item({{"failure", {{"type", "usageLimitExceeded"}, {"resetsAt", 1700000000}}}}), completed("failed")},
       "limit_reached",
       "Codex’s image limit on your ChatGPT plan is used up.",
       1700000000000ULL},
      {"image limit in milliseconds",
       {image_item({{"failure", {{"type", "usageLimitExceeded"}, {"resetsAt", 1700000000000ULL}}}}),
        completed("completed")},
       "limit_reached",
       "Codex’s image limit on your ChatGPT plan is used up.",
       1700000000000ULL},
      {"image limit in the past",
       {image_item({{"failure", {{"type", "usageLimitExceeded"}, {"resetsAt", -30}}}}), completed("completed")},
       "limit_reached",
       "Codex’s image limit on your ChatGPT plan is used up.",
       0},
      {"image limit past 64 bits",
       {"{\"method\":\"item/completed\",\"params\":{\"item\":{\"type\":\"imageGeneration\",\"failure\":{\"type\":"
        "\"usageLimitExceeded\",\"resetsAt\":1e300}}}}",
        completed("completed")},
       "limit_reached",
       "Codex’s image limit on your ChatGPT plan is used up."},
      {"interrupted", {completed("interrupted")}, "cancelled", "Cancelled."},
      {"failed signed out",
       {completed("failed", {{"error", {{"message", "401 secret detail"}, {"codexErrorInfo", "unauthorized"}}}})},
       "signed_out",
       "The Codex CLI isn’t signed in. Run codex login in a terminal, then retry."},
      {"failed unreachable",
       {completed("failed", {{"error",
                              {{"message", "dns"},
                               {"codexErrorInfo", {{"httpConnectionFailed", {{"httpStatusCode", nullptr}}}}}}}})},
       "unreachable",
       "Codex couldn’t reach OpenAI (dns). Check your connection and retry."},
      {"finished without image",
       {completed("completed")},
       "provider_error",
       "Codex finished without making an image. It may have declined the prompt."},
      {"other messages dropped",
       {Json{{"method", "item/completed"}, {"params", {{"item", {{"type", "agentMessage"}, {"text", "hi"}}}}}},
        Json{{"method", "turn/started"}, {"params", Json::object()}}, "[]", "\"text\"",
        image_item({{"result", base64_encode(kPng)}}), completed("completed")},
       "",
       "png"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Every case runs in a CLI process of its own, so nothing is left in the queue from the one
    // before.
    auto r = turn({{"turn", k.script}});
    if (k.kind.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->kind, k.message);
    } else {
      ASSERT_FALSE(r) << r->kind;
      EXPECT_EQ(r.error().kind, k.kind);
      EXPECT_EQ(r.error().message, k.message);
      // Compared as optionals: a reset in the past must be 0, while one beyond 64 bits must be
      // absent.
      EXPECT_EQ(r.error().reset_at, k.reset_at);
      EXPECT_FALSE(r.error().status);
    }
  }
}

TEST_F(FakeCodex, ANotificationDuringTurnStartIsKeptForTheTurn) {
  // The image item comes before the turn/start answer; only the completion after it.
  behave({{"before", {{"turn/start", {image_item({{"result", base64_encode(kPng)}})}}}},
          {"turn", {completed("completed")}}});
  auto c = start();
  ASSERT_TRUE(c);
  // The image arrives while the client is still waiting for the answer to turn/start and goes into
  // pending. The turn has to look there before it reads on; otherwise it would see the completion
  // and report that no image was made.
  auto r = codex_image_turn(*c, "p", "1:1", nullptr);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->kind, "png");
  const Json* turn_start = received_method("turn/start");
  ASSERT_TRUE(turn_start);
  EXPECT_EQ((*turn_start)["params"]["input"][0]["text"], "Generate one square (1:1) image. Prompt: p");
}

TEST_F(FakeCodex, WithoutItsOwnCompletionTheTurnRunsOutOfTime) {
  // An image, then a completion of another turn: the image is never used.
  auto r = turn(
      {{"turn", {image_item({{"result", base64_encode(kPng)}}), completed("completed", Json::object(), "turn-0")}}},
      "9:16", 600ms);
  // The completion names turn-0 while this turn is turn-1, so it is ignored and the wait goes on
  // to the 600 ms limit.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, "unreachable");
  // The text is fixed: it says 5 minutes whatever limit was passed.
  EXPECT_EQ(r.error().message, "Codex didn’t finish the image in 5 minutes.");
  const Json* turn_start = received_method("turn/start");
  ASSERT_TRUE(turn_start);
  EXPECT_EQ((*turn_start)["params"]["input"][0]["text"], "Generate one portrait (9:16) image. Prompt: a red fox");
}

TEST_F(FakeCodex, AWorkingFolderWhoseNameIsntUtf8) {
  // The bytes FF and FE can't occur in UTF-8, but a folder name on Linux may hold them.
  fs::path odd = tmp.path() / std::string("w\xff\xfe");
  fs::create_directories(odd);
  behave({{"turn", {image_item({{"result", base64_encode(kPng)}}), completed("completed")}}});
  auto c = codex_start(bin() / "codex", search_path(), odd);
  ASSERT_TRUE(c) << c.error().message;
  auto r = codex_image_turn(**c, "p", "9:16", nullptr);
  ASSERT_TRUE(r) << r.error().message;
  const Json* thread = received_method("thread/start");
  ASSERT_TRUE(thread);
  // Each bad byte is replaced by U+FFFD. The JSON library's dump() throws on text that isn't UTF-8
  // by default, so the raw name couldn't be sent.
  EXPECT_EQ((*thread)["params"]["cwd"], (tmp.path() / "w\uFFFD\uFFFD").string());
}

TEST_F(FakeCodex, ASignedOutCliMakesNoTurn) {
  auto r = turn({{"account", nullptr}, {"turn", {completed("completed")}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, "signed_out");
  EXPECT_EQ(r.error().message, "The Codex CLI isn’t signed in. Run codex login in a terminal, then retry.");
  // The account is read before anything else, so a signed-out CLI is never asked for a thread.
  EXPECT_FALSE(received_method("thread/start"));
}

TEST_F(FakeCodex, CancelInterruptsTheTurnEvenWhenTheCliIgnoresIt) {
  // The script holds no messages for the turn and leaves the interrupt unanswered, so only the
  // client's own cancelling can end the wait.
  behave({{"interrupt", "silent"}});
  auto c = start();
  ASSERT_TRUE(c);
  // Shared and atomic, because this thread sets it while the other one is polling it.
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // Written by the thread below and read only after join(), so it needs no lock.
  std::optional<ProviderResult<ImageData>> result;
  // codex_image_turn blocks until the turn is over, so it runs beside the test, which has to set
  // the flag meanwhile.
  std::thread t([&] { result = codex_image_turn(*c, "p", "9:16", cancel); });
  // Waits until the turn has been asked for, so the cancel meets a running turn and there is
  // something to interrupt.
  ASSERT_TRUE(eventually([&] { return received_method("turn/start") != nullptr; }));
  cancel->store(true);
  // The interrupt goes out at the loop's next look at the flag.
  EXPECT_TRUE(eventually([&] { return received_method("turn/interrupt") != nullptr; }));
  t.join();
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().kind, "cancelled");
  EXPECT_EQ(result->error().message, "Cancelled.");
  const Json* interrupt = received_method("turn/interrupt");
  ASSERT_TRUE(interrupt);
  // Both ids must be the ones the CLI gave out, or it couldn't tell which turn to stop.
  EXPECT_EQ((*interrupt)["params"], (Json{{"threadId", "thr-1"}, {"turnId", "turn-1"}}));
}

TEST_F(FakeCodex, TheImageBackEndFindsTheCliAndClosesIt) {
  behave({{"turn", {image_item({{"result", base64_encode(kPng)}}), completed("completed")}}, {"children", 1}});
  // The result is delivered through this channel, not returned, so the test keeps a pointer of its
  // own.
  auto channel = std::make_shared<ImageChannel>();
  ImageRequest req;
  req.name = "Codex";
  req.image_protocol = ImageProto::Codex;
  req.protocol = Proto::Codex;
  req.shape = "9:16";
  req.prompt = "a red fox";
  req.channel = channel;
  req.search_path = search_path();
  req.session_folder = work();
  auto t = image_generate_start(req);
  t.join();
  // The worker has already been joined, so its result must be there without waiting.
  auto got = channel->wait(0ms);
  ASSERT_TRUE(got.result);
  ASSERT_TRUE(*got.result) << got.result->error().message;
  EXPECT_EQ((*got.result)->kind, "png");
  // The test never holds this client, so the back end has to close it itself, along with the child
  // it started.
  EXPECT_TRUE(all_ended(".pids"));
  EXPECT_TRUE(eventually([&] { return all_ended(".children"); }));
  EXPECT_EQ((*received_method("thread/start"))["params"]["cwd"], work().string());

  // Without the CLI on the path.
  req.search_path = (tmp.path() / "empty").string();
  auto r = codex_generate_image(req.search_path, work(), "p", "1:1", nullptr);
  ASSERT_FALSE(r);
  // A missing CLI shares its kind with a signed-out one; only the sentence tells them apart.
  EXPECT_EQ(r.error().kind, "signed_out");
  EXPECT_EQ(r.error().message,
            "The Codex CLI isn’t on this computer any more. Choose another provider for image generation.");
}

TEST(CodexPieces, ResetTimes) {
  // Up to and including 10^12 a number counts as seconds and is multiplied by 1000, so
  // 1700000000.5 gives 1700000000500. Above that it is taken as milliseconds and kept. Negative
  // times become 0. Whatever doesn't fit in 64 unsigned bits, like 1.9e19, or isn't a number gives
  // no time at all.
  struct Case {
    const char* json;
    std::optional<std::uint64_t> ms;
  } cases[] = {
      {"1700000000", 1700000000000ULL},
      {"1700000000.5", 1700000000500ULL},
      {"1000000000000", 1000000000000000ULL},  // 10^12 is still seconds
      {"1000000000001", 1000000000001ULL},
      {"1700000000000", 1700000000000ULL},
      {"18446744073709551615", 18446744073709551615ULL},
      {"0", 0},
      {"-5", 0},
      {"-1.5e300", 0},
      {"1.9e19", std::nullopt},  // beyond 64 bits
      {"1e300", std::nullopt},
      {"\"1700000000\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(codex_reset_ms(parse(k.json)), k.ms) << k.json;
  // NaN and the infinities can't be written in JSON, so these values are built directly.
  EXPECT_EQ(codex_reset_ms(Json(std::nan(""))), std::nullopt);
  EXPECT_EQ(codex_reset_ms(Json(INFINITY)), std::nullopt);
  // Differs from -1.5e300 above, which is finite and becomes 0; an infinity gives no time,
  // whatever its sign.
  EXPECT_EQ(codex_reset_ms(Json(-INFINITY)), std::nullopt);
}

TEST(CodexPieces, TurnErrors) {
  const std::string long_detail(300, 'y');
  // codexErrorInfo comes either as a plain name or as an object with the name as its key, and both
  // forms must be understood. An unknown name, or a value that is neither, leads to the general
  // sentence, with the message added if there is one. Without a message the "couldn’t reach"
  // sentence keeps its empty brackets. Details are cut at 200 characters, here from 300.
  struct Case {
    Json error;
    std::string kind;
    std::string message;
  } cases[] = {
      {{{"codexErrorInfo", "unauthorized"}, {"message", "token expired abc"}},
       "signed_out",
       "The Codex CLI isn’t signed in. Run codex login in a terminal, then retry."},
      {{{"codexErrorInfo", "usageLimitExceeded"}}, "limit_reached", "Codex’s limit on your ChatGPT plan is used up."},
      {{{"codexErrorInfo", {{"responseStreamDisconnected", {{"httpStatusCode", 502}}}}}, {"message", "reset"}},
       "unreachable",
       "Codex couldn’t reach OpenAI (reset). Check your connection and retry."},
      {{{"codexErrorInfo", "responseStreamConnectionFailed"}},
       "unreachable",
       "Codex couldn’t reach OpenAI (). Check your connection and retry."},
      {{{"codexErrorInfo", "somethingNew"}}, "provider_error", "Codex couldn’t make the image."},
      {{{"codexErrorInfo", 5}, {"message", "bad"}}, "provider_error", "Codex couldn’t make the image: bad"},
      {{{"message", long_detail}}, "provider_error", "Codex couldn’t make the image: " + long_detail.substr(0, 200)},
      {nullptr, "provider_error", "Codex couldn’t make the image."},
  };
  for (const auto& k : cases) {
    Failure f = codex_error_failure(k.error);
    EXPECT_EQ(f.kind, k.kind) << k.error.dump();
    EXPECT_EQ(f.message, k.message) << k.error.dump();
    // A turn error never brings a reset time, not even for a used-up limit; the time in
    // TheImageTurnOutcomes comes from the image item.
    EXPECT_FALSE(f.reset_at);
    EXPECT_GT(f.at, 0u);
  }
}

TEST(CodexPieces, SentImages) {
  // Spaces and line breaks around the text are allowed and must not reach the decoded bytes.
  auto png = codex_decode_image("  " + base64_encode(kPng) + "\n");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->kind, "png");
  EXPECT_EQ(png->bytes, kPng);
  // The length is given because the text holds zero bytes, where a plain literal would end after
  // "RIFF". It is 4 + 4 + 8 = 16.
  std::string webp = std::string("RIFF\0\0\0\0WEBPVP8 ", 16);
  auto w = codex_decode_image(base64_encode(webp));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->kind, "webp");
  // Padding the standard needs is required; a data URL is not Codex's form.
  std::string unpadded = base64_encode(kJpg.substr(0, 4));
  // Four bytes encode to eight characters, the last two being "=". This makes sure there is
  // padding to take away, or the check below would be testing a complete text.
  ASSERT_EQ(unpadded.back(), '=');
  while (unpadded.back() == '=') unpadded.pop_back();
  EXPECT_EQ(codex_decode_image(unpadded).error().message, "Codex sent an image orvanta can’t read.");
  EXPECT_EQ(codex_decode_image("data:image/png;base64," + base64_encode(kPng)).error().message,
            "Codex sent an image orvanta can’t read.");
  // Valid base64, but the 12 bytes stop right after "WEBP". The sample above goes on with "VP8 "
  // and is accepted.
  EXPECT_EQ(codex_decode_image(base64_encode(std::string("RIFF\0\0\0\0WEBP", 12))).error().message,
            "Codex sent a file that isn’t an image.");
  // Three bytes are enough to tell a JPEG; the fourth one in kJpg isn't needed.
  EXPECT_EQ(codex_decode_image(base64_encode("\xFF\xD8\xFF"))->kind, "jpg");
}

}  // namespace
}  // namespace orvanta
