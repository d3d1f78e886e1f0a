// The built-in catalog of agent programs of outside parties that a session can run, in the order
// the page shows them.
#pragma once

#include <array>
#include <optional>
#include <string_view>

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

}  // namespace orvanta
