// Judging one tool call of the orvanta agent: helper profiles, the rule set (built-in rules d1–d5
// ahead of the person's), the tool dispatch to the shell and file procedures, the orvanta tool's
// actions with their spend and publish-again cards. Nothing here changes the state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chat/path_rules.h"
#include "chat/policy_file.h"
#include "chat/tool_policy.h"

namespace orvanta {

struct HostCallContext;

// The rule set of a state: built-in rules first, then the file's, each parsed afresh; a rule
// that doesn't parse is skipped. Under taint the file's shell allow rules are left out.
RuleSet rule_set_build(const std::vector<PolicyRule>& rules, bool tainted);

// The pattern of the first built-in rule with this id, else of the first file rule, else "".
std::string rule_pattern_by_id(std::string_view id, const std::vector<PolicyRule>& rules);

// Allow, allow tainted, deny with a sentence for the agent, or ask with a card.
RuleOutcome policy_evaluate(const HostCallContext& ctx, const PolicyFile& state, const Decide& request);

// True when some "/"-separated part of the text is ".git" in any case: git runs programs its own
// files name, so changing them always asks.
bool path_has_git_part(std::string_view path);

}  // namespace orvanta
