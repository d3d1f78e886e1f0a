#include "base/thread_group.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A gate the test opens; threads wait on it, never longer than the deadline.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mu);
      opened = true;
    }
    cv.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return opened; });
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  bool opened = false;
};

// Counts arrivals; the test waits until so many have come.
class Arrivals {
 public:
  void arrive() {
    {
      std::lock_guard lock(mu);
      ++count;
    }
    cv.notify_all();
  }
  bool wait_for_count(int n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return count >= n; });
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
};

TEST(ThreadGroup, RefusesPastItsCapAndCountsOnlyLiveThreads) {
  ThreadGroup group("the test's workers", 2);
  Gate gate;
  Arrivals started, ended;
  auto body = [&] {
    started.arrive();
    gate.wait();
    ended.arrive();
  };
  ASSERT_TRUE(group.spawn("one", body));
  ASSERT_TRUE(group.spawn("two", body));
  ASSERT_TRUE(started.wait_for_count(2));

  bool ran = false;
  auto refused = group.spawn("three", [&] { ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_STREQ(refused.error().code, "thread_limit");
  EXPECT_EQ(refused.error().message,
            "orvanta already runs 2 threads for the test's workers, its limit; try again once one has finished.");
  EXPECT_EQ(group.live(), 2u);

  // Once they have ended the cap is free again: the ended ones are reaped, not counted.
  gate.open();
  ASSERT_TRUE(ended.wait_for_count(2));
  ASSERT_TRUE(group.join_until(Clock::now() + 20s));
  EXPECT_EQ(group.live(), 0u);
  for (int round = 0; round < 5; ++round) {
    Arrivals done;
    ASSERT_TRUE(group.spawn("again", [&] { done.arrive(); }));
    ASSERT_TRUE(group.spawn("again", [&] { done.arrive(); }));
    ASSERT_TRUE(done.wait_for_count(2));
    ASSERT_TRUE(group.join_until(Clock::now() + 20s));
  }
  EXPECT_FALSE(ran);
}

TEST(ThreadGroup, EndedThreadsAreReapedWhenAnotherStarts) {
  // Many short threads through a cap of one: each start joins the one before, whose body has
  // returned, so the cap never refuses once the last thread said it was done.
  ThreadGroup group("the test's reaping", 1);
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) {
    Gate returned;
    ASSERT_TRUE(group.spawn("short", [&] {
      ++ran;
      returned.open();
    })) << i;
    ASSERT_TRUE(returned.wait());
    // The body has returned but the thread may not have counted itself ended yet: wait until
    // it has, as an owner would.
    ASSERT_TRUE(group.join_until(Clock::now() + 20s));
  }
  EXPECT_EQ(ran, 50);
  EXPECT_EQ(group.live(), 0u);
}

TEST(ThreadGroup, RefusesOnceClosedAndStillJoinsWhatRuns) {
  ThreadGroup group("the test's closing", 4);
  Gate gate;
  Arrivals started;
  std::atomic<bool> finished{false};
  ASSERT_TRUE(group.spawn("runner", [&] {
    started.arrive();
    gate.wait();
    finished = true;
  }));
  ASSERT_TRUE(started.wait_for_count(1));
  group.close();
  EXPECT_TRUE(group.closed());
  auto refused = group.spawn("late", [] {});
  ASSERT_FALSE(refused);
  EXPECT_STREQ(refused.error().code, "shutting_down");
  EXPECT_EQ(refused.error().message, "orvanta is shutting down; no new thread is started for the test's closing.");
  gate.open();
  ASSERT_TRUE(group.join_until(Clock::now() + 20s));
  EXPECT_TRUE(finished);
}

TEST(ThreadGroup, JoinWithADeadlineNamesTheThreadsThatMissItAndKeepsThem) {
  ThreadGroup group("the test's slow ones", 4);
  Gate gate;
  Arrivals started;
  std::atomic<bool> finished{false};
  ASSERT_TRUE(group.spawn("slow", [&] {
    started.arrive();
    gate.wait();
    finished = true;
  }));
  ASSERT_TRUE(started.wait_for_count(1));

  // A deadline already past: nothing waits, the slow one is named and stays in the group.
  auto missed = group.join_until(Clock::now());
  ASSERT_FALSE(missed);
  EXPECT_STREQ(missed.error().code, "thread_stuck");
  EXPECT_EQ(missed.error().message,
            "1 thread of the test's slow ones (“slow”) didn’t end in time; orvanta keeps them and joins them when it "
            "exits.");
  EXPECT_EQ(group.live_names(), std::vector<std::string>{"slow"});

  gate.open();
  ASSERT_TRUE(group.join_until(Clock::now() + 20s));
  EXPECT_TRUE(finished);
  EXPECT_TRUE(group.live_names().empty());
}

TEST(ThreadGroup, AGroupThatGoesWithAThreadStillRunningHandsItToTheProcess) {
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Arrivals>();
  auto ended = std::make_shared<Arrivals>();
  thread_group_reap_late();
  const std::size_t before = thread_group_reap_late();
  {
    ThreadGroup group("the test's stuck one", 1, 0ms);
    ASSERT_TRUE(group.spawn("stuck", [gate, started, ended] {
      started->arrive();
      gate->wait();
      ended->arrive();
    }));
    ASSERT_TRUE(started->wait_for_count(1));
  }  // missed its deadline: reported and handed over, not detached
  EXPECT_EQ(thread_group_reap_late(), before + 1);
  gate->open();
  ASSERT_TRUE(ended->wait_for_count(1));
  // Its body has returned; the process joins it on its next reaping.
  bool reaped = false;
  for (auto until = Clock::now() + 20s; !reaped && Clock::now() < until;) reaped = thread_group_reap_late() == before;
  EXPECT_TRUE(reaped);
}

TEST(ThreadGroup, AGroupEndedOnItsOwnThreadHandsThatThreadOver) {
  // The owner of a group may go on one of the group's threads (it held the last reference).
  auto holder = std::make_shared<std::unique_ptr<ThreadGroup>>(std::make_unique<ThreadGroup>("the test's owner", 2));
  Gate done;
  std::atomic<bool> member_seen{false};
  ASSERT_TRUE((*holder)->spawn("last holder", [holder, &done, &member_seen] {
    member_seen = (*holder)->on_member();
    holder->reset();  // ends the group here: it can't join this thread, and doesn't hang
    done.open();
  }));
  holder.reset();
  ASSERT_TRUE(done.wait());
  EXPECT_TRUE(member_seen);
  bool reaped = false;
  for (auto until = Clock::now() + 20s; !reaped && Clock::now() < until;) reaped = thread_group_reap_late() == 0;
  EXPECT_TRUE(reaped);
}

TEST(ThreadGroup, StopTokensAndJoinFromAMemberThread) {
  ThreadGroup group("the test's stoppable", 4);
  Arrivals started;
  std::atomic<int> stopped{0};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(group.spawn("waiter", [&](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any cv;
      started.arrive();
      std::unique_lock lock(mu);
      if (cv.wait_for(lock, stop, 20s, [] { return false; }) || stop.stop_requested()) ++stopped;
    }));
  ASSERT_TRUE(started.wait_for_count(3));
  // A member that joins its own group waits for the others, not for itself.
  Gate joined;
  Status from_member = fail("internal", "not run");
  ASSERT_TRUE(group.spawn("joiner", [&] {
    from_member = group.join_until(Clock::now() + 20s);
    joined.open();
  }));
  group.request_stop();
  ASSERT_TRUE(joined.wait());
  EXPECT_TRUE(from_member) << from_member.error().message;
  EXPECT_EQ(stopped, 3);
  ASSERT_TRUE(group.join_until(Clock::now() + 20s));
}

TEST(ThreadGroup, ThreadsCarryTheirNames) {
  ThreadGroup group("the test's names", 4);
  Gate gate;
  Arrivals started;
  std::string group_name, os_name;
  ASSERT_TRUE(group.spawn("a rather long thread name", [&] {
    group_name = thread_group_current_name();
    char buf[16] = {};
    ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
    os_name = buf;
    started.arrive();
    gate.wait();
  }));
  ASSERT_TRUE(group.spawn("second", [&] {
    started.arrive();
    gate.wait();
  }));
  ASSERT_TRUE(started.wait_for_count(2));
  EXPECT_EQ(group.live_names(), (std::vector<std::string>{"a rather long thread name", "second"}));
  EXPECT_EQ(group.name(), "the test's names");
  EXPECT_FALSE(group.on_member());
  EXPECT_EQ(thread_group_current_name(), "");
  gate.open();
  ASSERT_TRUE(group.join_until(Clock::now() + 20s));
  EXPECT_EQ(group_name, "the test's names: a rather long thread name");
  EXPECT_EQ(os_name, "a rather long t");
}

TEST(ThreadGroup, ABodyThatThrowsIsReportedAndCountsAsEnded) {
  ThreadGroup group("the test's throwers", 1);
  ASSERT_TRUE(group.spawn("thrower", [] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(group.join_until(Clock::now() + 20s));
  EXPECT_EQ(group.live(), 0u);
  ASSERT_TRUE(group.spawn("next", [] {}));
}

}  // namespace
}  // namespace orvanta
