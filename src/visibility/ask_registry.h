// The asks of this application run: one registry behind one lock, and one shared record per ask
// that its runner thread fills in while the status readers look at it.
//
// Lock order: the registry lock, then an ask's own lock, then `visibility_write_lock`. The
// registry lock is never taken while an ask's own lock is held. No lock is held while an event
// is emitted, a process runs or the page is waited for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvanta {

class SessionRuntime;

// At most this many finished asks stay for their status.
inline constexpr std::size_t kFinishedAsksKept = 20;

struct AskSlot {
  std::string assistant_id;
  std::uint64_t count = 0;
};

struct AskRun {
  // Fixed when it is made.
  std::string ask_id;
  std::string project_id;
  std::string session_id;
  std::string agent_id;
  std::string user_id;
  std::filesystem::path out;
  std::string site_url;
  std::uint64_t total = 0;
  std::uint64_t questions = 0;
  std::uint64_t started_at = 0;
  std::uint64_t settings_version = 0;

  // Progress, under `mu`.
  mutable std::mutex mu;
  std::vector<AskSlot> slots;
  std::optional<std::filesystem::path> file;
  std::optional<Json> error;  // {code, message}
  std::string state = "running";
  std::uint64_t done = 0;
  std::uint64_t answered = 0;
  std::uint64_t mentioned = 0;
  bool free = false;
};

struct AskRegistry {
  std::mutex mu;
  std::vector<std::shared_ptr<AskRun>> runs;   // oldest first
  std::map<std::string, std::string> running;  // project id → ask id
};

// The application's one registry.
AskRegistry& ask_registry();

// The running-ask record (keys sorted), read in one piece under the ask's lock.
Json ask_state_record(const AskRun& run);

// "visibility://asking" with the ask's running-ask record, while the runtime lives.
void ask_emit(const std::weak_ptr<SessionRuntime>& rt, const AskRun& run);

// Under the registry lock, once an ask has ended: its project's running entry goes when it is
// still this ask, and the oldest finished asks past 20 leave the list.
void ask_registry_finish(AskRegistry& reg, const AskRun& run);
// Under the registry lock: the oldest finished asks past 20 leave the list.
void ask_registry_prune(AskRegistry& reg);

}  // namespace orvanta
