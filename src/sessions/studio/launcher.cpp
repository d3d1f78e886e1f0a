#include "sessions/studio/launcher.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

#include "base/thread_group.h"

namespace orvanta {

namespace {

class Launcher {
 public:
  Result<std::unique_ptr<platform::Child>> launch(platform::ChildSpec spec) {
    std::promise<Result<std::unique_ptr<platform::Child>>> done;
    auto answer = done.get_future();
    {
      std::lock_guard lock(mu);
      if (stopping) return fail("shutting_down", "The app is shutting down.");
      if (!started) {
        TRY(thread.spawn("launcher", [this] { run(); }));
        started = true;
      }
      jobs.emplace_back([spec = std::move(spec), &done]() mutable { done.set_value(platform::Child::start(spec)); });
    }
    wake.notify_one();
    return answer.get();
  }

  // At exit, after the sessions closed their Studios: the thread ends, then the group joins it.
  ~Launcher() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
  }

 private:
  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !jobs.empty(); });
      // Jobs already taken in run even while stopping: each caller waits on its answer.
      if (jobs.empty()) return;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> jobs;
  bool started = false;
  bool stopping = false;
  // Declared last: destroyed (and joined) first, while the queue it reads still exists.
  ThreadGroup thread{"the studio launcher", 1};
};

Launcher& launcher() {
  static Launcher one;
  return one;
}

}  // namespace

Result<std::unique_ptr<platform::Child>> studio_launch(platform::ChildSpec spec) {
  spec.end_with_starter = true;
  return launcher().launch(std::move(spec));
}

}  // namespace orvanta
