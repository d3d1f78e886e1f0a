/*
 * Takes queued publication targets through a send and writes each result to the database. A worker
 * thread repeats step(), which claims a target, checks it, records an attempt, asks the scripted
 * platform and stores the answer, using separate write transactions so that none is open during
 * the platform call. Once the worker is running, target_move makes the state changes here, and it
 * also raises the version and lets the media copies follow. target_apply turns an answer into a
 * state, for sends and status checks alike. The worker shares only `stopping` and `woken` with its
 * callers under `mu`; everything else passes through the database, so each transaction loads the
 * target again.
 */
#include "publisher.h"

#include <chrono>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/uuid.h"
#include "content_store.h"
#include "media_store.h"
#include "social_store.h"

namespace orvanta::backend {

namespace {

// media_follow's SQL names the same three states. Change both together, or copies would be held
// for settled targets or released for open ones.
bool settles(std::string_view state) { return state == "published" || state == "failed" || state == "cancelled"; }

// The platform's id for what it accepted.
std::string new_publish_id(const std::string& provider) {
  std::string id = new_uuid();
  std::string hex;
  for (char c : id)
    if (c != '-') hex += c;
  // A UUID has 32 hex digits without its hyphens and the first 20 are kept, so the id is the
  // provider, a hyphen and 20 digits.
  return provider + "-" + hex.substr(0, 20);
}

// Updates the target's latest attempt, the one with the highest `n`, and leaves earlier attempts
// as history. An absent code or publish id is bound as null, and COALESCE then keeps what the
// attempt already has. A target without attempts matches no row and nothing changes.
Status attempt_result(Connection& conn, const std::string& target_id, std::string_view result,
                      const std::optional<std::string>& code, const std::optional<std::string>& publish_id) {
  auto s = conn.prepare(
      "UPDATE publication_attempts SET result = ?, provider_code = COALESCE(?, provider_code), "
      "publish_id = COALESCE(?, publish_id) WHERE target_id = ? AND n = (SELECT MAX(n) FROM publication_attempts "
      "WHERE target_id = ?)");
  s.bind(1, result);
  if (code)
    s.bind(2, *code);
  else
    s.bind_null(2);
  if (publish_id)
    s.bind(3, *publish_id);
  else
    s.bind_null(3);
  s.bind(4, target_id).bind(5, target_id);
  TRY(s.run());
  return {};
}

// Holds or releases the publication's copies when its targets all settled or one goes out again.
Status media_follow(Connection& conn, const std::string& target_id, std::uint64_t now) {
  // The inner count covers all of the publication's targets, not just the one passed in, because
  // the copies belong to the publication.
  auto s = conn.prepare(
      "SELECT p.id, p.media_ids, p.media_held, (SELECT COUNT(*) FROM publication_targets o WHERE o.publication_id = "
      "p.id AND o.state NOT IN ('published', 'failed', 'cancelled')) FROM publications p JOIN publication_targets t "
      "ON t.publication_id = p.id WHERE t.id = ?");
  s.bind(1, target_id);
  if (!TRY(s.step())) return {};
  std::string id = s.text(0);
  auto ids = json_read_strict(s.text(1));
  bool held = s.integer(2) != 0, open = s.integer(3) > 0;
  // The copies are touched only when the hold has to flip. With two targets, the first to settle
  // leaves a count of 1, so held and open are both true and nothing happens; the second brings the
  // count to 0 and releases them. Without this test, each move would start or settle the same
  // copies again.
  if (held == open || !ids || !ids->is_array()) return {};
  for (const auto& m : *ids) {
    if (!m.is_string()) continue;
    if (open)
      TRY(media_publication_started(conn, m.get<std::string>()));
    else
      TRY(media_publication_settled(conn, m.get<std::string>(), now));
  }
  // Records the side the copies are now on, which the next call compares against.
  TRY(conn.prepare("UPDATE publications SET media_held = ? WHERE id = ?").bind(1, open ? 1 : 0).bind(2, id).run());
  return {};
}

}  // namespace

// The list is saved first because media_follow reads it back from the row. Any one target will do,
// since media_follow finds the publication through it. The targets must already be inserted:
// without one, the list is saved but nothing is held.
Status publication_hold_media(Connection& conn, const std::string& publication_id, const Json& media_ids) {
  TRY(conn.prepare("UPDATE publications SET media_ids = ? WHERE id = ?")
          .bind(1, media_ids.dump())
          .bind(2, publication_id)
          .run());
  auto s = conn.prepare("SELECT id FROM publication_targets WHERE publication_id = ? LIMIT 1");
  s.bind(1, publication_id);
  if (!TRY(s.step())) return {};
  return media_follow(conn, s.text(0), unix_now_ms());
}

// Joins the target with its publication, which supplies the user, project, content and mode. The
// columns are read by position, so the SELECT list and the indexes below must change together. An
// unknown id gives nullopt, not an error.
Result<std::optional<TargetRow>> target_load(Connection& conn, const std::string& target_id) {
  auto s = conn.prepare(
      "SELECT t.id, t.publication_id, p.user_id, p.project_id, p.content_id, t.provider, t.state, t.destination_id, "
      "p.mode, t.reason, t.publish_id, t.due_at, t.version FROM publication_targets t JOIN publications p ON p.id = "
      "t.publication_id WHERE t.id = ?");
  s.bind(1, target_id);
  if (!TRY(s.step())) return std::nullopt;
  TargetRow r;
  r.id = s.text(0);
  r.publication_id = s.text(1);
  r.user_id = s.text(2);
  r.project_id = s.text(3);
  r.content_id = s.text(4);
  r.provider = s.text(5);
  r.state = s.text(6);
  r.destination_id = s.text(7);
  r.mode = s.text(8);
  if (!s.is_null(9)) r.reason = s.text(9);
  if (!s.is_null(10)) r.publish_id = s.text(10);
  if (!s.is_null(11)) r.due_at = static_cast<std::uint64_t>(s.integer(11));
  r.version = s.integer(12);
  return r;
}

// The first check that fails names the reason, so their order decides what the person sees:
// content in an archived project answers `project_archived` even if it is archived itself. A due
// time equal to `now` already counts as missed.
Result<std::optional<std::string>> target_blocked(Connection& conn, const TargetRow& t, std::uint64_t now) {
  auto content = TRY(content_load(conn, t.user_id, t.content_id));
  if (!content) return std::string("content_deleted");
  if (content->project_archived) return std::string("project_archived");
  if (content->archived) return std::string("content_archived");
  auto dest = TRY(destination_load(conn, t.user_id, t.destination_id));
  if (!dest) return std::string("destination_not_linked");
  {
    auto s = conn.prepare("SELECT active FROM social_project_links WHERE project_id = ? AND destination_id = ?");
    s.bind(1, t.project_id).bind(2, t.destination_id);
    // An account can exist and still not serve this project: the link row must be present and
    // active.
    if (!TRY(s.step()) || s.integer(0) == 0) return std::string("destination_not_linked");
  }
  auto c = TRY(connection_load(conn, t.user_id, dest->connection_id));
  // A removed connection reads as an unlinked account, while one that is present but not connected
  // asks for a new sign-in.
  if (!c || c->removed_at) return std::string("destination_not_linked");
  if (c->state != "connected") return std::string("reconnect");
  // The platform holds a post only when it has it before its time; orvanta never holds one.
  if (t.due_at && *t.due_at <= now) return std::string("missed");
  return std::nullopt;
}

// Doesn't look at the current state, so callers must load the target in the same transaction and
// decide whether the move is allowed. It clears `next_at`, so a caller that wants a later check
// must set the time afterwards. Moving to a state that isn't settled also clears `settled_at`.
Status target_move(Connection& conn, const std::string& target_id, std::string_view state,
                   const std::optional<std::string>& reason, std::uint64_t now) {
  auto s = conn.prepare(
      "UPDATE publication_targets SET state = ?, reason = ?, next_at = NULL, version = version + 1, "
      "settled_at = CASE WHEN ? THEN ? ELSE NULL END WHERE id = ?");
  s.bind(1, state);
  if (reason)
    s.bind(2, *reason);
  else
    s.bind_null(2);
  s.bind(3, settles(state) ? 1 : 0).bind(4, now).bind(5, target_id);
  TRY(s.run());
  TRY(conn.prepare("UPDATE publications SET updated_at = ? WHERE id = (SELECT publication_id FROM "
                   "publication_targets WHERE id = ?)")
          .bind(1, now)
          .bind(2, target_id)
          .run());
  // Must come after the state update, since media_follow counts open targets from the stored
  // states.
  return media_follow(conn, target_id, now);
}

Status target_apply(Connection& conn, const TargetRow& t, const PlatformOutcome& o, bool send, std::uint64_t now) {
  using K = PlatformOutcome::Kind;
  // A check changes nothing when the platform gives no clear answer.
  if (o.kind == K::hang || (!send && o.kind == K::unknown)) return {};
  std::optional<std::string> publish_id = t.publish_id;
  // Each accepted send gets a new id, even if an earlier send left one. A check keeps the id the
  // target has and makes one only if there is none.
  if ((o.kind == K::published || o.kind == K::processing) && (send || !publish_id))
    publish_id = new_publish_id(t.provider);
  // Call this after target_move, which sets `next_at` to NULL and would wipe the time written
  // here.
  auto set_ids = [&](const Json& public_ids, std::optional<std::uint64_t> next_at) -> Status {
    auto s =
        conn.prepare("UPDATE publication_targets SET publish_id = ?, public_post_ids = ?, next_at = ? WHERE id = ?");
    if (publish_id)
      s.bind(1, *publish_id);
    else
      s.bind_null(1);
    s.bind(2, public_ids.dump());
    if (next_at)
      s.bind(3, *next_at);
    else
      s.bind_null(3);
    s.bind(4, t.id);
    TRY(s.run());
    return {};
  };
  switch (o.kind) {
    case K::published: {
      // A scheduled post accepted ahead of its time is with the platform but not public yet. Sent
      // at 9:00 for 10:00, it becomes `scheduled_on_platform` with its next check at 10:00; the
      // same answer to a status check goes straight to `published`.
      bool held = send && t.mode == "scheduled" && t.due_at && *t.due_at > now;
      if (held) {
        TRY(target_move(conn, t.id, "scheduled_on_platform", std::nullopt, now));
        TRY(set_ids(Json::array(), t.due_at));
        return attempt_result(conn, t.id, "processing", std::nullopt, publish_id);
      }
      TRY(target_move(conn, t.id, "published", std::nullopt, now));
      // `publish_id` holds a value here, because a published outcome was given one above if the
      // target had none.
      TRY(set_ids(Json::array({*publish_id}), std::nullopt));
      return attempt_result(conn, t.id, "complete", std::nullopt, publish_id);
    }
    case K::processing:
      TRY(target_move(conn, t.id, "processing", std::nullopt, now));
      TRY(set_ids(Json::array(), now + kProcessingCheckMs));
      return attempt_result(conn, t.id, "processing", std::nullopt, publish_id);
    // Only a send gets here, since a check with this outcome returned at the top. The target keeps
    // its earlier publish id.
    case K::unknown:
      TRY(target_move(conn, t.id, "unknown", std::nullopt, now));
      return attempt_result(conn, t.id, "unknown", std::nullopt, std::nullopt);
    case K::failed:
      TRY(target_move(conn, t.id, "failed", o.code, now));
      return attempt_result(conn, t.id, "failed", o.code, std::nullopt);
    case K::action_required:
      TRY(target_move(conn, t.id, "action_required", o.code, now));
      // A refusal before sending leaves nothing on the platform; a check's refusal concerns
      // what was already sent.
      return attempt_result(conn, t.id, send ? "not_sent" : "action_required", o.code, std::nullopt);
    case K::hang:
      break;
  }
  return {};
}

Publisher::Publisher(Database& database, PlatformOutcomes outcomes, std::function<void(std::string_view)> log)
    : db(database), script(std::move(outcomes)), note(std::move(log)) {}

Publisher::~Publisher() { stop(); }

// The leftovers are settled and committed before the thread exists, so the worker can't have a
// target of its own in `sending` or `dispatching` that these updates would catch.
Status Publisher::start() {
  {
    auto w = TRY(db.write());
    // The platform may have had these before the stop: only the person may send them again.
    TRY(w->prepare("UPDATE publication_targets SET state = 'unknown', reason = NULL, next_at = NULL, version = "
                   "version + 1 WHERE state = 'sending'")
            .run());
    TRY(w->prepare("UPDATE publication_attempts SET result = 'unknown' WHERE result = 'sending'").run());
    // Still being checked: nothing went out.
    TRY(w->prepare("UPDATE publication_targets SET state = 'queued', version = version + 1 WHERE state = "
                   "'dispatching'")
            .run());
    TRY(w.commit());
  }
  worker = std::thread([this] { run(); });
  return {};
}

// May be called more than once, as the destructor does after an explicit stop: the second call
// finds nothing to join. `stopping` isn't set back, so a worker started afterwards would return at
// once.
void Publisher::stop() {
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  cv.notify_all();
  if (worker.joinable()) worker.join();
}

void Publisher::wake() {
  {
    // Setting the flag under the mutex keeps the worker from missing it between testing its
    // condition and going to sleep.
    std::lock_guard lock(mu);
    woken = true;
  }
  cv.notify_all();
}

void Publisher::run() {
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      // Cleared before the step, not after it: a wake that arrives while step() runs stays set and
      // ends the wait below at once.
      woken = false;
    }
    auto sent = step();
    // Goes straight to the next target while there is work, and sleeps only when nothing was
    // queued or the step failed.
    if (sent && *sent) continue;
    if (!sent) note("publisher: " + app_error_log_text(sent.error()));
    std::unique_lock lock(mu);
    // A round now and then also finds what was queued without a wake (another process).
    cv.wait_for(lock, std::chrono::seconds(sent ? 5 : 1), [this] { return stopping || woken; });
  }
}

Result<bool> Publisher::step() {
  std::string id;
  {
    auto w = TRY(db.write());
    // Takes the lowest rowid first and commits the claim on its own, so a cancellation can still
    // get in before the checks.
    auto s = w->prepare("SELECT id FROM publication_targets WHERE state = 'queued' ORDER BY rowid LIMIT 1");
    if (!TRY(s.step())) return false;
    id = s.text(0);
    TRY(target_move(*w, id, "dispatching", std::nullopt, unix_now_ms()));
    TRY(w.commit());
  }
  std::string provider;
  {
    auto w = TRY(db.write());
    auto now = unix_now_ms();
    // Loaded again because the claim was committed and the row may have changed since.
    auto t = TRY(target_load(*w, id));
    // Cancelled while it was being checked.
    if (!t || t->state != "dispatching") return true;
    if (auto reason = TRY(target_blocked(*w, *t, now))) {
      TRY(target_move(*w, id, "action_required", *reason, now));
      TRY(w.commit());
      // True means that a target was handled, not that it was sent, so the worker goes on to the
      // next one.
      return true;
    }
    TRY(target_move(*w, id, "sending", std::nullopt, now));
    // Numbers the attempts of a target from 1: with none yet, MAX is null and COALESCE makes it 0
    // + 1. The row commits together with `sending`, before the platform is asked.
    TRY(w->prepare("INSERT INTO publication_attempts(target_id, n, started_at, result) VALUES(?, (SELECT "
                   "COALESCE(MAX(n), 0) + 1 FROM publication_attempts WHERE target_id = ?), ?, 'sending')")
            .bind(1, id)
            .bind(2, id)
            .bind(3, now)
            .run());
    TRY(w.commit());
    provider = t->provider;
  }
  auto outcome = script.next(provider).value_or(PlatformOutcome{});
  if (outcome.kind == PlatformOutcome::Kind::hang) {
    // No reply comes; the next start finds the send under way and settles it.
    std::unique_lock lock(mu);
    // Waits for a stop only: wakes are ignored, and no other target is sent in the meantime.
    cv.wait(lock, [this] { return stopping; });
    return true;
  }
  auto w = TRY(db.write());
  auto t = TRY(target_load(*w, id));
  // The answer is applied only if the target is still `sending`; if something else moved it during
  // the call, that state stands.
  if (!t || t->state != "sending") return true;
  TRY(target_apply(*w, *t, outcome, true, unix_now_ms()));
  TRY(w.commit());
  return true;
}

}  // namespace orvanta::backend
