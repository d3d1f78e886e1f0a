// The release manifest as the update service serves it: which entry is chosen, which manifests
// are refused, which versions count as newer, and which addresses are fetched at all.
#include "updates/manifest.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/update_server.h"

namespace orvanta::updates {
namespace {

// Valid Base64 of a text that is no real signature. That is enough here, because manifest_fetch is
// given no key to verify it with.
const std::string kSig = base64_encode("untrusted comment: x\nRUQ...\n");

// The version the tests pretend to run, which the manifests' versions are measured against. If
// parsing fails the test is marked failed and a default Version is returned, so no empty optional
// is dereferenced.
Version running() {
  auto v = version_parse("0.1.241");
  EXPECT_TRUE(v.has_value());
  return v ? *v : Version{};
}

// The path that the endpoint template with {{target}} and {{arch}} must resolve to on the machine
// running the tests. The route is stored under it, so a wrong expansion gets a 404.
std::string endpoint_path() { return "/download/update/" + update_platform_key() + ".json"; }

// One manifest and its outcome. `expect_error` is looked at first, then `expect_version`, and
// `expect_url_path` counts only when an offer is expected.
struct ManifestCase {
  std::string name;
  // The manifest, with ORIGIN standing for the server's origin and KEY for this platform's key.
  std::string body;
  std::string expect_version;  // empty: no offer
  std::string expect_url_path;
  std::string expect_error;  // a part of the refusal's text
};

// Replaces the placeholders in the order listed. Matching is case-sensitive, so JSON names such as
// "signature" are left alone.
std::string fill(std::string text, const std::string& origin) {
  for (auto [from, to] :
       {std::pair<std::string, std::string>{"ORIGIN", origin}, {"KEY", update_platform_key()}, {"SIG", kSig}}) {
    // The search goes on behind the inserted text, so a value that contained its own placeholder
    // could not loop for ever. For "ORIGIN/top.zip" and an origin of 21 characters, the
    // replacement is made at 0 and the search resumes at 21, on the slash.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

class ManifestTable : public ::testing::TestWithParam<ManifestCase> {};

// The result has two layers: no outer value is a refusal, an outer value with an empty inner one
// means there is nothing newer, and both filled is an offer. The branches below take them in that
// order.
TEST_P(ManifestTable, ChoosesOrRefuses) {
  const auto& c = GetParam();
  testing::UpdateServer server;
  // The server starts first because the manifest has to contain its origin, whose port is known
  // only after binding.
  server.put_json(endpoint_path(), fill(c.body, server.origin()));
  auto found = manifest_fetch(server.origin() + "/download/update/{{target}}-{{arch}}.json", running());
  if (!c.expect_error.empty()) {
    // Both layers are tested before the version is read for the message, since a wrongly accepted
    // manifest may still hold no offer.
    ASSERT_FALSE(found.has_value()) << "offered " << (found && *found ? (*found)->version : "nothing");
    EXPECT_NE(found.error().message.find(c.expect_error), std::string::npos) << found.error().message;
    return;
  }
  ASSERT_TRUE(found.has_value()) << found.error().message;
  if (c.expect_version.empty()) {
    EXPECT_FALSE(found->has_value()) << (*found)->version;
    return;
  }
  ASSERT_TRUE(found->has_value());
  // One star for the outer result and one for the optional inside, both asserted above.
  const UpdateOffer& offer = **found;
  EXPECT_EQ(offer.version, c.expect_version);
  EXPECT_EQ(offer.current_version, "0.1.241");
  EXPECT_EQ(offer.url, server.origin() + c.expect_url_path);
  EXPECT_EQ(offer.signature, kSig);
  // The offer has to carry the entire manifest, including fields and platform entries that weren't
  // chosen.
  EXPECT_EQ(offer.manifest, Json::parse(fill(c.body, server.origin())));
}

// These texts are searched for in the error message, so rewording them in the updater makes the
// cases below fail.
const char* const kUrlMissing = "the `url` field was not set on the updater response";
const char* const kSignatureMissing = "the `signature` field was not set on the updater response";

// The URLs in a manifest name different files, so the path shows which entry was taken: a platform
// entry wins over the top level, which serves when this platform has none. Versions are set around
// 0.1.241. The pre-release 0.1.242-beta.1 is newer because its patch number is higher, while
// 0.1.241-rc.1 comes before the release of the same number and gives no offer. In the refusal
// cases the other fields are mostly kept valid, so that the expected text points at the one fault.
INSTANTIATE_TEST_SUITE_P(
    Manifests, ManifestTable,
    ::testing::Values(
        ManifestCase{"PlatformEntry",
                     R"({"version":"0.2.0","notes":"n","pub_date":"2026-12-01T00:00:00Z","url":"ORIGIN/top.zip",
                         "signature":"SIG","platforms":{"KEY":{"url":"ORIGIN/mine.zip","signature":"SIG"},
                         "windows-x86_64":{"url":"ORIGIN/win.zip","signature":"SIG"}}})",
                     "0.2.0", "/mine.zip", ""},
        ManifestCase{"TopLevelWhenNoEntryForThisPlatform",
                     R"({"version":"0.1.242","url":"ORIGIN/top.zip","signature":"SIG",
                         "platforms":{"windows-x86_64":{"url":"ORIGIN/win.zip","signature":"SIG"}}})",
                     "0.1.242", "/top.zip", ""},
        ManifestCase{"NewerPreRelease", R"({"version":"0.1.242-beta.1","url":"ORIGIN/p.zip","signature":"SIG"})",
                     "0.1.242-beta.1", "/p.zip", ""},
        ManifestCase{"OlderVersion", R"({"version":"0.1.240","url":"ORIGIN/p.zip","signature":"SIG"})", "", "", ""},
        ManifestCase{"SameVersion", R"({"version":"0.1.241","url":"ORIGIN/p.zip","signature":"SIG"})", "", "", ""},
        ManifestCase{"PreReleaseOfTheRunningVersion",
                     R"({"version":"0.1.241-rc.1","url":"ORIGIN/p.zip","signature":"SIG"})", "", "", ""},
        ManifestCase{"UrlMissing", R"({"version":"0.2.0","signature":"SIG"})", "", "", kUrlMissing},
        ManifestCase{"UrlMissingFromThePlatformEntry", R"({"version":"0.2.0","platforms":{"KEY":{"signature":"SIG"}}})",
                     "", "", kUrlMissing},
        ManifestCase{"SignatureMissing", R"({"version":"0.2.0","url":"ORIGIN/p.zip"})", "", "", kSignatureMissing},
        ManifestCase{"SignatureMissingFromThePlatformEntry",
                     R"({"version":"0.2.0","platforms":{"KEY":{"url":"ORIGIN/p.zip"}}})", "", "", kSignatureMissing},
        ManifestCase{"SignatureNotBase64", R"({"version":"0.2.0","url":"ORIGIN/p.zip","signature":"not base64!"})", "",
                     "", "not valid Base64"},
        ManifestCase{"VersionWithTwoParts", R"({"version":"0.2","url":"ORIGIN/p.zip","signature":"SIG"})", "", "",
                     "not a semantic version"},
        ManifestCase{"VersionWithLeadingZero", R"({"version":"0.02.0","url":"ORIGIN/p.zip","signature":"SIG"})", "", "",
                     "not a semantic version"},
        ManifestCase{"VersionNotText", R"({"version":2,"url":"ORIGIN/p.zip","signature":"SIG"})", "", "", "`version`"},
        ManifestCase{"PackageOverHttpElsewhere",
                     R"({"version":"0.2.0","url":"http://updates.example.com/p.zip","signature":"SIG"})", "", "",
                     "http only on this computer"},
        ManifestCase{"PackageOfAnotherScheme", R"({"version":"0.2.0","url":"file:///etc/passwd","signature":"SIG"})",
                     "", "", "refused"},
        ManifestCase{"NotJson", "<html>maintenance</html>", "", "", "not JSON"},
        ManifestCase{"NotAnObject", R"(["0.2.0"])", "", "", "not a JSON object"}),
    [](const auto& info) { return info.param.name; });

TEST(ManifestFetch, RefusesAManifestOverOneMebibyte) {
  testing::UpdateServer server;
  // 1048576 spaces after a complete manifest. Trailing blanks are legal JSON, so the body would
  // parse and offer an update, and only its size, the limit plus the manifest itself, can have it
  // refused.
  std::string padding(1u << 20, ' ');
  server.put_json(endpoint_path(), R"({"version":"0.2.0","url":")" + server.origin() + R"(/p.zip","signature":")" +
                                       kSig + "\"}" + padding);
  auto found = manifest_fetch(server.origin() + endpoint_path(), running());
  ASSERT_FALSE(found.has_value());
  EXPECT_NE(found.error().message.find("larger than 1048576 bytes"), std::string::npos) << found.error().message;
}

TEST(ManifestFetch, FollowsRedirectsWithinTheOriginOnly) {
  testing::UpdateServer server;
  server.put_json("/moved.json",
                  R"({"version":"0.2.0","url":")" + server.origin() + R"(/p.zip","signature":")" + kSig + "\"}");
  // The redirect names the same scheme, host and port as the endpoint, so it has to be followed to
  // the manifest.
  server.put_redirect(endpoint_path(), server.origin() + "/moved.json");
  auto found = manifest_fetch(server.origin() + endpoint_path(), running());
  ASSERT_TRUE(found.has_value()) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.2.0");

  // The same server under another name is another origin.
  server.put_redirect(endpoint_path(), "http://localhost:" + std::to_string(server.port()) + "/moved.json");
  // The route now holds the new redirect, as a later put replaces the earlier one.
  found = manifest_fetch(server.origin() + endpoint_path(), running());
  ASSERT_FALSE(found.has_value());
  EXPECT_NE(found.error().message.find("another origin"), std::string::npos) << found.error().message;
  // The last request seen is the endpoint and not /moved.json, which shows that the redirect's
  // target wasn't fetched from this server before the refusal.
  EXPECT_EQ(server.requests().back(), endpoint_path());
}

TEST(ManifestFetch, NoContentIsNoUpdateAndErrorsAreFailures) {
  testing::UpdateServer server;
  // An empty 204 is a successful answer without an offer, whereas the 500 below must surface as an
  // error. A caller can so tell "up to date" from "could not find out".
  server.put(endpoint_path(), net::Response::empty(204));
  server.put("/broken.json", net::Response::empty(500));
  auto none = manifest_fetch(server.origin() + endpoint_path(), running());
  ASSERT_TRUE(none.has_value()) << none.error().message;
  EXPECT_FALSE(none->has_value());
  auto broken = manifest_fetch(server.origin() + "/broken.json", running());
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().message.find("HTTP 500"), std::string::npos) << broken.error().message;
}

TEST(ManifestFetch, AnEndpointOverHttpElsewhereIsNeverAsked) {
  // Unroutable on purpose: the refusal must come before any connection.
  auto found = manifest_fetch("http://192.0.2.1/download/update/{{target}}-{{arch}}.json", running());
  ASSERT_FALSE(found.has_value());
  // The code identifies a refused address. A failed connection would also leave no value, so
  // testing for that alone would not show that the URL was stopped first.
  EXPECT_EQ(found.error().code, "update_url");
}

TEST(UpdateUrls, HttpsAnywhereHttpOnlyOnThisComputer) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (auto [url, allowed] : std::initializer_list<Case>{
           {"https://updates.example.com/p.zip", true},
           {"http://127.0.0.1:8780/download/p.zip", true},
           {"http://127.1.2.3/p.zip", true},
           {"http://localhost:9/p.zip", true},
           {"http://[::1]:8780/p.zip", true},
           {"http://updates.example.com/p.zip", false},
           {"http://127.0.0.1.example.com/p.zip", false},
           {"http://128.0.0.1/p.zip", false},
           {"http://127.0.0.256/p.zip", false},
           {"http://user@127.0.0.1/p.zip", false},
           {"http://127.0.0.1/p zip", false},
           {"ftp://127.0.0.1/p.zip", false},
           {"file:///tmp/p.zip", false},
           {"127.0.0.1/p.zip", false},
       })
    EXPECT_EQ(update_url_check(url).has_value(), allowed) << url;
}

TEST(UpdateUrls, AnOriginGivenForOneRun) {
  EXPECT_EQ(update_origin_parse("http://127.0.0.1:8780"), "http://127.0.0.1:8780");
  // Scheme and host are lowered and a lone trailing slash is dropped, so equal origins compare
  // equal as text. A real path, as in "/elsewhere" below, is refused instead of being cut off.
  EXPECT_EQ(update_origin_parse("HTTPS://Updates.Example.com/"), "https://updates.example.com");
  EXPECT_EQ(update_origin_parse("http://updates.example.com"), std::nullopt);
  EXPECT_EQ(update_origin_parse("http://127.0.0.1:8780/elsewhere"), std::nullopt);
  EXPECT_EQ(update_origin_parse("127.0.0.1:8780"), std::nullopt);
  // Both placeholders are filled, the first with "linux" and the second with whatever
  // update_arch() gives on this machine.
  EXPECT_EQ(update_endpoint_fill("https://u.example/download/update/{{target}}-{{arch}}.json"),
            "https://u.example/download/update/linux-" + std::string(update_arch()) + ".json");
}

TEST(Versions, SemanticVersionPrecedence) {
  // Each is older than the next; build metadata doesn't count.
  const char* ordered[] = {"0.1.241-alpha", "0.1.241-alpha.1", "0.1.241-alpha.beta",
                           "0.1.241-beta",  "0.1.241-beta.2",  "0.1.241-beta.11",
                           "0.1.241-rc.1",  "0.1.241",         "0.1.242",
                           "0.2.0",         "0.10.0",          "1.0.0"};
  // Compares each neighbouring pair in both directions, so a comparison that is right one way only
  // is caught. The list covers numbers compared as numbers (beta.2 before beta.11, 0.2.0 before
  // 0.10.0), a number before a word (alpha.1 before alpha.beta), the shorter of two equal
  // beginnings first, and a pre-release before its release.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = version_parse(ordered[i]), b = version_parse(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_TRUE(version_compare(*a, *b) < 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(version_compare(*b, *a) > 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // The two differ only in build metadata, so neither may count as newer.
  auto plain = version_parse("1.2.3"), built = version_parse("1.2.3+build.7");
  ASSERT_TRUE(plain && built);
  EXPECT_TRUE(version_compare(*plain, *built) == 0);
  // Besides missing or extra parts, the list has leading zeros in the core and in a numeric
  // pre-release part, empty parts after "-", "+" or between dots, and surrounding blanks. The last
  // one has twenty nines, more than 64 bits can hold, and must be refused and not wrapped round.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                          "1.2.x", " 1.2.3", "1.2.3 ", "99999999999999999999.0.0"})
    EXPECT_FALSE(version_parse(bad).has_value()) << '"' << bad << '"';
}

TEST(UpdateKeys, ThePublicKeySettingIsTheBase64OfAKeyFile) {
  // Two letters and 40 bytes make 42 bytes, which is 56 Base64 characters without padding. The
  // setting wraps the whole key file in Base64 once more, so the key line is encoded twice.
  std::string key_line = base64_encode(std::string("Ed") + std::string(40, '\x01'));
  EXPECT_TRUE(update_pubkey_plausible(base64_encode("untrusted comment: minisign public key\n" + key_line + "\n")));
  EXPECT_FALSE(update_pubkey_plausible("untrusted comment: minisign public key\n" + key_line));
  // Dropping four characters removes exactly three bytes. The line is still valid Base64, but it
  // decodes to 39 bytes and no longer begins with "Ed". The case after it keeps the length and
  // changes only the letters to "ED".
  EXPECT_FALSE(update_pubkey_plausible(base64_encode("untrusted comment: x\n" + key_line.substr(4) + "\n")));
  EXPECT_FALSE(update_pubkey_plausible(
      base64_encode("untrusted comment: x\n" + base64_encode(std::string("ED") + std::string(40, '\x01')))));
  EXPECT_FALSE(update_pubkey_plausible(""));
}

}  // namespace
}  // namespace orvanta::updates
