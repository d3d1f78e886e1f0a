#include "base/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "support/eventually.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPool, RunsEveryJobAndDrainsOnShutdown) {
  ThreadPool pool(0, 4);
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(pool.post([&] { ++ran; }));
  pool.shutdown();
  EXPECT_EQ(ran, 200);
  EXPECT_FALSE(pool.post([&] { ++ran; }));
  pool.shutdown();  // a second shutdown is harmless
  EXPECT_EQ(ran, 200);
}

TEST(ThreadPool, QueuedJobsDoNotWaitBehindBlockedOnes) {
  // Blocking work (a process, a network call) must not hold up later jobs while the pool may
  // still grow: here every job waits until all of them have started, which only works when
  // each gets a thread of its own, also when posts come faster than idle workers wake.
  ThreadPool pool(2, 64);
  constexpr int kJobs = 32;
  std::atomic<int> arrived{0};
  std::promise<void> all_here;
  auto gate = all_here.get_future().share();
  std::atomic<int> passed{0};
  int posted = 0;
  for (int round = 0; round < 3; ++round) {
    // Each round comes once the jobs before it have all started and block their workers.
    ASSERT_TRUE(testing::eventually([&] { return arrived == posted; }));
    for (int i = 0; i < kJobs / 3 + (round == 0 ? kJobs % 3 : 0); ++i, ++posted)
      ASSERT_TRUE(pool.post([&, gate] {
        if (++arrived == kJobs) all_here.set_value();
        if (gate.wait_for(20s) == std::future_status::ready) ++passed;
      }));
  }
  pool.shutdown();
  EXPECT_EQ(passed, kJobs);
}

TEST(ThreadPool, AFullQueueRefusesAtOnceWithAnError) {
  ThreadPool pool(1, 1, 1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> started;
  ASSERT_TRUE(pool.post([&, gate] {
    started.set_value();
    gate.wait();
  }));
  ASSERT_EQ(started.get_future().wait_for(20s), std::future_status::ready);
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.post([&] { ++ran; }));  // waits for the one worker
  auto refused = pool.post([&] { ++ran; });
  ASSERT_FALSE(refused);
  EXPECT_STREQ(refused.error().code, "busy");
  release.set_value();
  pool.shutdown();
  EXPECT_EQ(ran, 1);
  auto late = pool.post([&] { ++ran; });
  ASSERT_FALSE(late);
  EXPECT_STREQ(late.error().code, "shutting_down");
}

TEST(ThreadPool, CloseLetsQueuedJobsFinishAndWaitDoneSeesTheEnd) {
  ThreadPool pool(0, 2);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(pool.post([&, gate] {
      gate.wait();
      ++ran;
    }));
  pool.close();
  EXPECT_FALSE(pool.post([] {}));
  // Still blocked: not done by a short deadline.
  EXPECT_FALSE(pool.wait_done(std::chrono::steady_clock::now() + 50ms));
  release.set_value();
  EXPECT_TRUE(pool.wait_done(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(ran.load(), 4);
}

}  // namespace
}  // namespace orvanta
