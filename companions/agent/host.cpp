/*
 * Runs one agent conversation over a line channel: it reads an init line, takes commands, and
 * drives model and tool rounds that end up as transcript entries and event lines. host_main checks
 * the init line, opens the transcript and hands both to a Host, whose run() restores what the last
 * process left, starts a worker thread and then waits for the end. Commands turn into Inputs on a
 * queue; the worker takes them one at a time and alternates model calls with tool calls until a
 * reply asks for no tool. The queue, the transcript and the live run state are shared under one
 * mutex, while a separate atomic flag tells slow work to stop. The conversation sent to the model
 * is rebuilt from the transcript before each model call, so the entries are the one source of what
 * was said.
 */
#include "host.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/redact.h"
#include "base/text.h"
#include "known_providers.h"
#include "model.h"
#include "tools.h"
#include "transcript.h"

namespace orvanta::agent {
namespace {

using namespace std::chrono_literals;

// How long the host waits on the desktop for each kind of host request. A credential read may
// wait for another agent's lease (up to a minute); an approval waits for the person.
constexpr auto kCredentialLimit = 90s;
// Applies to the first policy question for a tool call, which is answered without the person;
// running past it counts as a refusal.
constexpr auto kDecideLimit = 60s;
// Seven days, 168 hours: a stop still ends the wait early, since the request is given the cancel
// flag.
constexpr auto kApprovalLimit = std::chrono::hours(24 * 7);
// Covers only the wait for the first line; host_main answers a miss with a fatal line and exit
// code 1.
constexpr auto kInitLimit = 30s;
// Messages waiting for the current run; the desktop holds its own queue beyond this.
constexpr std::size_t kQueueCap = 64;

// ---- the init line ----------------------------------------------------------------------------

struct ModelRef {
  std::string provider;
  std::string model;
  // Unset when the level was absent, null, empty or "off", so the rest of the code has one way to
  // say no thinking.
  std::optional<std::string> thinking;
};

// The inverse of model_ref_parse, except that a level of "off" comes back as no thinkingLevel
// member. No model gives a JSON null, which the parser reads as none again.
Json model_ref_json(const std::optional<ModelRef>& m) {
  if (!m) return nullptr;
  Json j = {{"provider", m->provider}, {"model", m->model}};
  if (m->thinking) j["thinkingLevel"] = *m->thinking;
  return j;
}

// null → none; an object needs text `provider` and `model` and, when given, a text
// `thinkingLevel`.
Result<std::optional<ModelRef>> model_ref_parse(const Json& j) {
  // None is a valid answer and not an error: it is how set_model clears the choice. The outer
  // Result tells a malformed model from this empty one.
  if (j.is_null()) return std::optional<ModelRef>();
  if (!j.is_object()) return fail("bad_request", "A model is an object or null.");
  const Json* p = json_member(j, "provider");
  const Json* m = json_member(j, "model");
  if (!p || !p->is_string() || p->get<std::string>().empty() || !m || !m->is_string() || m->get<std::string>().empty())
    return fail("bad_request", "A model needs a provider and a model id.");
  ModelRef r{p->get<std::string>(), m->get<std::string>(), std::nullopt};
  if (const Json* t = json_member(j, "thinkingLevel"); t && !t->is_null()) {
    if (!t->is_string()) return fail("bad_request", "A thinking level is a text.");
    // "off" and an empty text are folded into unset here, so {"thinkingLevel": "off"} and no
    // member at all give the same ModelRef.
    if (!t->get<std::string>().empty() && t->get<std::string>() != "off") r.thinking = t->get<std::string>();
  }
  return std::optional<ModelRef>(std::move(r));
}

// The checked form of the init line. The defaults of step_limit and shutdown_ms stand when the
// line has no settings object, and match the fallbacks init_parse passes for a single absent
// setting, so change both together.
struct Init {
  std::string session_id;
  std::string agent_id;
  std::string session_dir;
  std::string storage_path;
  std::string shell_path;
  std::vector<std::string> shell_env;  // NAME=value
  Json brand = Json::object();
  Json providers = Json::array();
  std::optional<ModelRef> model;
  std::uint64_t step_limit = 50;
  std::uint64_t shutdown_ms = 2000;
  std::string last_exit = "clean";
};

// An absent setting gives the fallback, but a present one of the wrong kind is an error and isn't
// replaced quietly. 50 and 0 pass; -1, 50.0 and "50" are refused, because a float isn't an integer
// to the JSON library even when it is whole.
Result<std::uint64_t> setting_count(const Json& settings, const char* key, std::uint64_t fallback) {
  const Json* v = json_member(settings, key);
  if (!v) return fallback;
  if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<long long>() >= 0))
    return fail("bad_init", std::string("The init line's setting ") + key + " isn’t a whole number.");
  return v->get<std::uint64_t>();
}

// Stops at the first problem and answers bad_init, so a Host is never built from a half-read line.
// Optional members that are absent keep the defaults of Init.
Result<Init> init_parse(const Json& j) {
  if (!j.is_object() || json_text(j, "t") != "init") return fail("bad_init", "The first line must be the init line.");
  // A line without v is taken as version 1; a v that is there must be the integer 1.
  if (const Json* v = json_member(j, "v"); v && !(v->is_number_integer() && v->get<long long>() == 1))
    return fail("bad_init", "This agent speaks version 1 of the init line.");
  Init init;
  // Fills out only when the member is a text that isn't empty, so after the TRY lines below both
  // paths are known to hold something.
  auto need_text = [&](const char* key, std::string& out) -> Status {
    const Json* v = json_member(j, key);
    if (!v || !v->is_string() || v->get<std::string>().empty())
      return fail("bad_init", std::string("The init line needs a text ") + key + ".");
    out = v->get<std::string>();
    return {};
  };
  TRY(need_text("storagePath", init.storage_path));
  TRY(need_text("sessionDir", init.session_dir));
  init.session_id = json_text(j, "sessionId");
  init.agent_id = json_text(j, "agentId");
  if (const Json* v = json_member(j, "shellPath"); v && !v->is_null()) {
    if (!v->is_string()) return fail("bad_init", "The init line's shellPath isn’t a text.");
    init.shell_path = v->get<std::string>();
  }
  if (init.shell_path.empty()) init.shell_path = "/bin/sh";
  if (const Json* v = json_member(j, "shellEnv"); v && !v->is_null()) {
    if (!v->is_object()) return fail("bad_init", "The init line's shellEnv isn’t an object.");
    for (auto it = v->begin(); it != v->end(); ++it) {
      // The pairs are joined as NAME=value, so the name must not hold the separator: a name of
      // "A=B" with the value "c" would give "A=B=c", which reads as A set to "B=c". A zero byte
      // would end the string early for anything that takes it as a C string.
      if (!it.value().is_string() || it.key().empty() || it.key().find('=') != std::string::npos ||
          it.key().find('\0') != std::string::npos)
        return fail("bad_init", "The init line's shellEnv holds a variable that can’t be set.");
      init.shell_env.push_back(it.key() + "=" + it.value().get<std::string>());
    }
  }
  if (const Json* v = json_member(j, "brand"); v && !v->is_null()) {
    if (!v->is_object()) return fail("bad_init", "The init line's brand isn’t an object.");
    init.brand = *v;
  }
  if (const Json* v = json_member(j, "providers"); v && !v->is_null()) {
    if (!v->is_array()) return fail("bad_init", "The init line's providers isn’t a list.");
    for (const Json& p : *v)
      if (!p.is_object() || json_text(p, "id").empty())
        return fail("bad_init", "Every provider of the init line needs an id.");
    init.providers = *v;
  }
  if (const Json* v = json_member(j, "model")) {
    auto m = model_ref_parse(*v);
    if (!m) return fail("bad_init", "The init line's model: " + m.error().message);
    init.model = *m;
  }
  if (const Json* s = json_member(j, "settings"); s && !s->is_null()) {
    if (!s->is_object()) return fail("bad_init", "The init line's settings isn’t an object.");
    init.step_limit = TRY(setting_count(*s, "stepLimit", 50));
    init.shutdown_ms = TRY(setting_count(*s, "shutdownMs", 2000));
    TRY(setting_count(*s, "backgroundWaitMs", 20000));
    if (const Json* le = json_member(*s, "lastExit")) {
      // A lastExit that isn't a text becomes empty here and so fails the same check as an unknown
      // word. The value decides later whether run() marks the conversation as interrupted.
      std::string v = le->is_string() ? le->get<std::string>() : std::string();
      if (v != "clean" && v != "quit" && v != "crash")
        return fail("bad_init", "The init line's lastExit is none of clean, quit and crash.");
      init.last_exit = v;
    }
  }
  return init;
}

// ---- transcript entries -----------------------------------------------------------------------

Json text_content(const std::string& text) { return Json::array({{{"type", "text"}, {"text", text}}}); }

// Takes both shapes a message's content can have, a plain text or a list of blocks. Text blocks
// are joined by a newline and others are passed over: "a", an image, "b" gives a and b on two
// lines. Anything else gives an empty text.
std::string content_text(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (!content.is_array()) return out;
  for (const Json& b : content)
    if (json_text(b, "type") == "text") {
      if (!out.empty()) out += "\n";
      out += json_text(b, "text");
    }
  return out;
}

// Null for an entry whose model list is empty, which is how the "orvanta.event" entries written
// here are kept out of what the model reads.
const Json* first_model_message(const Json& entry) {
  const Json* m = json_member(entry, "model");
  if (!m || !m->is_array() || m->empty() || !(*m)[0].is_object()) return nullptr;
  return &(*m)[0];
}

// The conversation as the model reads it, rebuilt from the transcript: failed replies left out,
// a retried message replacing what followed the message it repeats, and every tool call paired
// with a result (a call without one, cut short by a stop, a limit or a restart, gets a short
// error), since the providers refuse a conversation with an unanswered call.
std::vector<ChatMessage> model_messages(const std::vector<Json>& entries) {
  // The first pass turns entries into messages in order and applies retries; the second pass pairs
  // the calls with their results. They are apart because a retry can remove calls and results that
  // were already collected.
  std::vector<ChatMessage> raw;
  // Input entry id to the index its message took in raw, which is the length to cut back to when a
  // later input repeats it.
  std::map<std::string, std::size_t> input_at;
  for (const Json& e : entries) {
    std::string kind = json_text(e, "kind");
    const Json* m = first_model_message(e);
    if (!m) continue;
    if (kind == "orvanta.input" || kind == "pi.user") {
      const Json* data = json_member(e, "data");
      std::string retry_of = data ? json_text(*data, "retryOf") : std::string();
      // Say e1 sits at index 0 with two replies after it, so raw holds 3 messages. An input with
      // retryOf e1 cuts raw to 0 and is then added at index 0. The size check matters when an
      // earlier retry has already cut below the stored index: resize would otherwise grow raw with
      // blank messages. An unknown id cuts nothing.
      if (!retry_of.empty())
        if (auto it = input_at.find(retry_of); it != input_at.end() && it->second <= raw.size()) raw.resize(it->second);
      input_at[json_text(e, "id")] = raw.size();
      ChatMessage u;
      u.role = "user";
      u.text = content_text((*m)["content"]);
      raw.push_back(std::move(u));
    } else if (kind == "pi.assistant") {
      // A failed reply is kept in the transcript for the reader only; its error text never reaches
      // the model as something the assistant said.
      if (json_text(*m, "stopReason") == "error") continue;
      ChatMessage a;
      a.role = "assistant";
      if (const Json* c = json_member(*m, "content"); c && c->is_array())
        for (const Json& b : *c) {
          std::string type = json_text(b, "type");
          if (type == "text") {
            if (!a.text.empty()) a.text += "\n";
            a.text += json_text(b, "text");
          } else if (type == "toolCall") {
            const Json* args = json_member(b, "arguments");
            a.tool_calls.push_back(
                ToolCall{json_text(b, "id"), json_text(b, "name"), args && args->is_object() ? *args : Json::object()});
          }
        }
      // Also drops the empty reply that run_one stores for a stopped round, whose stopReason is
      // "aborted" and not "error".
      if (a.text.empty() && a.tool_calls.empty()) continue;
      raw.push_back(std::move(a));
    } else if (kind == "pi.tool-result") {
      ChatMessage t;
      t.role = "tool";
      t.tool_call_id = json_text(*m, "toolCallId");
      t.tool_name = json_text(*m, "toolName");
      const Json* err = json_member(*m, "isError");
      t.is_error = err && err->is_boolean() && err->get<bool>();
      if (const Json* c = json_member(*m, "content"); c && c->is_array()) {
        t.text = content_text(*c);
        for (const Json& b : *c)
          if (json_text(b, "type") == "image")
            t.images.push_back(ImagePart{json_text(b, "mimeType"), json_text(b, "data")});
      }
      raw.push_back(std::move(t));
    }
  }
  std::vector<ChatMessage> out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i].role == "tool") continue;  // taken with its call below, or dropped as stray
    // From here on, out only gains a tool message right after the assistant message that asked for
    // it, in the order of the calls and not in the order the results were stored.
    out.push_back(raw[i]);
    if (raw[i].role != "assistant" || raw[i].tool_calls.empty()) continue;
    std::size_t j = i + 1;
    std::map<std::string, const ChatMessage*> results;
    // Only the unbroken stretch of tool messages after the reply counts. emplace keeps the first
    // result when two carry the same call id. The map points into raw, which must not change size
    // during this pass.
    for (; j < raw.size() && raw[j].role == "tool"; ++j) results.emplace(raw[j].tool_call_id, &raw[j]);
    for (const ToolCall& call : raw[i].tool_calls) {
      if (auto it = results.find(call.id); it != results.end()) {
        out.push_back(*it->second);
        continue;
      }
      // Stands in for the missing result, in the message list only: the transcript isn't changed,
      // so the same text is made again on each rebuild.
      ChatMessage t;
      t.role = "tool";
      t.tool_call_id = call.id;
      t.tool_name = call.name;
      t.is_error = true;
      t.text = "This call was not run: the turn stopped before it.";
      out.push_back(std::move(t));
    }
    // Steps past the results already used. With the reply at 3 and one result at 4, j ends at 5
    // and i is set to 4, so the loop's own step goes on at 5. With no results j is i + 1 and i
    // stays as it is.
    i = j - 1;
  }
  return out;
}

// ---- the host ---------------------------------------------------------------------------------

struct Input {
  // What makes an input the same one when it is sent again; request_known_locked compares it with
  // the queue, the input in hand and the transcript.
  std::string request_id;
  std::string source;
  std::string text;
  Json data = Json::object();  // extra members of the input entry's data
  std::string retry_of;        // the input entry a retry repeats
};

// The form in which a waiting input is stored under "queue". Its member names must stay in step
// with input_from_json, which reads it after a restart.
Json input_json(const Input& in) {
  return {{"requestId", in.request_id},
          {"source", in.source},
          {"text", in.text},
          {"data", in.data},
          {"retryOf", in.retry_of}};
}

// An input without a request id is dropped, since a repeat of it couldn't be recognised. Data that
// isn't an object is replaced by an empty one and the input is kept.
std::optional<Input> input_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Input in{json_text(j, "requestId"), json_text(j, "source"), json_text(j, "text"), Json::object(),
           json_text(j, "retryOf")};
  if (const Json* d = json_member(j, "data"); d && d->is_object()) in.data = *d;
  if (in.request_id.empty()) return std::nullopt;
  return in;
}

struct Totals {
  std::uint64_t input = 0, output = 0, cache_read = 0, cache_write = 0;
};

// Holds one conversation. run_loop and all it calls work on the worker thread; commands come in
// through on_line and meet the worker only through the members under `mu` and the atomic cancel
// flag. `mu` isn't recursive, so a method that locks it, such as event_entry, queue_input or
// decide, must be called without it. Slow work (host requests, model calls, tools) is done with
// `mu` free, so that commands are still answered meanwhile.
class Host {
 public:
  Host(LineChannel& ch, Init init, std::unique_ptr<Transcript> transcript)
      : ch(ch), init(std::move(init)), transcript(std::move(transcript)) {
    // The constructor's parameter hides the member and has been moved from by now, hence
    // this->init.
    model = this->init.model;
  }

  // A std::thread that is still joinable ends the process when it is destroyed, so the worker is
  // told to stop and joined here. After a normal run() it has been joined already and only the
  // flags are set.
  ~Host() {
    {
      std::lock_guard lk(mu);
      stopping = true;
      cancel = true;
    }
    cv.notify_all();
    if (worker.joinable()) worker.join();
  }

  int run();

 private:
  void on_line(Json line);
  void on_end();
  void stop_now();
  Result<Json> command(const std::string& op, const Json& cmd);
  Result<Json> queue_input(Input in);
  bool request_known_locked(const std::string& request_id) const;

  void run_loop();
  void run_one(const Input& in);
  void run_tool(const ToolCall& call, const Input& in);
  Result<ModelEndpoint> endpoint_for(const ModelRef& m);
  std::uint64_t max_tokens_for(const ModelRef& m);
  Result<Json> credential_for(const std::string& provider);
  struct Verdict {
    // Starts as false, so a verdict nobody filled in doesn't let a call run.
    bool allow = false;
    std::string reason;
    // Why a call didn't run, for the transcript: "declined" (the person said no on its card),
    // "refused" (the policy said no, or no decision came), "stopped" (the run was stopped).
    std::string outcome;
  };
  Verdict decide(const ToolCall& call, const Input& in);

  // Everything below that says _locked runs with `mu` held: a state change and the event line
  // that tells it go out together, so a snapshot never misses or repeats what an event says.
  void emit_locked(Json events);
  void emit_snapshot_locked();
  // Redacts the entry in place, then stores it: what is emitted after is the stored form.
  void append_locked(Json& entry);
  // Appends an "orvanta.event" entry ({type, at, …}) and tells the desktop.
  void event_entry(Json data);
  void persist_queue_locked();
  Json usage_json_locked() const;
  std::string system_prompt() const;

  // Not owned: the caller of host_main keeps the channel, and it must outlive this object.
  LineChannel& ch;
  Init init;
  std::unique_ptr<Transcript> transcript;

  // Guards the members below except cancel, and also the transcript: each use of it in this class
  // holds the lock.
  std::mutex mu;
  std::condition_variable cv;      // the worker waits for inputs
  std::condition_variable end_cv;  // run() waits for the end and for the worker
  std::deque<Input> queue;
  // Tells the worker to take no further input. `ended` is the matching word for run(), and
  // worker_done is the worker's answer to it.
  bool stopping = false;
  bool ended = false;
  bool worker_done = false;
  bool running = false;
  // The input the worker took off the queue: it is in neither the queue nor the transcript until
  // the run writes it down, and a repeat arriving then must still be known.
  std::string taken_request_id;
  // Atomic because it is read without `mu`: its address goes to host requests, the model call and
  // the tools, which look at it while they wait. It is set by abort, stop_now and the destructor,
  // and cleared only when the worker takes up a new input.
  std::atomic<bool> cancel{false};
  std::uint64_t seq = 0;
  std::optional<ModelRef> model;
  std::map<std::string, Json> credentials;  // cred.read answers by provider, until told of a change
  // Every credential text read so far, old ones too: hidden from whatever is stored or sent,
  // since a provider may quote a key back in an answer or an error, whole or cut short.
  SecretSet secrets;
  // Goes up with each credentials_changed, so that a read which began earlier can tell its answer
  // is out of date.
  std::uint64_t credential_epoch = 0;
  Json run_state = nullptr;                          // the open run, for the snapshot
  Json generation = nullptr;                         // the reply being made
  std::map<std::string, std::string> tools_running;  // call id → tool name
  std::map<std::string, Totals> usage;               // running totals by "provider/model"
  std::thread worker;
};

// Takes the events by value, so masking them doesn't touch the caller's copy. Raising seq and
// sending under `mu` keeps the numbers in the order the lines are sent; snapshots draw from the
// same count.
void Host::emit_locked(Json events) {
  redact_json(events, secrets);
  Json line = {{"t", "ev"}, {"seq", ++seq}, {"kind", "events"}, {"events", std::move(events)}};
  (void)ch.send(line);
}

void Host::emit_snapshot_locked() {
  Json tools = Json::array();
  // What a running tool has written so far isn't kept here, so its output is sent as empty.
  for (const auto& [id, name] : tools_running)
    tools.push_back({{"callId", id}, {"name", name}, {"status", "running"}, {"output", ""}});
  Json snapshot = {{"entries", transcript->entries()}, {"run", run_state},
                   {"generation", generation},         {"tools", tools},
                   {"compactions", Json::array()},     {"model", model_ref_json(model)},
                   {"usage", usage_json_locked()},     {"queued", static_cast<std::uint64_t>(queue.size())}};
  // The stored entries were masked when they were written, but secrets may have grown since;
  // masking the whole snapshot again also hides a key that was read only later. "queued" counts
  // the waiting inputs without the one being run.
  redact_json(snapshot, secrets);
  Json line = {{"t", "ev"}, {"seq", ++seq}, {"kind", "snapshot"}, {"snapshot", std::move(snapshot)}};
  (void)ch.send(line);
}

void Host::append_locked(Json& entry) {
  redact_json(entry, secrets);
  // A failed write still lets the conversation go on in memory; the desktop has the events.
  if (auto s = transcript->append(entry); !s) log_line(app_error_log_text(s.error()));
}

// Locks `mu` itself and does both steps under it, so the entry and its event can't be split by a
// snapshot. The time is put in before the lock, so the order of entries is set by their place in
// the transcript and not by "at".
void Host::event_entry(Json data) {
  data["at"] = unix_now_ms();
  std::lock_guard lk(mu);
  Json entry = {
      {"id", transcript->next_id()}, {"kind", "orvanta.event"}, {"model", Json::array()}, {"data", std::move(data)}};
  append_locked(entry);
  emit_locked(Json::array({{{"type", "entry_appended"}, {"entry", entry}}}));
}

// Writes the whole queue anew on each change. Only the stored copy is masked: an input run by this
// process keeps its text as sent, while one restored after a restart has the masked text.
void Host::persist_queue_locked() {
  Json q = Json::array();
  for (const Input& in : queue) q.push_back(input_json(in));
  redact_json(q, secrets);
  if (auto s = transcript->meta_set("queue", q.dump()); !s) log_line(app_error_log_text(s.error()));
}

// The member names here are also the stored form: run_one saves the "models" part and run() reads
// input, output, cacheRead and cacheWrite back by these names. The cost is sent as a fixed 0.
Json Host::usage_json_locked() const {
  Json models = Json::object();
  for (const auto& [key, t] : usage)
    models[key] = {{"input", t.input},
                   {"output", t.output},
                   {"cacheRead", t.cache_read},
                   {"cacheWrite", t.cache_write},
                   {"cost", {{"total", 0.0}}}};
  return {{"models", models}};
}

// Built again for each model call from init, which doesn't change after the constructor, so no
// lock is needed. Brand fields that are empty are left out; a brand with only the name Bench adds
// the single line "Project name: Bench".
std::string Host::system_prompt() const {
  std::string s =
      "You are the orvanta agent. You work with the person on their project in a session folder, "
      "with the tools you are given. Every tool call may be put to the person before it runs; "
      "when a call is refused, don't retry it the same way.\n";
  s += "Session folder: " + init.session_dir + "\n";
  const char* fields[] = {"name", "description", "audience", "voice", "website"};
  for (const char* f : fields) {
    std::string v = json_text(init.brand, f);
    if (!v.empty()) s += std::string("Project ") + f + ": " + v + "\n";
  }
  return s;
}

// An input moves from the queue to the worker's hands to the transcript, and all three places are
// searched, so an id stays known for the whole life of the conversation. The transcript is matched
// on data.requestId, which queue_input puts there.
bool Host::request_known_locked(const std::string& request_id) const {
  if (!taken_request_id.empty() && request_id == taken_request_id) return true;
  for (const Input& in : queue)
    if (in.request_id == request_id) return true;
  for (const Json& e : transcript->entries())
    if (const Json* d = json_member(e, "data"); d && json_text(*d, "requestId") == request_id) return true;
  return false;
}

Result<Json> Host::queue_input(Input in) {
  // Held from the check to the push: two copies of one message arriving together can't both find
  // the id unknown.
  std::lock_guard lk(mu);
  if (!model) return fail("no_provider", "Choose a model for the orvanta agent first.");
  // The desktop sends a message again when it didn't see our answer; it runs once.
  if (request_known_locked(in.request_id))
    return Json{{"accepted", true}, {"requestId", in.request_id}, {"duplicate", true}};
  // Comes after the check for repeats, so a message that already waits is still answered as
  // accepted when the queue is full. With 64 waiting, the next new one is refused.
  if (queue.size() >= kQueueCap)
    return fail("busy", "Too many messages are waiting for the orvanta agent; send this one later.");
  // run_one copies this data into the input entry, and that is where request_known_locked finds
  // the id once the input has left the queue.
  in.data["requestId"] = in.request_id;
  in.data["source"] = in.source;
  queue.push_back(std::move(in));
  persist_queue_locked();
  cv.notify_all();
  // The input was moved into the queue, so its id is read from there; the worker can't have taken
  // it yet, as `mu` is still held. "waiting" is true when another run is under way at this moment.
  return Json{{"accepted", true}, {"requestId", queue.back().request_id}, {"waiting", running}};
}

// Runs one command and gives back the body of its ack. It is called without `mu`, and each branch
// locks only for the part that needs it. An error is answered and changes nothing in the queue.
Result<Json> Host::command(const std::string& op, const Json& cmd) {
  if (op == "prompt") {
    const Json* text = json_member(cmd, "text");
    std::string request_id = json_text(cmd, "requestId");
    if (request_id.empty()) return fail("bad_request", "A message needs a request id.");
    // The trimming is only for the test: a text of blanks is refused, but a text with blanks
    // around it is queued just as it came.
    if (!text || !text->is_string() || trim_white_space(text->get<std::string>()).empty())
      return fail("bad_request", "A message needs text.");
    Input in{request_id, json_text(cmd, "source"), text->get<std::string>(), Json::object(), {}};
    if (in.source.empty()) in.source = "chat";
    for (const char* key : {"receipt", "typed", "skill"})
      if (const Json* v = json_member(cmd, key); v && !v->is_null()) in.data[key] = *v;
    return queue_input(std::move(in));
  }
  if (op == "job_finished") {
    std::string job = json_text(cmd, "jobId");
    if (job.empty()) return fail("bad_request", "A finished job needs its jobId.");
    std::string text = json_text(cmd, "text");
    if (text.empty()) text = json_text(cmd, "summary");
    if (text.empty()) text = "A background job finished.";
    // The id is made from the job alone, so a job reported twice is run once: a second report for
    // job 7 gives "job:7" again and is answered as a duplicate.
    Input in{"job:" + job, "job", text, {{"jobId", job}}, {}};
    for (const char* key : {"view", "summary"})
      if (const Json* v = json_member(cmd, key); v && !v->is_null()) in.data[key] = *v;
    return queue_input(std::move(in));
  }
  if (op == "continue") {
    std::string entry = json_text(cmd, "entryId");
    Input in{"continue:" + (entry.empty() ? std::string("last") : entry),
             "continue",
             "Carry on from where you stopped.",
             Json::object(),
             {}};
    if (!entry.empty()) in.data["from"] = entry;
    {
      // Each press of "continue" is its own request, even on the same entry.
      std::lock_guard lk(mu);
      // queue_input locks `mu` for itself, so this lock has to end with its block before the call
      // below.
      in.request_id += ":" + transcript->next_id();
    }
    return queue_input(std::move(in));
  }
  if (op == "retry_turn") {
    std::string entry = json_text(cmd, "entryId");
    Input in;
    {
      // `input` points into the transcript's entries, so all that is needed from it is copied into
      // `in` before the lock ends. queue_input then takes the lock again on its own.
      std::lock_guard lk(mu);
      // The message that started the turn holding the entry: the last input at or before it.
      const Json* input = nullptr;
      bool found = false;
      for (const Json& e : transcript->entries()) {
        std::string kind = json_text(e, "kind");
        // Noted before the id is compared, so an entry that is itself an input counts as the start
        // of its own turn. For input e1, reply e2, input e3, asking for e2 finds e1 and asking for
        // e3 finds e3.
        if (kind == "orvanta.input" || kind == "pi.user") input = &e;
        if (json_text(e, "id") == entry) {
          found = true;
          break;
        }
      }
      if (!found || !input) return fail("not_found", "There is no such turn to retry.");
      const Json* data = json_member(*input, "data");
      const Json* m = first_model_message(*input);
      std::string from = data ? json_text(*data, "source") : std::string("chat");
      // A retry of a retry repeats the same first message.
      std::string retry_of =
          data && !json_text(*data, "retryOf").empty() ? json_text(*data, "retryOf") : json_text(*input, "id");
      in = Input{"retry:" + transcript->next_id(), "retry", m ? content_text((*m)["content"]) : std::string(),
                 Json::object(), retry_of};
      in.data["from"] = from.empty() ? "chat" : from;
      // Kept in data as well as in the Input, because model_messages finds the cut through the
      // entry's data.retryOf.
      in.data["retryOf"] = retry_of;
      if (data)
        for (const char* key : {"typed", "receipt", "skill"})
          if (const Json* v = json_member(*data, key)) in.data[key] = *v;
    }
    if (in.text.empty()) return fail("not_found", "There is no such turn to retry.");
    return queue_input(std::move(in));
  }
  if (op == "retry_task") return fail("not_found", "There is no such task.");
  if (op == "compaction_detail") return fail("not_found", "There is no such summary.");
  if (op == "abort") {
    std::lock_guard lk(mu);
    bool was = running;
    // Only the run under way is stopped; waiting inputs stay and the next one starts afterwards.
    // The ack doesn't wait for the run to end: the desktop learns of that from run_end.
    if (running) cancel = true;
    return Json{{"aborted", was}};
  }
  if (op == "snapshot") {
    std::lock_guard lk(mu);
    // The snapshot line is sent before the ack, which on_line sends once this returns.
    emit_snapshot_locked();
    return Json::object();
  }
  if (op == "set_model") {
    // A missing model member is read like null, and both clear the choice. After that queue_input
    // refuses new messages, and an open run fails at its next round.
    auto m = model_ref_parse(json_member(cmd, "model") ? cmd["model"] : Json(nullptr));
    if (!m) return fail("bad_request", m.error().message);
    if (*m && !known_provider_find((*m)->provider)) {
      bool listed = false;
      // Only the provider is checked, against the built-in ones and those of the init line; the
      // model id is taken as given.
      for (const Json& p : init.providers) listed = listed || json_text(p, "id") == (*m)->provider;
      if (!listed) return fail("not_found", "That model isn’t available any more.");
    }
    std::lock_guard lk(mu);
    // An open run reads this at the start of each round, so the change takes effect from its next
    // model call and doesn't disturb the one in progress.
    model = *m;
    return Json{{"model", model_ref_json(model)}};
  }
  if (op == "credentials_changed") {
    std::lock_guard lk(mu);
    // Clears the answers but not `secrets`: an old key may still turn up in a provider's text and
    // must stay hidden.
    credentials.clear();
    ++credential_epoch;
    return Json::object();
  }
  return fail("unknown_op", "Unknown command: " + op);
}

// Handles one command line and sends its ack. A command that throws is acked as a failure too, so
// the desktop isn't left waiting and the exception doesn't leave this method.
void Host::on_line(Json line) {
  if (json_text(line, "t") != "cmd") return;
  std::string id = json_text(line, "id");
  std::string op = json_text(line, "op");
  if (op == "shutdown") {
    // A desktop that stopped reading must not keep us: writes stop waiting for room from here.
    ch.hurry();
    (void)ch.send({{"t", "ack"}, {"id", id}, {"ok", true}, {"result", Json::object()}});
    // After the ack on purpose: once this is called run() may return and the process end, and an
    // ack sent later could be lost.
    stop_now();
    return;
  }
  Result<Json> r = fail("internal", "The command failed.");
  try {
    r = command(op, line);
  } catch (const std::exception& e) {
    r = fail("internal", "The command failed.", e.what());
    log_line("command " + op + " failed: " + e.what());
  }
  Json ack = {{"t", "ack"}, {"id", id}, {"ok", r.has_value()}};
  if (r)
    ack["result"] = std::move(*r);
  else
    ack["error"] = {{"code", r.error().code}, {"message", r.error().message}};
  {
    // The worker adds to `secrets` when it reads a credential, so masking needs the lock. The ack
    // can quote an entry or an error, which is why it is masked like the events.
    std::lock_guard lk(mu);
    redact_json(ack, secrets);
  }
  (void)ch.send(ack);
}

// The flags are set under `mu` so that a thread about to wait can't miss them. Both conditions are
// then signalled: an idle worker waits on cv, run() on end_cv, and a busy worker sees cancel
// instead.
void Host::stop_now() {
  {
    std::lock_guard lk(mu);
    stopping = true;
    ended = true;
    cancel = true;
  }
  cv.notify_all();
  end_cv.notify_all();
}

// The end of the desktop's lines is treated as a shutdown, only without an ack.
void Host::on_end() { stop_now(); }

// Restores the stored state, announces itself, starts the worker and the channel, then sleeps
// until stop_now. The state is restored and the first snapshot sent before either is started, so
// that snapshot shows the conversation as it was left, before any new run touches it.
int Host::run() {
  {
    std::lock_guard lk(mu);
    // A stored queue that doesn't parse is passed over and the host starts with an empty one.
    // Inputs restored here are run as soon as the worker starts, without a new command.
    if (auto q = transcript->meta_get("queue")) {
      auto j = json_read_strict(*q);
      if (j && j->is_array())
        for (const Json& x : *j)
          if (auto in = input_from_json(x)) {
            // A queued retry or continue holds a number of its own: the next entries must not
            // take it, or a later press would read as this one again.
            transcript->note_id(in->request_id);
            queue.push_back(std::move(*in));
          }
    }
    if (auto u = transcript->meta_get("usage")) {
      auto j = json_read_strict(*u);
      if (j && j->is_object())
        for (auto it = j->begin(); it != j->end(); ++it) {
          const Json& t = it.value();
          // A count that is missing or isn't an unsigned number becomes 0, so one odd member
          // doesn't lose the rest of the totals.
          auto count = [&](const char* k) -> std::uint64_t {
            const Json* v = json_member(t, k);
            return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0;
          };
          usage[it.key()] = Totals{count("input"), count("output"), count("cacheRead"), count("cacheWrite")};
        }
    }
    // The last process ended without finishing (a crash, or a quit in the middle of a run):
    // the conversation carries on, with a mark where it was cut.
    if ((init.last_exit == "crash" || init.last_exit == "quit") && !transcript->entries().empty()) {
      Json entry = {{"id", transcript->next_id()},
                    {"kind", "orvanta.event"},
                    {"model", Json::array()},
                    {"data", {{"type", "interrupted"}, {"by", init.last_exit}, {"at", unix_now_ms()}}}};
      // Stored without an event of its own, since nothing has been sent yet: the snapshot below
      // carries it.
      append_locked(entry);
    }
    // Left at "1" by a process that ended inside a run; at this point no run is open.
    if (transcript->meta_get("run_open").value_or("0") != "0") (void)transcript->meta_set("run_open", "0");
    (void)ch.send({{"t", "ready"}});
    // The first numbered line of this process, with seq 1. The desktop has a full picture from it
    // before any event builds on it.
    emit_snapshot_locked();
  }
  // The worker can take a restored input at once, but `mu` was free only after the snapshot, so
  // its events are numbered after it.
  worker = std::thread([this] { run_loop(); });
  ch.start([this](Json line) { on_line(std::move(line)); }, [this] { on_end(); });

  std::unique_lock lk(mu);
  // The condition is tested before sleeping, so a shutdown that came before this point isn't
  // missed.
  end_cv.wait(lk, [&] { return ended; });
  // The desktop gives the agent shutdownMs to go; a run that doesn't stop by then (a tool or a
  // provider that doesn't answer) is left behind by ending the process.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(init.shutdown_ms > 200 ? init.shutdown_ms - 150 : init.shutdown_ms / 2);
  // The wait ends a little before the desktop's own limit, to leave time to go in order: 2000 ms
  // gives 1850. From 200 ms down half is used, so 200 gives 100 and 0 doesn't wait at all, where
  // taking off 150 could go below zero in an unsigned number.
  bool done = end_cv.wait_until(lk, deadline, [&] { return worker_done; });
  lk.unlock();
  if (!done) {
    log_line("a run didn't stop in time; ending without it");
    // _Exit isn't bound to flush stdio buffers, so the line just logged is pushed out first.
    std::fflush(stderr);
    // Runs no destructors, which is the point: ~Host would join the worker and so wait for the
    // very run that didn't stop.
    std::_Exit(0);
  }
  worker.join();
  return 0;
}

void Host::run_loop() {
  while (true) {
    Input in;
    {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return stopping || !queue.empty(); });
      // Looked at before the queue, so inputs still waiting at a shutdown aren't started; they
      // remain in the stored queue for the next process.
      if (stopping) break;
      in = queue.front();
      queue.pop_front();
      taken_request_id = in.request_id;
      running = true;
      // Cleared under the same lock that checked `stopping`, so a shutdown can't be wiped out: it
      // is either seen above or sets the flag after this. An abort meant for the last run doesn't
      // carry over to this one.
      cancel = false;
    }
    try {
      run_one(in);
    } catch (const std::exception& e) {
      log_line(std::string("a run failed: ") + e.what());
      std::lock_guard lk(mu);
      // Set only between run_start and run_end, so an exception thrown before the run was
      // announced sends no end for it, and one thrown inside it doesn't leave the desktop with a
      // run that never closes.
      if (!run_state.is_null()) {
        Json end = {{"type", "run_end"}, {"runId", run_state["id"]}, {"reason", "failed"}, {"at", unix_now_ms()}};
        run_state = nullptr;
        generation = nullptr;
        tools_running.clear();
        emit_locked(Json::array({end}));
      }
    }
    std::lock_guard lk(mu);
    running = false;
    taken_request_id.clear();
  }
  {
    std::lock_guard lk(mu);
    // Set under `mu` and signalled after, so run() can't check it and fall asleep in between.
    worker_done = true;
  }
  end_cv.notify_all();
}

Result<ModelEndpoint> Host::endpoint_for(const ModelRef& m) {
  ModelEndpoint ep;
  ep.provider_id = m.provider;
  // The init line comes first, so a provider listed there takes the place of a built-in one with
  // the same id, address and API style included.
  for (const Json& p : init.providers) {
    if (json_text(p, "id") != m.provider) continue;
    auto api = api_kind_from_text(json_text(p, "api"));
    if (!api) return fail("no_provider", "The provider " + m.provider + " has an API style this agent doesn’t speak.");
    ep.api = *api;
    ep.base_url = json_text(p, "baseUrl");
    while (!ep.base_url.empty() && ep.base_url.back() == '/') ep.base_url.pop_back();
    return ep;
  }
  if (const KnownProvider* k = known_provider_find(m.provider)) {
    ep.api = k->api;
    ep.base_url = known_provider_base_url(*k);
    while (!ep.base_url.empty() && ep.base_url.back() == '/') ep.base_url.pop_back();
    return ep;
  }
  return fail("no_provider", "This agent doesn’t know the provider " + m.provider + ".");
}

// Looks in the init line first. A provider listed there without a usable maxTokens for this model
// still falls through to the built-in table; 0 means neither knows a limit.
std::uint64_t Host::max_tokens_for(const ModelRef& m) {
  for (const Json& p : init.providers) {
    if (json_text(p, "id") != m.provider) continue;
    if (const Json* ms = json_member(p, "models"); ms && ms->is_array())
      for (const Json& x : *ms)
        if (json_text(x, "id") == m.model)
          if (const Json* t = json_member(x, "maxTokens"); t && t->is_number_unsigned()) return t->get<std::uint64_t>();
  }
  if (const KnownProvider* k = known_provider_find(m.provider))
    for (const KnownModel& km : k->models)
      if (km.id == m.model) return km.max_tokens;
  return 0;
}

// Answers from the cache, or asks the desktop with `mu` free, since that can take up to 90
// seconds. An error is passed on and not cached, so the next round asks again.
Result<Json> Host::credential_for(const std::string& provider) {
  std::uint64_t epoch;
  {
    std::lock_guard lk(mu);
    if (auto it = credentials.find(provider); it != credentials.end()) return it->second;
    epoch = credential_epoch;
  }
  Json value = TRY(ch.request("cred.read", {{"providerId", provider}}, kCredentialLimit, &cancel));
  std::lock_guard lk(mu);
  // Done before the value is used for a request, so anything the provider sends back is masked
  // against it.
  secrets.collect(value);
  // A change told while the read was on its way makes this answer stale: read again next time.
  if (epoch == credential_epoch) credentials[provider] = value;
  // Returned even when it wasn't cached. If the read began at epoch 3 and a change made it 4, this
  // round still uses the answer, and the next one finds no entry and reads again.
  return value;
}

// Asks the policy, and the person when the policy says "ask". Only an answer of "allow" lets the
// call run: a timeout, an error or an unknown word ends as not allowed. Must be called without
// `mu`, as it waits for long and event_entry locks it.
Host::Verdict Host::decide(const ToolCall& call, const Input& in) {
  Json args = {{"callId", call.id},
               {"tool", call.name},
               {"args", call.arguments},
               {"conversation", "main"},
               {"depth", 0},
               {"trigger", {{"source", in.source}, {"resumed", in.source == "continue"}}}};
  auto r = ch.request("policy.decide", args, kDecideLimit, &cancel);
  if (!r) {
    // A stop also makes the request fail, so the flag is what tells it from a real failure and
    // picks the outcome that is stored.
    if (cancel) return {false, "The call was stopped.", "stopped"};
    return {false, "The call couldn’t be approved: " + r.error().message, "refused"};
  }
  std::string decision = json_text(*r, "decision");
  if (decision == "allow") return {true, {}};
  if (decision == "ask") {
    // The card is drawn in the conversation from its entry; the answer closes it there.
    Json asked = Json::object();
    if (const Json* card = json_member(*r, "approval"); card && card->is_object()) asked = *card;
    // Set after the desktop's card is copied in, so members of the same name in the card can't
    // replace the type or the call id.
    asked["type"] = "approval_asked";
    asked["callId"] = call.id;
    event_entry(std::move(asked));
    auto w = ch.request("policy.wait", {{"callId", call.id}}, kApprovalLimit, &cancel);
    if (!w) {
      if (cancel) return {false, "The call was stopped.", "stopped"};
      return {false, "The call couldn’t be approved: " + w.error().message, "refused"};
    }
    Json answered = {{"type", "approval_answered"}, {"callId", call.id}};
    if (const Json* a = json_member(*w, "answer"); a && a->is_string()) answered["answer"] = *a;
    if (const Json* rule = json_member(*w, "rule"); rule && rule->is_string()) answered["rule"] = *rule;
    // Stored whatever the answer was, before the decision is looked at, so the card is closed
    // after a yes as well as a no.
    event_entry(std::move(answered));
    if (json_text(*w, "decision") == "allow") return {true, {}};
    std::string reason = json_text(*w, "reason");
    return {false, reason.empty() ? "The person declined this call." : reason, "declined"};
  }
  std::string reason = json_text(*r, "reason");
  return {false, reason.empty() ? "The call was refused." : reason, "refused"};
}

// Carries one call from its start event to its stored result. A refused or stopped call gets a
// result as well, marked as an error, so the model reads why it didn't run. `mu` is held only at
// both ends, not while the person decides or the tool runs.
void Host::run_tool(const ToolCall& call, const Input& in) {
  {
    std::lock_guard lk(mu);
    tools_running[call.id] = call.name;
    emit_locked(Json::array({{{"type", "tool_execution_start"},
                              {"toolCallId", call.id},
                              {"toolName", call.name},
                              {"args", call.arguments}}}));
  }
  ToolOutcome out;
  Verdict v = decide(call, in);
  if (!v.allow) {
    out.is_error = true;
    out.text = v.reason;
    out.details = {{"outcome", v.outcome}};
  } else if (cancel) {
    // The stop came after the call was allowed but before the tool began.
    out.is_error = true;
    out.text = "The call was stopped.";
    out.details = {{"outcome", "stopped"}};
  } else {
    ToolContext ctx;
    ctx.session_dir = init.session_dir;
    ctx.shell_path = init.shell_path;
    ctx.shell_env = init.shell_env;
    ctx.channel = &ch;
    ctx.conversation = "main";
    ctx.call_id = call.id;
    ctx.cancel = &cancel;
    // Lets a tool add entries while it runs. It locks `mu`, which is free at this point.
    ctx.event = [this](Json data) { event_entry(std::move(data)); };
    out = tool_run(call.name, call.arguments, ctx);
  }
  Json content = text_content(out.text);
  for (const ImagePart& img : out.images)
    content.push_back({{"type", "image"}, {"data", img.base64}, {"mimeType", img.mime}});
  std::lock_guard lk(mu);
  Json entry = {{"id", transcript->next_id()},
                {"kind", "pi.tool-result"},
                {"model", Json::array({{{"role", "toolResult"},
                                        {"toolCallId", call.id},
                                        {"toolName", call.name},
                                        {"content", content},
                                        {"isError", out.is_error},
                                        {"details", out.details},
                                        {"timestamp", unix_now_ms()}}})},
                {"data", Json::object()}};
  // The entry is masked in place here, so the event below sends the stored form. Taking the call
  // off tools_running under the same lock keeps a snapshot from showing it both as running and as
  // finished.
  append_locked(entry);
  tools_running.erase(call.id);
  emit_locked(Json::array({{{"type", "tool_execution_end"},
                            {"toolCallId", call.id},
                            {"toolName", call.name},
                            {"isError", out.is_error},
                            {"entry", entry}}}));
}

// Runs one input to its end. Each turn of the loop makes one model call and then the tools it
// asked for; their results reach the next call through the transcript. Every way out of the loop
// sets `reason` and goes through the same closing block, which sends run_end.
void Host::run_one(const Input& in) {
  std::string run_id;
  {
    std::lock_guard lk(mu);
    // The worker has already taken this input off the queue, so this writes the queue without it.
    // The input's own entry follows under the same lock.
    persist_queue_locked();
    Json data = in.data;
    if (!in.retry_of.empty()) data["retryOf"] = in.retry_of;
    Json entry = {
        {"id", transcript->next_id()},
        {"kind", "orvanta.input"},
        {"model", Json::array({{{"role", "user"}, {"content", text_content(in.text)}, {"timestamp", unix_now_ms()}}})},
        {"data", data}};
    // Made from the id of the input entry, so each run has its own id, also when a message is
    // retried.
    run_id = "run-" + json_text(entry, "id");
    append_locked(entry);
    run_state = {{"id", run_id}, {"inputs", Json::array({in.request_id})}, {"startedAt", unix_now_ms()}};
    (void)transcript->meta_set("run_open", "1");
    emit_locked(Json::array(
        {{{"type", "run_start"}, {"runId", run_id}, {"inputs", Json::array({in.request_id})}, {"at", unix_now_ms()}},
         {{"type", "entry_appended"}, {"entry", entry}}}));
  }
  std::string reason = "done";
  std::uint64_t rounds = 0;
  // Stores an assistant entry without content for a round that gave no reply, and closes the
  // message on the desktop. "error" carries a text and is left out of the conversation by its stop
  // reason; "aborted" has none and is left out because it is empty. It locks `mu`, so call it
  // without the lock.
  auto fail_round = [&](const std::string& provider, const std::string& model_id, const std::string& error_message,
                        const std::string& stop_reason) {
    std::lock_guard lk(mu);
    Json msg = {{"role", "assistant"}, {"content", Json::array()},  {"provider", provider},
                {"model", model_id},   {"stopReason", stop_reason}, {"timestamp", unix_now_ms()}};
    if (stop_reason == "error") msg["errorMessage"] = error_message;
    Json entry = {{"id", transcript->next_id()},
                  {"kind", "pi.assistant"},
                  {"model", Json::array({msg})},
                  {"data", Json::object()}};
    append_locked(entry);
    generation = nullptr;
    emit_locked(Json::array({{{"type", "message_end"}, {"entry", entry}}}));
  };
  while (true) {
    if (cancel) {
      reason = "stopped";
      break;
    }
    std::optional<ModelRef> m;
    {
      std::lock_guard lk(mu);
      // Copied under the lock in each round; the rest of the round uses the copy, so a set_model
      // in the middle can't mix two models in one request.
      m = model;
    }
    if (!m) {
      fail_round("", "", "No model is chosen for the orvanta agent.", "error");
      reason = "failed";
      break;
    }
    auto endpoint = endpoint_for(*m);
    if (!endpoint) {
      fail_round(m->provider, m->model, endpoint.error().message, "error");
      reason = "failed";
      break;
    }
    auto credential = credential_for(m->provider);
    if (!credential) {
      if (cancel) {
        fail_round(m->provider, m->model, {}, "aborted");
        reason = "stopped";
      } else {
        fail_round(m->provider, m->model, "The key couldn’t be read: " + credential.error().message, "error");
        reason = "failed";
      }
      break;
    }
    endpoint->credential = *credential;
    ModelRequest req;
    req.endpoint = std::move(*endpoint);
    req.model = m->model;
    req.effort = m->thinking;
    req.system = system_prompt();
    req.tools = tool_specs();
    req.max_tokens = max_tokens_for(*m);
    req.cancel = &cancel;
    {
      std::lock_guard lk(mu);
      // Taken in the same lock as message_start. It already holds this run's input, the earlier
      // replies and their tool results, so nothing is carried over from round to round by hand.
      req.messages = model_messages(transcript->entries());
      Json partial = {{"role", "assistant"},
                      {"content", Json::array()},
                      {"provider", m->provider},
                      {"model", m->model},
                      {"timestamp", unix_now_ms()}};
      generation = {{"message", partial}};
      emit_locked(Json::array({{{"type", "message_start"}, {"message", partial}}}));
    }
    auto reply = model_call(req);
    if (!reply) {
      if (cancel || reply.error().kind == "cancelled") {
        fail_round(m->provider, m->model, {}, "aborted");
        reason = "stopped";
      } else {
        std::string text = reply.error().message;
        // The transcript's form is "<status>: <provider's message>"; the model layer may
        // have put the status in front already.
        std::string status = std::to_string(reply.error().status) + ":";
        // With status 429, "slow down" becomes "429: slow down", while "429: slow down" is left
        // alone. A status of 0 or less is not put in front.
        if (reply.error().status > 0 && text.rfind(status, 0) != 0) text = status + " " + text;
        fail_round(m->provider, m->model, text, "error");
        reason = "failed";
      }
      break;
    }
    const ChatMessage& answer = reply->message;
    Json content = Json::array();
    if (!answer.text.empty()) content.push_back({{"type", "text"}, {"text", answer.text}});
    for (const ToolCall& c : answer.tool_calls)
      content.push_back({{"type", "toolCall"}, {"id", c.id}, {"name", c.name}, {"arguments", c.arguments}});
    bool wants_tools = !answer.tool_calls.empty();
    {
      std::lock_guard lk(mu);
      // The first reply of a model makes its entry with zeros. The key is provider and model with
      // a slash between, such as "ov-fake/m1", so switching models in the middle of a run keeps
      // the counts apart.
      Totals& t = usage[m->provider + "/" + m->model];
      t.input += reply->usage.input;
      t.output += reply->usage.output;
      t.cache_read += reply->usage.cache_read;
      t.cache_write += reply->usage.cache_write;
      Json u = usage_json_locked();
      (void)transcript->meta_set("usage", u["models"].dump());
      // When the reply holds calls the stop reason is set to "toolUse" whatever the provider said;
      // otherwise the provider's is kept.
      Json msg = {{"role", "assistant"},
                  {"content", content},
                  {"provider", m->provider},
                  {"model", m->model},
                  {"stopReason", wants_tools ? std::string("toolUse") : reply->stop_reason},
                  {"usage",
                   {{"input", reply->usage.input},
                    {"output", reply->usage.output},
                    {"cacheRead", reply->usage.cache_read},
                    {"cacheWrite", reply->usage.cache_write}}},
                  {"timestamp", unix_now_ms()}};
      Json entry = {{"id", transcript->next_id()},
                    {"kind", "pi.assistant"},
                    {"model", Json::array({msg})},
                    {"data", Json::object()}};
      append_locked(entry);
      generation = nullptr;
      // Answers arrive whole, so the one update replaces the partial message with all of it.
      emit_locked(Json::array(
          {{{"type", "message_update"}, {"changes", Json::array({{{"type", "message"}, {"message", msg}}})}},
           {{"type", "message_end"}, {"entry", entry}},
           {{"type", "usage_changed"}, {"usage", u}}}));
    }
    // Comes before the look at cancel, so a stop that arrives after a complete last answer still
    // ends the run as "done".
    if (!wants_tools) break;
    // The reply is stored by now but its calls have no results; model_messages fills those in when
    // the conversation goes on.
    if (cancel) {
      reason = "stopped";
      break;
    }
    // Counts the rounds whose tools were run. With a limit of 50, fifty such rounds run, and the
    // 51st reply that asks for tools ends the run with its calls not run. With a limit of 0 the
    // first such reply ends it, though a plain answer still gets through.
    if (rounds >= init.step_limit) {
      std::lock_guard lk(mu);
      Json entry = {{"id", transcript->next_id()},
                    {"kind", "orvanta.event"},
                    {"model", Json::array()},
                    {"data", {{"type", "step_limit"}, {"rounds", rounds}, {"at", unix_now_ms()}}}};
      append_locked(entry);
      emit_locked(Json::array({{{"type", "entry_appended"}, {"entry", entry}}}));
      reason = "step_limit";
      break;
    }
    ++rounds;
    for (const ToolCall& call : answer.tool_calls) {
      // Leaves the remaining calls of this reply without results; the top of the loop then ends
      // the run as stopped.
      if (cancel) break;
      run_tool(call, in);
    }
  }
  std::lock_guard lk(mu);
  // Cleared in the same lock that sends run_end, so a snapshot taken afterwards shows no open run.
  run_state = nullptr;
  generation = nullptr;
  tools_running.clear();
  (void)transcript->meta_set("run_open", "0");
  emit_locked(Json::array({{{"type", "run_end"}, {"runId", run_id}, {"reason", reason}, {"at", unix_now_ms()}}}));
}

}  // namespace

// Until a Host exists, each failure is told as a single fatal line and exit code 1, so the desktop
// can show why the agent didn't start. The transcript is opened before init is moved into the
// Host, since its path comes from init.
int host_main(LineChannel& ch) {
  auto fatal = [&](const AppError& e) {
    (void)ch.send({{"t", "fatal"}, {"code", e.code}, {"message", e.message}});
    return 1;
  };
  auto first = ch.read_first(kInitLimit);
  if (!first) return fatal(app_error_new("bad_init", "The agent got no init line."));
  auto init = init_parse(*first);
  if (!init) return fatal(init.error());
  auto transcript = Transcript::open(init->storage_path);
  if (!transcript) {
    log_line(app_error_log_text(transcript.error()));
    return fatal(transcript.error());
  }
  Host host(ch, std::move(*init), std::move(*transcript));
  return host.run();
}

}  // namespace orvanta::agent
