/*
 * Stores proposals as JSON, one folder per snapshot id under a project's proposals folder, and
 * derives views from them. A new proposal is serialized from checked records and written into a
 * staging folder; later it is read back as plain JSON, may be rewritten in its existing folder,
 * and is pruned once enough newer ones exist. The readers tolerate missing or mistyped members,
 * falling back to null, zero or an empty result. A proposal's overall state is not stored but
 * worked out from the states of its changes.
 */
#include "visibility/proposals.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/json_read.h"
#include "base/text.h"
#include "base/uuid.h"
#include "platform/files.h"
#include "visibility/config.h"
#include "visibility/folders.h"

namespace fs = std::filesystem;

namespace orvanta {

namespace {

constexpr std::string_view kProposalFile = "proposal.json";

// An absent value is written as an explicit null, so the key is present either way.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json copied(const Json& object, std::string_view key) {
  const Json* m = json_member(object, key);
  return m ? *m : Json(nullptr);
}

// The state text of a change, or none when it isn't an object with a string `state`.
const std::string* change_state(const Json& change) { return json_text_member(change, "state"); }

}  // namespace

// Each change starts out pending. The content path is built from the id and must agree with the
// name proposal_stage_write gives the file; checkId repeats the first of checkIds for readers of
// the single form.
Json kept_change_to_json(const KeptChange& c) {
  Json o = Json::object();
  o["id"] = c.id;
  o["checkIds"] = c.check_ids;
  o["checkId"] = c.check_ids.empty() ? Json(nullptr) : Json(c.check_ids.front());
  o["title"] = c.title;
  o["summary"] = c.summary;
  o["why"] = c.why;
  o["what"] = c.what;
  o["impact"] = c.impact;
  o["points"] = c.points;
  o["op"] = c.op;
  o["file"] = c.file;
  o["baseSha256"] = optional_text(c.base_sha256);
  o["content"] = "files/" + c.id;
  o["bytes"] = c.bytes;
  o["sha256"] = c.sha256;
  o["state"] = std::string(kChangePending);
  return o;
}

Json kept_proposal_to_json(const KeptProposal& p) {
  Json o = Json::object();
  o["v"] = 1;
  o["projectId"] = p.project_id;
  o["snapshotId"] = p.snapshot_id;
  o["sessionId"] = p.session_id;
  o["agentId"] = p.agent_id;
  o["proposedAt"] = p.proposed_at;
  o["siteFolder"] = p.site_folder;
  o["git"] = p.git;
  o["branch"] = optional_text(p.branch);
  o["head"] = optional_text(p.head);
  Json changes = Json::array();
  for (const auto& c : p.changes) changes.push_back(kept_change_to_json(c));
  o["changes"] = std::move(changes);
  return o;
}

Result<fs::path> proposal_path(const fs::path& data, std::string_view project_id) {
  auto dir = visibility_dir(data, project_id);
  if (!dir) return fail("io", "not a project id");
  return *dir / "proposals";
}

Status snapshot_id_check(std::string_view snapshot_id) {
  if (!is_uuid_text(snapshot_id)) return fail(visibility_error_new("invalid", "That isn’t an audit’s snapshot id."));
  return {};
}

// Keeps three outcomes apart: a missing file is success with an empty optional, while an
// unreadable file or invalid JSON is an error that names the file.
Result<std::optional<Json>> json_value_read_optional(const fs::path& file) {
  auto bytes = platform::read_file(file);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::optional<Json>();
    return fail("io", file.filename().string() + ": " + bytes.error().message());
  }
  auto value = json_read_strict(*bytes);
  if (!value) return fail("io", file.filename().string() + ": " + value.error().message);
  return std::optional<Json>(std::move(*value));
}

// Folds a bad id, a missing file and a damaged one into the same empty answer, so callers can't
// tell them apart. The id is checked before it becomes part of a path.
std::optional<Json> proposal_read(const fs::path& data, std::string_view project_id, std::string_view snapshot_id) {
  if (!is_uuid_text(snapshot_id)) return std::nullopt;
  auto folder = proposal_path(data, project_id);
  if (!folder) return std::nullopt;
  auto value = json_value_read_optional(*folder / std::string(snapshot_id) / std::string(kProposalFile));
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Gathers what can be read and skips folders not named by a UUID as well as missing or damaged
// manifests. If listing breaks off midway, the proposals found so far are still returned.
std::vector<Json> proposal_newest(const fs::path& data, std::string_view project_id) {
  std::vector<Json> out;
  auto folder = proposal_path(data, project_id);
  if (!folder) return out;
  std::error_code ec;
  fs::directory_iterator it(*folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!utf8_valid(name) || !is_uuid_text(name)) continue;
    auto value = json_value_read_optional(it->path() / std::string(kProposalFile));
    if (!value || !*value) continue;
    out.push_back(std::move(**value));
  }
  // Newest first by proposedAt. A missing or unusable time counts as 0 and sinks to the end: times
  // 300, none, 500 come out as 500, 300, none.
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    return json_whole(json_member(a, "proposedAt")).value_or(0) > json_whole(json_member(b, "proposedAt")).value_or(0);
  });
  return out;
}

// Rewrites the manifest of a proposal that is already kept; the destination comes from the
// snapshotId inside the JSON, so that member must be left unchanged.
Status proposal_write_changes(const fs::path& data, std::string_view project_id, const Json& proposal) {
  const std::string* snapshot = json_text_member(proposal, "snapshotId");
  if (!snapshot || !is_uuid_text(*snapshot)) return fail("io", "no snapshot id");
  auto folder = TRY(proposal_path(data, project_id));
  fs::path file = folder / *snapshot / std::string(kProposalFile);
  // Without the folder the atomic write would make one: a proposal that was never kept.
  std::error_code ec;
  if (!fs::is_directory(folder / *snapshot, ec)) return fail("io", *snapshot + ": no such proposal folder");
  if (auto wec = platform::write_atomic(file, json_pretty(proposal)))
    return fail("io", std::string(kProposalFile) + ": " + wec.message());
  return {};
}

// One pending change makes the whole proposal pending. Otherwise it is superseded only if some
// change is superseded and none was accepted, declined or undone: accepted plus superseded gives
// decided, two superseded give superseded, and an empty list gives decided.
ProposalState proposal_state(const Json& proposal) {
  std::size_t pending = 0;
  bool superseded = false;
  const Json* changes = json_member(proposal, "changes");
  if (changes && changes->is_array()) {
    for (const auto& c : *changes) {
      const std::string* s = change_state(c);
      if (!s) continue;
      if (*s == kChangePending) ++pending;
      if (*s == kChangeSuperseded) superseded = true;
    }
  }
  if (pending > 0) return {pending, "pending"};
  if (superseded && !proposal_is_decided(proposal)) return {0, "superseded"};
  return {0, "decided"};
}

bool proposal_is_decided(const Json& proposal) {
  const Json* changes = json_member(proposal, "changes");
  if (!changes || !changes->is_array()) return false;
  return std::any_of(changes->begin(), changes->end(), [](const Json& c) {
    const std::string* s = change_state(c);
    return s && (*s == kChangeAccepted || *s == kChangeDeclined || *s == kChangeUndone);
  });
}

// When checkIds is a list it wins even if empty, and entries that aren't strings are dropped;
// checkId is consulted only without such a list.
std::vector<std::string> change_check_ids(const Json& change) {
  std::vector<std::string> out;
  if (const Json* ids = json_member(change, "checkIds"); ids && ids->is_array()) {
    for (const auto& id : *ids)
      if (id.is_string()) out.push_back(id.get<std::string>());
    return out;
  }
  if (const std::string* id = json_text_member(change, "checkId")) out.push_back(*id);
  return out;
}

// Accepts non-negative integers in either of the library's integer forms; -1 and 5.0 give nothing.
// The unsigned form is tried first so that values above the signed range survive.
std::optional<std::uint64_t> json_whole(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

// Builds the compact form a view holds. It depends only on its arguments, with no clock read,
// because session_refresh_proposal_views compares it with the previous summary to decide whether
// something changed.
Json proposal_summary(const Json& proposal, std::string_view website) {
  const ProposalState state = proposal_state(proposal);
  Json changes = Json::array();
  std::uint64_t points = 0;
  std::size_t count = 0;
  if (const Json* list = json_member(proposal, "changes"); list && list->is_array()) {
    count = list->size();
    for (const auto& c : *list) {
      Json s = Json::object();
      for (const char* key : {"id", "checkId", "title", "file", "op", "impact", "points", "state"})
        s[key] = copied(c, key);
      s["checkIds"] = change_check_ids(c);
      changes.push_back(std::move(s));
      const std::string* st = change_state(c);
      // Only pending changes add points, while count covers the whole list: accepted 10, pending 5
      // and pending 8 give points 13, pending 2 and count 3.
      if (st && *st == kChangePending) points += json_whole(json_member(c, "points")).value_or(0);
    }
  }
  Json o = Json::object();
  for (const char* key : {"projectId", "snapshotId", "proposedAt", "git"}) o[key] = copied(proposal, key);
  o["siteUrl"] = trim_white_space(website).empty() ? Json(nullptr) : Json(std::string(website));
  o["count"] = count;
  o["pending"] = state.pending;
  o["points"] = points;
  o["state"] = std::string(state.state);
  o["changes"] = std::move(changes);
  return o;
}

// An unset folder, one that no longer resolves and one that isn't a directory all give an empty
// optional; only a failure to read the configuration is an error.
Result<std::optional<fs::path>> site_folder_current(const fs::path& data, std::string_view project_id) {
  auto config = TRY(visibility_config_read(data, project_id));
  if (!config || !config->site_folder) return std::optional<fs::path>();
  auto canonical = path_canonical_plain(fs::path(*config->site_folder));
  if (!canonical) return std::optional<fs::path>();
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::optional<fs::path>();
  return std::optional<fs::path>(std::move(*canonical));
}

// Writes the content files first and the manifest last, so a manifest in the staging folder means
// its files were written before it. On failure, what was already written stays behind.
Status proposal_stage_write(const fs::path& staging, const std::vector<ValidatedChange>& changes,
                            const Json& proposal) {
  std::error_code ec;
  fs::create_directories(staging / "files", ec);
  if (ec) return fail("io", "files: " + ec.message());
  for (const auto& c : changes) {
    if (auto wec = platform::write_atomic(staging / "files" / c.record.id, c.content))
      return fail("io", "files/" + c.record.id + ": " + wec.message());
  }
  if (auto wec = platform::write_atomic(staging / std::string(kProposalFile), json_pretty(proposal)))
    return fail("io", std::string(kProposalFile) + ": " + wec.message());
  return {};
}

// Keeps the newest kProposalsKept folders and removes the rest. A listing error removes nothing,
// and entries not named by a UUID are left alone.
void proposals_prune(const fs::path& proposals_folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(proposals_folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (utf8_valid(name) && is_uuid_text(name)) names.push_back(std::move(name));
  }
  if (ec) return;
  // Version-7 ids begin with their time, so descending text order puts the newest first without
  // opening a manifest. This relies on the ids sharing one letter case.
  std::sort(names.begin(), names.end(), std::greater<>());
  for (std::size_t i = kProposalsKept; i < names.size(); ++i) {
    std::error_code rec;
    fs::remove_all(proposals_folder / names[i], rec);  // a leftover is harmless: the next prune retries
  }
}

}  // namespace orvanta
