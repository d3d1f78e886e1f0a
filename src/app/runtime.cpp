#include "app/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string_view>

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
      if (jobs.empty()) return;  // stopping and drained
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    job();
  }
}

namespace {

std::string quote_literal(const std::string& s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // U+0080..U+009F (C2 80..C2 9F) are control characters as well.
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      unsigned char cp = static_cast<unsigned char>(s[++i]);
      out += "\\u{";
      out += hex[cp >> 4];
      out += hex[cp & 0xf];
      out += "}";
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string task_failure_text(std::uint64_t id, const std::string* panic_message, bool cancelled) {
  std::string head = "task " + std::to_string(id);
  if (cancelled) return head + " was cancelled";
  if (!panic_message) return head + " panicked";
  return head + " panicked with message " + quote_literal(*panic_message);
}

TaskRuntime::TaskRuntime()
    : tasks(std::max<std::size_t>(2, std::thread::hardware_concurrency()),
            std::max<std::size_t>(2, std::thread::hardware_concurrency())),
      blocking(0, 512, 4096) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

Status TaskRuntime::spawn(std::function<void()> job) {
  std::uint64_t id = next_id.fetch_add(1);
  return tasks.post([id, job = std::move(job)] {
    // A command task reports its own failures; nothing escapes a worker.
    try {
      job();
    } catch (const std::exception& ex) {
      std::string what = ex.what();
      std::fprintf(stderr, "orvanta: %s\n", task_failure_text(id, &what, false).c_str());
    } catch (...) {
      std::fprintf(stderr, "orvanta: %s\n", task_failure_text(id, nullptr, false).c_str());
    }
  });
}

Status TaskRuntime::post_blocking(std::function<void()> job) { return blocking.post(std::move(job)); }

void TaskRuntime::spawn_blocking(std::function<void()> job, std::function<void(std::string)> failed) {
  std::uint64_t id = next_id.fetch_add(1);
  auto run = [id, job = std::move(job), failed]() mutable {
    try {
      job();
    } catch (const std::exception& ex) {
      std::string what = ex.what();
      failed(task_failure_text(id, &what, false));
    } catch (...) {
      failed(task_failure_text(id, nullptr, false));
    }
  };
  if (auto queued = blocking.post(std::move(run)); !queued) {
    if (std::string_view(queued.error().code) == "shutting_down")
      failed(task_failure_text(id, nullptr, true));
    else
      failed("task " + std::to_string(id) + " was refused: " + queued.error().message);
  }
}

void TaskRuntime::shutdown() {
  tasks.shutdown();
  blocking.shutdown();
}

TaskRuntime& TaskRuntime::global() {
  static TaskRuntime* rt = new TaskRuntime();  // lives to the end of the process
  return *rt;
}

}  // namespace orvanta
