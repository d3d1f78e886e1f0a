/*
 * Turns an agent's proposal folder into records ready to be kept, or into the reasons it can't be.
 * Control runs from locating the folder, through reading the manifest, to checking the listed
 * changes in order; a failure in either of the first two steps ends the run, while later problems
 * gather in one shared issue list. Two sets carried from change to change catch repeated ids and
 * files. A change joins the result only if it added no issue itself, and the result is handed out
 * only if the whole run added none.
 */
#include "visibility/proposal_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "base/json_read.h"
#include "base/text.h"
#include "base/uuid.h"
#include "platform/files.h"
#include "platform/spawn.h"
#include "sessions/panel/views.h"
#include "visibility/config.h"
#include "visibility/decisions.h"
#include "visibility/site_paths.h"

namespace fs = std::filesystem;

namespace orvanta {

namespace {

constexpr std::string_view kManifest = "proposal.json";
constexpr std::string_view kInsideSession =
    "Propose from a folder inside this session’s folder, such as work/visibility/<date>/proposal.";

using platform::errno_text;

// Rounds up so that a file just over the limit never reads as being at it: 262145 bytes gives
// 263168 / 1024 = 257 KiB, where rounding down would say 256.
std::uint64_t kib_up(std::uint64_t bytes) { return (bytes + 1023) / 1024; }

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Upper-case digits are refused because the text is later compared byte for byte with a computed
// hash.
bool is_hex64(const Json* v) {
  if (!v || !v->is_string()) return false;
  const auto& s = v->get_ref<const std::string&>();
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string text_or_empty(const Json& object, std::string_view key) {
  const std::string* s = json_text_member(object, key);
  return s ? *s : std::string();
}

// An integer in [0, most] as JSON holds it; fractions (5.0 too) and other types aren't.
std::optional<std::uint64_t> whole_at_most(const Json* v, std::uint64_t most) {
  auto n = json_whole(v);
  if (!n || *n > most) return std::nullopt;
  return n;
}

std::string sha_hex(std::string_view bytes) { return site_sha256_hex(bytes); }

// Reports one change's problems into the list shared by the run. The list's length at the start is
// kept in before, so clean() judges this change alone: with 3 issues from earlier changes, before
// is 3 and a fourth makes this one unclean. It holds a reference, so it must not outlive the list.
struct Entry {
  std::string label;
  std::vector<std::string>& issues;
  std::size_t before;
  void add(std::string text) { issues.push_back(label + ": " + std::move(text)); }
  bool clean() const { return issues.size() == before; }
};

}  // namespace

// Reads the first 12 hex digits as a 48-bit count of milliseconds, the leading field of a
// version-7 UUID, so 00000000-0010-7... stands for 16 ms. Only the version digit and those 12
// digits are looked at; the caller tests the overall UUID shape separately.
bool snapshot_id_fresh(std::string_view snapshot_id, std::uint64_t now_ms) {
  // In the 8-4-4-4-12 layout the version digit sits at index 14, after two groups and two dashes.
  // The size test comes first so that the index is in range.
  if (snapshot_id.size() <= 14 || snapshot_id[14] != '7') return false;
  std::uint64_t t = 0;
  int digits = 0;
  for (char c : snapshot_id) {
    if (digits == 12) break;
    if (c == '-') continue;
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    t = t * 16 + static_cast<std::uint64_t>(d);
    ++digits;
  }
  // The allowance of 600000 ms is 10 minutes, so an id made on a clock slightly ahead still
  // passes. There is no lower bound but 1 ms: an old snapshot is not refused here.
  return digits == 12 && t >= 1 && t <= now_ms + 600000;
}

namespace {

// A text field: the kept text, or nothing after one issue.
std::optional<std::string> text_field_check(const Json& change, std::string_view key, std::size_t most,
                                            bool keep_line_feeds, Entry& e) {
  const std::string* s = json_text_member(change, key);
  std::string k(key);
  if (!s) {
    e.add(k + " is missing (text up to " + std::to_string(most) + " characters)");
    return std::nullopt;
  }
  std::string_view trimmed = trim_white_space(*s);
  if (trimmed.empty()) {
    e.add(k + " is empty");
    return std::nullopt;
  }
  // The length is taken before trimming, so surrounding white space counts: a title of 120
  // characters plus one trailing space is refused, though the kept text would have been 120.
  if (char_count(*s) > most) {
    e.add(k + " is longer than " + std::to_string(most) + " characters");
    return std::nullopt;
  }
  if (has_invisible_formatting(*s)) {
    e.add(k + " has an invisible formatting character (such as a right-to-left override); write plain text");
    return std::nullopt;
  }
  return sanitize_text(trimmed, keep_line_feeds);
}

// Takes the list form, or a lone checkId when checkIds is absent or null, and returns a list
// either way. The checks stop at the first problem, so one change gets at most one issue about its
// check ids.
std::optional<std::vector<std::string>> check_ids_check(const Json& change, Entry& e) {
  const Json* ids = json_member(change, "checkIds");
  const std::string* single = json_text_member(change, "checkId");
  if (!ids || ids->is_null()) {
    if (single && suggestion_key_check(*single)) return std::vector<std::string>{*single};
    e.add("checkIds must list the check ids from audit.json this change fixes, such as [\"seo.robots\"]");
    return std::nullopt;
  }
  if (!ids->is_array()) {
    e.add("checkIds must be a list of check ids");
    return std::nullopt;
  }
  std::vector<std::string> out;
  // An entry that isn't a string becomes an empty one instead of being skipped, so the count and
  // the checks below still cover it.
  for (const auto& id : *ids) out.push_back(id.is_string() ? id.get<std::string>() : std::string());
  if (out.empty() || out.size() > 10) {
    e.add("checkIds must list 1 to 10 check ids from audit.json");
    return std::nullopt;
  }
  if (!std::all_of(out.begin(), out.end(), [](const std::string& id) { return suggestion_key_check(id); })) {
    e.add("checkIds must hold check ids from audit.json, such as seo.robots");
    return std::nullopt;
  }
  if (std::set<std::string>(out.begin(), out.end()).size() != out.size()) {
    e.add("checkIds names a check twice");
    return std::nullopt;
  }
  // The single id may accompany the list only as one of its members; it is not merged in, and its
  // position in the list doesn't matter.
  if (single && std::find(out.begin(), out.end(), *single) == out.end()) {
    e.add("checkId must be one of checkIds (or leave checkId out)");
    return std::nullopt;
  }
  return out;
}

// The proposed content's bytes, or nothing after one issue.
std::optional<std::string> content_check(const Json& change, const fs::path& proposal_folder, Entry& e) {
  const std::string content = text_or_empty(change, "content");
  if (auto problem = change_path_check(content)) {
    e.add("content " + *problem);
    return std::nullopt;
  }
  // The path is resolved against the proposal folder, not the site, since content names a file the
  // agent wrote beside the manifest.
  auto exists = resolve_in_site_folder(proposal_folder, content);
  if (!exists) {
    e.add("content " + exists.error().message);
    return std::nullopt;
  }
  if (!*exists) {
    e.add("content " + content + " doesn’t exist in the proposal folder");
    return std::nullopt;
  }
  const fs::path file = proposal_folder / content;
  struct stat st {};
  // lstat describes the entry itself, so a symbolic link in last place shows up as a link and
  // fails the regular-file test instead of being followed.
  if (::lstat(file.c_str(), &st) != 0) {
    e.add("content " + content + ": " + errno_text(errno));
    return std::nullopt;
  }
  // A pipe or device would block or never end the read, so only regular files are read.
  if (!S_ISREG(st.st_mode)) {
    e.add("content " + content + " isn’t a regular file");
    return std::nullopt;
  }
  // Measured before the read so that an oversized file is never loaded; exactly 262144 bytes is
  // still accepted.
  if (static_cast<std::uint64_t>(st.st_size) > kProposalFileMost) {
    e.add("content " + content + " is " + std::to_string(kib_up(st.st_size)) + " KiB; the most is 256 KiB");
    return std::nullopt;
  }
  auto bytes = platform::read_file(file);
  if (!bytes) {
    e.add("content " + content + ": " + bytes.error().message());
    return std::nullopt;
  }
  // It may have grown since it was measured.
  if (bytes->size() > kProposalFileMost) {
    e.add("content " + content + " is " + std::to_string(kib_up(bytes->size())) + " KiB; the most is 256 KiB");
    return std::nullopt;
  }
  if (!utf8_valid(*bytes)) {
    e.add("content " + content + " isn’t UTF-8 text");
    return std::nullopt;
  }
  return std::move(*bytes);
}

struct FileCheck {
  std::string file;
  bool ok = false;
};

// Checks the target path, then that no earlier change claimed it, then the change's base against
// the site as it is now. It stops at the first problem, since the later steps rely on the earlier
// ones. The path is returned even on failure.
FileCheck file_check(const Json& change, const std::optional<std::string>& op, const fs::path& site_folder, bool git,
                     std::set<std::string>& claimed, Entry& e) {
  FileCheck out;
  out.file = text_or_empty(change, "file");
  const std::string& file = out.file;
  auto problem = change_path_check(file);
  if (!problem) problem = forbidden_path_check(file);
  if (problem) {
    e.add("file " + *problem);
    return out;
  }
  // Claimed before the site is consulted, so a second change to the same file is reported even
  // when the first one goes on to fail.
  if (!claimed.insert(file).second) {
    e.add("file " + file + " has another change; one change per file");
    return out;
  }
  auto exists = resolve_in_site_folder(site_folder, file);
  if (!exists) {
    e.add("file " + exists.error().message);
    return out;
  }
  // Without a valid op there is no telling whether the file should exist. The caller has already
  // reported the op, so nothing is added here.
  if (!op) return out;
  // The outer result tells whether the lookup worked, the inner optional whether the file exists
  // there; hence the double dereference where the bytes are hashed.
  auto current = site_file_current(site_folder, git, "HEAD", file);
  if (!current) {
    e.add("file " + file + " " + current.error().message);
    return out;
  }
  const std::string place = git ? " in HEAD" : "";
  const std::string at = git ? " at HEAD" : "";
  const Json* base = json_member(change, "baseSha256");
  if (*op == "create") {
    if (*current) {
      e.add("file " + file + " already exists" + place + "; use op modify");
      return out;
    }
    if (base && !base->is_null()) {
      e.add("baseSha256 must be null for a new file");
      return out;
    }
  } else {
    if (!*current) {
      e.add("file " + file + " doesn’t exist" + place + "; use op create for a new file");
      return out;
    }
    if (!is_hex64(base)) {
      e.add("baseSha256 must be the 64 lowercase hex characters of the base’s SHA-256");
      return out;
    }
    // Ties the change to the exact text it was written from: if the file has moved on since the
    // agent hashed it, keeping the whole-file replacement would drop the newer edits.
    if (sha_hex(**current) != base->get<std::string>()) {
      e.add("baseSha256 doesn’t match " + file + at + "; hash the base again and rewrite the change from it");
      return out;
    }
  }
  out.ok = true;
  return out;
}

// Gives a prefix such as changes[2] (robots-fix). The id hasn't been checked at this point, so it
// is cut to 32 characters and sanitized before it enters a message.
std::string entry_label(const Json& change, std::size_t i) {
  std::string label = "changes[" + std::to_string(i) + "]";
  const std::string* id = json_text_member(change, "id");
  if (id && !id->empty()) label += " (" + sanitize_text(cut_chars(*id, 32), false) + ")";
  return label;
}

// Runs the field, file and content checks even after one has failed, so a single pass reports as
// much as it can. Both sets are shared with the other changes of the manifest and are filled
// whether or not this change is kept.
void change_check(const Json& change, std::size_t i, const fs::path& proposal_folder, const fs::path& site_folder,
                  bool git, std::set<std::string>& ids_seen, std::set<std::string>& claimed,
                  std::vector<std::string>& issues, std::vector<ValidatedChange>& kept) {
  if (!change.is_object()) {
    issues.push_back("changes[" + std::to_string(i) + "]: must be an object");
    return;
  }
  Entry e{entry_label(change, i), issues, issues.size()};

  const std::string id = text_or_empty(change, "id");
  // A malformed id is not recorded, so two changes with the same bad id each get the format issue
  // and no complaint about a repeat.
  if (!is_change_id(id))
    e.add("id must be lowercase letters, digits, - or _, up to 32");
  else if (!ids_seen.insert(id).second)
    e.add("id is used twice");

  auto check_ids = check_ids_check(change, e);
  auto title = text_field_check(change, "title", 120, false, e);
  auto summary = text_field_check(change, "summary", 300, true, e);
  auto why = text_field_check(change, "why", 600, true, e);
  auto what = text_field_check(change, "what", 600, true, e);

  const std::string impact = text_or_empty(change, "impact");
  if (impact != "high" && impact != "medium" && impact != "low") e.add("impact must be high, medium or low");
  auto points = whole_at_most(json_member(change, "points"), 50);
  if (!points) e.add("points must be a whole number from 0 to 50");
  // Held as an optional so that an unknown op can be emptied after its issue; file_check then
  // skips the comparisons that depend on it.
  std::optional<std::string> op = text_or_empty(change, "op");
  if (*op != "modify" && *op != "create") {
    e.add("op must be modify or create");
    op.reset();
  }

  FileCheck file = file_check(change, op, site_folder, git, claimed, e);
  auto content = content_check(change, proposal_folder, e);

  // Compared only while the change is clean: file_check has then shown that baseSha256 is the hash
  // of the current file, so matching it means the content changes nothing.
  if (content && op == "modify" && e.clean()) {
    if (sha_hex(*content) == text_or_empty(change, "baseSha256"))
      e.add("content is the same as " + file.file + " now; propose only changes that change something");
  }
  // Each check that returns nothing has also added an issue, so past this point the optionals hold
  // values and can be dereferenced. A new check must keep to that.
  if (!e.clean()) return;

  ValidatedChange v;
  v.content = std::move(*content);
  KeptChange& k = v.record;
  k.id = id;
  k.check_ids = std::move(*check_ids);
  k.title = std::move(*title);
  k.summary = std::move(*summary);
  k.why = std::move(*why);
  k.what = std::move(*what);
  k.impact = impact;
  k.points = *points;
  k.op = *op;
  k.file = file.file;
  if (*op == "modify") k.base_sha256 = text_or_empty(change, "baseSha256");
  // Size and hash come from v.content, because content itself was moved from above. They describe
  // the very bytes that will be kept.
  k.bytes = v.content.size();
  k.sha256 = sha_hex(v.content);
  kept.push_back(std::move(v));
}

bool is_link(const struct stat& st) { return S_ISLNK(st.st_mode); }

// The folder checks: the canonical proposal folder and the manifest's name, or the usage sentence.
struct Located {
  fs::path folder;
  fs::path manifest;
};

// Accepts the proposal folder or a file in it: work/p/proposal.json gives the folder work/p and
// that file name as the manifest. Failures here are usage errors, kept apart from the issues found
// inside a proposal.
Result<Located> locate(const ProposeContext& ctx, const fs::path& given) {
  auto usage = [](std::string s) { return fail("usage", std::move(s)); };
  if (given.empty()) return usage("Name the proposal folder: work/visibility/<date>/proposal.");
  auto session = path_canonical_plain(ctx.session_folder);
  if (!session) return usage("The session folder is gone.");
  struct stat st {};
  if (::lstat(given.c_str(), &st) != 0)
    return usage(utf8_lossy(given.native()) + " doesn’t exist. Write the proposal there first.");
  if (is_link(st)) return usage("The proposal folder or its proposal.json can’t be a symbolic link.");
  fs::path folder = given;
  std::string manifest_name(kManifest);
  if (!S_ISDIR(st.st_mode)) {
    folder = given.parent_path();
    manifest_name = given.filename().string();
    // A bare file name has no parent path, so it stands for the current folder.
    if (folder.empty()) folder = ".";
  }
  auto canonical = path_canonical_plain(folder);
  if (!canonical) return usage(utf8_lossy(folder.native()) + ": " + canonical.error().message);
  // The session's own `.orvanta` holds its record and the agents' credentials, not agent work.
  if (!path_within(*canonical, *session) || *canonical == *session || path_within(*canonical, *session / ".orvanta"))
    return usage(std::string(kInsideSession));
  // The canonical path has no link left in it, so the folder is also walked as it was named:
  // a link on the way there is refused even when it leads back inside the session.
  auto link_on_the_way = [](const fs::path& from, const fs::path& to) {
    fs::path walk = from;
    for (const auto& part : to.lexically_relative(from)) {
      // Stops at a dot part: lexically_relative yields one when both paths are equal or the target
      // lies outside the start, and there is then nothing below the start to walk.
      if (part == "." || part == "..") return false;
      walk /= part;
      struct stat ps {};
      if (::lstat(walk.c_str(), &ps) == 0 && is_link(ps)) return true;
    }
    return false;
  };
  const fs::path named = folder.lexically_normal();
  if (link_on_the_way(*session, *canonical) ||
      (path_within(named, ctx.session_folder) && link_on_the_way(ctx.session_folder, named)))
    return usage("A folder on the way to the proposal is a symbolic link.");
  fs::path manifest = *canonical / manifest_name;
  // Only existence is settled here; whether the manifest is a link, a regular file or too large is
  // left to manifest_read, which answers with a refusal instead of a usage error.
  if (::lstat(manifest.c_str(), &st) != 0)
    return usage(utf8_lossy(canonical->native()) + " has no proposal.json. Write the manifest there first.");
  return Located{*canonical, manifest};
}

// The manifest as a JSON object, or the one issue that refuses it.
Result<Json> manifest_read(const fs::path& manifest) {
  auto issue = [](std::string s) { return fail("proposal_refused", std::move(s)); };
  struct stat st {};
  if (::lstat(manifest.c_str(), &st) != 0) return issue("proposal.json isn’t valid JSON: " + errno_text(errno));
  if (is_link(st)) return issue("proposal.json is a symbolic link");
  // Only a regular file is read: a pipe or device would block the read.
  if (!S_ISREG(st.st_mode)) return issue("proposal.json isn’t a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kProposalFileMost)
    return issue("proposal.json is " + std::to_string(kib_up(st.st_size)) + " KiB; the most is 256 KiB");
  auto bytes = platform::read_file(manifest);
  if (!bytes) return issue("proposal.json isn’t valid JSON: " + bytes.error().message());
  // The size is tested again on the bytes actually read, as the file may have grown after lstat.
  if (bytes->size() > kProposalFileMost)
    return issue("proposal.json is " + std::to_string(kib_up(bytes->size())) + " KiB; the most is 256 KiB");
  auto value = json_read_strict(*bytes);
  if (!value) return issue("proposal.json isn’t valid JSON: " + value.error().message);
  if (!value->is_object()) return issue("proposal.json must be an object");
  return std::move(*value);
}

}  // namespace

// Fills one outcome: usage when the folder can't be used, issues when something in it is wrong, or
// the proposal when neither happened.
ProposalCheck proposal_validate(const ProposeContext& ctx, const fs::path& folder, const fs::path& site_folder,
                                bool git, std::uint64_t now_ms) {
  ProposalCheck out;
  auto located = locate(ctx, folder);
  if (!located) {
    out.usage = located.error().message;
    return out;
  }
  auto manifest = manifest_read(located->manifest);
  if (!manifest) {
    out.issues.push_back(manifest.error().message);
    return out;
  }
  const Json& m = *manifest;
  auto& issues = out.issues;

  const Json* v = json_member(m, "v");
  if (!v || !v->is_number_integer() || v->get<std::int64_t>() != 1) issues.push_back("v must be 1");

  const std::string* project = json_text_member(m, "projectId");
  if (!project)
    issues.push_back("projectId is missing (this session’s project is " + ctx.project_id + ")");
  else if (!ascii_equal_ignoring_case(*project, ctx.project_id))
    issues.push_back("projectId " + sanitize_text(cut_chars(*project, 64), false) + " isn’t this session’s project (" +
                     ctx.project_id + ")");

  // Lowered before checking so that the same snapshot has one spelling in the kept proposal,
  // whichever case the agent wrote.
  const std::string snapshot = ascii_lower(text_or_empty(m, "snapshotId"));
  if (!is_uuid_text(snapshot) || !snapshot_id_fresh(snapshot, now_ms))
    issues.push_back("snapshotId must be the snapshot id `orvanta visibility save` returned");

  const Json* changes = json_member(m, "changes");
  std::size_t examined = 0;
  if (!changes || !changes->is_array()) {
    issues.push_back("changes must be a list");
  } else if (changes->empty()) {
    issues.push_back("changes is empty; propose at least one change");
  } else {
    // Beyond the limit the first changes are still examined: with 25 listed, one issue names the
    // count and the first 20 are checked for issues of their own.
    examined = std::min(changes->size(), kProposalChangesMost);
    if (changes->size() > kProposalChangesMost)
      issues.push_back(std::to_string(changes->size()) + " changes; the most is " +
                       std::to_string(kProposalChangesMost));
  }

  std::set<std::string> ids_seen, claimed;
  std::vector<ValidatedChange> kept;
  for (std::size_t i = 0; i < examined; ++i)
    change_check((*changes)[i], i, located->folder, site_folder, git, ids_seen, claimed, issues, kept);

  // One issue anywhere discards the changes that passed; a proposal is never accepted in part.
  if (!issues.empty()) return out;
  out.proposal = ValidatedProposal{snapshot, std::move(kept)};
  return out;
}

}  // namespace orvanta
