// A project's Visibility settings on this computer, `config.json` in its Visibility folder: the
// site folder, the two automations and the assistants this computer asks; and the commands that
// read and set them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta {

class SessionRuntime;

// The record of `config.json` (named apart from the providers' settings record).
struct VisibilityConfig {
  std::uint32_t v = 1;
  std::string project_id;
  std::optional<std::string> automation_id;          // the weekly site audit
  std::optional<std::string> site_folder;            // canonical full path, as checked when set
  std::optional<std::string> answers_automation_id;  // the weekly AI-answers check
  std::vector<std::string> assistants;               // catalog ids in catalog order
};

// The six keys in order, absent values as null.
OrderedJson config_to_json(const VisibilityConfig& c);

// The record, or none when there is no file or it belongs to another project; a failure (io form)
// when the id gives no folder or the file can't be read or doesn't parse.
Result<std::optional<VisibilityConfig>> visibility_config_read(const std::filesystem::path& data,
                                                               std::string_view project_id);
// Writes the record with `v` 1, two-space indentation and no final line feed.
Status visibility_config_write(const std::filesystem::path& data, const VisibilityConfig& c);

// The trimmed id, none for absent or blank input, or invalid "That isn’t an automation id.".
Result<std::optional<std::string>> automation_id_check(const std::optional<std::string>& id);

// The path made canonical by the file system (it must exist), as realpath gives it.
Result<std::filesystem::path> path_canonical_plain(const std::filesystem::path& p);

// The assistants Visibility can ask, in catalog order.
const std::vector<std::string>& visibility_assistant_ids();

// The commands (blocking pool). A set tells the page and the open sessions once the lock is let go.
Result<OrderedJson> visibility_config_get(SessionRuntime& rt, std::string_view project_id);
Result<OrderedJson> visibility_config_set(SessionRuntime& rt, std::string_view project_id,
                                          const std::optional<std::string>& automation_id,
                                          const std::optional<std::string>& site_folder);
Result<OrderedJson> visibility_answers_set(SessionRuntime& rt, std::string_view project_id,
                                           const std::optional<std::string>& answers_automation_id,
                                           const std::vector<std::string>& assistants);

}  // namespace orvanta
