/*
 * Checks how a failed task is put into words and how those words reach the caller. Some tests call
 * task_failure_text directly; the others run jobs on a TaskRuntime and read the text handed to the
 * second callback of spawn_blocking. Promises carry results out of the jobs, and waiting for a
 * failure text is limited to 30 seconds so that a lost callback fails the test instead of hanging
 * it. After shutdown(), spawn_blocking reports a cancellation through that callback and spawn
 * returns an error.
 */
#include "app/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace orvanta {
namespace {

using namespace std::chrono_literals;

TEST(TaskFailureText, ThreeForms) {
  std::string boom = "boom";
  EXPECT_EQ(task_failure_text(7, &boom, false), "task 7 panicked with message \"boom\"");
  EXPECT_EQ(task_failure_text(12, nullptr, false), "task 12 panicked");
  // The cancelled flag wins over a message: "boom" is passed here, yet it must not show up in the
  // text.
  EXPECT_EQ(task_failure_text(3, &boom, true), "task 3 was cancelled");
  EXPECT_EQ(task_failure_text(3, nullptr, true), "task 3 was cancelled");
}

TEST(TaskFailureText, MessageIsAQuotedLiteral) {
  struct Case {
    std::string message, literal;
  } cases[] = {
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\x", "\"C:\\\\x\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {std::string("nul\0", 4), "\"nul\\u{0}\""},
      {"esc\x1b", "\"esc\\u{1b}\""},
      {"del\x7f", "\"del\\u{7f}\""},
      {"nel\xc2\x85", "\"nel\\u{85}\""},  // C1 controls are control characters too
      {"caf\xc3\xa9 \xe2\x80\x99", "\"caf\xc3\xa9 \xe2\x80\x99\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(task_failure_text(1, &c.message, false), "task 1 panicked with message " + c.literal);
}

TEST(TaskRuntime, BlockingJobFailuresBecomeTaskTexts) {
  TaskRuntime rt;
  std::promise<std::string> text;
  rt.spawn_blocking([] { throw std::runtime_error("disk on fire"); },
                    [&](std::string t) { text.set_value(std::move(t)); });
  auto f = text.get_future();
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  std::string got = f.get();
  // The id isn't known in advance, so only the text around it is compared.
  EXPECT_TRUE(got.starts_with("task ")) << got;
  EXPECT_TRUE(got.ends_with(" panicked with message \"disk on fire\"")) << got;

  std::promise<std::string> silent;
  // An int isn't a std::exception and has no what() to quote, so the form without a message is
  // expected.
  rt.spawn_blocking([] { throw 42; }, [&](std::string t) { silent.set_value(std::move(t)); });
  auto g = silent.get_future();
  ASSERT_EQ(g.wait_for(30s), std::future_status::ready);
  std::string s = g.get();
  EXPECT_TRUE(s.starts_with("task ") && s.ends_with(" panicked") && s.find("message") == std::string::npos) << s;
  // Cut to the length of s, got would read the same "task N panicked" if both jobs shared an id.
  EXPECT_NE(s, got.substr(0, s.size()));  // each task has its own id

  std::promise<void> ok;
  bool failed_called = false;
  rt.spawn_blocking([&] { ok.set_value(); }, [&](std::string) { failed_called = true; });
  ok.get_future().wait();
  rt.shutdown();
  EXPECT_FALSE(failed_called);
}

TEST(TaskRuntime, AfterShutdownJobsAreCancelled) {
  TaskRuntime rt;
  rt.shutdown();
  std::string text;
  bool ran = false;
  // text and ran are plain locals read right after the call, so the cancellation callback has to
  // run before spawn_blocking returns.
  rt.spawn_blocking([&] { ran = true; }, [&](std::string t) { text = std::move(t); });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(text.starts_with("task ") && text.ends_with(" was cancelled")) << text;
  auto refused = rt.spawn([&] { ran = true; });
  // spawn takes no failure callback, so the refusal comes back as its return value.
  ASSERT_FALSE(refused);
  EXPECT_STREQ(refused.error().code, "shutting_down");
}

TEST(TaskRuntime, SpawnSwallowsExceptions) {
  TaskRuntime rt;
  std::promise<void> after;
  ASSERT_TRUE(rt.spawn([] { throw std::runtime_error("x"); }));
  // This second job shows that the runtime still runs work after an earlier job threw.
  ASSERT_TRUE(rt.spawn([&] { after.set_value(); }));
  EXPECT_EQ(after.get_future().wait_for(30s), std::future_status::ready);
  rt.shutdown();
}

}  // namespace
}  // namespace orvanta
