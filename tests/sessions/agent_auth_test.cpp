/*
 * Checks how a session's sign-in is written, read back, forgotten and listed on disk, against a
 * real SessionRuntime over a temporary data folder. The fixture's open() puts a session in the
 * open table, which agent_auth_set needs, and leave() writes a credentials file directly, as
 * agent_auth_forget and agent_auth_leftovers would find it after a session has closed. The calls
 * meet in one shared tree, data/agent-auth, so the tests look at files, folders and modes there as
 * well as at the answers.
 */
#include "sessions/agents/agent_auth.h"

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/events.h"
#include "sessions/runtime.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// A session id is an "s" and twelve lower-case hexadecimal digits. The forget test shows other
// shapes being refused, the leftovers test shows them being passed over.
constexpr const char* kSession = "s0123456789ab";
constexpr const char* kOther = "s00000000000f";

using testing::TempDir;

struct NullSink : EventSink {
  void emit(std::string_view, Json) override {}
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask drops the file-type bits, so a folder whose st_mode is 040700 compares equal to 0700.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Valid credentials that a test can spoil in one place. The quotes in the access token must come
// out escaped and the non-ASCII letter in the email as plain UTF-8. The argument is the backend's
// session id, not the app's.
Credentials sample(std::string backend_id = "cli_1") {
  Credentials c;
  c.api_url = "https://api.orvanta.example";
  c.access_token = "at-\"quoted\"";
  c.refresh_token = "rt-1";
  c.access_expires_at = 1735689600000;
  c.user = {"u_1", "zoë@example.com"};
  c.session_id = std::move(backend_id);
  return c;
}

class AgentAuth : public ::testing::Test {
 protected:
  AgentAuth() { rt = SessionRuntime::create(tmp.path() / "data", std::make_shared<NullSink>(), nullptr); }

  // Enters a session into the open table, as opening does once the session is ready.
  std::shared_ptr<OpenSession> open(const std::string& id) {
    auto s =
        std::make_shared<OpenSession>(id, tmp.path() / "data" / "sessions" / id, rt->weak(), SessionMeta{},
                                      ProjectInfo{}, std::vector<std::string>{}, std::map<std::string, std::uint8_t>{});
    EXPECT_TRUE(rt->open_insert(id, s));
    return s;
  }
  void close(const std::string& id) { (void)rt->open_take(id); }
  fs::path dir(const std::string& id) const { return agent_auth_dir(rt->data_dir(), id); }
  // Writes a credentials file as a closed session leaves it.
  void leave(const std::string& id, const std::string& text) {
    fs::create_directories(dir(id));
    std::ofstream(dir(id) / "credentials.json", std::ios::binary) << text;
  }

  TempDir tmp;
  std::shared_ptr<SessionRuntime> rt;
};

TEST_F(AgentAuth, WritesTheFileByteForByteForTheOwnerOnly) {
  auto session = open(kSession);
  EXPECT_FALSE(session->agent_auth.load());
  auto r = agent_auth_set(rt, kSession, sample());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->is_null());
  EXPECT_TRUE(session->agent_auth.load());

  EXPECT_EQ(dir(kSession), tmp.path() / "data" / "agent-auth" / kSession);
  // The expected text has sorted keys at each level, two-space indents and no line break at the
  // end, so a change of layout fails here even when the JSON still means the same.
  EXPECT_EQ(slurp(dir(kSession) / "credentials.json"),
            "{\n"
            "  \"profiles\": {\n"
            "    \"default\": {\n"
            "      \"accessExpiresAt\": 1735689600000,\n"
            "      \"accessToken\": \"at-\\\"quoted\\\"\",\n"
            "      \"apiUrl\": \"https://api.orvanta.example\",\n"
            "      \"refreshToken\": \"rt-1\",\n"
            "      \"sessionId\": \"cli_1\",\n"
            "      \"user\": {\n"
            "        \"email\": \"zoë@example.com\",\n"
            "        \"id\": \"u_1\"\n"
            "      }\n"
            "    }\n"
            "  },\n"
            "  \"store\": \"file\"\n"
            "}");
  EXPECT_EQ(mode_of(tmp.path() / "data" / "agent-auth"), 0700u);
  EXPECT_EQ(mode_of(dir(kSession)), 0700u);
  EXPECT_EQ(mode_of(dir(kSession) / "credentials.json"), 0600u);
  // Nothing but the file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir(kSession)), fs::directory_iterator()), 1);

  auto back = agent_auth_read(dir(kSession));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(credentials_json(*back), credentials_json(sample()));
}

TEST_F(AgentAuth, TightensFoldersThatOthersCouldEnter) {
  open(kSession);
  fs::create_directories(dir(kSession));
  // fs::permissions sets the modes outright, so the starting point doesn't depend on the umask.
  fs::permissions(tmp.path() / "data" / "agent-auth", fs::perms(0755));
  fs::permissions(dir(kSession), fs::perms(0777));
  std::ofstream(dir(kSession) / "credentials.json") << "{}";
  fs::permissions(dir(kSession) / "credentials.json", fs::perms(0644));
  ASSERT_TRUE(agent_auth_set(rt, kSession, sample()));
  EXPECT_EQ(mode_of(tmp.path() / "data" / "agent-auth"), 0700u);
  EXPECT_EQ(mode_of(dir(kSession)), 0700u);
  EXPECT_EQ(mode_of(dir(kSession) / "credentials.json"), 0600u);
}

// agent_auth_set answers the credentials it replaced when their session_id differs from the new
// one, and null otherwise: cli_1 over cli_1 gives null, cli_2 over cli_1 gives the whole cli_1
// record while the file already holds cli_2.
TEST_F(AgentAuth, AnswersThePreviousSignInOnlyForAnotherBackendSession) {
  open(kSession);
  ASSERT_TRUE(agent_auth_set(rt, kSession, sample("cli_1")));
  auto same = agent_auth_set(rt, kSession, sample("cli_1"));
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->is_null());
  auto other = agent_auth_set(rt, kSession, sample("cli_2"));
  ASSERT_TRUE(other);
  // Straight from the record: declaration order.
  EXPECT_EQ(other->dump(),
            R"({"apiUrl":"https://api.orvanta.example","accessToken":"at-\"quoted\"","refreshToken":"rt-1",)"
            R"("accessExpiresAt":1735689600000,"user":{"id":"u_1","email":"zoë@example.com"},"sessionId":"cli_1"})");
  EXPECT_EQ(agent_auth_read(dir(kSession))->session_id, "cli_2");
}

// The text is valid JSON, but its profile has no user and agent_auth_read refuses it. Setting then
// acts as if there had been no earlier sign-in: it answers null and replaces the file.
TEST_F(AgentAuth, ReplacesAnUnreadableFileWithoutAnsweringIt) {
  open(kSession);
  leave(kSession, R"({"profiles":{"default":{"apiUrl":"https://a","accessToken":"a","refreshToken":"r",)"
                  R"("accessExpiresAt":1,"sessionId":"cli_0"}},"store":"file"})");
  EXPECT_FALSE(agent_auth_read(dir(kSession)));
  auto r = agent_auth_set(rt, kSession, sample());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(agent_auth_read(dir(kSession))->session_id, "cli_1");
}

// The last expectation covers all the refusals at once: the agent-auth folder doesn't exist at the
// end, so the checks come before the first folder is made.
TEST_F(AgentAuth, RefusesBadCredentialsAndClosedSessionsWritingNothing) {
  open(kSession);
  struct Case {
    const char* what;
    void (*change)(Credentials&);
    const char* code;
    const char* message;
  };
  const char* kUrl = "The API URL must be http(s).";
  const char* kPlain = "The API URL must use https unless it points at this computer.";
  const char* kIncomplete = "The credentials are incomplete.";
  // The host has to be judged as a whole. The look-alike merely begins with a loopback address,
  // the user-part case has one before the @ and the real host after it, and the last ends in 256,
  // above the 255 that an IPv4 part can hold. A comparison of prefixes would let them through.
  const Case cases[] = {
      {"only the prefix", [](Credentials& c) { c.api_url = "https://"; }, "usage", kUrl},
      {"only http prefix", [](Credentials& c) { c.api_url = "http://"; }, "usage", kUrl},
      {"upper-case scheme", [](Credentials& c) { c.api_url = "HTTPS://api.example"; }, "usage", kUrl},
      {"other scheme", [](Credentials& c) { c.api_url = "ftp://api.example"; }, "usage", kUrl},
      {"plain http elsewhere", [](Credentials& c) { c.api_url = "http://api.example"; }, "usage", kPlain},
      {"plain http, one character", [](Credentials& c) { c.api_url = "http://a"; }, "usage", kPlain},
      {"plain http, private address", [](Credentials& c) { c.api_url = "http://10.0.0.1:8780"; }, "usage", kPlain},
      {"loopback look-alike", [](Credentials& c) { c.api_url = "http://127.0.0.1.evil.example/"; }, "usage", kPlain},
      {"user part hiding the host", [](Credentials& c) { c.api_url = "http://127.0.0.1@evil.example/"; }, "usage",
       kPlain},
      {"not an address", [](Credentials& c) { c.api_url = "http://127.0.0.256"; }, "usage", kPlain},
      {"long access token", [](Credentials& c) { c.access_token = std::string(4097, 'a'); }, "usage", kIncomplete},
      {"empty refresh token", [](Credentials& c) { c.refresh_token.clear(); }, "usage", kIncomplete},
      {"empty backend session", [](Credentials& c) { c.session_id.clear(); }, "usage", kIncomplete},
      {"empty user id", [](Credentials& c) { c.user.id.clear(); }, "usage", kIncomplete},
  };
  for (const auto& c : cases) {
    auto creds = sample();
    c.change(creds);
    auto r = agent_auth_set(rt, kSession, creds);
    ASSERT_FALSE(r) << c.what;
    EXPECT_STREQ(r.error().code, c.code) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
  }
  auto closed = agent_auth_set(rt, kOther, sample());
  ASSERT_FALSE(closed);
  EXPECT_STREQ(closed.error().code, "not_open");
  EXPECT_EQ(closed.error().message, "This session isn't open.");
  EXPECT_FALSE(fs::exists(tmp.path() / "data" / "agent-auth"));
}

// The other side of the refusal table: an access token of 4096 characters passes where 4097 fails,
// and an empty email passes where an empty user id fails.
TEST_F(AgentAuth, AcceptsTheEdgesOfWhatIsAllowed) {
  open(kSession);
  const char* urls[] = {"https://a", "http://127.0.0.1:8780", "http://localhost/api", "http://[::1]:9/",
                        "http://127.1.2.3"};
  for (const char* url : urls) {
    auto c = sample();
    c.api_url = url;
    EXPECT_TRUE(agent_auth_set(rt, kSession, c)) << url;
  }
  auto c = sample();
  c.access_token = std::string(4096, 'a');
  c.user.email.clear();
  EXPECT_TRUE(agent_auth_set(rt, kSession, c));
}

TEST_F(AgentAuth, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  open(kSession);
  // A folder where the file should be: the rename over it fails.
  fs::create_directories(dir(kSession) / "credentials.json");
  // Session and credentials are good, so the write gets as far as the rename, which can't put a
  // file over a folder. The count of 1 below is that blocking folder alone: the temporary file is
  // gone.
  auto r = agent_auth_set(rt, kSession, sample());
  ASSERT_FALSE(r);
  EXPECT_STREQ(r.error().code, "io");
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir(kSession)), fs::directory_iterator()), 1);

  // The sign-in folder can't be made.
  fs::remove_all(tmp.path() / "data" / "agent-auth");
  std::ofstream(tmp.path() / "data" / "agent-auth") << "a file";
  auto blocked = agent_auth_set(rt, kSession, sample());
  ASSERT_FALSE(blocked);
  EXPECT_STREQ(blocked.error().code, "io");
}

// The flag lives on the OpenSession object, not with the session id. Opening the same id again
// makes a new object, whose flag stays down until a write succeeds in that opening.
TEST_F(AgentAuth, TheFlagBelongsToOneOpening) {
  auto first = open(kSession);
  ASSERT_TRUE(agent_auth_set(rt, kSession, sample()));
  EXPECT_TRUE(first->agent_auth.load());
  close(kSession);
  auto again = open(kSession);
  EXPECT_FALSE(again->agent_auth.load());
  // A refused write leaves the flag as it was.
  auto bad = sample();
  bad.refresh_token.clear();
  EXPECT_FALSE(agent_auth_set(rt, kSession, bad));
  EXPECT_FALSE(again->agent_auth.load());
}

// agent_auth_forget answers true when no sign-in is left for the session, even if there was none
// to begin with, and false when it kept a file that belongs to another backend session than the
// one named.
TEST_F(AgentAuth, ForgetRemovesOnlyWhatTheCallerRevoked) {
  for (const char* bad : {"S0123456789ab", "s0123456789AB", "s0123", "s0123456789abc", "../s0123456789", ""}) {
    auto r = agent_auth_forget(rt, bad, "cli_1");
    ASSERT_FALSE(r) << bad;
    EXPECT_STREQ(r.error().code, "usage");
    EXPECT_EQ(r.error().message, "Not a session id.");
  }
  auto missing = agent_auth_forget(rt, kSession, "cli_1");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(*missing);

  leave(kSession, agent_auth_file_text(sample("cli_2")));
  auto kept = agent_auth_forget(rt, kSession, "cli_1");
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  EXPECT_TRUE(fs::exists(dir(kSession) / "credentials.json"));

  auto gone = agent_auth_forget(rt, kSession, "cli_2");
  ASSERT_TRUE(gone);
  EXPECT_TRUE(*gone);
  EXPECT_FALSE(fs::exists(dir(kSession)));

  // A file that can't be read can't be matched to a backend session, so it goes whatever id the
  // caller gives.
  leave(kOther, "not json");
  auto unreadable = agent_auth_forget(rt, kOther, "cli_9");
  ASSERT_TRUE(unreadable);
  EXPECT_TRUE(*unreadable);
  EXPECT_FALSE(fs::exists(dir(kOther)));
}

// The scan sorts what it finds under agent-auth: readable sign-ins of closed sessions are listed
// and kept, open sessions are skipped, unreadable entries under a session name are removed, and
// other names stay.
TEST_F(AgentAuth, LeftoversListClosedSessionsAndClearOutUnreadableOnes) {
  auto none = agent_auth_leftovers(rt);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, Json::array());

  leave("s111111111111", agent_auth_file_text(sample("cli_a")));
  leave("s222222222222", agent_auth_file_text(sample("cli_b")));              // open: skipped
  leave("s333333333333", R"({"profiles":{"default":null},"store":"file"})");  // unreadable: removed
  leave("s444444444444", "{\"profiles\":{}, \"profiles\":{}}");               // duplicate key: removed
  for (const char* odd : {"S111111111111", "s11111111111A", "s1111", "notes"})
    leave(odd, agent_auth_file_text(sample()));  // not session folders: left alone
  std::ofstream(dir("s111111111111") / "credentials.json.0123456789ab.tmp") << "{";
  open("s222222222222");
  // Entries that aren't readable sign-in folders don't stop the scan: a plain file and a dangling
  // link under session names go, a name that isn't UTF-8 stays, and the folders after them are listed.
  std::ofstream(dir("s555555555555")) << "x";
  fs::create_symlink(dir("nowhere"), dir("s666666666666"));
  // The byte has its own literal because a hexadecimal escape would swallow the digits after it.
  // The name is 13 bytes long, like a session id, and 0xff can't occur in UTF-8.
  const std::string not_utf8 = std::string("s") + "\xff" + "11111111111";
  fs::create_directories(dir(not_utf8));
  leave("s777777777777", agent_auth_file_text(sample("cli_c")));

  auto r = agent_auth_leftovers(rt);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  std::map<std::string, std::string> listed;
  for (const auto& e : *r) listed[e["sessionId"]] = e["credentials"]["sessionId"];
  EXPECT_EQ(listed, (std::map<std::string, std::string>{{"s111111111111", "cli_a"}, {"s777777777777", "cli_c"}}));
  // These 35 characters end at the first digit of accessExpiresAt. They show sorted keys, unlike
  // the declaration order that agent_auth_set answers in.
  EXPECT_EQ((*r)[0].dump().substr(0, 35), R"({"credentials":{"accessExpiresAt":1)");
  // symlink_status looks at the link itself. A plain exists on the path would follow the dangling
  // link and say false even if it were still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir("s555555555555"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir("s666666666666"))));
  EXPECT_TRUE(fs::exists(dir(not_utf8)));

  EXPECT_TRUE(fs::exists(dir("s111111111111")));
  EXPECT_TRUE(fs::exists(dir("s222222222222")));
  EXPECT_FALSE(fs::exists(dir("s333333333333")));
  EXPECT_FALSE(fs::exists(dir("s444444444444")));
  for (const char* odd : {"S111111111111", "s11111111111A", "s1111", "notes"}) EXPECT_TRUE(fs::exists(dir(odd)));
}

}  // namespace
}  // namespace orvanta
