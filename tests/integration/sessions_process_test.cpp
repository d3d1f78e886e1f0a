// Sessions through a real `orvanta --browser`: created, seen on disk, served on their own
// loopback port, closed, and closed again at the process's exit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include "base/error.h"
#include "integration/orvanta_process.h"
#include "support/raw_http.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::OrvantaProcess;
using testing::TempDir;

using Answer = testing::HttpAnswer;
using testing::connect_loopback;

// The tests read a status of 0 as "no server there", which is how they check that a port has been
// given up.
Answer request(int port, const std::string& method, const std::string& target, const std::vector<std::string>& headers,
               const std::string& body = {}) {
  return testing::http_raw(port, method, target, headers, body);
}

// A file that can't be opened gives an empty string and no error; parsing that then throws and
// fails the test. Binary mode keeps the bytes as they are for the exact comparisons.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every test gets a process and a data folder of its own. There is no TearDown: a process still
// running at the end is killed by the destructor of app, so an orderly exit happens only where a
// test calls terminate().
class SessionsProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<OrvantaProcess>(home.path());
    // When this fails, gtest doesn't run the test body, so the tests can use the port and the
    // token without checking again.
    ASSERT_TRUE(app->ready()) << app->stdout_line() << app->stderr_text();
    host = "Host: 127.0.0.1:" + std::to_string(app->port());
  }
  // Leaves the status to the caller, since several tests want a refusal.
  Answer call(const std::string& cmd, const Json& args) {
    return request(app->port(), "POST", "/ipc",
                   {host, "Authorization: Bearer " + app->token(), "Content-Type: application/json"},
                   Json{{"cmd", cmd}, {"args", args}}.dump());
  }
  // The process gets home as its XDG_DATA_HOME, so this is where it keeps its session folders.
  fs::path sessions() { return home.path() / "com.orvanta.app" / "sessions"; }

  TempDir home;
  std::unique_ptr<OrvantaProcess> app;
  std::string host;
};

// The values come back in the checks: p1 filters sessions_list, and Shoes is looked for in
// AGENTS.md.
const Json kProject = {{"id", "p1"}, {"name", "Acme"}, {"description", "Shoes"}};

// Follows one session through its life and compares three views of it at each stage: the answers
// of /ipc, the files in its folder and the session's own port.
TEST_F(SessionsProcess, CreateShowsOnDiskServesAndClosesItsPort) {
  // Listen to the events first.
  int events = connect_loopback(app->port());
  ASSERT_GE(events, 0);
  std::string sub = "GET /ipc/events?token=" + app->token() + " HTTP/1.1\r\n" + host + "\r\n\r\n";
  send(events, sub.data(), sub.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  // Waits for the stream's greeting before creating anything; otherwise the created event could go
  // out before the subscription counts, and the loop below would wait for it in vain.
  while (got.find(": connected") == std::string::npos) {
    ssize_t n = recv(events, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << got;
    got.append(buf, static_cast<size_t>(n));
  }

  auto created =
      call("session_create",
           Json{{"userId", "u1"}, {"project", kProject}, {"name", "Launch"}, {"apiUrl", "http://127.0.0.1:8780"}});
  ASSERT_EQ(created.status, 200) << created.body;
  Json snap = Json::parse(created.body);
  std::string id = snap["id"];
  std::string origin = snap["origin"];
  int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  // Compared byte for byte, so the order of the keys and the blank line that ends the event are
  // part of what is checked.
  std::string want = "event: session://session\ndata: {\"reason\":\"created\",\"sessionId\":\"" + id + "\"}\n\n";
  // Looks in what has already arrived before reading more, and keeps adding to `got`, so an event
  // split over two reads is still found.
  while (got.find(want) == std::string::npos) {
    ssize_t n = recv(events, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << got;
    got.append(buf, static_cast<size_t>(n));
  }
  close(events);

  // The folder and the record on disk.
  fs::path dir = sessions() / id;
  EXPECT_EQ(snap["dir"], dir.string());
  for (const char* p : {".orvanta/scrollback", ".orvanta/skills.json", "views", "work", "AGENTS.md", "CLAUDE.md"})
    EXPECT_TRUE(fs::exists(dir / p)) << p;
  std::string record = read_file(dir / ".orvanta" / "session.json");
  Json r = Json::parse(record);
  // rfind at position 0 is a test for a prefix. The raw text is checked because parsing would hide
  // the indentation, and the next line wants no newline at the end.
  EXPECT_EQ(record.rfind("{\n  \"version\": 1,\n  \"id\": \"" + id + "\",\n  \"ownerUserId\": \"u1\",", 0), 0u);
  EXPECT_NE(record.back(), '\n');
  EXPECT_EQ(r["state"], "open");
  EXPECT_EQ(r["name"], "Launch");
  EXPECT_NE(read_file(dir / "AGENTS.md").find("- **Description:** Shoes"), std::string::npos);

  // The session's own server answers with its rules.
  std::string session_host = "Host: 127.0.0.1:" + std::to_string(port);
  // This request has no token either, yet the answer is 405 and not 401: the method is judged
  // before the authorization.
  EXPECT_EQ(request(port, "GET", "/api/panel", {session_host}).status, 405);
  EXPECT_EQ(request(port, "POST", "/api/panel", {session_host, "Authorization: Bearer x"}, "{}").status, 401);
  // The right port under the name localhost is still refused; the Host has to be 127.0.0.1.
  EXPECT_EQ(request(port, "GET", "/", {"Host: localhost:" + std::to_string(port)}).status, 421);
  // Written straight into the folder, without telling the process, and served all the same.
  // viewBase is a full URL, so cutting off the origin's length leaves the path to ask for, to
  // which views/a.html is added.
  std::ofstream(dir / "views" / "a.html") << "<p>a</p>";
  auto file =
      request(port, "GET", snap["viewBase"].get<std::string>().substr(origin.size()) + "views/a.html", {session_host});
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "<p>a</p>");

  auto listed = call("sessions_list", Json{{"userId", "u1"}, {"projectId", "p1"}});
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(Json::parse(listed.body)["items"][0]["state"], "open");

  auto closed = call("session_close", Json{{"sessionId", id}});
  EXPECT_EQ(closed.status, 200);
  // A command with nothing to return answers with JSON null.
  EXPECT_EQ(closed.body, "null");
  EXPECT_EQ(request(port, "GET", "/", {session_host}).status, 0);  // nothing listens any more
  // Closing keeps the folder and the record and changes the state, so session_get below refuses a
  // session that still exists on disk.
  EXPECT_EQ(Json::parse(read_file(dir / ".orvanta" / "session.json"))["state"], "closed");
  auto get = call("session_get", Json{{"sessionId", id}});
  EXPECT_EQ(get.status, 400);
  EXPECT_EQ(Json::parse(get.body), (Json{{"code", "not_open"}, {"message", "This session isn't open."}}));
}

// Covers what must be refused without harm: arguments that can't be used, and a record on disk
// that can't be read as a session.
TEST_F(SessionsProcess, BadArgumentsAndDamagedRecords) {
  auto bad_url =
      call("session_create", Json{{"userId", "u1"}, {"project", kProject}, {"name", "n"}, {"apiUrl", "ftp://x"}});
  EXPECT_EQ(bad_url.status, 400);
  EXPECT_EQ(Json::parse(bad_url.body)["message"], "The API URL must be http(s).");
  auto no_project = call("session_create", Json{{"userId", "u1"}, {"name", "n"}, {"apiUrl", "https://x"}});
  EXPECT_EQ(no_project.status, 400);
  // A missing argument is answered with a plain JSON string, unlike the bad URL above, which gets
  // an object with a message.
  EXPECT_TRUE(Json::parse(no_project.body).is_string());

  // A damaged record is left out of the list, refused on open, and never rewritten.
  fs::path dir = sessions() / "s0123456789ab" / ".orvanta";
  fs::create_directories(dir);
  // The key appears twice, which Json::parse would accept, and the record has no id or owner.
  std::ofstream(dir / "session.json") << R"({"version":1,"version":1})";
  auto listed = call("sessions_list", Json{{"userId", "u1"}, {"projectId", "p1"}});
  // One damaged record doesn't make the whole list fail; the list is just empty.
  EXPECT_EQ(Json::parse(listed.body)["items"], Json::array());
  auto opened =
      call("session_open",
           Json{{"sessionId", "s0123456789ab"}, {"userId", "u1"}, {"project", kProject}, {"apiUrl", "https://x"}});
  EXPECT_EQ(Json::parse(opened.body)["message"], "This session is no longer on this computer.");
  auto renamed = call("session_rename", Json{{"sessionId", "s0123456789ab"}, {"userId", "u1"}, {"name", "x"}});
  EXPECT_EQ(Json::parse(renamed.body)["code"], "not_found");
  // Checked last, after listing, opening and renaming have each had a chance to touch the file.
  EXPECT_EQ(read_file(dir / "session.json"), R"({"version":1,"version":1})");
}

TEST_F(SessionsProcess, ExitClosesOpenSessions) {
  auto created = call("session_create",
                      Json{{"userId", "u1"}, {"project", kProject}, {"name", "n"}, {"apiUrl", "https://api.example"}});
  ASSERT_EQ(created.status, 200) << created.body;
  // The id and the port have to be taken now, since the process can't be asked once it has ended.
  Json snap = Json::parse(created.body);
  std::string id = snap["id"];
  std::string origin = snap["origin"];
  int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  auto code = app->terminate();
  // No value means the process was still running after terminate()'s ten seconds.
  ASSERT_TRUE(code.has_value());
  // A process that simply died of SIGTERM would give 128 + 15 = 143, so 0 shows that it handled
  // the signal and exited by itself.
  EXPECT_EQ(*code, 0);
  // Nothing ran in it, so the exit records it closed, and its server is gone with the process.
  EXPECT_EQ(Json::parse(read_file(sessions() / id / ".orvanta" / "session.json"))["state"], "closed");
  EXPECT_EQ(request(port, "GET", "/", {}).status, 0);
}

}  // namespace
}  // namespace orvanta
