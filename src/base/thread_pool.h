// A pool of worker threads that grows on demand up to its limit, with a bounded queue: a job that
// can't be queued is refused at once with an error value, and every worker is joined by the pool.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"

namespace orvanta {

class ThreadPool {
 public:
  // At most `max_threads` workers and `max_queued` jobs waiting for one.
  ThreadPool(std::size_t min_threads, std::size_t max_threads, std::size_t max_queued = 4096);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues the job; an error ("shutting_down" or "busy") when it can't be (the job is dropped).
  Status post(std::function<void()> job);
  // Stops taking jobs, runs what is queued and joins every worker (a worker that calls this
  // is joined by the destructor instead).
  void shutdown();
  // Stops taking jobs without waiting; what is queued still runs.
  void close();
  // Whether every worker has ended (closed and drained) by `deadline`.
  bool wait_done(std::chrono::steady_clock::time_point deadline);
  // Whether the calling thread is one of this pool's workers.
  bool on_worker() const;

 private:
  // One per worker, alive as long as the pool: a job is handed to one waiting worker directly,
  // the one that became idle last (its caches are warm), instead of waking any of them.
  struct Waiter {
    std::condition_variable cv;
    bool woken = false;
  };
  void worker(Waiter* me);
  void start_worker();
  std::mutex mu;
  std::condition_variable done_cv;
  std::deque<std::function<void()>> jobs;
  std::vector<std::unique_ptr<Waiter>> waiters;
  std::vector<Waiter*> idle_stack;
  std::vector<std::thread> threads;
  std::vector<std::thread> self_joined;  // the worker that called shutdown, joined at destruction
  std::size_t idle = 0;
  std::size_t ended = 0;
  std::size_t max_threads;
  std::size_t max_queued;
  bool stopping = false;
};

}  // namespace orvanta
