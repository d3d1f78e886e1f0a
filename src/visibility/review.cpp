// The page's review of site changes: the whole review state of a project in one read-only pass,
// and one change with the text it was proposed against. Neither takes `visibility_write_lock`:
// files are replaced whole, and the digests let apply notice when a review went stale.
#include <sys/stat.h>

#include "base/json_read.h"
#include "base/text.h"
#include "platform/files.h"
#include "sessions/runtime.h"
#include "visibility/apply.h"
#include "visibility/config.h"
#include "visibility/decisions.h"
#include "visibility/digest.h"
#include "visibility/folders.h"
#include "visibility/git_runner.h"
#include "visibility/proposals.h"
#include "visibility/site_commands.h"
#include "visibility/site_paths.h"
#include "visibility/undo.h"

namespace fs = std::filesystem;

namespace orvanta {

namespace {

// An absent key comes out as null, so the page finds the same keys on every review. A value that
// is there passes through as it is, whatever its type.
OrderedJson copied(const Json& object, std::string_view key) {
  const Json* m = json_member(object, key);
  return m ? OrderedJson(*m) : OrderedJson(nullptr);
}

// Kept `siteFolder` values are compared with this text exactly, so another spelling of the same
// path counts as another folder.
std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

// What the site folder is now, as the review judges proposals against it.
struct SiteNow {
  std::optional<fs::path> current;  // canonical, existing
  bool inspected = false;           // the inspection ran and didn't fail
  // Means something only when `inspected` is true. A failed inspection leaves it false, which by
  // itself would look like a plain folder.
  bool git = false;
};

// Returns the kept change whole, unknown keys included, with the review's verdict added. A pending
// change gains `fits` and, when that is false, `misfit`; an accepted write gains `undoable` and,
// when that is false, `undo`. Any other state, or a change without a text state, comes back
// exactly as kept.
OrderedJson change_review_keys(const Json& proposal, const Json& change, const SiteNow& site, bool same_folder,
                               bool newest, const fs::path& data, std::string_view project_id,
                               const std::string& snapshot) {
  OrderedJson out = OrderedJson(change);
  const std::string* state = json_text_member(change, "state");
  if (!state) return out;
  if (*state == kChangePending) {
    std::optional<Misfit> misfit;
    // The checks run in this order and the first failure is the one reported: folder, then stored
    // copy, then the site's present contents. The last step dereferences `site.current`, which is
    // sound only because `same_folder` can't be true without it.
    if (!same_folder) {
      misfit = Misfit{"folder", "The site folder changed since the audit."};
    } else if (auto copy = stored_copy_check(data, project_id, snapshot, change); !copy) {
      misfit = copy.error();
    } else {
      misfit = change_fits_head(*site.current, json_true(proposal, "git"), "HEAD", change);
    }
    out["fits"] = !misfit;
    if (misfit) out["misfit"] = OrderedJson(misfit_to_json(*misfit));
  } else if (*state == kChangeAccepted) {
    const Json* applied = json_member(change, "applied");
    // An accepted change without an `applied` record of kind `write` gets no `undoable` key at
    // all, which differs from `undoable` being false.
    if (!applied || json_text(*applied, "kind") != "write") return out;
    // The last argument is true only for a change of the reference proposal whose folder still
    // matches, so changes from earlier audits pass false here.
    auto refused = undo_rules_check(site.current, proposal, change, newest && same_folder);
    out["undoable"] = !refused;
    if (refused) out["undo"] = OrderedJson{{"reason", refused->code}, {"message", refused->message}};
  }
  return out;
}

OrderedJson proposal_review(const Json& proposal, const SiteNow& site, const std::optional<std::string>& reference,
                            const fs::path& data, std::string_view project_id) {
  const std::string* snapshot_text = json_text_member(proposal, "snapshotId");
  const std::string snapshot = snapshot_text ? *snapshot_text : std::string();
  const bool git = json_true(proposal, "git");
  const std::string* kept_folder = json_text_member(proposal, "siteFolder");
  // The path alone isn't enough. A proposal kept with `git` true stops matching when the folder at
  // the same path now inspects as plain, and its pending changes then report the `folder` misfit.
  // Requiring `inspected` keeps a failed inspection from matching proposals made for a plain
  // folder.
  const bool same_folder =
      site.current && kept_folder && *kept_folder == path_text(*site.current) && site.inspected && git == site.git;
  // Both ids must exist. A proposal without a snapshot id shows empty text as its id but doesn't
  // count as the newest.
  const bool newest = snapshot_text && reference && *snapshot_text == *reference;
  const ProposalState state = proposal_state(proposal);

  OrderedJson r = OrderedJson::object();
  r["snapshotId"] = snapshot;
  r["sessionId"] = copied(proposal, "sessionId");
  r["proposedAt"] = copied(proposal, "proposedAt");
  r["siteFolder"] = copied(proposal, "siteFolder");
  r["git"] = git;
  r["branch"] = copied(proposal, "branch");
  r["head"] = copied(proposal, "head");
  r["state"] = std::string(state.state);
  r["pending"] = state.pending;
  r["digest"] = proposal_review_digest(proposal);
  r["sameFolder"] = same_folder;
  const Json* applied = json_member(proposal, "applied");
  // A missing `applied`, or one that isn't a list, becomes an empty list, so the page can walk it
  // without checking its type.
  r["applied"] = applied && applied->is_array() ? OrderedJson(*applied) : OrderedJson::array();
  OrderedJson changes = OrderedJson::array();
  if (const Json* list = json_member(proposal, "changes"); list && list->is_array())
    for (const auto& c : *list)
      changes.push_back(change_review_keys(proposal, c, site, same_folder, newest, data, project_id, snapshot));
  r["changes"] = std::move(changes);
  return r;
}

// `stat` follows symbolic links, so a link to a regular file counts. Any failure to stat reads as
// no file.
bool regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The text a "modify" change was proposed against, and where it came from; none to show.
struct Base {
  OrderedJson text = nullptr;
  OrderedJson source = nullptr;
};

// Looks for the undo backup first and the live site second. Having nothing to show is a normal
// result with both fields null; only a failed lookup of the site folder is an error.
Result<Base> change_base(const fs::path& data, std::string_view project_id, const Json& proposal, const Json& change) {
  Base none;
  if (json_text(change, "op") != "modify") return none;
  // A change written into a plain folder shows the original it replaced, even if the file moved on.
  if (auto vis = visibility_dir(data, project_id)) {
    if (auto backup = undo_backup_path(*vis, change); backup && regular_file(*backup)) {
      Base b;
      // The source is set before the read, so a backup that exists but can't be read gives
      // `original` with null text and doesn't fall through to the live file, which may already
      // hold the applied change.
      b.source = "original";
      if (auto bytes = platform::read_file(*backup)) b.text = utf8_lossy(*bytes);
      return b;
    }
  }
  auto current = site_folder_current(data, project_id);
  if (!current) return fail(visibility_io_error(current.error()));
  const std::string* kept_folder = json_text_member(proposal, "siteFolder");
  if (!*current || !kept_folder || *kept_folder != path_text(**current)) return none;
  const fs::path& folder = **current;
  const std::string file = json_text(change, "file");
  // The path comes from the kept proposal, which may hold anything, so it is checked before it is
  // used against the folder.
  if (change_path_check(file)) return none;
  const bool git = json_true(proposal, "git");
  if (!git && !resolve_in_site_folder(folder, file)) return none;
  auto bytes = site_file_current(folder, git, "HEAD", file);
  // A failed read and a file that isn't there end the same way, with no base to show.
  if (!bytes || !*bytes) return none;
  // Only the very base the audit saw is shown; a file changed since shows the proposal alone.
  if (site_sha256_hex(**bytes) != json_text(change, "baseSha256")) return none;
  Base b;
  b.text = utf8_lossy(**bytes);
  b.source = git ? "head" : "folder";
  return b;
}

}  // namespace

// A site folder that can't be inspected doesn't fail the review: the problem goes into
// `folderError` and the proposals are still listed. A refused project id, an unreadable
// configuration or a failed folder lookup does end it with an error.
Result<OrderedJson> visibility_state(SessionRuntime& rt, std::string_view project_id) {
  TRY(project_id_check(project_id));
  const fs::path& data = rt.data_dir();
  auto config = visibility_config_read(data, project_id);
  if (!config) return fail(visibility_io_error(config.error()));
  auto current = site_folder_current(data, project_id);
  if (!current) return fail(visibility_io_error(current.error()));

  SiteNow site;
  site.current = *current;
  OrderedJson folder = nullptr, folder_error = nullptr;
  if (*config && (*config)->site_folder) {
    auto inspected = site_folder_inspect(*(*config)->site_folder);
    if (inspected) {
      folder = folder_state_to_json(*inspected);
      site.inspected = true;
      site.git = inspected->git;
    } else {
      // `site.inspected` stays false on this path, so no proposal has `sameFolder` true and
      // pending changes report the folder misfit.
      folder = OrderedJson{{"exists", true}, {"git", false}, {"branch", nullptr}, {"head", nullptr}};
      folder_error = visibility_error_serialize(inspected.error());
    }
  }

  // The list is newest first, so its front is the reference the others are judged against. If that
  // one has no snapshot id, no proposal counts as newest.
  const std::vector<Json> kept = proposal_newest(data, project_id);
  std::optional<std::string> reference;
  if (!kept.empty())
    if (const std::string* s = json_text_member(kept.front(), "snapshotId")) reference = *s;
  std::size_t pending = 0;
  OrderedJson proposals = OrderedJson::array();
  // A prune may not have run yet, so the folder can hold more than the cap. With 30 kept, the
  // first 26 are reviewed, and the total `pending` adds up only those 26.
  for (std::size_t i = 0; i < kept.size() && i < kProposalsKept; ++i) {
    OrderedJson review = proposal_review(kept[i], site, reference, data, project_id);
    pending += review["pending"].get<std::size_t>();
    proposals.push_back(std::move(review));
  }

  OrderedJson declined = OrderedJson::array();
  for (const auto& d : declined_load(data, project_id)) declined.push_back(declined_item_json(d));

  OrderedJson out = OrderedJson::object();
  out["projectId"] = std::string(project_id);
  out["config"] = *config ? config_to_json(**config) : OrderedJson(nullptr);
  out["folder"] = std::move(folder);
  out["folderError"] = std::move(folder_error);
  out["pending"] = pending;
  out["proposals"] = std::move(proposals);
  out["declined"] = std::move(declined);
  out["dismissed"] = dismissed_load(data, project_id);
  return out;
}

Result<OrderedJson> visibility_change(SessionRuntime& rt, std::string_view project_id, std::string_view snapshot_id,
                                      std::string_view change_id) {
  TRY(project_id_check(project_id));
  TRY(snapshot_id_check(snapshot_id));
  const fs::path& data = rt.data_dir();
  auto proposal = proposal_read(data, project_id, snapshot_id);
  if (!proposal) return fail(visibility_error_new("not_found", "These changes aren’t on this computer any more."));
  const Json* change = nullptr;
  // The first change with the id wins if it occurs twice. `change` points into `*proposal`, so the
  // proposal must stay alive and unmodified until the reply is built.
  if (const Json* list = json_member(*proposal, "changes"); list && list->is_array())
    for (const auto& c : *list)
      if (const std::string* id = json_text_member(c, "id"); id && *id == change_id) {
        change = &c;
        break;
      }
  if (!change) return fail(visibility_error_new("not_found", "That change isn’t in this audit’s proposal."));
  auto content = stored_copy_check(data, project_id, snapshot_id, *change);
  // Only the misfit's message goes out; whatever its own code was, the caller sees `refused`.
  if (!content) return fail(visibility_error_new("refused", content.error().message));
  Base base = TRY(change_base(data, project_id, *proposal, *change));

  OrderedJson out = OrderedJson::object();
  out["id"] = copied(*change, "id");
  out["file"] = copied(*change, "file");
  out["op"] = copied(*change, "op");
  out["base"] = std::move(base.text);
  out["baseSource"] = std::move(base.source);
  out["content"] = std::move(*content);
  out["sha256"] = copied(*change, "sha256");
  // Computed from the same read of the proposal as the change above, so the digest belongs to the
  // record the page is shown.
  out["digest"] = proposal_review_digest(*proposal);
  return out;
}

}  // namespace orvanta
