/*
 * Turns a project id into its folder path, checking the id first: the allowed bytes leave out "/"
 * and ".", so the result is always one folder directly under `projects`.
 */
#include "app/project_folder.h"

#include <string>

namespace orvanta {

bool is_project_id_text(std::string_view id) {
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

bool project_id_valid(std::string_view id) { return !id.empty() && id.size() <= 64 && is_project_id_text(id); }

std::optional<std::filesystem::path> project_folder_path(const std::filesystem::path& data, std::string_view id) {
  if (!project_id_valid(id)) return std::nullopt;
  return data / "projects" / std::string(id);
}

}  // namespace orvanta
