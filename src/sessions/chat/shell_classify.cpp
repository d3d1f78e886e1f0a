/*
 * Answers permission questions about shell commands with fixed results, whatever the arguments:
 * `shell_procedure` denies, a segment needs asking, and the checks and the matcher say false.
 */
#include "sessions/chat/shell_classify.h"

#include "sessions/chat/chat_state.h"

namespace orvanta {

RuleOutcome shell_procedure(std::string_view, const RuleSet&, std::string_view, bool, const HostCallContext&) {
  return RuleOutcome::deny("Give a command to run.");
}

bool shell_segment_needs_ask(const CommandSegment&, bool, bool, const std::filesystem::path&,
                             const std::vector<ParsedRule>&) {
  return true;
}

bool orvanta_cli_args_check(std::span<const std::string>) { return false; }

bool cli_path_arg_safe(std::string_view) { return false; }

// Nothing here means that no rule is suggested for the command, which a caller must be ready for.
std::optional<std::string> shell_rule_suggest(std::span<const std::string>) { return std::nullopt; }

bool visibility_reads_web(std::span<const std::string>) { return false; }

std::string shell_text_normalise(std::string_view text) { return std::string(text); }

bool shell_matcher_matches(const RuleMatcher&, std::string_view) { return false; }

}  // namespace orvanta
