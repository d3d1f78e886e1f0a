/*
 * Answers path questions from the page by working on the text, and keeps the table through which
 * the page holds shell objects by number. The path commands share a few helpers: one trims
 * trailing slashes, one takes the last component, and one gives the normal form in which joined
 * and resolved paths are answered. The resource table is put into the application's state by
 * `init`, and the page's `close` looks it up there. Groups without objects answer their known
 * commands with a fixed sentence.
 */
#include "shell/plugins/path.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/paths.h"
#include "shell/app.h"

namespace orvanta::shell {
namespace {

namespace fs = std::filesystem;

Reply not_found(const PluginCall& call) { return Reply::reject_text("Command " + call.name + " not found"); }

std::string shown(const std::string& path) { return Json(path).dump(); }

// Lexically normal, without the trailing "/" that lexically_normal keeps after a folder name.
std::string normal(const fs::path& p) {
  // "/a/./b/../c/" becomes "/a/c/" here, and the loop then leaves "/a/c".
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  // Only an empty path comes out empty; "a/.." is already "." after normalizing.
  return s.empty() ? "." : s;
}

// The path without trailing "/" (the root stays "/").
std::string trimmed(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// "/a/b//" gives "b" and "b" gives itself. The root and an empty path give "", which callers must
// treat as having no name.
std::string last_component(const std::string& path) {
  std::string t = trimmed(path);
  if (t == "/") return "";
  auto slash = t.rfind('/');
  return slash == std::string::npos ? t : t.substr(slash + 1);
}

// `ext` is compared as plain text, dot included: "photo.jpg" gives "photo" with ".jpg", but
// "photo." with "jpg".
Reply basename(const PluginCall& call, ArgDecoder& args) {
  auto path = args.text("path");
  if (!path) return Reply::reject_text(path.error());
  std::optional<std::string> ext;
  if (call.args.contains("ext")) {
    auto e = args.text_or_null("ext");
    if (!e) return Reply::reject_text(e.error());
    ext = *e;
  }
  std::string name = last_component(*path);
  if (name.empty() || name == "." || name == "..")
    return Reply::reject_text("The path " + shown(*path) + " has no file name.");
  // The suffix must be shorter than the name, so ".jpg" with ".jpg" stays whole instead of
  // becoming empty.
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
  return Reply::value(Json(name));
}

// "/a/b/" gives "/a" and "/a" gives "/". The root and a bare name such as "a" are rejected, not
// answered with "/" or ".".
Reply dirname(ArgDecoder& args) {
  auto path = args.text("path");
  if (!path) return Reply::reject_text(path.error());
  std::string t = trimmed(*path);
  auto slash = t.rfind('/');
  if (t.empty() || t == "/" || slash == std::string::npos)
    return Reply::reject_text("The path " + shown(*path) + " has no parent folder.");
  // Trimming again drops doubled slashes: "a//b" is cut to "a/" and answered as "a".
  std::string parent = trimmed(t.substr(0, slash));
  return Reply::value(Json(parent.empty() ? "/" : parent));
}

Reply extname(ArgDecoder& args) {
  auto path = args.text("path");
  if (!path) return Reply::reject_text(path.error());
  std::string name = last_component(*path);
  // The last dot counts, so "a.tar.gz" gives "gz", while "name." is rejected for having nothing
  // after it.
  auto dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
    return Reply::reject_text("The path " + shown(*path) + " has no extension.");
  return Reply::value(Json(name.substr(dot + 1)));
}

// ["a", "/b", "c"] gives "/b/c". An empty list, or one of empty pieces, gives an empty path, which
// `normal` turns into ".".
fs::path joined(const std::vector<std::string>& paths) {
  fs::path out;
  for (const auto& p : paths)
    if (!p.empty()) out /= p;  // an absolute piece starts over, as the shell's own join does
  return out;
}

// The number picks a base folder, to which the optional `path` is added. A case that can't find
// its folder leaves `base` unset, and the single check after the switch rejects with that case's
// label, so each case has to set one.
Reply resolve_directory(const PluginCall& call, ArgDecoder& args) {
  auto number = args.number("directory");
  if (!number) return Reply::reject_text(number.error());
  std::string rest;
  if (call.args.contains("path")) {
    auto p = args.text_or_null("path");
    if (!p) return Reply::reject_text(p.error());
    rest = p->value_or("");
  }
  auto home = platform::env_get("HOME");
  // A variable counts only when it holds an absolute path. With XDG_CACHE_HOME set to "cache" and
  // HOME to "/home/u", the answer is "/home/u/.cache"; without a usable HOME there is none.
  auto xdg = [&](const char* var, const char* fallback) -> std::optional<fs::path> {
    if (auto v = platform::env_get(var); v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v);
    if (home && !home->empty()) return fs::path(*home) / fallback;
    return std::nullopt;
  };
  const std::string& id = call.app->config().identifier;
  std::optional<fs::path> base;
  std::string label;
  switch (*number) {
    case 2:
      base = xdg("XDG_CACHE_HOME", ".cache"), label = "cache";
      break;
    case 3:
      base = xdg("XDG_CONFIG_HOME", ".config"), label = "configuration";
      break;
    case 4:
    case 5:
      base = xdg("XDG_DATA_HOME", ".local/share"), label = "data";
      break;
    case 11:
      if (!call.app->resource_dir().empty()) base = call.app->resource_dir();
      label = "resource";
      break;
    case 12:
      base = fs::temp_directory_path(), label = "temporary";
      break;
    case 13:
      // The assignment is also the test: the identifier is added only when a base was found.
      if ((base = xdg("XDG_CONFIG_HOME", ".config"))) *base /= id;
      label = "application configuration";
      break;
    case 14:
    case 15:
      if (!call.app->data_dir().empty()) base = call.app->data_dir();
      label = "application data";
      break;
    case 16:
      if ((base = xdg("XDG_CACHE_HOME", ".cache"))) *base /= id;
      label = "application cache";
      break;
    case 17:
      if (!call.app->data_dir().empty()) base = call.app->data_dir() / "logs";
      label = "application log";
      break;
    case 21:
      if (home && !home->empty()) base = fs::path(*home);
      label = "home";
      break;
    default:
      return Reply::reject_text("This build of orvanta has no folder number " + std::to_string(*number) + ".");
  }
  if (!base) return Reply::reject_text("The " + label + " folder can’t be determined here.");
  // An absolute `path` replaces the base, and ".." steps are folded afterwards, so the answer can
  // lie outside the folder.
  return Reply::value(Json(normal(rest.empty() ? *base : *base / rest)));
}

}  // namespace

Reply PathPlugin::handle(PluginCall& call) {
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  const std::string& c = call.command;
  if (c == "basename") return basename(call, args);
  if (c == "dirname") return dirname(args);
  if (c == "extname") return extname(args);
  if (c == "is_absolute") {
    auto path = args.text("path");
    if (!path) return Reply::reject_text(path.error());
    return Reply::value(Json(!path->empty() && path->front() == '/'));
  }
  if (c == "normalize") {
    auto path = args.text("path");
    if (!path) return Reply::reject_text(path.error());
    return Reply::value(Json(path->empty() ? std::string(".") : normal(*path)));
  }
  if (c == "join" || c == "resolve") {
    auto paths = args.texts("paths");
    if (!paths) return Reply::reject_text(paths.error());
    fs::path p = joined(*paths);
    // Only a relative result needs the current folder: in "/w", ["a", "../b"] resolves to "/w/b",
    // and an empty list to "/w".
    if (c == "resolve" && !p.is_absolute()) {
      std::error_code ec;
      fs::path cwd = fs::current_path(ec);
      if (ec) return Reply::reject_text("The current folder can’t be read: " + ec.message() + ".");
      p = cwd / p;
    }
    return Reply::value(Json(normal(p)));
  }
  if (c == "resolve_directory") return resolve_directory(call, args);
  return not_found(call);
}

// Ids count up from 1 and aren't taken back after a close, so an old id can't come to mean a newer
// object.
std::uint64_t ResourceTable::add(std::shared_ptr<void> object) {
  std::lock_guard lock(mu);
  auto rid = next_rid++;
  objects.emplace(rid, std::move(object));
  return rid;
}

// The caller gets its own share of the object, which stays alive even if another thread closes the
// id meanwhile.
std::shared_ptr<void> ResourceTable::get(std::uint64_t rid) const {
  std::lock_guard lock(mu);
  auto it = objects.find(rid);
  return it == objects.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint64_t rid) {
  // Locals are destroyed in reverse order, so this must stay above the lock. A destructor that is
  // slow or uses the table then runs without the mutex held.
  std::shared_ptr<void> object;  // released after the lock
  std::lock_guard lock(mu);
  auto it = objects.find(rid);
  if (it == objects.end()) return false;
  object = std::move(it->second);
  objects.erase(it);
  return true;
}

void ResourcesPlugin::init(AppHandle& app) { app.state().manage(std::make_shared<ResourceTable>()); }

Reply ResourcesPlugin::handle(PluginCall& call) {
  if (call.command != "close") return not_found(call);
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  auto rid = args.number("rid");
  if (!rid) return Reply::reject_text(rid.error());
  auto table = call.app ? call.app->state().get<ResourceTable>() : nullptr;
  // A missing table is answered like an unknown id, and so is a second close of the same id.
  if (!table || !table->close(*rid))
    return Reply::reject_text("No resource is open with the id " + std::to_string(*rid) + ".");
  return Reply::value(Json(nullptr));
}

Reply AbsentObjectsPlugin::handle(PluginCall& call) {
  // The list only chooses between two rejections; no command of such a group succeeds.
  if (std::find(commands.begin(), commands.end(), call.command) == commands.end()) return not_found(call);
  return Reply::reject_text(sentence);
}

}  // namespace orvanta::shell
