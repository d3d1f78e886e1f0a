// The built-in catalog of agent programs of outside parties that a session can run, in the order
// the page shows them.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta {

// How a program takes its first prompt.
enum class PromptMode {
  Positional,  // one argument of its own ("--" before it when it begins with "-")
  Flag,        // "<flag>=<prompt>" as one argument
  Typed,       // typed into the running program once it is ready
};

// One catalog row; every text is fixed at build time.
struct AgentCli {
  std::string_view id;
  std::string_view name;
  std::string_view command;
  std::string_view mono;
  std::optional<std::string_view> install;
  PromptMode prompt_mode = PromptMode::Typed;
  std::optional<std::string_view> prompt_flag;
};

inline constexpr std::size_t kAgentCliCount = 11;

// The rows in catalog order.
const std::array<AgentCli, kAgentCliCount>& agent_cli_catalog();

// The row whose id is exactly `id` (case-sensitive), or nothing.
const AgentCli* agent_cli_find(std::string_view id);

// The arguments that let the program act without asking for permission, on every start.
std::span<const std::string_view> agent_cli_approval_args(const AgentCli& row);

struct AgentCommandLine {
  std::vector<std::string> args;              // after the program itself
  std::optional<std::string> prompt_to_type;  // typed once the program is ready
};

// The argument list of a catalog program. `prompt` is trimmed here (blank counts as none);
// `resume` only for Claude Code continuing `conversation_id`.
AgentCommandLine agent_cli_command_line(const AgentCli& row, std::optional<std::string_view> prompt, bool resume,
                                        std::optional<std::string_view> conversation_id);

// Whether Claude Code keeps the conversation `id`: it writes each one, from its first message on,
// as `<id>.jsonl` in a folder of its `projects` folder named after the working folder. Only that
// file name is looked for, in each of those folders; an id that isn't UUID text never matches.
// `projects` is where an agent's Claude Code keeps them (`claude_projects_dir`).
bool claude_conversation_exists(std::string_view id, const std::filesystem::path& projects);
bool claude_conversation_exists(std::string_view id);

// Claude Code's `projects` folder as agents started from this process see it: under
// CLAUDE_CONFIG_DIR when that is set, else under `$HOME/.claude`; agents inherit both. None
// without either.
std::optional<std::filesystem::path> claude_projects_dir();

// The program's full path on the search path, or not_installed
// "<name> (<command>) isn't installed or isn't on your PATH.".
Result<std::filesystem::path> agent_cli_installed_check(const AgentCli& row, std::string_view search_path);

}  // namespace orvanta
