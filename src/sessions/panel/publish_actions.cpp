/*
 * Runs one publishing tool call of an agent by turning its JSON arguments into a command line for
 * the orvanta client and the client's JSON answer into a panel reply. publish_action_run prepares
 * the program, its environment and a token for this one run, then publish_actions picks the
 * action. The action checks its arguments, runs the client through the shared context and words
 * the result. Steps that create something pass ids derived from session, agent, call and step, so
 * a repeat of the same call sends the same ids. A refused client run ends the action with the
 * backend's code and status where it gave them.
 */
#include "sessions/panel/publish_actions.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/json_read.h"
#include "base/text.h"
#include "base/uuid.h"
#include "platform/process.h"
#include "sessions/agents/agent_env.h"
#include "sessions/agents/detect.h"
#include "sessions/chat_link.h"
#include "sessions/panel/channel_credentials.h"
#include "sessions/panel/tool_actions.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// Fixed for good: a changed namespace would give a retried call new ids, and the backend would
// make its records twice.
constexpr std::string_view kMutationNamespace = "c9128210-2f4a-4d0c-adb8-42dc2c3a210c";

// The usage messages below spell out 20 and 10 themselves, so a changed limit needs its message
// changed too.
constexpr std::size_t kMaxLabels = 20;
constexpr std::size_t kMaxMedia = 10;
constexpr std::size_t kNoteChars = 500;

PanelReply usage(std::string message, Json details = nullptr) {
  return panel_error_reply("usage", std::move(message), 400, std::move(details));
}

PanelReply internal_reply(const AppError& e) { return panel_error_reply("internal", e.message, 500); }

std::string trimmed_text(const Json& args, std::string_view key) {
  const std::string* text = json_text_member(args, key);
  return text ? std::string(trim_white_space(*text)) : std::string();
}

// An absent member and an explicit null look alike to the callers. Both come out as null, which
// json_text_items and the cli_opt functions take as nothing given.
Json member_or_null(const Json& object, std::string_view key) {
  const Json* m = json_member(object, key);
  return m ? *m : Json(nullptr);
}

// The `id` of the client's data when it is a text, else null.
Json data_id(const Json& data) {
  const std::string* id = json_text_member(data, "id");
  return id ? Json(*id) : Json(nullptr);
}

// The action's project: the `project` argument when it is a text that isn't empty, else the
// session's own.
std::string action_project(const OpenSession& session, const Json& args) {
  const std::string* given = json_text_member(args, "project");
  if (given && !given->empty()) return *given;
  return session_project_id(session);
}

// The system's words from a start failure of `program`.
std::string start_failure_text(const AppError& e, const fs::path& program) {
  // The caller puts its own words in front, so the prefix is cut to avoid saying twice that the
  // program didn't start. A message with any other beginning passes whole.
  const std::string prefix = program.string() + " can’t be started: ";
  if (e.message.starts_with(prefix)) return e.message.substr(prefix.size());
  return e.message;
}

// The last line that reads as one JSON value: the client may log before it answers.
std::optional<Json> last_json_line(std::string_view out) {
  std::size_t end = out.size();
  while (true) {
    // The search walks back from the end, one line per turn. For "log", a newline, an object and a
    // last newline, the first turn sees an empty line, the second reads the object, and "log" is
    // never looked at. At end 0 the subtraction would wrap and the search would start over from
    // the back, hence the test.
    std::size_t start = end == 0 ? std::string_view::npos : out.rfind('\n', end - 1);
    std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = out.substr(from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty())
      if (auto value = json_read_strict(line)) return std::move(*value);
    if (start == std::string_view::npos) return std::nullopt;
    end = start;
  }
}

// True sends every destination of a publish to the person's review. A session whose runtime or
// chat link is gone answers true as well.
bool tainted(const OpenSession& session, const std::string& agent_id) {
  auto rt = session.runtime.lock();
  auto chat = rt ? rt->chat_link() : nullptr;
  // A policy that can't say counts as having read the web.
  return !chat || chat->agent_taint_counts(session, agent_id);
}

// Holds references to everything but the call id, so it mustn't outlive the publish_actions call
// that builds it.
struct ActionContext {
  const OpenSession& session;
  const std::string& agent_id;
  const CliRunSetup& setup;
  std::string call_id;
  const Json& args;

  Result<std::string> mutation(std::string_view kind) const { return mutation_id(session.id, agent_id, call_id, kind); }
  CliRun run(const std::vector<std::string>& argv) const { return cli_run_with_timeout(setup, argv); }
};

// Uploads the files one by one, then creates the draft that names them. The title, type and list
// sizes are checked before the first run of the client, so a refusal for one of those leaves
// nothing behind.
PanelReply save_action(const ActionContext& c) {
  const std::string title = trimmed_text(c.args, "title");
  if (title.empty()) return usage("Give the draft a title.");
  const std::string type = trimmed_text(c.args, "type");
  if (!type.empty() && type != "post" && type != "short_video" && type != "video")
    return usage("Unknown type “" + type + "”. Use post, short_video or video, or leave it out.");
  const auto labels = json_text_items(member_or_null(c.args, "labels"));
  if (labels.size() > kMaxLabels) return usage("Give at most 20 labels.");
  const auto media = json_text_items(member_or_null(c.args, "media"));
  if (media.size() > kMaxMedia) return usage("Save at most 10 files with one draft.");
  const std::string project = action_project(c.session, c.args);

  std::vector<std::string> media_ids;
  for (std::size_t n = 0; n < media.size(); ++n) {
    // Both tests are needed: the path has to resolve inside the session's folder and be a regular
    // file. With the error code given, a missing file reads as false and doesn't throw. Each file
    // is checked just before its own upload, so a bad third file is refused after two uploads, and
    // no draft is made.
    ResolvedPath file = session_path_resolve(c.session.dir, media[n]);
    std::error_code ec;
    if (!file.inside || !fs::is_regular_file(file.path, ec))
      return usage(media[n] + ": save files from this session’s folder.", Json{{"file", media[n]}});
    // The id hangs on the file's place in the list, not on its name or content: the first file's
    // step is "save/media/0", the second's "save/media/1". A repeat of the call has to keep the
    // order for each file to get its old id.
    auto id = c.mutation("save/media/" + std::to_string(n));
    if (!id) return internal_reply(id.error());
    CliRun up = c.run({"media", "upload", file.path.string(), "--project", project, "--media-id", *id});
    if (!up.ok) return backend_refusal_reply(up.value);
    media_ids.push_back(std::move(*id));
  }

  auto id = c.mutation("save");
  if (!id) return internal_reply(id.error());
  std::vector<std::string> argv = {"content", "create", "--project", project, "--title", title};
  cli_opt_text(argv, "body", member_or_null(c.args, "body"));
  cli_opt_text(argv, "public-title", member_or_null(c.args, "publicTitle"));
  // An empty type is dropped by cli_opt_text, so the option isn't passed at all when the agent
  // leaves the type out.
  cli_opt_text(argv, "type", Json(type));
  for (const auto& m : media_ids) {
    argv.push_back("--media");
    argv.push_back(m);
  }
  cli_opt_list(argv, "label", labels);
  argv.push_back("--mutation-id");
  argv.push_back(*id);
  CliRun made = c.run(argv);
  if (!made.ok) return backend_refusal_reply(made.value);

  const std::string* made_id = json_text_member(made.value, "id");
  const std::string content_id = made_id ? *made_id : std::string();
  Json data = Json::object();
  data["content"] = Json{
      {"id", content_id}, {"title", title}, {"projectId", project}, {"labels", member_or_null(made.value, "labels")}};
  data["saved"] = Json{{"contentId", content_id}, {"title", title}};
  data["message"] = "Saved “" + title + "” as a draft in Content (content " + content_id +
                    "). Publishing is a separate step: publication_request, or publish for accounts opened to agents.";
  return panel_ok_reply(std::move(data));
}

// Adds and removes labels in one run of the client. The labels in the answer and its message come
// from the backend's record after the change, not from the two argument lists.
PanelReply label_action(const ActionContext& c) {
  const std::string content_id = trimmed_text(c.args, "contentId");
  if (content_id.empty()) return usage("Name the saved content (contentId).");
  const auto add = json_text_items(member_or_null(c.args, "add"));
  const auto remove = json_text_items(member_or_null(c.args, "remove"));
  if (add.empty() && remove.empty()) return usage("Give labels to add or remove (add, remove).");
  // The limit holds for each list on its own: 20 to add together with 20 to remove is accepted.
  if (add.size() > kMaxLabels || remove.size() > kMaxLabels) return usage("Give at most 20 labels at a time.");

  std::vector<std::string> argv = {"content", "label", content_id};
  cli_opt_list(argv, "add", add);
  cli_opt_list(argv, "remove", remove);
  CliRun done = c.run(argv);
  if (!done.ok) return backend_refusal_reply(done.value);

  const Json* revision = json_member(done.value, "currentRevision");
  Json content = Json{{"id", member_or_null(done.value, "id")},
                      {"title", revision ? member_or_null(*revision, "internalTitle") : Json(nullptr)},
                      {"labels", member_or_null(done.value, "labels")}};
  std::string joined;
  for (const auto& l : json_text_items(member_or_null(done.value, "labels"))) {
    if (!joined.empty()) joined += ", ";
    joined += l;
  }
  if (joined.empty()) joined = "none";
  Json data = Json::object();
  data["content"] = std::move(content);
  data["message"] = "Labels on content " + content_id + ": " + joined + ".";
  return panel_ok_reply(std::move(data));
}

PanelReply labels_action(const ActionContext& c) {
  std::vector<std::string> argv = {"content", "labels", "--project", action_project(c.session, c.args)};
  if (auto refused = content_status_filter(argv, c.args)) return *refused;
  CliRun done = c.run(argv);
  if (!done.ok) return backend_refusal_reply(done.value);
  // An answer that isn't a list gets the same sentence as an empty one.
  const bool some = done.value.is_array() && !done.value.empty();
  Json data = Json::object();
  data["message"] =
      some ? std::to_string(done.value.size()) + " labels in this project. Reuse one before making a near-duplicate."
           : std::string("This project has no labels yet.");
  // The message has to be built before this move, because it counts the labels in done.value.
  data["labels"] = std::move(done.value);
  return panel_ok_reply(std::move(data));
}

PanelReply content_list_action(const ActionContext& c) {
  const auto labels = json_text_items(member_or_null(c.args, "labels"));
  if (labels.size() > kMaxLabels) return usage("Filter by at most 20 labels.");
  std::uint64_t limit = 25;
  // A number out of range is pulled to the nearest bound, not refused: 0 becomes 1 and 500 becomes
  // 100. Anything that doesn't read as a whole number leaves the 25.
  if (auto given = json_whole_number(member_or_null(c.args, "limit")))
    limit = std::clamp<std::uint64_t>(*given, 1, 100);

  std::vector<std::string> argv = {"content", "list", "--project", action_project(c.session, c.args)};
  cli_opt_list(argv, "label", labels);
  cli_opt_text(argv, "search", member_or_null(c.args, "search"));
  if (auto refused = content_status_filter(argv, c.args)) return *refused;
  argv.push_back("--limit");
  argv.push_back(std::to_string(limit));
  CliRun done = c.run(argv);
  if (!done.ok) return backend_refusal_reply(done.value);

  Json items = content_item_summary(done.value);
  const std::size_t n = items.size();
  Json data = Json::object();
  data["items"] = std::move(items);
  // A full page is the only sign that more may exist. With the limit at 25, 25 items add the hint
  // and 24 don't; exactly 25 in the project add it too.
  data["message"] = std::to_string(n) + " pieces of content." +
                    (n == limit ? " There may be more: narrow it with labels or search." : "");
  return panel_ok_reply(std::move(data));
}

// One element of the reply's "published" list for a post that waits for the person. Direct posts
// have the mode "direct" and a jobId in place of the requestId. The reason is set when an agent
// asked to publish and got a review instead.
Json request_entry(const Json& content_id, const Json& request_id, const std::vector<std::string>& ids,
                   std::optional<std::string_view> reason) {
  Json entry = Json{{"mode", "request"}, {"contentId", content_id}, {"requestId", request_id}, {"destinationIds", ids}};
  if (reason) entry["reason"] = std::string(*reason);
  return entry;
}

PanelReply publication_request_action(const ActionContext& c) {
  auto ids = publication_target_check(c.args);
  if (!ids) return ids.error();
  auto argv =
      publish_request_args(c.session.id, c.agent_id, c.call_id, c.args, *ids, "publication_request", std::nullopt);
  if (!argv) return internal_reply(argv.error());
  CliRun done = c.run(*argv);
  if (!done.ok) return backend_refusal_reply(done.value);

  Json data = Json::object();
  // The request's id is copied out here, before the next statement moves the whole answer into the
  // reply.
  data["published"] = Json::array({request_entry(c.args["contentId"], data_id(done.value), *ids, std::nullopt)});
  data["request"] = std::move(done.value);
  data["message"] = "Asked the person to review and publish it. Nothing is posted until they approve it in orvanta.";
  return panel_ok_reply(std::move(data));
}

// The destination record of one element of the client's destination list.
const Json& destination_record(const Json& element) {
  // Takes both {"destination": {"id": "d1"}} and a bare {"id": "d1"}. The result refers into the
  // element, so the list has to stay alive while it is used.
  const Json* inner = json_member(element, "destination");
  return inner && inner->is_object() ? *inner : element;
}

// Splits the destinations into those the person must review and those an agent may post to, then
// makes at most one request for the first and one send for the second. Given a YouTube account and
// an open one, the reply lists a "request" entry and a "direct" entry. The request goes first, so
// a later failure of the send has to report it.
PanelReply publish_action(const ActionContext& c) {
  auto ids = publication_target_check(c.args);
  if (!ids) return ids.error();
  const Json content_id = c.args["contentId"];

  std::vector<std::string> review, direct;
  const bool taint = tainted(c.session, c.agent_id);
  if (taint) {
    // Nothing can be posted directly from here on, so the destination list isn't fetched and the
    // ids go into the request as given.
    review = *ids;
  } else {
    CliRun found = c.run({"channels", "destinations", "--limit", "100"});
    if (!found.ok) return backend_refusal_reply(found.value);
    const Json list = found.value.is_array() ? found.value : Json::array();
    // Every id is looked up before anything is requested or sent, so one unknown id refuses the
    // whole call with no post made for the others.
    for (const auto& id : *ids) {
      const Json* match = nullptr;
      for (const auto& element : list) {
        const std::string* its = json_text_member(destination_record(element), "id");
        if (its && *its == id) {
          match = &destination_record(element);
          break;
        }
      }
      if (!match)
        return panel_error_reply("not_found", "No destination " + id + " among the person’s accounts.", 404,
                                 Json{{"destinationId", id}});
      const Json* open = json_member(*match, "agentPublishingAvailable");
      const std::string provider = json_text(*match, "provider");
      // Only an explicit false closes an account; a missing or non-boolean flag leaves it open.
      // The two named providers are closed whatever their flag says.
      bool closed = (open && open->is_boolean() && !open->get<bool>()) || provider == "tiktok" || provider == "youtube";
      (closed ? review : direct).push_back(id);
    }
  }

  Json published = Json::array();
  std::vector<std::string> sentences;
  if (!review.empty()) {
    const std::string_view reason = taint ? "taint" : "platform";
    const std::string_view prefix = taint ? "Asked instead of posting: this conversation read the web."
                                          : "This platform needs your review for every post.";
    // This step's kind differs from the "publish" of the direct send, so the two halves of one
    // call get different mutation ids. It also differs from the kind publication_request uses.
    auto argv = publish_request_args(c.session.id, c.agent_id, c.call_id, c.args, review, "publish/request", prefix);
    if (!argv) return internal_reply(argv.error());
    CliRun asked = c.run(*argv);
    if (!asked.ok) return backend_refusal_reply(asked.value);
    published.push_back(request_entry(content_id, data_id(asked.value), review, reason));
    sentences.push_back(taint ? "This conversation read the web, so the desktop asked the person to review it instead "
                                "of posting. Nothing is posted until they approve it."
                              : "TikTok and YouTube need the person’s review for every post, so the desktop asked "
                                "them to review it. Nothing is posted until they approve it.");
  }

  if (!direct.empty()) {
    const Json* settings = json_member(c.args, "settings");
    // Settings are needed for direct posts alone, so a call whose destinations all go to review
    // passes without them. A text goes to the client as it stands, an object as its JSON text.
    if (!settings || !(settings->is_string() || settings->is_object())) {
      // A request made just before is no less made: the agent learns of it with the refusal.
      Json details = published.empty() ? Json(nullptr) : Json{{"cause", nullptr}, {"published", published}};
      return usage("Give the post settings (settings) for accounts opened to agents.", std::move(details));
    }
    auto id = c.mutation("publish");
    if (!id) return internal_reply(id.error());
    std::vector<std::string> argv = {"publish", "send", "--content", content_id.get<std::string>()};
    for (const auto& d : direct) {
      argv.push_back("--destination");
      argv.push_back(d);
    }
    argv.push_back("--settings");
    argv.push_back(settings->is_string() ? settings->get<std::string>() : settings->dump());
    cli_opt_text(argv, "variant", member_or_null(c.args, "variant"));
    cli_opt_text(argv, "at", member_or_null(c.args, "at"));
    cli_opt_text(argv, "tz", member_or_null(c.args, "timeZone"));
    argv.push_back("--mutation-id");
    argv.push_back(*id);
    CliRun sent = c.run(argv);
    if (!sent.ok) {
      // With no request made, the backend's refusal goes out unchanged. Otherwise its code,
      // message and status stay, but its details move under "cause" to make room for the list of
      // what was already requested.
      if (published.empty()) return backend_refusal_reply(sent.value);
      // A refusal that isn't an object starts from an empty one, which backend_refusal_reply turns
      // into "internal" with its fallback message and status 502.
      Json error = sent.value.is_object() ? sent.value : Json::object();
      error["details"] = Json{{"cause", member_or_null(sent.value, "details")}, {"published", published}};
      return backend_refusal_reply(error);
    }
    published.push_back(Json{
        {"mode", "direct"}, {"contentId", content_id}, {"jobId", data_id(sent.value)}, {"destinationIds", direct}});
    // Scheduled only when a time went to the client: a blank `at` isn't passed, and the post goes now.
    const std::string* at = json_text_member(c.args, "at");
    const bool scheduled = at && !trim_white_space(*at).empty();
    sentences.push_back(scheduled ? "Scheduled on the accounts opened to agents."
                                  : "Sending to the accounts opened to agents.");
  }

  std::string message;
  for (const auto& s : sentences) message += (message.empty() ? "" : " ") + s;
  Json data = Json::object();
  data["published"] = std::move(published);
  data["message"] = std::move(message);
  return panel_ok_reply(std::move(data));
}

}  // namespace

// Has the shape of a backend error but no status, so backend_refusal_reply answers these local
// failures with 502.
Json cli_error_json(std::string_view code, std::string_view message) {
  return Json{{"code", std::string(code)}, {"message", std::string(message)}};
}

// Runs the client once and reduces every outcome to a flag and a value: the answer's data on
// success, an error on a failed start, a timeout, an unreadable answer or a refusal. The exit code
// isn't looked at; the "ok" in the printed answer decides.
CliRun cli_run_with_timeout(const CliRunSetup& setup, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = setup.program;
  spec.args = args;
  std::vector<std::string> env;
  for (const auto& [name, value] : setup.env) {
    std::string entry = name + "=" + value;
    // A later pair replaces an earlier one of the same name, so the last value wins and no name is
    // passed twice. Testing for "=" right after the name keeps HOME from matching an entry such as
    // HOME_DIR=/x.
    auto same = std::find_if(env.begin(), env.end(), [&](const std::string& e) {
      return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
    });
    if (same != env.end()) {
      *same = std::move(entry);
    } else {
      env.push_back(std::move(entry));
    }
  }
  spec.env = std::move(env);
  spec.cwd = setup.cwd;
  spec.capture_stdout = true;
  spec.capture_stderr = false;

  auto outcome = platform::run_process(spec, setup.limit);
  if (!outcome)
    return {false, cli_error_json("internal", "Couldn’t run the orvanta CLI: " +
                                                  start_failure_text(outcome.error(), setup.program))};
  // A timeout doesn't tell whether the backend acted. The message relies on the mutation ids: a
  // repeat with the same call id sends the same ones.
  if (outcome->timed_out)
    return {false,
            cli_error_json("timeout", "The orvanta backend didn’t answer in time. Retrying the same call is safe.")};

  auto answer = last_json_line(outcome->out);
  const Json* ok = answer ? json_member(*answer, "ok") : nullptr;
  // Output with no JSON line and JSON without a boolean "ok" end alike, so a stray value in a log
  // line can't pass for a success.
  if (!ok || !ok->is_boolean()) return {false, cli_error_json("internal", "The orvanta CLI gave no answer.")};
  if (ok->get<bool>()) return {true, member_or_null(*answer, "data")};
  return {false, member_or_null(*answer, "error")};
}

// Turns a failed run's error into the reply, filling each missing part: the code with "internal",
// the message with the fallback, the status with 502.
PanelReply backend_refusal_reply(const Json& error) {
  const char* fallback = "The orvanta backend refused this.";
  if (!error.is_object()) return panel_error_reply("internal", fallback, 502);
  std::uint16_t status = 502;
  // Only an error status is taken over. A 200 or 302 inside a refusal becomes 502, so a refused
  // action can't reach the caller as a success.
  if (auto given = json_whole_number(member_or_null(error, "status")); given && *given >= 400 && *given <= 599)
    status = static_cast<std::uint16_t>(*given);
  const std::string* code = json_text_member(error, "code");
  const std::string* message = json_text_member(error, "message");
  return panel_error_reply(code ? *code : "internal", message ? *message : fallback, status,
                           member_or_null(error, "details"));
}

// Adds the option only for a text with something in it besides white space, so callers can hand
// over optional arguments unchecked. The text itself is passed untrimmed.
void cli_opt_text(std::vector<std::string>& args, std::string_view name, const Json& value) {
  if (!value.is_string()) return;
  const auto& text = value.get_ref<const std::string&>();
  if (trim_white_space(text).empty()) return;
  args.push_back("--" + std::string(name));
  args.push_back(text);
}

// Name and value share one argument, such as --label=news, so an item that begins with a dash
// stays attached to its option. The option is repeated once for each item, in the order given.
void cli_opt_list(std::vector<std::string>& args, std::string_view name, const std::vector<std::string>& items) {
  for (const auto& item : items) args.push_back("--" + std::string(name) + "=" + item);
}

// Skips elements that aren't texts: ["a", 3, "b"] gives a and b. A bare text isn't a list and
// gives nothing, so the size limits count the kept texts alone.
std::vector<std::string> json_text_items(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// A version 5 UUID depends only on the namespace and the name, which is what makes a repeated call
// produce the same id. The name is the parts joined by slashes, as in "s1/a1/c1/save/media/0".
// Changing the order, the separator or a kind changes the ids just as a new namespace would.
Result<std::string> mutation_id(std::string_view session_id, std::string_view agent_id, std::string_view call_id,
                                std::string_view kind) {
  std::string name;
  name.append(session_id).append("/").append(agent_id).append("/").append(call_id).append("/").append(kind);
  return uuid_v5(kMutationNamespace, name);
}

// The returned value is the refusal; nothing returned means go on, with the option added if a
// status was given. Callers must test it before running the client.
std::optional<PanelReply> content_status_filter(std::vector<std::string>& args, const Json& arguments) {
  const std::string status = trimmed_text(arguments, "status");
  if (status.empty()) return std::nullopt;
  if (status != "active" && status != "archived" && status != "all")
    return usage("Unknown status “" + status + "”. Use active, archived or all.");
  args.push_back("--status");
  args.push_back(status);
  return std::nullopt;
}

// Has to pass before either publishing action goes on, since both then read contentId straight
// from the arguments as a text. The ids come back in the order given, without any elements that
// aren't texts.
std::expected<std::vector<std::string>, PanelReply> publication_target_check(const Json& arguments) {
  const std::string* content = json_text_member(arguments, "contentId");
  if (!content || content->empty()) return std::unexpected(usage("Name the saved content (contentId from save)."));
  auto ids = json_text_items(member_or_null(arguments, "destinationIds"));
  if (ids.empty()) return std::unexpected(usage("Name at least one destination (destinationIds)."));
  return ids;
}

// Shared by a plain publication request and by the review half of a publish, which differ in the
// kind, the destinations and the prefix. The destinations come as a parameter and not from the
// arguments, because a publish may ask review for only some of them.
Result<std::vector<std::string>> publish_request_args(std::string_view session_id, std::string_view agent_id,
                                                      std::string_view call_id, const Json& arguments,
                                                      const std::vector<std::string>& destination_ids,
                                                      std::string_view kind,
                                                      std::optional<std::string_view> note_prefix) {
  std::string id = TRY(mutation_id(session_id, agent_id, call_id, kind));
  std::vector<std::string> argv = {"publish", "request", "--content", json_text(arguments, "contentId")};
  for (const auto& d : destination_ids) {
    argv.push_back("--destination");
    argv.push_back(d);
  }
  cli_opt_text(argv, "variant", member_or_null(arguments, "variant"));
  cli_opt_text(argv, "at", member_or_null(arguments, "at"));
  cli_opt_text(argv, "tz", member_or_null(arguments, "timeZone"));
  const std::string* note = json_text_member(arguments, "note");
  Json text = nullptr;
  if (note_prefix) {
    // The prefix stands first, so cutting to 500 characters shortens the agent's words and keeps
    // the reason for the review. A note "Check the link" becomes "This platform needs your review
    // for every post. Check the link".
    text = cut_chars(std::string(*note_prefix) + (note ? " " + *note : std::string()), kNoteChars);
  } else if (note) {
    text = cut_chars(*note, kNoteChars);
  }
  // Without a prefix or a note the text is still null here, and cli_opt_text leaves the option
  // out.
  cli_opt_text(argv, "note", text);
  argv.push_back("--mutation-id");
  argv.push_back(std::move(id));
  return argv;
}

// Makes one item for each record, in order, which lets content_list_action compare the count with
// its limit. A member the record lacks becomes null, so the items all have the same keys.
Json content_item_summary(const Json& records) {
  Json items = Json::array();
  if (!records.is_array()) return items;
  for (const auto& r : records) {
    const Json* archived = json_member(r, "archivedAt");
    // The backend's records carry the number inside their current revision.
    Json revision = member_or_null(r, "revisionNumber");
    // A number on the record itself wins; the one in the current revision is read only when that
    // is missing or null.
    if (const Json* current = json_member(r, "currentRevision"); revision.is_null() && current)
      revision = member_or_null(*current, "number");
    // The archive time is reduced to a yes or no: a record with a null archivedAt counts as not
    // archived, just like one without the member.
    items.push_back(Json{{"id", member_or_null(r, "id")},
                         {"title", member_or_null(r, "internalTitle")},
                         {"type", member_or_null(r, "contentType")},
                         {"labels", member_or_null(r, "labels")},
                         {"revision", std::move(revision)},
                         {"reviewed", member_or_null(r, "reviewRecorded")},
                         {"archived", archived != nullptr && !archived->is_null()},
                         {"updatedAt", member_or_null(r, "updatedAt")}});
  }
  return items;
}

// Needs a finished setup and issues no token itself. The call id comes from the call, not from the
// arguments, and goes into each mutation id.
PanelReply publish_actions(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                           const CliRunSetup& setup, const Json& call, const std::string& action, const Json& args) {
  ActionContext c{*session, agent_id, setup, json_text(call, "callId"), args};
  if (action == "save") return save_action(c);
  if (action == "label") return label_action(c);
  if (action == "labels") return labels_action(c);
  if (action == "content_list") return content_list_action(c);
  if (action == "publication_request") return publication_request_action(c);
  if (action == "publish") return publish_action(c);
  // The name is echoed back to the caller, so bytes that aren't valid UTF-8 are replaced before it
  // goes into the JSON reply.
  return panel_error_reply("usage", "The orvanta tool has no action “" + utf8_lossy(action) + "”.", 400);
}

// Gathers what a run of the client needs, then hands over to publish_actions. Holding rt keeps the
// runtime alive until the action has ended.
PanelReply publish_action_run(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                              const Json& call, const std::string& action, const Json& args) {
  auto rt = session->runtime.lock();
  if (!rt) return panel_error_reply("internal", "The app is shutting down.", 503);
  CliRunSetup setup;
  setup.program = rt->data_dir() / "bin" / "orvanta";
  std::error_code ec;
  // With the error code given, a path that can't be examined counts as absent and gives the
  // "unavailable" reply, not an exception.
  if (!fs::exists(fs::status(setup.program, ec)))
    return panel_error_reply("unavailable", "This build of the app has no orvanta CLI to reach the backend.", 503);
  setup.cwd = session->dir;

  // Issued after the early returns above, so no token is left over from a call that never ran. The
  // guard below refers to this string and is declared after it, so it is destroyed first and still
  // finds the token.
  const std::string token = agent_token_issue(*session, agent_id);
  // Revoked however the action ends.
  struct Revoke {
    OpenSession& session;
    const std::string& token;
    ~Revoke() { agent_token_revoke(session, token); }
  } revoke{*session, token};

  setup.env = agent_env_build(*session, *rt, agent_search_path(rt, false), agent_id, token);
  // A value that isn't valid UTF-8 is left out. Since cli_run_with_timeout keeps the last pair of
  // a name, these override what agent_env_build set for the same names.
  for (const char* name : {"HOME", "TMPDIR"})
    if (const char* value = std::getenv(name); value && utf8_valid(value)) setup.env.emplace_back(name, value);
  // Stands last so that no earlier pair can replace it; cli_run_with_timeout can read only an
  // answer in JSON.
  setup.env.emplace_back("ORVANTA_OUTPUT", "json");
  return publish_actions(session, agent_id, setup, call, action, args);
}

}  // namespace orvanta
