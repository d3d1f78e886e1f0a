/*
 * Keeps the application's list of asks and turns one ask into the JSON record that its progress
 * event carries. Progress fields are copied under the ask's own lock, fixed ones after it is
 * released. Ending an ask first removes its project's running entry and then trims the list,
 * because an ask counts as finished only once no running entry names it.
 */
#include "visibility/ask_registry.h"

#include <algorithm>
#include <set>

#include "sessions/runtime.h"

namespace orvanta {

AskRegistry& ask_registry() {
  // Never destroyed: runner threads may still finish during exit.
  static AskRegistry* reg = new AskRegistry();
  return *reg;
}

Json ask_state_record(const AskRun& run) {
  Json o = Json::object();
  {
    std::lock_guard lock(run.mu);
    Json slots = Json::array();
    for (const auto& s : run.slots)
      slots.push_back(Json{{"id", s.assistant_id}, {"done", s.count}, {"total", run.questions}});
    o["assistants"] = std::move(slots);
    o["done"] = run.done;
    o["state"] = run.state;
  }
  o["askId"] = run.ask_id;
  o["projectId"] = run.project_id;
  o["sessionId"] = run.session_id;
  o["startedAt"] = run.started_at;
  o["total"] = run.total;
  return o;
}

void ask_emit(const std::weak_ptr<SessionRuntime>& rt, const AskRun& run) {
  runtime_emit(rt, "visibility://asking", ask_state_record(run));
}

void ask_registry_finish(AskRegistry& reg, const AskRun& run) {
  auto it = reg.running.find(run.project_id);
  if (it != reg.running.end() && it->second == run.ask_id) reg.running.erase(it);
  ask_registry_prune(reg);
}

void ask_registry_prune(AskRegistry& reg) {
  std::set<std::string> live;
  for (const auto& [project, id] : reg.running) live.insert(id);
  std::size_t finished = 0;
  for (const auto& r : reg.runs)
    if (!live.count(r->ask_id)) ++finished;
  // Walks from the oldest and steps over running asks: with 22 finished and 1 running, the two
  // oldest finished ones go.
  for (auto r = reg.runs.begin(); finished > kFinishedAsksKept && r != reg.runs.end();) {
    if (live.count((*r)->ask_id)) {
      ++r;
      continue;
    }
    r = reg.runs.erase(r);
    --finished;
  }
}

}  // namespace orvanta
