// The shared state of the session machinery: one `SessionRuntime` per process, built by setup
// and found by every session command, and one `OpenSession` per open session.
//
// Lock order: the runtime's store lock, then the open table (released before any lock of a
// session is taken), then a session's shutdown lock, then its record lock, then its terminal
// table, then its orvanta-agent table. Every other lock of a session is taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.h"
#include "base/error.h"
#include "sessions/agents/terminal.h"
#include "sessions/args.h"
#include "sessions/panel/account_proxy.h"
#include "sessions/panel/panel_reply.h"
#include "sessions/store/record.h"

namespace orvanta {

class ProviderStore;
class ChannelTokenStore;
class ToolPolicy;
struct OpenSession;
struct LoopbackServer;

class SessionRuntime : public std::enable_shared_from_this<SessionRuntime> {
 public:
  static std::shared_ptr<SessionRuntime> create(std::filesystem::path data_dir, std::shared_ptr<EventSink> sink,
                                                std::shared_ptr<ProviderStore> providers);

  const std::filesystem::path& data_dir() const { return data; }
  EventSink& sink() const { return *events; }
  std::shared_ptr<EventSink> sink_handle() const { return events; }
  ProviderStore& providers() const { return *provider_store; }
  // The same, or null for a runtime built without one (tests of other parts).
  std::shared_ptr<ProviderStore> providers_handle() const { return provider_store; }
  std::weak_ptr<SessionRuntime> weak() const { return self; }

  // Takes a value once; a later one is refused (false) and the first stays.
  bool set_channel_store(std::shared_ptr<ChannelTokenStore> store);
  std::shared_ptr<ChannelTokenStore> channel_store() const;

  void set_builtin_skills(std::optional<std::filesystem::path> dir);
  std::optional<std::filesystem::path> builtin_skills() const;

  // The backend API URL of the last open or create that passed the URL check.
  void set_api_url(std::string url);
  std::optional<std::string> api_url() const;

  // The first read of the store in this run: removes what interrupted writes left in the
  // session folders of sessions that aren't open. Takes `store_mu`; the later calls do nothing.
  void sweep_leftovers_once();

  // The lifecycle lock: serialises opening, closing, discarding, renaming and every load and
  // rewrite of a record outside a session's record lock. Taken before `open_mu`.
  std::mutex store_mu;
  // Guards `open`, for single lookups, insertions and removals only.
  std::mutex open_mu;
  std::map<std::string, std::shared_ptr<OpenSession>> open;

  // Account calls waiting for the page's reply (their own lock, taken alone).
  AccountPending account_pending;

 private:
  SessionRuntime() = default;
  std::filesystem::path data;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<ProviderStore> provider_store;
  std::weak_ptr<SessionRuntime> self;
  mutable std::mutex slot_mu;
  std::shared_ptr<ChannelTokenStore> channels;
  std::optional<std::filesystem::path> skills_dir;
  std::optional<std::string> api;
  std::once_flag swept;
};

// What the loopback server needs of its session; the open session implements it.
class PanelCommands {
 public:
  virtual ~PanelCommands() = default;
  // The session folder, absolute.
  virtual std::filesystem::path session_folder() const = 0;
  // The agent a bearer token belongs to, compared in constant time with every stored token.
  virtual std::optional<std::string> agent_for_token(std::string_view token) const = 0;
  // Never fails: every outcome is a reply.
  virtual PanelReply panel_command_dispatch(const std::string& agent_id, Json request) = 0;
};

// One orvanta agent of a session, as far as the session machinery drives it.
class OwnAgent {
 public:
  virtual ~OwnAgent() = default;
  virtual bool alive() const = 0;         // its process runs
  virtual bool chat_running() const = 0;  // a live bridge whose agent has started
  virtual void bridge_shutdown() = 0;     // asks it to stop; ends it when it doesn't
};

struct SessionUrls {
  std::string origin;     // "http://127.0.0.1:<port>"
  std::string view_base;  // "<origin>/v/<key>/"
};

struct OpenSession final : PanelCommands, std::enable_shared_from_this<OpenSession> {
  OpenSession(std::string id, std::filesystem::path dir, std::weak_ptr<SessionRuntime> runtime, SessionMeta meta,
              ProjectInfo project, std::vector<std::string> resumable,
              std::map<std::string, std::uint8_t> own_agent_start);
  ~OpenSession() override;

  const std::string id;
  const std::filesystem::path dir;
  const std::weak_ptr<SessionRuntime> runtime;
  // Agent id → 0 not running, 1 was running at the last shutdown, 2 the desktop ended without
  // closing the session while it ran. Fixed at open.
  const std::map<std::string, std::uint8_t> own_agent_start;

  mutable std::mutex meta_mu;
  SessionMeta meta;

  mutable std::mutex terminals_mu;
  std::map<std::string, std::shared_ptr<AgentTerminal>> terminals;

  mutable std::mutex tokens_mu;
  std::map<std::string, std::string> tokens;  // bearer token → agent id

  mutable std::mutex server_mu;
  std::unique_ptr<LoopbackServer> server;

  mutable std::mutex resumable_mu;
  std::vector<std::string> resumable;

  mutable std::mutex live_jobs_mu;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> live_jobs;  // view id → cancel flag

  mutable std::mutex job_marks_mu;
  std::set<std::string> job_marks;

  mutable std::mutex project_mu;
  ProjectInfo project;

  mutable std::mutex own_agents_mu;
  std::map<std::string, std::shared_ptr<OwnAgent>> own_agents;

  mutable std::mutex policy_mu;
  std::shared_ptr<ToolPolicy> policy;

  // Held through the whole shutdown, and by anything that starts agents or the studio, which
  // look at `closed` while holding it.
  std::mutex shutdown_mu;
  std::atomic<bool> closing{false};
  std::atomic<bool> closed{false};
  std::atomic<bool> agent_auth{false};

  void set_urls(SessionUrls u);
  SessionUrls urls() const;  // empty texts until the server has started

  std::filesystem::path session_folder() const override { return dir; }
  std::optional<std::string> agent_for_token(std::string_view token) const override;
  PanelReply panel_command_dispatch(const std::string& agent_id, Json request) override;

 private:
  mutable std::mutex urls_mu;
  std::optional<SessionUrls> url_pair;
};

// The open session of that id (exact match), or not_open "This session isn't open.".
Result<std::shared_ptr<OpenSession>> session_lookup_open(const std::shared_ptr<SessionRuntime>& rt,
                                                         std::string_view id);

// The loopback origins ("http://127.0.0.1:<port>") of the sessions open now whose servers have
// started: the only origins besides the page's own whose frames the window shows.
std::vector<std::string> session_loopback_origins(SessionRuntime& rt);

// Called with the record lock held after a change: writes the record unless the session has
// closed. A failed write is also put on standard error; the change stays in memory, so each
// caller says what a failure means for it (undo and report it, or go on because a later save
// writes the same record).
Status session_save(const OpenSession& session, const SessionMeta& meta);

std::string session_project_id(const OpenSession& session);
ProjectInfo session_project_info(const OpenSession& session);

// Emits through the runtime's sink while the runtime lives; drops the payload otherwise.
void runtime_emit(const std::weak_ptr<SessionRuntime>& rt, std::string_view name, Json payload);
// "session://panel" {sessionId, view, reason}.
void session_emit_panel(const OpenSession& session, const ViewMeta& view, std::string_view reason);

// The view as the panel shows it: its JSON form with `url` for its file and its job's items, and
// `live` on a job. Takes the live-jobs lock, so never call it with the record lock held.
Json panel_view_json(const OpenSession& session, const ViewMeta& view);
// A relative path percent-encoded segment by segment for a URL.
std::string path_url_segments(std::string_view relative);

// The running agents of an open session: terminal agents marked running and orvanta agents whose
// chat runs.
std::uint64_t session_running_count(const OpenSession& session);

// One pass over the session folders that stops what earlier runs left behind for sessions
// that aren't open.
void studio_thread(std::shared_ptr<SessionRuntime> rt);

}  // namespace orvanta
