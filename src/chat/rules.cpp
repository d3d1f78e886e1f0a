/*
 * Turns one tool call and the policy file into a RuleOutcome. A helper's call must first pass its
 * profile's tool list; then the rule set is built from the built-in and the file's rules, and the
 * tool's name picks the branch. Shell and file tools go on to shell_procedure and file_procedure,
 * while the orvanta tool's actions are judged here against a fixed list, with a card for spending
 * and one for publishing again. Writes and edits pass through git_guard afterwards, which can turn
 * an allow into a question.
 */
#include "chat/rules.h"

#include <array>

#include "base/json_read.h"
#include "base/text.h"
#include "chat/chat_state.h"
#include "chat/shell_classify.h"
#include "sessions/panel/tool_actions.h"

namespace orvanta {

namespace {

// `name` is what a request's profile is compared with; `shown` and `can` only fill the denial
// sentence. Unused places in `tools` are empty strings, and the lookup skips them so that a call
// with an empty tool name matches no profile.
struct HelperProfile {
  std::string_view name;
  std::string_view shown;
  std::string_view can;
  std::array<std::string_view, 6> tools;
};

// The three differ in reach: only maker can write, run commands or use the orvanta tool, and only
// research has the web tools. The array holds six tools, so a seventh needs a larger size in
// HelperProfile.
constexpr HelperProfile kProfiles[] = {
    {"maker",
     "maker",
     "work on files, run commands and generate images",
     {"bash", "read", "write", "edit", "look", "orvanta"}},
    {"research", "research", "read the web and files", {"web_fetch", "web_search", "read", "look", "", ""}},
    {"reviewer", "review", "read files", {"read", "look", "", "", "", ""}},
};

// Actions that need no card. “publish” gets as far as this list when the turn wasn't resumed or
// the mode is skip; otherwise orvanta_actions has already answered with a card.
constexpr std::string_view kAllowedActions[] = {
    "image_generate", "image_status",        "view",    "ask",           "save", "label", "labels",
    "content_list",   "publication_request", "publish", "skill_propose",
};

// Only a JSON true counts: a missing member, the string "true" or the number 1 all mean not
// resumed.
bool trigger_resumed(const Json& trigger) {
  const Json* resumed = json_member(trigger, "resumed");
  return resumed && resumed->is_boolean() && resumed->get<bool>();
}

bool trigger_background(const Json& trigger) {
  const std::string* source = json_text_member(trigger, "source");
  return source && *source == "job";
}

// Either sign is enough, so a call at depth 1 is judged as a helper's whatever its conversation
// says.
bool is_helper(const Decide& request) { return request.conversation == "child" || request.depth != 0; }

// The count of images asked for: a non-negative JSON integer, at least 1; anything else 1.
std::uint64_t image_count(const Json& args) {
  const Json* it = json_member(args, "count");
  if (!it) return 1;
  std::uint64_t n = 1;
  // The JSON library keeps unsigned and signed integers apart, so both are read. A count of 3
  // gives 3; 0, -2, 2.5 and "3" all give 1.
  if (it->is_number_unsigned())
    n = it->get<std::uint64_t>();
  else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    n = static_cast<std::uint64_t>(it->get<std::int64_t>());
  return n < 1 ? 1 : n;
}

// Asks before images are made, unless the mode is skip or the person has already allowed image
// spending for this session.
RuleOutcome spend_card(const PolicyFile& state, const Decide& request) {
  if (state.mode == "skip") return RuleOutcome::allow();
  bool background = trigger_background(request.trigger);
  bool resumed = trigger_resumed(request.trigger);
  bool helper = is_helper(request);
  // The session's allowance speaks for the agent's ordinary turns only. A background job, a
  // resumed turn or a helper asks even when the allowance exists, because the person may not be
  // expecting that spend.
  if (!background && !resumed && !helper) {
    for (const auto& a : state.allowances)
      if (a.kind == "spend" && a.spend == "image") return RuleOutcome::allow();
  }
  std::uint64_t n = image_count(request.args);
  std::string amount = n > 1 ? std::to_string(n) + " images" : "an image";
  std::string detail;
  // Being a helper is looked at first, so a helper inside a background job gets a helper's
  // sentence. For the agent itself, background wins over resumed.
  if (!helper && background)
    detail = "A background job of the orvanta agent wants to generate images.";
  else if (!helper && resumed)
    detail =
        "The orvanta agent carries on after being interrupted; images it asked for before may already have been "
        "made and charged.";
  else if (!helper)
    detail = "The orvanta agent wants to generate images.";
  else if (resumed)
    detail =
        "A helper of the orvanta agent carries on after being interrupted; images it asked for before may already "
        "have been made and charged.";
  else
    detail = "A helper of the orvanta agent wants to generate images. Helpers ask every time.";
  Json card = Json::object();
  card["kind"] = "spend";
  card["tool"] = "orvanta";
  // A count of 3 reads “Make 3 images?”, a count of 1 “Make an image?”.
  card["title"] = "Make " + amount + "?";
  card["detail"] = detail;
  card["spend"] = "image";
  card["count"] = n;
  const std::string* shape = json_text_member(request.args, "shape");
  const std::string* prompt = json_text_member(request.args, "prompt");
  card["shape"] = shape ? Json(*shape) : Json(nullptr);
  // Cut to 400 characters so that a long prompt doesn't swell the card, which is also kept in the
  // pending list and sent with each snapshot.
  card["prompt"] = prompt ? Json(cut_chars(*prompt, 400)) : Json(nullptr);
  card["offerAlways"] = false;
  // answer_card refuses allow_session unless this is true. A helper isn't offered it, since the
  // allowance wouldn't spare a helper's next call the question.
  card["offerSession"] = !helper;
  return RuleOutcome::ask(std::move(card));
}

// Neither standing answer is offered, so one yes covers one publication and the next resumed
// publish asks again.
RuleOutcome publish_again_card(const Decide& request) {
  Json card = Json::object();
  card["kind"] = "publish_again";
  card["tool"] = "orvanta";
  card["title"] = "Publish again?";
  card["detail"] =
      "The orvanta agent carries on after being interrupted; a publication it started before may already be posted.";
  const std::string* content = json_text_member(request.args, "contentId");
  card["contentId"] = content ? Json(*content) : Json(nullptr);
  card["offerAlways"] = false;
  card["offerSession"] = false;
  return RuleOutcome::ask(std::move(card));
}

// The two actions that may need a card are tested before the plain list; the other way round, the
// list would let a resumed publish through without its question.
RuleOutcome orvanta_actions(const PolicyFile& state, const Decide& request) {
  std::string action = json_text(request.args, "action");
  if (action == "image_generate") return spend_card(state, request);
  if (action == "publish" && trigger_resumed(request.trigger) && state.mode != "skip")
    return publish_again_card(request);
  for (auto a : kAllowedActions)
    if (a == action) return RuleOutcome::allow();
  return RuleOutcome::deny("The orvanta tool has no action “" + action + "”.");
}

// Changing git's own files plants programs git runs later (hooks, fsmonitor, pagers, external
// diffs), so such a write asks whatever the rules allow, and never offers "from now on".
RuleOutcome git_guard(FileKind kind, const std::string& path, const PolicyFile& state, const HostCallContext& ctx,
                      RuleOutcome outcome) {
  // A read changes nothing, skip mode asks nothing, and a denial must not be softened into a
  // question.
  if (kind == FileKind::Read || state.mode == "skip" || outcome.form == RuleOutcome::Form::Deny) return outcome;
  ResolvedPath resolved = session_path_resolve(ctx.session_dir, path);
  // Three spellings are tested, the text as given and both forms the resolver returns. One with a
  // .git part is enough, so a path that only leads there once resolved is caught too.
  if (!path_has_git_part(path) && !path_has_git_part(resolved.path.generic_string()) &&
      !path_has_git_part(resolved.normal.generic_string()))
    return outcome;
  // The card that already asks keeps its title and detail and loses only its standing offers.
  // answer_card needs both suggestedRule and offerAlways for “from now on”, and both are taken
  // away here.
  if (outcome.form == RuleOutcome::Form::Ask && outcome.card.is_object()) {
    outcome.card["suggestedRule"] = nullptr;
    outcome.card["offerAlways"] = false;
    outcome.card["offerSession"] = false;
    return outcome;
  }
  std::string verb(file_kind_verb(kind));
  std::string tool = kind == FileKind::Write ? "write" : "edit";
  Json card = Json::object();
  card["kind"] = "file";
  card["tool"] = tool;
  card["title"] = verb + " " + resolved.shown + "?";
  card["detail"] = "It changes git’s own files, and git runs programs they name.";
  card["path"] = resolved.shown;
  card["suggestedRule"] = nullptr;
  card["offerAlways"] = false;
  card["offerSession"] = false;
  // Reached when the rules allowed the write: their answer is replaced by this question.
  return RuleOutcome::ask(std::move(card));
}

// ls, grep and find read below their `path`, the session folder when it is missing or blank, as the
// tools themselves take it. Their pattern and glob are checked like the path: the tools hand them
// to the system's matchers, which end them at a NUL.
RuleOutcome folder_read(const Decide& request, const RuleSet& rules, std::string_view mode, bool tainted,
                        const HostCallContext& ctx) {
  for (const char* key : {"pattern", "glob"}) {
    if (has_control_char(json_text(request.args, key)))
      return RuleOutcome::deny("Give the " + std::string(key) + " without control characters.");
  }
  std::string path = json_text(request.args, "path");
  if (trim_white_space(path).empty()) path = ".";
  // Judged as a plain read, so a Read rule for a folder also governs ls, grep and find there.
  return file_procedure(FileKind::Read, path, rules, mode, tainted, ctx);
}

// One pattern "Tool(argument)" as a matcher; none when it doesn't parse.
std::optional<RuleMatcher> matcher_parse(std::string_view pattern) {
  // Splits at the first “(” and the last “)”, so parentheses inside the argument survive:
  // “Read(a(b).txt)” gives the tool “Read” and the argument “a(b).txt”.
  pattern = trim_white_space(pattern);
  auto open = pattern.find('(');
  if (open == std::string_view::npos || open == 0 || !pattern.ends_with(')')) return std::nullopt;
  std::string_view tool = pattern.substr(0, open);
  auto close = pattern.rfind(')');
  if (close <= open) return std::nullopt;
  std::string_view arg = trim_white_space(pattern.substr(open + 1, close - open - 1));
  if (arg.empty()) return std::nullopt;
  RuleMatcher m;
  if (tool == "Bash" || tool == "Shell") {
    // “Bash(git status:*)” becomes a prefix matcher for “git status”, while “Bash(git status)”
    // matches exactly. “Bash(:*)” has an empty prefix and is dropped, as it would name no command
    // at all.
    if (arg.ends_with(":*")) {
      std::string_view prefix = trim_white_space(arg.substr(0, arg.size() - 2));
      if (prefix.empty()) return std::nullopt;
      m.type = RuleMatcher::Type::ShellPrefix;
      m.text = shell_text_normalise(prefix);
    } else {
      m.type = RuleMatcher::Type::ShellExact;
      m.text = shell_text_normalise(arg);
    }
    if (m.text.empty()) return std::nullopt;
    return m;
  }
  m.type = RuleMatcher::Type::File;
  // The names are case-sensitive: “read(x)” gives no matcher, and rule_add then leaves the rule
  // out.
  if (tool == "Read")
    m.file_kind = FileKind::Read;
  else if (tool == "Write")
    m.file_kind = FileKind::Write;
  else if (tool == "Edit")
    m.file_kind = FileKind::Edit;
  else
    return std::nullopt;
  m.text = std::string(arg);
  return m;
}

// Files one rule under its effect. A pattern that doesn't parse or an unknown effect adds nothing.
// Under taint only the person's shell allow rules go; deny and ask rules, file rules and the
// built-in ones stay.
void rule_add(RuleSet& set, std::string_view id, std::string_view effect, std::string_view pattern, bool builtin,
              bool tainted, const std::vector<PolicyRule>& rules) {
  auto matcher = matcher_parse(pattern);
  if (!matcher) return;
  std::vector<ParsedRule>* list = nullptr;
  if (effect == "deny")
    list = &set.deny;
  else if (effect == "ask")
    list = &set.ask;
  else if (effect == "allow")
    list = &set.allow;
  else
    return;
  // Web content can talk an agent into a command the person once allowed for other reasons.
  if (tainted && !builtin && effect == "allow" && matcher->type != RuleMatcher::Type::File) return;
  // The pattern text is looked up by id, so with a repeated id the rule carries the text of the
  // first holder, built-in rules before the file's.
  list->push_back(ParsedRule{std::string(id), std::move(*matcher), rule_pattern_by_id(id, rules)});
}

}  // namespace

bool path_has_git_part(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    // Setting bit 0x20 turns an ASCII capital into its small letter, so “.GIT” matches. The length
    // test keeps “.github” and “.gitignore” out. In “a/.Git/config” the second part matches.
    if (part.size() == 4 && part[0] == '.' && (part[1] | 0x20) == 'g' && (part[2] | 0x20) == 'i' &&
        (part[3] | 0x20) == 't')
      return true;
    start = end + 1;
  }
  return false;
}

// Built again for each call that gets past the helper check, so an edited rule or a new taint
// holds from the next call on, with no cache to clear.
RuleSet rule_set_build(const std::vector<PolicyRule>& rules, bool tainted) {
  RuleSet set;
  for (const auto& b : policy_builtin_rules()) rule_add(set, b.id, b.effect, b.pattern, true, tainted, rules);
  for (const auto& r : rules) rule_add(set, r.id, r.effect, r.pattern, false, tainted, rules);
  return set;
}

std::string rule_pattern_by_id(std::string_view id, const std::vector<PolicyRule>& rules) {
  for (const auto& b : policy_builtin_rules())
    if (b.id == id) return b.pattern;
  for (const auto& r : rules)
    if (r.id == id) return r.pattern;
  return {};
}

RuleOutcome policy_evaluate(const HostCallContext& ctx, const PolicyFile& state, const Decide& request) {
  const std::string& tool = request.tool;
  // This gate comes ahead of the mode and the rules, so neither skip mode nor an allow rule widens
  // what a helper can use. A missing profile counts as research; an unknown one is denied instead
  // of falling back.
  if (is_helper(request)) {
    std::string name = request.profile.value_or("research");
    const HelperProfile* profile = nullptr;
    for (const auto& p : kProfiles)
      if (p.name == name) profile = &p;
    if (!profile) return RuleOutcome::deny("“" + name + "” isn’t a kind of helper, so it didn’t run.");
    bool has = false;
    for (auto t : profile->tools)
      if (!t.empty() && t == tool) has = true;
    if (!has)
      return RuleOutcome::deny("The " + std::string(profile->shown) + " helper can only " + std::string(profile->can) +
                               "; “" + tool + "” isn’t one of its tools.");
    // Narrows the profile's grant of the whole orvanta tool to two actions. image_generate still
    // goes on to spend_card and asks there.
    if (tool == "orvanta") {
      std::string action = json_text(request.args, "action");
      if (action != "image_generate" && action != "image_status")
        return RuleOutcome::deny("A helper can’t use “" + action +
                                 "”: of the orvanta tool it has only image_generate and image_status. Report what "
                                 "you made; the orvanta agent does the rest.");
    }
  }
  bool tainted = state.taint.has_value();
  RuleSet rules = rule_set_build(state.rules, tainted);
  if (tool == "bash") return shell_procedure(json_text(request.args, "command"), rules, state.mode, tainted, ctx);
  if (tool == "read" || tool == "look")
    return file_procedure(FileKind::Read, json_text(request.args, "path"), rules, state.mode, tainted, ctx);
  if (tool == "write" || tool == "edit") {
    FileKind kind = tool == "write" ? FileKind::Write : FileKind::Edit;
    std::string path = json_text(request.args, "path");
    RuleOutcome outcome = file_procedure(kind, path, rules, state.mode, tainted, ctx);
    // With no path there is nothing to test for a .git part, so the file procedure's answer
    // stands.
    if (trim_white_space(path).empty()) return outcome;
    return git_guard(kind, path, state, ctx, std::move(outcome));
  }
  if (tool == "ls" || tool == "grep" || tool == "find") return folder_read(request, rules, state.mode, tainted, ctx);
  // These are allowed without a look at the rules. Taint from web tools and helpers reaches the
  // state separately, through policy_taint_report.
  if (tool == "task" || tool == "wait" || tool == "web_fetch" || tool == "web_search") return RuleOutcome::allow();
  if (tool == "orvanta") return orvanta_actions(state, request);
  // Unknown names are denied, so a new tool stays unusable until it has a branch here.
  return RuleOutcome::deny("“" + tool + "” isn’t a tool of the orvanta agent.");
}

}  // namespace orvanta
