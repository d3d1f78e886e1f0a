// The in-session command line: the executable run as `orvanta` inside a session terminal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvanta {

struct CliInvocation {
  std::filesystem::path working_dir;              // empty when it can't be read
  std::optional<std::filesystem::path> exe_path;  // canonical; absent when unknown
  std::map<std::string, std::string> env;
  bool stdout_is_terminal = false;
  bool show_progress = true;
};

struct CliFinished {
  std::string stdout_text;
  std::string stderr_text;
  std::int32_t exit_code = 0;
};

struct CliHandOver {
  std::filesystem::path program;
};

using CliOutcome = std::variant<CliFinished, CliHandOver>;

CliOutcome session_cli_main(const std::vector<std::string>& args, const CliInvocation& inv);

// The first positional word as the forwarding decision sees it (value options skipped).
std::optional<std::string> cli_first_word(const std::vector<std::string>& args);
bool cli_has_kind_ai_answers(const std::vector<std::string>& args);
// Whether the command line answers this command itself (else it goes to orvanta-cli).
bool cli_is_session_command(const std::vector<std::string>& args);
// The orvanta command-line client to hand a command to, if there is one.
std::optional<std::filesystem::path> cli_find_client(const CliInvocation& inv);

}  // namespace orvanta
