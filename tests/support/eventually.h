// Waiting in tests for something another thread or process does: a condition polled until it
// holds or a deadline passes, never a fixed sleep.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvanta::testing {

// Polls `done` every 10 ms until it holds or `limit` has passed; answers its last value. The
// default leaves room for a loaded machine; a test that expects nothing to happen passes a
// short limit of its own.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace orvanta::testing
