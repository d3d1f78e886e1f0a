// The channel token store: account names, the records as the keyring keeps them, the size cap,
// refused marks and their file, and a keyring that isn't there.
#include "channels/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "channels_fixture.h"
#include "support/process_env.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

// Tests the store from the bottom up: id rules, account names and record text first, which need no
// keyring, then storing, loading, refusing and deleting over the real one. Tokens are kept in the
// keyring under a name made of origin, user, kind and id. Refused marks are kept in a separate
// file under the same names, each with the stored_at of the record it refuses. A load reports
// Refused only when the two times agree, so newer tokens under the same name are not held back by
// an old mark.
TEST(ChannelIds, UserIdRule) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Allowed are 1 to 200 ASCII characters from "!" to "~", without the bar. The bar separates the
  // parts of an account name, so an id containing one could make two different entries share a
  // name. The last row is the character right after "~".
  const Case cases[] = {
      {"", false},
      {std::string(200, 'a'), true},
      {std::string(201, 'a'), false},
      {"!~09AZaz", true},
      {"a|b", false},
      {"a b", false},
      {"caf\xc3\xa9", false},
      {"tab\there", false},
      {std::string("del\x7f"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(channels_user_id_valid(c.text), c.valid) << c.text;
}

TEST(ChannelIds, AccountNames) {
  // `name_or_message` is the account name when the call succeeds, and the error's message when it
  // fails.
  struct Case {
    std::string origin, user, id;
    EntryKind kind;
    std::string name_or_message;
  };
  // Scheme and host are lower-cased and the trailing slash dropped, while the port stays.
  // Different spellings of one origin thus lead to the same entries.
  const Case cases[] = {
      {"HTTP://127.0.0.1:8780/", "u1", "c1", EntryKind::Connection, "http://127.0.0.1:8780|u1|connection|c1"},
      {"https://Api.Example.com", "u1", "d1", EntryKind::Destination, "https://api.example.com|u1|destination|d1"},
      {"ftp://example.com", "u1", "c1", EntryKind::Connection, "The API origin must be http(s)."},
      {"https://example.com", "u|1", "c1", EntryKind::Connection, "Not a user id."},
      {"https://example.com", "u1", std::string(201, 'c'), EntryKind::Connection, "Not a connection id."},
      {"https://example.com", "u1", "d 1", EntryKind::Destination, "Not a destination id."},
  };
  for (const auto& c : cases) {
    auto name = channels_entry_name(c.origin, c.user, c.kind, c.id);
    // The outcome picks the check, but a wrong outcome still fails: a name never equals the
    // message expected in a refusal row, nor the other way round.
    if (name) {
      EXPECT_EQ(*name, c.name_or_message);
    } else {
      EXPECT_STREQ(name.error().code, "channels_invalid_request");
      EXPECT_EQ(name.error().message, c.name_or_message);
    }
  }
}

TEST(ChannelRecords, StoredTextKeepsItsKeyOrder) {
  Connection c{1, "youtube", "at", "rt", 1700000000000, 1699999000000};
  // Compared as text, because parsed objects would be equal whatever the order of their keys.
  EXPECT_EQ(connection_text(c),
            R"({"v":1,"provider":"youtube","accessToken":"at","refreshToken":"rt","expiresAt":1700000000000,)"
            R"("storedAt":1699999000000})");
  // Absent values are written as null and not left out; the parse below turns them back into empty
  // optionals.
  c.refresh_token.reset();
  c.expires_at.reset();
  EXPECT_EQ(connection_text(c),
            R"({"v":1,"provider":"youtube","accessToken":"at","refreshToken":null,"expiresAt":null,)"
            R"("storedAt":1699999000000})");
  Destination d{1, "facebook", "c1", "pt", 5};
  EXPECT_EQ(destination_text(d), R"({"v":1,"provider":"facebook","connectionId":"c1","token":"pt","storedAt":5})");
  auto back = connection_parse(connection_text(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->access_token, "at");
  EXPECT_FALSE(back->refresh_token);
  EXPECT_FALSE(back->expires_at);
}

TEST(ChannelRecords, GrantsAndTheRecordsMadeFromThem) {
  struct Case {
    Json grant;
    bool readable;
    std::optional<std::string> refresh_kept;  // with "old" as the fallback
  };
  // A refresh token that is empty, null or absent falls back to the old one. An expiry that is
  // negative or fractional spoils the whole grant; reading it as no expiry would make the token
  // last forever. Without an access token there is nothing to store.
  const Case cases[] = {
      {{{"accessToken", "a"}, {"refreshToken", "new"}, {"expiresAt", 10}}, true, "new"},
      {{{"accessToken", "a"}, {"refreshToken", ""}}, true, "old"},
      {{{"accessToken", "a"}, {"refreshToken", nullptr}, {"expiresAt", nullptr}}, true, "old"},
      {{{"accessToken", "a"}}, true, "old"},
      {{{"accessToken", "a"}, {"expiresAt", -1}}, false, {}},
      {{{"accessToken", "a"}, {"expiresAt", 1.5}}, false, {}},
      {{{"refreshToken", "r"}}, false, {}},
      {Json::array(), false, {}},
  };
  for (const auto& c : cases) {
    auto g = grant_read(c.grant);
    ASSERT_EQ(g.has_value(), c.readable) << c.grant.dump();
    if (!g) continue;
    // Taken before the record is made, to show that stored_at is the time of making and not a
    // value from the grant.
    std::uint64_t before = unix_now_ms();
    Connection made = connection_from_grant(*g, "threads", "old");
    EXPECT_EQ(made.refresh_token, c.refresh_kept) << c.grant.dump();
    EXPECT_EQ(made.provider, "threads");
    EXPECT_GE(made.stored_at, before);
  }
}

using ChannelStore = testing::ChannelsTest;

TEST_F(ChannelStore, RecordsRoundTripThroughTheKeyring) {
  Connection c = connection("facebook", 3600000, "refresh-token-1");
  put_connection("c1", c);
  put_destination("d1", Destination{1, "facebook", "c1", "page-token", unix_now_ms()});
  auto conn = channels_connection_load(*store, user, "c1");
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->kind, LoadKind::Found);
  // Comparing the written text covers every field at once, the optional ones included.
  EXPECT_EQ(connection_text(conn->record), connection_text(c));
  auto dest = channels_destination_load(*store, user, "d1");
  ASSERT_TRUE(dest);
  EXPECT_EQ(dest->kind, LoadKind::Found);
  EXPECT_EQ(dest->record.token, "page-token");
  // Another user's entries are kept apart.
  auto other = channels_connection_load(*store, user + "x", "c1");
  // Not finding an entry is a successful load of kind Missing; an error is kept for a keyring that
  // can't be read.
  ASSERT_TRUE(other);
  EXPECT_EQ(other->kind, LoadKind::Missing);

  ASSERT_TRUE(channels_entry_delete(*store, user, EntryKind::Connection, "c1"));
  EXPECT_EQ(channels_connection_load(*store, user, "c1")->kind, LoadKind::Missing);
  // Deleting what isn't there succeeds, so the fixture's clean-up can delete again what a test has
  // already deleted.
  EXPECT_TRUE(channels_entry_delete(*store, user, EntryKind::Connection, "never-stored"));
}

TEST_F(ChannelStore, UnusableStoredValuesReadAsMissing) {
  // The JSON objects have one fault each: another version, an empty provider, an empty token, no
  // storedAt, a negative expiry. A damaged entry must read as not stored, so that it can simply be
  // stored anew.
  const std::string connections[] = {
      "not json",
      "[]",
      R"({"v":2,"provider":"youtube","accessToken":"a","storedAt":1})",
      R"({"v":1,"provider":"","accessToken":"a","storedAt":1})",
      R"({"v":1,"provider":"youtube","accessToken":"","storedAt":1})",
      R"({"v":1,"provider":"youtube","accessToken":"a"})",
      R"({"v":1,"provider":"youtube","accessToken":"a","storedAt":1,"expiresAt":-5})",
  };
  // The values are written straight to the keyring, past put_connection, so the clean-up has to be
  // told of the entry here.
  track(EntryKind::Connection, "c1");
  // Built from the store's own origin, so it is the same name that the load will look up.
  auto name = *channels_entry_name(store->api_origin(), user, EntryKind::Connection, "c1");
  for (const auto& text : connections) {
    ASSERT_TRUE(store->secret_store().set(name, text));
    auto loaded = channels_connection_load(*store, user, "c1");
    ASSERT_TRUE(loaded) << text;
    EXPECT_EQ(loaded->kind, LoadKind::Missing) << text;
  }
  // The connection id inside the record must pass the id rule as well, and the bar breaks it.
  const std::string destinations[] = {
      R"({"v":1,"provider":"facebook","connectionId":"a|b","token":"t","storedAt":1})",
      R"({"v":1,"provider":"facebook","connectionId":"c1","token":"","storedAt":1})",
  };
  track(EntryKind::Destination, "d1");
  auto dname = *channels_entry_name(store->api_origin(), user, EntryKind::Destination, "d1");
  for (const auto& text : destinations) {
    ASSERT_TRUE(store->secret_store().set(dname, text));
    EXPECT_EQ(channels_destination_load(*store, user, "d1")->kind, LoadKind::Missing) << text;
  }
}

TEST_F(ChannelStore, RecordsOverTheSizeCapAreNotWritten) {
  Connection c{1, "facebook", "", std::nullopt, std::nullopt, 1};
  c.access_token = "x";
  // The size of everything but the token: the one "x" is taken off again. For this record that is
  // 96 bytes, so 1952 more make exactly 2048. An "x" needs no escaping, so each adds one byte.
  std::size_t base = connection_text(c).size() - 1;
  c.access_token = std::string(2048 - base, 'x');
  ASSERT_EQ(connection_text(c).size(), 2048u);
  put_connection("c1", c);
  EXPECT_EQ(channels_connection_load(*store, user, "c1")->kind, LoadKind::Found);

  // One byte over, 2049 in all. The cap is on the whole record text, not on the token.
  c.access_token.push_back('y');
  auto too_large = channels_store_connection(*store, user, "c2", c);
  // Tracked although the write should be refused, so that nothing stays in the keyring if it
  // isn't.
  track(EntryKind::Connection, "c2");
  ASSERT_FALSE(too_large);
  EXPECT_STREQ(too_large.error().code, "channel_store_value_too_large");
  EXPECT_EQ(too_large.error().message, "This channel’s tokens are too large for this computer’s credential store.");
  EXPECT_EQ(channels_connection_load(*store, user, "c2")->kind, LoadKind::Missing);
}

TEST_F(ChannelStore, RefusedMarksAndTheirFile) {
  Connection a = connection("facebook", std::nullopt);
  // Fixed times, so the text of the marks file can be written out in full below.
  a.stored_at = 100;
  Connection b = connection("threads", std::nullopt);
  b.stored_at = 200;
  put_connection("cb", b);
  put_connection("ca", a);
  // Marked in the order "cb", "ca", but the file lists "ca" first: its entries are sorted by name,
  // not by when they were made.
  channels_entry_refuse(*store, user, "cb", 200);
  channels_entry_refuse(*store, user, "ca", 100);
  auto name_a = *channels_entry_name(store->api_origin(), user, EntryKind::Connection, "ca");
  auto name_b = *channels_entry_name(store->api_origin(), user, EntryKind::Connection, "cb");
  EXPECT_EQ(read_all(refused_file()), R"({"entries":{")" + name_a + R"(":100,")" + name_b + R"(":200},"v":1})");
  EXPECT_EQ(channels_connection_load(*store, user, "ca")->kind, LoadKind::Refused);

  // New tokens under the same name are not refused, and storing them clears the mark.
  Connection renewed = a;
  renewed.stored_at = 101;
  put_connection("ca", renewed);
  EXPECT_EQ(channels_connection_load(*store, user, "ca")->kind, LoadKind::Found);
  EXPECT_EQ(read_all(refused_file()), R"({"entries":{")" + name_b + R"(":200},"v":1})");

  // A mark that holds another record's time doesn't refuse this one.
  ASSERT_TRUE(channels_refused_save(refused_file(), {{name_a, 99}, {name_b, 200}}));
  // The mark says 99 and the record 101. Only an equal time refuses, so a mark left from another
  // record has no effect.
  EXPECT_EQ(channels_connection_load(*store, user, "ca")->kind, LoadKind::Found);

  // The last mark removed takes the file with it, and no temporary file stays behind.
  ASSERT_TRUE(channels_entry_delete(*store, user, EntryKind::Connection, "ca"));
  // Deleting an entry removes its mark whatever time it holds; the one for "ca" was still 99
  // against a record of 101. With this second deletion no mark is left.
  ASSERT_TRUE(channels_entry_delete(*store, user, EntryKind::Connection, "cb"));
  EXPECT_FALSE(fs::exists(refused_file()));
  // The folder itself stays; it must be empty, which a leftover temporary file would prevent.
  EXPECT_TRUE(fs::is_empty(refused_file().parent_path()));
}

TEST_F(ChannelStore, MalformedRefusedFilesHoldNoMarks) {
  // One bad entry voids the file: in the second text "n" is fine, but "m" is a string, so neither
  // counts. A file without a version is treated like one with the wrong version.
  const std::string files[] = {
      R"({"entries":{"n":1},"v":2})",  R"({"entries":{"n":1,"m":"2"},"v":1})",
      R"({"entries":{"n":-1},"v":1})", R"({"entries":[],"v":1})",
      R"({"entries":{"n":1}})",        "not json",
  };
  // Nothing has been saved yet in this test, and opening a file for writing doesn't create its
  // folder.
  fs::create_directories(refused_file().parent_path());
  for (const auto& text : files) {
    std::ofstream(refused_file(), std::ios::binary) << text;
    EXPECT_TRUE(channels_refused_load(refused_file()).empty()) << text;
  }
  // The same path with a valid text gives both marks, so the empty results above came from the
  // contents.
  std::ofstream(refused_file(), std::ios::binary) << R"({"entries":{"n":1,"m":2},"v":1})";
  EXPECT_EQ(channels_refused_load(refused_file()).size(), 2u);
}

TEST_F(ChannelStore, AFailedSaveOfMarksIsSaidAndLeavesNothingBehind) {
  // A folder where the file belongs: the rename over it fails.
  fs::create_directories(refused_file() / "in-the-way");
  ::testing::internal::CaptureStderr();
  // The caller gets no error from a mark that couldn't be saved; the message on stderr is the only
  // sign of it.
  channels_entry_refuse(*store, user, "c1", 5);
  std::string err = ::testing::internal::GetCapturedStderr();
  // rfind from position 0 checks the start of the text only, since what follows depends on the
  // cause of the failure.
  EXPECT_EQ(err.rfind("channels: could not save the refused marks: ", 0), 0u) << err;
  // The folder in the way is the one entry allowed; a temporary file left by the failed rename
  // would appear under another name.
  for (const auto& e : fs::directory_iterator(refused_file().parent_path()))
    EXPECT_EQ(e.path().filename(), "channels-refused.json") << e.path();
}

TEST_F(ChannelStore, NoKeyringFailsAtOnce) {
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  // The keyring's own sentence is put in parentheses inside the store's message. The same words
  // serve for storing below, though they speak of reading.
  const std::string message =
      "Couldn’t read this computer’s credential store (The system keyring isn’t reachable: no D-Bus session is "
      "running.).";
  auto loaded = channels_connection_load(*store, user, "c1");
  ASSERT_FALSE(loaded);
  EXPECT_STREQ(loaded.error().code, "channel_store_unavailable");
  EXPECT_EQ(loaded.error().message, message);
  auto stored = channels_store_destination(*store, user, "d1", Destination{1, "facebook", "c1", "t", 1});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, message);
  // An absent entry deletes successfully when the keyring works, so this failure can only come
  // from the keyring.
  EXPECT_FALSE(channels_entry_delete(*store, user, EntryKind::Connection, "c1"));
}

// The account a bearer belongs to is trusted for five minutes from when the backend said so; a clock
// that went back trusts nothing.
TEST_F(ChannelStore, ABearersAccountIsKeptForFiveMinutes) {
  using namespace std::chrono_literals;
  // The clock readings are passed in, so five minutes can go by without waiting.
  const auto t0 = std::chrono::steady_clock::now();
  store->bearer_user_keep("digest-a", user, t0);
  EXPECT_EQ(store->bearer_user("digest-a", t0 + 4min + 59s), user);
  EXPECT_EQ(store->bearer_user("digest-b", t0), std::nullopt);
  // The limit itself is already too late: 4 min 59 s is kept, 5 min is not.
  EXPECT_EQ(store->bearer_user("digest-a", t0 + 5min), std::nullopt);
  // Once expired it is gone, even for an earlier clock reading.
  EXPECT_EQ(store->bearer_user("digest-a", t0 + 1min), std::nullopt);
  // Kept anew because the expired lookup erased it; otherwise the next check would pass without
  // testing an earlier clock.
  store->bearer_user_keep("digest-a", user, t0);
  EXPECT_EQ(store->bearer_user("digest-a", t0 - 1s), std::nullopt);
}

TEST(ChannelStoreErrors, FailureTextIsCutToItsFirst160Characters) {
  // Each "é" is one character but two bytes in UTF-8, so the cause has 200 characters in 300
  // bytes.
  std::string cause;
  for (int i = 0; i < 100; ++i) cause += "é";
  for (int i = 0; i < 100; ++i) cause += "x";
  auto e = channel_store_unavailable(app_error_new("io", cause));
  // The first 160 characters are all 100 "é", which take 200 bytes, and 60 "x". A cut counted in
  // bytes would stop after 80 "é".
  std::string inner = cause.substr(0, 200) + std::string(60, 'x');
  EXPECT_EQ(e.message, "Couldn’t read this computer’s credential store (" + inner + ").");
}

}  // namespace
}  // namespace orvanta
