// A named group of threads that outlive the call that starts them. Every such thread of orvanta
// belongs to one: the group caps how many of them run at once, answers a refusal as a value
// instead of starting one more, joins those that have ended whenever another starts, and joins
// the rest with a deadline when its owner closes. Nothing is detached.
//
// A thread that misses its group's deadline is named on standard error and stays owned: the
// group keeps it while it lives, and a group that goes with such threads still running hands
// them to the process, which joins them when the process exits (and reaps those that end
// before). A group may be ended on one of its own threads (the last holder of what owns it);
// that thread is then handed over the same way, without a report: it is on its way out.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvanta {

struct ThreadGroupState;

class ThreadGroup {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultJoinLimit{10000};

  // `name` is what reports and refusals call the group ("typing", "the sign-in receiver");
  // at most `max_live` of its threads run at once; `join_limit` is how long `join` and the
  // destructor wait.
  ThreadGroup(std::string name, std::size_t max_live, std::chrono::milliseconds join_limit = kDefaultJoinLimit);
  // Closes the group, asks its threads to stop and joins them within the join limit.
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `body` on a new thread called `thread_name` (also the system's name of the thread,
  // cut to 15 bytes). `body` takes nothing or a std::stop_token, set by `request_stop`. The
  // refusals: "thread_limit" while `max_live` threads run, "shutting_down" once the group is
  // closed, "thread_start" when the system has no thread to give; `body` is then not run.
  template <class F>
  Status spawn(std::string thread_name, F&& body) {
    if constexpr (std::is_invocable_v<F&, std::stop_token>)
      return spawn_body(std::move(thread_name), std::move_only_function<void(std::stop_token)>(std::forward<F>(body)));
    else
      return spawn_body(std::move(thread_name), [b = std::forward<F>(body)](std::stop_token) mutable { b(); });
  }

  // Sets the stop token every thread of the group was given. Once set it stays set.
  void request_stop();
  // Refuses every later spawn; the threads that run go on.
  void close();
  bool closed() const;

  // Waits until every thread of the group has ended (those spawned meanwhile too), at most
  // until `deadline`, and joins them; the calling thread, when it is one of the group's, is
  // not waited for. Past the deadline: "thread_stuck", naming the threads still running, which
  // stay in the group. Doesn't close the group.
  Status join_until(Clock::time_point deadline);
  // join_until within the join limit; a thread that misses it is reported on standard error.
  void join();
  // The same, but a thread that misses the limit is waited for after its report: for threads
  // that use what the caller is about to free.
  void join_fully();

  // Threads whose body hasn't returned yet.
  std::size_t live() const;
  // Their names, in the order they started.
  std::vector<std::string> live_names() const;
  // Whether the calling thread is one of this group's.
  bool on_member() const;
  const std::string& name() const;

 private:
  Status spawn_body(std::string thread_name, std::move_only_function<void(std::stop_token)> body);
  std::shared_ptr<ThreadGroupState> state;
};

// The name of the calling thread as its group knows it ("group: thread"), or "" on a thread of
// no group.
std::string thread_group_current_name();

// Joins what groups handed over to the process (threads that missed a deadline, a group ended
// on its own thread) and whose bodies have returned. Also done whenever another is handed
// over; everything left is joined at exit. Answers how many are still running.
std::size_t thread_group_reap_late();

}  // namespace orvanta
