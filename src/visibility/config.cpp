#include "visibility/config.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "app/project_folder.h"
#include "base/json_read.h"
#include "base/text.h"
#include "providers/assistants.h"
#include "sessions/runtime.h"
#include "visibility/folders.h"
#include "visibility/notify.h"

namespace fs = std::filesystem;

namespace orvanta {

namespace {

constexpr std::string_view kConfigFile = "config.json";

OrderedJson optional_text(const std::optional<std::string>& s) { return s ? OrderedJson(*s) : OrderedJson(nullptr); }

Result<VisibilityConfig> config_from_fields(const JsonFields& f) {
  VisibilityConfig c;
  c.v = TRY(f.get<std::uint32_t>("v"));
  c.project_id = TRY(f.get<std::string>("projectId"));
  c.automation_id = TRY(f.get_opt<std::string>("automationId"));
  c.site_folder = TRY(f.get_opt<std::string>("siteFolder"));
  c.answers_automation_id = TRY(f.get_opt<std::string>("answersAutomationId"));
  c.assistants = TRY(f.get_or<std::vector<std::string>>("assistants", {}));
  return c;
}

// Whole path components: a folder counts as inside itself.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The checked site folder for `given` (trimmed, not blank), as text.
Result<std::string> site_folder_check(const fs::path& data, std::string_view given) {
  if (given.empty() || given.front() != '/')
    return fail(visibility_error_new("invalid", "Choose the site folder with its full path."));
  auto canonical = path_canonical_plain(fs::path(std::string(given)));
  if (!canonical) return fail(visibility_error_new("folder_missing", "That folder isn’t there. Choose it again."));
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(
        visibility_error_new("invalid", "That’s a file, not a folder. Choose the folder that holds your site."));
  if (*canonical == canonical->root_path())
    return fail(visibility_error_new("invalid", "Choose the folder that holds your site, not the whole disk."));
  // Never skipped: a data folder that can't be made canonical can't be shown not to overlap.
  auto own = path_canonical_plain(data);
  if (!own) return fail(visibility_io_error(own.error()));
  if (within(*canonical, *own) || within(*own, *canonical))
    return fail(visibility_error_new("invalid",
                                     "That folder holds orvanta’s own data. Choose the folder that holds your site."));
  return utf8_lossy(canonical->native());
}

Result<std::optional<VisibilityConfig>> stored_config(SessionRuntime& rt, std::string_view project_id) {
  auto stored = visibility_config_read(rt.data_dir(), project_id);
  if (!stored) return fail(visibility_io_error(stored.error()));
  return stored;
}

Result<OrderedJson> config_write_and_tell(SessionRuntime& rt, std::unique_lock<std::mutex> lock,
                                          const VisibilityConfig& c) {
  auto written = visibility_config_write(rt.data_dir(), c);
  if (!written) return fail(visibility_io_error(written.error()));
  lock.unlock();
  visibility_notify_changed(rt, c.project_id);
  return config_to_json(c);
}

}  // namespace

OrderedJson config_to_json(const VisibilityConfig& c) {
  OrderedJson o = OrderedJson::object();
  o["v"] = 1;
  o["projectId"] = c.project_id;
  o["automationId"] = optional_text(c.automation_id);
  o["siteFolder"] = optional_text(c.site_folder);
  o["answersAutomationId"] = optional_text(c.answers_automation_id);
  o["assistants"] = c.assistants;
  return o;
}

Result<std::optional<VisibilityConfig>> visibility_config_read(const fs::path& data, std::string_view project_id) {
  auto file = TRY(visibility_file(data, project_id, kConfigFile));
  auto bytes = TRY(visibility_file_read(file));
  if (!bytes) return std::optional<VisibilityConfig>();
  auto value = json_read_strict(*bytes);
  if (!value) return fail(visibility_io_error("config.json: " + value.error().message));
  auto fields = JsonFields::of(*value);
  if (!fields) return fail(visibility_io_error("config.json: " + fields.error().message));
  auto c = config_from_fields(*fields);
  if (!c) return fail(visibility_io_error("config.json: " + c.error().message));
  if (c->project_id != project_id) return std::optional<VisibilityConfig>();
  return std::optional<VisibilityConfig>(std::move(*c));
}

Status visibility_config_write(const fs::path& data, const VisibilityConfig& c) {
  auto file = TRY(visibility_file(data, c.project_id, kConfigFile));
  return visibility_file_write(file, json_pretty(config_to_json(c)));
}

Result<std::optional<std::string>> automation_id_check(const std::optional<std::string>& id) {
  if (!id) return std::optional<std::string>();
  std::string_view t = trim_white_space(*id);
  if (t.empty()) return std::optional<std::string>();
  if (t.size() > 64 || !is_project_id_text(t))
    return fail(visibility_error_new("invalid", "That isn’t an automation id."));
  return std::optional<std::string>(std::string(t));
}

Result<fs::path> path_canonical_plain(const fs::path& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) {
    int err = errno;
    return fail("io", std::generic_category().message(err), p.string());
  }
  return fs::path(buf);
}

const std::vector<std::string>& visibility_assistant_ids() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& row : assistant_rows()) out.emplace_back(row.id);
    return out;
  }();
  return ids;
}

Result<OrderedJson> visibility_config_get(SessionRuntime& rt, std::string_view project_id) {
  TRY(project_id_check(project_id));
  auto stored = TRY(stored_config(rt, project_id));
  if (!stored) return OrderedJson(nullptr);
  return config_to_json(*stored);
}

Result<OrderedJson> visibility_config_set(SessionRuntime& rt, std::string_view project_id,
                                          const std::optional<std::string>& automation_id,
                                          const std::optional<std::string>& site_folder) {
  TRY(project_id_check(project_id));
  auto automation = TRY(automation_id_check(automation_id));
  std::unique_lock lock(visibility_write_lock());
  auto stored = TRY(stored_config(rt, project_id));

  std::optional<std::string> folder;
  std::string_view given = site_folder ? trim_white_space(*site_folder) : std::string_view();
  if (!given.empty()) {
    // A folder chosen before stays set as it is, even while it is missing.
    if (stored && stored->site_folder && *stored->site_folder == given)
      folder = std::string(given);
    else
      folder = TRY(site_folder_check(rt.data_dir(), given));
  }

  VisibilityConfig c;
  c.project_id = std::string(project_id);
  c.automation_id = std::move(automation);
  c.site_folder = std::move(folder);
  if (stored) {
    c.answers_automation_id = stored->answers_automation_id;
    c.assistants = stored->assistants;
  }
  return config_write_and_tell(rt, std::move(lock), c);
}

Result<OrderedJson> visibility_answers_set(SessionRuntime& rt, std::string_view project_id,
                                           const std::optional<std::string>& answers_automation_id,
                                           const std::vector<std::string>& assistants) {
  TRY(project_id_check(project_id));
  auto automation = TRY(automation_id_check(answers_automation_id));
  const auto& catalog = visibility_assistant_ids();
  for (const auto& id : assistants) {
    if (std::find(catalog.begin(), catalog.end(), id) != catalog.end()) continue;
    std::string shown = cut_chars(id, 40);
    return fail(visibility_error_new("invalid", "“" + shown + "” isn’t an assistant orvanta asks.",
                                     Json{{"assistant", shown}}));
  }
  std::vector<std::string> chosen;
  for (const auto& id : catalog)
    if (std::find(assistants.begin(), assistants.end(), id) != assistants.end()) chosen.push_back(id);

  std::unique_lock lock(visibility_write_lock());
  auto stored = TRY(stored_config(rt, project_id));
  VisibilityConfig c;
  c.project_id = std::string(project_id);
  if (stored) {
    c.automation_id = stored->automation_id;
    c.site_folder = stored->site_folder;
  }
  c.answers_automation_id = std::move(automation);
  c.assistants = std::move(chosen);
  return config_write_and_tell(rt, std::move(lock), c);
}

}  // namespace orvanta
