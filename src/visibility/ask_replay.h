// Replaying an earlier ask: an agent that runs the same ask again into the same folder within a
// day, with the same settings and website, gets the earlier ask back instead of a new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sessions/panel/panel_reply.h"
#include "visibility/ask_records.h"
#include "visibility/ask_registry.h"

namespace orvanta {

class OpenSession;

// What a new ask is matched on.
struct AskReplayKey {
  std::string project_id;
  std::string session_id;
  std::string agent_id;
  std::filesystem::path out;
  std::uint64_t now = 0;
  std::uint64_t settings_version = 0;
  std::string site_url;
};

// Whether an earlier ask matches: in memory (the registry holds this application's asks only) and
// on disk (by its kept head, which must not be free).
bool ask_replay_matches(const AskRun& run, const AskReplayKey& key);
bool ask_replay_matches(const StoredHead& head, const AskReplayKey& key);

// The earlier ask rebuilt from its kept record, finished; none when a needed key is missing or
// has the wrong type.
std::shared_ptr<AskRun> ask_run_from_record(const Json& record);

// The replay reply for an earlier finished ask, or none; the caller holds the registry lock.
// An ask found only on disk joins the registry's list so its status can be read.
std::optional<PanelReply> ask_replay_find(const std::filesystem::path& data, AskRegistry& reg, const AskReplayKey& key);

}  // namespace orvanta
