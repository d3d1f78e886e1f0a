/*
 * Applies a reviewer's accept and decline decisions on one audit's proposal to the site folder, as
 * a commit on a new branch for a git folder or as plain file writes otherwise. The decisions are
 * matched to the stored proposal first, then the folder, the stored copies and the current site
 * files are checked again, and only after that is something written. Writing goes in a fixed
 * order: the declined list, the site, then the proposal with its new states, and each failed step
 * takes back the ones before it. The public entry point holds the write lock around the whole run
 * and announces the outcome, refusals included.
 */
#include "visibility/apply.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <mutex>

#include "base/clock.h"
#include "base/text.h"
#include "platform/files.h"
#include "sessions/runtime.h"
#include "visibility/config.h"
#include "visibility/decisions.h"
#include "visibility/folders.h"
#include "visibility/git_runner.h"
#include "visibility/notify.h"
#include "visibility/proposals.h"
#include "visibility/site_commands.h"
#include "visibility/site_commit.h"
#include "visibility/site_paths.h"
#include "visibility/site_write.h"

namespace orvanta {

namespace {

namespace fs = std::filesystem;

// Inclusive limit of 256 KiB: a copy of 262144 bytes passes and one of 262145 is refused.
constexpr std::uintmax_t kStoredCopyMax = 262144;

const char* const kCopyDamaged = "orvanta’s stored copy of this change is damaged; the next audit proposes it again.";

// Returns a pointer into the object, so it is valid only while that object lives and the entry
// stays in place. Null covers both a missing key and a value that isn't an object, which lets
// callers chain lookups without checking first.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Gives a copy, with JSON null for a missing key, so error details and records keep the same keys
// whatever the change lacks.
Json member_or_null(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v ? *v : Json(nullptr);
}

// A null pointer or a non-string value compares as unequal. The checks built on this therefore
// refuse a change whose hash, state or id is missing instead of letting it through.
bool is_string_equal(const Json* v, std::string_view text) {
  return v && v->is_string() && v->get<std::string>() == text;
}

AppError not_written(const char* code, const char* message, std::optional<Json> details = std::nullopt) {
  return visibility_error_new(code, message, std::move(details));
}

// `declined.json` as it was before this apply, so that it can be put back whole.
struct DeclinedBefore {
  fs::path file;
  // Empty means there was no file to keep, and putting back then removes the file instead of
  // writing an empty one.
  std::optional<std::string> bytes;
};

// Results are ignored because this runs on paths that already report another error. Calling it
// when the list was not altered just writes the same bytes again.
void declined_put_back(const DeclinedBefore& before) {
  if (before.bytes) {
    (void)visibility_file_write(before.file, *before.bytes);  // the best that can be done
  } else {
    (void)::unlink(before.file.c_str());
  }
}

// The message says that what was written was taken back, so return this only after the undo steps
// have run.
AppError record_failed(const AppError& e) {
  return visibility_error_new(
      "io", fill_braces("Couldn’t record your decisions ({}), so what was written was taken back. Nothing changed; "
                        "try again.",
                        {app_error_log_text(e)}));
}

}  // namespace

// Compares the folder set now with the one the proposal was prepared for: same path, same git or
// non-git state, and a readable repository with a commit if it is git. It returns the folder to
// write to, and callers should use that path and not the one in the proposal.
Result<fs::path> site_folder_recheck(const fs::path& data, std::string_view project_id, const Json& proposal) {
  auto current = site_folder_current(data, project_id);
  if (!current) return fail(visibility_io_error(current.error()));
  if (!*current)
    return fail(not_written(
        "folder_missing", "The site folder isn’t there any more. Choose it again in Visibility; nothing was written."));
  const fs::path& folder = **current;
  if (!is_string_equal(member(proposal, "siteFolder"), folder.string()))
    return fail(not_written("folder_changed",
                            "These changes were prepared for another site folder. The next audit prepares them for "
                            "the folder set now; nothing was written."));
  // A missing or non-boolean "git" counts as false, the same reading apply_decisions uses, so both
  // take the same branch.
  const Json* git_value = member(proposal, "git");
  bool git = git_value && git_value->is_boolean() && git_value->get<bool>();
  // Git is needed if the proposal was made with it or if the folder lies in a repository now. The
  // second case matters for a plain proposal, because the state comparison below has to ask git
  // about that folder.
  if (git || git_root_find(folder)) {
    if (auto reason = git_version_check()) return fail(git_unavailable_error(*reason));
  }
  auto state = folder_git_state(folder);
  if (!state.git_error) {
    // A mismatch in either direction refuses: a plain proposal can't be written into a new
    // repository, and a git proposal has nothing to commit to once the repository is gone.
    if (state.git != git)
      return fail(not_written("folder_changed",
                              "The site folder became, or stopped being, a git repository since the audit. The next "
                              "audit prepares the changes again; nothing was written."));
    if (git && !state.head)
      return fail(not_written("git_no_commit",
                              "The site folder’s repository has no commit, so there is nothing to branch from. Nothing "
                              "was written."));
    return folder;
  }
  // This cause gets its own error because it can name the repository's top folder; the other
  // causes are passed on as git's text.
  if (*state.git_error == kNotTopError) return fail(git_not_top_error(state.git_top, " Nothing was written."));
  const std::string& g = *state.git_error;
  return fail(visibility_error_new(
      "git_error", fill_braces("Git couldn’t read the site folder’s repository ({}). Nothing was written.", {g}),
      Json{{"cause", g}}));
}

// Returns the exact bytes to write for a change, read from the snapshot's "files" folder under the
// change's id. Each failure gives the same "copy" misfit, so the caller handles a missing,
// oversized or altered copy alike.
std::expected<std::string, Misfit> stored_copy_check(const fs::path& data, std::string_view project_id,
                                                     std::string_view snapshot_id, const Json& change) {
  const Misfit damaged{"copy", kCopyDamaged};
  const Json* id = member(change, "id");
  // The id becomes a file name in the path below, so its form is checked before the path is built.
  if (!id || !id->is_string() || !is_change_id(id->get<std::string>())) return std::unexpected(damaged);
  auto proposals = proposal_path(data, project_id);
  if (!proposals) return std::unexpected(damaged);
  fs::path copy = *proposals / std::string(snapshot_id) / "files" / id->get<std::string>();
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is refused and not followed. The size is
  // tested here so that an oversized copy isn't read into memory.
  if (::lstat(copy.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > kStoredCopyMax)
    return std::unexpected(damaged);
  auto bytes = platform::read_file(copy);
  // The size is tested again on the bytes read, since the file could have grown after lstat.
  if (!bytes || bytes->size() > kStoredCopyMax) return std::unexpected(damaged);
  // The hash ties the bytes to the proposal: a copy edited on disk after the audit no longer
  // matches and is refused.
  if (!is_string_equal(member(change, "sha256"), site_sha256_hex(*bytes)) || !utf8_valid(*bytes))
    return std::unexpected(damaged);
  return std::move(*bytes);
}

// Returns nothing if the change can still be applied, or else the reason it can't. In a git folder
// it looks at the given commit and not at the working files, so uncommitted edits don't count.
// Path checks come first, before the path is used for a lookup.
std::optional<Misfit> change_fits_head(const fs::path& folder, bool git, std::string_view commit, const Json& change,
                                       const CommitFiles* read_ahead) {
  std::string file = change_text(change, "file");
  std::string op = change_text(change, "op");
  auto problem = change_path_check(file);
  if (!problem) problem = forbidden_path_check(file);
  if (problem) return Misfit{"path", fill_braces("The path {}.", {*problem})};

  // Without a read-ahead every entry and file is looked up on its own.
  std::optional<CommitFiles> own;
  const CommitFiles& commit_files = read_ahead ? *read_ahead : own.emplace(folder, std::string(commit));
  if (git) {
    std::string prefix;
    std::size_t start = 0;
    // Visits each parent folder but not the file itself: "a/b/c.html" checks "a", then "a/b". A
    // link or a file in a parent's place would make the path mean something else than the audit
    // saw.
    for (auto slash = file.find('/'); slash != std::string::npos; slash = file.find('/', start)) {
      prefix = file.substr(0, slash);
      start = slash + 1;
      auto entry = commit_files.entry(prefix);
      if (!entry) return Misfit{"git", "Git couldn’t read the latest commit: " + entry.error().message};
      // If a parent isn't in the commit, nothing below it can be either, so the deeper prefixes
      // need no lookup. A create may go on from here, while a modify ends as "gone".
      if (!entry->has_value()) break;
      // Git stores a symbolic link as an entry with mode 120000.
      if ((*entry)->mode == "120000")
        return Misfit{"path", fill_braces("{} is a symbolic link in the latest commit.", {prefix})};
      if ((*entry)->type != "tree")
        return Misfit{"path", fill_braces("{} is a file in the latest commit, not a folder.", {prefix})};
    }
  } else if (auto walked = resolve_in_site_folder(folder, file); !walked) {
    return Misfit{"path", walked.error().message + "."};
  }

  auto current = git ? commit_files.file(file) : site_file_current(folder, false, commit, file);
  if (!current) return Misfit{"path", fill_braces("{} {}.", {file, current.error().message})};
  const char* place = git ? " in the latest commit" : "";
  // A create needs the path to be free, and even a file with identical content is a misfit.
  if (op == "create") {
    if (current->has_value()) return Misfit{"exists", fill_braces("{} exists now{}.", {file, place})};
    return std::nullopt;
  }
  if (op == "modify") {
    if (!current->has_value()) return Misfit{"gone", fill_braces("{} isn’t there any more{}.", {file, place})};
    // A modify fits only if the current bytes hash to the value recorded at the audit, so an edit
    // made since then is not overwritten.
    if (is_string_equal(member(change, "baseSha256"), site_sha256_hex(**current))) return std::nullopt;
    return Misfit{"changed", fill_braces("{} changed{} since the audit.", {file, place})};
  }
  return Misfit{"path", "The change has no op."};
}

// Takes no lock in its own body; visibility_apply holds it around the call. Up to the declined
// list being recorded, each refusal leaves the site and the records as they were.
Result<OrderedJson> apply_decisions(const fs::path& data, std::string_view project_id, std::string_view snapshot_id,
                                    const std::vector<Decision>& decisions, std::string_view digest) {
  TRY(project_id_check(project_id));
  TRY(snapshot_id_check(snapshot_id));
  auto read = proposal_read(data, project_id, snapshot_id);
  if (!read) return fail(visibility_error_new("not_found", "These changes aren’t on this computer any more."));
  Json proposal = std::move(*read);
  // The digest stands for the proposal as the reviewer saw it. Comparing it before looking at
  // single decisions stops a stale review as a whole.
  if (proposal_review_digest(proposal) != digest)
    return fail(visibility_error_new("changed",
                                     "These changes moved on since you opened the review (a newer audit, or a decision "
                                     "made elsewhere). Nothing was written; review them again."));
  if (decisions.empty()) return fail(visibility_error_new("invalid", "Accept or decline a change first."));

  const Json* changes = member(proposal, "changes");
  std::vector<std::string> accepted, declined;
  auto listed = [](const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  };
  for (const auto& d : decisions) {
    // Looks in both lists, so the same id twice is refused whether the two decisions agree or not.
    if (listed(accepted, d.change_id) || listed(declined, d.change_id))
      return fail(visibility_error_new("invalid", "A change was decided twice."));
    const Json* change = nullptr;
    if (changes && changes->is_array())
      for (const auto& c : *changes)
        if (is_string_equal(member(c, "id"), d.change_id)) {
          change = &c;
          break;
        }
    if (!change) return fail(visibility_error_new("not_found", "A decided change isn’t in this audit’s proposal."));
    if (!is_string_equal(member(*change, "state"), kChangePending))
      return fail(visibility_error_new(
          "changed", "A change was already decided or replaced. Nothing was written; review them again."));
    // The hash is optional in a decision; without one, only the digest above ties the decision to
    // the reviewed content.
    if (d.sha256 && !is_string_equal(member(*change, "sha256"), *d.sha256))
      return fail(visibility_error_new(
          "changed", "A change is no longer the one the review showed. Nothing was written; review them again."));
    if (d.decision == "decline") {
      declined.push_back(d.change_id);
    } else if (d.decision == "accept") {
      accepted.push_back(d.change_id);
    } else {
      return fail(visibility_error_new("invalid", "A decision is accept or decline."));
    }
  }

  const Json* git_value = member(proposal, "git");
  const bool git = git_value && git_value->is_boolean() && git_value->get<bool>();
  auto id_of = [&](const Json& c) -> std::optional<std::string> {
    const Json* id = member(c, "id");
    if (!id || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
  };
  // Collected in the proposal's order, not the order of the decisions. The backup matching further
  // down depends on this.
  std::vector<const Json*> accepted_changes;
  if (changes && changes->is_array())
    for (const auto& c : *changes)
      if (auto id = id_of(c); id && listed(accepted, *id)) accepted_changes.push_back(&c);

  std::optional<fs::path> folder;
  std::vector<AcceptedChange> items;
  std::string head;
  if (!accepted_changes.empty()) {
    folder = TRY(site_folder_recheck(data, project_id, proposal));
    if (git) {
      // HEAD is resolved once, and the same commit id serves the checks and the new commit. If
      // HEAD moves in between, the work still rests on the commit that was checked.
      auto c = git_capture(*folder, {"rev-parse", "--verify", "-q", "--end-of-options", "HEAD^{commit}"});
      if (!c)
        return fail(visibility_error_new(
            "git_no_commit", "The site folder’s repository has no commit to branch from. Nothing was written.",
            Json{{"cause", c.error().message}}));
      head = *c;
    }
    // What the latest commit holds at every accepted path, in a few git runs for all of them.
    std::optional<CommitFiles> commit_files;
    if (git) {
      std::vector<std::string> paths;
      for (const Json* change : accepted_changes) {
        std::string file = change_text(*change, "file");
        // Paths that fail these checks are left out of the git lookup; change_fits_head reports
        // them as misfits in the loop below.
        if (!change_path_check(file) && !forbidden_path_check(file)) paths.push_back(std::move(file));
      }
      commit_files.emplace(*folder, head).read_ahead(paths);
    }
    Json stale = Json::array();
    // Goes through every accepted change before refusing, so the error lists all that no longer
    // fit and not just the first.
    for (const Json* change : accepted_changes) {
      auto copy = stored_copy_check(data, project_id, snapshot_id, *change);
      std::optional<Misfit> misfit;
      if (!copy) {
        misfit = copy.error();
      } else {
        misfit = change_fits_head(*folder, git, head, *change, commit_files ? &*commit_files : nullptr);
        items.push_back(AcceptedChange{*change, std::move(*copy)});
      }
      if (misfit)
        stale.push_back(Json{{"id", member_or_null(*change, "id")},
                             {"file", member_or_null(*change, "file")},
                             {"reason", misfit->reason},
                             {"message", misfit->message}});
    }
    // One misfit refuses the whole set, including changes that fit. With one the message reads "1
    // accepted change no longer fits"; with two, "2 accepted changes no longer fit".
    if (!stale.empty()) {
      bool one = stale.size() == 1;
      return fail(visibility_error_new(
          "stale",
          fill_braces(
              "{} accepted {} no longer {} the site folder, so nothing was written. Decide again; the next "
              "audit proposes {} again.",
              {std::to_string(stale.size()), one ? "change" : "changes", one ? "fits" : "fit", one ? "it" : "them"}),
          Json{{"changes", stale}}));
    }
  }

  // One timestamp is shared by the declined items, the changes and the applied record, so entries
  // from the same call can be matched.
  const std::uint64_t at = unix_now_ms();
  std::vector<DeclinedItem> declined_items;
  if (changes && changes->is_array())
    for (const auto& c : *changes)
      if (auto id = id_of(c); id && listed(declined, *id))
        for (const auto& check : change_check_ids(c))
          declined_items.push_back(DeclinedItem{check, change_text(c, "file"), at, std::string(snapshot_id), *id});

  // The declined list is read and recorded before the site is touched: a damaged list refuses
  // here, and what it held before can be put back if the decisions can't be recorded whole.
  DeclinedBefore before;
  before.file = TRY(visibility_file(data, project_id, "declined.json"));
  before.bytes = TRY(visibility_file_read(before.file));
  if (!declined_items.empty()) {
    if (auto recorded = declined_record(data, project_id, declined_items); !recorded) {
      declined_put_back(before);
      return fail(record_failed(recorded.error()));
    }
  }

  // Stays "none" when the call only declines; the site folder is then not looked at or written.
  std::string kind = "none";
  std::optional<NewCommit> made;
  std::optional<PlainWrite> written;
  if (!items.empty()) {
    if (git) {
      auto c = commit_in_worktree(data, project_id, *folder, head, snapshot_id, items);
      if (!c) {
        if (!declined_items.empty()) declined_put_back(before);
        return fail(c.error());
      }
      made = std::move(*c);
      kind = "commit";
    } else {
      auto w = write_changes_with_originals(data, project_id, *folder, snapshot_id, items);
      if (!w) {
        if (!declined_items.empty()) declined_put_back(before);
        return fail(w.error());
      }
      written = std::move(*w);
      kind = "write";
    }
  }

  // Position in the list of backups, which is in the order of the written items. Both loops follow
  // the proposal's order, so if the first and third changes are accepted, they take backups 0 and
  // 1.
  std::size_t backup_at = 0;
  Json no_changes = Json::array();
  Json& kept = changes && changes->is_array() ? proposal["changes"] : no_changes;
  for (auto& c : kept) {
    auto id = id_of(c);
    if (!id) continue;
    if (listed(accepted, *id)) {
      c["state"] = kChangeAccepted;
      c["decidedAt"] = at;
      if (made) {
        c["applied"] = Json{{"kind", "commit"}, {"branch", made->branch}, {"commit", made->commit}, {"at", at}};
      } else {
        Json backup = nullptr;
        if (written && backup_at < written->backups.size() && written->backups[backup_at])
          backup = *written->backups[backup_at];
        // Advances for each accepted change, even one with an empty backup slot; skipping those
        // would give later changes the wrong backup.
        ++backup_at;
        c["applied"] = Json{{"kind", "write"}, {"sha256", member_or_null(c, "sha256")}, {"backup", backup}, {"at", at}};
      }
    } else if (listed(declined, *id)) {
      c["state"] = kChangeDeclined;
      c["decidedAt"] = at;
    }
  }
  Json branch = made ? Json(made->branch) : Json(nullptr);
  Json commit = made ? Json(made->commit) : Json(nullptr);
  Json record = {{"at", at},         {"kind", kind},         {"branch", branch},
                 {"commit", commit}, {"accepted", accepted}, {"declined", declined}};
  // Earlier records are kept and this one is appended, so a proposal decided in several calls
  // holds one record per call.
  Json* applied = proposal.contains("applied") ? &proposal["applied"] : nullptr;
  if (applied && applied->is_array()) {
    applied->push_back(record);
  } else {
    proposal["applied"] = Json::array({record});
  }

  // The last write. If it fails, the site is restored first, and the backup files are removed only
  // after that, then the declined list goes back. At most one of the two site undo steps applies,
  // since a call either commits or writes.
  if (auto saved = proposal_write_changes(data, project_id, proposal); !saved) {
    if (written) put_back_written(written->written);
    if (made) branch_delete(*folder, made->branch, made->commit);
    if (written) {
      auto vis = visibility_dir(data, project_id);
      for (const auto& b : written->backups)
        if (b && vis) (void)::unlink((*vis / *b).c_str());  // a leftover backup is pruned later
    }
    if (!declined_items.empty()) declined_put_back(before);
    return fail(record_failed(saved.error()));
  }
  // Runs only after the decisions are saved, when this call's writes no longer need to be undone.
  if (written) originals_prune(data, project_id, snapshot_id);

  OrderedJson result = OrderedJson::object();
  result["accepted"] = accepted;
  result["at"] = at;
  result["branch"] = made ? OrderedJson(made->branch) : OrderedJson(nullptr);
  result["commit"] = made ? OrderedJson(made->commit) : OrderedJson(nullptr);
  result["declined"] = declined;
  // Computed from the updated proposal and not copied from the argument, because a later call is
  // compared with the proposal as it is stored then.
  result["digest"] = proposal_review_digest(proposal);
  result["kind"] = kind;
  result["snapshotId"] = std::string(snapshot_id);
  return result;
}

Result<OrderedJson> visibility_apply(SessionRuntime& rt, std::string_view project_id, std::string_view snapshot_id,
                                     const std::vector<Decision>& decisions, std::string_view digest) {
  // Held until the function returns, so the notification below also runs under the lock. It keeps
  // two calls from reading the same pending changes and both applying them.
  std::lock_guard lock(visibility_write_lock());
  Result<OrderedJson> result = [&]() -> Result<OrderedJson> {
    // Turns exceptions into an "internal" error inside the lambda, so control still reaches the
    // notification.
    try {
      return apply_decisions(rt.data_dir(), project_id, snapshot_id, decisions, digest);
    } catch (const std::exception& e) {
      return fail(visibility_error_new("internal", e.what()));
    }
  }();
  // The page and the sessions hear of every call: a refusal may mean the review moved on.
  visibility_notify_changed(rt, project_id);
  return result;
}

}  // namespace orvanta
