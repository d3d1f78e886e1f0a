// The service under parallel load over real sockets: password hashing stays bounded in memory
// and gives it back, the failed sign-in limit holds however the attempts arrive, and
// registrations are limited per address.
#include <gmock/gmock.h>

#include <fstream>
#include <map>
#include <thread>

#include "harness.h"

namespace orvanta::backend::test {
namespace {

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS").
long status_kb(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Runs `one(i)` for i in [0, n) on n threads started together.
std::vector<Answer> in_parallel(int n, const std::function<Answer(int)>& one) {
  std::vector<Answer> out(static_cast<std::size_t>(n));
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      out[static_cast<std::size_t>(i)] = one(i);
    });
  go = true;
  for (auto& t : threads) t.join();
  return out;
}

std::string source_address(int i) { return "127.0.0." + std::to_string(2 + i); }

TEST(BackendLoad, ParallelRegistrationsHashWithinBoundedMemoryAndGiveItBack) {
  Backend b;
  long before_kb = status_kb(b.process_id(), "VmRSS");
  ASSERT_GT(before_kb, 0);
  // 200 registrations at once, 10 from each of 20 addresses (the per-address limit).
  auto answers = in_parallel(200, [&](int i) {
    std::string body =
        Json{{"email", "burst" + std::to_string(i) + "@example.com"}, {"password", "burst password"}}.dump();
    return call_from(source_address(i % 20), b.listen_port(), "POST", "/auth/native/register", body);
  });
  std::map<long, int> counts;
  for (const auto& a : answers) {
    ++counts[a.status];
    // Each is made, or refused as busy with a wait (by the hashers, or by the server past its
    // connection limit): never dropped, never a failure.
    if (a.status == 503) {
      EXPECT_TRUE(a.header("Retry-After")) << a.raw;
      if (a.body.is_object()) {
        EXPECT_EQ(a.error(), "service_busy") << a.raw;
      }
    } else {
      EXPECT_EQ(a.status, 201) << a.raw;
    }
  }
  EXPECT_GT(counts[201], 0);
  long peak_kb = status_kb(b.process_id(), "VmHWM");
  EXPECT_LT(peak_kb, 400 * 1024) << "peak " << peak_kb / 1024 << " MB";
  // Once the burst is over the hashing memory goes back.
  long after_kb = 0;
  EXPECT_TRUE(eventually([&] {
    after_kb = status_kb(b.process_id(), "VmRSS");
    return after_kb < before_kb + 48 * 1024;
  })) << "before "
      << before_kb / 1024 << " MB, peak " << peak_kb / 1024 << " MB, after " << after_kb / 1024 << " MB";
  // The accounts made sign in.
  for (int i = 0; i < 200; ++i) {
    if (answers[static_cast<std::size_t>(i)].status != 201) continue;
    EXPECT_NO_THROW(b.sign_in("burst" + std::to_string(i) + "@example.com", "burst password"));
    break;
  }
}

TEST(BackendLoad, ParallelWrongPasswordsForOneEmailCheckAtMostFive) {
  Backend b;
  b.sign_up("target@example.com", "right password");
  for (const char* email : {"target@example.com", "nobody@example.com"}) {
    SCOPED_TRACE(email);
    auto answers = in_parallel(60, [&](int) {
      return b.call("POST", "/auth/native/password", Json{{"email", email}, {"password", "wrong password"}});
    });
    int unauthorized = 0, limited = 0;
    for (const auto& a : answers) {
      if (a.status == 401) ++unauthorized;
      if (a.status == 429) {
        ++limited;
        EXPECT_TRUE(a.header("Retry-After"));
      }
    }
    EXPECT_EQ(unauthorized, 5);
    EXPECT_EQ(limited, 55);
  }
  // The right password waits too until the window passes.
  EXPECT_EQ(
      b.call("POST", "/auth/native/password", Json{{"email", "target@example.com"}, {"password", "right password"}})
          .status,
      429);
}

TEST(BackendLoad, RightPasswordsInParallelGiveTheirAttemptsBack) {
  Backend b;
  b.sign_up("many@example.com", "right password");
  // As many right sign-ins at once as the failure limit (each holds a place while it hashes):
  // all pass, and none stays counted as a failure.
  auto answers = in_parallel(5, [&](int) {
    return b.call("POST", "/auth/native/password", Json{{"email", "many@example.com"}, {"password", "right password"}});
  });
  for (const auto& a : answers) EXPECT_EQ(a.status, 200) << a.raw;
  // Five failures are still allowed afterwards.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(
        b.call("POST", "/auth/native/password", Json{{"email", "many@example.com"}, {"password", "wrong one"}}).status,
        401);
}

TEST(BackendLoad, RegistrationsAreLimitedPerAddress) {
  Backend b;
  auto answers = in_parallel(14, [&](int i) {
    std::string body = Json{{"email", "r" + std::to_string(i) + "@example.com"}, {"password", "some password"}}.dump();
    return call_from("127.0.0.9", b.listen_port(), "POST", "/auth/native/register", body);
  });
  int made = 0, limited = 0;
  for (const auto& a : answers) {
    if (a.status == 201) ++made;
    if (a.status == 429) {
      ++limited;
      EXPECT_EQ(a.error(), "rate_limited");
      auto wait = std::stol(a.header("Retry-After").value_or("0"));
      EXPECT_GT(wait, 0);
      EXPECT_LE(wait, 3600);
    }
  }
  EXPECT_EQ(made, 10);
  EXPECT_EQ(limited, 4);
  // Another address is not held up; refused shapes (taken address, weak password) count nothing.
  auto other = call_from("127.0.0.10", b.listen_port(), "POST", "/auth/native/register",
                         Json{{"email", "other@example.com"}, {"password", "some password"}}.dump());
  EXPECT_EQ(other.status, 201) << other.raw;
  for (int i = 0; i < 12; ++i) {
    auto taken = call_from("127.0.0.10", b.listen_port(), "POST", "/auth/native/register",
                           Json{{"email", "other@example.com"}, {"password", "some password"}}.dump());
    EXPECT_EQ(taken.status, 409);
  }
}

}  // namespace
}  // namespace orvanta::backend::test
