/*
 * Holds the table of agent programs and looks rows up in it. Both functions hand out references
 * into that one constant table, so results stay valid for the whole run and are never the caller's
 * to free.
 */
#include "sessions/catalog.h"

namespace orvanta {

namespace {

// The array's size is fixed by `kAgentCliCount`: an extra row doesn't compile, but a missing one
// leaves a blank row at the end, so change both together. The `Flag` row is the one that needs a
// `prompt_flag`. A row's id and command can differ, so one can't stand in for the other.
constexpr std::array<AgentCli, kAgentCliCount> kCatalog{{
    {"claude", "Claude Code", "claude", "CC", "https://docs.anthropic.com/en/docs/claude-code/setup",
     PromptMode::Positional, std::nullopt},
    {"codex", "Codex", "codex", "CX", "https://github.com/openai/codex", PromptMode::Positional, std::nullopt},
    {"gemini", "Gemini CLI", "gemini", "GM", "https://github.com/google-gemini/gemini-cli", PromptMode::Flag,
     "--prompt-interactive"},
    {"opencode", "OpenCode", "opencode", "OC", std::nullopt, PromptMode::Typed, std::nullopt},
    {"pi", "pi", "pi", "PI", std::nullopt, PromptMode::Positional, std::nullopt},
    {"omp", "oh-my-pi", "omp", "OM", std::nullopt, PromptMode::Positional, std::nullopt},
    {"grok", "Grok", "grok", "GK", std::nullopt, PromptMode::Typed, std::nullopt},
    {"cursor", "Cursor", "cursor-agent", "CU", std::nullopt, PromptMode::Typed, std::nullopt},
    {"copilot", "Copilot", "copilot", "CP", std::nullopt, PromptMode::Typed, std::nullopt},
    {"amp", "Amp", "amp", "AM", std::nullopt, PromptMode::Typed, std::nullopt},
    {"droid", "Droid", "droid", "DR", std::nullopt, PromptMode::Typed, std::nullopt},
}};

}  // namespace

const std::array<AgentCli, kAgentCliCount>& agent_cli_catalog() { return kCatalog; }

const AgentCli* agent_cli_find(std::string_view id) {
  for (const auto& row : kCatalog)
    if (row.id == id) return &row;
  return nullptr;
}

}  // namespace orvanta
