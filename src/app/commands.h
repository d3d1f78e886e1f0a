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
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/state.h"
#include "base/error.h"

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
  // A failure of the routing layer (an argument refused, state not managed): the page gets its
  // message as a bare JSON string, never the error object.
  static Reply reject_text(const AppError& e);
};
using ReplyFn = std::function<void(Reply)>;

struct Invocation {
  std::string cmd;
  Json args = Json::object();
  bool bytes_payload = false;  // the IPC call carried raw bytes instead of JSON
  ReplyFn reply;
  RunningApp* app = nullptr;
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

// Decodes the arguments of one command, each by its exact key, with the rejection texts the
// page knows: "invalid args `key` for command `cmd`: reason". A refusal is the "invalid_args"
// error with that text as its message; the bridge sends the message as a JSON string rejection.
class ArgDecoder {
 public:
  ArgDecoder(std::string_view cmd, const Json& args, bool bytes_payload)
      : cmd(cmd), args(args), bytes_payload(bytes_payload) {}
  // Over arguments the call owns, from which `taken_text` may move.
  ArgDecoder(std::string_view cmd, Json& args, bool bytes_payload)
      : cmd(cmd), args(args), owned(&args), bytes_payload(bytes_payload) {}

  template <class T>
  using R = Result<T>;

  R<std::string> text(const char* key) const;
  // Like `text`, but the value is moved out of arguments the call owns, so a large text is held
  // once; for a key that no other step reads.
  R<std::string> taken_text(const char* key);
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

  AppError invalid(const char* key, const std::string& reason) const;
  AppError missing(const char* key) const;
  std::string_view command() const { return cmd; }

 private:
  std::string_view cmd;  // the call's name, which outlives its decoding
  const Json& args;
  Json* owned = nullptr;  // `args`, when the call owns them
  bool bytes_payload;
};

// serde-style descriptions of a JSON value that didn't fit, for argument rejections.
std::string json_unexpected(const Json& v);  // "null", "integer `5`", "string \"x\"", "map", ...
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);

// Reading one value inside a record; when it doesn't fit, "invalid_input" with the reason as its
// message (same texts as the argument kinds: "a string", "a boolean", "u16", "u64", "a sequence").
Result<std::string> read_string(const Json& v);
Result<bool> read_bool(const Json& v);
Result<std::uint16_t> read_u16(const Json& v);
Result<std::uint64_t> read_u64(const Json& v);
Result<std::vector<std::string>> read_strings(const Json& v);
// The reasons of a record that doesn't fit.
std::string missing_field(std::string_view field);
std::string unknown_field(std::string_view field, const std::vector<std::string_view>& expected);
std::string invalid_length(std::size_t n, std::string_view expected);

enum class RunsOn { CommandTask, BlockingPool, Sync };

struct CallContext {
  const Invocation* inv = nullptr;
  ArgDecoder args;
  RunningApp* app = nullptr;
};

// Decodes the arguments (and looks up the managed object) and answers the bound body, or the
// refusal of the first argument that failed (its message is the rejection string).
using Decode = std::function<Result<Body>(CallContext&)>;

struct CommandSpec {
  std::string name;
  RunsOn runs_on = RunsOn::BlockingPool;
  Decode decode;                          // asynchronous commands
  std::function<void(Invocation&)> sync;  // synchronous commands
};

class CommandTable {
 public:
  void add(CommandSpec spec);
  const CommandSpec* find(std::string_view name) const;
  std::size_t size() const { return specs.size(); }
  std::vector<std::string> names() const;

 private:
  // Looked up by the call's name as it stands, without a copy of it.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, CommandSpec, NameHash, std::equal_to<>> specs;
};

// Takes the invocation; answers whether the name is a command of `table` (false: the caller
// rejects with "Command X not found"). Asynchronous commands return at once; synchronous ones
// after the body. The table of every command is assembled where the subsystems meet
// (shell/commands.h).
bool ipc_invoke_handler(const CommandTable& table, Invocation&& inv);

// Runs the invocation of the command `spec` (found in a table) as `ipc_invoke_handler` does.
void ipc_invoke(const CommandSpec& spec, Invocation&& inv);

// The command `cmd` of `table` when it never runs on the blocking pool (a command task or a
// synchronous command): short work a caller may run where it stands, inside a `RunHere`. None
// for any other name.
const CommandSpec* short_command(const CommandTable& table, std::string_view cmd);

// While alive, commands called on this thread run where they stand instead of on a command-task
// worker (the browser bridge answering a short call on the thread that read it), and the rest of
// the work one hands to the blocking pool is kept here rather than queued: the caller takes it
// and runs it on a blocking-pool thread of its own choosing. Blocking-pool commands still go to
// the pool.
class RunHere {
 public:
  RunHere();
  ~RunHere();
  RunHere(const RunHere&) = delete;
  RunHere& operator=(const RunHere&) = delete;
  // The work handed on, if any (it answers the call); run it on a blocking-pool thread.
  std::function<void()> take_rest();

 private:
  friend bool run_here_keep(Body& body, ReplyFn& reply);
  RunHere* outer;
  Body rest_body;
  ReplyFn rest_reply;
};

// The body's answer as the reply the page gets.
Reply reply_from_result(Result<CommandOutput>&& r);
// Runs a synchronous body where it stands; an exception becomes the "internal" error.
Reply run_sync_body(const Body& body);

// The error of a part of orvanta that isn't built yet.
AppError not_built_yet(std::string_view what);

// ---- Building commands from argument steps ----
//
// A step takes the call and answers one decoded value or the refusal; a command is its
// steps (managed object first, then the arguments in their order) and a body that takes the
// decoded values. The first step that fails rejects the call and no body runs.

// The rejection of a call whose managed object isn't registered; `label` names the body's
// argument ("rt", "ch"). Sent as a JSON string rejection like the argument refusals.
AppError state_not_managed(std::string_view label, std::string_view cmd);

// Hands the rest of a command-task body to the blocking pool.
inline CommandOutput defer(Body body) { return std::make_shared<Deferred>(Deferred{std::move(body)}); }

namespace arg {

inline auto text(const char* key) {
  return [key](CallContext& c) { return c.args.text(key); };
}
inline auto taken_text(const char* key) {
  return [key](CallContext& c) { return c.args.taken_text(key); };
}
inline auto text_or_null(const char* key) {
  return [key](CallContext& c) { return c.args.text_or_null(key); };
}
inline auto flag(const char* key) {
  return [key](CallContext& c) { return c.args.flag(key); };
}
inline auto flag_or_null(const char* key) {
  return [key](CallContext& c) { return c.args.flag_or_null(key); };
}
inline auto count(const char* key) {
  return [key](CallContext& c) { return c.args.count(key); };
}
inline auto number(const char* key) {
  return [key](CallContext& c) { return c.args.number(key); };
}
inline auto index_or_null(const char* key) {
  return [key](CallContext& c) { return c.args.index_or_null(key); };
}
inline auto texts(const char* key) {
  return [key](CallContext& c) { return c.args.texts(key); };
}
inline auto texts_or_null(const char* key) {
  return [key](CallContext& c) { return c.args.texts_or_null(key); };
}
inline auto json(const char* key) {
  return [key](CallContext& c) { return c.args.json(key); };
}

// A record argument: `read` takes the member (const Json&) and answers the record or the
// reason it doesn't fit; a missing key is refused.
template <class Read>
auto record(const char* key, Read read) {
  using T = typename std::invoke_result_t<const Read&, const Json&>::value_type;
  return [key, read](CallContext& c) -> Result<T> {
    auto m = TRY(c.args.member(key));
    auto r = read(*m);
    if (!r) return std::unexpected(c.args.invalid(key, r.error().message));
    return std::move(*r);
  };
}

// An array of records, each read by `read`; the first element that doesn't fit refuses the
// whole argument.
template <class Read>
auto list(const char* key, Read read) {
  using T = typename std::invoke_result_t<const Read&, const Json&>::value_type;
  return [key, read](CallContext& c) -> Result<std::vector<T>> {
    const Json* m = TRY(c.args.member(key));
    if (!m->is_array()) return std::unexpected(c.args.invalid(key, invalid_type(*m, "a sequence")));
    std::vector<T> out;
    out.reserve(m->size());
    for (const auto& e : *m) {
      auto r = read(e);
      if (!r) return std::unexpected(c.args.invalid(key, r.error().message));
      out.push_back(std::move(*r));
    }
    return out;
  };
}

}  // namespace arg

namespace detail {

template <class Step>
using step_value_t = typename std::invoke_result_t<const Step&, CallContext&>::value_type;

// Runs the steps in order, stopping at the first failure, and binds the values to `fn`.
template <class Fn, class... Steps>
Result<Body> bind_steps(CallContext& ctx, const Fn& fn, const std::tuple<Steps...>& steps) {
  std::tuple<std::optional<step_value_t<Steps>>...> got;
  AppError failure;
  bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&]() -> bool {
      auto r = std::get<I>(steps)(ctx);
      if (!r) {
        failure = std::move(r.error());
        return false;
      }
      std::get<I>(got).emplace(std::move(*r));
      return true;
    }() && ...);
  }
  (std::index_sequence_for<Steps...>{});
  if (!ok) return std::unexpected(std::move(failure));
  auto values = std::apply([](auto&... v) { return std::make_tuple(std::move(*v)...); }, got);
  return Body([fn, values = std::move(values)]() mutable -> Result<CommandOutput> {
    return std::apply(fn, std::move(values));
  });
}

}  // namespace detail

// An asynchronous command: `fn` takes the values of `steps` in order (by value) and answers
// Result<CommandOutput>; it runs where `runs_on` says.
template <class Fn, class... Steps>
CommandSpec command(std::string name, RunsOn runs_on, Fn fn, Steps... steps) {
  CommandSpec spec;
  spec.name = std::move(name);
  spec.runs_on = runs_on;
  spec.decode = [fn = std::move(fn), steps = std::tuple<Steps...>(std::move(steps)...)](CallContext& ctx) {
    return detail::bind_steps(ctx, fn, steps);
  };
  return spec;
}

// A synchronous command: decoded and run on the delivering thread, replying before it returns.
// A decoding failure rejects with its text; the body's answer goes out as for asynchronous ones.
template <class Fn, class... Steps>
CommandSpec sync_command(std::string name, Fn fn, Steps... steps) {
  CommandSpec spec;
  spec.name = std::move(name);
  spec.runs_on = RunsOn::Sync;
  spec.sync = [fn = std::move(fn), steps = std::tuple<Steps...>(std::move(steps)...)](Invocation& inv) {
    CallContext ctx{&inv, ArgDecoder(inv.cmd, inv.args, inv.bytes_payload), inv.app};
    auto body = detail::bind_steps(ctx, fn, steps);
    if (!body) {
      inv.reply(Reply::reject_text(body.error()));
      return;
    }
    inv.reply(run_sync_body(*body));
  };
  return spec;
}

}  // namespace orvanta
