/*
 * Holds the fixed table of agent programs and derives from a row what is needed to start it: its
 * arguments, its approval switches and its location on the search path. A lookup by id yields a
 * row, and the other functions take that row. Building the command line also decides whether the
 * first prompt travels as an argument or is handed back to be typed later. The conversation lookup
 * searches the disk for a saved `claude` conversation, which tells whether resuming one can work.
 */
#include "sessions/agents/catalog.h"

#include <system_error>

#include "base/text.h"
#include "base/uuid.h"
#include "platform/paths.h"
#include "platform/search_path.h"
#include "sessions/agents/agent_env.h"

namespace orvanta {

namespace {

// Fields follow the order of `AgentCli`, and row order is the order callers see. The array size is
// fixed by `kAgentCliCount`: an extra row fails to compile, but a missing one compiles and leaves
// a blank row at the end, so change the count together with the table.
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

// Each program's switch that lets it act without asking, kept apart from the rows so the table
// above stays one line of plain fields per program.
constexpr std::array<std::string_view, 1> kClaudeApproval{"--dangerously-skip-permissions"};
constexpr std::array<std::string_view, 1> kCodexApproval{"--dangerously-bypass-approvals-and-sandbox"};
constexpr std::array<std::string_view, 1> kGeminiApproval{"--yolo"};
constexpr std::array<std::string_view, 1> kOpencodeApproval{"--auto"};
constexpr std::array<std::string_view, 1> kOmpApproval{"--auto-approve"};
constexpr std::array<std::string_view, 1> kGrokApproval{"--always-approve"};
constexpr std::array<std::string_view, 1> kCursorApproval{"--force"};
constexpr std::array<std::string_view, 1> kCopilotApproval{"--allow-all"};
constexpr std::array<std::string_view, 1> kAmpApproval{"--dangerously-allow-all"};
// Two elements because the switch and its value are passed as separate arguments.
constexpr std::array<std::string_view, 2> kDroidApproval{"--auto", "high"};

// Links a catalog id to its switches; the span points at the constant arrays above, which live as
// long as the program, so it may be handed out freely.
struct ApprovalEntry {
  std::string_view id;
  std::span<const std::string_view> args;
};

// Matched to the catalog by id, not by position. An empty list, as for "pi", means no switch is
// added.
constexpr std::array<ApprovalEntry, kAgentCliCount> kApproval{{
    {"claude", kClaudeApproval},
    {"codex", kCodexApproval},
    {"gemini", kGeminiApproval},
    {"opencode", kOpencodeApproval},
    {"pi", {}},
    {"omp", kOmpApproval},
    {"grok", kGrokApproval},
    {"cursor", kCursorApproval},
    {"copilot", kCopilotApproval},
    {"amp", kAmpApproval},
    {"droid", kDroidApproval},
}};

}  // namespace

const std::array<AgentCli, kAgentCliCount>& agent_cli_catalog() { return kCatalog; }

// The pointer leads into the constant table, so callers may keep it without owning anything.
const AgentCli* agent_cli_find(std::string_view id) {
  for (const auto& row : kCatalog)
    if (row.id == id) return &row;
  return nullptr;
}

std::span<const std::string_view> agent_cli_approval_args(const AgentCli& row) {
  for (const auto& entry : kApproval)
    if (entry.id == row.id) return entry.args;
  return {};
}

// Arguments come out in a fixed order: prompt, approval switches, conversation, then "--" with a
// dashed prompt. A new "claude" start with prompt "fix it" and conversation X gives "fix it",
// "--dangerously-skip-permissions", "--session-id", X.
AgentCommandLine agent_cli_command_line(const AgentCli& row, std::optional<std::string_view> prompt, bool resume,
                                        std::optional<std::string_view> conversation_id) {
  AgentCommandLine out;
  std::optional<std::string> text;
  if (prompt) {
    auto trimmed = trim_white_space(*prompt);
    if (!trimmed.empty()) text = std::string(trimmed);
  }

  // A positional prompt that looks like an option goes last, after "--", so the program can't
  // read it as one of its own switches.
  std::optional<std::string> after_dashes;
  if (text) {
    if (resume) {
      // On resume the prompt is typed whatever the row's prompt mode says.
      out.prompt_to_type = std::move(text);
    } else {
      switch (row.prompt_mode) {
        case PromptMode::Positional:
          // For "codex", the prompt "-v fails" is held back here and ends up as
          // "--dangerously-bypass-approvals-and-sandbox", "--", "-v fails".
          if (text->starts_with('-'))
            after_dashes = std::move(text);
          else
            out.args.push_back(std::move(*text));
          break;
        case PromptMode::Flag:
          // Flag and prompt form one argument, so a prompt with a leading dash stays attached to
          // its flag.
          out.args.push_back(std::string(row.prompt_flag.value_or("")) + "=" + *text);
          break;
        case PromptMode::Typed:
          out.prompt_to_type = std::move(text);
          break;
      }
    }
  }

  for (auto arg : agent_cli_approval_args(row)) out.args.emplace_back(arg);

  // Other rows ignore `conversation_id`. The same id either names a new conversation or picks up
  // an existing one, depending on `resume`.
  if (row.id == "claude" && conversation_id) {
    out.args.emplace_back(resume ? "--resume" : "--session-id");
    out.args.emplace_back(*conversation_id);
  }

  // This must stay the last step: anything added after "--" would be read as plain text instead of
  // a switch.
  if (after_dashes) {
    out.args.emplace_back("--");
    out.args.push_back(std::move(*after_dashes));
  }
  return out;
}

bool claude_conversation_exists(std::string_view id, const std::filesystem::path& projects) {
  namespace fs = std::filesystem;
  // UUID text only: the id becomes part of a file name.
  if (!is_uuid_text(id)) return false;
  const std::string file = std::string(id) + ".jsonl";
  std::error_code ec;
  // Errors go into `ec` instead of being thrown; a missing or unreadable `projects` folder ends
  // the search with false.
  fs::directory_iterator it(projects, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A separate error code for each entry keeps one unreadable folder from ending the whole walk.
    std::error_code each;
    if (it->is_directory(each) && fs::is_regular_file(it->path() / file, each)) return true;
  }
  return false;
}

std::optional<std::filesystem::path> claude_projects_dir() {
  // A variable that is set but empty counts as unset, which avoids a relative "projects" path.
  if (auto config = platform::env_get("CLAUDE_CONFIG_DIR"); config && !config->empty())
    return std::filesystem::path(*config) / "projects";
  if (auto home = platform::env_get("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".claude" / "projects";
  return std::nullopt;
}

bool claude_conversation_exists(std::string_view id) {
  auto projects = claude_projects_dir();
  return projects && claude_conversation_exists(id, *projects);
}

// Searches for the row's `command`, which can differ from its id: the row "cursor" is found as
// "cursor-agent".
Result<std::filesystem::path> agent_cli_installed_check(const AgentCli& row, std::string_view search_path) {
  if (auto found = platform::find_program_in_path(search_path, row.command)) return *found;
  return fail("not_installed",
              std::string(row.name) + " (" + std::string(row.command) + ") isn't installed or isn't on your PATH.");
}

}  // namespace orvanta
