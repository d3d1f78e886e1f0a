// The shared state of the session machinery: one `SessionRuntime` per process, built by setup
// and found by every session command, and one `OpenSession` per open session. Their locks are
// private; each operation below takes the one it needs.
//
// Lock order: `SessionRuntime::store_lock()` (or one of its settled forms), then the open table
// (`open_find`, `open_insert`, `open_take`, `open_list`, each let go before it returns), then a
// session's shutdown lock (`start_begin`, `shutdown_begin`, `with_shutdown_lock`, ...), then its
// `with_record`, then its terminal table (`terminal`, `terminal_put`, ...), then its
// orvanta-agent table (`own_agent`, `own_agent_get_or_add`, ...). Every other lock of a session
// is taken alone, inside one operation.
//
// No lock of a session and not the open table is held while a process is stopped, a file is
// removed or an event is emitted, and the store lock is held neither while a session stops or
// its folder goes nor while an event is emitted: the callers take what they need out, let go,
// then act. Two marks keep the order such work once took a lock for. A session being closed or
// discarded is out of the open table and marked closing in the runtime while it stops and its
// folder goes; what must not see it half closed (open, rename, a saved view, agent credentials,
// a discard) waits with the store lock until the mark clears (`store_lock_settled`), and the
// sweep leaves it alone.
// An agent being started is marked starting in its session; the shutdown and the agent's
// removal wait for the mark to clear. Every such wait is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/events.h"
#include "base/error.h"
#include "sessions/agents/terminal.h"
#include "sessions/args.h"
#include "sessions/channels_link.h"
#include "sessions/chat_link.h"
#include "sessions/file_chooser.h"
#include "sessions/panel/account_proxy.h"
#include "sessions/panel/panel_reply.h"
#include "sessions/store/record.h"
#include "sessions/visibility_link.h"

namespace orvanta {

class ProviderStore;
class ChannelTokenStore;
class OpenSession;
class StudioHandle;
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

  // The broker as the sessions' agents reach it, set once at setup like the channel store; null in
  // a runtime built without one.
  bool set_channels_link(std::shared_ptr<ChannelsLink> link);
  std::shared_ptr<ChannelsLink> channels_link() const;

  // The chat, set once at setup like the channel store; null in a runtime built without one.
  bool set_chat_link(std::shared_ptr<ChatLink> link);
  std::shared_ptr<ChatLink> chat_link() const;

  // Visibility, set once at setup like the chat; null in a runtime built without it.
  bool set_visibility_link(std::shared_ptr<VisibilityLink> link);
  std::shared_ptr<VisibilityLink> visibility_link() const;

  // The shell's file dialogs, set once at setup; null in a runtime built without one.
  bool set_file_chooser(std::shared_ptr<FileChooser> chooser);
  std::shared_ptr<FileChooser> file_chooser() const;

  void set_builtin_skills(std::optional<std::filesystem::path> dir);
  std::optional<std::filesystem::path> builtin_skills() const;

  // The backend API URL of the last open or create that passed the URL check.
  void set_api_url(std::string url);
  std::optional<std::string> api_url() const;

  // The first read of the store in this run: removes what interrupted writes left in the
  // session folders of sessions that are neither open nor being closed. Takes the store lock;
  // the later calls do nothing.
  void sweep_leftovers_once();

  // The lifecycle lock: serialises opening, closing, discarding, renaming and every load and
  // rewrite of a record outside a session's record lock. Held until the returned lock ends.
  // A close or discard takes its session out of the open table under it and marks the id
  // closing (`closing_mark`); it stops the session and removes its folder after letting go.
  [[nodiscard]] std::unique_lock<std::mutex> store_lock() { return std::unique_lock(store_mu); }
  // The lifecycle lock once `id` is no longer closing, so that nothing sees that session half
  // closed; busy "This session is still closing." when its close hasn't ended within the wait.
  [[nodiscard]] Result<std::unique_lock<std::mutex>> store_lock_settled(std::string_view id);
  // The same once no session is closing, for what reads or cleans the whole store.
  [[nodiscard]] Result<std::unique_lock<std::mutex>> store_lock_all_settled();
  // A close waits on nothing but its own stop deadlines, so only a close that hangs makes the
  // waits above give up; tests shorten it.
  void set_close_wait(std::chrono::milliseconds wait);

  // The closing marks of sessions taken out of the open table, cleared (and the waiters woken)
  // when it ends. It takes the store lock to clear them: the lock that made it must have been
  // let go by then.
  class ClosingMarks {
   public:
    ClosingMarks(ClosingMarks&& other) noexcept : rt(std::exchange(other.rt, nullptr)), ids(std::move(other.ids)) {}
    ClosingMarks(const ClosingMarks&) = delete;
    ClosingMarks& operator=(const ClosingMarks&) = delete;
    ClosingMarks& operator=(ClosingMarks&&) = delete;
    ~ClosingMarks();

   private:
    friend class SessionRuntime;
    ClosingMarks(SessionRuntime* rt, std::vector<std::string> ids) : rt(rt), ids(std::move(ids)) {}
    SessionRuntime* rt;
    std::vector<std::string> ids;
  };
  // Marks `ids` closing; `store` is the held store lock.
  [[nodiscard]] ClosingMarks closing_mark(const std::unique_lock<std::mutex>& store, std::vector<std::string> ids);

  // The table of open sessions by id. Each call takes its lock alone and lets go before it returns.
  std::shared_ptr<OpenSession> open_find(std::string_view id) const;
  // False, and the table unchanged, when a session of that id is open already.
  bool open_insert(const std::string& id, std::shared_ptr<OpenSession> session);
  // Takes the session out of the table; null when it isn't there.
  std::shared_ptr<OpenSession> open_take(std::string_view id);
  // Empties the table and hands over what it held.
  std::vector<std::shared_ptr<OpenSession>> open_take_all();
  std::vector<std::shared_ptr<OpenSession>> open_list() const;

  // Account calls waiting for the page's reply (their own lock, taken alone).
  AccountPending account_pending;

  // When the video studio last looked for its program afresh (its own lock, taken alone).
  std::mutex studio_lookup_mu;
  std::optional<std::chrono::steady_clock::time_point> studio_lookup_at;

 private:
  SessionRuntime() = default;
  std::filesystem::path data;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<ProviderStore> provider_store;
  std::weak_ptr<SessionRuntime> self;
  mutable std::mutex slot_mu;
  // The slots set once at setup: a later value is refused and the first stays.
  template <class T>
  bool slot_set(std::shared_ptr<T>& slot, std::shared_ptr<T> value) {
    std::lock_guard lock(slot_mu);
    if (slot) return false;
    slot = std::move(value);
    return true;
  }
  template <class T>
  std::shared_ptr<T> slot_get(const std::shared_ptr<T>& slot) const {
    std::lock_guard lock(slot_mu);
    return slot;
  }
  std::shared_ptr<ChannelTokenStore> channels;
  std::shared_ptr<ChannelsLink> channels_api;
  std::shared_ptr<ChatLink> chat;
  std::shared_ptr<VisibilityLink> visibility;
  std::shared_ptr<FileChooser> chooser;
  std::optional<std::filesystem::path> skills_dir;
  std::optional<std::string> api;
  std::once_flag swept;
  // Lets a test see how many wait for a close.
  friend struct StoreLockProbe;
  Result<std::unique_lock<std::mutex>> store_lock_when(std::string_view id, bool all);
  std::mutex store_mu;
  // Under `store_mu`: the ids being closed or discarded, and who waits for them.
  std::multiset<std::string, std::less<>> closing_ids;
  std::size_t close_waiters = 0;
  std::chrono::milliseconds close_wait{60000};
  std::condition_variable closes_done;
  mutable std::mutex open_mu;
  std::map<std::string, std::shared_ptr<OpenSession>, std::less<>> open;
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

class OpenSession final : public PanelCommands, public std::enable_shared_from_this<OpenSession> {
 public:
  using TerminalList = std::vector<std::pair<std::string, std::shared_ptr<AgentTerminal>>>;
  using OwnAgentList = std::vector<std::pair<std::string, std::shared_ptr<OwnAgent>>>;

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

  // Set at the start of the shutdown, under its lock: nothing starts in the session afterwards.
  std::atomic<bool> closing{false};
  // Set once the shutdown has stopped everything; records are no longer written.
  std::atomic<bool> closed{false};
  std::atomic<bool> agent_auth{false};

  // The record: `fn(SessionMeta&)` runs under the record lock and its result is returned. `fn`
  // may save the record (`session_save`), but it emits nothing and stops nothing.
  template <class Fn>
  requires std::invocable<Fn&, SessionMeta&>
  decltype(auto) with_record(Fn&& fn) {
    std::lock_guard lock(meta_mu);
    return fn(meta);
  }
  template <class Fn>
  requires std::invocable<Fn&, const SessionMeta&>
  decltype(auto) with_record(Fn&& fn) const {
    std::lock_guard lock(meta_mu);
    return fn(static_cast<const SessionMeta&>(meta));
  }
  SessionMeta record_copy() const;

  // The terminal table: agent id → its terminal.
  std::shared_ptr<AgentTerminal> terminal(std::string_view agent_id) const;
  void terminal_put(const std::string& agent_id, std::shared_ptr<AgentTerminal> terminal);
  // Takes the agent's terminal out of the table; null when it has none.
  std::shared_ptr<AgentTerminal> terminal_take(std::string_view agent_id);
  // Takes it out only while it is still `only`: a newer start of the agent keeps its own.
  void terminal_drop(std::string_view agent_id, const std::shared_ptr<AgentTerminal>& only);
  TerminalList terminals() const;

  // The bearer tokens of the agents (token → agent id).
  void token_add(const std::string& token, std::string_view agent_id);
  // The agent's only token from now on, in one step: the loopback server never sees the agent
  // with no token or two.
  void token_replace(std::string_view agent_id, const std::string& token);
  void token_revoke(std::string_view token);
  void tokens_revoke_agent(std::string_view agent_id);
  void tokens_clear();
  std::map<std::string, std::string> tokens() const;

  // The loopback server, set once at open and taken out to be stopped.
  void server_set(std::unique_ptr<LoopbackServer> server);
  std::unique_ptr<LoopbackServer> server_take();

  // The agents whose last run can be resumed.
  std::vector<std::string> resumable() const;
  void resumable_set(std::vector<std::string> ids);
  void resumable_drop(std::string_view agent_id);

  // The running image jobs: view id → cancel flag.
  void live_job_put(const std::string& view_id, std::shared_ptr<std::atomic<bool>> cancel);
  std::shared_ptr<std::atomic<bool>> live_job(std::string_view view_id) const;
  bool job_live(std::string_view view_id) const;
  // Takes the entry out only while it still holds `only`: a newer job of the view keeps its own.
  void live_job_drop(std::string_view view_id, const std::shared_ptr<std::atomic<bool>>& only);
  void live_jobs_cancel_all();

  // Jobs whose end an agent has already seen, so no notice is typed for them.
  void job_mark(std::string job_id);
  bool job_marked(std::string_view job_id) const;
  std::set<std::string> job_marks() const;

  ProjectInfo project() const;
  void project_set(ProjectInfo project);

  // The orvanta-agent table: agent id → its agent.
  std::shared_ptr<OwnAgent> own_agent(std::string_view agent_id) const;
  // The agent's entry, made by `make()` and kept when there is none of the wanted type yet;
  // `usable` tells whether an existing entry is.
  template <class Usable, class Make>
  std::shared_ptr<OwnAgent> own_agent_get_or_add(const std::string& agent_id, Usable&& usable, Make&& make) {
    std::lock_guard lock(own_agents_mu);
    auto& slot = own_agents[agent_id];
    if (!slot || !usable(slot)) slot = make();
    return slot;
  }
  std::shared_ptr<OwnAgent> own_agent_take(std::string_view agent_id);
  // Takes it out only while it is still `only`.
  void own_agent_drop(std::string_view agent_id, const std::shared_ptr<OwnAgent>& only);
  OwnAgentList own_agents_list() const;

  // The session's tool policy as the loopback server consults it; the chat, which made it, reads
  // it back as its own type. Null when the runtime has no chat.
  std::shared_ptr<PanelGate> policy() const;
  void policy_set(std::shared_ptr<PanelGate> policy);

  // Runs `fn()` under the shutdown lock. `fn` stops nothing and emits nothing.
  template <class Fn>
  decltype(auto) with_shutdown_lock(Fn&& fn) {
    std::lock_guard lock(shutdown_mu);
    return fn();
  }

  // An agent's start, in two steps around the start itself, which runs without the lock (it may
  // end the agent's earlier run and tell the page). `start_begin` runs `plan(under_way)` under
  // the shutdown lock, where `under_way(agent_id)` tells whether a start of that agent is under
  // way; when the plan succeeds, its agent (`->id`) is marked starting. `plan` checks `closing`.
  template <class Plan>
  auto start_begin(Plan&& plan) {
    std::lock_guard lock(shutdown_mu);
    auto under_way = [this](std::string_view agent_id) { return starts.find(agent_id) != starts.end(); };
    auto planned = plan(under_way);
    if (planned) starts.emplace(planned->id, false);
    return planned;
  }
  // Clears the mark. True when a shutdown or a removal of the agent went ahead without waiting
  // for this start (its wait ran out): the caller then stops what the start made.
  bool start_end(std::string_view agent_id);

  // The shutdown's first step, under the shutdown lock: marks the session closing, waits for the
  // starts under way, then runs `fn()`. False, and `fn` not run, when the session was closing.
  template <class Fn>
  bool shutdown_begin(Fn&& fn) {
    std::unique_lock lock(shutdown_mu);
    if (closing.exchange(true)) return false;
    starts_wait(lock, std::nullopt);
    fn();
    return true;
  }

  // Runs `fn()` under the shutdown lock once no start of `agent_id` is under way.
  template <class Fn>
  decltype(auto) with_shutdown_lock_after_start(std::string_view agent_id, Fn&& fn) {
    std::unique_lock lock(shutdown_mu);
    starts_wait(lock, agent_id);
    return fn();
  }
  // How long the shutdown and a removal wait for a start; a start is bounded by its own
  // deadlines, so only one that hangs makes them go ahead. Tests shorten it.
  void set_start_wait(std::chrono::milliseconds wait);

  void set_urls(SessionUrls u);
  SessionUrls urls() const;  // empty texts until the server has started

  // The studio slot: `fn(std::shared_ptr<StudioHandle>&)` under its lock, after the shutdown
  // lock when both are held.
  template <class Fn>
  decltype(auto) with_studio(Fn&& fn) {
    std::lock_guard lock(studio_mu);
    return fn(studio);
  }

  std::filesystem::path session_folder() const override { return dir; }
  std::optional<std::string> agent_for_token(std::string_view token) const override;
  PanelReply panel_command_dispatch(const std::string& agent_id, Json request) override;

 private:
  // Lets a test see whether a start waits on the shutdown lock, and who waits for a start.
  friend struct ShutdownLockProbe;

  mutable std::mutex meta_mu;
  SessionMeta meta;

  mutable std::mutex terminals_mu;
  std::map<std::string, std::shared_ptr<AgentTerminal>, std::less<>> terminal_table;

  mutable std::mutex tokens_mu;
  std::map<std::string, std::string, std::less<>> token_table;

  mutable std::mutex server_mu;
  std::unique_ptr<LoopbackServer> server;

  mutable std::mutex resumable_mu;
  std::vector<std::string> resumable_ids;

  mutable std::mutex live_jobs_mu;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> live_jobs;

  mutable std::mutex job_marks_mu;
  std::set<std::string, std::less<>> marks;

  mutable std::mutex project_mu;
  ProjectInfo project_info;

  mutable std::mutex own_agents_mu;
  std::map<std::string, std::shared_ptr<OwnAgent>, std::less<>> own_agents;

  mutable std::mutex policy_mu;
  std::shared_ptr<PanelGate> tool_policy;

  std::mutex shutdown_mu;
  // Under `shutdown_mu`: the agents being started, each with whether a shutdown or removal
  // went ahead without it.
  std::map<std::string, bool, std::less<>> starts;
  std::size_t start_waiters = 0;
  std::condition_variable starts_done;
  std::chrono::milliseconds start_wait{60000};
  void starts_wait(std::unique_lock<std::mutex>& lock, std::optional<std::string_view> agent_id);

  mutable std::mutex urls_mu;
  std::optional<SessionUrls> url_pair;

  std::mutex studio_mu;
  std::shared_ptr<StudioHandle> studio;
};

// The open session of that id (exact match), or not_open "This session isn't open.".
Result<std::shared_ptr<OpenSession>> session_lookup_open(const std::shared_ptr<SessionRuntime>& rt,
                                                         std::string_view id);

// The loopback origins ("http://127.0.0.1:<port>") of the sessions open now whose servers have
// started: the only origins besides the page's own whose frames the window shows.
std::vector<std::string> session_loopback_origins(SessionRuntime& rt);

// Called inside `with_record` after a change: writes the record unless the session has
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
