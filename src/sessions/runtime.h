// The shared state of the session machinery: one per process, built by setup and found by
// every session command. Locks are taken in this order: the store lock, then the open table.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/events.h"

namespace orvanta {

class ProviderStore;
class ChannelTokenStore;
struct OpenSession;

class SessionRuntime : public std::enable_shared_from_this<SessionRuntime> {
 public:
  static std::shared_ptr<SessionRuntime> create(std::filesystem::path data_dir, std::shared_ptr<EventSink> sink,
                                                std::shared_ptr<ProviderStore> providers);

  const std::filesystem::path& data_dir() const { return data; }
  EventSink& sink() const { return *events; }
  std::shared_ptr<EventSink> sink_handle() const { return events; }
  ProviderStore& providers() const { return *provider_store; }
  std::weak_ptr<SessionRuntime> weak() const { return self; }

  // Takes a value once; a later one is refused (false) and the first stays.
  bool set_channel_store(std::shared_ptr<ChannelTokenStore> store);
  std::shared_ptr<ChannelTokenStore> channel_store() const;

  void set_builtin_skills(std::optional<std::filesystem::path> dir);
  std::optional<std::filesystem::path> builtin_skills() const;

  // Guards the session records on disk; taken before `open_mu`.
  std::mutex store_mu;
  // Guards `open`.
  std::mutex open_mu;
  std::map<std::string, std::shared_ptr<OpenSession>> open;

 private:
  SessionRuntime() = default;
  std::filesystem::path data;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<ProviderStore> provider_store;
  std::weak_ptr<SessionRuntime> self;
  mutable std::mutex slot_mu;
  std::shared_ptr<ChannelTokenStore> channels;
  std::optional<std::filesystem::path> skills_dir;
};

// Emits through the runtime's sink while the runtime lives; drops the payload otherwise.
void runtime_emit(const std::weak_ptr<SessionRuntime>& rt, std::string_view name, Json payload);

// Closes one open session; `quitting` records agents still running as "quit" for resuming.
void session_shutdown(const std::shared_ptr<SessionRuntime>& rt, const std::shared_ptr<OpenSession>& session,
                      bool quitting);

// The exit hook: takes every open session out of the table and closes them all in parallel,
// returning only when every one has closed.
void runtime_close_all_for_exit(const std::shared_ptr<SessionRuntime>& rt);

// One pass over the session folders that stops what earlier runs left behind for sessions
// that aren't open.
void studio_thread(std::shared_ptr<SessionRuntime> rt);

}  // namespace orvanta
