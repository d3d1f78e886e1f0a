// A stand-in for the AI providers' HTTP services, on loopback: OpenAI-, Anthropic-, Gemini- and
// OpenRouter-style APIs, Ollama and LM Studio, with image generation, all on one port, plus a
// second origin for cross-origin redirects. Used in-process by the C++ tests and as the program
// orvanta_fake_provider (see main.cpp there for its options).
//
// In a test:
//   auto fake = FakeProvider::start({.key = "sk-test"});   // ports picked by the system
//   ProviderTarget t{"Fake", (*fake)->origin() + "/v1", "sk-test", Proto::OpenAI};
//   ... then (*fake)->seen() tells what reached it, on which origin, with which headers.
//
// API paths (what a base URL of "{origin}/v1" and so on reaches):
//   GET  /v1/models               OpenAI / LM Studio list ("Authorization: Bearer K"), or the
//                                 Anthropic list ("x-api-key: K" with "anthropic-version")
//   GET  /v1beta/models           Gemini list ("x-goog-api-key: K")
//   GET  /api/v1/key, /api/v1/models   OpenRouter
//   GET  /api/tags                Ollama (no key)
//   POST /v1/images/generations   OpenAI images API
//   POST /v1beta/models/{model}:generateContent   Gemini images
//   POST /v1/chat/completions, /api/v1/chat/completions   chat completions that return images
//   GET  /files/image.png, /files/image.gif, /files/note.txt   what image links point at
// With a key configured, a missing or wrong key is refused as each provider does (401, or 400
// with API_KEY_INVALID for Gemini) and the message quotes the key that was sent.
//
// Scripted chat (the agent's model calls). With the segment pair "chat/<name>" in front of the
// API path (for example a base URL "{origin}/chat/main/v1", "{origin}/chat/main/v1beta" for
// Gemini), these answer from the script named <name> instead of the image answers above:
//   POST …/chat/completions                     OpenAI chat completions (OpenRouter, custom, …)
//   POST …/responses                            OpenAI Responses
//   POST …/messages                             Anthropic Messages ("anthropic-version" required)
//   POST …/models/{model}:generateContent       Gemini
// Keys are checked as above: Bearer for the OpenAI styles, x-api-key (or a Bearer token) for
// Anthropic, x-goog-api-key for Gemini. A script, given with `chat_script(name, script)` or, for
// the program, as a JSON file {"<name>": script, …} named by --chat-script, is
//   {"replies": [reply, …], "repeat": reply}
// Each request takes the first reply not yet used whose "when" (if it has one) occurs in the
// request's body; when none is left it gets "repeat" (default {"text": "Done."}); a name with no
// script answers "Done." every time. A reply, rendered in the requested API's own shape:
//   "text":      the answer's text
//   "toolCalls": [{"id": "c1", "name": "read", "arguments": {…}}]  (id made up when missing)
//   "stop":      "stop" | "length" | "toolUse"  (default: "toolUse" with tool calls, else "stop")
//   "usage":     {"input": 10, "output": 5, "cacheRead": 0, "cacheWrite": 0}  (these defaults;
//                input excludes the cached part; each API's own fields are filled from them)
//   "citations": [{"url": "…", "title": "…"}]  web search sources, as the API gives them
//   "thinking":  text of a thinking part, with the API's opaque signature "sig-fake"
//   "error":     {"status": 429, "message": "…"}  this error, in the API's error shape, instead
//   "delayMs":   wait this long first (at most 120000; ends early when the fake stops)
//   "when":      text the request's body must contain for this reply to be taken
// Every request is kept (see `seen`, `chat_seen`), so a test can look at the bodies sent and
// check that the key came only in its header.
//
// Behaviour is chosen by leading path segments in front of the API path, so a base URL carries
// it (for example "{origin}/status/429/retry-after/30/v1"); they combine:
//   status/<code>        answer <code> with {"error":{"message":…}}
//   message/<text>       the error message (percent-encoded) instead of "Scripted status <code>."
//   retry-after/<text>   add Retry-After: <text> (percent-encoded)
//   flaky/<n>            the first n requests to this path answer 503, then the normal answer
//   empty                a JSON object without any list, status 200
//   html                 an HTML page as the body (with status/<code>, the error page)
//   huge/<megabytes>     a body of that many million bytes, streamed (with status/<code> too)
//   silent               accept the request and never answer (until the fake stops)
//   redirect/<n>         n redirects (307) on this origin before the answer
//   loop                 a redirect (307) to the very same URL, forever
//   cross                one redirect (307) to the second origin, same path without "cross"
//   to/<scheme>          one redirect (307) to <scheme>://127.0.0.1:<port>/ the same path
//   count/<n>            model lists of n generated models ("model-0001", …) instead of the usual
//   seq/<a>,<b>,…        the n-th request to this path takes the n-th step, later ones the
//                        plain answer: "ok", "ok:<ms>" (answer after that long), "silent", or
//                        a status code answered as status/<code> would (message/ and
//                        retry-after/ apply); e.g. "seq/ok,429" makes the second image fail
//   image/<form>         images as: b64 (default), data-url, link (https link to the fake, which
//                        speaks plain HTTP), http-link, gif (Base64 of a GIF), bad-b64, none (an
//                        answer without an image), blocked (the provider's refusal)
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/http_server.h"

namespace orvanta::testing {

// A 1×1 PNG, the image every image answer carries.
std::string fake_png_bytes();
std::string fake_gif_bytes();

struct FakeProviderOptions {
  std::uint16_t port = 0;         // 0: the system picks
  std::uint16_t second_port = 0;  // the second origin; 0: the system picks
  std::string key;                // empty: no key needed
  // The models of every list ("count/<n>" overrides); image models among them are found by
  // each protocol's own rule.
  std::vector<std::string> models = {"gpt-4o", "gpt-image-1", "o4-mini", "dall-e-3"};
};

struct FakeSeen {
  bool second = false;  // reached the second origin
  net::Request request;
};

class FakeProvider {
 public:
  static Result<std::unique_ptr<FakeProvider>> start(FakeProviderOptions options = {});
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::uint16_t port() const;
  std::uint16_t second_port() const;
  std::string origin() const;  // "http://127.0.0.1:<port>"
  std::string second_origin() const;

  // Requests seen so far, oldest first (the last 1000).
  std::vector<FakeSeen> seen() const;
  // Those whose target, without its query, ends with `suffix`.
  std::vector<FakeSeen> seen_ending(std::string_view suffix) const;
  void forget();

  // Sets (replaces) the chat script of that name and starts it from its first reply. A script
  // that is not an object with "replies" (an array of objects) and an optional object "repeat"
  // is refused.
  Status chat_script(const std::string& name, const Json& script);
  // Every script of a file's value {"<name>": script, …}.
  Status chat_scripts(const Json& scripts);
  // The chat requests seen so far (those under "chat/<name>"), oldest first.
  std::vector<FakeSeen> chat_seen() const;

  // Ends silent answers, stops both servers. Called by the destructor too.
  void stop();

 private:
  FakeProvider() = default;
  net::Response handle(const net::Request& r, bool second);

  FakeProviderOptions opts;
  std::unique_ptr<net::HttpServer> main_server;
  std::unique_ptr<net::HttpServer> second_server;
  mutable std::mutex mu;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::vector<FakeSeen> log;
  std::map<std::string, int> flaky_counts;
  std::map<std::string, std::size_t> seq_counts;
  struct ChatScript {
    Json replies = Json::array();
    std::vector<bool> used;
    Json repeat;
  };
  std::map<std::string, ChatScript> scripts;
  std::uint64_t chat_count = 0;
  net::Response chat_answer(const net::Request& r, const std::string& name, const std::string& path);
};

// A port that takes connections and never answers: listening, never accepting, so the system
// completes each connection and the client waits for an answer that doesn't come.
class SilentPort {
 public:
  static Result<std::unique_ptr<SilentPort>> bind(std::uint16_t port = 0);
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  std::uint16_t port() const { return bound; }

 private:
  SilentPort() = default;
  int fd = -1;
  std::uint16_t bound = 0;
};

}  // namespace orvanta::testing
