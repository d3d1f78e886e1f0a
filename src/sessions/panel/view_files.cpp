/*
 * Hands a view's content to the save sheet in two steps: the first picks the view's file under the
 * record lock and returns only a path, the second opens and reads that path with no lock held, so
 * a slow disk doesn't hold up the record. Since time passes between them, the read repeats the
 * checks on what it opened. Exporting a page reads no file at all and only joins the session's
 * view base with the encoded file path.
 */
#include "sessions/panel/view_files.h"

#include <cerrno>
#include <system_error>

#include "platform/open_file.h"
#include "sessions/panel/views.h"
#include "sessions/runtime.h"
#include "sessions/store/view_lookup.h"

namespace orvanta {

namespace {

constexpr const char* kViewGone = "This view is no longer in the session.";
constexpr const char* kFileGone = "The file is no longer in the session folder.";
constexpr const char* kTooLarge = "Only files of up to 64 MiB can be saved to the project.";

std::unexpected<AppError> file_failed(const std::string& system_text) {
  return fail("not_found", "The file is no longer in the session folder: " + system_text, system_text);
}

std::string errno_message(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

Result<ViewFileChoice> view_file_choose(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id,
                                        std::string_view view_id, std::optional<std::uint64_t> item) {
  auto session = TRY(session_lookup_open(rt, session_id));
  return session->with_record([&](const SessionMeta& meta) -> Result<ViewFileChoice> {
    const ViewMeta* view = view_with_id(meta, view_id);
    if (!view) return fail("not_found", kViewGone);
    // A view with a job needs an `item` and a view without one must not get it: item 0 on a page
    // is refused, and so is an images view with no item. The dereference of `item` below relies on
    // this.
    if (view->job.has_value() != item.has_value())
      return fail("usage", "Name one image of an images view, and only of one.");
    std::optional<std::string> file;
    if (view->job) {
      const auto& items = view->job->items;
      // The index counts from 0, so a job of three items takes 0 to 2. An item that has no file is
      // answered like one that doesn't exist.
      if (*item >= items.size() || !items[*item].file) return fail("not_found", "This image isn’t in the view.");
      file = items[*item].file;
    } else {
      file = view->file;
    }
    if (!file || (view->kind != "images" && view->kind != "image" && view->kind != "video"))
      return fail("usage", "Only image and video views have a file to save.");
    // The record holds only a relative text, so the path rule runs again on the disk as it is now.
    auto resolved = view_page_path(session->dir, *file);
    if (!resolved) return fail("not_found", kFileGone);
    return ViewFileChoice{std::move(*resolved)};
  });
}

Result<std::string> view_file_read(const ViewFileChoice& choice, std::uint64_t cap) {
  auto opened = platform::OpenFile::open(choice.file);
  if (!opened) return file_failed(opened.error().message);
  // The path was resolved under the lock; what was opened must still be that regular file, not
  // a link or a FIFO put in its place since.
  auto real = opened->real_path();
  if (!real || *real != choice.file || !opened->regular()) return fail("not_found", kFileGone);
  auto size = opened->size();
  if (!size) return file_failed(errno_message(errno));
  if (*size == 0 || *size > cap) return fail("usage", kTooLarge);

  // A file that grows after the size was read is still read only up to one byte past the cap.
  std::string bytes;
  // The spare byte lets an unchanged file end without growing the buffer: 10 bytes fill 10 of 11,
  // and the next read returns 0.
  bytes.resize(static_cast<std::size_t>(*size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > cap) break;
      // Doubles up to one byte past the cap. With a cap of 100 and a size of 30 the buffer goes
      // 31, 62, 101; filling all 101 proves the file is over the cap.
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap + 1, bytes.size() * 2)));
    }
    long n = opened->read(bytes.data() + got, bytes.size() - got);
    if (n < 0) return file_failed(errno_message(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0 || got > cap) return fail("usage", kTooLarge);
  bytes.resize(got);
  return bytes;
}

Result<ExportTarget> view_export_target(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id,
                                        std::string_view view_id) {
  auto session = TRY(session_lookup_open(rt, session_id));
  SessionUrls urls = session->urls();
  return session->with_record([&](const SessionMeta& meta) -> Result<ExportTarget> {
    const ViewMeta* view = view_with_id(meta, view_id);
    if (!view) return fail("not_found", kViewGone);
    if (view->kind != "page" || !view->file) return fail("usage", "Only pages can be exported.");
    return ExportTarget{urls.view_base + path_url_segments(*view->file), urls.origin};
  });
}

}  // namespace orvanta
