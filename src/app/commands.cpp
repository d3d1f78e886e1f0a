/*
 * Turns a command call from the page into a reply. The call is looked up in the table and sent to
 * the thread its spec asks for, where its arguments are decoded into a body and the body is run
 * with its exceptions caught. A body may answer with deferred work, which goes to the blocking
 * pool before the reply is made. Argument failures are rejected as a bare JSON string, body
 * failures as a serialized error object. A `RunHere` scope on the current thread can catch one
 * hand-over to the pool, so that its owner runs the work itself.
 */
#include "app/commands.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/runtime.h"
#include "base/json_read.h"

namespace orvanta {

Reply Reply::value(const Json& v) {
  // The answer of most commands that only act; the serializer's set-up costs more than the text.
  if (v.is_null()) return Reply{Kind::Value, "null"};
  // With the replace handler, text that isn't valid UTF-8 comes out with replacement characters;
  // the default handler would throw here.
  return Reply{Kind::Value, v.dump(-1, ' ', false, Json::error_handler_t::replace)};
}
Reply Reply::value(const OrderedJson& v) {
  return Reply{Kind::Value, v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)};
}
Reply Reply::bytes(std::string b) { return Reply{Kind::Bytes, std::move(b)}; }
Reply Reply::reject(const OrderedJson& v) {
  return Reply{Kind::Reject, v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)};
}
// Going through Json adds the quotes and escapes, so the page can parse the message like any other
// answer.
Reply Reply::reject_text(const std::string& s) {
  return Reply{Kind::Reject, Json(s).dump(-1, ' ', false, Json::error_handler_t::replace)};
}
Reply Reply::reject_text(const AppError& e) { return reject_text(e.message); }

namespace {

// Keeps a whole number recognisable as floating point: 3.0 is first written as "3" and becomes
// "3.0", while "0.5" and "1e+30" stay as they are. NaN and the infinities are handled first, since
// they would otherwise get the ".0" too. The shortest form of a double fits the buffer easily.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// Names a value the way the error sentences need it: scalars with their content, lists and objects
// by kind alone, so a large argument isn't copied into the message. Signed and unsigned numbers
// both read as "integer".
std::string json_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string:
      // Dumping adds the quotes and escapes, so the text abc reads as: string "abc".
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + json_unexpected(found) + ", expected " + std::string(expected);
}
std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + json_unexpected(found) + ", expected " + std::string(expected);
}

// Adds the key and the command around a reason, as in: invalid args `port` for command `open`:
// invalid type: null, expected u16.
AppError ArgDecoder::invalid(const char* key, const std::string& reason) const {
  return app_error_new("invalid_args",
                       "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + reason);
}

AppError ArgDecoder::missing(const char* key) const {
  return invalid(key, "command " + std::string(cmd) + " missing required key " + key);
}

// Finds a required argument. A key that is present with null counts as found, so it fails later as
// a wrong type and not as missing. The pointer leads into `args` and is good only as long as they
// are.
ArgDecoder::R<const Json*> ArgDecoder::member(const char* key) const {
  if (bytes_payload)
    return std::unexpected(invalid(key, "command " + std::string(cmd) + " expected a value for key " + key +
                                            " but the IPC call used a bytes payload"));
  if (!args.is_object()) return std::unexpected(missing(key));
  auto it = args.find(key);
  if (it == args.end()) return std::unexpected(missing(key));
  return &*it;
}

namespace {

// Missing and null both read as absent for the optional kinds.
template <class D>
Result<const Json*> optional_member(const D& d, const char* key, bool bytes, const Json& args) {
  // With a bytes payload `member` always fails, so this borrows its error: even an optional
  // argument can't be read from bytes.
  if (bytes) return d.member(key);
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

// Values are read by the one strict reader; a failure becomes the sentence command arguments
// have always answered with ("invalid type: integer `3`, expected a string").
template <class T>
std::expected<T, std::string> typed(const Json& v, std::string_view expected) {
  auto read = JsonFields::read<T>(v, {});
  if (!read) return std::unexpected(invalid_type(v, expected));
  return std::move(*read);
}

// A negative integer is of the right type but the wrong value. A value built in code keeps the
// signed type even when it isn't negative; the reader takes it.
std::expected<std::uint64_t, std::string> unsigned_in(const Json& v, std::uint64_t max, std::string_view expected) {
  // With a maximum of 65535, 70000 and -1 are invalid values, while "5" and 1.5 are invalid types.
  // For a `max` of UINT64_MAX the second check can't fail.
  auto n = JsonFields::read<std::uint64_t>(v, {});
  if (!n) return std::unexpected(v.is_number_integer() ? invalid_value(v, expected) : invalid_type(v, expected));
  if (*n > max) return std::unexpected(invalid_value(v, expected));
  return *n;
}

}  // namespace

// These free readers know no key or command, so they fail with `invalid_input` and the bare
// reason. The `ArgDecoder` methods add key and command and answer `invalid_args`.
Result<std::string> read_string(const Json& v) {
  auto s = typed<std::string>(v, "a string");
  if (!s) return fail("invalid_input", std::move(s.error()));
  return std::move(*s);
}

Result<bool> read_bool(const Json& v) {
  auto b = typed<bool>(v, "a boolean");
  if (!b) return fail("invalid_input", std::move(b.error()));
  return *b;
}

Result<std::uint16_t> read_u16(const Json& v) {
  auto n = unsigned_in(v, 65535, "u16");
  if (!n) return fail("invalid_input", std::move(n.error()));
  return static_cast<std::uint16_t>(*n);
}

Result<std::uint64_t> read_u64(const Json& v) {
  auto n = unsigned_in(v, UINT64_MAX, "u64");
  if (!n) return fail("invalid_input", std::move(n.error()));
  return *n;
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

// The ending depends on how many names there are: one gives "expected `a`", two give "expected `a`
// or `b`", and three give "expected one of `a`, `b`, `c`".
std::string unknown_field(std::string_view field, const std::vector<std::string_view>& expected) {
  std::string out = "unknown field `" + std::string(field) + "`, ";
  if (expected.empty()) return out + "there are no fields";
  if (expected.size() == 1) return out + "expected `" + std::string(expected[0]) + "`";
  if (expected.size() == 2)
    return out + "expected `" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  out += "expected one of ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(expected[i]) + "`";
  }
  return out;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

ArgDecoder::R<std::string> ArgDecoder::text(const char* key) const {
  const Json* m = TRY(member(key));
  auto s = typed<std::string>(*m, "a string");
  if (!s) return std::unexpected(invalid(key, s.error()));
  return std::move(*s);
}

// Like `text`, but moves the string out when the decoder has `owned` arguments, which saves
// copying a long one. Read a key this way once: afterwards its value in `owned` is a moved-from
// string.
ArgDecoder::R<std::string> ArgDecoder::taken_text(const char* key) {
  const Json* m = TRY(member(key));
  if (!m->is_string()) return std::unexpected(invalid(key, invalid_type(*m, "a string")));
  if (!owned) return m->get<std::string>();
  // `owned` isn't checked for the key again, so it must hold the same members as `args`.
  return std::move(owned->find(key)->get_ref<std::string&>());
}

// Absent and null both give an empty optional; a value of another type is still an error.
ArgDecoder::R<std::optional<std::string>> ArgDecoder::text_or_null(const char* key) const {
  const Json* m = TRY(optional_member(*this, key, bytes_payload, args));
  if (!m) return std::optional<std::string>();
  auto s = typed<std::string>(*m, "a string");
  if (!s) return std::unexpected(invalid(key, s.error()));
  return std::optional<std::string>(std::move(*s));
}

ArgDecoder::R<bool> ArgDecoder::flag(const char* key) const {
  const Json* m = TRY(member(key));
  auto b = typed<bool>(*m, "a boolean");
  if (!b) return std::unexpected(invalid(key, b.error()));
  return *b;
}

ArgDecoder::R<std::optional<bool>> ArgDecoder::flag_or_null(const char* key) const {
  const Json* m = TRY(optional_member(*this, key, bytes_payload, args));
  if (!m) return std::optional<bool>();
  auto b = typed<bool>(*m, "a boolean");
  if (!b) return std::unexpected(invalid(key, b.error()));
  return std::optional<bool>(*b);
}

ArgDecoder::R<std::uint16_t> ArgDecoder::count(const char* key) const {
  const Json* m = TRY(member(key));
  auto n = unsigned_in(*m, 65535, "u16");
  if (!n) return std::unexpected(invalid(key, n.error()));
  return static_cast<std::uint16_t>(*n);
}

ArgDecoder::R<std::uint64_t> ArgDecoder::number(const char* key) const {
  const Json* m = TRY(member(key));
  auto n = unsigned_in(*m, UINT64_MAX, "u64");
  if (!n) return std::unexpected(invalid(key, n.error()));
  return *n;
}

// Same range as `number`; the message just calls the type "usize".
ArgDecoder::R<std::optional<std::uint64_t>> ArgDecoder::index_or_null(const char* key) const {
  const Json* m = TRY(optional_member(*this, key, bytes_payload, args));
  if (!m) return std::optional<std::uint64_t>();
  auto n = unsigned_in(*m, UINT64_MAX, "usize");
  if (!n) return std::unexpected(invalid(key, n.error()));
  return std::optional<std::uint64_t>(*n);
}

// The usual case is one read of the whole list. Only after a failure is the culprit looked for:
// ["a", 3] answers "invalid type: integer `3`, expected a string", and a lone "a" is reported as
// not being a sequence.
Result<std::vector<std::string>> read_strings(const Json& v) {
  if (auto list = JsonFields::read<std::vector<std::string>>(v, {})) return std::move(*list);
  // Named as before: the list itself when it isn't one, else its first value that isn't text.
  if (!v.is_array()) return fail("invalid_input", invalid_type(v, "a sequence"));
  auto odd = std::find_if(v.begin(), v.end(), [](const Json& e) { return !e.is_string(); });
  return fail("invalid_input", invalid_type(*odd, "a string"));
}

ArgDecoder::R<std::vector<std::string>> ArgDecoder::texts(const char* key) const {
  const Json* m = TRY(member(key));
  auto list = read_strings(*m);
  if (!list) return std::unexpected(invalid(key, list.error().message));
  return std::move(*list);
}

ArgDecoder::R<std::optional<std::vector<std::string>>> ArgDecoder::texts_or_null(const char* key) const {
  const Json* m = TRY(optional_member(*this, key, bytes_payload, args));
  if (!m) return std::optional<std::vector<std::string>>();
  auto list = read_strings(*m);
  if (!list) return std::unexpected(invalid(key, list.error().message));
  return std::optional<std::vector<std::string>>(std::move(*list));
}

// Takes the value as it is, null included, and copies it, so the result doesn't depend on the
// arguments' lifetime.
ArgDecoder::R<Json> ArgDecoder::json(const char* key) const {
  const Json* m = TRY(member(key));
  return *m;
}

void CommandTable::add(CommandSpec spec) {
  // The name is copied first because the next line moves the spec, its name included. Adding a
  // name again replaces the earlier command.
  auto name = spec.name;
  specs.insert_or_assign(std::move(name), std::move(spec));
}

// The pointer leads into the table, so it must not be kept past the table or its entry.
const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = specs.find(name);
  return it == specs.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (auto& [n, s] : specs) out.push_back(n);
  return out;
}

AppError not_built_yet(std::string_view what) {
  return app_error_new("unsupported", std::string(what) + " isn’t built into this version of orvanta yet.");
}

AppError state_not_managed(std::string_view label, std::string_view cmd) {
  return app_error_new(
      "invalid_args", "state not managed for field `" + std::string(label) + "` on command `" + std::string(cmd) + "`");
}

// The counterpart of `run_guarded` for work that is answered directly: the result becomes a reply
// without passing through `finish`, so a body used here must not return deferred work.
Reply run_sync_body(const Body& body) {
  Result<CommandOutput> r;
  try {
    r = body();
  } catch (const std::exception& ex) {
    r = std::unexpected(app_error_new("internal", ex.what()));
  } catch (...) {
    r = std::unexpected(app_error_new("internal", "The command failed without a description."));
  }
  return reply_from_result(std::move(r));
}

Reply reply_from_result(Result<CommandOutput>&& r) {
  if (!r) return Reply::reject(app_error_serialize(r.error()));
  return std::visit(
      [](auto&& out) -> Reply {
        using T = std::decay_t<decltype(out)>;
        if constexpr (std::is_same_v<T, Bytes>) {
          return Reply::bytes(std::move(out.data));
        } else if constexpr (std::is_same_v<T, std::shared_ptr<Deferred>>) {
          // `finish` takes deferred work out before it comes here, so this branch answers a result
          // that skipped that step.
          return Reply::reject_text("internal: deferred work answered twice");
        } else {
          return Reply::value(out);
        }
      },
      std::move(*r));
}

namespace {

// Points to the innermost `RunHere` of this thread, or is null outside one. Being per thread, it
// needs no lock.
thread_local RunHere* run_here_current = nullptr;

bool run_here_active() { return run_here_current != nullptr; }

}  // namespace

// Scopes nest: each remembers the one around it and puts it back when it ends, so they must end on
// the thread that made them and in reverse order.
RunHere::RunHere() : outer(run_here_current) { run_here_current = this; }

// Keeps a command's hand-over to the blocking pool in the thread's RunHere when there is one with
// room (one per call); false when the caller queues it itself.
bool run_here_keep(Body& body, ReplyFn& reply) {
  // Nothing has been moved when this answers false, so the caller still has both the body and the
  // reply to queue.
  if (!run_here_current || run_here_current->rest_body) return false;
  run_here_current->rest_body = std::move(body);
  run_here_current->rest_reply = std::move(reply);
  return true;
}

// Null for an unknown command as well as for one that belongs on the blocking pool.
const CommandSpec* short_command(const CommandTable& table, std::string_view cmd) {
  const CommandSpec* spec = table.find(cmd);
  return spec && spec->runs_on != RunsOn::BlockingPool ? spec : nullptr;
}

namespace {

// Runs one body; whatever it throws becomes the "internal" error, so every call gets an answer.
// Blocking-pool work names its task in that error, as a failed task does.
Result<CommandOutput> run_guarded(const Body& body, bool as_task) {
  // `as_task` changes just the wording of the error: with it, the text is built from a new task id
  // and the exception's message, if it has one.
  try {
    return body();
  } catch (const std::exception& ex) {
    if (!as_task) return std::unexpected(app_error_new("internal", ex.what()));
    std::string what = ex.what();
    return std::unexpected(
        app_error_new("internal", task_failure_text(TaskRuntime::global().next_task_id(), &what, false)));
  } catch (...) {
    if (!as_task) return std::unexpected(app_error_new("internal", "The command failed without a description."));
    return std::unexpected(
        app_error_new("internal", task_failure_text(TaskRuntime::global().next_task_id(), nullptr, false)));
  }
}

void run_on_pool(Body body, ReplyFn reply);

// Answers a body's result, running what it deferred on the blocking pool (where it stands when
// already there).
void finish(Result<CommandOutput>&& r, ReplyFn reply) {
  // Deferred work comes back through here with its own result, so a deferred body that defers
  // again is run in its turn, and the reply is made from the last result.
  if (r) {
    if (auto* deferred = std::get_if<std::shared_ptr<Deferred>>(&*r)) {
      run_on_pool((*deferred)->body, std::move(reply));
      return;
    }
  }
  reply(reply_from_result(std::move(r)));
}

void run_on_pool(Body body, ReplyFn reply) {
  auto& runtime = TaskRuntime::global();
  // The order matters: on a pool thread the body runs at once, even inside a `RunHere`; elsewhere
  // the scope is asked next, and the pool gets what it doesn't keep.
  if (runtime.on_blocking_thread()) return finish(run_guarded(body, true), std::move(reply));
  if (run_here_keep(body, reply)) return;
  auto queued = runtime.post_blocking([body = std::move(body), reply = std::move(reply)]() mutable {
    finish(run_guarded(body, true), std::move(reply));
  });
  if (!queued) reply(Reply::reject(app_error_serialize(queued.error())));
}

}  // namespace

// Null when nothing was kept. Otherwise the caller gets a function that runs the body and answers
// the call; its errors are worded as a pool task's, wherever it is run.
std::function<void()> RunHere::take_rest() {
  if (!rest_body) return nullptr;
  return [body = std::move(rest_body), reply = std::move(rest_reply)] { finish(run_guarded(body, true), reply); };
}

RunHere::~RunHere() {
  // The outer scope must be back before the leftover work is handed on. Otherwise `run_on_pool`
  // would offer it to this dying scope and the call would be lost. An outer scope with room may
  // now keep it in place of the pool.
  run_here_current = outer;
  // Work nobody took goes to the pool, as it would have without this scope.
  if (rest_body) run_on_pool(std::move(rest_body), std::move(rest_reply));
}

namespace {

// Decodes the call and runs its body where it stands.
void decode_and_run(const CommandSpec& spec, Invocation& inv) {
  // The context points into the invocation, so `inv` has to stay in place until decoding is done.
  CallContext ctx{&inv, ArgDecoder(inv.cmd, inv.args, inv.bytes_payload), inv.app};
  Result<Body> body;
  try {
    // Decoding only builds the body. What it throws is reported as `invalid_args`, apart from the
    // `internal` error for a body that throws.
    body = spec.decode(ctx);
  } catch (const std::exception& ex) {
    body = fail("invalid_args", ex.what());
  } catch (...) {
    body = fail("invalid_args", std::string("the arguments of command ") + inv.cmd + " couldn't be read");
  }
  if (!body) {
    // Failures of this layer reach the page as a bare JSON string.
    inv.reply(Reply::reject_text(body.error()));
    return;
  }
  // The reply is moved out last, after the body has run; the failure path above still needs it.
  finish(run_guarded(*body, spec.runs_on == RunsOn::BlockingPool), std::move(inv.reply));
}

}  // namespace

// For an unknown command this answers false with `inv` not yet moved from, so the caller still has
// the reply to answer with.
bool ipc_invoke_handler(const CommandTable& table, Invocation&& inv) {
  const CommandSpec* spec = table.find(inv.cmd);
  if (!spec) return false;
  ipc_invoke(*spec, std::move(inv));
  return true;
}

void ipc_invoke(const CommandSpec& spec_ref, Invocation&& inv) {
  const CommandSpec* spec = &spec_ref;
  // Sync commands run on the caller's thread and get the whole invocation: reading arguments and
  // replying are up to their own function.
  if (spec->runs_on == RunsOn::Sync) {
    spec->sync(inv);
    return;
  }
  // One hand-over per call: decoding and the body run on the one thread the call is handed to
  // (the blocking pool, or a command-task worker for short checks), and a caller already on the
  // blocking pool (the browser bridge) runs them where it stands.
  auto& runtime = TaskRuntime::global();
  // Inside a `RunHere`, a short check runs on the calling thread, and what it defers is kept by
  // that scope. A blocking-pool command is still queued there, so the scope doesn't make its owner
  // wait for it.
  if (runtime.on_blocking_thread() || (spec->runs_on == RunsOn::CommandTask && run_here_active())) {
    decode_and_run(*spec, inv);
    return;
  }
  // Shared with the job, so a refused job can still be answered here.
  auto shared = std::make_shared<Invocation>(std::move(inv));
  // The job holds a plain pointer to the spec, so the spec's owner must outlive the queued jobs.
  auto job = [spec, shared] { decode_and_run(*spec, *shared); };
  auto queued =
      spec->runs_on == RunsOn::CommandTask ? runtime.spawn(std::move(job)) : runtime.post_blocking(std::move(job));
  if (!queued) shared->reply(Reply::reject(app_error_serialize(queued.error())));
}

}  // namespace orvanta
