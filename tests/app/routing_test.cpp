// Routing of the application commands: names, managed objects, argument decoding in order,
// the rejection texts, where bodies run, and the answers of the parts that aren't built yet.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/commands.h"
#include "channels/args.h"
#include "channels/store.h"
#include "providers/store.h"
#include "sessions/args.h"
#include "sessions/runtime.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "support/page_calls.h"
#include "visibility/args.h"

namespace orvanta {
namespace {

using shell::command_table;

using namespace std::chrono_literals;

struct RoutingTempDir {
  std::filesystem::path path;
  RoutingTempDir() {
    // mkdtemp overwrites the six trailing X characters in place, so the template has to be a
    // writable string and not a literal. The call also creates the directory under the chosen
    // name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvanta-routing-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~RoutingTempDir() {
    // The error_code overload reports a failed removal through ec instead of throwing. An
    // exception leaving a destructor would end the whole test process.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Drops whatever the session runtime emits. The tests here judge a command by its reply alone, so
// events need a receiver but no record.
struct NullSink : EventSink {
  void emit(std::string_view, Json) override {}
};

// What one call led to. handled false comes with no reply; handled true with no reply means the
// wait ran out, a failure that invoke has already recorded.
struct Outcome {
  bool handled = false;
  std::optional<Reply> reply;

  // Needs a reply that is present and holds JSON text, so callers check reply or rejected() first.
  // A Bytes reply carries raw data and isn't meant for this.
  Json json() const { return Json::parse(reply->text); }
  // False when there is no reply at all, so ASSERT_TRUE(out.rejected()) also guards the json()
  // call that usually follows it.
  bool rejected() const { return reply && reply->kind == Reply::Kind::Reject; }
};

// Invokes one command and waits for its reply. The wait limit only keeps a broken call from
// hanging the run.
Outcome invoke(const CommandTable& table, shell::AppHandle* app, const std::string& cmd, Json args,
               bool bytes_payload = false) {
  // The promise is shared between this function and the reply callback. If the wait below gives
  // up, a late reply still finds a live promise to fill. The share held here also matters when the
  // handler drops the callback unanswered: the future then stays pending instead of turning ready
  // with a broken promise error.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  Invocation inv;
  inv.cmd = cmd;
  inv.args = std::move(args);
  inv.bytes_payload = bytes_payload;
  inv.app = app;
  // A promise takes one value. A second reply to the same call would make set_value throw
  // std::future_error inside the callback rather than pass unnoticed.
  inv.reply = [promise](Reply r) { promise->set_value(std::move(r)); };
  Outcome out;
  out.handled = ipc_invoke_handler(table, std::move(inv));
  // When the handler returns false, the answer is left to whoever called it. The wait of zero
  // seconds is a plain poll: a reply that has already arrived would mean the call could be
  // answered twice.
  if (!out.handled) {
    EXPECT_NE(future.wait_for(0s), std::future_status::ready) << cmd << ": an unhandled call must not reply";
    return out;
  }
  // ADD_FAILURE records the failure without leaving the caller, so out goes back with handled true
  // and reply empty. Callers therefore assert on the reply before they read it.
  if (future.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << cmd << ": no reply";
    return out;
  }
  out.reply = future.get();
  return out;
}

// Gives each test two application handles built alike, one with the managed objects the commands
// look up and one without. Tests go through call() for the first and pass bare to invoke() for the
// second.
class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening a terminal for the person is one of the commands called here: never on a real screen.
    unsetenv("DISPLAY");
    // Both display variables are cleared before the handles and stores are made. The change
    // applies to the whole process and stays in force after the test.
    unsetenv("WAYLAND_DISPLAY");
    // The commands that look for agent programs ask the person's login shell for its PATH; a
    // shell of the test's own answers at once, whatever this machine's login files do.
    auto shell = dir.path / "login-shell";
    // A shell is called as "shell FLAGS COMMAND", so $2 is the command text: "login-shell -lc
    // 'echo hi'" ends up running "echo hi" under /bin/sh, with the flags in $1 ignored. The stream
    // is a temporary and closes at the end of this statement, so the script is complete on disk
    // before it can be run.
    std::ofstream(shell) << "#!/bin/sh\nexec /bin/sh -c \"$2\"\n";
    // A file made through ofstream has no execute bit, and without one the script couldn't be
    // started as a shell.
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    // setenv copies the string, so the local path may go out of scope. The last argument replaces
    // a SHELL that is already set. Each SetUp points the variable at the script in its own
    // directory, since the one from the test before is deleted.
    setenv("SHELL", shell.c_str(), 1);
    auto config = std::make_shared<const shell::AppConfig>(shell::app_config_builtin());
    // Both handles get the same configuration and directories. What sets them apart is the managed
    // state added below, so a different answer from bare comes down to that.
    app = std::make_unique<shell::AppHandle>(config, dir.path, dir.path);
    bare = std::make_unique<shell::AppHandle>(config, dir.path, dir.path);
    // The providers file lies in the test's directory, and the secret store is opened under a name
    // of the test's own, apart from the one used for channels below.
    auto providers =
        providers_store_load(dir.path / "providers.json", platform::SecretStore("app.orvanta.providers.routing-test"));
    auto rt = SessionRuntime::create(dir.path, std::make_shared<NullSink>(), providers);
    // The channel store asks the application for its API origin, so app has to exist before this
    // line. Its file of refused channels goes into the test's directory too.
    auto ch = std::make_shared<ChannelTokenStore>(app->api_origin(), dir.path / "channels-refused.json",
                                                  platform::SecretStore("app.orvanta.channels.routing-test"),
                                                  std::make_shared<BackendTransport>());
    // Commands find these two objects through the application state. A command whose object isn't
    // managed is rejected by the name of its field, `rt` for the runtime and `ch` for the channel
    // store, as MissingManagedObjectIsToldBeforeAnyArgument checks.
    app->state().manage(rt);
    app->state().manage(ch);
  }

  // Runs a command against the real table and the fully equipped handle. Setting bytes marks the
  // call as carrying a bytes payload in place of JSON arguments.
  Outcome call(const std::string& cmd, Json args, bool bytes = false) {
    return invoke(command_table(), app.get(), cmd, std::move(args), bytes);
  }

  // Declared before the handles so that it is destroyed after them: members go in reverse order,
  // and the handles were given paths inside this directory.
  RoutingTempDir dir;
  std::unique_ptr<shell::AppHandle> app;   // with both managed objects
  std::unique_ptr<shell::AppHandle> bare;  // with none
};

// ---- The command tables as the page knows them ----

enum class K {
  // A required text. Null counts as a wrong type here and not as a missing value.
  Text,
  // The kinds ending in OrNull may be null or left out, and both read as absent. A present value
  // of another type is still refused.
  TextOrNull,
  Flag,
  FlagOrNull,
  // A whole number that fits u16, from 0 to 65535. 70000 is refused as an invalid value.
  Count,
  // A whole number that fits u64. A negative one is refused, and so is one written as a floating
  // point number, even 2.0.
  Number,
  // An optional position, reported as usize in rejections. Position 0 is a real value and differs
  // from absent.
  IndexOrNull,
  Texts,
  TextsOrNull,
  // Passes whatever JSON it gets to the command, null included, but the key itself must be
  // present.
  AnyJson,
  ProjectInfo,
  Credentials,
  StartAgent,
  Decisions,
  CallRequest,
  ConnRefs,
};

// Decides which checks the decoding test applies: for these kinds null and missing must be
// accepted, for the others a missing key must be rejected. AnyJson isn't listed because it accepts
// null yet requires the key.
bool optional_kind(K k) {
  return k == K::TextOrNull || k == K::FlagOrNull || k == K::IndexOrNull || k == K::TextsOrNull;
}

// Gives a value the decoder must accept for the kind. The switch has no default, so compilers that
// warn about unhandled enumerators can point here when a kind is added.
Json valid_value(K k) {
  switch (k) {
    case K::Text:
    case K::TextOrNull:
      return "x";
    case K::Flag:
    case K::FlagOrNull:
      return true;
    case K::Count:
      return 80;
    case K::Number:
      return 3;
    case K::IndexOrNull:
      // Zero is the value most easily confused with absent, which makes it a better probe than a
      // larger index.
      return 0;
    case K::Texts:
    case K::TextsOrNull:
      // Written as Json::array because inside a brace list a pair that starts with a string is
      // taken for an object member: {"a", "b"} could turn into a member a with the value b.
      return Json::array({"a", "b"});
    case K::AnyJson:
      return Json{{"op", "prompt"}};
    case K::ProjectInfo:
      return Json{{"id", "p1"}, {"name", "Acme"}};
    case K::Credentials:
      // The six members that credentials need, user being a nested record with its own two. The
      // expiry is larger than 32 bits can hold, so a narrower reader would refuse it.
      return Json{{"apiUrl", "http://127.0.0.1:8780"},
                  {"accessToken", "at"},
                  {"refreshToken", "rt"},
                  {"accessExpiresAt", 1700000000000},
                  {"user", {{"id", "u1"}, {"email", "a@b.c"}}},
                  {"sessionId", "cli1"}};
    case K::StartAgent:
      return Json{{"kind", "terminal"}, {"cols", 120}, {"rows", 40}};
    case K::Decisions:
      return Json::array({Json{{"changeId", "c1"}, {"decision", "accept"}, {"sha256", "ab"}}});
    case K::CallRequest:
      return Json{{"method", "POST"}, {"path", "/channels/handoff"}, {"bearer", "tok"}, {"userId", "u1"}};
    case K::ConnRefs:
      // Mixes the two accepted forms of a connection in one list: a bare id, and an object with id
      // and provider.
      return Json::array({"c1", Json{{"id", "c2"}, {"provider", "youtube"}}});
  }
  return nullptr;
}

// A value of the wrong shape for the kind and the reason the decoder gives for it.
std::optional<std::pair<Json, std::string>> wrong_value(K k) {
  // Two wordings recur in the reasons. "invalid type" means the JSON type doesn't fit, such as a
  // string for a number. "invalid value" means a whole number outside the range, such as 70000 for
  // u16 or -1 for u64. A row with the wrong wording would fail even though the call was refused.
  switch (k) {
    case K::Text:
      return std::pair{Json(nullptr), "invalid type: null, expected a string"};
    case K::TextOrNull:
      // Null would be accepted for the optional kinds, so their wrong value has to be a present
      // one of another type.
      return std::pair{Json(5), "invalid type: integer `5`, expected a string"};
    case K::Flag:
      return std::pair{Json("true"), "invalid type: string \"true\", expected a boolean"};
    case K::FlagOrNull:
      return std::pair{Json(1), "invalid type: integer `1`, expected a boolean"};
    case K::Count:
      return std::pair{Json(70000), "invalid value: integer `70000`, expected u16"};
    case K::Number:
      return std::pair{Json(-1), "invalid value: integer `-1`, expected u64"};
    case K::IndexOrNull:
      return std::pair{Json(1.5), "invalid type: floating point `1.5`, expected usize"};
    case K::Texts:
      // The first element is fine and the second is not. The reason speaks of the offending
      // element and gives neither its position nor the list around it.
      return std::pair{Json::array({"a", 1}), "invalid type: integer `1`, expected a string"};
    case K::TextsOrNull:
      return std::pair{Json("a"), "invalid type: string \"a\", expected a sequence"};
    case K::AnyJson:
      return std::nullopt;  // every value fits
    case K::ProjectInfo:
      // Leaving id out would be accepted, because absent project members read as empty. A null
      // that is present is refused, so that is what this uses.
      return std::pair{Json{{"id", nullptr}}, "invalid type: null, expected a string"};
    case K::Credentials:
      // The members are checked in a fixed order, so with apiUrl alone the reason names
      // accessToken, the next one needed.
      return std::pair{Json{{"apiUrl", "x"}}, "missing field `accessToken`"};
    case K::StartAgent:
      return std::pair{Json{{"rows", 70000}}, "invalid value: integer `70000`, expected u16"};
    case K::Decisions:
      // changeId is there, so decision is the first gap. sha256 may be absent and doesn't show up
      // in the reason.
      return std::pair{Json::array({Json{{"changeId", "c1"}}}), "missing field `decision`"};
    case K::CallRequest:
      // The four required members are present, so the extra token is the one thing wrong. This
      // record refuses members it doesn't know, while project info, credentials and decisions
      // ignore them.
      return std::pair{Json{{"method", "POST"}, {"path", "/p"}, {"bearer", "t"}, {"userId", "u"}, {"token", "s"}},
                       "unknown field `token`, expected one of `method`, `path`, `bearer`, `userId`, `needs`, `body`"};
    case K::ConnRefs:
      return std::pair{Json::array({5}),
                       "invalid type: integer `5`, expected a connection id or an object with `id` and `provider`"};
  }
  return std::nullopt;
}

// One expected command: its name, where its body runs, and its arguments. The order of args is
// part of the expectation, because the decoder must report the first failing argument in this
// order.
struct CommandRow {
  const char* name;
  RunsOn runs_on;
  std::vector<std::pair<const char*, K>> args;
};

constexpr auto Pool = RunsOn::BlockingPool;
constexpr auto Task = RunsOn::CommandTask;
constexpr auto Sync = RunsOn::Sync;

// The expected table, written out by hand apart from the real one so that the two can be compared.
// A new command needs a row here, or TableHoldsEveryCommandOnItsThread reports it as unexpected;
// its answers are judged by expect_settled_answer.
const std::vector<CommandRow>& owned_commands() {
  // Built on the first call and kept for the life of the process, so the returned reference and
  // the name pointers inside stay valid.
  static const std::vector<CommandRow> rows = {
      // sessions
      {"sessions_list", Pool, {{"userId", K::Text}, {"projectId", K::Text}}},
      {"session_create",
       Pool,
       {{"userId", K::Text}, {"project", K::ProjectInfo}, {"name", K::Text}, {"apiUrl", K::Text}}},
      {"session_open",
       Pool,
       {{"sessionId", K::Text}, {"userId", K::Text}, {"project", K::ProjectInfo}, {"apiUrl", K::Text}}},
      {"session_get", Task, {{"sessionId", K::Text}}},
      {"session_rename", Pool, {{"sessionId", K::Text}, {"userId", K::Text}, {"name", K::Text}}},
      {"session_details", Pool, {{"sessionId", K::Text}, {"userId", K::Text}}},
      {"session_close", Pool, {{"sessionId", K::Text}}},
      {"session_discard", Pool, {{"sessionId", K::Text}, {"userId", K::Text}}},
      {"sessions_close_all", Pool, {}},
      {"session_reveal", Task, {{"sessionId", K::Text}}},
      {"session_dismiss_resume", Task, {{"sessionId", K::Text}}},
      {"view_saved",
       Pool,
       {{"sessionId", K::Text},
        {"userId", K::Text},
        {"viewId", K::Text},
        {"assetId", K::Text},
        {"title", K::Text},
        {"version", K::Number},
        {"contentId", K::TextOrNull},
        {"item", K::IndexOrNull}}},
      {"sessions_detect", Pool, {{"refresh", K::FlagOrNull}}},
      {"agent_auth_set", Pool, {{"sessionId", K::Text}, {"credentials", K::Credentials}}},
      {"agent_auth_forget", Pool, {{"sessionId", K::Text}, {"backendSessionId", K::Text}}},
      {"agent_auth_leftovers", Pool, {}},
      // agents and terminals
      {"agent_start", Pool, {{"sessionId", K::Text}, {"req", K::StartAgent}}},
      {"agent_stop", Task, {{"sessionId", K::Text}, {"agentId", K::Text}}},
      {"agent_write", Task, {{"sessionId", K::Text}, {"agentId", K::Text}, {"data", K::Text}}},
      {"agent_resize", Task, {{"sessionId", K::Text}, {"agentId", K::Text}, {"cols", K::Count}, {"rows", K::Count}}},
      {"agent_attach", Task, {{"sessionId", K::Text}, {"agentId", K::Text}}},
      {"agent_remove", Task, {{"sessionId", K::Text}, {"agentId", K::Text}}},
      // AI providers
      {"providers_list", Pool, {}},
      {"providers_test",
       Pool,
       {{"kind", K::Text}, {"key", K::TextOrNull}, {"baseUrl", K::TextOrNull}, {"apiStyle", K::TextOrNull}}},
      {"providers_add",
       Pool,
       {{"draft", K::Text}, {"name", K::TextOrNull}, {"roles", K::Texts}, {"models", K::TextsOrNull}}},
      {"providers_discard_draft", Task, {{"draft", K::Text}}},
      {"providers_retest", Pool, {{"id", K::Text}}},
      {"providers_replace", Pool, {{"id", K::Text}, {"key", K::Text}}},
      {"providers_remove", Pool, {{"id", K::Text}}},
      {"providers_set_role",
       Pool,
       {{"role", K::Text}, {"provider", K::TextOrNull}, {"model", K::TextOrNull}, {"shape", K::TextOrNull}}},
      {"providers_signout", Pool, {{"id", K::Text}}},
      {"providers_detect", Pool, {}},
      {"providers_add_codex", Pool, {{"roles", K::Texts}}},
      {"providers_codex_status", Pool, {}},
      {"providers_agent_choices", Pool, {}},
      {"providers_signin_start", Pool, {{"provider", K::Text}}},
      {"providers_signin_input", Task, {{"flow", K::Text}, {"prompt", K::Text}, {"value", K::Text}}},
      {"providers_signin_cancel", Task, {{"flow", K::Text}}},
      {"providers_open_terminal", Task, {}},
      {"visibility_assistants", Pool, {}},
      // own agent chat
      {"agent_send", Pool, {{"sessionId", K::Text}, {"agentId", K::Text}, {"op", K::AnyJson}}},
      {"agent_chat_attach", Pool, {{"sessionId", K::Text}, {"agentId", K::Text}}},
      // session panel
      {"session_studio_open", Pool, {{"sessionId", K::Text}}},
      {"session_studio_close", Pool, {{"sessionId", K::Text}}},
      {"session_studio_status", Pool, {{"sessionId", K::Text}}},
      {"view_file", Task, {{"sessionId", K::Text}, {"viewId", K::Text}, {"item", K::IndexOrNull}}},
      {"view_export", Task, {{"sessionId", K::Text}, {"viewId", K::Text}, {"viewport", K::Text}}},
      {"question_answer", Pool, {{"sessionId", K::Text}, {"viewId", K::Text}, {"answers", K::AnyJson}}},
      {"image_retry", Pool, {{"sessionId", K::Text}, {"viewId", K::Text}}},
      {"image_cancel", Task, {{"sessionId", K::Text}, {"viewId", K::Text}}},
      // skills
      {"skills_config", Pool, {{"userId", K::Text}, {"projectId", K::Text}}},
      {"skills_skill", Pool, {{"projectId", K::Text}, {"origin", K::Text}, {"name", K::Text}}},
      {"skills_set_off", Pool, {{"projectId", K::Text}, {"name", K::Text}, {"off", K::Flag}}},
      {"skills_create",
       Pool,
       {{"projectId", K::Text}, {"scope", K::Text}, {"name", K::Text}, {"description", K::Text}}},
      {"skills_instructions_save",
       Pool,
       {{"projectId", K::Text}, {"scope", K::Text}, {"text", K::Text}, {"base", K::TextOrNull}}},
      {"skills_open_folder", Pool, {{"projectId", K::Text}, {"scope", K::Text}, {"name", K::TextOrNull}}},
      {"skill_proposal_review",
       Pool,
       {{"userId", K::Text}, {"sessionId", K::Text}, {"viewId", K::Text}, {"scope", K::Text}}},
      {"skill_proposal_install",
       Pool,
       {{"userId", K::Text}, {"sessionId", K::Text}, {"viewId", K::Text}, {"scope", K::Text}, {"digest", K::Text}}},
      {"skill_proposal_decline", Pool, {{"userId", K::Text}, {"sessionId", K::Text}, {"viewId", K::Text}}},
      {"skills_export_preview", Pool, {{"projectId", K::Text}, {"scope", K::Text}}},
      {"skills_export",
       Pool,
       {{"projectId", K::Text}, {"scope", K::Text}, {"fileName", K::Text}, {"includeShared", K::FlagOrNull}}},
      {"skills_import_pick", Pool, {}},
      {"skills_import_review", Pool, {{"token", K::Text}, {"projectId", K::Text}, {"scope", K::Text}}},
      {"skills_import_apply", Pool, {{"token", K::Text}, {"projectId", K::Text}, {"scope", K::Text}}},
      // visibility
      {"visibility_config_get", Pool, {{"projectId", K::Text}}},
      {"visibility_config_set",
       Pool,
       {{"projectId", K::Text}, {"automationId", K::TextOrNull}, {"siteFolder", K::TextOrNull}}},
      {"visibility_answers_set",
       Pool,
       {{"projectId", K::Text}, {"answersAutomationId", K::TextOrNull}, {"assistants", K::Texts}}},
      {"visibility_draft", Pool, {{"projectId", K::Text}, {"brand", K::AnyJson}, {"assistantId", K::Text}}},
      {"visibility_ask_bounds", Pool, {{"projectId", K::Text}}},
      {"visibility_asking", Pool, {{"projectId", K::Text}}},
      {"visibility_folder_inspect", Pool, {{"path", K::Text}}},
      {"visibility_state", Pool, {{"projectId", K::Text}}},
      {"visibility_change", Pool, {{"projectId", K::Text}, {"snapshotId", K::Text}, {"changeId", K::Text}}},
      {"visibility_apply",
       Pool,
       {{"projectId", K::Text}, {"snapshotId", K::Text}, {"decisions", K::Decisions}, {"digest", K::Text}}},
      {"visibility_undo", Pool, {{"projectId", K::Text}, {"snapshotId", K::Text}, {"changeId", K::Text}}},
      {"visibility_dismiss", Pool, {{"projectId", K::Text}, {"key", K::Text}}},
      {"visibility_prune_declined", Pool, {{"projectId", K::Text}, {"passing", K::Texts}}},
      {"visibility_account_reply", Sync, {{"reqId", K::Text}, {"status", K::Count}, {"body", K::AnyJson}}},
      // channels
      {"channels_call", Pool, {{"request", K::CallRequest}}},
      {"channels_probe", Pool, {{"userId", K::Text}, {"connections", K::ConnRefs}, {"destinations", K::Texts}}},
      {"channels_forget", Pool, {{"userId", K::Text}, {"connections", K::ConnRefs}, {"destinations", K::Texts}}},
  };
  return rows;
}

// Names that are allowed in the command table but not required there. The table test accepts them
// when they are routed, and the page test accepts a call to them even when they aren't.
const std::set<std::string> kLoopback = {"auth_loopback_start", "auth_loopback_stop"};

// Picks the field name expected in the "state not managed" rejection: `ch` for these commands,
// `rt` for the rest that need state.
bool uses_channel_store(const std::string& name) { return name.starts_with("channels_"); }
// This command answers without a managed object, so it must work on the bare handle too.
bool uses_no_state(const std::string& name) { return name == "providers_open_terminal"; }

Json valid_args(const CommandRow& row) {
  // Starts as an explicit empty object. A default Json is null, and a command without arguments
  // would then be sent null instead of {}.
  Json args = Json::object();
  for (auto& [key, kind] : row.args) args[key] = valid_value(kind);
  return args;
}

// Commands whose bodies are built: a well-formed call answers a value or a command error.
const std::set<std::string> kBuilt = {"sessions_list",
                                      "session_create",
                                      "session_open",
                                      "session_get",
                                      "session_rename",
                                      "session_details",
                                      "session_close",
                                      "session_discard",
                                      "sessions_close_all",
                                      "session_reveal",
                                      "session_dismiss_resume",
                                      "view_saved",
                                      "view_file",
                                      "view_export",
                                      "sessions_detect",
                                      "agent_auth_set",
                                      "agent_auth_forget",
                                      "agent_auth_leftovers",
                                      "agent_stop",
                                      "agent_write",
                                      "agent_resize",
                                      "agent_attach",
                                      "agent_remove",
                                      "agent_start",
                                      "question_answer",
                                      "session_studio_open",
                                      "session_studio_close",
                                      "session_studio_status",
                                      "image_retry",
                                      "image_cancel",
                                      "skills_config",
                                      "skills_skill",
                                      "skills_set_off",
                                      "skills_create",
                                      "skills_instructions_save",
                                      "skills_open_folder",
                                      "skill_proposal_review",
                                      "skill_proposal_install",
                                      "skill_proposal_decline",
                                      "skills_export_preview",
                                      "skills_export",
                                      "skills_import_pick",
                                      "skills_import_review",
                                      "skills_import_apply",
                                      "agent_send",
                                      "agent_chat_attach",
                                      "providers_list",
                                      "providers_test",
                                      "providers_add",
                                      "providers_retest",
                                      "providers_replace",
                                      "providers_remove",
                                      "providers_set_role",
                                      "providers_signout",
                                      "providers_detect",
                                      "providers_open_terminal",
                                      "providers_discard_draft",
                                      "providers_add_codex",
                                      "providers_codex_status",
                                      "providers_agent_choices",
                                      "providers_signin_start",
                                      "providers_signin_input",
                                      "providers_signin_cancel",
                                      "visibility_assistants",
                                      "visibility_dismiss",
                                      "visibility_state",
                                      "visibility_change",
                                      "visibility_prune_declined",
                                      "visibility_config_get",
                                      "visibility_config_set",
                                      "visibility_answers_set",
                                      "visibility_folder_inspect",
                                      "visibility_apply",
                                      "visibility_undo",
                                      "visibility_ask_bounds",
                                      "visibility_asking",
                                      "visibility_draft",
                                      "channels_call",
                                      "channels_probe",
                                      "channels_forget"};

// What a well-formed call answers while the parts behind the commands aren't built.
void expect_settled_answer(const std::string& name, const Outcome& out, const std::string& context) {
  // The ASSERT macros leave this helper only, and the calling test goes on with its next step.
  // context says which variant of the call failed.
  ASSERT_TRUE(out.reply) << context;
  if (kBuilt.contains(name)) {
    // A value is accepted whatever it holds. These tests show that a call got through decoding to
    // its body, not that the body worked out the right result.
    if (out.reply->kind == Reply::Kind::Value) return;
    ASSERT_EQ(out.reply->kind, Reply::Kind::Reject) << context;
    Json v = out.json();
    // This is what tells a body's refusal from a routing failure. A body rejects with an object
    // such as {"code": ..., "message": ...}, while the decoder and the state lookup reject with a
    // bare JSON string, so a well-formed call that was wrongly refused in decoding fails here.
    ASSERT_TRUE(v.is_object()) << context << ": " << out.reply->text;
    // Visibility failures may carry details as a third member.
    EXPECT_TRUE(v.size() == 2u || (v.size() == 3u && v.contains("details"))) << context << ": " << out.reply->text;
    EXPECT_TRUE(v.contains("code") && v.contains("message")) << context << ": " << out.reply->text;
    return;
  }
  if (name == "visibility_account_reply") {
    // Must be the plain JSON value false. A decoding failure would come back as a Reject and fail
    // on the kind.
    EXPECT_EQ(out.reply->kind, Reply::Kind::Value) << context;
    EXPECT_EQ(out.reply->text, "false") << context;
    return;
  }
  if (name == "providers_discard_draft") {
    EXPECT_EQ(out.reply->kind, Reply::Kind::Value) << context;
    EXPECT_EQ(out.reply->text, "null") << context;
    return;
  }
  ASSERT_EQ(out.reply->kind, Reply::Kind::Reject) << context << ": " << out.reply->text;
  // Exactly {"code","message"} in that order, visibility commands included (no details).
  EXPECT_TRUE(out.reply->text.starts_with(R"({"code":"unsupported","message":")"))
      << context << ": " << out.reply->text;
  Json v = out.json();
  ASSERT_TRUE(v.is_object()) << context;
  EXPECT_EQ(v.size(), 2u) << context;
  EXPECT_TRUE(v["message"].get<std::string>().ends_with(" isn’t built into this version of orvanta yet."))
      << context << ": " << out.reply->text;
}

// Spells the rejection as the page gets it. invalid("cols", "agent_resize", "R") gives "invalid
// args `cols` for command `agent_resize`: R". The tests compare whole strings, so the punctuation
// and backquotes count.
std::string invalid(const std::string& key, const std::string& cmd, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + reason;
}
// A missing key goes through the same wrapper, which is why the command's name appears twice: once
// in the frame and once, without backquotes, in the reason.
std::string missing(const std::string& key, const std::string& cmd) {
  return invalid(key, cmd, "command " + cmd + " missing required key " + key);
}

// ---- The table ----

TEST_F(Routing, TableHoldsEveryCommandOnItsThread) {
  const CommandTable& table = command_table();
  std::set<std::string> owned;
  for (auto& row : owned_commands()) {
    // insert().second is false when the name is already in the set, which catches a row copied
    // within the expected list itself.
    EXPECT_TRUE(owned.insert(row.name).second) << "listed twice: " << row.name;
    const CommandSpec* spec = table.find(row.name);
    // Has to be an ASSERT, since the next lines read through spec.
    ASSERT_NE(spec, nullptr) << row.name;
    EXPECT_EQ(spec->runs_on, row.runs_on) << row.name;
    // A synchronous command fills the sync slot of its spec and the others fill decode. An empty
    // slot would leave a listed command with nothing to run.
    EXPECT_TRUE(row.runs_on == Sync ? bool(spec->sync) : bool(spec->decode)) << row.name;
  }

  // Names are the area, then the object and verb, in snake_case: "sessions_list", "agent_start".
  static const std::regex shape("[a-z]+(_[a-z]+)+");
  std::set<std::string> routed;
  std::set<std::string> sync_names;
  for (const auto& name : table.names()) {
    routed.insert(name);
    // Compares in the direction from the real table to the expected list. The loop over owned
    // further down covers the other direction, and together they leave the loopback names as the
    // one permitted difference.
    EXPECT_TRUE(owned.contains(name) || kLoopback.contains(name)) << "unexpected command " << name;
    // regex_match requires the whole name to fit. "sessions" fails for lack of an underscore part,
    // and a digit or capital fails anywhere.
    EXPECT_TRUE(std::regex_match(name, shape)) << name;
    if (table.find(name)->runs_on == Sync) sync_names.insert(name);
  }
  // The set folds repeated names together. Three listed names of which two are equal give a set of
  // 2 against a table size of 3.
  EXPECT_EQ(routed.size(), table.size()) << "a name routed twice";
  for (const auto& name : owned) EXPECT_TRUE(routed.contains(name)) << name;
  std::set<std::string> expected_sync = {"visibility_account_reply"};
  // The loopback commands count as synchronous when they are in the table and are left out of the
  // expectation when they aren't, so the comparison below holds in both cases.
  for (auto& n : kLoopback)
    if (table.find(n)) expected_sync.insert(n);
  EXPECT_EQ(sync_names, expected_sync);
}

TEST_F(Routing, EveryCommandThePageCallsIsRouted) {
  const CommandTable& table = command_table();
  std::size_t commands = 0;
  for (const auto& name : testing::page_invoked_names()) {
    // Plugin calls are handled outside this table, which leaves a name such as "plugin:store|load"
    // unhandled, as the next test shows.
    if (name.starts_with("plugin:")) continue;
    ++commands;
    EXPECT_TRUE(table.find(name) != nullptr || kLoopback.contains(name)) << "the page calls " << name;
  }
  // The scan itself must see the page, or the check above would pass on nothing.
  EXPECT_GT(commands, 0u);
}

TEST_F(Routing, UnknownNamesAreLeftToTheCaller) {
  // Near misses of real names: changed case, one letter less or more, a space at either end, a
  // bare prefix, a hyphen, the empty string. They show that lookup is exact, with no trimming,
  // case folding or prefix match. invoke also checks that none of them gets a reply.
  for (const char* name : {"Sessions_list", "sessions_lisT", "SESSIONS_LIST", "sessions_lis", "sessions_listx",
                           "sessions_list ", " sessions_list", "sessions", "", "session-list", "plugin:store|load",
                           "auth_loopback", "visibility_account_reply_"}) {
    auto out = call(name, Json::object());
    EXPECT_FALSE(out.handled) << "'" << name << "'";
  }
}

// ---- Decoding, command by command ----

TEST_F(Routing, EveryCommandDecodesItsArgumentsInOrder) {
  // Walks the expected rows and breaks one argument at a time, so a new row is covered without a
  // test of its own.
  for (const auto& row : owned_commands()) {
    const std::string name = row.name;
    // Adds the command's name to failures reported inside this loop pass, including those from
    // expect_settled_answer.
    SCOPED_TRACE(name);

    // Well-formed, with a member no argument names: the extra member changes nothing.
    Json args = valid_args(row);
    args["notAnArgument"] = Json::array({1, 2});
    auto out = call(name, args);
    ASSERT_TRUE(out.handled);
    expect_settled_answer(name, out, "valid");

    for (std::size_t i = 0; i < row.args.size(); ++i) {
      auto [key, kind] = row.args[i];
      if (optional_kind(kind)) {
        // Missing and null read the same: absent.
        Json null_args = valid_args(row);
        null_args[key] = nullptr;
        expect_settled_answer(name, call(name, null_args), std::string(key) + " null");
        Json missing_args = valid_args(row);
        missing_args.erase(key);
        expect_settled_answer(name, call(name, missing_args), std::string(key) + " missing");
      } else {
        // Every later argument is missing too: the first failure, in table order, is the one told.
        Json broken = valid_args(row);
        // Removes argument i and those after it, keeping the earlier ones valid. For
        // session_rename with i = 1, sessionId stays while userId and name go, and the rejection
        // must name userId.
        for (std::size_t j = i; j < row.args.size(); ++j) broken.erase(row.args[j].first);
        auto absent = call(name, broken);
        // Without a rejection there is no string to compare, so a failure here ends the test
        // instead of reading an empty reply.
        ASSERT_TRUE(absent.rejected()) << key;
        EXPECT_EQ(absent.json(), missing(key, name)) << key;
      }

      // AnyJson has no wrong value, so that kind gets the missing-key check and skips this one.
      if (auto wrong = wrong_value(kind)) {
        Json bad = valid_args(row);
        bad[key] = wrong->first;
        // Gives the later arguments a wrong shape as well, where their kind can be wrong at all.
        // For agent_resize with i = 2, cols is 70000 and rows is {"x":1}; the answer must speak of
        // 70000. Decoding from the back, or reporting the last failure, would show up here.
        for (std::size_t j = i + 1; j < row.args.size(); ++j) bad[row.args[j].first] = Json::object({{"x", 1}});
        auto refused = call(name, bad);
        ASSERT_TRUE(refused.rejected()) << key;
        EXPECT_EQ(refused.json(), invalid(key, name, wrong->second)) << key;
      }
    }
  }
}

TEST_F(Routing, CommandsWithoutArgumentsTakeAnEmptyObject) {
  for (const auto& row : owned_commands()) {
    if (!row.args.empty()) continue;
    // With no keys to read, {} is a complete call, so the answer must come from the body.
    expect_settled_answer(row.name, call(row.name, Json::object()), row.name);
  }
}

TEST_F(Routing, MissingManagedObjectIsToldBeforeAnyArgument) {
  for (const auto& row : owned_commands()) {
    const std::string name = row.name;
    // With empty arguments on the bare handle, a command that takes required arguments has two
    // things wrong at once. The expected text names the state, which fixes the order: managed
    // objects are looked up before arguments are decoded.
    auto out = invoke(command_table(), bare.get(), name, Json::object());
    ASSERT_TRUE(out.handled) << name;
    ASSERT_TRUE(out.reply) << name;
    if (uses_no_state(name)) {
      expect_settled_answer(name, out, name);
      continue;
    }
    std::string label = uses_channel_store(name) ? "ch" : "rt";
    EXPECT_EQ(out.reply->kind, Reply::Kind::Reject) << name;
    EXPECT_EQ(out.json(), "state not managed for field `" + label + "` on command `" + name + "`");
  }
  // No application handle at all reads the same.
  auto out = invoke(command_table(), nullptr, "sessions_list", Json{{"userId", "u"}, {"projectId", "p"}});
  // The arguments are complete here, so the absent handle is the one reason left for a rejection.
  EXPECT_EQ(out.json(), "state not managed for field `rt` on command `sessions_list`");
}

TEST_F(Routing, BytesPayloadIsRefusedAtTheFirstArgument) {
  struct Case {
    const char* cmd;
    const char* key;
  };
  // One command for each route that could differ: a required text, a command task, an optional
  // argument, a record read by the channel store's commands, and the synchronous command. The
  // optional `refresh` matters most: a bytes payload is refused there too and doesn't read as an
  // absent value.
  for (auto c : {Case{"sessions_list", "userId"}, Case{"view_file", "sessionId"}, Case{"sessions_detect", "refresh"},
                 Case{"channels_call", "request"}, Case{"visibility_account_reply", "reqId"}}) {
    // The empty object is ignored as a source of arguments: the reason is about the payload, not
    // about a missing key.
    auto out = call(c.cmd, Json::object(), true);
    ASSERT_TRUE(out.rejected()) << c.cmd;
    EXPECT_EQ(out.json(), invalid(c.key, c.cmd,
                                  std::string("command ") + c.cmd + " expected a value for key " + c.key +
                                      " but the IPC call used a bytes payload"));
  }
  // Without arguments there is nothing to refuse.
  expect_settled_answer("providers_list", call("providers_list", Json::object(), true), "bytes");
}

TEST_F(Routing, ArgumentRejectionsAsThePageSeesThem) {
  struct Case {
    const char* cmd;
    Json args;
    std::string text;
  };
  // Full texts for single cases, written out so that a mistake in the helpers above can't hide one
  // in the decoder. Keys are case-sensitive, so `userid` leaves `userId` missing. A record may
  // come as an array of its members in order: seven elements are too many for project info with
  // six, and five are too few for credentials. Some calls also lack later arguments, such as
  // `name` in session_create, and these go unmentioned because decoding stops at the first
  // failure.
  const std::vector<Case> cases = {
      {"sessions_list",
       {{"userId", "u"}},
       "invalid args `projectId` for command `sessions_list`: command sessions_list missing required key projectId"},
      {"sessions_list",
       {{"userid", "u"}, {"projectId", "p"}},
       "invalid args `userId` for command `sessions_list`: command sessions_list missing required key userId"},
      {"agent_resize",
       {{"sessionId", "s"}, {"agentId", "a"}, {"cols", 70000}, {"rows", 30}},
       "invalid args `cols` for command `agent_resize`: invalid value: integer `70000`, expected u16"},
      {"agent_resize",
       {{"sessionId", "s"}, {"agentId", "a"}, {"cols", 80}, {"rows", -1}},
       "invalid args `rows` for command `agent_resize`: invalid value: integer `-1`, expected u16"},
      {"agent_resize",
       {{"sessionId", "s"}, {"agentId", "a"}, {"cols", 80.5}, {"rows", 30}},
       "invalid args `cols` for command `agent_resize`: invalid type: floating point `80.5`, expected u16"},
      {"agent_resize",
       {{"sessionId", "s"}, {"agentId", "a"}, {"cols", "80"}, {"rows", 30}},
       "invalid args `cols` for command `agent_resize`: invalid type: string \"80\", expected u16"},
      {"view_saved",
       {{"sessionId", "s"}, {"userId", "u"}, {"viewId", "v"}, {"assetId", "a"}, {"title", "t"}, {"version", 2.0}},
       "invalid args `version` for command `view_saved`: invalid type: floating point `2.0`, expected u64"},
      {"view_file",
       {{"sessionId", "s"}, {"viewId", "v"}, {"item", -2}},
       "invalid args `item` for command `view_file`: invalid value: integer `-2`, expected usize"},
      {"providers_add",
       {{"draft", "d"}, {"roles", Json::array({"text", nullptr})}},
       "invalid args `roles` for command `providers_add`: invalid type: null, expected a string"},
      {"providers_add",
       {{"draft", "d"}, {"roles", Json::object()}},
       "invalid args `roles` for command `providers_add`: invalid type: map, expected a sequence"},
      {"visibility_prune_declined",
       {{"projectId", "p"}, {"passing", nullptr}},
       "invalid args `passing` for command `visibility_prune_declined`: invalid type: null, expected a sequence"},
      {"visibility_draft",
       {{"projectId", "p"}, {"assistantId", "x"}},
       "invalid args `brand` for command `visibility_draft`: command visibility_draft missing required key brand"},
      {"session_create",
       {{"userId", "u"}, {"project", Json::array({"a", "b", "c", "d", "e", "f", "g"})}},
       "invalid args `project` for command `session_create`: invalid length 7, expected fewer elements in array"},
      {"session_open",
       {{"sessionId", "s"}, {"userId", "u"}, {"project", "p1"}},
       "invalid args `project` for command `session_open`: invalid type: string \"p1\", expected struct ProjectInfo"},
      {"agent_auth_set",
       {{"sessionId", "s"}, {"credentials", Json::array({"a", "b", "c", 1, Json::array({"u", "e"})})}},
       "invalid args `credentials` for command `agent_auth_set`: invalid length 5, expected struct Credentials with 6 "
       "elements"},
      {"agent_start",
       {{"sessionId", "s"}, {"req", Json::array()}},
       "invalid args `req` for command `agent_start`: invalid type: sequence, expected struct StartAgent"},
      {"agent_start",
       {{"sessionId", "s"}, {"req", Json{{"kind", "pi"}, {"cols", 65536}}}},
       "invalid args `req` for command `agent_start`: invalid value: integer `65536`, expected u16"},
      {"visibility_apply",
       {{"projectId", "p"},
        {"snapshotId", "s"},
        {"decisions", Json::array({Json{{"changeId", 1}, {"decision", "accept"}}})}},
       "invalid args `decisions` for command `visibility_apply`: invalid type: integer `1`, expected a string"},
      {"channels_call",
       {{"request", Json{{"method", "POST"},
                         {"path", "/p"},
                         {"bearer", "t"},
                         {"userId", "u"},
                         {"needs", Json{{"tokens", Json::array()}}}}}},
       "invalid args `request` for command `channels_call`: unknown field `tokens`, expected `connections` or "
       "`destinations`"},
      {"channels_probe",
       {{"userId", "u"},
        {"connections", Json::array({Json{{"provider", "youtube"}}})},
        {"destinations", Json::array()}},
       "invalid args `connections` for command `channels_probe`: missing field `id`"},
      {"visibility_account_reply",
       {{"reqId", "r"}, {"status", 70000}, {"body", nullptr}},
       "invalid args `status` for command `visibility_account_reply`: invalid value: integer `70000`, expected u16"},
  };
  for (const auto& c : cases) {
    auto out = call(c.cmd, c.args);
    // Several cases share a command, agent_resize alone has four, so the message adds the
    // arguments to tell them apart.
    ASSERT_TRUE(out.rejected()) << c.cmd << " " << c.args.dump();
    // Routing failures reach the page as a JSON string, not an object.
    EXPECT_TRUE(out.json().is_string()) << c.cmd;
    EXPECT_EQ(out.json(), c.text) << c.cmd << " " << c.args.dump();
  }
}

TEST_F(Routing, AcceptedArgumentShapes) {
  struct Case {
    const char* cmd;
    Json args;
  };
  // Calls at the edge of what decoding allows. 18446744073709551615 is the largest u64, and 0 and
  // 65535 are the ends of u16. view_saved leaves out both optional arguments, and several records
  // come in their short or array form.
  const std::vector<Case> cases = {
      // JSON arguments pass null on; missing is refused (above).
      {"visibility_draft", {{"projectId", "p"}, {"brand", nullptr}, {"assistantId", "x"}}},
      {"visibility_account_reply", {{"reqId", "r"}, {"status", 65535}, {"body", nullptr}}},
      {"view_saved",
       {{"sessionId", "s"},
        {"userId", "u"},
        {"viewId", "v"},
        {"assetId", "a"},
        {"title", "t"},
        {"version", 18446744073709551615ull}}},
      {"agent_resize", {{"sessionId", "s"}, {"agentId", "a"}, {"cols", 0}, {"rows", 65535}}},
      {"providers_add", {{"draft", "d"}, {"roles", Json::array()}}},
      // ProjectInfo: the array form, short; absent members read as empty; unknown ones ignored.
      {"session_create",
       {{"userId", "u"}, {"project", Json::array({"p1", "Acme"})}, {"name", "n"}, {"apiUrl", "http://x"}}},
      {"session_create",
       {{"userId", "u"}, {"project", Json::object({{"id", "p1"}, {"color", 3}})}, {"name", "n"}, {"apiUrl", "u"}}},
      {"session_open", {{"sessionId", "s"}, {"userId", "u"}, {"project", Json::array()}, {"apiUrl", "u"}}},
      // Credentials: the array form, the user as an array too.
      {"agent_auth_set",
       {{"sessionId", "s"}, {"credentials", Json::array({"http://x", "a", "r", 0, Json::array({"u", "e"}), "c"})}}},
      // StartAgent: every member may be left out or null.
      {"agent_start", {{"sessionId", "s"}, {"req", Json::object()}}},
      {"agent_start",
       {{"sessionId", "s"},
        {"req", Json{{"kind", nullptr}, {"agentId", "a1"}, {"resume", nullptr}, {"cols", nullptr}, {"other", 1}}}}},
      // Decision: sha256 null or absent; other members ignored.
      {"visibility_apply",
       {{"projectId", "p"},
        {"snapshotId", "s"},
        {"digest", "d"},
        {"decisions", Json::array({Json{{"changeId", "c"}, {"decision", "none"}, {"sha256", nullptr}, {"note", 1}}})}}},
      {"visibility_apply", {{"projectId", "p"}, {"snapshotId", "s"}, {"digest", "d"}, {"decisions", Json::array()}}},
      // CallRequest with needs and body.
      {"channels_call",
       {{"request", Json{{"method", "GET"},
                         {"path", "/p"},
                         {"bearer", "t"},
                         {"userId", "u"},
                         {"needs", Json{{"connections", Json::array({"c"})}}},
                         {"body", Json::array()}}}}},
      {"channels_call",
       {{"request", Json{{"method", "POST"},
                         {"path", "/p"},
                         {"bearer", "t"},
                         {"userId", "u"},
                         {"needs", nullptr},
                         {"body", nullptr}}}}},
      // ConnRef: provider null or absent, unknown members ignored.
      {"channels_forget",
       {{"userId", "u"},
        {"connections", Json::array({Json{{"id", "c"}, {"provider", nullptr}, {"x", 1}}, Json{{"id", "d"}}})},
        {"destinations", Json::array()}}},
  };
  // The ids are made up, so a body may well refuse them with an error object. That passes; a bare
  // string, the mark of a decoding failure, doesn't.
  for (const auto& c : cases)
    expect_settled_answer(c.cmd, call(c.cmd, c.args), std::string(c.cmd) + " " + c.args.dump());
}

TEST_F(Routing, SynchronousCommandRepliesBeforeReturning) {
  // Sends the call by hand because invoke() waits up to a minute and would hide a reply that comes
  // late.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  Invocation inv;
  inv.cmd = "visibility_account_reply";
  inv.args = Json{{"reqId", "0123456789abcdef0123456789abcdef"}, {"status", 200}, {"body", Json{{"ok", true}}}};
  inv.app = app.get();
  inv.reply = [promise](Reply r) { promise->set_value(std::move(r)); };
  ASSERT_TRUE(ipc_invoke_handler(command_table(), std::move(inv)));
  // A poll with no waiting: the reply has to be in place by the time the handler returns. Moving
  // this command to another thread would make the check fail or pass by chance.
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  Reply r = future.get();
  EXPECT_EQ(r.kind, Reply::Kind::Value);
  EXPECT_EQ(r.text, "false");
}

// ---- The record readers in detail ----

TEST(RoutingRecords, ProjectInfo) {
  // Each member holds a different letter, so joining the fields in declaration order gives
  // "pNDAVW" only when each value landed in its own field. The unknown member is null to show that
  // it is skipped without a type check.
  auto p = project_info_read(Json{{"id", "p"},
                                  {"name", "N"},
                                  {"description", "D"},
                                  {"audience", "A"},
                                  {"voice", "V"},
                                  {"website", "W"},
                                  {"extra", nullptr}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id + p->name + p->description + p->audience + p->voice + p->website, "pNDAVW");
  // The array form fills members by position, and a short array leaves the rest empty: three
  // elements set id, name and description, and website stays "".
  auto a = project_info_read(Json::array({"p", "N", "D"}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->description, "D");
  EXPECT_EQ(a->website, "");
  // Absent members read as empty, but null in a known member is a wrong type. The page has to
  // leave a member out, not send null for it.
  EXPECT_EQ(project_info_read(Json{{"website", nullptr}}).error().message, "invalid type: null, expected a string");
  EXPECT_EQ(project_info_read(Json::array({"p", 5})).error().message, "invalid type: integer `5`, expected a string");
  EXPECT_EQ(project_info_read(Json(nullptr)).error().message, "invalid type: null, expected struct ProjectInfo");
}

TEST(RoutingRecords, Credentials) {
  // A complete record that the cases below damage one member at a time. It carries an unknown
  // member at the top and one inside user, and both are ignored.
  Json full = {{"apiUrl", "https://api"},
               {"accessToken", "a"},
               {"refreshToken", "r"},
               {"accessExpiresAt", 42},
               {"user", {{"id", "u"}, {"email", "e"}, {"name", "ignored"}}},
               {"sessionId", "c"},
               {"more", 1}};
  auto c = credentials_read(full);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->api_url, "https://api");
  EXPECT_EQ(c->access_expires_at, 42u);
  EXPECT_EQ(c->user.email, "e");
  EXPECT_EQ(c->session_id, "c");

  struct Case {
    const char* member;
    Json value;  // null: left out
    std::string reason;
  };
  // The nested user reports its own failures without naming the outer record: one element is too
  // few for its two members, three are too many. A number in quotes isn't converted, so "1" is
  // refused for the expiry.
  for (const auto& k :
       {Case{"sessionId", nullptr, "missing field `sessionId`"},
        Case{"accessExpiresAt", -1, "invalid value: integer `-1`, expected u64"},
        Case{"accessExpiresAt", 1.5, "invalid type: floating point `1.5`, expected u64"},
        Case{"accessExpiresAt", "1", "invalid type: string \"1\", expected u64"},
        Case{"user", Json{{"id", "u"}}, "missing field `email`"},
        Case{"user", Json::array({"u"}), "invalid length 1, expected struct User with 2 elements"},
        Case{"user", Json::array({"u", "e", "x"}), "invalid length 3, expected fewer elements in array"},
        Case{"refreshToken", Json::array(), "invalid type: sequence, expected a string"}}) {
    // Each case starts from a new copy, so one damaged member can't hide behind another.
    Json v = full;
    if (k.value.is_null())
      v.erase(k.member);
    else
      v[k.member] = k.value;
    EXPECT_EQ(credentials_read(v).error().message, k.reason) << k.member;
  }
  // A present null is a wrong type, not a missing member.
  Json with_null = full;
  with_null["accessToken"] = nullptr;
  EXPECT_EQ(credentials_read(with_null).error().message, "invalid type: null, expected a string");
  // Six members are expected, so the seventh element is the fault. The first six are well-formed,
  // which keeps an earlier type failure from being reported instead.
  EXPECT_EQ(credentials_read(Json::array({"a", "b", "c", 1, Json::array({"u", "e"}), "s", "x"})).error().message,
            "invalid length 7, expected fewer elements in array");
}

TEST(RoutingRecords, StartAgentDefaults) {
  // An empty request is a complete one. The optional members stay unset, and the terminal size
  // falls back to 100 columns by 30 rows.
  auto r = start_agent_read(Json::object());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->kind);
  EXPECT_FALSE(r->agent_id);
  EXPECT_FALSE(r->resume);
  EXPECT_FALSE(r->prompt);
  EXPECT_EQ(r->cols, 100);
  EXPECT_EQ(r->rows, 30);
  // A given size replaces its default and null does not: cols becomes 1 while rows stays at 30.
  auto s =
      start_agent_read(Json{{"kind", "claude"}, {"resume", true}, {"prompt", "go"}, {"cols", 1}, {"rows", nullptr}});
  ASSERT_TRUE(s);
  EXPECT_EQ(*s->kind, "claude");
  EXPECT_TRUE(s->resume);
  EXPECT_EQ(s->cols, 1);
  EXPECT_EQ(s->rows, 30);
  // A size of 0 is a size like any other: the start raises it to the smallest terminal.
  EXPECT_EQ(start_agent_read(Json{{"rows", 0}})->rows, 0);
  EXPECT_EQ(start_agent_read(Json{{"resume", "yes"}}).error().message,
            "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(start_agent_read(Json{{"agentId", 7}}).error().message, "invalid type: integer `7`, expected a string");
}

TEST(RoutingRecords, DecisionAndChannelRecords) {
  auto d = decision_read(Json{{"changeId", "c"}, {"decision", "decline"}, {"sha256", "ff"}});
  ASSERT_TRUE(d);
  EXPECT_EQ(*d->sha256, "ff");
  // Members are required in record order, so with decision alone the gap reported is changeId.
  EXPECT_EQ(decision_read(Json{{"decision", "accept"}}).error().message, "missing field `changeId`");
  // sha256 may be absent or null, but a value that is present must be text.
  EXPECT_EQ(decision_read(Json{{"changeId", "c"}, {"decision", "accept"}, {"sha256", 1}}).error().message,
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(decision_read(Json("c")).error().message, "invalid type: string \"c\", expected struct Decision");

  auto r = call_request_read(Json{{"method", "POST"},
                                  {"path", "/p"},
                                  {"bearer", "b"},
                                  {"userId", "u"},
                                  {"needs", Json{{"destinations", Json::array({"d1"})}}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->user_id, "u");
  // Naming one list in needs leaves the other empty and isn't a failure.
  EXPECT_TRUE(r->needs.connections.empty());
  EXPECT_EQ(r->needs.destinations, std::vector<std::string>{"d1"});
  // No body was given, and the reader fills in an empty object rather than null.
  EXPECT_EQ(r->body, Json::object());
  EXPECT_EQ(call_request_read(Json{{"method", "POST"}, {"path", "/p"}, {"userId", "u"}}).error().message,
            "missing field `bearer`");
  // Null for needs as a whole is accepted in AcceptedArgumentShapes, but null for a list inside it
  // is refused. Leaving the list out is how to say there is nothing.
  EXPECT_EQ(call_request_read(Json{{"method", "POST"},
                                   {"path", "/p"},
                                   {"bearer", "b"},
                                   {"userId", "u"},
                                   {"needs", Json{{"connections", nullptr}}}})
                .error()
                .message,
            "invalid type: null, expected a sequence");

  // A bare string is taken as the id, with no provider known.
  auto plain = conn_ref_read(Json("c1"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->id, "c1");
  EXPECT_FALSE(plain->provider);
  auto obj = conn_ref_read(Json{{"id", "c2"}, {"provider", "youtube"}});
  ASSERT_TRUE(obj);
  EXPECT_EQ(*obj->provider, "youtube");
  EXPECT_EQ(conn_ref_read(Json{{"id", "c"}, {"provider", 3}}).error().message,
            "invalid type: integer `3`, expected a string");
  // A connection has two forms, a string or an object. It has no array form, unlike project info
  // and credentials.
  EXPECT_FALSE(conn_ref_read(Json(nullptr)));
  EXPECT_FALSE(conn_ref_read(Json::array({"c"})));
}

// ---- Where bodies run, and bodies that die ----

TEST(RoutingPool, DyingBlockingBodyAnswersInternalWhileOthersFinish) {
  // Several blocking calls wait on a gate that opens only after the dying one has answered, so
  // they are in flight while it dies.
  auto gate = std::make_shared<std::promise<void>>();
  // A shared future can be copied into each waiting body and released for all of them by one
  // set_value. A plain future is move-only and would serve a single body.
  std::shared_future<void> open = gate->get_future().share();
  CommandTable table;
  // The table here is the test's own, so bodies can be written to fail on purpose. command() takes
  // the name, the place to run, the body and then one decoder for each body parameter, in the same
  // order.
  table.add(command(
      "routing_dies", RunsOn::BlockingPool,
      [](std::string why) -> Result<CommandOutput> { throw std::runtime_error(why); }, arg::text("why")));
  table.add(command(
      "routing_waits", RunsOn::BlockingPool,
      [open](std::uint16_t n) -> Result<CommandOutput> {
        // Holds a pool thread until the gate opens. The pool must be able to run five bodies at
        // once, four here and the dying one; with less room the dying call would stay queued and
        // invoke() would give up after its wait.
        open.wait();
        return Json{{"n", n}};
      },
      arg::count("n")));

  std::vector<std::future<Reply>> waiting;
  for (int i = 0; i < 4; ++i) {
    auto p = std::make_shared<std::promise<Reply>>();
    waiting.push_back(p->get_future());
    // These calls can't go through invoke(), which would block on the first until the gate opened.
    // The initializer follows the member order: name, arguments, bytes flag, reply, application.
    Invocation inv{"routing_waits", Json{{"n", i}}, false, [p](Reply r) { p->set_value(std::move(r)); }, nullptr};
    ASSERT_TRUE(ipc_invoke_handler(table, std::move(inv)));
  }
  auto died = invoke(table, nullptr, "routing_dies", Json{{"why", "disk \"gone\"\n"}});
  // Opened before the assertions on the dead call. If one of them ended the test first, the four
  // bodies would keep waiting on a gate that nobody opens.
  gate->set_value();

  ASSERT_TRUE(died.rejected());
  Json err = died.json();
  EXPECT_EQ(err["code"], "internal");
  std::string message = err["message"];
  // Only the start and the end of the message are fixed; what stands between them is left open.
  EXPECT_TRUE(message.starts_with("task ")) << message;
  // The exception's text is quoted and escaped inside the message: a quotation mark becomes \" and
  // the line break becomes the two characters \n, so the message stays on one line.
  EXPECT_TRUE(message.ends_with(" panicked with message \"disk \\\"gone\\\"\\n\"")) << message;

  for (int i = 0; i < 4; ++i) {
    // Checked before get(), which would otherwise block without limit on a body that doesn't
    // finish.
    ASSERT_EQ(waiting[i].wait_for(60s), std::future_status::ready) << i;
    Reply r = waiting[i].get();
    EXPECT_EQ(r.kind, Reply::Kind::Value);
    // Each reply must carry the number sent with its own call, which shows that answers aren't
    // swapped between calls running side by side.
    EXPECT_EQ(Json::parse(r.text), (Json{{"n", i}}));
  }
}

TEST(RoutingPool, DeferredWorkRunsAfterTheChecks) {
  CommandTable table;
  // Shared with the closures, so the ids outlive the bodies that write them. Each id is written
  // before the reply is sent, and the test reads it after receiving that reply, so the promise
  // orders the two threads.
  auto pool_thread = std::make_shared<std::thread::id>();
  auto task_thread = std::make_shared<std::thread::id>();
  table.add(command(
      "routing_file", RunsOn::CommandTask,
      [pool_thread, task_thread](std::optional<std::uint64_t> item) -> Result<CommandOutput> {
        *task_thread = std::this_thread::get_id();
        // The check runs on the command task and refuses at once. Item 9 is above 3, so the call
        // ends here and no deferred work is made.
        if (item && *item > 3) return std::unexpected(app_error_new("usage", "No such image."));
        // Returns the slow part as work to be run later on another thread, whose result becomes
        // the command's reply.
        return defer([pool_thread, item]() -> Result<CommandOutput> {
          *pool_thread = std::this_thread::get_id();
          // An empty optional isn't equal to 0. A call without item goes on to the bytes below,
          // while item 0 throws from inside the deferred work.
          if (item == 0) throw std::runtime_error("unreadable");
          // The length is given because the data holds a zero byte. Built from the literal alone,
          // the string would stop at that byte and have 4 bytes instead of 5.
          return Bytes{std::string("\x89PNG\0", 5)};
        });
      },
      arg::index_or_null("item")));

  auto bytes = invoke(table, nullptr, "routing_file", Json::object());
  ASSERT_TRUE(bytes.reply);
  // Raw data is answered under its own kind, with the bytes unchanged in text. The comparison
  // below covers the zero byte too, so a reply cut off there would fail.
  EXPECT_EQ(bytes.reply->kind, Reply::Kind::Bytes);
  EXPECT_EQ(bytes.reply->text, std::string("\x89PNG\0", 5));
  // Shows that the deferred part left the command task's thread, so reading a file doesn't hold up
  // other commands there.
  EXPECT_NE(*pool_thread, *task_thread);

  auto refused = invoke(table, nullptr, "routing_file", Json{{"item", 9}});
  // Compared as raw text and not as parsed JSON, which also fixes the order: code first, then
  // message.
  EXPECT_EQ(refused.reply->text, R"({"code":"usage","message":"No such image."})");

  auto died = invoke(table, nullptr, "routing_file", Json{{"item", 0}});
  ASSERT_TRUE(died.rejected());
  // An exception in deferred work is answered like one in a body that runs on the blocking pool
  // from the start, with the code internal and a message beginning with "task ".
  EXPECT_EQ(died.json()["code"], "internal");
  EXPECT_TRUE(died.json()["message"].get<std::string>().starts_with("task "));
}

TEST(RoutingPool, CommandTaskBodyThatThrowsStillAnswers) {
  CommandTable table;
  table.add(command(
      "routing_throws", RunsOn::CommandTask,
      [](bool plain) -> Result<CommandOutput> {
        // An int isn't derived from std::exception, so a handler that catches that type alone
        // would let it through. The loop below runs both kinds of throw.
        if (plain) throw 42;
        throw std::runtime_error("out of memory");
      },
      arg::flag("plain")));
  for (bool plain : {false, true}) {
    auto out = invoke(table, nullptr, "routing_throws", Json{{"plain", plain}});
    ASSERT_TRUE(out.rejected()) << plain;
    EXPECT_EQ(out.json()["code"], "internal") << plain;
    // The wording isn't fixed here, because a thrown int has no text to pass on. The page must
    // still get something it can show.
    EXPECT_FALSE(out.json()["message"].get<std::string>().empty()) << plain;
  }
}

}  // namespace
}  // namespace orvanta
