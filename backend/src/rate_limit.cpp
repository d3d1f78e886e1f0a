/*
 * Limits events per key by keeping their times in a deque, oldest first, and counting those still
 * inside the window. take and reserve share one path: lock, sweep, ask wait_locked, then record
 * the event; a refused event isn't recorded and so doesn't lengthen the wait. The private helpers
 * expect `mu` to be held already.
 */
#include "rate_limit.h"

#include <algorithm>

namespace orvanta::backend {

// Stops at the first event still inside, which relies on time order. An event exactly one window
// old is out.
void RateLimiter::prune(std::deque<Clock::time_point>& events, std::chrono::milliseconds window,
                        Clock::time_point now) {
  while (!events.empty() && events.front() + window <= now) events.pop_front();
}

// `limit` must be at least 1, or the index below would run past the last event.
std::uint64_t RateLimiter::wait_locked(const std::string& key, std::size_t limit, std::chrono::milliseconds window,
                                       Clock::time_point now) {
  auto it = keys.find(key);
  if (it == keys.end()) return 0;
  prune(it->second.events, window, now);
  if (it->second.events.size() < limit) return 0;
  // The oldest counted events must leave the window before the count is under the limit.
  auto free_at = it->second.events[it->second.events.size() - limit] + window;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(free_at - now).count();
  // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2.
  return static_cast<std::uint64_t>((ms + 999) / 1000);
}

void RateLimiter::sweep(Clock::time_point now) {
  // Forget keys whose events have all left their window, at most once a minute.
  if (now - last_sweep < std::chrono::minutes(1)) return;
  last_sweep = now;
  for (auto it = keys.begin(); it != keys.end();) {
    prune(it->second.events, it->second.window, now);
    it = it->second.events.empty() ? keys.erase(it) : std::next(it);
  }
}

std::uint64_t RateLimiter::take(const std::string& key, std::size_t limit, std::chrono::milliseconds window) {
  std::lock_guard lock(mu);
  auto now = Clock::now();
  sweep(now);
  if (auto wait = wait_locked(key, limit, window, now); wait > 0) return wait;
  auto& e = keys[key];
  // Keeps the longest window used with the key, so sweep doesn't drop events too early.
  e.window = std::max(e.window, window);
  e.events.push_back(now);
  return 0;
}

std::expected<RateLimiter::Ticket, std::uint64_t> RateLimiter::reserve(const std::string& key, std::size_t limit,
                                                                       std::chrono::milliseconds window) {
  std::lock_guard lock(mu);
  auto now = Clock::now();
  sweep(now);
  if (auto wait = wait_locked(key, limit, window, now); wait > 0) return std::unexpected(wait);
  auto& e = keys[key];
  e.window = std::max(e.window, window);
  e.events.push_back(now);
  return Ticket{key, now};
}

void RateLimiter::give_back(const Ticket& ticket) {
  std::lock_guard lock(mu);
  auto it = keys.find(ticket.key);
  if (it == keys.end()) return;
  auto& events = it->second.events;
  // Events stay in time order, so removing any one of equal time keeps it.
  for (auto e = events.rbegin(); e != events.rend(); ++e) {
    if (*e == ticket.at) {
      // A reverse iterator's base() is one element further on, so next(e).base() points at the
      // match itself.
      events.erase(std::next(e).base());
      break;
    }
  }
}

void RateLimiter::clear(const std::string& key) {
  std::lock_guard lock(mu);
  keys.erase(key);
}

}  // namespace orvanta::backend
