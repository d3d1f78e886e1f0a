/*
 * Maps a session id to its folder and carries the session record between memory and disk. A load
 * runs in a fixed order: the id's form is checked before it becomes part of a path, then the
 * record is read and parsed, and its owner is compared last. No state is kept between calls; each
 * works from the paths it is given.
 */
#include "sessions/store/store.h"

#include <cstdio>

#include "platform/files.h"

namespace orvanta {

bool session_id_valid(std::string_view id) {
  // The size test comes first, so `id[0]` is never read from an empty id.
  if (id.size() != 13 || id[0] != 's') return false;
  for (char c : id.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::filesystem::path sessions_root(const std::filesystem::path& data_dir) { return data_dir / "sessions"; }

Result<std::filesystem::path> session_dir(const std::filesystem::path& data_dir, std::string_view id) {
  if (!session_id_valid(id)) return fail("invalid_input", "not a session id");
  return sessions_root(data_dir) / std::string(id);
}

std::filesystem::path session_meta_path(const std::filesystem::path& session_folder) {
  return session_folder / ".orvanta" / "session.json";
}

Status session_meta_write(const std::filesystem::path& session_folder, const SessionMeta& meta) {
  auto target = session_meta_path(session_folder);
  // Beside the target, so the rename stays within one folder.
  auto temp = target.parent_path() / kSessionMetaTemp;
  // Flushed before the rename, so a crash never leaves a renamed but empty record.
  if (auto ec = platform::write_replace(temp, target, session_meta_text(meta)))
    return fail("io", ec.message(), "write " + target.string());
  return {};
}

Result<SessionMeta> session_meta_read(const std::filesystem::path& session_folder) {
  auto path = session_meta_path(session_folder);
  auto text = platform::read_file(path);
  if (!text) return fail("io", text.error().message(), "read " + path.string());
  auto meta = TRY(session_meta_parse(*text));
  // Checked after the parse: a version 2 record that also breaks the parsing rules gets the
  // parser's error instead.
  if (meta.version > 1) return fail("invalid_input", "made by a newer orvanta");
  return meta;
}

void session_folder_sweep(const std::filesystem::path& session_folder) {
  // Each folder is swept on its own, so a failure in the first doesn't skip `.orvanta`.
  for (const auto& folder : {session_folder, session_folder / ".orvanta"})
    if (auto swept = platform::sweep_atomic_temps(folder); !swept)
      std::fprintf(stderr, "sessions: %s\n", app_error_log_text(swept.error()).c_str());
}

Status session_check_owner(const SessionMeta& meta, std::string_view user_id,
                           std::optional<std::string_view> project_id) {
  // Without a project, the owner alone decides.
  if (meta.owner_user_id != user_id || (project_id && meta.project_id != *project_id))
    return fail("not_found", kSessionForeign);
  return {};
}

Result<std::pair<std::filesystem::path, SessionMeta>> session_store_load(const std::filesystem::path& data_dir,
                                                                         std::string_view id, std::string_view user_id,
                                                                         std::optional<std::string_view> project_id) {
  auto dir = session_dir(data_dir, id);
  // `session_dir` answers "invalid_input"; only its message is kept, under "io".
  if (!dir) return fail("io", dir.error().message);
  auto meta = session_meta_read(*dir);
  // An unreadable, malformed or too new record is also answered as gone; the read's own error goes
  // along as detail.
  if (!meta) return fail("not_found", kSessionGone, app_error_log_text(meta.error()));
  TRY(session_check_owner(*meta, user_id, project_id));
  return std::make_pair(std::move(*dir), std::move(*meta));
}

}  // namespace orvanta
