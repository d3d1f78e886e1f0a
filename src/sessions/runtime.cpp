#include "sessions/runtime.h"

#include <thread>

namespace orvanta {

// An open session. Its contents grow with the session machinery; for now a session is only
// its id.
struct OpenSession {
  std::string id;
};

std::shared_ptr<SessionRuntime> SessionRuntime::create(std::filesystem::path data_dir, std::shared_ptr<EventSink> sink,
                                                       std::shared_ptr<ProviderStore> providers) {
  std::shared_ptr<SessionRuntime> rt(new SessionRuntime());
  rt->data = std::move(data_dir);
  rt->events = std::move(sink);
  rt->provider_store = std::move(providers);
  rt->self = rt;
  return rt;
}

bool SessionRuntime::set_channel_store(std::shared_ptr<ChannelTokenStore> store) {
  std::lock_guard lock(slot_mu);
  if (channels) return false;
  channels = std::move(store);
  return true;
}

std::shared_ptr<ChannelTokenStore> SessionRuntime::channel_store() const {
  std::lock_guard lock(slot_mu);
  return channels;
}

void SessionRuntime::set_builtin_skills(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(slot_mu);
  skills_dir = std::move(dir);
}

std::optional<std::filesystem::path> SessionRuntime::builtin_skills() const {
  std::lock_guard lock(slot_mu);
  return skills_dir;
}

void runtime_emit(const std::weak_ptr<SessionRuntime>& rt, std::string_view name, Json payload) {
  if (auto strong = rt.lock()) strong->sink().emit(name, std::move(payload));
}

void session_shutdown(const std::shared_ptr<SessionRuntime>&, const std::shared_ptr<OpenSession>&, bool) {
  // Nothing runs inside a session yet: no agents, servers or studio to stop.
}

void runtime_close_all_for_exit(const std::shared_ptr<SessionRuntime>& rt) {
  std::lock_guard store(rt->store_mu);
  std::vector<std::shared_ptr<OpenSession>> taken;
  {
    std::lock_guard table(rt->open_mu);
    for (auto& [id, s] : rt->open) taken.push_back(s);
    rt->open.clear();
  }
  std::vector<std::thread> closing;
  for (auto& s : taken) closing.emplace_back([&rt, s] { session_shutdown(rt, s, true); });
  for (auto& t : closing) t.join();
}

void studio_thread(std::shared_ptr<SessionRuntime> rt) {
  // No Studio preview server can be left over yet: the video studio isn't part of this build.
  (void)rt;
}

}  // namespace orvanta
