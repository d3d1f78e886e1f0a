// A project's folder on this computer, `<app data>/projects/<projectId>`: the shared folder its
// agents get, its skills and its Visibility files live there. One rule says which ids name one.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvanta {

// Every byte is one of A-Z, a-z, 0-9, "-" and "_". The length isn't looked at: "" passes.
bool is_project_id_text(std::string_view id);
// 1 to 64 bytes of `is_project_id_text`.
bool project_id_valid(std::string_view id);

// `<data>/projects/<id>`, or none when the id isn't a project id. Neither makes nor checks it.
std::optional<std::filesystem::path> project_folder_path(const std::filesystem::path& data, std::string_view id);

}  // namespace orvanta
