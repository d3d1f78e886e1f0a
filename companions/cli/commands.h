// The commands of orvanta-cli, one table that the parser, the help and `schema` all read, and
// the entry that runs one command line to the text it prints and its exit code.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "api.h"
#include "cli.h"

namespace orvanta::cli {

// What a command runs with.
struct Ctx {
  const Env& env;
  const Words& words;
  Api& api;
  // A line for the person while a command waits (standard error); never part of the answer.
  std::function<void(const std::string&)> progress;
};

struct OptionSpec {
  const char* name;
  enum Kind { value, list, flag } kind;
  const char* help;
};

struct CommandSpec {
  const char* name;       // its words, "content list"
  const char* arguments;  // its positional arguments as shown, "<file>"; "" for none
  std::size_t positional;
  std::vector<OptionSpec> options;
  const char* summary;
  Outcome (*run)(Ctx&);
};

const std::vector<CommandSpec>& command_table();

// Runs one command line. `stdout_is_terminal` chooses text output when nothing asks for JSON.
Printed cli_run(const std::vector<std::string>& args, const Env& env, bool stdout_is_terminal,
                const std::function<void(const std::string&)>& progress);

// The commands (cmd_*.cpp).
Outcome run_auth_status(Ctx& c);
Outcome run_auth_login(Ctx& c);
Outcome run_auth_logout(Ctx& c);
Outcome run_media_upload(Ctx& c);
Outcome run_content_create(Ctx& c);
Outcome run_content_label(Ctx& c);
Outcome run_content_labels(Ctx& c);
Outcome run_content_list(Ctx& c);
Outcome run_content_readiness(Ctx& c);
Outcome run_channels_destinations(Ctx& c);
Outcome run_publish_check(Ctx& c);
Outcome run_publish_request(Ctx& c);
Outcome run_publish_send(Ctx& c);
Outcome run_requests_get(Ctx& c);
Outcome run_jobs_get(Ctx& c);
Outcome run_visibility_save(Ctx& c);

// Helpers the commands share.
// The --project value, else ORVANTA_PROJECT_ID; a usage error without either.
std::expected<std::string, Json> project_of(const Ctx& c);
// A UUID option (lower-cased), a fresh one when absent; a usage error when it isn't one.
std::expected<std::string, Json> mutation_id_of(const Ctx& c, const char* option);
// An id placed in a path: percent-encoded, so it stays one segment.
std::string seg(const std::string& id);
// "?a=1&b=2" from the pairs given (none: "").
std::string query(const std::vector<std::pair<std::string, std::string>>& pairs);
// The `items` of a page answer; an empty array for anything else.
Json items_of(const Json& page);
// The session id that records carry, when running in a session.
std::optional<std::string> session_id_of(const Env& env);
// A server's words on one line of text output.
std::string shown(const Json& value);

}  // namespace orvanta::cli
