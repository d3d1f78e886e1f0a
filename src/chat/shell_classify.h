// Shell command classification of the orvanta agent's tool policy: the shell procedure behind
// tool `bash`, the read-only allowlist with its argument checks, the checks of orvanta's own
// command line and the rules suggested on approval cards.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chat/path_rules.h"
#include "chat/shell_lexer.h"

namespace orvanta {

struct HostCallContext;

// The shell procedure of policy_evaluate for tool `bash`. `mode` is "ask", "allowlist" or "skip".
RuleOutcome shell_procedure(std::string_view command, const RuleSet& rules, std::string_view mode, bool tainted,
                            const HostCallContext& ctx);

// True when the segment needs the person's approval; `allow` is the rule set's allow list.
bool shell_segment_needs_ask(const CommandSegment& segment, bool nested, bool tainted,
                             const std::filesystem::path& session_dir, const std::vector<ParsedRule>& allow);

// The words after `orvanta visibility`: true when they form one of its read-only commands.
bool orvanta_cli_args_check(std::span<const std::string> words);

// A plain relative path: not empty, no leading "/" or "~", no backslash, "$" or backquote, no ".." part.
bool cli_path_arg_safe(std::string_view text);

// "Shell(word:*)" or "Shell(word sub:*)" for a segment's words, or none.
std::optional<std::string> shell_rule_suggest(std::span<const std::string> words);

// `orvanta visibility ask|check …`: commands that bring web content into the conversation.
bool visibility_reads_web(std::span<const std::string> words);

// Splits at Unicode white space, drops empty pieces, joins with one space.
std::string shell_text_normalise(std::string_view text);

// A shell matcher against a segment's text: exact, or a prefix followed by a space. File
// matchers never match.
bool shell_matcher_matches(const RuleMatcher& matcher, std::string_view text);

}  // namespace orvanta
