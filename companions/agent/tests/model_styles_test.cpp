// What every API style must do alike against the fake provider: text, tool calls and usage read
// back, failures classified with the provider's message and never the key, cancel, and the key
// only in its header.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/random.h"
#include "model_fake_fixture.h"
#include "platform/child.h"

namespace orvanta::agent::testing {
namespace {

using namespace std::chrono_literals;

// Joins the fake provider with a parameter, so one TEST_P body runs once for each API style listed
// at the end of the suite. A check here must therefore hold for all four, or branch on GetParam().
class ModelStyle : public ModelFake, public ::testing::WithParamInterface<ApiKind> {};

// Gives the readable end of a test's name. GoogleTest wants these names unique and made of letters
// and digits, so a new style needs its own case here.
std::string style_name(const ::testing::TestParamInfo<ApiKind>& info) {
  switch (info.param) {
    case ApiKind::OpenAICompletions:
      return "Completions";
    case ApiKind::OpenAIResponses:
      return "Responses";
    case ApiKind::AnthropicMessages:
      return "Anthropic";
    case ApiKind::GoogleGenerative:
      return "Gemini";
  }
  // Reached only by a value outside the four cases. The switch has no default, which lets the
  // compiler warn about an enumerator that was left out.
  return "Unknown";
}

// The header that carries the key in each style.
std::string key_header(ApiKind api) {
  switch (api) {
    case ApiKind::AnthropicMessages:
      return "x-api-key";
    case ApiKind::GoogleGenerative:
      return "x-goog-api-key";
    // Both OpenAI styles send the key as a bearer token in this header.
    default:
      return "authorization";
  }
}

std::string lower(std::string s) {
  // std::tolower is undefined for negative values, which a plain char can hold for bytes above
  // 127; hence the cast to unsigned char first.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST_P(ModelStyle, TextAnswerWithUsage) {
  script("s", {{"replies",
                {{{"text", "Hi from the fake."}, {"usage", {{"input", 120}, {"output", 7}, {"cacheRead", 30}}}}}}});
  auto reply = model_call(request(GetParam(), "s"));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->message.role, "assistant");
  EXPECT_EQ(reply->message.text, "Hi from the fake.");
  EXPECT_TRUE(reply->message.tool_calls.empty());
  EXPECT_EQ(reply->stop_reason, "stop");
  // The input must stay 120 beside the 30 cached tokens, neither 150 nor 90, however the style's
  // own usage fields count cached input.
  EXPECT_EQ(reply->usage.input, 120u);
  EXPECT_EQ(reply->usage.output, 7u);
  EXPECT_EQ(reply->usage.cache_read, 30u);
}

TEST_P(ModelStyle, ToolCallsAreParsed) {
  // The first call mixes a path with a space and a slash with a number, which must come back as
  // the number 20 and not as text. The second has no arguments and must still give an object
  // rather than null.
  script("s", {{"replies",
                {{{"text", "Let me look."},
                  {"toolCalls",
                   {{{"id", "c1"}, {"name", "read"}, {"arguments", {{"path", "notes/a b.txt"}, {"limit", 20}}}},
                    {{"id", "c2"}, {"name", "ls"}, {"arguments", Json::object()}}}}}}}});
  auto r = request(GetParam(), "s");
  r.tools.push_back({"read", "Reads a file.", {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}}});
  r.tools.push_back({"ls", "Lists a folder.", {{"type", "object"}, {"properties", Json::object()}}});
  auto reply = model_call(r);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->stop_reason, "toolUse");
  EXPECT_EQ(reply->message.text, "Let me look.");
  ASSERT_EQ(reply->message.tool_calls.size(), 2u);
  auto& first = reply->message.tool_calls[0];
  EXPECT_EQ(first.name, "read");
  EXPECT_EQ(first.arguments, (Json{{"path", "notes/a b.txt"}, {"limit", 20}}));
  // The id is checked only for being there, not for "c1", since not all styles carry the scripted
  // id.
  EXPECT_FALSE(first.id.empty());
  EXPECT_EQ(reply->message.tool_calls[1].name, "ls");
  EXPECT_TRUE(reply->message.tool_calls[1].arguments.is_object());
  // Gemini has no call ids of its own: the agent makes distinct ones up.
  EXPECT_NE(first.id, reply->message.tool_calls[1].id);
}

TEST_P(ModelStyle, LengthStop) {
  // The script speaks of "length" in one way for all styles; the agent must map each API's own
  // word for it back to the same stop reason.
  script("s", {{"replies", {{{"text", "cut"}, {"stop", "length"}}}}});
  auto reply = model_call(request(GetParam(), "s"));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->stop_reason, "length");
}

TEST_P(ModelStyle, FailuresAreClassified) {
  // Refused keys (401 and 403), missing credit (402) and rate limits (429) have kinds of their
  // own. The other statuses here, client and server errors alike, fall under provider_error.
  struct Case {
    unsigned status;
    const char* kind;
  };
  const Case cases[] = {{400, "provider_error"}, {401, "key_rejected"},   {403, "key_rejected"},
                        {402, "no_credit"},      {404, "provider_error"}, {429, "limit_reached"},
                        {500, "provider_error"}, {503, "provider_error"}, {529, "provider_error"}};
  for (auto& c : cases) {
    // The script name is part of the request path, so giving each status its own, such as "e429",
    // keeps one case from using another's replies.
    std::string name = "e" + std::to_string(c.status);
    // The provider's message quotes the key: the failure must not.
    script(name,
           {{"replies",
             {{{"error", {{"status", c.status}, {"message", std::string("Trouble with ") + kFakeKey + " here."}}}}}}});
    auto reply = model_call(request(GetParam(), name));
    ASSERT_FALSE(reply) << c.status;
    EXPECT_EQ(reply.error().status, static_cast<long>(c.status));
    EXPECT_EQ(reply.error().kind, c.kind) << c.status;
    // The text is built from the status, a colon and the provider's own words with the key
    // replaced, so 429 gives "429: Trouble with [redacted] here."
    EXPECT_EQ(reply.error().message, std::to_string(c.status) + ": Trouble with [redacted] here.");
  }
}

TEST_P(ModelStyle, WrongKeyIsRejectedWithoutEchoingIt) {
  auto r = request(GetParam(), "s");
  // The fake was started with kFakeKey, so this other key is refused by the fake itself, without a
  // script.
  r.endpoint.credential = Json{{"type", "api_key"}, {"key", "sk-wrong-key-9999"}};
  auto reply = model_call(r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, "key_rejected");
  EXPECT_EQ(reply.error().message.find("sk-wrong-key-9999"), std::string::npos) << reply.error().message;
  // The prefix is compared with the status the failure reports, because the test doesn't fix which
  // status the fake uses to refuse a key.
  EXPECT_TRUE(reply.error().message.starts_with(std::to_string(reply.error().status) + ": "));
}

TEST_P(ModelStyle, KeyTravelsOnlyInItsHeader) {
  script("s", {{"replies", {{{"text", "ok"}}}}});
  ASSERT_TRUE(model_call(request(GetParam(), "s")));
  auto req = last_request();
  EXPECT_EQ(req.body.find(kFakeKey), std::string::npos);
  EXPECT_EQ(req.target.find(kFakeKey), std::string::npos);
  // Counts the headers that hold the key. Without the count, a request that sent no key at all
  // would pass the loop below.
  int carriers = 0;
  for (auto& [name, value] : req.headers) {
    if (value.find(kFakeKey) == std::string::npos) continue;
    ++carriers;
    // HTTP header names don't depend on case, so the name is lowered before it is compared.
    EXPECT_EQ(lower(name), key_header(GetParam()));
  }
  EXPECT_EQ(carriers, 1);
}

TEST_P(ModelStyle, LocalEndpointWithoutCredentialSendsNoAuth) {
  auto f = orvanta::testing::FakeProvider::start({});  // needs no key, like Ollama or LM Studio
  ASSERT_TRUE(f);
  auto r = request(GetParam(), "none");
  // The request is built for the fixture's fake and then pointed at the second one, which accepts
  // calls without a key.
  r.endpoint.base_url = (*f)->origin() + "/chat/none" + api_path(GetParam());
  r.endpoint.credential = nullptr;
  auto reply = model_call(r);
  ASSERT_TRUE(reply) << reply.error().message;
  // No script named "none" was set, and this is the fake's answer in that case.
  EXPECT_EQ(reply->message.text, "Done.");
  auto seen = (*f)->chat_seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].request.header("authorization"));
  EXPECT_FALSE(seen[0].request.header("x-api-key"));
  EXPECT_FALSE(seen[0].request.header("x-goog-api-key"));
}

TEST_P(ModelStyle, CancelEndsAWaitingCall) {
  // The reply is held back for a minute, so only the cancel can end the call early.
  script("s", {{"replies", {{{"text", "late"}, {"delayMs", 60000}}}}});
  std::atomic<bool> cancel{false};
  auto r = request(GetParam(), "s");
  r.cancel = &cancel;
  // Waits until the fake has seen the request, so the cancel meets a call that is already waiting
  // for its answer. After 10 s it cancels anyway, so the thread comes to an end even if no request
  // arrives.
  std::thread canceller([&] {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fake->chat_seen().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    cancel = true;
  });
  auto reply = model_call(r);
  // The join must come before the assertion below. A failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, "cancelled");
  // No HTTP answer came, so the status is 0, as it is for an unreachable server.
  EXPECT_EQ(reply.error().status, 0);
}

TEST_P(ModelStyle, CancelledBeforeSendingSendsNothing) {
  // The flag is set before the call starts, so model_call must look at it before it connects and
  // not only while it waits.
  std::atomic<bool> cancel{true};
  auto r = request(GetParam(), "s");
  r.cancel = &cancel;
  auto reply = model_call(r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, "cancelled");
  EXPECT_TRUE(fake->chat_seen().empty());
}

TEST_P(ModelStyle, NoServerIsUnreachable) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // sin_port stays 0, which asks the system to pick a free port; getsockname then tells which one
  // it was.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);  // nothing listens there now
  auto r = request(GetParam(), "s");
  // The port is stored in network byte order, so ntohs turns it round before it is printed into
  // the address.
  r.endpoint.base_url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + api_path(GetParam());
  auto reply = model_call(r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, "unreachable");
  EXPECT_EQ(reply.error().status, 0);
  // The desktop reads a failure without a status by its words.
  EXPECT_NE(lower(reply.error().message).find("connection error"), std::string::npos) << reply.error().message;
}

TEST_P(ModelStyle, AnswerThatIsNotTheApisIsAProviderError) {
  // The plain image-answering routes of the fake speak another shape (or none at all).
  auto r = request(GetParam(), "s");
  // Leads to another route of the fake than /chat/. The call gets through, but what comes back
  // can't be read as this style's reply, which must give a failure and not an empty answer.
  r.endpoint.base_url = fake->origin() + "/html" + api_path(GetParam());
  auto reply = model_call(r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, "provider_error");
}

TEST_P(ModelStyle, WebSearchCitationsOrNoWebSearch) {
  script("s", {{"replies",
                {{{"text", "Acme makes anvils."},
                  {"citations", {{{"url", "https://acme.example/about"}, {"title", "About Acme"}}}}}}}});
  auto r = request(GetParam(), "s");
  // The fixture's provider id "ov-test" names no special provider, so the completions style runs
  // here in its plain form. The OpenRouter form, which can search, has its own test.
  r.web_search = true;
  auto reply = model_call(r);
  if (GetParam() == ApiKind::OpenAICompletions) {
    // A plain chat completions endpoint has no search option; nothing is sent.
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, "no_web_search");
    EXPECT_TRUE(fake->chat_seen().empty());
    return;
  }
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->message.text, "Acme makes anvils.");
  ASSERT_EQ(reply->citations.size(), 1u);
  EXPECT_EQ(reply->citations[0].url, "https://acme.example/about");
  EXPECT_EQ(reply->citations[0].title, "About Acme");
}

TEST_P(ModelStyle, ToolRoundTripKeepsCallsAndResults) {
  // The first reply asks for the tool and the second uses its result, so the calls must arrive in
  // that order.
  script("s", {{"replies",
                {{{"toolCalls", {{{"id", "c9"}, {"name", "read"}, {"arguments", {{"path", "a.txt"}}}}}}},
                 {{"text", "The file says hi."}}}}});
  auto r = request(GetParam(), "s");
  r.tools.push_back({"read", "Reads a file.", {{"type", "object"}}});
  auto first = model_call(r);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->message.tool_calls.size(), 1u);
  r.messages.push_back(first->message);
  // Uses the id from the reply and not the scripted "c9", because a style without call ids gets
  // one made up by the agent.
  r.messages.push_back(tool_msg(first->message.tool_calls[0].id, "read", "hi"));
  auto second = model_call(r);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->message.text, "The file says hi.");
  // The second request carried the call and its result.
  std::string body = last_request().body;
  EXPECT_NE(body.find("a.txt"), std::string::npos);
  // Searching with the quotes finds "hi" as a whole JSON string and not as letters inside some
  // longer word.
  EXPECT_NE(body.find("\"hi\""), std::string::npos);
}

// A style added to ApiKind gets these tests only once it is listed here. The last argument makes
// names that end in, for example, /Gemini.
INSTANTIATE_TEST_SUITE_P(Styles, ModelStyle,
                         ::testing::Values(ApiKind::OpenAICompletions, ApiKind::OpenAIResponses,
                                           ApiKind::AnthropicMessages, ApiKind::GoogleGenerative),
                         style_name);

// Whole-process tests start the fake as a program with a script file.
TEST(ModelCall, FakeProgramAnswersFromAScriptFile) {
  // The random part keeps test runs on the same machine out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("orvanta-model-" + random_hex(6));
  std::filesystem::create_directories(dir);
  auto file = dir / "script.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program is started to read it.
  std::ofstream(file) << R"({"main": {"replies": [{"text": "From the file.", "usage": {"input": 2, "output": 3}}]}})";
  platform::ChildSpec spec;
  spec.program = ORVANTA_FAKE_PROVIDER;
  spec.args = {"--key", kFakeKey, "--chat-script", file.string()};
  spec.env = std::vector<std::string>{};
  spec.pipe_stdin = false;
  spec.pipe_stderr = false;
  auto child = platform::Child::start(spec);
  ASSERT_TRUE(child) << child.error().message;
  platform::LineReader lines((*child)->stdout_fd(), 4096);
  // The program prints its address on its first line. Waiting for it gives the test the port and
  // also makes sure that the program has come that far.
  auto first = lines.next();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->starts_with("fake-provider: http://127.0.0.1:")) << *first;
  // 15 is the length of "fake-provider: ", so the address runs from there to the next space. If no
  // space follows, find gives npos, the count stays far larger than the line, and substr takes the
  // rest.
  std::string origin = first->substr(15, first->find(' ', 15) - 15);

  ModelRequest r;
  r.endpoint = {"anthropic", ApiKind::AnthropicMessages, origin + "/chat/main/v1",
                Json{{"type", "api_key"}, {"key", kFakeKey}}};
  r.model = "claude-sonnet-4-5";
  r.messages.push_back(user_msg("hi"));
  auto reply = model_call(r);
  (*child)->terminate();
  // The program is stopped and the folder removed before the reply is asserted, because a failing
  // ASSERT would return and leave both behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->message.text, "From the file.");
  EXPECT_EQ(reply->usage.output, 3u);
}

TEST(ModelCall, NoModelIsAFailureWithoutARequest) {
  ModelRequest r;
  // The request names no model. Had a connection been tried and refused, the kind would be
  // "unreachable", as in NoServerIsUnreachable, so provider_error shows that the request was
  // turned down earlier.
  r.endpoint.base_url = "http://127.0.0.1:9";
  auto reply = model_call(r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, "provider_error");
}

}  // namespace
}  // namespace orvanta::agent::testing
