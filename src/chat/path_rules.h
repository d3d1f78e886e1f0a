// File access decisions of the orvanta agent's tool policy (read, look, write, edit), the glob
// language of file rules and the scope classes of paths; and the rule set and outcome types that
// the shell and file procedures share with policy_evaluate (rules.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta {

struct HostCallContext;
struct ResolvedPath;  // sessions/tool_actions.h

enum class FileKind { Read, Write, Edit };

// "Read", "Write" or "Edit": the verb of messages, titles and suggested rules.
std::string_view file_kind_verb(FileKind kind);

// Where a conversation's taint came from; `at` 0 means "stamp it when recorded".
struct TaintSource {
  std::string source = "shell";
  std::string detail;
  std::uint64_t at = 0;
};

// The one result of judging a tool call.
struct RuleOutcome {
  enum class Form { Allow, AllowTainted, Deny, Ask };
  Form form = Form::Allow;
  std::string message;               // Deny: the sentence for the agent
  Json card;                         // Ask: the approval card
  std::optional<TaintSource> taint;  // AllowTainted always; Ask when allowing it must record one

  static RuleOutcome allow() { return {}; }
  static RuleOutcome allow_tainted(TaintSource source);
  // Allow, or allow tainted when a source is given.
  static RuleOutcome allow_with(std::optional<TaintSource> source);
  static RuleOutcome deny(std::string message);
  static RuleOutcome ask(Json card, std::optional<TaintSource> source = std::nullopt);
};

// A parsed rule's matcher. Shell texts are normalised (shell_text_normalise); a file matcher's
// glob is kept as the rule wrote it.
struct RuleMatcher {
  enum class Type { ShellExact, ShellPrefix, File };
  Type type = Type::ShellExact;
  std::string text;                     // shell: the normalised command text; file: the glob
  FileKind file_kind = FileKind::Read;  // File only
};

struct ParsedRule {
  std::string id;
  RuleMatcher matcher;
  // The pattern that messages quote for this rule (rule_pattern_by_id of its id).
  std::string pattern;
};

// Built-in rules first, then the state's rules, each list in order. Under taint the state's
// shell allow rules are already left out by whoever builds the set.
struct RuleSet {
  std::vector<ParsedRule> deny;
  std::vector<ParsedRule> ask;
  std::vector<ParsedRule> allow;
};

// The file procedure of policy_evaluate for read/look (Read), write (Write) and edit (Edit).
// `mode` is "ask", "allowlist" or "skip". Touches the disk only to canonicalise paths. A change
// of a file named "config" (any case) asks in every mode but "skip", never "from now on": git
// takes it for a bare repository's settings.
RuleOutcome file_procedure(FileKind kind, std::string_view path_text, const RuleSet& rules, std::string_view mode,
                           bool tainted, const HostCallContext& ctx);

// Whether a file rule applies to a call of this kind on this path: a Read rule to Read, a Write
// rule to Write, an Edit rule to Edit and Write; case folded (full Unicode lower-casing); the
// glob is tried on the shown path, then on the canonical path's text.
bool file_rule_matches(const RuleMatcher& matcher, FileKind kind, const ResolvedPath& path);

// Globs of file rules: parts split at "/" (empty parts dropped), "**" spans whole parts, "*" any
// run of bytes inside a part, "?" one byte; no escapes, no brackets; bytes compared exactly.
bool glob_match(std::string_view glob, std::string_view path);

// 0 elsewhere, 1 the project's shared files, 2 another project's folder, 3 the person's skills and
// instructions (the personal agent folder, or the current project's folder outside "shared").
int scope_class(const HostCallContext& ctx, const std::filesystem::path& absolute);

// `p` lies in `folder` (the folder itself included), compared part by part.
bool path_components_within(const std::filesystem::path& p, const std::filesystem::path& folder);

// Full Unicode lower-casing of UTF-8 text (ICU); invalid bytes are kept as they are.
std::string text_lower_full(std::string_view text);

}  // namespace orvanta
