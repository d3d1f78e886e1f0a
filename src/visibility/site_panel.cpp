/*
 * Answers two panel requests of an agent's session: what it should know before proposing site
 * changes, and the proposal itself. Proposing checks the site folder, validates the manifest,
 * compares it with earlier decisions, then swaps a staged folder into place and marks older
 * pending changes as superseded. All of that runs under the Visibility write lock, which is
 * released before the session's view is updated and the page is notified. Each failure up to the
 * supersede step leaves through an error reply, and a failed supersede takes the new proposal back
 * out. Both requests read earlier acceptances through accepted_recent, so the agent is told the
 * same facts it is later judged by.
 */
#include "visibility/site_panel.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/random.h"
#include "base/text.h"
#include "sessions/panel/views.h"
#include "sessions/runtime.h"
#include "visibility/config.h"
#include "visibility/decisions.h"
#include "visibility/folders.h"
#include "visibility/git_runner.h"
#include "visibility/notify.h"
#include "visibility/proposal_check.h"
#include "visibility/proposals.h"

namespace fs = std::filesystem;

namespace orvanta {

namespace {

constexpr std::uint64_t kAcceptedBlocksMs = 2419200000;  // 28 days
constexpr std::string_view kIoPrefix = "Couldn’t read or write orvanta’s Visibility files: ";

PanelReply closing_reply() { return panel_error_reply("internal", "The app is closing.", 500); }

// The failure's own text, without the Visibility files' sentence around it.
std::string failure_text(const AppError& e) {
  std::string_view m = e.message;
  if (m.starts_with(kIoPrefix)) m.remove_prefix(kIoPrefix.size());
  return std::string(m);
}

PanelReply keep_failed(std::string_view why) {
  return panel_error_reply("internal", "Couldn’t keep the proposal: " + std::string(why), 500);
}

// Returns the word alone; callers put the number in front themselves.
std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return std::string(n == 1 ? one : many);
}

// stat follows symbolic links, so a link to a folder counts as a folder, while a missing or
// unreadable path doesn't.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string proposal_view_name(std::string_view snapshot_id) { return "visibility-" + std::string(snapshot_id); }

PanelReply name_in_use(const std::string& view_name) {
  return panel_error_reply("name_in_use", "“" + view_name + "” is already a panel view that isn’t proposed changes.",
                           409);
}

// A view of this name that isn't a proposal view.
bool name_taken(const OpenSession& session, const std::string& view_name) {
  // Looks at the views as they are now. The name can still be taken afterwards, so the propose
  // step repeats this check in the same with_record call that changes the views.
  return session.with_record([&](const SessionMeta& meta) {
    return std::any_of(meta.views.begin(), meta.views.end(),
                       [&](const ViewMeta& v) { return v.name == view_name && v.kind != "visibility"; });
  });
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);  // a leftover staging name is never read as a proposal
}

bool rename_ok(const fs::path& from, const fs::path& to, std::string& why) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) why = ec.message();
  return !ec;
}

// An accepted change that recent audits must not propose again. (Apply has its own
// `AcceptedChange`: a change with its stored content.)
struct RecentAccepted {
  std::vector<std::string> check_ids;
  std::string file;
  std::string kind;
  // Set only when the applied record names a branch; the refusal text uses this to tell a commit
  // from files written into the site folder.
  std::optional<std::string> branch;
  std::uint64_t decided_at = 0;
};

std::vector<RecentAccepted> accepted_recent(const fs::path& data, std::string_view project_id, std::uint64_t now) {
  std::vector<RecentAccepted> out;
  for (const auto& p : proposal_newest(data, project_id)) {
    const Json* changes = json_member(p, "changes");
    if (!changes || !changes->is_array()) continue;
    for (const auto& c : *changes) {
      const std::string* state = json_text_member(c, "state");
      if (!state || *state != kChangeAccepted) continue;
      // A missing or unreadable time counts as 0, which is far more than 28 days ago, so such a
      // change no longer blocks new proposals.
      const std::uint64_t decided = json_whole(json_member(c, "decidedAt")).value_or(0);
      // The first test keeps the unsigned subtraction from wrapping when the decision lies in the
      // future; such a change still blocks. One decided exactly 2419200000 ms ago blocks too, and
      // a millisecond later it doesn't.
      if (now > decided && now - decided > kAcceptedBlocksMs) continue;  // no overflow for a far-off time
      RecentAccepted a;
      a.check_ids = change_check_ids(c);
      a.file = json_text(c, "file");
      const Json* applied = json_member(c, "applied");
      // Without an applied record the change is still listed, with an empty kind and no branch.
      if (applied) {
        a.kind = json_text(*applied, "kind");
        if (const std::string* b = json_text_member(*applied, "branch")) a.branch = *b;
      }
      a.decided_at = decided;
      out.push_back(std::move(a));
    }
  }
  return out;
}

}  // namespace

PanelReply panel_visibility_context(const std::shared_ptr<OpenSession>& session) {
  // The session holds only a weak reference to the runtime, so it may be gone while the app shuts
  // down. The locked pointer keeps it alive for the rest of the request, which the data reference
  // below depends on.
  auto rt = session->runtime.lock();
  if (!rt) return closing_reply();
  const ProjectInfo info = session_project_info(*session);
  const std::string project_id = session_project_id(*session);
  const fs::path& data = rt->data_dir();

  // There are two levels to test: the result fails when the settings can't be read, while a
  // readable result may hold no settings at all. The second case isn't an error and gives setUp
  // false and a null folder.
  auto config = visibility_config_read(data, project_id);
  if (!config)
    return panel_error_reply("internal",
                             "Couldn’t read this project’s Visibility settings: " + failure_text(config.error()), 500);

  Json folder = nullptr;
  std::optional<std::string> site;
  if (*config && (*config)->site_folder) {
    site = (*config)->site_folder;
    folder = Json(folder_state_to_json(folder_git_state(fs::path(*site))));
  }

  Json declined = Json::array();
  for (const auto& d : declined_load(data, project_id))
    declined.push_back(Json{{"checkId", d.check_id}, {"file", d.file}});
  Json accepted = Json::array();
  for (const auto& a : accepted_recent(data, project_id, unix_now_ms()))
    accepted.push_back(Json{{"checkIds", a.check_ids},
                            {"file", a.file},
                            {"at", a.decided_at},
                            {"kind", a.kind},
                            {"branch", a.branch ? Json(*a.branch) : Json(nullptr)}});

  bool set_up = false;
  if (*config) {
    const VisibilityConfig& c = **config;
    // An automation or a site folder is enough. Otherwise the settings count as set up only if
    // they hold neither an answers automation nor assistants, so settings with just those parts
    // report false.
    set_up = c.automation_id || c.site_folder || (!c.answers_automation_id && c.assistants.empty());
  }

  Json out = Json::object();
  out["projectId"] = project_id;
  out["website"] = trim_white_space(info.website).empty() ? Json(nullptr) : Json(info.website);
  out["setUp"] = set_up;
  out["siteFolder"] = site ? Json(*site) : Json(nullptr);
  out["folder"] = std::move(folder);
  out["declined"] = std::move(declined);
  out["accepted"] = std::move(accepted);
  out["dismissed"] = dismissed_load(data, project_id);
  return panel_ok_reply(std::move(out));
}

namespace {

// The issues of earlier decisions: declined or recently accepted fixes, and a newer audit.
std::vector<std::string> decision_issues(const fs::path& data, std::string_view project_id,
                                         const ValidatedProposal& proposal, std::uint64_t now) {
  std::vector<std::string> issues;
  const auto declined = declined_load(data, project_id);
  const auto accepted = accepted_recent(data, project_id, now);
  for (const auto& change : proposal.changes) {
    const KeptChange& c = change.record;
    // The new change is turned into its JSON form first, so that its check ids are read by the
    // same function that reads them from stored proposals.
    for (const auto& check : change_check_ids(kept_change_to_json(c))) {
      auto d = std::find_if(declined.begin(), declined.end(),
                            [&](const DeclinedItem& i) { return i.check_id == check && i.file == c.file; });
      if (d != declined.end()) {
        issues.push_back("change " + c.id + ": the person declined a change to " + c.file + " for " + check +
                         "; don’t propose it again");
        // A declined check isn't also looked up among the accepted ones, so each check of a change
        // adds at most one issue. A change with two check ids can still add two.
        continue;
      }
      auto a = std::find_if(accepted.begin(), accepted.end(), [&](const RecentAccepted& i) {
        return i.file == c.file && std::find(i.check_ids.begin(), i.check_ids.end(), check) != i.check_ids.end();
      });
      if (a != accepted.end()) {
        std::string where = a->branch ? "committed to " + *a->branch : "written into the site folder";
        issues.push_back("change " + c.id + ": the person accepted a change to " + c.file + " for " + check + " (" +
                         where + "); it isn’t live until they merge or upload it, so don’t propose it again");
      }
    }
  }
  for (const auto& p : proposal_newest(data, project_id)) {
    const std::string* s = json_text_member(p, "snapshotId");
    // Ids are compared as text, which follows time for version-7 ids because their leading digits
    // are the time. An equal id isn't newer, so the same audit may propose again.
    if (s && *s > proposal.snapshot_id) {
      issues.push_back("a newer audit (snapshot " + *s +
                       ") already proposed changes; propose only from the newest audit");
      break;
    }
  }
  return issues;
}

// A kept proposal's folder and what stood there before it, until the supersede has been written.
struct Placed {
  fs::path target;
  std::optional<fs::path> earlier;  // the same snapshot's undecided proposal, moved aside
};

// Puts the staging folder in place; an earlier proposal of the snapshot is moved aside, not
// deleted, so that a failed supersede can put it back.
Result<Placed> put_in_place(const fs::path& proposals, const fs::path& staging, const std::string& snapshot) {
  // Both renames stay inside the proposals folder, so they move a whole folder in one step without
  // copying. The staging folder is removed on either failure, and the caller has nothing to tidy
  // up.
  Placed placed{proposals / snapshot, std::nullopt};
  std::string why;
  std::error_code ec;
  // symlink_status also notices a dangling link under the target name. If the lookup fails for
  // another reason, the type isn't not_found either, so the rename is tried and reports the cause.
  if (fs::symlink_status(placed.target, ec).type() != fs::file_type::not_found) {
    fs::path old = proposals / (".old-" + snapshot + "-" + random_hex(4));
    if (!rename_ok(placed.target, old, why)) {
      remove_quietly(staging);
      return fail("io", why);
    }
    placed.earlier = old;
  }
  if (!rename_ok(staging, placed.target, why)) {
    // The earlier proposal goes back under its own name, so a failed swap doesn't cost the person
    // the one they had.
    if (placed.earlier) (void)rename_ok(*placed.earlier, placed.target, why);
    remove_quietly(staging);
    return fail("io", why);
  }
  return placed;
}

// Takes the new proposal back out: the earlier one of the snapshot returns under its name.
void take_back(const Placed& placed) {
  // The new folder has to go first, because a rename can't replace a folder that has files in it.
  remove_quietly(placed.target);
  std::string why;
  if (placed.earlier) (void)rename_ok(*placed.earlier, placed.target, why);
}

// Every other proposal's pending changes become superseded by `snapshot`. On a failed rewrite
// the proposals rewritten so far are written back as they were and the failure answered.
Result<std::vector<std::string>> supersede(const fs::path& data, std::string_view project_id,
                                           const std::string& snapshot) {
  const std::uint64_t at = unix_now_ms();
  std::vector<std::string> superseded;
  std::vector<Json> originals;
  for (auto& p : proposal_newest(data, project_id)) {
    const std::string* s = json_text_member(p, "snapshotId");
    // The proposal just put in place is in this list too; without this test its own pending
    // changes would be marked as superseded by itself.
    if (s && *s == snapshot) continue;
    // A full copy taken before the edits below, which is what the rollback writes back.
    Json before = p;
    bool any = false;
    if (Json* changes = p.contains("changes") ? &p["changes"] : nullptr; changes && changes->is_array()) {
      for (auto& c : *changes) {
        const std::string* state = json_text_member(c, "state");
        // Accepted, declined and already superseded changes keep their state, so a partly decided
        // proposal loses only its open part.
        if (!state || *state != kChangePending) continue;
        c["state"] = std::string(kChangeSuperseded);
        c["supersededBy"] = snapshot;
        c["supersededAt"] = at;
        any = true;
      }
    }
    // A proposal with nothing pending isn't rewritten and isn't counted in the answer.
    if (!any) continue;
    if (auto written = proposal_write_changes(data, project_id, p); !written) {
      // The list holds just the proposals whose rewrite succeeded, because a copy is added after
      // its write. The results are ignored, as the first failure is the one to report.
      for (const auto& o : originals) (void)proposal_write_changes(data, project_id, o);
      return fail(written.error());
    }
    originals.push_back(std::move(before));
    // The pointer s still refers into p here: the edits changed elements of the existing "changes"
    // array and added no member to p itself.
    superseded.push_back(s ? *s : std::string());
  }
  return superseded;
}

}  // namespace

PanelReply panel_visibility_propose(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                                    const Json& request) {
  auto rt = session->runtime.lock();
  if (!rt) return closing_reply();
  const fs::path& data = rt->data_dir();

  fs::path folder;
  if (const std::string* given = json_text_member(request, "folder")) {
    std::string_view t = trim_white_space(*given);
    if (!t.empty()) {
      fs::path p{std::string(t)};
      // A relative folder is taken from the session's own directory, not from the process's
      // current one. A missing or blank value leaves the path empty, and proposal_validate gets it
      // that way.
      folder = p.is_absolute() ? p : session->dir / p;
    }
  }

  const std::string project_id = session_project_id(*session);
  if (!project_id_valid(project_id))
    return panel_error_reply("usage", "This session’s project can’t keep proposals.", 400);

  // Held from reading the settings to pruning, so that the checks on earlier decisions still hold
  // when the folder is swapped in and older proposals are rewritten.
  std::unique_lock lock(visibility_write_lock());
  auto config = visibility_config_read(data, project_id);
  if (!config) return keep_failed(failure_text(config.error()));
  if (!*config || !(*config)->site_folder || trim_white_space(*(*config)->site_folder).empty())
    return panel_error_reply("no_site_folder",
                             "This project has no site folder, so there is nothing to change. The person sets one in "
                             "Visibility; until then, save the audit and stop.",
                             409);
  const std::string& configured = *(*config)->site_folder;
  // The configured path is resolved first, and the checks, the validation and the kept record then
  // use this one resolved form.
  auto site = path_canonical_plain(fs::path(configured));
  if (!site || !is_folder(*site))
    return panel_error_reply(
        "no_site_folder",
        "The site folder " + configured + " isn’t there any more. The person can choose it again in Visibility.", 409);

  const FolderState state = folder_git_state(*site);
  if (state.git_error) {
    if (*state.git_error == kNotTopError)
      return panel_error_reply("no_site_folder",
                               "The site folder is inside a larger git repository (" +
                                   state.git_top.value_or("further up") +
                                   "), so changes can’t be written into it. The person can choose the repository’s "
                                   "top folder in Visibility; until then, save the audit and stop.",
                               409);
    return panel_error_reply("no_site_folder",
                             "The site folder is in a git repository git couldn’t read (" + *state.git_error +
                                 "). The person can fix git or choose the folder again in Visibility.",
                             409);
  }
  // Accepted changes in a git folder are committed on a branch that starts from a commit, so a
  // repository without one is turned away now.
  if (state.git && !state.head)
    return panel_error_reply(
        "no_site_folder",
        "The site folder is a git repository with no commit yet; changes are made on a branch from a commit.", 409);

  const ProposeContext ctx{project_id, session->id, agent_id, session->dir};
  const std::uint64_t now = unix_now_ms();
  ProposalCheck checked = proposal_validate(ctx, folder, *site, state.git, now);
  if (checked.usage) return panel_error_reply("usage", *checked.usage, 400);
  std::vector<std::string> issues = std::move(checked.issues);
  // When there is a proposal, its issues come from earlier decisions and replace the list above.
  // When there is none, the validator must have given a usage text or at least one issue, because
  // the proposal is dereferenced below once the list is empty.
  if (checked.proposal) issues = decision_issues(data, project_id, *checked.proposal, now);
  if (!issues.empty()) {
    const std::size_t n = issues.size();
    return panel_error_reply("proposal_refused",
                             "The proposal can’t be kept as it is: " + std::to_string(n) + " " +
                                 plural(n, "issue", "issues") +
                                 ". Fix the manifest or its files and propose again; nothing was kept.",
                             422, Json{{"issues", issues}});
  }
  const ValidatedProposal& proposal = *checked.proposal;
  const std::string view_name = proposal_view_name(proposal.snapshot_id);
  // Refused before anything is kept: a proposal the agent is told failed must not stay behind.
  if (name_taken(*session, view_name)) return name_in_use(view_name);

  auto proposals = proposal_path(data, project_id);
  if (!proposals) return keep_failed(proposals.error().message);
  std::error_code ec;
  fs::create_directories(*proposals, ec);
  if (ec) return keep_failed(ec.message());

  // Replacing a proposal would drop the decisions recorded in it, so only an undecided one of the
  // same snapshot can be replaced. One that can't be read passes this test and is moved aside like
  // an undecided one.
  if (auto earlier = proposal_read(data, project_id, proposal.snapshot_id); earlier && proposal_is_decided(*earlier))
    return panel_error_reply(
        "proposal_decided",
        "The person already decided changes of this audit’s proposal. Run a new audit and propose from its snapshot.",
        409);

  KeptProposal kept;
  kept.project_id = project_id;
  kept.snapshot_id = proposal.snapshot_id;
  kept.session_id = session->id;
  kept.agent_id = agent_id;
  kept.proposed_at = unix_now_ms();
  // A path on disk may hold bytes that aren't valid UTF-8, while the record is JSON text.
  kept.site_folder = utf8_lossy(site->native());
  kept.git = state.git;
  kept.branch = state.branch;
  kept.head = state.head;
  for (const auto& c : proposal.changes) kept.changes.push_back(c.record);
  const Json record = kept_proposal_to_json(kept);

  // Written under a temporary name beside the final one, so that a half-written proposal doesn't
  // appear under its snapshot id. The random part keeps a leftover from an earlier attempt out of
  // the way.
  const fs::path staging = *proposals / (".tmp-" + proposal.snapshot_id + "-" + random_hex(4));
  if (auto staged = proposal_stage_write(staging, proposal.changes, record); !staged) {
    remove_quietly(staging);
    return keep_failed(staged.error().message);
  }
  auto placed = put_in_place(*proposals, staging, proposal.snapshot_id);
  if (!placed) return keep_failed(placed.error().message);

  // Runs after the new folder is in place, since a failure here can still be undone: supersede
  // restores the proposals it rewrote, and take_back restores the folder.
  auto superseded = supersede(data, project_id, proposal.snapshot_id);
  if (!superseded) {
    // The agent is told nothing was kept, so nothing stays kept.
    take_back(*placed);
    return keep_failed(superseded.error().message);
  }
  // The replaced proposal is deleted only now, once no later step needs to bring it back.
  if (placed->earlier) remove_quietly(*placed->earlier);
  proposals_prune(*proposals);
  // What follows works from the record in memory, so other Visibility writes needn't wait for the
  // session save and the notices.
  lock.unlock();

  const Json summary = proposal_summary(record, session_project_info(*session).website);
  const std::uint64_t t2 = unix_now_ms();
  ViewMeta copy;
  bool created = false;
  // An empty optional means the view was stored; a reply means another kind of view took the name
  // since the first check. The lookup and the change share one call, so nothing can slip between
  // them.
  std::optional<PanelReply> refused = session->with_record([&](SessionMeta& meta) -> std::optional<PanelReply> {
    auto found =
        std::find_if(meta.views.begin(), meta.views.end(), [&](const ViewMeta& v) { return v.name == view_name; });
    if (found != meta.views.end() && found->kind != "visibility") return name_in_use(view_name);
    if (found != meta.views.end()) {
      // A repeated proposal of the same snapshot reuses its view and keeps the view's id, so the
      // panel gets an update instead of a second entry.
      found->agent_id = agent_id;
      found->updated_at = t2;
      found->visibility = summary;
      copy = *found;
    } else {
      ViewMeta v = view_new(view_name, "Proposed changes", "visibility", agent_id, t2);
      v.visibility = summary;
      meta.views.push_back(v);
      // The view is copied into the session's list before it is moved out, and the event and the
      // reply below use this copy outside with_record.
      copy = std::move(v);
      created = true;
    }
    meta.last_active_at = t2;
    // The proposal is kept already, so a failed save isn't the agent's failure: the view stays in
    // memory and the next save of the session writes it (the failure is on standard error).
    (void)session_save(*session, meta);
    return std::nullopt;
  });
  if (refused) {
    // The proposal is kept whatever the view did: the page hears of it.
    visibility_notify_changed(*rt, project_id);
    return std::move(*refused);
  }
  session_emit_panel(*session, copy, created ? "created" : "updated");
  visibility_notify_changed(*rt, project_id);

  const std::size_t count = summary["count"].get<std::size_t>();
  std::string message = "Proposed " + std::to_string(count) + " " + plural(count, "change", "changes") +
                        " in the orvanta panel. The person reviews them in Visibility and accepts or declines each "
                        "one; you can’t apply them yourself, and nothing is written to the site folder until they "
                        "accept.";
  if (!superseded->empty())
    message += " This replaces the undecided changes of " + std::to_string(superseded->size()) + " earlier " +
               plural(superseded->size(), "proposal", "proposals") + ".";
  Json out = Json::object();
  out["view"] = Json{{"id", copy.id}, {"name", copy.name}, {"kind", copy.kind}};
  out["snapshotId"] = proposal.snapshot_id;
  out["changes"] = proposal.changes.size();
  // Holds one entry for each proposal rewritten, with an empty string where a stored proposal had
  // no snapshot id.
  out["superseded"] = *superseded;
  out["message"] = std::move(message);
  return panel_ok_reply(std::move(out));
}

}  // namespace orvanta
