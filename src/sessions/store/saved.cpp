#include "sessions/store/saved.h"

#include "base/clock.h"
#include "base/text.h"
#include "sessions/agents/typing.h"
#include "sessions/runtime.h"
#include "sessions/store/store.h"

namespace orvanta {

namespace {

std::string clean(const std::string& s, std::size_t n) {
  return cut_chars(sanitize_text(trim_white_space(s), false), n);
}

// The agent that made the view hears of the save: the orvanta agent as a follow-up message of
// its chat, a running terminal agent typed into on a thread of its own; a plain shell is never
// typed into. `n`: the save's place in the saved list, which names the follow-up.
void saved_view_tell(const std::shared_ptr<OpenSession>& s, const std::optional<AgentMeta>& maker,
                     const std::string& view_id, std::size_t n, const std::string& message) {
  if (!maker || maker->kind == "terminal") return;
  if (maker->kind == "orvanta") {
    auto runtime = s->runtime.lock();
    auto chat = runtime ? runtime->chat_link() : nullptr;
    // Whether the agent can take it is asked of its catalog, which takes a while: the chat tells
    // it on a thread of its own, so the command (and the runtime's lifecycle lock) never waits.
    if (chat) chat->follow_up_spawn(s, maker->id, "saved:" + view_id + ":" + std::to_string(n), message);
    return;
  }
  std::shared_ptr<AgentTerminal> t = s->terminal(maker->id);
  if (!t || !t->running.load()) return;
  // A message that can't be typed (busy, ended) is dropped: the save itself is recorded.
  typing_thread_start([t, message] { (void)agent_type_text(*t, message); });
}

}  // namespace

Result<ViewMeta> saved_view_record(SessionMeta& meta, SaveReport& r, std::uint64_t now) {
  r.asset_id = clean(r.asset_id, 80);
  r.title = clean(r.title, 120);
  if (r.content_id) {
    r.content_id = clean(*r.content_id, 80);
    if (r.content_id->empty()) r.content_id.reset();
  }
  if (r.asset_id.empty()) return fail("usage", "An asset id is required.");
  ViewMeta* view = nullptr;
  for (auto& v : meta.views)
    if (v.id == r.view_id) {
      view = &v;
      break;
    }
  if (!view) return fail("not_found", "This view is no longer in the session.");
  constexpr const char* kOneImage = "Name one image of an images view, and only of one.";
  if (view->job) {
    if (!r.item) return fail("usage", kOneImage);
    if (*r.item >= view->job->items.size() || !view->job->items[*r.item].file)
      return fail("not_found", "This image isn’t in the view.");
    view->job->items[*r.item].saved_asset_id = r.asset_id;
  } else {
    if (r.item) return fail("usage", kOneImage);
    view->saved_asset_id = r.asset_id;
  }
  SavedItem s;
  s.view_id = r.view_id;
  s.asset_id = r.asset_id;
  s.title = r.title;
  s.at = now;
  s.version = r.version;
  s.content_id = r.content_id;
  s.item = r.item;
  meta.saved.push_back(std::move(s));
  meta.last_active_at = now;
  return *view;
}

std::string saved_view_message(const SessionMeta& meta, const ViewMeta& view, const SaveReport& r) {
  std::string image;
  if (r.item && view.job && *r.item < view.job->items.size() && view.job->items[*r.item].file)
    image = " (image " + std::to_string(*r.item + 1) + " of the set, " + *view.job->items[*r.item].file + ")";
  std::string kind = view.kind == "video" ? "video" : "image";
  std::string head = "[orvanta] The user saved your view “" + view.name + "” (view " + view.id + ")" + image + " to " +
                     meta.project_name;
  if (r.content_id)
    return head + " as the draft “" + r.title + "” in Content, content id " + *r.content_id + ", with its " + kind +
           " as asset id " + r.asset_id + ". No reply needed.";
  return head + " as the " + kind + " asset “" + r.title + "”, asset id " + r.asset_id + ". No reply needed.";
}

Result<Json> view_saved(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                        const std::string& user_id, SaveReport report) {
  auto store = TRY(rt->store_lock_settled(session_id));
  std::uint64_t now = unix_now_ms();
  if (auto open = session_lookup_open(rt, session_id)) {
    auto& s = *open;
    ViewMeta changed;
    std::vector<SavedItem> saved;
    std::optional<AgentMeta> maker;
    std::string message;
    TRY(s->with_record([&](SessionMeta& meta) -> Status {
      TRY(session_check_owner(meta, user_id, std::nullopt));
      SessionMeta before = meta;
      auto view = TRY(saved_view_record(meta, report, now));
      // The page is told the save is recorded only when it is on disk.
      if (auto written = session_save(*s, meta); !written) {
        meta = std::move(before);
        return written;
      }
      for (const auto& a : meta.agents)
        if (a.id == view.agent_id) {
          maker = a;
          break;
        }
      if (maker) message = saved_view_message(meta, view, report);
      changed = std::move(view);
      saved = meta.saved;
      return {};
    }));
    // The save is on disk and the session's record holds it: the rest needs no lifecycle lock.
    store.unlock();
    saved_view_tell(s, maker, changed.id, saved.size() - 1, message);
    Json saved_json = saved_list_json(saved);
    Json view_json = panel_view_json(*s, changed);
    Json payload = Json::object();
    payload["reason"] = "saved";
    payload["saved"] = saved_json;
    payload["sessionId"] = s->id;
    payload["view"] = view_json;
    runtime_emit(rt->weak(), "session://panel", std::move(payload));
    return Json{{"saved", std::move(saved_json)}, {"view", std::move(view_json)}};
  }
  auto loaded = TRY(session_store_load(rt->data_dir(), session_id, user_id, std::nullopt));
  auto& [folder, meta] = loaded;
  auto view = TRY(saved_view_record(meta, report, now));
  TRY(session_meta_write(folder, meta));
  return Json{{"saved", saved_list_json(meta.saved)}, {"view", to_json(view)}};
}

}  // namespace orvanta
