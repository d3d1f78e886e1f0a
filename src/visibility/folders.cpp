/*
 * Builds the paths of a project's Visibility files and reads and writes them, turning failures
 * into one error form. A caller gets a path first, which fails early on a bad project id, then
 * hands it to the read or write function. Neither of those takes the write lock, so a
 * read-change-write must hold it across both calls.
 */
#include "visibility/folders.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace orvanta {

Status project_id_check(std::string_view project_id) {
  if (!project_id_valid(project_id)) return fail(visibility_error_new("invalid", "That isn’t a project id."));
  return {};
}

std::optional<fs::path> visibility_dir(const fs::path& data, std::string_view project_id) {
  auto project = project_folder_path(data, project_id);
  if (!project) return std::nullopt;
  return *project / "visibility";
}

Result<fs::path> visibility_file(const fs::path& data, std::string_view project_id, std::string_view name) {
  auto dir = visibility_dir(data, project_id);
  if (!dir) return fail(visibility_io_error("not a project id"));
  return *dir / std::string(name);
}

AppError visibility_io_error(std::string_view failure_text) {
  return visibility_error_new("io", "Couldn’t read or write orvanta’s Visibility files: " + std::string(failure_text));
}

// An io failure already in Visibility's form goes back as it is, so the opening sentence isn't put
// in front twice; other failures have their log text wrapped.
AppError visibility_io_error(const AppError& failure) {
  if (failure.visibility && std::string_view(failure.code) == "io") return failure;
  return visibility_io_error(app_error_log_text(failure));
}

OrderedJson visibility_error_serialize(const AppError& e) {
  OrderedJson o = OrderedJson::object();
  o["code"] = e.code;
  o["message"] = e.message;
  if (e.details) o["details"] = *e.details;
  return o;
}

// One mutex for the whole process, made on first use. It isn't recursive: a holder that asks for
// it again would deadlock.
std::mutex& visibility_write_lock() {
  static std::mutex lock;
  return lock;
}

// A missing file gives none, while an empty file gives an empty string, so callers can tell them
// apart.
Result<std::optional<std::string>> visibility_file_read(const fs::path& file) {
  auto bytes = platform::read_file(file);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return fail(visibility_io_error(file.filename().string() + ": " + bytes.error().message()));
}

Status visibility_file_write(const fs::path& file, std::string_view bytes) {
  if (auto ec = platform::write_atomic(file, bytes))
    return fail(visibility_io_error(file.filename().string() + ": " + ec.message()));
  return {};
}

}  // namespace orvanta
