// The simulated publisher: one background worker that sends queued targets to the stand-in
// platforms, one at a time: queued → dispatching (the checks before sending) → sending (an
// attempt is recorded before the platform is called) → the platform's answer. Each state is
// committed before the next step, so a stop at any point leaves a record that says what may
// have happened: a target found `sending` at start may have reached the platform and becomes
// `unknown` (never sent again on its own); one found `dispatching` was not sent and is queued
// again. Processing and scheduled targets change only when a status check asks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "db.h"
#include "platform_script.h"

namespace orvanta::backend {

// A target with what the publisher and the target actions decide by.
struct TargetRow {
  std::string id, publication_id, user_id, project_id, content_id, provider, state, destination_id, mode;
  std::optional<std::string> reason, publish_id;
  std::optional<std::uint64_t> due_at;
  std::int64_t version = 0;
};
Result<std::optional<TargetRow>> target_load(Connection& conn, const std::string& target_id);

// The reason a target can't be sent now (checked before every send and on resume): the
// project or content archived, the content deleted, the account no longer linked or needing a
// new sign-in, or a scheduled time that passed before the platform had the post (`missed`).
Result<std::optional<std::string>> target_blocked(Connection& conn, const TargetRow& t, std::uint64_t now);

// Records what the platform answered, for a send (`t` is `sending`) or for a status check.
Status target_apply(Connection& conn, const TargetRow& t, const PlatformOutcome& o, bool send, std::uint64_t now);

// Moves a target to `state`, counting a new version; `settled` states get their time.
Status target_move(Connection& conn, const std::string& target_id, std::string_view state,
                   const std::optional<std::string>& reason, std::uint64_t now);

// The publishing copies of `media_ids` are held for the publication until every target settled;
// a target that goes out again holds them again.
Status publication_hold_media(Connection& conn, const std::string& publication_id, const Json& media_ids);

// How long a processing post waits before its next status check.
inline constexpr std::uint64_t kProcessingCheckMs = 60'000;

class Publisher {
 public:
  Publisher(Database& db, PlatformOutcomes script, std::function<void(std::string_view)> note);
  ~Publisher();
  Publisher(const Publisher&) = delete;

  // Settles what an earlier run left under way, then starts the worker.
  Status start();
  // Stops the worker (a send waiting for a reply is abandoned as it is) and joins it.
  void stop();
  // Something was queued: look now rather than at the next round.
  void wake();
  // The scripted answer for the next call to `provider`'s platform, if the script has one.
  std::optional<PlatformOutcome> scripted(const std::string& provider) { return script.next(provider); }

 private:
  void run();
  // One target taken through a send; false when nothing was queued.
  Result<bool> step();

  Database& db;
  PlatformScript script;
  std::function<void(std::string_view)> note;
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false, woken = false;
  std::thread worker;
};

}  // namespace orvanta::backend
