// The window's event outbox: bounded by count and by bytes; past either, events are dropped
// (not queued) until the page catches up.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <thread>

#include "shell/window.h"
#include "shell/window_internal.h"

namespace orvanta::shell {
namespace {

// Runs the main loop until the outbox has been delivered (nothing queued), or the deadline.
bool drain(const std::shared_ptr<EventOutbox>& outbox) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {}
    std::lock_guard lock(outbox->mu);
    if (outbox->items.empty() && !outbox->scheduled) return true;
  }
  return false;
}

TEST(WindowOutbox, CapsByCountAndBytesAndTakesEventsAgainOnceDelivered) {
  ASSERT_TRUE(window_toolkit_init());
  struct Case {
    const char* what;
    std::size_t fits;          // events queued before the cap
    std::size_t payload_size;  // each
  };
  const Case cases[] = {
      {"count", kWindowOutboxEvents, 8},
      // Four events of a quarter of the byte cap less a little: the fifth would pass it.
      {"bytes", 4, kWindowOutboxBytes / 4 - 64},
  };
  for (const auto& c : cases) {
    auto outbox = std::make_shared<EventOutbox>();  // no page: delivery just empties it
    std::string payload(c.payload_size, 'x');
    // Posted from another thread while the main loop doesn't run: the page is "behind".
    std::thread poster([&] {
      for (std::size_t i = 0; i < c.fits; ++i) window_post_event(outbox, "e", payload);
      for (int i = 0; i < 3; ++i) window_post_event(outbox, "late", payload);
    });
    poster.join();
    {
      std::lock_guard lock(outbox->mu);
      EXPECT_EQ(outbox->items.size(), c.fits) << c.what;
      EXPECT_EQ(outbox->dropped, 3u) << c.what;
      EXPECT_LE(outbox->bytes, kWindowOutboxBytes) << c.what;
      ASSERT_FALSE(outbox->items.empty()) << c.what;
      EXPECT_EQ(outbox->items.back().first, "e") << c.what;
    }
    ASSERT_TRUE(drain(outbox)) << c.what;
    {
      std::lock_guard lock(outbox->mu);
      EXPECT_EQ(outbox->dropped, 0u) << c.what;  // counted once, at the delivery
      EXPECT_EQ(outbox->bytes, 0u) << c.what;
    }
    // Caught up: the next event is queued again.
    std::thread([&] { window_post_event(outbox, "again", "1"); }).join();
    {
      std::lock_guard lock(outbox->mu);
      ASSERT_EQ(outbox->items.size(), 1u) << c.what;
      EXPECT_EQ(outbox->items.front().first, "again") << c.what;
    }
    ASSERT_TRUE(drain(outbox)) << c.what;
  }
}

}  // namespace
}  // namespace orvanta::shell
