/*
 * Finds the skills on disk and decides which one each name stands for. skills_list_folder reads
 * the off list, then goes through the project, personal and built-in folders in that order; the
 * first valid skill of a name takes effect and later ones go to the hidden list. A candidate's
 * SKILL.md must pass checks on type, size and folder name before its front matter is parsed. A
 * flawed skill is recorded as skipped, while a SKILL.md that can't be read clears `complete`, and
 * neither stops the rest.
 */
#include "sessions/skills/skills_list.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "app/project_folder.h"
#include "base/json_read.h"
#include "base/text.h"
#include "sessions/skills/skill_folders.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// No digits or spaces, so skill_front_matter_parse doesn't take `key2: x` or an indented `name: x`
// as a key line.
bool key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'; }

// Takes any run of either quote mark off each end, paired or not, then trims again: `"'a '"`
// becomes `a`. A value of `""` becomes empty, which for a description counts as having none.
std::string strip_quotes(std::string_view v) {
  v = trim_white_space(v);
  while (!v.empty() && (v.front() == '\'' || v.front() == '"')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\'' || v.back() == '"')) v.remove_suffix(1);
  return std::string(trim_white_space(v));
}

}  // namespace

const char* skill_origin_text(SkillOrigin origin) {
  switch (origin) {
    case SkillOrigin::Project:
      return "project";
    case SkillOrigin::Personal:
      return "personal";
    case SkillOrigin::Builtin:
      break;
  }
  return "builtin";
}

// Takes 1 to 64 ASCII lower-case letters, digits and hyphens. Dots and slashes are out, so a valid
// name stays a single path component.
bool skill_name_valid(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// `personal` and `project` name folders that hold a `skills` folder, while `builtin` is itself the
// folder of skills; skills_list_folder relies on this.
SkillRoots skill_roots(const fs::path& data_dir, std::optional<fs::path> builtin, std::string_view project_id) {
  SkillRoots r;
  r.builtin = std::move(builtin);
  r.personal = data_dir / "agent";
  r.project = project_folder_path(data_dir, project_id);
  return r;
}

// Returns nullopt unless the first line is exactly `---` and a later one closes the block; a
// closed block without usable keys gives an empty list instead. Lines that don't start with a key
// and a colon are passed over.
std::optional<std::vector<std::pair<std::string, std::string>>> skill_front_matter_parse(std::string_view raw) {
  std::string text = utf8_lossy(raw);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A text ending in a newline leaves `start` at its size, and that round adds no empty last line.
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = nl + 1;
  }
  if (lines.empty() || lines[0] != "---") return std::nullopt;
  std::size_t close = 1;
  while (close < lines.size() && lines[close] != "---") ++close;
  if (close >= lines.size()) return std::nullopt;

  std::vector<std::pair<std::string, std::string>> out;
  // The first value of a key wins; repeats are dropped.
  auto put = [&](std::string key, std::string value) {
    for (const auto& [k, v] : out)
      if (k == key) return;
    out.emplace_back(std::move(key), std::move(value));
  };
  for (std::size_t i = 1; i < close;) {
    const std::string& line = lines[i];
    auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0 ||
        !std::all_of(line.begin(), line.begin() + static_cast<long>(colon), key_char)) {
      ++i;
      continue;
    }
    std::string key = line.substr(0, colon);
    std::string value = strip_quotes(std::string_view(line).substr(colon + 1));
    ++i;
    // These block markers all read alike: lines are trimmed, blank ones dropped and the rest
    // joined by one space. `description: >` followed by an indented `Reads logs`, a blank line and
    // an indented `and sums` gives `Reads logs and sums`.
    if (value == ">" || value == "|" || value == ">-" || value == ">+" || value == "|-" || value == "|+") {
      std::string joined;
      while (i < close) {
        const std::string& b = lines[i];
        bool blank = trim_white_space(b).empty();
        // A line with text in its first column ends the block; `i` stays on it, so the outer loop
        // reads it next.
        if (!blank && b[0] != ' ' && b[0] != '\t') break;
        if (!blank) {
          if (!joined.empty()) joined.push_back(' ');
          joined += trim_white_space(b);
        }
        ++i;
      }
      value = std::move(joined);
    }
    put(std::move(key), std::move(value));
  }
  return out;
}

// The names come from `skills.off` in the project's config. A missing root or JSON of another
// shape turns nothing off, and array entries that aren't strings are ignored.
std::vector<std::string> skills_off_list_read(const std::optional<fs::path>& root) {
  if (!root) return {};
  ProjectConfig config = project_config_read(*root);
  // Compared by exact text, so this wording has to stay the same as project_config_read's.
  if (config.state == ProjectConfig::State::Error && config.error == "it isn’t JSON")
    std::fprintf(stderr, "sessions: %s isn't JSON; no skill is turned off\n", (*root / "config.json").c_str());
  if (config.state != ProjectConfig::State::Value) return {};
  const Json* v = &config.value;
  std::vector<std::string> off;
  if (v->is_object()) {
    auto s = v->find("skills");
    if (s != v->end() && s->is_object()) {
      auto o = s->find("off");
      if (o != s->end() && o->is_array())
        for (const auto& e : *o)
          if (e.is_string()) off.push_back(e.get<std::string>());
    }
  }
  return off;
}

SkillListing skills_list_folder(const SkillRoots& roots) {
  SkillListing listing;
  listing.off = skills_off_list_read(roots.project);
  struct Source {
    std::optional<fs::path> dir;
    SkillOrigin origin;
    bool may_be_missing;
  };
  // The order is the precedence: a valid skill from an earlier source hides the same name in later
  // ones.
  std::vector<Source> sources = {
      {roots.project ? std::optional<fs::path>(*roots.project / "skills") : std::nullopt, SkillOrigin::Project, true},
      {roots.personal ? std::optional<fs::path>(*roots.personal / "skills") : std::nullopt, SkillOrigin::Personal,
       true},
      {roots.builtin, SkillOrigin::Builtin, false}};

  for (const auto& src : sources) {
    if (!src.dir) {
      if (src.origin == SkillOrigin::Builtin) {
        std::fprintf(stderr, "sessions: could not read the skills in %s: %s\n", "(none)", "no built-in skills folder");
        listing.complete = false;
      }
      continue;
    }
    std::error_code ec;
    fs::directory_iterator it(*src.dir, ec);
    if (ec) {
      if (!(src.may_be_missing && ec == std::errc::no_such_file_or_directory)) {
        std::fprintf(stderr, "sessions: could not read the skills in %s: %s\n", src.dir->c_str(), ec.message().c_str());
        listing.complete = false;
      }
      continue;
    }
    std::vector<ListedSkill> found;
    std::vector<SkippedSkill> skipped;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path entry = it->path();
      std::string name = utf8_lossy(entry.filename().string());
      if (name.empty() || name[0] == '.' || !is_real_folder(entry)) continue;
      fs::path skill_md = entry / "SKILL.md";
      std::error_code sec;
      auto st = fs::symlink_status(skill_md, sec);
      // A folder without a SKILL.md isn't a skill and is passed over silently; another error marks
      // the listing incomplete.
      if (sec || !fs::exists(st)) {
        if (sec && sec != std::errc::no_such_file_or_directory) {
          std::fprintf(stderr, "sessions: could not read the skill %s: %s\n", name.c_str(), sec.message().c_str());
          listing.complete = false;
        }
        continue;
      }
      auto skip = [&](const char* why) {
        std::fprintf(stderr, "sessions: skipped the skill %s in %s: %s\n", name.c_str(), src.dir->c_str(), why);
        skipped.push_back({name, entry, why, src.origin});
      };
      if (fs::is_directory(st) || fs::is_symlink(st)) {
        skip("its SKILL.md isn't a file");
        continue;
      }
      // On failure file_size returns the largest value of its type, so `!sec` keeps an error from
      // being taken for an oversized file. A file of exactly kSkillMdCap bytes passes.
      if (fs::is_regular_file(st) && fs::file_size(skill_md, sec) > kSkillMdCap && !sec) {
        skip("its SKILL.md is over 256 KiB");
        continue;
      }
      if (!skill_name_valid(name)) {
        skip("its folder name isn't lower-case letters, digits and hyphens");
        continue;
      }
      // Opened without waiting on a pipe and read no further than the cap allows.
      auto file = regular_file_check(skill_md);
      auto text = file ? read_up_to(*file, kSkillMdCap) : Result<std::string>(std::unexpected(file.error()));
      if (!text) {
        std::fprintf(stderr, "sessions: could not read the skill %s: %s\n", name.c_str(), text.error().message.c_str());
        listing.complete = false;
        continue;
      }
      auto fm = skill_front_matter_parse(*text);
      if (!fm) {
        skip("its SKILL.md has no front matter");
        continue;
      }
      std::map<std::string, std::string> keys(fm->begin(), fm->end());
      auto desc = keys.find("description");
      if (desc == keys.end() || desc->second.empty()) {
        skip("its front matter has no description");
        continue;
      }
      ListedSkill s;
      s.name = name;
      s.dir = entry;
      s.description = desc->second;
      if (auto h = keys.find("argument-hint"); h != keys.end() && !h->second.empty())
        s.argument_hint = cut_chars(h->second, 200);
      auto manual = keys.find("disable-model-invocation");
      // Only the exact word `true`, quoted or not, sets this; `True` or `yes` leave it false.
      s.manual = manual != keys.end() && manual->second == "true";
      s.origin = src.origin;
      found.push_back(std::move(s));
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::stable_sort(skipped.begin(), skipped.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (auto& s : skipped) listing.skipped.push_back(std::move(s));
    for (auto& s : found) {
      // With `deploy` in all three sources, the project's takes effect and its `replaces` becomes
      // personal; the built-in one is hidden too but leaves `replaces` as it is. A project skill
      // that was skipped hides nothing.
      auto same =
          std::find_if(listing.skills.begin(), listing.skills.end(), [&](const auto& v) { return v.name == s.name; });
      if (same != listing.skills.end()) {
        if (!same->replaces) same->replaces = s.origin;
        listing.hidden.push_back(std::move(s));
      } else {
        listing.skills.push_back(std::move(s));
      }
    }
  }
  // The sources were appended one after another, so the whole list is sorted again; hidden and
  // skipped stay grouped by source.
  std::stable_sort(listing.skills.begin(), listing.skills.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  return listing;
}

}  // namespace orvanta
