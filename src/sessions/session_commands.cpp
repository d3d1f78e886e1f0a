/*
 * Carries out small commands on a session, which may be open in memory or only stored on disk.
 * Renaming and details use the open session's record when there is one and otherwise load it from
 * the store, passing the user id along in both cases. The snapshot and dismissing the resume offer
 * need an open session, while revealing works from the folder path alone. A failed step ends the
 * command with its error.
 */
#include "sessions/session_commands.h"

#include <vector>

#include "base/text.h"
#include "platform/opener.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/store/store.h"

namespace orvanta {

namespace fs = std::filesystem;

Result<std::string> session_name_clean(const std::string& name) {
  std::string cleaned = cut_chars(sanitize_text(trim_white_space(name), false), 120);
  // Tested last, so a name that cleaning leaves empty is refused as well as a blank one.
  if (cleaned.empty()) return fail("usage", "A session needs a name.");
  return cleaned;
}

Result<Json> session_rename(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                            const std::string& user_id, const std::string& name) {
  // Taken before the lookup and kept until the function returns, so the choice between the open
  // and the stored record and the write itself happen under one hold.
  auto store = TRY(rt->store_lock_settled(session_id));
  if (auto open = session_lookup_open(rt, session_id)) {
    auto& s = *open;
    // Ownership comes before the name rule, so another user gets the owner error even when the
    // name is bad too.
    TRY(s->with_record([&](const SessionMeta& meta) { return session_check_owner(meta, user_id, std::nullopt); }));
    auto cleaned = TRY(session_name_clean(name));
    TRY(s->with_record([&](SessionMeta& meta) -> Status {
      std::string before = meta.name;
      meta.name = cleaned;
      // The page shows the new name only once it is on disk.
      if (auto written = session_save(*s, meta); !written) {
        meta.name = std::move(before);
        return written;
      }
      return {};
    }));
    return Json{{"name", cleaned}};
  }
  auto loaded = TRY(session_store_load(rt->data_dir(), session_id, user_id, std::nullopt));
  auto cleaned = TRY(session_name_clean(name));
  loaded.second.name = cleaned;
  TRY(session_meta_write(loaded.first, loaded.second));
  return Json{{"name", cleaned}};
}

namespace {

// Walks with a list of folders still to visit instead of recursion. Links are not followed, so a
// loop of links can't trap it, and what can't be read adds nothing. A 10-byte file beside a link
// to ../a.txt gives 10 + 8 = 18.
std::uint64_t folder_size(const fs::path& root) {
  std::uint64_t total = 0;
  std::vector<fs::path> todo{root};
  while (!todo.empty()) {
    fs::path dir = std::move(todo.back());
    todo.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code sec;
      auto st = fs::symlink_status(it->path(), sec);
      if (sec) continue;
      if (fs::is_directory(st)) {
        todo.push_back(it->path());
        continue;
      }
      if (fs::is_symlink(st)) {
        // A link counts with its own size, not its target's.
        std::error_code lec;
        auto target = fs::read_symlink(it->path(), lec);
        if (!lec) total += target.native().size();
        continue;
      }
      auto size = fs::file_size(it->path(), sec);
      if (!sec) total += size;
    }
  }
  return total;
}

// Counts one level, subfolders included; a folder that is missing or can't be opened gives 0.
std::uint64_t entry_count(const fs::path& dir) {
  std::uint64_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

}  // namespace

Result<Json> session_details(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                             const std::string& user_id) {
  SessionMeta meta;
  fs::path folder;
  std::uint64_t running = 0;
  if (auto open = session_lookup_open(rt, session_id)) {
    auto& s = *open;
    // A copy, so the folder walk below doesn't need to hold the record.
    meta = s->record_copy();
    TRY(session_check_owner(meta, user_id, std::nullopt));
    folder = s->dir;
    running = session_running_count(*s);
  } else {
    auto loaded = TRY(session_store_load(rt->data_dir(), session_id, user_id, std::nullopt));
    folder = std::move(loaded.first);
    meta = std::move(loaded.second);
  }
  Json o = Json::object();
  o["id"] = meta.id;
  o["name"] = meta.name;
  o["dir"] = folder.string();
  o["size"] = folder_size(folder);
  o["views"] = meta.views.size();
  o["scrollbacks"] = entry_count(folder / ".orvanta" / "scrollback");
  o["saved"] = meta.saved.size();
  o["agents"] = meta.agents.size();
  o["running"] = running;
  return o;
}

Result<Json> session_get(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id) {
  auto s = TRY(session_lookup_open(rt, session_id));
  return session_snapshot(*s);
}

Status session_reveal(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id) {
  auto dir = session_dir(rt->data_dir(), session_id);
  if (!dir) return fail("io", dir.error().message);
  std::error_code ec;
  if (!fs::is_directory(*dir, ec)) return fail("not_found", kSessionGone);
  (void)fs::symlink_status(*dir, ec);
  if (ec) return fail("internal", ec.message());
  if (auto shown = platform::reveal_items({*dir}, *dir); !shown) return fail("internal", shown.error().message);
  return {};
}

Status session_dismiss_resume(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id) {
  auto s = TRY(session_lookup_open(rt, session_id));
  s->resumable_set({});
  return {};
}

}  // namespace orvanta
