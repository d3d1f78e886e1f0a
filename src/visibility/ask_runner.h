// The runner of one ask, on a thread of its own: the orvanta agent asks every target assistant
// every buyer question, its event lines keep the ask's progress, and at the end the answers are
// kept (the record in the asks folder, a reading copy in the agent's --out folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "providers/assistants.h"
#include "providers/leases.h"
#include "visibility/ask_registry.h"
#include "visibility/ask_settings.h"

namespace orvanta {

class OpenSession;
class ProviderStore;
class SessionRuntime;

struct AskRunnerRequest {
  std::vector<AssistantAvailability> chosen;  // every chosen assistant, for the summaries
  AskSettings settings;
  std::string site_url;
  std::string site_host;
  std::weak_ptr<SessionRuntime> rt;
  std::shared_ptr<ProviderStore> providers;
  std::weak_ptr<OpenSession> session;
  std::shared_ptr<AskRun> run;
  std::uint64_t asked_at = 0;
  std::filesystem::path agent;
  Json request;  // the AskRequest
  CredentialTable credentials;
};

// What the agent's event lines left behind.
struct AskCollected {
  std::vector<Json> cells;              // in arrival order, without `t`
  std::map<std::string, Json> reports;  // assistant id → its "assistant" line
  std::optional<std::uint64_t> match_version;
};

// One event line: updates the collected answers and the ask's progress under its lock; true
// when the progress is to be announced (a "progress" line), which the caller does unlocked.
bool ask_progress_event(AskCollected& collected, AskRun& run, const Json& line);

// True when no answer came back: no cells, or every cell skipped or failed for a reason that
// means the assistant couldn't be asked at all.
bool ask_cells_free(const std::vector<Json>& cells);

// The per-assistant summaries and which assistants count, from the chosen assistants.
struct AskSummaries {
  Json assistants = Json::array();
  std::vector<std::string> counting;
};
AskSummaries ask_summaries_build(const std::vector<AssistantAvailability>& chosen, const AskCollected& collected,
                                 bool stopped);

// The reading copy: the kept record without its private head keys, with the note; written whole.
Status answers_copy_write(const Json& record, const std::filesystem::path& file);

// True while the session is open for background work.
bool ask_session_open(const std::weak_ptr<OpenSession>& session);

// Starts the runner on a thread of the asks' group; a refusal when no thread can be had.
Status ask_runner_spawn(AskRunnerRequest req);

// Joins the runners at exit, closing their group first.
void ask_runner_group_join();

}  // namespace orvanta
