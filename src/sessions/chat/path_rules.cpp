/*
 * Builds the outcomes of permission rules and answers questions about file rules. The
 * `RuleOutcome` factories set `form` together with the fields that belong to it and leave the
 * others at their defaults. `file_procedure` denies whatever it is asked with one message, and
 * neither matcher reports a match.
 */
#include "sessions/chat/path_rules.h"

#include "sessions/chat/chat_state.h"

namespace orvanta {

std::string_view file_kind_verb(FileKind kind) {
  switch (kind) {
    case FileKind::Read:
      return "Read";
    case FileKind::Write:
      return "Write";
    case FileKind::Edit:
      return "Edit";
  }
  // Reached only by a value outside the enumerators; without it such a value would run off the end
  // of the function, which is undefined.
  return "Read";
}

RuleOutcome RuleOutcome::allow_tainted(TaintSource source) {
  RuleOutcome out;
  out.form = Form::AllowTainted;
  out.taint = std::move(source);
  return out;
}

RuleOutcome RuleOutcome::allow_with(std::optional<TaintSource> source) {
  if (source) return allow_tainted(std::move(*source));
  return allow();
}

RuleOutcome RuleOutcome::deny(std::string message) {
  RuleOutcome out;
  out.form = Form::Deny;
  out.message = std::move(message);
  return out;
}

// The source travels beside the approval card, and an empty one is allowed: the question is asked
// either way.
RuleOutcome RuleOutcome::ask(Json card, std::optional<TaintSource> source) {
  RuleOutcome out;
  out.form = Form::Ask;
  out.card = std::move(card);
  out.taint = std::move(source);
  return out;
}

RuleOutcome file_procedure(FileKind, std::string_view, const RuleSet&, std::string_view, bool,
                           const HostCallContext&) {
  return RuleOutcome::deny("Name a file.");
}

bool file_rule_matches(const RuleMatcher&, FileKind, const FilePathResolved&) { return false; }

bool glob_match(std::string_view, std::string_view) { return false; }

int scope_class(const HostCallContext&, const std::filesystem::path&) { return 0; }

std::string text_lower_full(std::string_view text) { return std::string(text); }

}  // namespace orvanta
