/*
 * Builds the list reply from the session folders on disk. The folders with valid ids are gathered
 * first, then their records are read on one to four threads, filtered by user and project, sorted
 * by last activity and turned into summaries. A session that is open in the runtime is summarized
 * from its live record, but its place in the list, and whether it is listed, still come from the
 * stored one.
 */
#include "sessions/store/list.h"

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "base/text.h"
#include "base/thread_group.h"
#include "sessions/runtime.h"
#include "sessions/store/store.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

Json list_entry(const SessionMeta& m, const OpenSession* open) {
  Json agents = Json::array();
  for (const auto& a : m.agents) agents.push_back(a.kind);
  std::uint64_t waiting = 0;
  for (const auto& v : m.views)
    if (v.kind == "question" && !v.answer) ++waiting;
  Json o = Json::object();
  o["id"] = m.id;
  o["name"] = m.name;
  // Without an open session, a record that still says Open is listed as "quit"; only Closed gives
  // "closed".
  o["state"] = open ? "open" : (m.state == SessionState::Closed ? "closed" : "quit");
  o["agents"] = std::move(agents);
  o["running"] = open ? session_running_count(*open) : 0;
  o["waiting"] = waiting;
  o["views"] = m.views.size();
  o["saved"] = m.saved.size();
  o["createdAt"] = m.created_at;
  o["lastActiveAt"] = m.last_active_at;
  return o;
}

}  // namespace

Result<Json> sessions_list(const std::shared_ptr<SessionRuntime>& rt, const std::string& user_id,
                           const std::string& project_id) {
  rt->sweep_leftovers_once();
  std::map<std::string, std::shared_ptr<OpenSession>> open;
  for (auto& s : rt->open_list()) open.emplace(s->id, std::move(s));
  fs::path root = sessions_root(rt->data_dir());
  std::vector<fs::path> folders;
  std::error_code ec;
  // A missing root gives an empty list, and an error midway ends the scan with the folders found
  // so far.
  for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (utf8_valid(name) && session_id_valid(name)) folders.push_back(it->path());
  }
  // Reading and checking the records is most of the work; a few threads share it, each taking
  // every n-th folder, and the listing order is kept by index.
  std::vector<std::optional<SessionMeta>> read(folders.size());
  // Each index is written by one thread only, so `read` needs no lock. With 3 workers, worker 1
  // takes folders 1, 4, 7. An unreadable record leaves its slot empty.
  auto read_some = [&](std::size_t first, std::size_t step) {
    for (std::size_t i = first; i < folders.size(); i += step) {
      auto meta = session_meta_read(folders[i]);
      if (meta && meta->owner_user_id == user_id && meta->project_id == project_id) read[i] = std::move(*meta);
    }
  };
  // hardware_concurrency may return 0, which the clamp raises to 1; 12 gives 6, cut to 4.
  std::size_t workers =
      folders.size() < 64 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  {
    // A share whose thread can't start is read here.
    ThreadGroup readers("the session list", workers);
    for (std::size_t w = 1; w < workers; ++w)
      if (!readers.spawn("reader", [&, w] { read_some(w, workers); })) read_some(w, workers);
    read_some(0, workers);
    // The threads use `read` and `folders` by reference, so they must end before the results are
    // moved out.
    readers.join_fully();
  }
  std::vector<SessionMeta> kept;
  for (auto& m : read)
    if (m) kept.push_back(std::move(*m));
  // Sessions with equal times keep the order of the folder scan.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const SessionMeta& a, const SessionMeta& b) { return a.last_active_at > b.last_active_at; });
  Json items = Json::array();
  for (const auto& stored : kept) {
    auto o = open.find(stored.id);
    if (o == open.end()) {
      items.push_back(list_entry(stored, nullptr));
      continue;
    }
    // The running count is taken after the record lock is released; it has locks of its own.
    SessionMeta live = o->second->record_copy();
    items.push_back(list_entry(live, o->second.get()));
  }
  Json out = Json::object();
  out["items"] = std::move(items);
  out["dataDir"] = root.string();
  return out;
}

}  // namespace orvanta
