// The command layer: the page calls named commands with one JSON object of arguments and gets
// a JSON result, raw bytes, or a rejection (a JSON string for failures of this layer, the
// command error object for failures of a body).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/error.h"

namespace orvanta::shell {
class AppHandle;
}

namespace orvanta {

// What a call finally answers.
struct Reply {
  enum class Kind { Value, Bytes, Reject };
  Kind kind = Kind::Value;
  std::string text;  // compact JSON for Value and Reject; the raw bytes for Bytes

  static Reply value(const Json& v);
  static Reply value(const OrderedJson& v);
  static Reply bytes(std::string b);
  static Reply reject(const OrderedJson& v);
  static Reply reject_text(const std::string& s);  // a JSON string rejection
};
using ReplyFn = std::function<void(Reply)>;

struct Invocation {
  std::string cmd;
  Json args = Json::object();
  bool bytes_payload = false;  // the IPC call carried raw bytes instead of JSON
  ReplyFn reply;
  shell::AppHandle* app = nullptr;
};

// Raw bytes as a command result (view files).
struct Bytes {
  std::string data;
};
struct Deferred;
// The result of a body: JSON, raw bytes, or more work for the blocking pool (checks done on
// the command task, file or export work after them).
using CommandOutput = std::variant<Json, OrderedJson, Bytes, std::shared_ptr<Deferred>>;
using Body = std::function<Result<CommandOutput>()>;
struct Deferred {
  Body body;
};

// A failure to decode an argument: the rejection string.
using ArgResult = std::expected<void, std::string>;

// Decodes the arguments of one command, each by its exact key, with the rejection texts the
// page knows: "invalid args `key` for command `cmd`: reason".
class ArgDecoder {
 public:
  ArgDecoder(std::string_view cmd, const Json& args, bool bytes_payload)
      : cmd(cmd), args(args), bytes_payload(bytes_payload) {}

  template <class T>
  using R = std::expected<T, std::string>;

  R<std::string> text(const char* key) const;
  R<std::optional<std::string>> text_or_null(const char* key) const;
  R<bool> flag(const char* key) const;
  R<std::optional<bool>> flag_or_null(const char* key) const;
  R<std::uint16_t> count(const char* key) const;
  R<std::uint64_t> number(const char* key) const;
  R<std::optional<std::uint64_t>> index_or_null(const char* key) const;
  R<std::vector<std::string>> texts(const char* key) const;
  R<std::optional<std::vector<std::string>>> texts_or_null(const char* key) const;
  R<Json> json(const char* key) const;  // missing refused, null passed on
  // The member as it stands, for record decoders: missing key refused.
  R<const Json*> member(const char* key) const;

  std::string invalid(const char* key, const std::string& reason) const;
  std::string missing(const char* key) const;
  const std::string& command() const { return cmd; }

 private:
  std::string cmd;
  const Json& args;
  bool bytes_payload;
};

// serde-style descriptions of a JSON value that didn't fit, for argument rejections.
std::string json_unexpected(const Json& v);  // "null", "integer `5`", "string \"x\"", "map", ...
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);

enum class RunsOn { CommandTask, BlockingPool, Sync };

struct CallContext {
  const Invocation* inv = nullptr;
  ArgDecoder args;
  shell::AppHandle* app = nullptr;
};

// Decodes the arguments (and looks up the managed object) and answers the bound body, or the
// rejection string of the first argument that failed.
using Decode = std::function<std::expected<Body, std::string>(CallContext&)>;

struct CommandSpec {
  std::string name;
  RunsOn runs_on = RunsOn::BlockingPool;
  Decode decode;                                // asynchronous commands
  std::function<void(Invocation&)> sync;        // synchronous commands
};

class CommandTable {
 public:
  void add(CommandSpec spec);
  const CommandSpec* find(std::string_view name) const;
  std::size_t size() const { return specs.size(); }
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, CommandSpec> specs;
};

// The table with every command of orvanta, each subsystem registering its own.
const CommandTable& command_table();

// Takes the invocation; answers whether the name is a command (false: the caller rejects with
// "Command X not found"). Asynchronous commands return at once; synchronous ones after the body.
bool ipc_invoke_handler(Invocation&& inv);
bool ipc_invoke_handler(const CommandTable& table, Invocation&& inv);

// The body's answer as the reply the page gets.
Reply reply_from_result(Result<CommandOutput>&& r);

// Registration of each subsystem's commands (each in its own folder).
void register_app_commands(CommandTable& t);         // sign-in loopback
void register_session_commands(CommandTable& t);     // sessions, agents, panel, skills, chat
void register_provider_commands(CommandTable& t);
void register_visibility_commands(CommandTable& t);
void register_channel_commands(CommandTable& t);

// The error of a part of orvanta that isn't built yet.
AppError not_built_yet(std::string_view what);

}  // namespace orvanta
