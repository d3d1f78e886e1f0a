// The in-session command line: the executable run as `orvanta` inside a session terminal. It
// answers the session commands itself through the session's loopback server (cli_send.h) and
// hands every other command to the orvanta command-line client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

namespace orvanta {

// What the process entry gives the command line.
struct CliContext {
  std::filesystem::path cwd;                 // empty when it can't be read
  std::optional<std::filesystem::path> exe;  // canonical; absent when unknown
  std::map<std::string, std::string> env;
  bool stdout_is_terminal = false;
  bool progress = true;  // progress lines may go to standard error while waiting
};

// A finished run: the process entry writes both texts (standard output first) and exits.
struct CliFinished {
  std::string stdout_text;
  std::string stderr_text;
  std::int32_t exit_code = 0;
};

// The program to run in the command line's place, with the same arguments and environment.
struct CliHandOver {
  std::filesystem::path program;
};

using CliOutput = std::variant<CliFinished, CliHandOver>;

CliOutput session_cli_main(const std::vector<std::string>& args, const CliContext& ctx);

// The first positional word as the forwarding decision sees it (value options skipped).
std::optional<std::string> cli_first_word(const std::vector<std::string>& args);
bool cli_has_kind_ai_answers(const std::vector<std::string>& args);
// Whether the command line answers this command itself (else it goes to orvanta-cli).
bool cli_is_session_command(const std::vector<std::string>& args);
// The orvanta command-line client to hand a command to, if there is one.
std::optional<std::filesystem::path> cli_find_client(const CliContext& ctx);

// The arguments as the parser reads them.
struct CliParsed {
  std::vector<std::string> words;              // positional, in order
  std::map<std::string, std::string> options;  // name without "--"; the last value wins
  bool help = false;
};

// Parses the arguments; a failure is a `usage` error whose message is the one to print.
Result<CliParsed> cli_parse(const std::vector<std::string>& args);

// The panel request of a session command, after the option scopes and its local checks (all
// `usage` errors). Paths are joined to `cwd`.
struct CliRequest {
  Json body;
  int read_timeout_s = 30;
  enum class Then { Print, Session, VisibilityContext, ImageGenerate, VisibilityAsk } then = Then::Print;
};
Result<CliRequest> cli_build_request(const CliParsed& parsed, const std::filesystem::path& cwd);

// The help text, stored once and printed unchanged (without its final line break).
extern const char* const kCliHelp;

}  // namespace orvanta
