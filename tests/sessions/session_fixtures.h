// What the session tests share: a temporary data folder, an event sink that records, and a small
// HTTP/1.1 client for the loopback servers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/events.h"
#include "base/error.h"
#include "chat/chat_state.h"
#include "chat/session_link.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace orvanta::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvanta-sessions-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct RecordingSink : EventSink {
  void emit(std::string_view name, Json payload) override {
    std::function<void(std::string_view, const Json&)> call;
    {
      std::lock_guard lock(mu);
      events.emplace_back(std::string(name), payload);
      call = on_emit;
    }
    // Outside the sink's lock, on the emitting thread: as a window's listener that answers an
    // event with a command would.
    if (call) call(name, payload);
  }
  std::vector<std::pair<std::string, Json>> take() {
    std::lock_guard lock(mu);
    return std::exchange(events, {});
  }
  void set_on_emit(std::function<void(std::string_view, const Json&)> f) {
    std::lock_guard lock(mu);
    on_emit = std::move(f);
  }
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
  std::function<void(std::string_view, const Json&)> on_emit;
};

inline void write_all(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A runtime with the chat linked, as setup builds it: for tests of the orvanta agent and of the
// tool policy. Tests of the other parts build theirs with SessionRuntime::create alone.
inline std::shared_ptr<SessionRuntime> runtime_with_chat(std::filesystem::path data_dir,
                                                         std::shared_ptr<EventSink> sink,
                                                         std::shared_ptr<ProviderStore> providers) {
  auto rt = SessionRuntime::create(std::move(data_dir), std::move(sink), std::move(providers));
  rt->set_chat_link(chat_session_link());
  return rt;
}

// The session most tests start from: an empty built-in skills folder set on `rt`, then a session
// `name` in project p1 "Acme" for user u1; its snapshot.
inline Result<Json> create_acme_session(const std::shared_ptr<SessionRuntime>& rt, const std::filesystem::path& skills,
                                        const std::string& name = "Work") {
  std::filesystem::create_directories(skills);
  rt->set_builtin_skills(skills);
  ProjectInfo project;
  project.id = "p1";
  project.name = "Acme";
  return session_create(rt, "u1", project, name, "http://127.0.0.1:8780");
}

// Makes the agent folder refuse new files: read-only for a normal user; for root, which writes
// anyway, a folder in the place of the temporary file. Answers the error the save then meets.
inline std::error_code block_saves(const std::filesystem::path& folder) {
  if (geteuid() != 0) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    return std::error_code(EACCES, std::generic_category());
  }
  std::filesystem::create_directories(folder / "policy.json.tmp" / "inside");
  return std::error_code(EEXIST, std::generic_category());
}

inline void unblock_saves(const std::filesystem::path& folder) {
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  std::filesystem::remove_all(folder / "policy.json.tmp");
}

// The context of a host call by `agent` in session s1 kept in `dir`, under generation `gen`.
inline HostCallContext policy_context(const std::filesystem::path& dir, std::string agent = "a0000a1",
                                      std::uint64_t gen = 0) {
  HostCallContext c;
  c.session_id = "s1";
  c.agent_id = std::move(agent);
  c.session_dir = dir;
  c.gen = gen;
  return c;
}

}  // namespace orvanta::testing
