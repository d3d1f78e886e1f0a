// The password hasher's bounds: past its queue, or its wait for a worker, a hash is refused
// "busy" with a wait to suggest, at once; hashes that run are right.
#include <gmock/gmock.h>

#include <thread>

#include "crypto.h"

namespace orvanta::backend {
namespace {

TEST(PasswordHasher, RefusesPastItsQueueAndItsWaitWithARetryTime) {
  struct Case {
    const char* what;
    HashLimits limits;
    int parallel;
    int at_least_busy;
  };
  const Case cases[] = {
      // One runs, one waits, the rest find the queue full.
      {"queue of one", {1, 1, std::chrono::seconds(30)}, 6, 4},
      // A long queue, but no waiting past 50 ms, less than one hash: the first runs, and
      // those that wait behind it are refused when their wait ends.
      {"wait of 50 ms", {1, 64, std::chrono::milliseconds(50)}, 6, 4},
  };
  PasswordHasher checker;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PasswordHasher hasher(c.limits);
    EXPECT_EQ(hasher.worker_count(), 1u);
    std::vector<Result<std::string>> results(static_cast<std::size_t>(c.parallel));
    std::vector<std::thread> threads;
    for (int i = 0; i < c.parallel; ++i)
      threads.emplace_back(
          [&, i] { results[static_cast<std::size_t>(i)] = hasher.hash("password " + std::to_string(i)); });
    for (auto& t : threads) t.join();
    int busy = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
      const auto& r = results[i];
      if (r) {
        EXPECT_THAT(checker.verify("password " + std::to_string(i), *r), ::testing::Optional(true));
        EXPECT_THAT(checker.verify("password x", *r), ::testing::Optional(false));
        continue;
      }
      ++busy;
      EXPECT_STREQ(r.error().code, "busy");
      ASSERT_TRUE(r.error().details);
      EXPECT_GE((*r.error().details)["retryAfter"].get<int>(), 1);
    }
    EXPECT_GE(busy, c.at_least_busy);
    EXPECT_LT(busy, c.parallel);
  }
}

TEST(PasswordHasher, MalformedStoredHashesNeverMatch) {
  PasswordHasher hasher;
  auto good = hasher.hash("right password");
  ASSERT_TRUE(good);
  for (std::string stored :
       {std::string(""), std::string("scrypt$14$8$2$abc"), std::string("bcrypt$x"), *good + "x",
        std::string("scrypt$20$32$16$") + good->substr(good->rfind('$', good->rfind('$') - 1) + 1)}) {
    SCOPED_TRACE(stored);
    auto r = hasher.verify("right password", stored);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  EXPECT_THAT(hasher.verify("right password", *good), ::testing::Optional(true));
  EXPECT_TRUE(hasher.dummy_verify("anything"));
}

}  // namespace
}  // namespace orvanta::backend
