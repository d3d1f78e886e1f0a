/*
 * Decides what a command line given to the app leads to. `session_cli_main` sorts the arguments by
 * their first word: a command that isn't a session command is handed to a client program found on
 * disk, and everything else ends in an error built by `cli_fail`. Environment, executable path and
 * terminal state all come in through `CliInvocation`. No process is started and nothing is printed
 * here; the outcome is returned as data for the caller to act on.
 */
#include "sessions/cli.h"

#include <algorithm>
#include <system_error>

#include "base/error.h"

namespace orvanta {
namespace {

// Options that take the following argument as their value. An option not listed counts as a bare
// flag, so its value would be mistaken for the first word; a new option with a value belongs here.
// The `--kind=x` spelling matches no entry, which is right because it uses up no second argument.
const char* const kValueOptions[] = {"--name",       "--title",     "--prompt",  "--prompt-file", "--count",
                                     "--shape",      "--questions", "--out",     "--kind",        "--answers",
                                     "--next-steps", "--project",   "--profile", "--api-url",     "--timeout"};

bool is_value_option(const std::string& a) {
  return std::any_of(std::begin(kValueOptions), std::end(kValueOptions), [&](const char* o) { return a == o; });
}

// Any one of the three is enough for JSON. Another value of `ORVANTA_OUTPUT` doesn't force text:
// with output going to a pipe the answer is JSON all the same.
bool json_output(const std::vector<std::string>& args, const CliInvocation& inv) {
  if (std::find(args.begin(), args.end(), "--json") != args.end()) return true;
  if (auto it = inv.env.find("ORVANTA_OUTPUT"); it != inv.env.end() && it->second == "json") return true;
  return !inv.stdout_is_terminal;
}

int exit_code_for(const std::string& code) {
  static const std::map<std::string, int> table = {{"usage", 2},
                                                   {"declined", 2},
                                                   {"validation_failed", 2},
                                                   {"key_rejected", 3},
                                                   {"authentication_required", 3},
                                                   {"not_found", 4},
                                                   {"conflict", 5},
                                                   {"limit_reached", 6},
                                                   {"signed_out", 7},
                                                   {"network", 8},
                                                   {"timeout", 8},
                                                   {"unreachable", 8}};
  // Codes without an entry exit with 1. Several codes share a number, so the exit code gives only
  // the class of a failure and the code itself has to be read from the output.
  auto it = table.find(code);
  return it == table.end() ? 1 : it->second;
}

// A local error, printed as an agent expects it.
CliFinished cli_fail(bool json, const std::string& code, const std::string& message, Json details) {
  // Nested pairs of a string and a value become JSON objects. For "usage" this gives `retryable`
  // false and a `next_action` of type "fix_input", with exit code 2 set below.
  Json error = {{"code", code},
                {"message", message},
                {"status", nullptr},
                {"retryable", code == "network"},
                {"retry_after_seconds", nullptr},
                {"details", std::move(details)},
                {"next_action",
                 {{"type", code == "network" ? "wait_and_retry"
                           : code == "usage" ? "fix_input"
                                             : "none"}}}};
  CliFinished out;
  out.exit_code = exit_code_for(code);
  // Just one of the two streams is filled. The text form carries only the code and the message;
  // `details` and `next_action` appear in JSON alone.
  if (json) {
    // Arguments aren't always UTF-8; they end up in messages, which must still print.
    out.stdout_text = Json{{"error", error}, {"ok", false}}.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  } else {
    out.stderr_text = "error: " + code + ": " + message + "\n";
  }
  return out;
}

}  // namespace

// Skips options and the values they take: `--name --json view` gives "view", because "--json" is
// the value of `--name` there. A value option at the very end simply ends the loop. An empty
// argument counts as a word and is returned.
std::optional<std::string> cli_first_word(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (is_value_option(args[i])) {
      ++i;
      continue;
    }
    if (!args[i].empty() && args[i][0] == '-') continue;
    return args[i];
  }
  return std::nullopt;
}

bool cli_has_kind_ai_answers(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--kind=ai_answers") return true;
    // The bound is checked before `args[i + 1]` is read, so a trailing `--kind` is no match and no
    // overrun.
    if (args[i] == "--kind" && i + 1 < args.size() && args[i + 1] == "ai_answers") return true;
  }
  return false;
}

bool cli_is_session_command(const std::vector<std::string>& args) {
  auto first = cli_first_word(args);
  // No word at all, as with no arguments or only flags, counts as a session command and so is
  // never handed to the client.
  if (!first) return true;
  static const char* const own[] = {"view", "ask", "session", "image", "help"};
  if (std::any_of(std::begin(own), std::end(own), [&](const char* w) { return *first == w; })) return true;
  // Takes the argument directly behind the word, options included: for `skill --json propose` it
  // gives "--json", and the command isn't a session one.
  auto after = [&](const char* word) -> std::optional<std::string> {
    auto it = std::find(args.begin(), args.end(), word);
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    return *(it + 1);
  };
  // An empty optional never equals a filled one, so `skill` on its own answers false.
  if (*first == "skill") return after("skill") == std::optional<std::string>("propose");
  if (*first == "visibility") {
    auto next = after("visibility");
    if (!next) return false;
    if (*next == "context" || *next == "propose" || *next == "ask") return true;
    // `save` is split by kind: with `ai_answers` it is a session command, any other save goes to
    // the client.
    return *next == "save" && cli_has_kind_ai_answers(args);
  }
  return false;
}

// A client beside the app's own executable wins over one on `PATH`. The two go by different file
// names, "orvanta-cli" beside the app and "orvanta" on `PATH`.
std::optional<std::filesystem::path> cli_find_client(const CliInvocation& inv) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (inv.exe_path) {
    fs::path beside = inv.exe_path->parent_path() / "orvanta-cli";
    // An empty file doesn't count as a client. `file_size` returns the largest possible value when
    // it fails, which would pass the `> 0` test, so `ec` is checked after it.
    if (fs::is_regular_file(beside, ec) && fs::file_size(beside, ec) > 0 && !ec) return beside;
  }
  auto path = inv.env.find("PATH");
  if (path == inv.env.end()) return std::nullopt;
  std::size_t start = 0;
  const std::string& value = path->second;
  // The last piece has no colon behind it, so `end` becomes the size and the next `start` lies one
  // past it, ending the loop. For "/a:/b" the starts are 0, 3 and 6, with a size of 5.
  while (start <= value.size()) {
    std::size_t end = value.find(':', start);
    if (end == std::string::npos) end = value.size();
    std::string piece = value.substr(start, end - start);
    start = end + 1;
    // By convention an empty piece of `PATH` means the current directory; it is skipped, so the
    // client isn't picked up from wherever the command happens to run.
    if (piece.empty()) continue;
    fs::path candidate = fs::path(piece) / "orvanta";
    ec.clear();
    if (!fs::is_regular_file(candidate, ec)) continue;
    auto canonical = fs::canonical(candidate, ec);
    if (ec) continue;
    // Links are resolved first so that an "orvanta" on `PATH` pointing back at this executable is
    // passed over; otherwise the app would hand the command to itself. The comparison relies on
    // `exe_path` being canonical too.
    if (inv.exe_path && canonical == *inv.exe_path) continue;
    return candidate;
  }
  return std::nullopt;
}

CliOutcome session_cli_main(const std::vector<std::string>& args, const CliInvocation& inv) {
  bool json = json_output(args, inv);
  if (!cli_is_session_command(args)) {
    if (auto client = cli_find_client(inv)) return CliHandOver{*client};
    // A first word exists at this point, since `cli_is_session_command` answers true without one;
    // the fallback only unwraps the optional.
    std::string first = cli_first_word(args).value_or("");
    return cli_fail(json, "usage",
                    "“" + first +
                        "” isn't a session command, and this build of the app has no orvanta CLI. Session "
                        "commands: view, ask, image, skill propose, visibility context, visibility propose, "
                        "visibility ask, visibility save --kind ai_answers, session.",
                    Json{{"task", "P2-F03-T03"}});
  }
  // The session commands reach the desktop through the session's loopback server, which this
  // version of orvanta doesn't have yet.
  return cli_fail(json, "usage",
                  "The session commands (view, ask, image, skill propose, visibility, session) aren’t built "
                  "into this version of orvanta yet. Nothing was sent.",
                  nullptr);
}

}  // namespace orvanta
