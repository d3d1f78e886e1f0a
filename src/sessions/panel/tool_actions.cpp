#include "sessions/panel/tool_actions.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/json_read.h"
#include "base/text.h"
#include "sessions/panel/image_jobs.h"
#include "sessions/panel/publish_actions.h"
#include "sessions/panel/questions.h"
#include "sessions/panel/views.h"
#include "sessions/runtime.h"
#include "sessions/skills/skill_proposals.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// Space characters agents copy from rich text, each read as an ordinary space: U+00A0,
// U+2000–U+200A, U+202F, U+205F, U+3000, as UTF-8.
std::string plain_spaces(std::string_view text) {
  static const std::array<std::string_view, 14> kSpaces = {
      "\xC2\xA0",     "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F"};
  static constexpr std::string_view kIdeographic = "\xE3\x80\x80";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (auto s : kSpaces)
      if (text.substr(i, s.size()) == s) {
        out.push_back(' ');
        i += s.size();
        replaced = true;
        break;
      }
    if (!replaced && text.substr(i, kIdeographic.size()) == kIdeographic) {
      out.push_back(' ');
      i += kIdeographic.size();
      replaced = true;
    }
    // No listed space starts here, so one byte is copied; other multi-byte characters pass through
    // byte by byte.
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

// HOME as the Part's USERPROFILE: none when unset or not UTF-8.
std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !utf8_valid(home)) return std::nullopt;
  return std::string(home);
}

// The path a text names in its first fitting form.
fs::path path_of_text(const std::string& text) {
  if (text.empty()) return {};
  // Without a home this is the empty path, which joined to the base names the base itself.
  if (text == "~") return home_dir().value_or(std::string());
  if (text.starts_with("~/") || text.starts_with("~\\")) {
    std::string rest = text.substr(2);
    auto home = home_dir();
    if (!home) return fs::path(rest);
    return fs::path(*home) / rest;
  }
  if (text.starts_with("file://")) {
    std::string_view part = std::string_view(text).substr(7);
    if (part.starts_with("localhost/")) part.remove_prefix(9);
    if (part.starts_with("/"))
      if (auto decoded = percent_decode_strict(part)) return fs::path(*decoded);
  }
  return fs::path(text);
}

// "." removed and each ".." taking the part before it, without the disk; ".." at the root stays
// at the root.
fs::path lexical_normal(const fs::path& p) {
  std::vector<fs::path> parts;
  fs::path root = p.root_path();
  for (const auto& part : p.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A kept ".." can't be cancelled by the next one: relative "a/../../b" gives "../b", while
      // "/a/../../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (root.empty()) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  fs::path out = root;
  for (auto& part : parts) out /= part;
  return out;
}

// The real path of the longest existing ancestor with the rest appended; `p` itself when no
// ancestor resolves.
fs::path canonical_prefix(const fs::path& p) {
  std::vector<fs::path> aside;
  fs::path probe = p;
  while (true) {
    std::error_code ec;
    fs::path real = fs::canonical(probe, ec);
    if (!ec) {
      // Names were set aside last first, so they go back in reverse. With "/s" a link to "/real"
      // and "new" not there yet, "/s/new/a.txt" gives "/real/new/a.txt".
      for (auto it = aside.rbegin(); it != aside.rend(); ++it) real /= *it;
      return real;
    }
    // Only a root or nothing is left, so going up further would loop forever.
    if (!probe.has_relative_path()) return p;
    aside.push_back(probe.filename());
    probe = probe.parent_path();
  }
}

PanelReply no_such_action(const std::string& action) {
  return panel_error_reply("usage", "The orvanta tool has no action “" + action + "”.", 400);
}

bool is_publish_action(const std::string& a) {
  return a == "save" || a == "label" || a == "labels" || a == "publish" || a == "content_list" ||
         a == "publication_request";
}

}  // namespace

// Since ".." is folded before links are followed, "link/../x" names the x beside the link, not
// beside its target.
ResolvedPath session_path_resolve(const fs::path& base, std::string_view text) {
  std::string cleaned = plain_spaces(text);
  if (cleaned.starts_with("@")) cleaned.erase(0, 1);
  fs::path named = path_of_text(cleaned);
  // A NUL can't name a file; it stays part of the text and never reaches the disk.
  fs::path joined = named.is_absolute() ? named : base / named;

  ResolvedPath out;
  out.normal = lexical_normal(joined);
  // System calls end a path at the first NUL, so a lookup would resolve a shorter name than the
  // one given.
  const bool has_nul = out.normal.native().find('\0') != std::string::npos;
  out.path = has_nul ? out.normal : canonical_prefix(out.normal);

  std::error_code ec;
  // The path has its links resolved, so the base must too; otherwise a base reached through a link
  // would not match its own files.
  fs::path real_base = fs::canonical(base, ec);
  if (ec) real_base = base;
  out.inside = path_within(out.path, real_base);
  if (out.inside) {
    auto b = real_base.begin();
    auto c = out.path.begin();
    for (; b != real_base.end(); ++b, ++c) {
      // A base ending in a slash has an empty last part. Stepping over it would also skip the
      // first name below the base, so "/s/a" under "/s/" would be shown as nothing.
      if (b->empty() && std::next(b) == real_base.end()) break;
    }
    // Stays empty when the path is the base itself.
    std::string rel;
    for (; c != out.path.end(); ++c) {
      if (c->empty()) continue;
      if (!rel.empty()) rel.push_back('/');
      rel += c->string();
    }
    out.shown = utf8_lossy(rel);
  } else {
    out.shown = utf8_lossy(out.path.string());
  }
  return out;
}

Result<Json> path_to_json(const fs::path& path) {
  const std::string& bytes = path.native();
  // Refused rather than repaired, since replaced bytes would name a different file.
  if (!utf8_valid(bytes)) return fail("invalid_input", "path contains invalid UTF-8 characters");
  return Json(bytes);
}

PanelReply tool_action_dispatch(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                                const Json& call) {
  Json args = Json::object();
  // Missing arguments, or ones that aren't an object, count as an empty object.
  if (const Json* given = json_member(call, "args"); given && given->is_object()) args = *given;
  const std::string action = json_text(call, "action");

  if (action == "ask") return panel_ask_action(*session, agent_id, args);
  if (action == "view") {
    if (auto f = args.find("file"); f != args.end() && f->is_string()) {
      ResolvedPath resolved = session_path_resolve(session->dir, f->get<std::string>());
      auto text = path_to_json(resolved.path);
      if (!text)
        return panel_error_reply("usage", "The file’s path can’t be written as text: " + resolved.shown + ".", 400,
                                 Json{{"file", resolved.shown}});
      *f = std::move(*text);
    }
    return panel_view_action(*session, agent_id, args);
  }
  if (action == "image_generate") return image_generate_action(session, agent_id, args);
  if (action == "skill_propose") return skill_propose_action(*session, agent_id, args);
  if (is_publish_action(action)) return publish_action_run(session, agent_id, call, action, args);
  // The name comes from the agent, so bad bytes are replaced before it is quoted in the reply.
  return no_such_action(utf8_lossy(action));
}

}  // namespace orvanta
