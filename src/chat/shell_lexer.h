// A small shell lexer for the tool policy: splits one command line into its simple commands
// and notices every construct that runs a command the allowlist can't see.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// One simple command: its words after quote removal, escapes and redirections taken out.
struct CommandSegment {
  std::vector<std::string> words;
  std::string text;     // the words joined with one space: what shell rules match
  bool writes = false;  // output goes into a file
};

inline constexpr std::size_t kShellQuotedSubstitutionsMax = 32;

struct ShellSplit {
  std::vector<CommandSegment> segments;
  // A command inside another ($( ), backquotes, <( ), >( ), $'…', a subshell, a here-document
  // or an unclosed quote): nothing in it can be judged read-only.
  bool nested = false;
  // The texts of command substitutions inside double quotes ("$(…)", backquotes), which stay
  // part of their word; deny and ask rules look into them. At most kShellQuotedSubstitutionsMax.
  std::vector<std::string> quoted_substitutions;
};

// Never fails: malformed text (open quotes, stray operators) sets nested.
ShellSplit shell_segments(std::string_view command);

}  // namespace orvanta
