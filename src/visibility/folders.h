// Where a project's Visibility files live, the one error form of the Visibility commands and the
// one lock every writer of those files holds.
//
// Lock order where several are held: the ask registry's lock, then an ask's own lock, then
// `visibility_write_lock`, then the open-session table, then one session record at a time. No
// code holding a session's lock or the open table takes `visibility_write_lock`.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/project_folder.h"
#include "base/error.h"

namespace orvanta {

// Refuses an id that isn't 1 to 64 bytes of A-Z a-z 0-9 "-" "_": invalid "That isn’t a project id.".
Status project_id_check(std::string_view project_id);

// `<project folder>/visibility`, or none when the id isn't a project id. Neither makes nor checks it.
std::optional<std::filesystem::path> visibility_dir(const std::filesystem::path& data, std::string_view project_id);
// The same, or the io error carrying "not a project id", for readers and writers of one file.
Result<std::filesystem::path> visibility_file(const std::filesystem::path& data, std::string_view project_id,
                                              std::string_view name);

// io "Couldn’t read or write orvanta’s Visibility files: {}" with the failure's own text.
AppError visibility_io_error(std::string_view failure_text);
// The same for a failed read or write (its message, and its cause in brackets when it has one).
AppError visibility_io_error(const AppError& failure);
// {code, message} and details only when there are some.
OrderedJson visibility_error_serialize(const AppError& e);

// Held by every read-change-write of a Visibility file, for all projects alike. A holder that
// throws lets go as it unwinds, so the next caller goes on.
std::mutex& visibility_write_lock();

// Reads a Visibility file: its bytes, none when it doesn't exist, or the io error.
Result<std::optional<std::string>> visibility_file_read(const std::filesystem::path& file);
// Writes a Visibility file whole through the atomic write; the io error when that fails.
Status visibility_file_write(const std::filesystem::path& file, std::string_view bytes);

}  // namespace orvanta
