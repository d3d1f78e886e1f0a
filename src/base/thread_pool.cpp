#include "base/thread_pool.h"

#include <algorithm>
#include <string>

namespace orvanta {

namespace {
// The pool whose worker runs on this thread, if any.
thread_local const ThreadPool* current_pool = nullptr;
}  // namespace

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads_, std::size_t max_queued_)
    : max_threads(std::max<std::size_t>(1, max_threads_)), max_queued(max_queued_) {
  std::lock_guard lock(mu);
  for (std::size_t i = 0; i < min_threads; ++i) threads.emplace_back([this] { worker(); });
}

ThreadPool::~ThreadPool() {
  shutdown();
  for (auto& t : self_joined)
    if (t.joinable()) t.join();
}

bool ThreadPool::on_worker() const { return current_pool == this; }

Status ThreadPool::post(std::function<void()> job) {
  std::lock_guard lock(mu);
  if (stopping) return fail("shutting_down", "orvanta is shutting down; the work was not started.");
  if (jobs.size() >= max_queued + idle)
    return fail("busy", "orvanta is too busy to start this now (" + std::to_string(jobs.size()) +
                            " jobs are waiting); try again in a moment.");
  jobs.push_back(std::move(job));
  // A worker counts as idle until it has woken and taken a job, so several quick posts can
  // find the same idle worker: grow whenever more jobs wait than workers wait for them, or a
  // job would sit behind one that blocks.
  if (jobs.size() > idle && threads.size() < max_threads) threads.emplace_back([this] { worker(); });
  cv.notify_one();
  return {};
}

void ThreadPool::shutdown() {
  std::vector<std::thread> joining;
  {
    std::lock_guard lock(mu);
    stopping = true;
    joining.swap(threads);
    cv.notify_all();
  }
  for (auto& t : joining) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id()) {
      std::lock_guard lock(mu);
      self_joined.push_back(std::move(t));
    } else {
      t.join();
    }
  }
}

void ThreadPool::worker() {
  current_pool = this;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu);
      ++idle;
      cv.wait(lock, [&] { return stopping || !jobs.empty(); });
      --idle;
      if (jobs.empty()) {  // stopping and drained
        ++ended;
        done_cv.notify_all();
        return;
      }
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    job();
  }
}

void ThreadPool::close() {
  std::lock_guard lock(mu);
  stopping = true;
  cv.notify_all();
}

bool ThreadPool::wait_done(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu);
  return done_cv.wait_until(lock, deadline, [&] { return ended == threads.size(); });
}

}  // namespace orvanta
