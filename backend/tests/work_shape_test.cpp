// Requests whose time must not tell whether an account exists do the same work either way,
// counted step by step (database reads and writes, hashes, mail) on the service itself.
#include <gmock/gmock.h>

#include <filesystem>

#include "harness.h"
#include "identity.h"
#include "service.h"
#include "work_count.h"

namespace orvanta::backend::test {
namespace {

class WorkShape : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvanta-backend-shape-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    dir = tmpl;
    auto db = Database::open(dir / "backend.sqlite3");
    ASSERT_TRUE(db) << app_error_log_text(db.error());
    service = std::make_unique<Service>(std::move(*db), dir, stand_in_provider(), nullptr);
    service->listen_names("127.0.0.1", 8780);
    ASSERT_EQ(post("/auth/native/register", Json{{"email", "known@example.com"}, {"password", "right password"}}).first,
              201u);
  }
  void TearDown() override {
    service.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The status and the work of one request.
  std::pair<unsigned, WorkCount> post(const std::string& path, const Json& body) {
    net::Request req{
        "POST", path, {{"Host", "127.0.0.1:8780"}, {"Content-Type", "application/json"}}, body.dump(), "127.0.0.1"};
    WorkCount count;
    net::Response res;
    {
      WorkCounting counting(count);
      res = service->handle(req);
    }
    last_body = res.body;
    return {res.status, count};
  }

  std::filesystem::path dir;
  std::unique_ptr<Service> service;
  std::string last_body;
};

void expect_same(const WorkCount& a, const WorkCount& b) {
  EXPECT_EQ(a.db_reads, b.db_reads);
  EXPECT_EQ(a.db_writes, b.db_writes);
  EXPECT_EQ(a.hashes, b.hashes);
  EXPECT_EQ(a.mails, b.mails);
}

TEST_F(WorkShape, ForgotPasswordWorksTheSameForKnownAndUnknownAddresses) {
  auto [known_status, known] = post("/auth/native/forgot-password", Json{{"email", "KNOWN@example.com"}});
  std::string known_body = last_body;
  auto [unknown_status, unknown] = post("/auth/native/forgot-password", Json{{"email", "unknown@example.com"}});
  EXPECT_EQ(known_status, 200u);
  EXPECT_EQ(unknown_status, 200u);
  EXPECT_EQ(known_body, last_body);
  expect_same(known, unknown);
  // Both paths did the whole work: a look-up, a write and a message handed over.
  EXPECT_EQ(known.db_reads, 1);
  EXPECT_EQ(known.db_writes, 1);
  EXPECT_EQ(known.mails, 1);
}

TEST_F(WorkShape, SignInHashesTheSameForWrongPasswordsAndUnknownAccounts) {
  auto [wrong_status, wrong] =
      post("/auth/native/password", Json{{"email", "known@example.com"}, {"password", "nope nope"}});
  auto [unknown_status, unknown] =
      post("/auth/native/password", Json{{"email", "unknown@example.com"}, {"password", "nope nope"}});
  EXPECT_EQ(wrong_status, 401u);
  EXPECT_EQ(unknown_status, 401u);
  expect_same(wrong, unknown);
  EXPECT_EQ(wrong.hashes, 1);
}

}  // namespace
}  // namespace orvanta::backend::test
