/*
 * Looks for all catalog programs in parallel and keeps the results for later questions about them.
 * A detection run obtains the search path, starts one thread per catalog row, reports each result
 * as an event, and joins the threads before it reads their slots. Only a run in which all probes
 * succeed replaces the stored list, which the version lookup and list getter then read. The list
 * and the cached path sit in a state object per runtime, each under its own mutex.
 */
#include "sessions/agents/detect.h"

#include "base/text.h"

#include <exception>
#include <map>
#include <mutex>

#include "base/thread_group.h"
#include "platform/search_path.h"
#include "sessions/agents/catalog.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

// What detection keeps per runtime: the last complete list and the cached search path. Kept
// beside the runtime rather than in it; an entry goes when its runtime does.
struct DetectState {
  // Guards `list` apart from the path, so reading a version doesn't wait for a running shell
  // probe.
  std::mutex list_mu;
  std::vector<DetectedCli> list;
  // Held while the login shell is probed, so concurrent callers wait for one probe.
  std::mutex path_mu;
  // Empty until the first probe; guarded by `path_mu`.
  std::optional<std::string> path;
};

// Finds or creates the state of a runtime. Keys compare by ownership rather than by address, so a
// new runtime placed where an old one stood gets a state of its own. Expired entries are swept on
// each call, and the returned shared pointer keeps a state usable after `mu` is released.
std::shared_ptr<DetectState> state_of(const std::shared_ptr<SessionRuntime>& rt) {
  static std::mutex mu;
  static std::map<std::weak_ptr<SessionRuntime>, std::shared_ptr<DetectState>, std::owner_less<>> states;
  std::lock_guard lock(mu);
  std::erase_if(states, [](const auto& entry) { return entry.first.expired(); });
  auto& slot = states[std::weak_ptr<SessionRuntime>(rt)];
  if (!slot) slot = std::make_shared<DetectState>();
  return slot;
}

// The last component of the shell's path; none for a path that ends without a name.
std::optional<std::string> shell_file_name(std::string shell) {
  while (shell.size() > 1 && shell.back() == '/') shell.pop_back();
  // "/bin/zsh/" has lost its trailing slash by now and gives "zsh"; a lone "/" gives an empty name
  // and so none.
  auto slash = shell.rfind('/');
  std::string name = slash == std::string::npos ? shell : shell.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !utf8_valid(name)) return std::nullopt;
  return name;
}

// A program that isn't found is an ordinary result, not a failure: `found` stays false, path and
// version stay none, and the install link is still filled in.
DetectedCli detect_one(const AgentCli& row, const std::string& search_path, std::chrono::milliseconds limit) {
  DetectedCli d;
  d.id = row.id;
  d.name = row.name;
  d.cmd = row.command;
  d.mono = row.mono;
  if (row.install) d.install = std::string(*row.install);
  if (auto found = platform::find_program_in_path(search_path, row.command)) {
    d.found = true;
    d.path = found->string();
    d.version = cli_version_probe(*found, search_path, limit);
  }
  return d;
}

}  // namespace

Json detected_cli_json(const DetectedCli& d) {
  // Missing values are written as null, so all the keys are present in each object.
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json j = Json::object();
  j["id"] = d.id;
  j["name"] = d.name;
  j["cmd"] = d.cmd;
  j["mono"] = d.mono;
  j["found"] = d.found;
  j["path"] = opt(d.path);
  j["version"] = opt(d.version);
  j["install"] = opt(d.install);
  return j;
}

std::string agent_search_path(const std::shared_ptr<SessionRuntime>& rt, bool refresh) {
  auto state = state_of(rt);
  // The lock is held through the probe. A caller without `refresh` that had to wait here finds the
  // path stored and returns it without probing again.
  std::lock_guard lock(state->path_mu);
  if (state->path && !refresh) return *state->path;
  state->path = platform::search_path_compute();
  return *state->path;
}

Result<Json> sessions_detect(const std::shared_ptr<SessionRuntime>& rt, std::optional<bool> refresh) {
  return sessions_detect(rt, refresh, DetectOptions{});
}

Result<Json> sessions_detect(const std::shared_ptr<SessionRuntime>& rt, std::optional<bool> refresh,
                             const DetectOptions& options) {
  // An injected path bypasses both the cache and the shell probe, even when `refresh` is true.
  const std::string search_path =
      options.search_path ? *options.search_path : agent_search_path(rt, refresh.value_or(false));
  const auto& catalog = agent_cli_catalog();
  const auto total = catalog.size();
  auto weak = rt->weak();

  // The result place of one thread. `done` separates a finished probe from one that threw, whose
  // message is then in `fault`.
  struct Slot {
    DetectedCli record;
    bool done = false;
    std::string fault;
  };
  // Sized before any thread starts and not resized afterwards, so each thread can write its own
  // element without a lock.
  std::vector<Slot> slots(catalog.size());
  // A probe per catalog row at once; the probes use this call's slots, so all are joined here.
  ThreadGroup probes("agent detection", catalog.size());
  std::optional<std::string> start_failure;
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    // `i` is captured by value because the loop moves on while the thread runs; the other locals
    // are captured by reference and must outlive the join.
    auto started = probes.spawn(std::string(catalog[i].id), [&, i] {
      try {
        auto record = detect_one(catalog[i], search_path, options.probe_limit);
        Json payload = detected_cli_json(record);
        payload["total"] = total;
        // Sent from the probe's own thread, so events arrive in order of completion, not catalog
        // order; `total` tells the receiver how many results a full run has. Because `done` is set
        // later, an exception while emitting counts as a failed probe.
        runtime_emit(weak, "session://detect", std::move(payload));
        slots[i].record = std::move(record);
        slots[i].done = true;
      } catch (const std::exception& e) {
        slots[i].fault = e.what();
      } catch (...) {
        slots[i].fault = "unknown failure";
      }
    });
    if (!started) {
      start_failure = started.error().message;
      break;
    }
  }
  // This has to come before any return, also after a failed start, since threads already running
  // still use `slots` and `weak`. After it the slots can be read without a lock.
  probes.join_fully();
  if (start_failure) return fail("internal", "A detection thread could not be started: " + *start_failure);
  // One unfinished slot fails the whole call, and the previously stored list stays as it was.
  for (const auto& s : slots)
    if (!s.done) return fail("internal", "detection thread panicked: " + s.fault);

  std::vector<DetectedCli> records;
  records.reserve(slots.size());
  for (auto& s : slots) records.push_back(std::move(s.record));
  {
    // The inner block releases the list lock before the answer is built from the local copy.
    auto state = state_of(rt);
    std::lock_guard lock(state->list_mu);
    state->list = records;
  }

  Json clis = Json::array();
  for (const auto& r : records) clis.push_back(detected_cli_json(r));
  Json answer = Json::object();
  answer["clis"] = std::move(clis);
  // Falls back to "sh" when the shell's path yields no usable name.
  answer["shell"] = shell_file_name(platform::user_shell_path()).value_or("sh");
  return answer;
}

std::vector<DetectedCli> detection_list(const std::shared_ptr<SessionRuntime>& rt) {
  auto state = state_of(rt);
  std::lock_guard lock(state->list_mu);
  // Returns a copy made under the lock, so a later detection can't change it in the caller's
  // hands.
  return state->list;
}

std::optional<std::string> detected_version(const std::shared_ptr<SessionRuntime>& rt, std::string_view kind) {
  auto state = state_of(rt);
  std::lock_guard lock(state->list_mu);
  // None can mean three things here: no detection has completed, `kind` isn't in the catalog, or
  // the program gave no version.
  for (const auto& d : state->list)
    if (d.id == kind) return d.version;
  return std::nullopt;
}

}  // namespace orvanta
