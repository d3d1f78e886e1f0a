// Mail, kept on this machine: no mail server exists here, so each message is written as a file
// to the outbox folder of the data folder, where the person (or a test) picks it up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::backend {

// Writes one message; the file's path, or nothing when it could not be written.
std::optional<std::filesystem::path> outbox_write(const std::filesystem::path& dir, std::string_view to,
                                                  std::string_view subject, std::string_view body,
                                                  std::uint64_t now_ms);

}  // namespace orvanta::backend
