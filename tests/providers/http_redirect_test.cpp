/*
 * Checks how HTTP redirects are handled, first in net::redirect_follow alone and then through
 * whole provider_models_list calls against a FakeProvider. The table test needs no server, since
 * redirect_follow rewrites the request it is given and returns an error when it refuses. The
 * fixture tests pick a scripted redirect by the path in the base URL, then read the requests the
 * provider recorded to see how many hops were made and which headers arrived. Loops over such
 * paths call forget() first, so that the counts belong to one call.
 */
#include <gtest/gtest.h>

#include "fake_provider.h"
#include "net/http_client.h"
#include "providers/http.h"

namespace orvanta {
namespace {

using testing::FakeProvider;
using testing::FakeProviderOptions;

const char* kKey = "sk-redirect-key-42";

// Compares names by exact case, so a lookup must use the spelling the request was built with, as
// in "X-Api-Key" but "x-goog-api-key". An absent header gives nullopt, which keeps it distinct
// from one with an empty value.
std::optional<std::string> header_of(const net::ClientRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

TEST(RedirectFollow, SchemesOriginsAndMethods) {
  struct Case {
    const char* from;
    long status;
    const char* to;
    bool followed;
    bool credentials_kept;
  } cases[] = {
      {"https://api.example/v1/models", 302, "https://api.example/v2/models", true, true},
      {"https://api.example/v1/models", 301, "https://API.example:443/v2", true, true},
      {"http://127.0.0.1:8080/v1", 307, "http://127.0.0.1:8080/v2", true, true},
      {"http://127.0.0.1:8080/v1", 307, "https://127.0.0.1:8080/v2", true, false},
      {"https://api.example/v1", 302, "https://cdn.example/v1", true, false},
      {"https://api.example/v1", 302, "https://api.example:8443/v1", true, false},
      {"http://127.0.0.1:8080/v1", 302, "http://127.0.0.1:8081/v1", true, false},
      {"https://api.example/v1", 302, "http://api.example/v1", false, false},
      {"https://api.example/v1", 308, "http://127.0.0.1/v1", false, false},
      {"https://api.example/v1", 302, "ftp://api.example/v1", false, false},
      {"http://api.example/v1", 302, "file:///etc/passwd", false, false},
      {"http://api.example/v1", 302, "gopher://api.example/", false, false},
  };
  for (const auto& c : cases) {
    net::ClientRequest r;
    r.url = c.from;
    r.headers = {{"Authorization", "Bearer k"},
                 {"X-Api-Key", "k"},
                 {"x-goog-api-key", "k"},
                 {"anthropic-version", "2023-06-01"}};
    auto done = net::redirect_follow(r, c.status, c.to);
    ASSERT_EQ(done.has_value(), c.followed) << c.from << " -> " << c.to;
    if (!c.followed) {
      // A refusal must leave the request's URL as it was, not half rewritten.
      EXPECT_STREQ(done.error().code, net::kClientRedirect);
      EXPECT_EQ(r.url, c.from);
      continue;
    }
    EXPECT_EQ(r.url, c.to);
    EXPECT_EQ(header_of(r, "Authorization").has_value(), c.credentials_kept) << c.to;
    EXPECT_EQ(header_of(r, "X-Api-Key").has_value(), c.credentials_kept) << c.to;
    EXPECT_EQ(header_of(r, "x-goog-api-key").has_value(), c.credentials_kept) << c.to;
    // The version header is no credential, so it has to survive a change of origin.
    EXPECT_EQ(header_of(r, "anthropic-version"), "2023-06-01") << c.to;
  }

  // POST becomes a GET without its body on 301, 302 and 303, while 307 and 308 repeat it whole.
  // PUT changes on 303 but not on 302.
  struct Method {
    const char* method;
    long status;
    const char* after;
    bool body_kept;
  } methods[] = {
      {"POST", 301, "GET", false}, {"POST", 302, "GET", false},  {"POST", 303, "GET", false},
      {"POST", 307, "POST", true}, {"POST", 308, "POST", true},  {"PUT", 302, "PUT", true},
      {"PUT", 303, "GET", false},  {"HEAD", 303, "HEAD", false},
  };
  for (const auto& m : methods) {
    net::ClientRequest r{m.method, "https://a.example/x", {{"Content-Type", "application/json"}}, "{}"};
    ASSERT_TRUE(net::redirect_follow(r, m.status, "https://a.example/y").has_value());
    EXPECT_EQ(r.method, m.after) << m.method << " " << m.status;
    // HEAD is the exception to body_kept: a 303 leaves its method alone, and the body "{}" is
    // expected to stay too.
    EXPECT_EQ(r.body == "{}", m.body_kept || std::string(m.method) == "HEAD") << m.method << " " << m.status;
  }
}

class ProviderRedirects : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeProviderOptions o;
    o.key = kKey;
    auto f = FakeProvider::start(o);
    ASSERT_TRUE(f.has_value()) << f.error().message;
    fake = std::move(*f);
  }
  ProviderTarget target(const std::string& path, Proto proto = Proto::OpenAI) {
    return ProviderTarget{"Fake", fake->origin() + path, std::string(kKey), proto};
  }
  std::unique_ptr<FakeProvider> fake;
};

TEST_F(ProviderRedirects, CredentialsStayWithTheirOrigin) {
  struct Case {
    std::string path;
    Proto proto;
    const char* header;
  } cases[] = {
      {"/cross/v1", Proto::OpenAI, "authorization"},
      {"/cross/v1", Proto::Anthropic, "x-api-key"},
      {"/cross/v1beta", Proto::Gemini, "x-goog-api-key"},
  };
  for (const auto& c : cases) {
    fake->forget();
    auto got = provider_models_list(target(c.path, c.proto), nullptr);
    // The second origin asks for the key as well and never got it.
    ASSERT_FALSE(got.has_value()) << c.header;
    EXPECT_EQ(got.error().kind, "key_rejected") << got.error().message;
    auto seen = fake->seen();
    ASSERT_EQ(seen.size(), 2u) << c.header;
    // The flag in second is false for a request to the first origin and true for one to the other
    // origin.
    EXPECT_FALSE(seen[0].second);
    EXPECT_TRUE(seen[0].request.header(c.header).has_value()) << c.header;
    EXPECT_TRUE(seen[1].second);
    for (const char* h : {"authorization", "x-api-key", "x-goog-api-key"})
      EXPECT_FALSE(seen[1].request.header(h).has_value()) << h << " reached the other origin";
  }
}

TEST_F(ProviderRedirects, SameOriginHopsUpToFive) {
  auto five = provider_models_list(target("/redirect/5/v1"), nullptr);
  ASSERT_TRUE(five.has_value()) << five.error().message;
  auto seen = fake->seen();
  // Five redirects and the final answer make six requests, all to one origin, so each must carry
  // the key.
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& s : seen) EXPECT_EQ(s.request.header("authorization"), std::string("Bearer ") + kKey);

  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"/redirect/6/v1", "more than 5 redirects"},
      {"/loop/v1", "more than 5 redirects"},
      {"/to/ftp/v1", "a redirect to ftp: was refused"},
      {"/to/file/v1", "a redirect to file: was refused"},
  };
  // In the loop case the first request and five followed hops make six, and the next redirect ends
  // the call. Starting over would push the count past the bound below.
  for (const auto& c : cases) {
    fake->forget();
    auto got = provider_models_list(target(c.path), nullptr);
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(got.error().kind, "unreachable") << c.path;
    EXPECT_EQ(got.error().message, "Couldn’t reach Fake (" + c.error + "). Check your connection and retry.");
    // Refused once, not tried again: the same answer would come back.
    EXPECT_LE(fake->seen().size(), 6u) << c.path;
  }
}

}  // namespace
}  // namespace orvanta
