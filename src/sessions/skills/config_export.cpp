/*
 * Gathers the agent configuration of one scope from disk, reports what an export would hold, and
 * saves it as a zip. Preview and export both collect, count and test the shared files with the
 * same helpers, but each reads the disk anew, so an export reflects the moment of saving and not
 * the preview. The export then builds the archive in memory, reads it back and writes it to the
 * chosen path. Skills that fail their check are left out with a reason instead of stopping the
 * work.
 */
#include "sessions/skills/config_export.h"

#include "base/clock.h"
#include "base/text.h"
#include "sessions/runtime.h"
#include "sessions/skills/config_zip.h"
#include "sessions/skills/skill_commands.h"
#include "sessions/skills/skills_list.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultFileName = "orvanta-agent-config.zip";

Json refusals_json(const std::vector<Refusal>& refusals) {
  Json out = Json::array();
  for (const auto& r : refusals) out.push_back({{"path", r.path}, {"kind", r.kind}, {"why", r.why}});
  return out;
}

// Keeps a plain zip name and falls back to the default for the rest: "team.zip" stays, while
// "a/team.zip" and "team.tar" are replaced. Refusing both slashes keeps the suggestion a bare name
// without folders.
std::string suggested_name(const std::string& file_name) {
  bool fits = file_name.size() >= 4 && file_name.ends_with(".zip") && file_name.find('/') == std::string::npos &&
              file_name.find('\\') == std::string::npos;
  return fits ? file_name : kDefaultFileName;
}

// The project's shared folder when it is one, links to it followed as the walk follows them.
std::optional<fs::path> shared_folder_of(const SkillRoots& roots) {
  if (!roots.project) return std::nullopt;
  fs::path dir = *roots.project / "shared";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

}  // namespace

// Instructions stay unset when the text is empty, so later code can test the optional alone. The
// off list is read for a project only, which leaves it empty in the personal scope.
ExportConfig export_config_collect(const fs::path& root, bool project) {
  ExportConfig out;
  if (std::string text = agents_md_read(root); !text.empty()) out.instructions = std::move(text);
  if (project) out.off = skills_off_list_read(root);
  std::vector<std::string> names;
  std::error_code ec;
  // A missing skills folder sets `ec` and simply means no skills.
  fs::directory_iterator it(root / "skills", ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code sec;
      auto st = it->symlink_status(sec);
      std::string name = it->path().filename().string();
      // These entries are passed over without a row in `left_out`. The status is taken without
      // following links, so a linked skill folder is skipped too.
      if (sec || !fs::is_directory(st) || !utf8_valid(name) || name.starts_with(".")) continue;
      names.push_back(std::move(name));
    }
  }
  // Directory order is unspecified; sorting gives the preview and the zip a stable order.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // A failed check must carry at least one refusal, because the first one supplies the reason.
    auto checked = skill_folder_check(root / "skills" / name, name);
    if (checked)
      out.skills.push_back(std::move(*checked));
    else
      out.left_out.emplace_back(name, checked.error().front().why);
  }
  return out;
}

// Two skills with 3 and 1 files, an AGENTS.md and a non-empty off list give 3 + 1 + 1 + 1 = 6
// files. The bytes cover skills and instructions; the generated config.json adds a file but no
// bytes, and the manifest is not counted at all.
ExportCounts export_config_counts(const ExportConfig& config) {
  ExportCounts c;
  for (const auto& skill : config.skills) {
    c.files += skill.files.size();
    c.bytes += skill_bytes_total(skill);
  }
  if (!config.off.empty()) c.files += 1;
  if (config.instructions) {
    c.files += 1;
    c.bytes += config.instructions->size();
  }
  return c;
}

std::optional<std::string> shared_fit_check(const ExportFiles& shared, std::uint64_t config_files,
                                            std::uint64_t config_bytes) {
  // A partial walk has incomplete totals, so it is refused before they are compared.
  if (shared.unreadable || shared.truncated) return "Part of the shared folder couldn’t be read.";
  // Equality is refused because the manifest needs one place: with 10 config files, 4989 shared
  // files pass and 4990 don't. The byte cap below may be met exactly.
  if (config_files + shared.files.size() >= kExportFilesCap)
    return "An export holds at most " + std::to_string(kExportFilesCap) + " files.";
  if (config_bytes + shared.bytes > kExportBytesCap)
    return "An export holds at most " + std::to_string(kExportBytesCap >> 20) + " MiB.";
  return std::nullopt;
}

// `shared_dir` is used only when `shared` is given. The archive exists in memory alone, so
// returning early on an error leaves nothing to tidy up.
Result<std::string> export_zip_build(const ExportConfig& config, bool project, std::uint64_t exported_at,
                                     const fs::path& shared_dir, const ExportFiles* shared) {
  AgentConfigZipWriter zip;
  Json manifest = Json::object();
  manifest["exportedAt"] = exported_at;
  manifest["format"] = kZipFormat;
  manifest["kind"] = project ? "project" : "personal";
  if (shared && !shared->files.empty()) manifest["sharedFiles"] = shared->files.size();
  manifest["version"] = 1;
  TRY(zip.add(kZipManifestName, manifest.dump(2)));
  if (config.instructions) TRY(zip.add("AGENTS.md", *config.instructions));
  if (project && !config.off.empty()) {
    Json settings = Json::object();
    settings["skills"] = {{"off", config.off}};
    TRY(zip.add("config.json", settings.dump(2)));
  }
  for (const auto& skill : config.skills)
    for (const auto& [path, bytes] : skill.files) TRY(zip.add("skills/" + skill.name + "/" + path, bytes));
  if (shared) {
    // The walk kept paths and sizes, not contents, so each file is opened again here. One that has
    // vanished since then fails the whole build.
    for (const auto& [rel, size] : shared->files) {
      auto fail_read = [&](const std::string& why) {
        return fail("io", "shared/" + rel + " couldn’t be read (" + why + ")");
      };
      auto file = regular_file_check(shared_dir / rel);
      if (!file) return fail_read(file.error().message);
      // One byte past the cap, so a file over it isn't cut down to look as if it just fits.
      auto bytes = read_up_to(*file, kZipSharedFileCap + 1);
      if (!bytes) return fail_read(bytes.error().message);
      TRY(zip.add("shared/" + rel, std::move(*bytes)));
    }
  }
  return zip.finish();
}

// Changes nothing on disk. Shared files that don't fit are described in `unfit` instead of failing
// the call, so the rest of the preview still arrives.
Result<Json> skills_export_preview(const std::shared_ptr<SessionRuntime>& rt, const std::string& project_id,
                                   const std::string& scope) {
  auto kind = TRY(skills_scope_parse(scope));
  fs::path root = TRY(skills_scope_resolve(*rt, project_id, scope));
  bool project = kind == SkillScope::Project;
  ExportConfig config = export_config_collect(root, project);
  ExportCounts counts = export_config_counts(config);

  // Stays null for the personal scope, when the roots can't be resolved, or when there is no
  // shared folder.
  Json shared = nullptr;
  if (project) {
    if (auto roots = skill_roots_checked(*rt, project_id)) {
      if (auto dir = shared_folder_of(*roots)) {
        ExportFiles walked = shared_files_collect(*dir);
        auto unfit = shared_fit_check(walked, counts.files, counts.bytes);
        shared = Json::object();
        shared["files"] = walked.files.size();
        shared["bytes"] = walked.bytes;
        shared["leftOut"] = refusals_json(walked.refused);
        shared["unfit"] = unfit ? Json(*unfit) : Json(nullptr);
      }
    }
  }

  Json skills = Json::array();
  for (const auto& s : config.skills) skills.push_back(s.name);
  Json left_out = Json::array();
  for (const auto& [name, why] : config.left_out) left_out.push_back({{"name", name}, {"why", why}});
  Json out = Json::object();
  out["scope"] = scope;
  out["instructions"] = config.instructions ? Json(char_count(*config.instructions)) : Json(nullptr);
  out["skills"] = std::move(skills);
  out["leftOut"] = std::move(left_out);
  out["off"] = config.off;
  out["files"] = counts.files;
  out["bytes"] = counts.bytes;
  // Shared files don't count here, as they are reported apart. A project with nothing but shared
  // files gives true, yet skills_export goes ahead when they are included.
  out["empty"] = !config.instructions && config.skills.empty() && config.off.empty();
  out["shared"] = std::move(shared);
  return out;
}

Result<Json> skills_export(const std::shared_ptr<SessionRuntime>& rt, const std::string& project_id,
                           const std::string& scope, const std::string& file_name, bool include_shared) {
  auto chooser = rt->file_chooser();
  if (!chooser) return fail("unsupported", "Choosing where to save isn’t available here.");
  FileChoice choice;
  choice.kind = FileChoice::Kind::Save;
  choice.default_path = suggested_name(file_name);
  choice.filter_name = "Zip";
  choice.extensions = {"zip"};
  auto chosen = TRY(chooser->choose(choice));
  // Closing the dialog without a choice is a normal outcome, told apart from errors by a null
  // result.
  if (!chosen) return Json(nullptr);
  if (!chosen->is_absolute() || chosen->filename().empty())
    return fail("usage", "The chosen place isn’t a file path on this computer.");

  auto kind = TRY(skills_scope_parse(scope));
  fs::path root = TRY(skills_scope_resolve(*rt, project_id, scope));
  bool project = kind == SkillScope::Project;
  ExportConfig config = export_config_collect(root, project);

  std::optional<ExportFiles> shared;
  fs::path shared_dir;
  if (include_shared && project) {
    // Unlike in the preview, roots that can't be resolved stop the export, since the shared files
    // were asked for. A missing shared folder doesn't: `shared` stays unset.
    auto roots = TRY(skill_roots_checked(*rt, project_id));
    if (auto dir = shared_folder_of(roots)) {
      shared_dir = *dir;
      shared = shared_files_collect(*dir);
    }
  }
  bool no_shared = !shared || shared->files.empty();
  if (!config.instructions && config.skills.empty() && config.off.empty() && no_shared)
    return fail("empty", "There’s nothing to export yet.");
  ExportCounts counts = export_config_counts(config);
  if (shared) {
    if (auto unfit = shared_fit_check(*shared, counts.files, counts.bytes))
      return fail("too_big", "The shared files can’t go in the zip: " + *unfit);
  }

  std::string bytes = TRY(export_zip_build(config, project, unix_now_ms(), shared_dir, shared ? &*shared : nullptr));
  // Every archive is read back as an import would read it: none is saved that import refuses.
  {
    // The block lets go of the unpacked copy before the file is written.
    auto back = agent_config_zip_read(bytes);
    if (!back)
      return fail("too_big", "This config can’t be exported as one zip: " + refusal_line(back.error().front()));
  }
  // One atomic write: a failed export leaves no partial file, and a link at the target is written
  // through to its file.
  TRY(file_write_guarded(*chosen, bytes));

  Json out = Json::object();
  out["path"] = chosen->string();
  // The size of the finished zip, whereas the preview's `bytes` adds up unpacked contents.
  out["bytes"] = bytes.size();
  out["skills"] = config.skills.size();
  out["sharedFiles"] = shared ? shared->files.size() : 0;
  return out;
}

}  // namespace orvanta
