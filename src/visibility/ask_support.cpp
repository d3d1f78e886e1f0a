/*
 * Resolves the paths agents give to real places under the session folder, reads files under a size
 * cap, and turns kept records and account answers into values or refusals. The JSON reader goes
 * through the capped byte reader and rewords its error codes as usage refusals, while the path
 * check makes both sides canonical before it compares them. No state is kept between calls, so a
 * result depends on the arguments and on what the disk holds at that moment.
 */
#include "visibility/ask_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/json_read.h"
#include "base/text.h"
#include "platform/open_file.h"
#include "sessions/panel/views.h"
#include "sessions/runtime.h"
#include "visibility/ask_records.h"

namespace fs = std::filesystem;

namespace orvanta {

namespace {

// stat follows links, so a link whose target is gone counts as missing, like any other path stat
// fails on.
bool exists_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Plain components of a path: "." and the empty part of a trailing separator dropped.
std::vector<fs::path> parts_of(const fs::path& p) {
  // Iterating "work/a/" gives work, a and an empty last part; without the empty one it equals
  // "work/a".
  std::vector<fs::path> out;
  for (const auto& part : p) {
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

// canonical needs the whole path to exist; the error_code form turns a failure into none instead
// of an exception.
std::optional<fs::path> canonical_of(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

bool account_code_text(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

}  // namespace

// Compares text only and resolves no links, so both paths should already have come through
// session_inner_path.
bool path_same(const fs::path& a, const fs::path& b) { return parts_of(a) == parts_of(b); }

std::optional<fs::path> session_inner_path(const fs::path& session_dir, std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  fs::path given{std::string(t)};
  fs::path full = t.front() == '/' ? given : session_dir / given;
  // Refused before anything is resolved: a ".." behind a folder that doesn't exist yet would
  // otherwise be put back as a plain name and could lead out again.
  for (const auto& part : full)
    if (part == "..") return std::nullopt;

  // The nearest part that exists decides where links lead; what doesn't exist yet is put back.
  std::vector<fs::path> missing;
  fs::path existing = full;
  while (!exists_followed(existing)) {
    // The parent of "/" is "/" itself, so without this stop the loop would never end.
    if (!existing.has_relative_path()) return std::nullopt;
    auto name = existing.filename();
    // A trailing separator gives an empty filename, and parent_path then only removes the
    // separator.
    if (!name.empty() && name != ".") missing.push_back(name);
    existing = existing.parent_path();
  }
  auto resolved = canonical_of(existing);
  if (!resolved) return std::nullopt;
  // Names were collected from the end, so they go back in reverse. For /s/work/new/a with only
  // /s/work existing, missing holds a, new and the result is /s/work/new/a.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) *resolved /= *it;

  // The session folder is resolved too, or a session reached through a link would never contain
  // its own resolved paths.
  fs::path folder = canonical_of(session_dir).value_or(session_dir);
  // Tested on the resolved path, so a link elsewhere in the session folder that leads into
  // .orvanta is refused as well.
  if (!path_within(*resolved, folder) || path_within(*resolved, folder / ".orvanta")) return std::nullopt;
  return resolved;
}

std::optional<fs::path> session_inner_path(const OpenSession& session, std::string_view text) {
  return session_inner_path(session.dir, text);
}

Result<std::string> regular_file_read(const fs::path& path, std::uint64_t cap) {
  auto file = TRY(platform::OpenFile::open(path));
  if (!file.regular()) return fail("not_regular", "not a regular file", path.string());
  auto size = file.size();
  if (!size || *size > cap) return fail("too_large", "larger than allowed", path.string());
  std::string bytes;
  // The size was checked against the cap just above, so this never reserves more than the cap.
  bytes.reserve(static_cast<std::size_t>(*size));
  char buf[65536];
  // The file may grow after the size was read: never more than one byte past the cap.
  while (bytes.size() <= cap) {
    // With a cap of 100 and 100 bytes read, one more byte is asked for: end of file means the
    // content fits, a byte means it is too large.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, cap + 1 - bytes.size()));
    long n = file.read(buf, want);
    if (n < 0) return fail("io", std::error_code(errno, std::generic_category()).message(), path.string());
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  if (bytes.size() > cap) return fail("too_large", "larger than allowed", path.string());
  return bytes;
}

Result<Json> json_file_read(const fs::path& path, std::string_view label) {
  std::string name(label);
  auto bytes = regular_file_read(path, kAskJsonFileCap);
  if (!bytes) {
    // Only these two codes are reworded with the label; any other failure keeps its own message.
    std::string_view code = bytes.error().code;
    if (code == "too_large") return fail("usage", name + " is too large");
    if (code == "not_regular") return fail("usage", name + " is not a file");
    return fail("usage", bytes.error().message);
  }
  auto value = json_read_strict(*bytes);
  if (!value) return fail("usage", name + " is not valid JSON: " + value.error().message);
  return value;
}

std::optional<Json> ask_record_read(const fs::path& data, std::string_view project_id, std::string_view ask_id) {
  // The id becomes part of a file name below, so it is checked before any path is built.
  if (!ask_id_valid(ask_id)) return std::nullopt;
  auto dir = ask_store_dir(data, project_id);
  if (!dir) return std::nullopt;
  auto record = stored_record_read(*dir / (std::string(ask_id) + ".json"));
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::optional<std::uint64_t> json_unsigned(const Json* value) {
  if (!value) return std::nullopt;
  // Tried first so that values above the signed maximum aren't read as int64. A float such as 3.0
  // gives none.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

std::pair<std::uint64_t, std::uint64_t> ask_record_counts(const Json& record) {
  std::vector<std::string> asked;
  const Json* assistants = json_member(record, "assistants");
  if (assistants && assistants->is_array())
    for (const auto& a : *assistants)
      if (json_text(a, "state") == "asked") asked.push_back(json_text(a, "id"));
  std::uint64_t answered = 0, mentioned = 0;
  const Json* cells = json_member(record, "cells");
  if (cells && cells->is_array())
    for (const auto& c : *cells) {
      if (json_text(c, "state") != "answered") continue;
      const std::string* who = json_text_member(c, "assistantId");
      // A cell of an assistant that wasn't asked is left out of both counts, so mentioned can't
      // exceed answered.
      if (!who || std::find(asked.begin(), asked.end(), *who) == asked.end()) continue;
      ++answered;
      if (json_true(c, "mentioned")) ++mentioned;
    }
  return {answered, mentioned};
}

PanelReply account_error_map(std::uint16_t status, const Json& body, std::string_view action) {
  std::string act(action);
  if (status == 0)
    return panel_error_reply(
        "network", "Couldn’t " + act + ": orvanta can’t reach its server. Try again when the computer is online.", 503);
  if (status == 401)
    return panel_error_reply("authentication_required",
                             "Couldn’t " + act +
                                 ": the person is signed out of orvanta, or signed in as someone else. They sign in "
                                 "again in the app.",
                             401);
  std::string code = json_text(body, "error");
  // The code is passed on in the reply, so anything but 1 to 64 lower-case letters and underscores
  // becomes api_error.
  if (!account_code_text(code)) code = "api_error";
  const std::string* text = json_text_member(body, "message");
  std::string message = text ? *text : "Couldn’t " + act + " (HTTP " + std::to_string(status) + ").";
  Json details = nullptr;
  const Json* d = json_member(body, "details");
  const Json* issues = json_member(body, "issues");
  // A null details counts as absent, so issues can still be used; when both are present, details
  // wins.
  if (d && !d->is_null())
    details = *d;
  else if (issues)
    details = Json{{"issues", *issues}};
  return panel_error_reply(std::move(code), std::move(message), status, std::move(details));
}

}  // namespace orvanta
