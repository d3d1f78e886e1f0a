// The asynchronous runtime of the command layer: a small pool of command-task workers and a
// larger pool for blocking work (files, processes, network). Every queued job carries a task
// id; a job that throws is reported through its failure callback, never taken down the process.
// A job that can't be queued (shutting down, queue full) is refused at once with an error value.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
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
  // Whether the calling thread is one of this pool's workers.
  bool on_worker() const;

 private:
  void worker();
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  std::vector<std::thread> threads;
  std::vector<std::thread> self_joined;  // the worker that called shutdown, joined at destruction
  std::size_t idle = 0;
  std::size_t max_threads;
  std::size_t max_queued;
  bool stopping = false;
};

// How a task ended without a result: the text of the "internal" error the caller answers.
std::string task_failure_text(std::uint64_t id, const std::string* panic_message, bool cancelled);

class TaskRuntime {
 public:
  TaskRuntime();
  ~TaskRuntime();

  // A job on the command-task workers: short work that never waits on the network or a child.
  // An error when it can't be queued; an exception of the job is logged in one line.
  Status spawn(std::function<void()> job);
  // A job on the blocking pool. `failed` runs with the job's failure text when the job throws,
  // or at once on the calling thread when the job can't be queued (shutting down, queue full);
  // otherwise the job reports through its own captures.
  void spawn_blocking(std::function<void()> job, std::function<void(std::string)> failed);
  // Queues a job that reports its own failures on the blocking pool, or answers why it can't.
  Status post_blocking(std::function<void()> job);
  // Whether the calling thread is a worker of the command-task pool.
  bool on_task_thread() const { return tasks.on_worker(); }
  // A fresh task id, for failure texts of work run where it stands.
  std::uint64_t next_task_id() { return next_id.fetch_add(1); }
  // Whether the calling thread is a worker of the blocking pool (work may run where it stands).
  bool on_blocking_thread() const { return blocking.on_worker(); }
  void shutdown();

  static TaskRuntime& global();

 private:
  std::atomic<std::uint64_t> next_id{1};
  ThreadPool tasks;
  ThreadPool blocking;
};

}  // namespace orvanta
