// The asynchronous runtime of the command layer: a small pool of command-task workers and a
// larger pool for blocking work (files, processes, network). Every queued job carries a task
// id; a job that throws is reported through its failure callback, never taken down the process.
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

namespace orvanta {

class ThreadPool {
 public:
  ThreadPool(std::size_t min_threads, std::size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues the job; returns false when the pool is shutting down (the job is dropped).
  bool post(std::function<void()> job);
  // Stops taking jobs, runs what is queued and joins every worker.
  void shutdown();

 private:
  void worker();
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  std::vector<std::thread> threads;
  std::size_t idle = 0;
  std::size_t max_threads;
  bool stopping = false;
};

// How a task ended without a result: the text of the "internal" error the caller answers.
std::string task_failure_text(std::uint64_t id, const std::string* panic_message, bool cancelled);

class TaskRuntime {
 public:
  TaskRuntime();
  ~TaskRuntime();

  // A job on the command-task workers: short work that never waits on the network or a child.
  void spawn(std::function<void()> job);
  // A job on the blocking pool. `done` runs with the job's failure text when the job throws
  // or the runtime is shutting down; otherwise the job reports through its own captures.
  void spawn_blocking(std::function<void()> job, std::function<void(std::string)> failed);
  void shutdown();

  static TaskRuntime& global();

 private:
  std::atomic<std::uint64_t> next_id{1};
  ThreadPool tasks;
  ThreadPool blocking;
};

}  // namespace orvanta
