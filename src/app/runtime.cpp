#include "app/runtime.h"

#include <exception>

namespace orvanta {

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads_) : max_threads(max_threads_) {
  std::lock_guard lock(mu);
  for (std::size_t i = 0; i < min_threads; ++i) threads.emplace_back([this] { worker(); });
}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::post(std::function<void()> job) {
  std::lock_guard lock(mu);
  if (stopping) return false;
  jobs.push_back(std::move(job));
  // A worker counts as idle until it has woken and taken a job, so several quick posts can
  // find the same idle worker: grow whenever more jobs wait than workers wait for them, or a
  // job would sit behind one that blocks.
  if (jobs.size() > idle && threads.size() < max_threads) threads.emplace_back([this] { worker(); });
  cv.notify_one();
  return true;
}

void ThreadPool::shutdown() {
  std::vector<std::thread> joining;
  {
    std::lock_guard lock(mu);
    stopping = true;
    joining.swap(threads);
    cv.notify_all();
  }
  for (auto& t : joining)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
}

void ThreadPool::worker() {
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
      blocking(0, 512) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::spawn(std::function<void()> job) {
  tasks.post([job = std::move(job)] {
    try {
      job();
    } catch (...) {
      // A command task reports its own failures; nothing escapes a worker.
    }
  });
}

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
  if (!blocking.post(std::move(run))) failed(task_failure_text(id, nullptr, true));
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
