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
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/thread_pool.h"

namespace orvanta {

// How a task ended without a result: the text of the "internal" error the caller answers.
std::string task_failure_text(std::uint64_t id, const std::string* panic_message, bool cancelled);

class TaskRuntime {
 public:
  TaskRuntime();
  ~TaskRuntime();

  // A job on the command-task workers: short work that never waits on the network or a child.
  // An error when it can't be queued; an exception of the job is logged in one line. The job is
  // queued as it is, not wrapped in a second function (one allocation a call).
  template <class Job>
  Status spawn(Job job) {
    std::uint64_t id = next_id.fetch_add(1);
    return tasks.post([id, job = std::move(job)]() mutable {
      // A command task reports its own failures; nothing escapes a worker.
      try {
        job();
      } catch (const std::exception& ex) {
        log_task_failure(id, ex.what());
      } catch (...) {
        log_task_failure(id, nullptr);
      }
    });
  }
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
  static void log_task_failure(std::uint64_t id, const char* what);
  std::atomic<std::uint64_t> next_id{1};
  ThreadPool tasks;
  ThreadPool blocking;
};

}  // namespace orvanta
