#include "sessions/skills/skill_proposals.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/text.h"
#include "sessions/agents/terminal.h"
#include "sessions/agents/typing.h"
#include "sessions/chat_link.h"
#include "sessions/panel/tool_actions.h"
#include "sessions/panel/views.h"
#include "sessions/runtime.h"
#include "sessions/skills/file_tree_compare.h"
#include "sessions/skills/skill_commands.h"
#include "sessions/skills/skills_list.h"
#include "sessions/store/folder.h"
#include "sessions/store/store.h"
#include "sessions/store/view_lookup.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNameTheFolder = "Name the skill’s folder: work/skills/<name>.";
constexpr const char* kProposalGone = "This proposal is no longer in the session.";
constexpr const char* kInstallChanged =
    "The proposal changed after you opened the review. Nothing was installed; review it again.";
constexpr const char* kSkillChanged =
    "The skill changed after you opened the review. Nothing was installed; review it again.";
constexpr const char* kDeclineChanged =
    "The proposal changed after you opened the review. Nothing was declined; review it again.";

// ---- proposing ----

std::string placement_message(const std::string& arg) {
  return "Propose a folder in this session’s work/skills/, one per skill, named like the skill (lower-case letters, "
         "digits and hyphens): not " +
         arg + ".";
}

PanelReply placement_refused(const std::string& arg) { return panel_error_reply("usage", placement_message(arg), 400); }

// `folder` when it is a text, else `name`; white space trimmed, then every trailing slash.
std::string proposal_argument(const Json& request) {
  const std::string* text = nullptr;
  if (request.is_object()) {
    text = json_text_member(request, "folder");
    if (!text) text = json_text_member(request, "name");
  }
  if (!text) return {};
  std::string out(trim_white_space(*text));
  while (!out.empty() && (out.back() == '/' || out.back() == '\\')) out.pop_back();
  return out;
}

// A bare skill name stands for work/skills/<name>; a relative path is joined to the session
// folder with "." and ".." resolved as it joins; a full path is taken as given.
fs::path proposal_candidate(const fs::path& session_dir, const std::string& arg) {
  if (skill_name_valid(arg)) return session_dir / "work" / "skills" / arg;
  fs::path given(arg);
  if (given.is_absolute()) return given;
  fs::path joined = (session_dir / given).lexically_normal();
  if (joined.filename().empty() && joined.has_parent_path()) joined = joined.parent_path();
  return joined;
}

// The proposer's name as the record lists it, and whether it is the session's orvanta agent.
struct Proposer {
  std::string name;
  bool own = false;
};

Proposer proposer_of(OpenSession& session, const std::string& agent_id) {
  return session.with_record([&](const SessionMeta& meta) {
    Proposer p;
    for (const auto& a : meta.agents)
      if (a.id == agent_id) {
        p.name = a.name;
        break;
      }
    for (const auto& a : meta.agents)
      if (a.id == agent_id && a.kind == "orvanta") {
        p.own = true;
        break;
      }
    return p;
  });
}

Json proposal_taint(OpenSession& session, const std::string& agent_id) {
  auto rt = session.runtime.lock();
  auto chat = rt ? rt->chat_link() : nullptr;
  if (!chat) return nullptr;
  Json taint = chat->agent_taint(session, agent_id);
  return taint.is_null() ? Json(nullptr) : taint;
}

// The origin of the visible skill of that name in the project's listing.
Json listed_origin(const std::optional<SkillRoots>& roots, const std::string& name) {
  if (!roots) return nullptr;
  SkillListing listing = skills_list_folder(*roots);
  for (const auto& s : listing.skills)
    if (s.name == name) return skill_origin_text(s.origin);
  return nullptr;
}

std::string refused_message(const std::string& name, std::size_t count) {
  return "“" + name + "” can’t be installed as it is: " + std::to_string(count) +
         (count == 1 ? " file breaks" : " files break") +
         " the install rules (regular files only, inside the folder, within the size caps, a SKILL.md with a "
         "description). Fix them and propose it again.";
}

// ---- the person's side ----

bool state_is(const Json& proposal, std::initializer_list<std::string_view> states) {
  const std::string* state = json_text_member(proposal, "state");
  if (!state) return false;
  return std::ranges::find(states, std::string_view(*state)) != states.end();
}

std::string proposal_name(const Json& proposal) {
  const std::string* name = json_text_member(proposal, "name");
  return name ? *name : std::string();
}

// The view of kind "skill" with that id whose proposal is an object; a proposal edited by hand
// into anything else counts as gone.
template <class Meta>
auto proposal_view(Meta& meta, std::string_view view_id) -> decltype(view_with_id(meta, view_id)) {
  auto v = view_with_id(meta, view_id);
  if (!v || v->kind != "skill" || !v->skill || !v->skill->is_object()) return nullptr;
  return v;
}

struct FoundProposal {
  fs::path folder;
  SessionMeta meta;
  Json proposal;
};

// The session (open, else from its folder) and a copy of the proposal; holds no lock after.
Result<FoundProposal> skill_proposal_find(const SessionRuntime& rt, const std::string& user_id,
                                          const std::string& session_id, const std::string& view_id) {
  FoundProposal out;
  if (auto open = rt.open_find(session_id)) {
    out.meta = open->record_copy();
    TRY(session_check_owner(out.meta, user_id, std::nullopt));
    out.folder = open->dir;
  } else {
    if (!session_id_valid(session_id)) return fail("not_found", kSessionGone);
    auto loaded = TRY(session_store_load(rt.data_dir(), session_id, user_id, std::nullopt));
    out.folder = std::move(loaded.first);
    out.meta = std::move(loaded.second);
  }
  const ViewMeta* v = proposal_view(out.meta, view_id);
  if (!v) return fail("not_found", kProposalGone);
  out.proposal = *v->skill;
  return out;
}

// The draft's folder, while work/ and work/skills/ are real folders of the session and the name is
// a skill's name (a record edited by hand could name a path elsewhere).
std::expected<fs::path, std::vector<Refusal>> proposal_folder_path(const fs::path& session_folder,
                                                                   const std::string& name) {
  if (!is_real_folder(session_folder / "work") || !is_real_folder(session_folder / "work" / "skills"))
    return std::unexpected(std::vector<Refusal>{
        {".", "link",
         "work/ or work/skills/ is no longer a folder of this session. Install copies regular files only."}});
  if (!skill_name_valid(name))
    return std::unexpected(
        std::vector<Refusal>{{name, "name", "A skill’s name is lower-case letters, digits and hyphens, up to 64."}});
  return session_folder / "work" / "skills" / name;
}

SkillChecked proposal_draft_check(const fs::path& session_folder, const std::string& name) {
  auto draft = proposal_folder_path(session_folder, name);
  if (!draft) return std::unexpected(std::move(draft.error()));
  return skill_folder_check(*draft, name);
}

Json copied(const Json& proposal, const char* key) {
  auto it = proposal.find(key);
  return it == proposal.end() ? Json(nullptr) : *it;
}

// What a decision did to the record: the open session it was made in (null for a closed one)
// and the changed view, to announce once the store lock is let go.
struct ProposalEdit {
  std::shared_ptr<OpenSession> open;
  std::optional<ViewMeta> changed;
};

// `change` looks at the proposal and changes it (true) or leaves it (false); its error is the
// answer, with the record as it was.
using ProposalChange = std::function<Result<bool>(Json& proposal)>;

// Runs `change` on the proposal in the session's record and writes what it changed: an open
// session's under its record lock, a closed one's in its session.json. The caller holds the
// store lock, so the session neither opens nor closes meanwhile and two decisions never overlap.
Result<ProposalEdit> proposal_edit_locked(const SessionRuntime& rt, const std::string& user_id,
                                          const std::string& session_id, const std::string& view_id,
                                          const ProposalChange& change) {
  ProposalEdit out;
  // The view's change, or its error with the view as it was; `before` keeps it for an undo.
  auto apply = [&](SessionMeta& meta, ViewMeta& before) -> Result<ViewMeta*> {
    ViewMeta* v = proposal_view(meta, view_id);
    if (!v) return fail("not_found", kProposalGone);
    before = *v;
    auto changed = change(*v->skill);
    if (!changed) {
      *v = before;
      return std::unexpected(std::move(changed.error()));
    }
    if (!*changed) return nullptr;
    v->updated_at = unix_now_ms();
    return v;
  };
  ViewMeta before;
  if (auto open = rt.open_find(session_id)) {
    out.open = open;
    TRY(open->with_record([&](SessionMeta& meta) -> Status {
      TRY(session_check_owner(meta, user_id, std::nullopt));
      ViewMeta* v = TRY(apply(meta, before));
      if (!v) return {};
      // A decision the page is told of must be on disk: a failed write puts the view back.
      if (auto saved = session_save(*open, meta); !saved) {
        *v = std::move(before);
        return std::unexpected(std::move(saved.error()));
      }
      out.changed = *v;
      return {};
    }));
    return out;
  }
  if (!session_id_valid(session_id)) return fail("not_found", kSessionGone);
  auto [folder, meta] = TRY(session_store_load(rt.data_dir(), session_id, user_id, std::nullopt));
  ViewMeta* v = TRY(apply(meta, before));
  if (!v) return out;
  TRY(session_meta_write(folder, meta));
  out.changed = *v;
  return out;
}

// Tells the agent that the view names: the orvanta agent through its chat, an agent program by
// typing into its terminal (never a plain shell). What can't be delivered now is dropped.
void skill_proposal_notify_agent(const std::shared_ptr<OpenSession>& session, const std::string& view_id,
                                 const std::string& text) {
  auto agent = session->with_record([&](const SessionMeta& meta) -> std::optional<std::pair<std::string, std::string>> {
    const ViewMeta* v = view_with_id(meta, view_id);
    if (!v) return std::nullopt;
    for (const auto& a : meta.agents)
      if (a.id == v->agent_id) return std::make_pair(a.id, a.kind);
    return std::nullopt;
  });
  if (!agent) return;
  const auto& [agent_id, kind] = *agent;
  if (kind == "orvanta") {
    auto rt = session->runtime.lock();
    auto chat = rt ? rt->chat_link() : nullptr;
    if (chat) chat->follow_up_spawn(session, agent_id, "skill:" + view_id + ":" + std::to_string(unix_now_ms()), text);
    return;
  }
  if (kind == "terminal") return;
  std::shared_ptr<AgentTerminal> t = session->terminal(agent_id);
  if (!t || !t->running.load() || t->kind == "terminal") return;
  typing_thread_start([t, text] { (void)agent_type_text(*t, text); });
}

std::string installed_message(const std::string& name, SkillScope scope) {
  return "[orvanta] The person installed the skill “" + name + "” you proposed, " +
         (scope == SkillScope::Project ? "for this project" : "for all their projects") +
         ". They can run it now with /" + name +
         "; agents pick it by its description from their next session. The draft in work/skills/" + name +
         "/ stays as it is.";
}

std::string declined_message(const std::string& name) {
  return "[orvanta] The person declined the skill “" + name +
         "” you proposed. Nothing was installed; the draft stays in work/skills/" + name +
         "/. Don’t propose it again unless they ask.";
}

Result<Json> path_text(const fs::path& path) {
  auto text = path_to_json(path);
  if (!text) return fail("internal", text.error().message);
  return std::move(*text);
}

// The origin the install would replace or hide: the scope's own skill when one is installed there,
// else the first other skill of that name in the order project, personal, built-in (a personal
// install can't hide the project's own).
Json review_replaces(const SkillRoots& roots, const std::string& name, SkillScope scope, bool installed_here) {
  if (installed_here) return scope == SkillScope::Project ? "project" : "personal";
  SkillListing listing = skills_list_folder(roots);
  std::vector<SkillOrigin> origins;
  for (const auto* list : {&listing.skills, &listing.hidden})
    for (const auto& s : *list)
      if (s.name == name) origins.push_back(s.origin);
  std::ranges::sort(origins, [](SkillOrigin a, SkillOrigin b) { return static_cast<int>(a) < static_cast<int>(b); });
  for (SkillOrigin o : origins)
    if (scope == SkillScope::Project || o != SkillOrigin::Project) return skill_origin_text(o);
  return nullptr;
}

}  // namespace

PanelReply skill_propose_action(OpenSession& session, const std::string& agent_id, const Json& request) {
  const std::string arg = proposal_argument(request);
  if (arg.empty()) return panel_error_reply("usage", kNameTheFolder, 400);

  // A NUL would end the path at the system's calls while the checks saw all of it.
  if (arg.find('\0') != std::string::npos) return placement_refused(arg);
  fs::path candidate = proposal_candidate(session.dir, arg);
  for (const auto& part : candidate)
    if (part == "." || part == "..") return placement_refused(arg);
  const std::string name = candidate.filename().string();
  if (name.empty() || !utf8_valid(name) || !skill_name_valid(name)) return placement_refused(arg);

  std::error_code ec;
  fs::path home = fs::canonical(session.dir, ec);
  fs::path parent;
  if (!ec) parent = fs::canonical(candidate.has_parent_path() ? candidate.parent_path() : candidate, ec);
  if (ec)
    return panel_error_reply("usage", arg + ": no such folder. Write the skill in work/skills/<name>/ first.", 400);
  if (home / "work" / "skills" != parent) return placement_refused(arg);
  if (!is_real_folder(home / "work") || !is_real_folder(home / "work" / "skills")) return placement_refused(arg);

  const fs::path proposed = home / "work" / "skills" / name;
  auto st = fs::symlink_status(proposed, ec);
  if (ec || !fs::exists(st))
    return panel_error_reply("not_found", "work/skills/" + name + "/ doesn’t exist. Write the skill there first.", 404);

  SkillChecked checked = skill_folder_check(proposed, name);

  std::optional<SkillRoots> roots;
  const std::string project_id = session_project_id(session);
  if (auto rt = session.runtime.lock())
    roots = skill_roots(rt->data_dir(), builtin_skills_dir(rt->builtin_skills()), project_id);

  const std::uint64_t now = unix_now_ms();
  const Proposer proposer = proposer_of(session, agent_id);

  Json proposal = Json::object();
  proposal["name"] = name;
  proposal["folder"] = "work/skills/" + name;
  proposal["agentName"] = proposer.name;
  proposal["proposedAt"] = now;
  proposal["taint"] = proposer.own ? proposal_taint(session, agent_id) : Json(nullptr);
  proposal["cli"] = !proposer.own;
  if (checked) {
    proposal["state"] = "proposed";
    proposal["description"] = cut_chars(sanitize_text(checked->description, false), 1000);
    proposal["files"] = checked->files.size();
    proposal["manual"] = checked->manual;
    proposal["argumentHint"] = checked->argument_hint ? Json(*checked->argument_hint) : Json(nullptr);
    proposal["bytes"] = skill_bytes_total(*checked);
    proposal["replaces"] = listed_origin(roots, name);
  } else {
    proposal["state"] = "refused";
    proposal["refusals"] = refusals_to_json(checked.error());
  }

  const std::string view_name = "skill-" + name;
  ViewMeta copy;
  bool created = false;
  std::optional<PanelReply> refused = session.with_record([&](SessionMeta& meta) -> std::optional<PanelReply> {
    SessionMeta before = meta;
    ViewMeta* found = view_named(meta, view_name);
    if (found && found->kind != "skill")
      return panel_error_reply("name_in_use", "“" + view_name + "” is already a panel view that isn’t a skill.", 409);
    if (found) {
      found->agent_id = agent_id;
      found->updated_at = now;
      found->skill = proposal;
      copy = *found;
    } else {
      ViewMeta v = view_new(view_name, name, "skill", agent_id, now);
      v.skill = proposal;
      meta.views.push_back(v);
      copy = std::move(v);
      created = true;
    }
    meta.last_active_at = now;
    // The agent is told the proposal waits for the person: it must be on disk, or it is undone.
    return view_save_or_undo(session, meta, std::move(before));
  });
  if (refused) return std::move(*refused);
  session_emit_panel(session, copy, created ? "created" : "updated");

  if (!checked) {
    const auto& refusals = checked.error();
    Json issues = Json::array();
    for (const auto& r : refusals) issues.push_back(r.path + ": " + r.why);
    Json details = Json::object();
    details["refusals"] = refusals_to_json(refusals);
    details["issues"] = std::move(issues);
    return panel_error_reply("skill_refused", refused_message(name, refusals.size()), 422, std::move(details));
  }
  Json data = Json::object();
  data["view"] = Json{{"id", copy.id}, {"name", copy.name}, {"kind", copy.kind}};
  data["message"] = "Proposed “" + name +
                    "” in the orvanta panel. The person reviews it and installs it, for this project or for all their "
                    "projects; you can’t install it yourself. Tell them it’s there for review. Once installed they "
                    "can run it with /" +
                    name + ".";
  return panel_ok_reply(std::move(data));
}

Result<std::string> proposal_digest(const ValidatedSkill& skill) {
  auto le64 = [](std::string& out, std::uint64_t n) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  };
  std::string framed;
  std::size_t size = 0;
  for (const auto& [path, bytes] : skill.files) size += 16 + path.size() + bytes.size();
  framed.reserve(size);
  // SkillFiles is a std::map: its order is the paths' byte order.
  for (const auto& [path, bytes] : skill.files) {
    le64(framed, path.size());
    framed += path;
    le64(framed, bytes.size());
    framed += bytes;
  }
  return sha256_hex(framed);
}

Result<Json> skill_proposal_review(const std::shared_ptr<SessionRuntime>& rt, const std::string& user_id,
                                   const std::string& session_id, const std::string& view_id,
                                   const std::string& scope) {
  FoundProposal found = TRY(skill_proposal_find(*rt, user_id, session_id, view_id));
  const Json& p = found.proposal;
  const std::string name = proposal_name(p);
  Json out = Json::object();
  out["name"] = name;
  out["sessionId"] = session_id;
  out["viewId"] = view_id;
  out["sessionName"] = found.meta.name;
  for (const char* key : {"agentName", "proposedAt", "taint", "cli", "state", "installedAt", "installedScope"})
    out[key] = copied(p, key);
  out["scope"] = scope;

  SkillChecked checked = proposal_draft_check(found.folder, name);
  if (!checked) {
    out["refusals"] = refusals_to_json(checked.error());
    return out;
  }
  SkillRoots roots = TRY(skill_roots_checked(*rt, found.meta.project_id));
  fs::path root = TRY(skills_scope_resolve(*rt, found.meta.project_id, scope));
  const SkillScope which = scope == "project" ? SkillScope::Project : SkillScope::Personal;
  const fs::path target = root / "skills" / name;
  const SkillFiles installed = skill_folder_read(target);

  Json shadowed = nullptr;
  if (which == SkillScope::Personal && roots.project &&
      skill_folder_read(*roots.project / "skills" / name).contains("SKILL.md"))
    shadowed = "project";

  Json rows = Json::array();
  bool all_same = true;
  for (const auto& row : file_tree_compare(checked->files, installed)) {
    all_same = all_same && row.change == "same";
    rows.push_back(Json{{"path", row.path}, {"change", row.change}, {"bytes", row.bytes}});
  }
  auto old_md = installed.find("SKILL.md");

  out["description"] = checked->description;
  out["argumentHint"] = checked->argument_hint ? Json(*checked->argument_hint) : Json(nullptr);
  out["manual"] = checked->manual;
  out["skillMd"] = utf8_lossy(checked->files.at("SKILL.md"));
  out["oldSkillMd"] = old_md == installed.end() ? Json(nullptr) : Json(utf8_lossy(old_md->second));
  out["files"] = std::move(rows);
  out["bytes"] = skill_bytes_total(*checked);
  out["change"] = installed.empty() ? "new" : all_same ? "same" : "changed";
  out["replaces"] = review_replaces(roots, name, which, !installed.empty());
  out["shadowedBy"] = std::move(shadowed);
  out["digest"] = TRY(proposal_digest(*checked));
  out["target"] = TRY(path_text(target));
  return out;
}

Result<Json> skill_proposal_install(const std::shared_ptr<SessionRuntime>& rt, const std::string& user_id,
                                    const std::string& session_id, const std::string& view_id, const std::string& scope,
                                    const std::string& digest) {
  FoundProposal found = TRY(skill_proposal_find(*rt, user_id, session_id, view_id));
  const std::string name = proposal_name(found.proposal);
  if (!state_is(found.proposal, {"proposed", "declined"})) return fail("changed", kInstallChanged);
  SkillChecked checked = proposal_draft_check(found.folder, name);
  if (!checked) {
    const Refusal& first = checked.error().front();
    return fail("refused", first.path + ": " + first.why);
  }
  if (TRY(proposal_digest(*checked)) != digest) return fail("changed", kSkillChanged);
  fs::path root = TRY(skills_scope_resolve(*rt, found.meta.project_id, scope));
  const SkillScope which = scope == "project" ? SkillScope::Project : SkillScope::Personal;
  Json dir = TRY(path_text(root / "skills" / name));

  std::uint64_t installed_at = 0;
  Result<ProposalEdit> marked = ProposalEdit{};
  {
    auto store = TRY(rt->store_lock_settled(session_id));
    // Decided under the lock every install and decline takes: of two at once, the second sees
    // what the first did and installs nothing.
    Json seen;
    TRY(proposal_edit_locked(*rt, user_id, session_id, view_id, [&](Json& p) -> Result<bool> {
      if (!state_is(p, {"proposed", "declined"})) return fail("changed", kInstallChanged);
      seen = copied(p, "proposedAt");
      return false;
    }));
    if (auto done = skill_install_staged(root / "skills", *checked); !done)
      return fail("io", "Couldn’t install the skill: " + done.error().message);
    installed_at = unix_now_ms();
    // The agent may have proposed again while the files were written; that newer proposal isn't
    // the one installed.
    marked = proposal_edit_locked(*rt, user_id, session_id, view_id, [&](Json& p) -> Result<bool> {
      if (!state_is(p, {"proposed", "declined"}) || copied(p, "proposedAt") != seen)
        return fail("changed", "the agent proposed it again meanwhile");
      p["state"] = "installed";
      p["installedAt"] = installed_at;
      p["installedScope"] = scope;
      return true;
    });
  }
  if (marked && marked->open && marked->changed) session_emit_panel(*marked->open, *marked->changed, "updated");

  // From here the skill is installed, whether or not the proposal could be marked.
  sessions_refresh_instructions(
      *rt, which == SkillScope::Project ? std::optional(found.meta.project_id) : std::optional<std::string>());
  if (auto open = rt->open_find(session_id)) skill_proposal_notify_agent(open, view_id, installed_message(name, which));

  Json out = Json::object();
  out["name"] = name;
  out["scope"] = scope;
  out["installedAt"] = installed_at;
  out["dir"] = std::move(dir);
  if (!marked)
    out["warning"] = "The skill is installed, but the proposal couldn’t be marked installed: " + marked.error().message;
  return out;
}

Result<Json> skill_proposal_decline(const std::shared_ptr<SessionRuntime>& rt, const std::string& user_id,
                                    const std::string& session_id, const std::string& view_id) {
  FoundProposal found = TRY(skill_proposal_find(*rt, user_id, session_id, view_id));
  if (!state_is(found.proposal, {"proposed"})) return fail("changed", kDeclineChanged);
  const std::uint64_t declined_at = unix_now_ms();
  ProposalEdit marked;
  {
    auto store = TRY(rt->store_lock_settled(session_id));
    marked = TRY(proposal_edit_locked(*rt, user_id, session_id, view_id, [&](Json& p) -> Result<bool> {
      if (!state_is(p, {"proposed"})) return fail("changed", kDeclineChanged);
      p["state"] = "declined";
      p["declinedAt"] = declined_at;
      return true;
    }));
  }
  if (marked.open && marked.changed) {
    session_emit_panel(*marked.open, *marked.changed, "updated");
    if (auto open = rt->open_find(session_id)) {
      auto again = skill_proposal_find(*rt, user_id, session_id, view_id);
      skill_proposal_notify_agent(open, view_id, declined_message(again ? proposal_name(again->proposal) : ""));
    }
  }
  return Json{{"declinedAt", declined_at}};
}

}  // namespace orvanta
