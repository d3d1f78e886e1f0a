#include "sessions/studio/studio.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/text.h"
#include "base/thread_group.h"
#include "platform/child.h"
#include "platform/files.h"
#include "platform/ports.h"
#include "platform/proc.h"
#include "platform/process.h"
#include "platform/search_path.h"
#include "sessions/agents/agent_env.h"
#include "sessions/agents/detect.h"
#include "sessions/runtime.h"
#include "sessions/store/store.h"
#include "sessions/studio/launcher.h"

namespace orvanta {

namespace {

namespace fs = std::filesystem;
using Kind = StudioState::Kind;

constexpr std::size_t kErrorLinesKept = 20;
constexpr std::size_t kReportTextChars = 300;
constexpr std::chrono::milliseconds kErrorReaderWait{500};
constexpr std::chrono::milliseconds kTreeGrace{2000};
constexpr std::chrono::seconds kLookupInterval{20};
// HyperFrames' lines longer than this are read and dropped whole: neither a report nor an error
// line worth showing is that long, and memory stays bounded whatever it prints.
constexpr std::size_t kLineCap = 16 * 1024;
// A pid record is a few bytes; anything longer isn't one.
constexpr std::size_t kRecordCap = 4096;

constexpr const char* kShuttingDown = "The app is shutting down.";
constexpr const char* kNotInstalled = "HyperFrames isn’t installed. Ask an agent in this session to set it up.";
constexpr const char* kNoProject = "No video project yet. Studio opens work/video once an agent has made one.";
constexpr const char* kSessionClosed = "This session has closed.";
constexpr const char* kForeignAddress = "HyperFrames reported a Studio address that isn’t on this computer.";
constexpr const char* kCouldNotStart = "HyperFrames couldn’t start Studio.";

fs::path record_path(const fs::path& session_folder) { return session_folder / ".orvanta" / "studio.json"; }

// The pid a record names; none for a missing or unreadable one.
std::optional<std::uint32_t> record_read(const fs::path& session_folder) {
  const fs::path file = record_path(session_folder);
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(file, ec)) || !fs::is_regular_file(file, ec)) return std::nullopt;
  auto size = fs::file_size(file, ec);
  if (ec || size > kRecordCap) return std::nullopt;
  auto text = platform::read_file(file);
  if (!text) return std::nullopt;
  auto json = json_read_strict(*text);
  if (!json || !json->is_object()) return std::nullopt;
  const Json* pid = json_member(*json, "pid");
  if (!pid || !pid->is_number_integer()) return std::nullopt;
  if (pid->is_number_unsigned()) {
    auto v = pid->get<std::uint64_t>();
    if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
    return std::nullopt;
  }
  auto v = pid->get<std::int64_t>();
  if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
  return std::nullopt;
}

void record_remove(const fs::path& session_folder) {
  std::error_code ec;
  fs::remove(record_path(session_folder), ec);
}

// Lines of one of HyperFrames' streams, each at most kLineCap bytes (longer ones dropped whole),
// line endings stripped. Reads until the end of the stream, so the pipe is always drained.
class StreamLines {
 public:
  explicit StreamLines(int fd_) : fd(fd_) {}
  std::optional<std::string> next() {
    for (;;) {
      auto nl = pending.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        bool drop = std::exchange(skipping, false);
        if (drop) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (pending.size() > kLineCap) {
        pending.clear();
        skipping = true;
      }
      if (done) {
        if (pending.empty() || skipping) return std::nullopt;
        std::string line = std::exchange(pending, {});
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      char buf[4096];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        done = true;
        continue;
      }
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd;
  std::string pending;
  bool skipping = false;
  bool done = false;
};

}  // namespace

StudioState StudioState::running(std::string url) {
  StudioState s;
  s.kind = Kind::Running;
  s.url = std::move(url);
  return s;
}
StudioState StudioState::failed(std::string error) {
  StudioState s;
  s.kind = Kind::Failed;
  s.error = std::move(error);
  return s;
}
StudioState StudioState::exited(std::uint64_t at, std::optional<std::int32_t> code) {
  StudioState s;
  s.kind = Kind::Exited;
  s.at = at;
  s.code = code;
  return s;
}
StudioState StudioState::closed() {
  StudioState s;
  s.kind = Kind::Closed;
  return s;
}

Json studio_state_json(const StudioState& state) {
  switch (state.kind) {
    case Kind::Starting:
      return Json{{"state", "starting"}};
    case Kind::Running:
      return Json{{"state", "running"}, {"url", state.url}};
    case Kind::Failed:
      return Json{{"state", "failed"}, {"error", state.error}};
    case Kind::Exited:
      return Json{{"state", "exited"}, {"at", state.at}, {"code", state.code ? Json(*state.code) : Json(nullptr)}};
    case Kind::Closed:
      return Json{{"state", "closed"}};
  }
  return Json{{"state", "closed"}};
}

bool studio_state_replaces(Kind current, Kind next) {
  if (current == Kind::Starting) return true;
  return current == Kind::Running && (next == Kind::Exited || next == Kind::Closed);
}

bool studio_url_accepted(std::string_view url) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (url.size() < prefix.size() || !url.starts_with(prefix)) return false;
  std::size_t i = prefix.size();
  std::uint64_t port = 0;
  std::size_t digits = 0;
  while (i < url.size() && url[i] >= '0' && url[i] <= '9') {
    port = port * 10 + static_cast<std::uint64_t>(url[i] - '0');
    // Leading zeros may make it long, but its value stays small or fails here.
    if (port > 65535) return false;
    ++i;
    ++digits;
  }
  return digits > 0 && i < url.size() && url[i] == '/';
}

std::optional<StudioState> studio_report_read(std::string_view line) {
  auto parsed = json_read_strict(trim_white_space(line));
  if (!parsed || !parsed->is_object() || !parsed->contains("schemaVersion")) return std::nullopt;
  const Json& report = *parsed;
  const Json* ok = json_member(report, "ok");
  if (ok && ok->is_boolean() && ok->get<bool>()) {
    const Json* result = json_member(report, "result");
    const std::string* url = result ? json_text_member(*result, "studioUrl") : nullptr;
    if (url && studio_url_accepted(*url)) return StudioState::running(*url);
    return StudioState::failed(kForeignAddress);
  }
  std::string message;
  if (const Json* error = json_member(report, "error"); error && error->is_object())
    if (const std::string* m = json_text_member(*error, "message")) message = std::string(trim_white_space(*m));
  if (message.empty()) message = kCouldNotStart;
  return StudioState::failed(cut_chars(message, kReportTextChars));
}

// What a Studio's threads share. The handle in the slot owns the threads; the threads hold only
// this, so the slot's handle is the one thing that joins them.
struct StudioCore {
  std::function<void(std::uint32_t, const StudioState&)> notifier;
  std::unique_ptr<platform::Child> child;
  std::uint32_t pid = 0;
  std::atomic<bool> stopping{false};

  std::mutex state_mu;
  std::condition_variable state_changed;
  StudioState state;

  std::mutex tree_mu;
  bool tree_ended = false;

  std::mutex err_mu;
  std::condition_variable err_finished;
  std::deque<std::string> err_lines;
  bool err_done = false;
  // The output reader reached the end of its stream (under err_mu as well): a report printed
  // just before the process ended has been read by then.
  bool out_done = false;

  // Applies the state rule under the state lock; a change is reported before the lock goes.
  bool apply_locked(StudioState next) {
    if (!studio_state_replaces(state.kind, next.kind)) return false;
    state = std::move(next);
    state_changed.notify_all();
    if (notifier) notifier(pid, state);
    return true;
  }
  bool apply(StudioState next) {
    std::lock_guard lock(state_mu);
    return apply_locked(std::move(next));
  }
  Kind kind() {
    std::lock_guard lock(state_mu);
    return state.kind;
  }

  // SIGTERM to the process group, SIGKILL to it 2 s later, once: every caller after the first
  // waits for it and finds it done. Once the program itself has ended (a zombie not yet reaped,
  // so its group id can't be reused meanwhile) what it left in its group gets the same; then it
  // is reaped. Nothing else reaps it, so the group signalled is always still its own.
  void end_tree() {
    std::lock_guard lock(tree_mu);
    if (std::exchange(tree_ended, true)) return;
    if (!child->try_wait()) {
      child->terminate();
      return;
    }
    platform::process_group_end(static_cast<pid_t>(pid), kTreeGrace);
    child->kill();
  }

  void fail_start(std::string text) {
    if (apply(StudioState::failed(std::move(text)))) end_tree();
  }
};

class StudioHandle {
 public:
  explicit StudioHandle(std::shared_ptr<StudioCore> c) : core(std::move(c)) {}
  // A handle dropped without a stop (its session went without closing) still ends its process
  // first, so its threads find their streams ended and the join below doesn't wait in vain.
  ~StudioHandle() {
    if (!core->stopping.exchange(true)) core->end_tree();
  }
  StudioHandle(const StudioHandle&) = delete;
  StudioHandle& operator=(const StudioHandle&) = delete;
  std::shared_ptr<StudioCore> core;
  // Declared after `core`: the threads are joined before what they use goes.
  ThreadGroup threads{"a Studio", 4};
};

namespace {

void error_reader(const std::shared_ptr<StudioCore>& core) {
  StreamLines lines(core->child->stderr_fd());
  while (auto line = lines.next()) {
    // A line that isn't UTF-8 is no message to show; the stream is still read to its end.
    if (!utf8_valid(*line)) continue;
    std::lock_guard lock(core->err_mu);
    if (core->err_lines.size() == kErrorLinesKept) core->err_lines.pop_front();
    core->err_lines.push_back(std::move(*line));
  }
  {
    std::lock_guard lock(core->err_mu);
    core->err_done = true;
  }
  core->err_finished.notify_all();
}

void output_reader(const std::shared_ptr<StudioCore>& core) {
  StreamLines lines(core->child->stdout_fd());
  while (auto line = lines.next()) {
    if (core->kind() != Kind::Starting || !utf8_valid(*line)) continue;
    auto next = studio_report_read(*line);
    if (!next) continue;
    if (next->kind == Kind::Running)
      core->apply(std::move(*next));
    else
      core->fail_start(std::move(next->error));
  }
  {
    std::lock_guard lock(core->err_mu);
    core->out_done = true;
  }
  core->err_finished.notify_all();
}

void exit_waiter(const std::shared_ptr<StudioCore>& core) {
  std::optional<platform::ChildExit> ended;
  while (!(ended = core->child->wait_for(std::chrono::hours(1)))) {}
  std::optional<std::int32_t> code = ended->code;

  std::string last_error;
  {
    std::unique_lock lock(core->err_mu);
    // Both streams first: a HyperFrames that reported and then ended at once was running, and
    // its last error lines tell why it ended.
    core->err_finished.wait_for(lock, kErrorReaderWait, [&] { return core->err_done && core->out_done; });
    for (auto it = core->err_lines.rbegin(); it != core->err_lines.rend(); ++it)
      if (!trim_white_space(*it).empty()) {
        last_error = *it;
        break;
      }
  }
  {
    std::lock_guard lock(core->state_mu);
    Kind now = core->state.kind;
    if ((now == Kind::Starting || now == Kind::Running) && core->stopping.load()) {
      core->apply_locked(StudioState::closed());
    } else if (now == Kind::Starting) {
      if (last_error.empty())
        last_error = "HyperFrames stopped before Studio was ready (exit code " +
                     (code ? std::to_string(*code) : std::string("none")) + ").";
      core->apply_locked(StudioState::failed(std::move(last_error)));
    } else if (now == Kind::Running) {
      core->apply_locked(StudioState::exited(unix_now_ms(), code));
    }
  }
  if (!core->stopping.load()) core->end_tree();
}

void start_deadline(const std::shared_ptr<StudioCore>& core, std::chrono::milliseconds deadline) {
  {
    std::unique_lock lock(core->state_mu);
    // Ends early once the Studio is no longer starting, so a stop never waits for the deadline.
    if (core->state_changed.wait_for(lock, deadline, [&] { return core->state.kind != Kind::Starting; })) return;
  }
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
  core->fail_start("HyperFrames Studio didn’t start within " + std::to_string(seconds) + " seconds.");
}

void handle_stop(StudioHandle& handle) {
  auto& core = *handle.core;
  core.stopping.store(true);
  Kind was = core.kind();
  if (was == Kind::Starting || was == Kind::Running) core.end_tree();
  {
    std::lock_guard lock(core.state_mu);
    bool report = core.state.kind == Kind::Starting || core.state.kind == Kind::Running;
    core.state = StudioState::closed();
    core.state_changed.notify_all();
    if (report && core.notifier) core.notifier(core.pid, core.state);
  }
  handle.threads.join();
}

std::function<void(std::uint32_t, const StudioState&)> notifier_for(const std::shared_ptr<OpenSession>& session) {
  std::weak_ptr<OpenSession> weak = session;
  return [weak](std::uint32_t pid, const StudioState& state) {
    auto s = weak.lock();
    if (!s) return;
    if (state.kind == Kind::Failed || state.kind == Kind::Exited || state.kind == Kind::Closed) {
      auto recorded = record_read(s->dir);
      if (recorded && *recorded == pid) record_remove(s->dir);
    }
    Json payload = studio_state_json(state);
    payload["sessionId"] = s->id;
    runtime_emit(s->runtime, "session://studio", std::move(payload));
  };
}

struct Found {
  std::optional<fs::path> program;
  std::string search_path;
};

Found hyperframes_find(const std::shared_ptr<SessionRuntime>& rt, bool refresh, const StudioOptions& options) {
  Found f;
  f.search_path = options.search_path ? *options.search_path : agent_search_path(rt, refresh);
  f.program = platform::find_program_in_path(f.search_path, "hyperframes");
  return f;
}

bool project_present(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "work" / "video" / "index.html", ec);
}

Json status_locked(const std::shared_ptr<StudioHandle>& handle) {
  if (!handle) return Json{{"state", "off"}};
  std::lock_guard lock(handle->core->state_mu);
  if (handle->core->state.kind == Kind::Closed) return Json{{"state", "off"}};
  return studio_state_json(handle->core->state);
}

// Starts the process and its threads; the caller holds the shutdown lock and the slot.
Result<std::shared_ptr<StudioHandle>> studio_start(const std::shared_ptr<OpenSession>& session, const Found& found,
                                                   const StudioOptions& options) {
  auto started_failed = [](const AppError& e) {
    return fail("studio_failed", "HyperFrames Studio couldn’t start: " + (e.cause.empty() ? e.message : e.cause));
  };
  std::vector<std::pair<std::string, std::string>> env{{"PATH", found.search_path}};
  if (auto dnt = do_not_track_env()) env.push_back(*dnt);
  auto port = platform::loopback_free_port();
  if (!port) return started_failed(port.error());

  platform::ChildSpec spec;
  spec.program = *found.program;
  spec.args = {"preview",      (session->dir / "work" / "video").string(),
               "--foreground", "--no-open",
               "--json",       "--force-new",
               "--port",       std::to_string(*port)};
  spec.env =
      platform::environment_with(env, [](std::string_view name) { return name == "HYPERFRAMES_DESKTOP_PROJECT"; });
  spec.cwd = session->dir;
  spec.pipe_stdin = false;
  auto child = studio_launch(std::move(spec));
  if (!child) return started_failed(child.error());

  auto core = std::make_shared<StudioCore>();
  core->pid = static_cast<std::uint32_t>((*child)->pid());
  core->child = std::move(*child);
  core->notifier = notifier_for(session);
  {
    std::lock_guard lock(core->state_mu);
    core->notifier(core->pid, core->state);
  }

  // Without the record the Studio still runs; only a crash's clean-up would miss it.
  std::string record = Json{{"pid", core->pid}}.dump();
  if (auto ec = platform::write_atomic(record_path(session->dir), record))
    std::fprintf(stderr, "sessions: could not write the Studio record of %s: %s\n", session->id.c_str(),
                 ec.message().c_str());

  auto handle = std::make_shared<StudioHandle>(core);
  Status threads = handle->threads.spawn("errors", [core] { error_reader(core); });
  if (threads) threads = handle->threads.spawn("output", [core] { output_reader(core); });
  if (threads) threads = handle->threads.spawn("exit", [core] { exit_waiter(core); });
  if (threads) {
    auto deadline = options.deadline;
    threads = handle->threads.spawn("deadline", [core, deadline] { start_deadline(core, deadline); });
  }
  if (!threads) core->fail_start(threads.error().message);
  return handle;
}

}  // namespace

Result<Json> session_studio_open(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id,
                                 const StudioOptions& options) {
  auto session = TRY(session_lookup_open(rt, session_id));
  auto runtime = session->runtime.lock();
  if (!runtime) return fail("internal", kShuttingDown);
  Found found = hyperframes_find(runtime, false, options);
  if (!found.program) found = hyperframes_find(runtime, true, options);
  if (!found.program) return fail("not_installed", kNotInstalled);
  if (!project_present(session->dir)) return fail("no_project", kNoProject);

  return session->with_shutdown_lock([&]() -> Result<Json> {
    if (session->closing.load()) return fail("not_found", kSessionClosed);
    std::shared_ptr<StudioHandle> replaced;
    auto reply = session->with_studio([&](std::shared_ptr<StudioHandle>& slot) -> Result<Json> {
      if (slot) {
        Kind k = slot->core->kind();
        if (k == Kind::Starting || k == Kind::Running) return status_locked(slot);
        replaced = std::exchange(slot, nullptr);
        // Ended: no process of its own is left, so its stop only closes it and joins its threads.
        handle_stop(*replaced);
      }
      slot = TRY(studio_start(session, found, options));
      return status_locked(slot);
    });
    return reply;
  });
}

Result<Json> session_studio_close(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id) {
  auto session = TRY(session_lookup_open(rt, session_id));
  studio_stop(*session);
  return Json{{"state", "off"}};
}

Result<Json> session_studio_status(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id,
                                   const StudioOptions& options) {
  auto session = TRY(session_lookup_open(rt, session_id));
  auto runtime = session->runtime.lock();
  if (!runtime) return fail("internal", kShuttingDown);
  bool installed = hyperframes_find(runtime, false, options).program.has_value();
  if (!installed) {
    std::lock_guard lock(runtime->studio_lookup_mu);
    installed = hyperframes_find(runtime, false, options).program.has_value();
    auto& last = runtime->studio_lookup_at;
    if (!installed && (!last || std::chrono::steady_clock::now() - *last >= kLookupInterval)) {
      installed = hyperframes_find(runtime, true, options).program.has_value();
      last = std::chrono::steady_clock::now();
    }
  }
  Json reply = studio_status_json(*session);
  reply["installed"] = installed;
  reply["project"] = project_present(session->dir);
  return reply;
}

Json studio_status_json(OpenSession& session) {
  return session.with_studio([](std::shared_ptr<StudioHandle>& slot) { return status_locked(slot); });
}

void studio_stop(OpenSession& session) {
  auto handle = session.with_studio([](std::shared_ptr<StudioHandle>& slot) { return std::exchange(slot, nullptr); });
  if (handle) handle_stop(*handle);
}

void studio_leftover_cleanup(const fs::path& session_folder) {
  if (auto pid = record_read(session_folder); pid && *pid > 1 && *pid <= std::numeric_limits<pid_t>::max()) {
    std::error_code ec;
    fs::path canonical = fs::canonical(session_folder, ec);
    auto args = platform::process_command_line(static_cast<pid_t>(*pid));
    bool ours = false;
    if (!ec && args) {
      const std::string video = (canonical / "work" / "video").string();
      for (std::size_t i = 0; i < args->size() && !ours; ++i) {
        if (fs::path((*args)[i]).filename() != "hyperframes") continue;
        for (std::size_t j = i + 1; j + 1 < args->size(); ++j)
          if ((*args)[j] == "preview" && (*args)[j + 1] == video) ours = true;
      }
    }
    if (ours && platform::process_leads_group(static_cast<pid_t>(*pid)))
      platform::process_group_end(static_cast<pid_t>(*pid), kTreeGrace);
  }
  record_remove(session_folder);
}

std::vector<std::string> studio_frame_origins(SessionRuntime& rt) {
  std::vector<std::string> origins;
  for (const auto& session : rt.open_list()) {
    std::string url = session->with_studio([](std::shared_ptr<StudioHandle>& slot) -> std::string {
      if (!slot) return {};
      std::lock_guard lock(slot->core->state_mu);
      return slot->core->state.kind == Kind::Running ? slot->core->state.url : std::string();
    });
    if (url.empty()) continue;
    // The address was checked when it came; the port is written as a browser writes it.
    constexpr std::string_view prefix = "http://127.0.0.1:";
    std::size_t end = url.find('/', prefix.size());
    unsigned port = 0;
    for (std::size_t i = prefix.size(); i < end; ++i) port = port * 10 + static_cast<unsigned>(url[i] - '0');
    origins.push_back(std::string(prefix) + std::to_string(port));
  }
  return origins;
}

void studio_thread(std::shared_ptr<SessionRuntime> rt) {
  std::error_code ec;
  fs::directory_iterator it(rt->data_dir() / "sessions", ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().string();
    if (!session_id_valid(name)) continue;
    auto store = rt->store_lock();
    if (rt->open_find(name)) continue;
    studio_leftover_cleanup(it->path());
  }
}

}  // namespace orvanta
