/*
 * Runs jobs on two pools and turns a job's exception or refusal into one line of text. Each
 * spawned job takes an id from a shared atomic counter, and `task_failure_text` builds the message
 * around that id. A blocking job hands the text to its callback, while a command task has it
 * written to standard error.
 */
#include "app/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string_view>

namespace orvanta {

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
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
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

// `hardware_concurrency` may answer 0 when the count is unknown, hence the floor of 2.
TaskRuntime::TaskRuntime()
    : tasks(std::max<std::size_t>(2, std::thread::hardware_concurrency()),
            std::max<std::size_t>(2, std::thread::hardware_concurrency())),
      blocking(0, 512, 4096) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::log_task_failure(std::uint64_t id, const char* what) {
  std::string message = what ? what : "";
  std::fprintf(stderr, "orvanta: %s\n", task_failure_text(id, what ? &message : nullptr, false).c_str());
}

Status TaskRuntime::post_blocking(std::function<void()> job) { return blocking.post(std::move(job)); }

void TaskRuntime::spawn_blocking(std::function<void()> job, std::function<void(std::string)> failed) {
  std::uint64_t id = next_id.fetch_add(1);
  // `failed` is copied, not moved, because the refusal branch below still needs it after `run` has
  // been given away.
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

// Command tasks go first, so the blocking pool still takes jobs while they wind down.
void TaskRuntime::shutdown() {
  tasks.shutdown();
  blocking.shutdown();
}

TaskRuntime& TaskRuntime::global() {
  // Never deleted, so the destructor doesn't run for this instance; an orderly stop needs a call
  // to `shutdown`.
  static TaskRuntime* rt = new TaskRuntime();  // lives to the end of the process
  return *rt;
}

}  // namespace orvanta
