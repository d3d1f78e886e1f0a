// Renewal of stored connection tokens: when a token is due, what each renewal answer leaves
// stored, forced renewals, and a backend that can't be reached.
#include "channels/renewal.h"

#include <gtest/gtest.h>

#include "channels_fixture.h"

namespace orvanta {
namespace {

using testing::ScriptedBackend;

using Renewal = testing::ChannelsTest;

// Follows channels_connection_token through its decisions: whether the stored token is due,
// whether it can be renewed, and what the backend's answer does to the record. The tests store a
// connection, script the answer on its refresh path and make the call. They then look in three
// places: the result handed back, the requests logged and the record in the keyring. A failed
// renewal still hands back the old token, marked RefreshFailed.
constexpr std::int64_t kMinute = 60000;

TEST_F(Renewal, WhenATokenIsRenewedAndWhatIsLeftStored) {
  // One row holds the record, the caller's minimum life, the scripted answer and the outcome. An
  // empty `expires_in` is a token that never expires; an empty `min_life` leaves the window to the
  // provider.
  struct Case {
    const char* name;
    const char* provider;
    std::optional<std::int64_t> expires_in;
    bool has_refresh;
    std::optional<std::uint64_t> min_life;
    unsigned status;  // of the renewal answer
    Json answer;
    bool renewal_sent;
    TokenKind kind;
    const char* token_after;  // "old", "new" or "" (none handed back)
  };
  // The empty refreshToken must not replace the stored one. An expiresAt of 99 is long past, yet
  // the new token is handed back as usable and is not renewed a second time.
  Json fine = {{"grant", {{"accessToken", "new-access-token"}, {"refreshToken", ""}, {"expiresAt", 99}}}};
  // Status 200 but no usable token: this must count as a failure and leave the record alone.
  Json empty_access = {{"grant", {{"accessToken", ""}, {"expiresAt", 99}}}};
  Json lost = {{"error", {{"code", "channel_authorization_lost"}}}};
  // Thirty minutes left is inside youtube's window and outside facebook's, while five is inside
  // both. The provider is compared by case, so "YouTube" gets the usual window. A caller's 60000
  // ms takes the place of that window, and 300000 ms left is enough for it. Without a refresh
  // token a due token is used until it expires, and then refused.
  const Case cases[] = {
      {"youtube due within 45 min", "youtube", 30 * kMinute, true, {}, 200, fine, true, TokenKind::Usable, "new"},
      {"facebook not due at 30 min", "facebook", 30 * kMinute, true, {}, 200, fine, false, TokenKind::Usable, "old"},
      {"YouTube has the usual window", "YouTube", 30 * kMinute, true, {}, 200, fine, false, TokenKind::Usable, "old"},
      {"facebook due at 5 min", "facebook", 5 * kMinute, true, {}, 200, fine, true, TokenKind::Usable, "new"},
      {"caller's own life", "facebook", 5 * kMinute, true, 60000, 200, fine, false, TokenKind::Usable, "old"},
      {"no expiry", "facebook", std::nullopt, true, {}, 200, fine, false, TokenKind::Usable, "old"},
      {"due without refresh token", "facebook", 5 * kMinute, false, {}, 200, fine, false, TokenKind::Usable, "old"},
      {"expired without refresh token", "facebook", -kMinute, false, {}, 200, fine, false, TokenKind::Refused, ""},
      {"grant without access token",
       "facebook",
       5 * kMinute,
       true,
       {},
       200,
       empty_access,
       true,
       TokenKind::RefreshFailed,
       "old"},
      {"backend error", "facebook", 5 * kMinute, true, {}, 500, Json(), true, TokenKind::RefreshFailed, "old"},
      {"authorization lost", "facebook", 5 * kMinute, true, {}, 409, lost, true, TokenKind::Refused, ""},
  };
  for (const auto& c : cases) {
    std::string id = "c" + random_hex(4);
    Connection old = connection(c.provider, c.expires_in,
                                c.has_refresh ? std::optional<std::string>("old-refresh-1") : std::nullopt);
    put_connection(id, old);
    std::string path = "/social/connections/" + id + "/refresh";
    // Scripted even where no renewal is expected, so a needless one would succeed and show in both
    // the log and the token.
    backend.answer(path, c.status, c.answer);
    auto t = channels_connection_token(*store, user, id, c.min_life, bearer, std::nullopt);
    ASSERT_TRUE(t) << c.name << ": " << t.error().message;
    EXPECT_EQ(t->kind, c.kind) << c.name;
    auto sent = backend.seen(path);
    EXPECT_EQ(sent.size(), c.renewal_sent ? 1u : 0u) << c.name;
    if (c.renewal_sent) {
      EXPECT_EQ(sent[0].body, (Json{{"refreshToken", "old-refresh-1"}})) << c.name;
    }
    // Loaded again, because the record handed back doesn't prove what was written to the keyring.
    auto stored = channels_connection_load(*store, user, id);
    std::string expected_token = std::string(c.token_after) == "new" ? "new-access-token" : old.access_token;
    if (*c.token_after) {
      EXPECT_EQ(t->record.access_token, expected_token) << c.name;
    }
    if (std::string(c.token_after) == "new") {
      EXPECT_EQ(stored->record.access_token, "new-access-token") << c.name;
      // The grant's refresh token was empty; losing the old one here would make this the last
      // renewal.
      EXPECT_EQ(stored->record.refresh_token, "old-refresh-1") << c.name;
    } else {
      // Failures and refusals leave the stored tokens as they were, even a lost authorization,
      // which is recorded by a mark and not by deletion.
      EXPECT_EQ(stored->record.access_token, old.access_token) << c.name;
    }
    if (std::string(c.name) == "authorization lost") {
      EXPECT_EQ(stored->kind, LoadKind::Refused);
    }
  }
}

TEST_F(Renewal, ForcedRenewalOnlyOfTheRecordCalledExpiring) {
  // It never expires, so only a forced renewal can replace it.
  Connection old = connection("facebook", std::nullopt, "old-refresh-1");
  put_connection("c1", old);
  backend.answer("/social/connections/c1/refresh", 200,
                 {{"grant", {{"accessToken", "new-access-token"}, {"expiresAt", nullptr}}}});
  // A record stored since the backend's answer is used as it is.
  auto newer = channels_connection_token(*store, user, "c1", std::nullopt, bearer, old.stored_at - 1);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->record.access_token, old.access_token);
  // The last argument names a record by its stored_at. One millisecond less means an earlier
  // record, so the present one isn't renewed.
  EXPECT_TRUE(backend.seen("/social/connections/c1/refresh").empty());
  // The very record: renewed although it never expires.
  auto forced = channels_connection_token(*store, user, "c1", std::nullopt, bearer, old.stored_at);
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->kind, TokenKind::Usable);
  EXPECT_EQ(forced->record.access_token, "new-access-token");
  // The count covers both calls, so the single request is the forced one.
  EXPECT_EQ(backend.seen("/social/connections/c1/refresh").size(), 1u);
}

TEST_F(Renewal, AnUnreachableBackendHandsBackTheOldToken) {
  std::string closed;
  {
    // Its destructor stops the server at the end of this block, leaving an origin where nothing
    // listens.
    ScriptedBackend gone;
    closed = gone.origin;
  }
  // Must come before the record is stored: the origin is part of the keyring account name, so a
  // record stored under the other origin wouldn't be found.
  store = make_store(closed);
  // One minute left: due for renewal but not expired, so there is still an old token worth handing
  // back.
  Connection old = connection("facebook", kMinute, "old-refresh-1");
  put_connection("c1", old);
  auto t = channels_connection_token(*store, user, "c1", std::nullopt, bearer, std::nullopt);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, TokenKind::RefreshFailed);
  EXPECT_EQ(t->record.access_token, old.access_token);
}

}  // namespace
}  // namespace orvanta
