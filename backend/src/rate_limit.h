// Counting limits kept in memory: at most `limit` events per key within a sliding window.
// Used for failed sign-ins per e-mail, registrations per address, code look-ups and agent
// sign-ins per account.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvanta::backend {

class RateLimiter {
  using Clock = std::chrono::steady_clock;

 public:
  // One counted event, which its holder may give back.
  struct Ticket {
    std::string key;
    Clock::time_point at;
  };

  // Counts one event when allowed; otherwise answers the wait in seconds and counts nothing.
  std::uint64_t take(const std::string& key, std::size_t limit, std::chrono::milliseconds window);
  // As `take`, but the event can be given back (an attempt that turned out not to count). Taken
  // before slow work, so parallel requests can't all pass the check before any is counted.
  std::expected<Ticket, std::uint64_t> reserve(const std::string& key, std::size_t limit,
                                               std::chrono::milliseconds window);
  void give_back(const Ticket& ticket);
  void clear(const std::string& key);

 private:
  void prune(std::deque<Clock::time_point>& events, std::chrono::milliseconds window, Clock::time_point now);
  std::uint64_t wait_locked(const std::string& key, std::size_t limit, std::chrono::milliseconds window,
                            Clock::time_point now);
  void sweep(Clock::time_point now);

  std::mutex mu;
  struct Entry {
    std::deque<Clock::time_point> events;
    std::chrono::milliseconds window{0};
  };
  std::unordered_map<std::string, Entry> keys;
  Clock::time_point last_sweep = Clock::now();
};

}  // namespace orvanta::backend
