/*
 * Generates images in the background for a session's views and reports how it went. A command or a
 * retry first saves the job as running in the session record, then starts a job thread that makes
 * the images one after another; each provider call runs on a further thread and answers through a
 * channel. The record, changed under its lock, holds the progress, beside a cancel flag for each
 * live job and a count of job threads per session. At the end the job settles the record, updates
 * the panel and may send the agent a notice.
 */
#include "sessions/panel/image_jobs.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/random.h"
#include "base/text.h"
#include "base/thread_group.h"
#include "platform/files.h"
#include "providers/images.h"
#include "providers/store.h"
#include "sessions/agents/detect.h"
#include "sessions/agents/typing.h"
#include "sessions/panel/image_status.h"
#include "sessions/panel/views.h"
#include "sessions/runtime.h"
#include "sessions/store/view_lookup.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using CancelPtr = std::shared_ptr<std::atomic<bool>>;

// About the longest a cancel goes unnoticed while a job waits for its provider.
constexpr auto kWaitRound = std::chrono::milliseconds(100);

// The job threads and the image requests they start. A request whose job stopped waiting runs
// on until its provider answers or its cancel flag ends it; both are joined at exit.
ThreadGroup& job_threads() {
  static ThreadGroup group("image jobs", 256);
  return group;
}
ThreadGroup& request_threads() {
  static ThreadGroup group("image requests", 512);
  return group;
}

// How many job threads each open session has, so its close can wait for them.
struct LiveCounts {
  std::mutex mu;
  std::condition_variable cv;
  // The address serves only as a key. A session with no entry has no job threads, which is what
  // image_jobs_wait tests for.
  std::map<const OpenSession*, std::size_t> live;
};
LiveCounts& live_counts() {
  static LiveCounts counts;
  return counts;
}
void live_count_add(const OpenSession& s, int delta) {
  auto& c = live_counts();
  std::lock_guard lock(c.mu);
  auto& n = c.live[&s];
  // Only the sign of `delta` matters: +1 and +5 both add one, anything else takes one away, and
  // the count stops at 0. Erasing the entry at 0 and waking the waiters is what lets a wait for
  // this session end.
  n = delta > 0 ? n + 1 : (n > 0 ? n - 1 : 0);
  if (n == 0) c.live.erase(&s);
  c.cv.notify_all();
}

PanelReply usage(std::string message) { return panel_error_reply("usage", std::move(message), 400); }

// `count`: a non-negative whole number as it is; anything else (absent, text, negative,
// fractional) is 1.
std::uint64_t count_argument(const Json& request) {
  auto it = request.find("count");
  if (it == request.end()) return 1;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer())
    return it->get<std::int64_t>() < 0 ? 1 : static_cast<std::uint64_t>(it->get<std::int64_t>());
  if (it->is_number_float()) {
    double d = it->get<double>();
    // The upper bound keeps the cast within range, and the round trip shows whether anything was
    // cut off: 3.0 gives 3, while 3.5 falls through to 1.
    if (d >= 0 && d < 1e18 && d == static_cast<double>(static_cast<std::uint64_t>(d)))
      return static_cast<std::uint64_t>(d);
  }
  return 1;
}

std::string provider_label(const std::string& name, const std::string& model) {
  return model.empty() ? name : name + " · " + model;
}

// ---- the outcome on the provider ----

void provider_outcome_record(const std::shared_ptr<OpenSession>& session, const std::string& provider_id,
                             const std::optional<Failure>& failure) {
  auto rt = session->runtime.lock();
  if (!rt) return;
  auto store = rt->providers_handle();
  if (!store) return;
  // Held from reading the configuration until the changed copy is in place, so that another writer
  // taking this lock can't have its change overwritten.
  std::lock_guard write(store->write_mu);
  Config copy = store->config();
  auto rec =
      std::find_if(copy.providers.begin(), copy.providers.end(), [&](const Record& r) { return r.id == provider_id; });
  if (rec == copy.providers.end()) return;
  // A sign-out or a rejected key turns the provider bad. A reached limit is only noted as the last
  // error and leaves the status alone, and failures of other kinds change nothing.
  bool changed = false;
  if (!failure) {
    // A success writes only when there is an earlier error to clear, so ordinary successes don't
    // touch the file.
    if (rec->status == "bad" || rec->last_error) {
      rec->status = "ok";
      rec->last_error.reset();
      changed = true;
    }
  } else if (failure->kind == "signed_out" || failure->kind == "key_rejected") {
    rec->status = "bad";
    rec->last_error = *failure;
    changed = true;
  } else if (failure->kind == "limit_reached") {
    rec->last_error = *failure;
    changed = true;
  }
  if (!changed) return;
  // Saved before it is put in place: when the save fails, the configuration in memory stays as it
  // was and still matches the file.
  if (auto saved = store->save(copy); !saved) {
    std::fprintf(stderr, "orvanta: could not save providers.json: %s\n", saved.error().message.c_str());
    return;
  }
  std::lock_guard cfg(store->config_mu);
  store->cfg = std::move(copy);
}

// ---- one image ----

// Waits for the request's one result in rounds, noticing the cancel flag between them.
ImageResult image_wait(const std::shared_ptr<ImageChannel>& channel, const CancelPtr& cancel) {
  auto cancelled = [] { return ImageResult(std::unexpected(failure_new("cancelled", "Cancelled."))); };
  // Checked once before the first round, so a job that was cancelled already doesn't wait for it.
  if (cancel->load()) {
    channel->leave();
    return cancelled();
  }
  for (;;) {
    auto got = channel->wait(kWaitRound);
    // Looked at before the cancel flag, so a result that arrives in the same round is still
    // returned; job_thread then checks the flag again and decides whether to keep it.
    if (got.result) return std::move(*got.result);
    if (got.closed) return std::unexpected(failure_new("provider_error", "The image request stopped unexpectedly."));
    if (cancel->load()) {
      channel->leave();
      return cancelled();
    }
  }
}

ImageResult image_make(const ImageProvider& p, const std::string& prompt, const std::string& search_path,
                       const fs::path& folder, const CancelPtr& cancel) {
  // The request gets a thread of its own so that a cancel can end the wait while the provider call
  // is still blocked.
  ImageRequest r;
  r.name = p.name;
  r.base_url = p.base_url;
  r.key = p.key;
  r.protocol = p.protocol;
  r.image_protocol = p.image_protocol;
  r.model = p.model;
  r.shape = p.shape;
  r.prompt = prompt;
  r.cancel = cancel;
  r.channel = std::make_shared<ImageChannel>();
  r.search_path = search_path;
  r.session_folder = folder;
  // Kept before `r` moves into the thread; from then on this channel and the cancel flag are what
  // connects the waiter with the request.
  auto channel = r.channel;
  auto started =
      request_threads().spawn("image request", [r = std::move(r)]() mutable { image_generate_one(std::move(r)); });
  if (!started) return std::unexpected(failure_new("provider_error", "The image request stopped unexpectedly."));
  return image_wait(channel, cancel);
}

// Writes the image as "<name>-<n>.<ext>" in work/images/, or "<name>-<n>-<hex>.<ext>" when that
// is taken; nothing there is followed or replaced.
std::expected<std::string, std::error_code> image_file_write(const fs::path& folder, const std::string& view_name,
                                                             std::size_t position, const ImageData& image) {
  // Positions count from 1, so the first image of the view "cat" in the format "png" is tried as
  // "cat-1.png". The random part comes in only from the second attempt on.
  const std::string stem = view_name + "-" + std::to_string(position);
  return platform::write_new_file_in(
      folder, {"work", "images"},
      [&](int attempt) {
        return attempt == 0 ? stem + "." + image.kind : stem + "-" + random_hex(2) + "." + image.kind;
      },
      image.bytes);
}

// What a job thread works from, copied when it is spawned, so a later change of the view's name or
// prompt doesn't reach it. `session` keeps the session alive while the job runs. `indices` are the
// items to make: all of them for a new job, those without a file for a retry.
struct JobRun {
  std::shared_ptr<OpenSession> session;
  std::string view_id;
  std::string view_name;
  std::string prompt;
  ImageProvider provider;
  std::vector<std::size_t> indices;
  CancelPtr cancel;
};

// Changes the view's job under the record lock and saves; the copy of the view when it still
// has its job.
template <class Fn>
std::optional<ViewMeta> job_change(OpenSession& s, const std::string& view_id, Fn&& fn) {
  // `fn` isn't run when the view or its job is gone, and the caller then gets nothing. Otherwise
  // the returned copy lets it update the panel after the lock is released. The change stays in
  // memory even when the save fails.
  return s.with_record([&](SessionMeta& meta) -> std::optional<ViewMeta> {
    ViewMeta* v = view_with_id(meta, view_id);
    if (!v || !v->job) return std::nullopt;
    std::uint64_t now = unix_now_ms();
    fn(*v->job);
    v->updated_at = now;
    meta.last_active_at = now;
    (void)session_save(s, meta);
    return *v;
  });
}

void item_state(OpenSession& s, const std::string& view_id, std::size_t index, const char* state,
                std::optional<std::string> file = std::nullopt) {
  (void)job_change(s, view_id, [&](ImageJob& job) {
    if (index >= job.items.size()) return;
    job.items[index].state = state;
    if (file) job.items[index].file = std::move(*file);
  });
}

void job_notice(const std::shared_ptr<OpenSession>& session, const ViewMeta& view);

// Makes the items in order and stops at the first one that fails or is cancelled. The items after
// it are still waiting then and are settled together at the end.
void job_thread(JobRun run) {
  OpenSession& s = *run.session;
  std::string search_path;
  // Only the Codex protocol gets a search path; for the others it stays empty.
  if (run.provider.image_protocol == ImageProto::Codex)
    if (auto rt = s.runtime.lock()) search_path = agent_search_path(rt, false);

  // Set only by a real failure, never by a cancel. It decides the job's final state, the state of
  // the items left over and what is noted on the provider.
  std::optional<Failure> failure;
  std::size_t made = 0;
  for (std::size_t index : run.indices) {
    // The flag and the closing session are both checked before each item, so neither a cancel nor
    // a close is followed by another request.
    if (run.cancel->load() || s.closing.load()) break;
    if (auto copy = job_change(s, run.view_id, [&](ImageJob& job) {
          if (index < job.items.size()) job.items[index].state = "working";
        }))
      session_emit_panel(s, *copy, "updated");

    ImageResult result = image_make(run.provider, run.prompt, search_path, s.dir, run.cancel);
    // An image that arrives after a cancel or during a close is dropped before it is written.
    if (result && (run.cancel->load() || s.closing.load())) {
      item_state(s, run.view_id, index, "cancelled");
      break;
    }
    if (!result) {
      item_state(s, run.view_id, index, result.error().kind == "cancelled" ? "cancelled" : "failed");
      // A cancelled result ends the loop without counting as a failure, so it isn't held against
      // the provider.
      if (result.error().kind != "cancelled") failure = std::move(result.error());
      break;
    }
    auto written = image_file_write(s.dir, run.view_name, index + 1, *result);
    if (!written) {
      item_state(s, run.view_id, index, "failed");
      failure = failure_new("provider_error",
                            "Couldn’t write the image to the session folder (" + written.error().message() + ").");
      break;
    }
    // The file is written before the record names it, so the panel isn't pointed at an image that
    // doesn't exist yet.
    auto copy = job_change(s, run.view_id, [&](ImageJob& job) {
      if (index >= job.items.size()) return;
      job.items[index].state = "done";
      job.items[index].file = "work/images/" + *written;
    });
    if (copy) session_emit_panel(s, *copy, "updated");
    ++made;
  }

  // A job cancelled before its first image says nothing about the provider, so nothing is recorded
  // for it.
  if (failure || made > 0) provider_outcome_record(run.session, run.provider.id, failure);

  std::optional<ViewMeta> ended;
  // While the session closes, the final state isn't written here. session_open turns a job still
  // saved as running into an interrupted one.
  if (!s.closing.load()) {
    const bool cancelled = run.cancel->load();
    ended = s.with_record([&](SessionMeta& meta) -> std::optional<ViewMeta> {
      ViewMeta* v = view_with_id(meta, run.view_id);
      if (!v || !v->job) return std::nullopt;
      std::uint64_t now = unix_now_ms();
      ImageJob& job = *v->job;
      // With four items and a failure at the second, the items end as done, failed, failed,
      // failed. A cancel at the same point gives done and three times cancelled.
      for (auto& item : job.items)
        if (item.state == "waiting" || item.state == "working") item.state = failure ? "failed" : "cancelled";
      // A failure outweighs a cancel that came in as well.
      job.state = failure ? "failed" : (cancelled ? "cancelled" : "done");
      job.failure = failure;
      job.ended_at = now;
      v->updated_at = now;
      meta.last_active_at = now;
      (void)session_save(s, meta);
      return *v;
    });
  }
  // A newer job of the same view keeps its own entry.
  s.live_job_drop(run.view_id, run.cancel);
  // Sent only after the live entry was dropped. image_retry refuses while that entry exists, so a
  // retry made in answer to this update would otherwise be turned away.
  if (ended) {
    session_emit_panel(s, *ended, "updated");
    job_notice(run.session, *ended);
  }
}

// ---- notices ----

std::string count_text(std::size_t made, std::size_t count) {
  // 1 of 1 reads "1 image", 4 of 4 "4 images" and 1 of 4 "1 of 4 images".
  if (made == count) return std::to_string(count) + " image" + (count == 1 ? "" : "s");
  return std::to_string(made) + " of " + std::to_string(count) + " images";
}

// The agent's kind decides the way: for "orvanta" the notice goes through the chat's queue, a
// terminal or an agent no longer in the record gets none, and for the rest the message is typed
// into their terminal if it still runs.
void job_notice(const std::shared_ptr<OpenSession>& session, const ViewMeta& view) {
  std::optional<std::string> kind = session->with_record([&](const SessionMeta& meta) -> std::optional<std::string> {
    for (const auto& a : meta.agents)
      if (a.id == view.agent_id) return a.kind;
    return std::nullopt;
  });
  if (!kind || *kind == "terminal" || !view.job) return;
  if (*kind == "orvanta") {
    if (view.job->notify && !view.job->notified) image_job_notify(session, view.agent_id);
    return;
  }
  if (!view.job->notify) return;
  auto terminal = session->terminal(view.agent_id);
  if (!terminal || !terminal->running.load()) return;
  auto texts = image_job_message(view);
  if (!texts) return;
  // Typed on a separate thread that shares ownership of the session and the terminal, so the job
  // thread can end without waiting for it.
  typing_thread_start([key = view.job->id, text = std::move(texts->message), session, terminal]() mutable {
    agent_type_message(std::move(key), std::move(text), std::move(session), std::move(terminal));
  });
}

// Settles a job whose thread could not be spawned. The record already says running by then, and
// left like that it would block both a retry and a new job under the same view name.
void job_ended_unstarted(const std::shared_ptr<OpenSession>& session, const std::string& view_id,
                         const CancelPtr& cancel, const std::string& why) {
  Failure failure = failure_new("provider_error", "The image job couldn’t start (" + why + ").");
  auto copy = session->with_record([&](SessionMeta& meta) -> std::optional<ViewMeta> {
    ViewMeta* v = view_with_id(meta, view_id);
    if (!v || !v->job) return std::nullopt;
    std::uint64_t now = unix_now_ms();
    for (auto& item : v->job->items)
      if (item.state == "waiting" || item.state == "working") item.state = "failed";
    v->job->state = "failed";
    v->job->failure = failure;
    v->job->ended_at = now;
    v->updated_at = now;
    meta.last_active_at = now;
    (void)session_save(*session, meta);
    return *v;
  });
  session->live_job_drop(view_id, cancel);
  if (copy) session_emit_panel(*session, *copy, "updated");
}

}  // namespace

// ---- the action ----

PanelReply image_generate_action(const std::shared_ptr<OpenSession>& self, const std::string& agent_id,
                                 const Json& request_in) {
  // The arguments are checked first, then the provider is resolved, and only then is the record
  // changed, so a refusal before that point leaves nothing behind.
  OpenSession& session = *self;
  // Anything but an object is read as an empty request and so ends in the reply about the missing
  // prompt.
  const Json request = request_in.is_object() ? request_in : Json::object();

  std::string prompt;
  if (auto p = request.find("prompt"); p != request.end() && p->is_string())
    prompt = sanitize_text(trim_white_space(p->get<std::string>()), true);
  if (prompt.empty()) return usage("Give a prompt: --prompt \"…\" or --prompt-file <file>.");
  if (char_count(prompt) > kImagePromptMax)
    return usage("The prompt is longer than " + std::to_string(kImagePromptMax) + " characters.");

  const std::uint64_t count = count_argument(request);
  // A missing, negative or fractional count has become 1 by now, while 0 and whole numbers above
  // the limit arrive unchanged and are refused. The check also bounds the item list allocated
  // below.
  if (count == 0 || count > kImageCountMax) return usage("--count is 1 to " + std::to_string(kImageCountMax) + ".");

  std::optional<std::string> shape;
  if (auto sh = request.find("shape"); sh != request.end() && sh->is_string()) {
    std::string s = sh->get<std::string>();
    if (s != "9:16" && s != "1:1" && s != "16:9") return usage("--shape is 9:16, 1:1 or 16:9.");
    shape = std::move(s);
  }

  std::string title;
  if (auto t = request.find("title"); t != request.end() && t->is_string())
    title = cut_chars(sanitize_text(trim_white_space(t->get<std::string>()), false), 120);
  if (title.empty()) title = "Images";
  // A given name goes before the title, and the title falls back to "Images". The resulting name
  // decides whether an existing view is reused.
  std::string name_source = title;
  if (auto n = request.find("name"); n != request.end() && n->is_string()) name_source = n->get<std::string>();
  const std::string name = view_name_rule(name_source, "images");

  auto rt = session.runtime.lock();
  if (!rt || !rt->providers_handle()) return panel_error_reply("internal", "The app is shutting down.", 503);
  auto provider = image_provider_resolve(rt->providers(), shape);
  if (!provider) return panel_failure_reply(provider.error());

  const std::uint64_t now = unix_now_ms();
  // Stays false for an "orvanta" agent, for a terminal and for an agent the record doesn't list;
  // job_notice sends nothing without it.
  const bool notify = session.with_record([&](const SessionMeta& meta) {
    for (const auto& a : meta.agents)
      if (a.id == agent_id) return a.kind != "orvanta" && a.kind != "terminal";
    return false;
  });

  ImageJob job;
  job.id = "j" + random_hex(6);
  job.prompt = prompt;
  // Taken from the resolved provider and not from the request, because a retry reads the shape
  // back from the job.
  job.shape = provider->shape;
  job.provider_id = provider->id;
  job.provider_name = provider->name;
  job.model = provider->model;
  job.state = "running";
  job.items.assign(count, ImageItem{"waiting", std::nullopt, std::nullopt});
  job.started_at = now;
  job.notify = notify;

  ViewMeta copy;
  bool created = false;
  std::optional<PanelReply> refused = session.with_record([&](SessionMeta& meta) -> std::optional<PanelReply> {
    SessionMeta before = meta;
    ViewMeta* found = view_named(meta, name);
    if (found && found->kind != "images")
      return panel_error_reply("name_in_use", "“" + name + "” is another kind of view; pick another --name.", 409);
    // Tested under the same lock that stores the new job, so of two commands for one name at the
    // same time only one can start.
    if (found && found->job && found->job->state == "running")
      return panel_error_reply("conflict", "“" + name + "” is still generating. Wait for it, or pick another --name.",
                               409);
    // A view of this name keeps its id and its place in the list, but the new job replaces the old
    // one, and with it the old items. This code doesn't delete their image files.
    if (found) {
      found->title = title;
      found->agent_id = agent_id;
      found->job = job;
      found->saved_asset_id.reset();
      found->updated_at = now;
      copy = *found;
    } else {
      ViewMeta v = view_new(name, title, "images", agent_id, now);
      v.job = job;
      meta.views.push_back(v);
      copy = std::move(v);
      created = true;
    }
    meta.last_active_at = now;
    // The agent is told its images are coming: that must be on disk.
    return view_save_or_undo(session, meta, std::move(before));
  });
  if (refused) return std::move(*refused);

  // The record's lock is released by now, as it has to be: image_job_spawn takes it again.
  session_emit_panel(session, copy, created ? "created" : "updated");
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < count; ++i) indices.push_back(i);
  image_job_spawn(self, copy.id, *provider, std::move(indices));

  Json data = Json::object();
  data["view"] = view_summary(copy);
  data["job"] = image_job_summary_json(*copy.job);
  data["message"] = "Generating " + std::to_string(count) + " in the panel as “" + copy.title + "” (" +
                    provider_label(provider->name, provider->model) + ", from Account & settings → AI providers).";
  return panel_ok_reply(std::move(data));
}

void image_job_spawn(const std::shared_ptr<OpenSession>& session, const std::string& view_id,
                     const ImageProvider& provider, std::vector<std::size_t> indices) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Published before the thread starts, so image_cancel can reach the job from its first moment.
  session->live_job_put(view_id, cancel);
  JobRun run;
  run.session = session;
  run.view_id = view_id;
  run.provider = provider;
  run.indices = std::move(indices);
  run.cancel = cancel;
  // Name and prompt come from the record, so a new job and a retry can both start here; a retry
  // has no request to take them from.
  session->with_record([&](const SessionMeta& meta) {
    run.view_name = "image";
    for (const auto& v : meta.views)
      if (v.id == view_id) {
        run.view_name = v.name;
        if (v.job) run.prompt = v.job->prompt;
        break;
      }
  });
  // Counted before the spawn, so a close that begins at this moment waits for the thread too. The
  // thread takes the count back when its job is over, and a failed spawn does so at once.
  live_count_add(*session, +1);
  const OpenSession* key = session.get();
  auto started = job_threads().spawn("image job", [run = std::move(run), key]() mutable {
    job_thread(std::move(run));
    live_count_add(*key, -1);
  });
  if (!started) {
    live_count_add(*key, -1);
    job_ended_unstarted(session, view_id, cancel, started.error().message);
  }
}

// ---- retry and cancel ----

Result<Json> image_retry(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id,
                         const std::string& view_id) {
  auto session = TRY(session_lookup_open(rt, session_id));
  auto runtime = session->runtime.lock();
  if (!runtime || !runtime->providers_handle()) return fail("internal", "The app is shutting down.");
  // The record can say the job ended shortly before its thread drops the live entry. The retry is
  // refused until then, so two jobs don't share one view.
  if (session->job_live(view_id)) return fail("conflict", "These images are still generating.");

  auto gone = [] { return fail("not_found", "This view is no longer in the session."); };
  // Read ahead so that the provider is resolved without holding the record's lock. The view and
  // its job may change meanwhile, which is why both are checked again before the record is
  // changed.
  std::optional<std::string> shape = session->with_record([&](const SessionMeta& meta) -> std::optional<std::string> {
    for (const auto& v : meta.views)
      if (v.id == view_id && v.job) return v.job->shape;
    return std::nullopt;
  });
  if (!shape) return gone();

  auto provider = image_provider_resolve(runtime->providers(), shape);
  if (!provider) return std::unexpected(image_failure_kind(provider.error()));

  const std::uint64_t now = unix_now_ms();
  std::vector<std::size_t> indices;
  ViewMeta copy;
  Status changed = session->with_record([&](SessionMeta& meta) -> Status {
    ViewMeta* v = view_with_id(meta, view_id);
    if (!v || !v->job) return gone();
    ImageJob& job = *v->job;
    if (job.state == "running") return fail("conflict", "These images are still generating.");
    // Items that have a file keep it: with four items and files at 0 and 1, the retry makes 2 and
    // 3.
    for (std::size_t i = 0; i < job.items.size(); ++i)
      if (!job.items[i].file) indices.push_back(i);
    if (indices.empty()) return fail("conflict", "Every image here was made.");
    SessionMeta before = meta;
    for (std::size_t i : indices) job.items[i].state = "waiting";
    // The retry is a job with its own id. With `call_id` and `notify` cleared, its end sends the
    // agent no notice, and neither does an interruption found at the next open.
    job.id = "j" + random_hex(6);
    job.call_id.reset();
    job.notify = false;
    job.notified = false;
    job.state = "running";
    job.failure.reset();
    job.ended_at.reset();
    job.provider_id = provider->id;
    job.provider_name = provider->name;
    job.model = provider->model;
    v->updated_at = now;
    meta.last_active_at = now;
    copy = *v;
    // The page shows the retry as running: that must be on disk.
    if (auto saved = session_save(*session, meta); !saved) {
      // The whole record goes back to its state before the retry, and the error returned here
      // keeps the job from being spawned.
      meta = std::move(before);
      return fail("io", saved.error().message);
    }
    return {};
  });
  if (!changed) return std::unexpected(std::move(changed.error()));

  session_emit_panel(*session, copy, "updated");
  image_job_spawn(session, view_id, *provider, std::move(indices));
  return panel_view_json(*session, copy);
}

Status image_cancel(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id, std::string_view view_id) {
  auto session = TRY(session_lookup_open(rt, session_id));
  auto cancel = session->live_job(view_id);
  if (!cancel) return fail("conflict", "These images aren’t generating.");
  // Only raises the flag. The job thread notices it within about one wait round and settles the
  // record itself, so the view changes a little after this returns.
  cancel->store(true);
  return {};
}

// ---- texts ----

std::optional<ImageJobMessage> image_job_message(const ViewMeta& view) {
  // Only a job that has ended gets a message; without a job, or while one is running, there is
  // none.
  if (!view.job) return std::nullopt;
  const ImageJob& job = *view.job;
  const std::string& state = job.state;
  if (state != "done" && state != "failed" && state != "cancelled" && state != "interrupted") return std::nullopt;
  const std::size_t count = job.items.size();
  const std::size_t made = image_job_made_count(job);
  std::string files;
  for (const auto& item : job.items)
    if (item.file) files += (files.empty() ? "" : ", ") + *item.file;
  // With one of three images made, the text reads "Made 1 of 3 images (work/images/cat-1.png)";
  // with none made the brackets are left out.
  const std::string counted = count_text(made, count);
  const std::string list = made > 0 ? " (" + files + ")" : "";
  const std::string job_text = "“" + view.title + "” (view " + view.name + ", job " + job.id + ")";
  std::string failure_text = "the image provider failed";
  if (job.failure) {
    // The final dots are removed because the sentence adds its own: "No credit." becomes "failed:
    // No credit. Made 0 of 2 images."
    failure_text = job.failure->message;
    while (!failure_text.empty() && failure_text.back() == '.') failure_text.pop_back();
  }
  const std::string made_of = "made " + std::to_string(made) + " of " + std::to_string(count);
  if (state == "done")
    return ImageJobMessage{"[orvanta] Your image job " + job_text + " finished: made " + counted + list +
                               ". They are in the panel. Carry on with what you were doing.",
                           counted + " finished"};
  if (state == "failed")
    return ImageJobMessage{"[orvanta] Your image job " + job_text + " failed: " + failure_text + ". Made " + counted +
                               list + ". Nothing was retried.",
                           "Images failed · " + failure_text};
  if (state == "cancelled")
    return ImageJobMessage{
        "[orvanta] The person cancelled your image job " + job_text + " in the panel. Made " + counted + list + ".",
        "Images cancelled · " + made_of};
  return ImageJobMessage{"[orvanta] Your image job " + job_text + " was interrupted when orvanta closed. Made " +
                             counted + list +
                             ". It was not retried; the provider may have charged for images that weren’t saved.",
                         "Images interrupted · " + made_of};
}

AppError image_failure_kind(const Failure& failure) {
  // The code is a name the page branches on, so it is one of these constants.
  for (const char* kind : {"signed_out", "unreachable", "key_rejected", "limit_reached"})
    if (failure.kind == kind) return app_error_new(kind, failure.message);
  // Every other kind is folded into this one code, while the message is kept.
  return app_error_new("provider_error", failure.message);
}

// ---- the orvanta agent's notices ----

std::vector<ImageJobNotice> image_job_notices_owed(OpenSession& session, const std::string& agent_id) {
  // A notice is owed by a job that has ended, has `notify` set and isn't marked as notified.
  // Asking doesn't mark it, so the same notice comes back on each call until image_job_notified
  // records it.
  std::vector<ViewMeta> owed = session.with_record([&](const SessionMeta& meta) {
    std::vector<ViewMeta> out;
    for (const auto& v : meta.views)
      if (v.agent_id == agent_id && v.job && v.job->state != "running" && v.job->notify && !v.job->notified)
        out.push_back(v);
    return out;
  });
  std::vector<ImageJobNotice> notices;
  for (const auto& v : owed) {
    auto texts = image_job_message(v);
    if (!texts) continue;
    notices.push_back(ImageJobNotice{
        "job:" + v.job->id,
        Json{{"jobId", v.job->id}, {"view", v.id}, {"text", texts->message}, {"summary", texts->summary}}});
  }
  return notices;
}

void image_job_notify(const std::shared_ptr<OpenSession>& session, const std::string& agent_id) {
  auto rt = session->runtime.lock();
  if (!rt) return;
  auto chat = rt->chat_link();
  if (!chat) return;
  // Collects everything this agent is owed, not just the job that ended now, so notices left over
  // from earlier are queued along with it.
  auto notices = image_job_notices_owed(*session, agent_id);
  if (notices.empty()) return;
  chat->job_notices_queue(session, agent_id, std::move(notices));
}

void image_job_notified(OpenSession& session, std::string_view job_id) {
  session.with_record([&](SessionMeta& meta) {
    for (auto& v : meta.views)
      if (v.job && v.job->id == job_id) {
        // Marked and saved once; a repeated call changes nothing. An id that a retry has since
        // replaced matches no job and is ignored.
        if (!v.job->notified) {
          v.job->notified = true;
          (void)session_save(session, meta);
        }
        return;
      }
  });
}

// ---- threads ----

void image_jobs_wait(const OpenSession& session, Clock::time_point deadline) {
  auto& c = live_counts();
  std::unique_lock lock(c.mu);
  // Ends when the session's last job thread is counted out or when the deadline passes, and
  // doesn't tell the caller which it was.
  c.cv.wait_until(lock, deadline, [&] { return c.live.find(&session) == c.live.end(); });
}

void image_jobs_join() {
  // The job threads go first because they are the ones that start requests: once they are joined,
  // no new request can appear while the second group is being joined.
  job_threads().request_stop();
  job_threads().join();
  request_threads().join();
}

}  // namespace orvanta
