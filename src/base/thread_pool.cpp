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
  for (std::size_t i = 0; i < std::min(min_threads, max_threads); ++i) start_worker();
}

ThreadPool::~ThreadPool() {
  shutdown();
  for (auto& t : self_joined)
    if (t.joinable()) t.join();
}

bool ThreadPool::on_worker() const { return current_pool == this; }

// Called with `mu` held.
void ThreadPool::start_worker() {
  waiters.push_back(std::make_unique<Waiter>());
  Waiter* me = waiters.back().get();
  threads.emplace_back([this, me] { worker(me); });
}

Status ThreadPool::post(std::function<void()> job) {
  Waiter* wake = nullptr;
  {
    std::lock_guard lock(mu);
    if (stopping) return fail("shutting_down", "orvanta is shutting down; the work was not started.");
    if (jobs.size() >= max_queued + idle)
      return fail("busy", "orvanta is too busy to start this now (" + std::to_string(jobs.size()) +
                              " jobs are waiting); try again in a moment.");
    jobs.push_back(std::move(job));
    if (!idle_stack.empty()) {
      // Taken off the idle list here, so the next post never counts on the same worker.
      wake = idle_stack.back();
      idle_stack.pop_back();
      --idle;
      wake->woken = true;
    } else if (threads.size() < max_threads) {
      // Every worker is busy: grow rather than let the job sit behind one that blocks.
      start_worker();
    }
  }
  // Outside the lock, so the woken worker doesn't wake only to wait for it. Waiters live as
  // long as the pool.
  if (wake) wake->cv.notify_one();
  return {};
}

void ThreadPool::close() {
  std::vector<Waiter*> wake;
  {
    std::lock_guard lock(mu);
    stopping = true;
    wake = idle_stack;
  }
  for (Waiter* w : wake) w->cv.notify_one();
}

void ThreadPool::shutdown() {
  close();
  std::vector<std::thread> joining;
  {
    std::lock_guard lock(mu);
    joining.swap(threads);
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

bool ThreadPool::wait_done(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu);
  return done_cv.wait_until(lock, deadline, [&] { return ended == threads.size(); });
}

void ThreadPool::worker(Waiter* me) {
  current_pool = this;
  std::unique_lock lock(mu);
  for (;;) {
    if (!jobs.empty()) {
      auto job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // whatever the job held goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (stopping) {  // closed and drained
      ++ended;
      done_cv.notify_all();
      return;
    }
    me->woken = false;
    idle_stack.push_back(me);
    ++idle;
    me->cv.wait(lock, [&] { return me->woken || stopping; });
    if (!me->woken) {
      // Woken by the close, not by a post: still on the idle list.
      idle_stack.erase(std::find(idle_stack.begin(), idle_stack.end(), me));
      --idle;
    }
  }
}

}  // namespace orvanta
