/*
 * Talks to the app over this computer's loopback and turns its answers into text or JSON with an
 * exit code. cli_send takes the address and token from the session's environment, makes one
 * exchange through panel_post and lets the request's `then` choose what follows: printing at once,
 * or a loop that waits for images or for an ask. The loops poll with the same address and token
 * until the job stops running, the app refuses, the exchange fails or the time limit passes.
 * Results leave through cli_print_ok or cli_print_error, which hold the two output forms.
 */
#include "sessions/cli/cli_send.h"

#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/origin.h"
#include "base/text.h"
#include "net/loopback_exchange.h"

namespace orvanta {

namespace {

// Arguments and file names aren't always UTF-8; whatever carries them must still print.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The member under `key`, or null: answers are read loosely, and a chain of members stays one
// expression.
const Json& member(const Json& j, const char* key) {
  // Static, so the reference to null is still valid after the call. A found member isn't copied,
  // so the answer it came from has to stay alive while the reference is used.
  static const Json null_value;
  const Json* m = json_member(j, key);
  return m ? *m : null_value;
}

// A count the desktop reports; anything but a whole non-negative number is none.
std::optional<std::uint64_t> count_of(const Json& j) {
  auto n = JsonFields::read<std::uint64_t>(j, "");
  return n ? std::optional(*n) : std::nullopt;
}

// A flag that is true; anything else reads as not set.
bool flag_set(const Json& object, const char* key) {
  return JsonFields::read<bool>(member(object, key), key).value_or(false);
}

// The answer is read to the end of the connection; past this the desktop isn't talking sense.
constexpr std::size_t kMaxAnswer = 64u << 20;

// An unsigned 16-bit decimal number, a leading "+" allowed.
std::optional<std::uint16_t> parse_u16(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Five digits reach at most 99999, which fits `unsigned`, so one range test after the loop is
  // enough: 65535 passes, 65536 doesn't.
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Unlike std::isspace, this doesn't depend on the locale and is defined for bytes above 127, which
// are negative where char is signed.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Takes the second word of the answer's head: `HTTP/1.1 404 Not Found` gives 404. With fewer
// words, or no number in that place, the result is 0, which can't pass for success in answered_ok.
std::uint16_t status_of(std::string_view head) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < head.size() && words.size() < 2) {
    while (i < head.size() && is_white(head[i])) ++i;
    std::size_t start = i;
    while (i < head.size() && !is_white(head[i])) ++i;
    if (i > start) words.push_back(head.substr(start, i - start));
  }
  if (words.size() < 2) return 0;
  return parse_u16(words[1]).value_or(0);
}

AppError wire_error(std::string text) { return app_error_new("network", std::move(text)); }

// The line and its break go out in one write and are flushed, so the line shows during the wait
// even when the stream is buffered.
void progress_to_stderr(std::string_view line) {
  std::string s(line);
  s.push_back('\n');
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

void progress(const CliWait& wait, const std::string& line) {
  if (wait.progress_line)
    wait.progress_line(line);
  else
    progress_to_stderr(line);
}

// Gives each error made here the same keys, with null where nothing is known, so a reader of the
// JSON needn't test for missing ones. `status` is null because these errors aren't copied from an
// HTTP answer.
Json error_object(const std::string& code, const std::string& message, bool retryable, Json retry_after, Json details,
                  const char* next) {
  return Json{{"code", code},
              {"message", message},
              {"status", nullptr},
              {"retryable", retryable},
              {"retry_after_seconds", std::move(retry_after)},
              {"details", std::move(details)},
              {"next_action", {{"type", next}}}};
}

// Both are needed: the body can report a failure under HTTP 200, and a body that wasn't JSON is
// null by now, so its `ok` reads as not set.
bool answered_ok(const PanelAnswer& a) { return a.status == 200 && flag_set(a.body, "ok"); }

std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

// An error from here means there was no usable exchange: a bad URL or port, a failed connection,
// or an answer without a complete head. An HTTP error status isn't one of these; it comes back as
// an answer for the caller to judge.
Result<PanelAnswer> panel_post(const std::string& panel_url, const std::string& token, const Json& request,
                               int read_timeout_s) {
  const std::string_view scheme = "http://";
  if (!panel_url.starts_with(scheme)) return fail(wire_error("bad panel URL"));
  std::string authority = panel_url.substr(scheme.size());
  if (auto slash = authority.find('/'); slash != std::string::npos) authority.resize(slash);
  const std::string_view loopback = "127.0.0.1:";
  if (authority.size() < 10 || !authority.starts_with(loopback)) return fail(wire_error("bad panel URL"));
  // The address is fixed: only the port comes from the URL, so nothing but this computer's
  // loopback is ever contacted.
  std::string_view port_text = std::string_view(authority).substr(loopback.size());
  if (port_text.starts_with('+')) port_text.remove_prefix(1);  // "+80" is port 80
  auto port = port_parse(port_text, true);
  if (!port) return fail(wire_error("invalid port value"));

  std::string body = dump(request);
  // Content-Length counts bytes, so the body is serialised first and measured as sent.
  // `Connection: close` matters because the end of the connection marks the end of the answer.
  std::string wire = "POST /api/panel HTTP/1.1\r\nHost: " + authority + "\r\nAuthorization: Bearer " + token +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body;
  net::ExchangeLimits limits;
  limits.read_timeout_s = read_timeout_s;
  limits.send_timeout_s = 30;
  limits.max_answer = kMaxAnswer;
  auto raw = net::loopback_exchange(static_cast<std::uint16_t>(*port), wire, limits);
  if (!raw) return std::unexpected(std::move(raw.error()));

  // The JSON reader gets valid UTF-8 whatever bytes arrived. Replacing bad bytes doesn't disturb
  // the search for the blank line, which is plain ASCII.
  std::string text = utf8_lossy(*raw);
  auto sep = text.find("\r\n\r\n");
  if (sep == std::string::npos) return fail(wire_error("bad response"));
  PanelAnswer answer;
  answer.status = status_of(std::string_view(text).substr(0, sep));
  auto parsed = json_read_strict(std::string_view(text).substr(sep + 4));
  // A body that isn't JSON doesn't fail the exchange. With null in its place the status is kept,
  // and the caller can still report, say, HTTP 502.
  answer.body = parsed ? std::move(*parsed) : Json(nullptr);
  return answer;
}

// JSON output carries `data` and leaves out `text`; plain output does the reverse, so a caller has
// to supply both. The line break is added here, and texts are passed in without one.
CliFinished cli_print_ok(bool json, const Json& data, const std::string& text) {
  CliFinished out;
  if (json)
    out.stdout_text = dump(Json{{"data", data}, {"ok", true}}) + "\n";
  else
    out.stdout_text = text + "\n";
  return out;
}

// In JSON form the error goes to standard output, just where a success would be, and standard
// error gets nothing from here. The exit code is taken from the error object in both forms.
CliFinished cli_print_error(bool json, const Json& error) {
  CliFinished out;
  out.exit_code = cli_exit_code(error);
  if (json) {
    out.stdout_text = dump(Json{{"error", error}, {"ok", false}}) + "\n";
    return out;
  }
  out.stderr_text = "error: " + json_text_or(error, "code", "internal") + ": " + json_text(error, "message") + "\n";
  // An error can list several problems in its details, and each gets a line of its own. A missing
  // list, or an entry that isn't a string, adds nothing.
  const Json& issues = member(member(error, "details"), "issues");
  if (issues.is_array())
    for (const auto& issue : issues)
      if (issue.is_string()) out.stderr_text += "  - " + issue.get<std::string>() + "\n";
  return out;
}

// The code decides the advice: `network` is retryable with `wait_and_retry`, `usage` gives
// `fix_input`, and others such as `timeout` give `none`. An error that needs another pairing has
// to use error_object directly, as the timeout in cli_visibility_ask does.
CliFinished cli_fail(bool json, const std::string& code, const std::string& message, Json details) {
  const char* next = code == "network" ? "wait_and_retry" : code == "usage" ? "fix_input" : "none";
  return cli_print_error(json, error_object(code, message, code == "network", nullptr, std::move(details), next));
}

CliFinished cli_print_answer_error(bool json, const PanelAnswer& answer) {
  const Json& error = member(answer.body, "error");
  if (error.is_object()) {
    // The app's own error is passed on, so its code and message reach the reader. A copy is needed
    // to add the status, which is filled in only where it is absent or null: an error without one
    // under HTTP 409 gets 409.
    Json copy = error;
    if (!copy.contains("status") || copy["status"].is_null()) copy["status"] = answer.status;
    return cli_print_error(json, copy);
  }
  return cli_fail(json, "internal", "The orvanta app answered with HTTP " + std::to_string(answer.status) + ".",
                  nullptr);
}

std::string cli_session_text(const Json& data) {
  auto text = [&](const char* object, const char* key) { return json_text(member(data, object), key); };
  std::vector<std::string> names;
  const Json& views = member(data, "views");
  if (views.is_array())
    for (const auto& v : views)
      if (const std::string* name = json_text_member(v, "name")) names.push_back(*name);
  return "Session  " + text("session", "name") + " (" + text("session", "id") + ")\n" +  //
         "Agent    " + text("agent", "name") + " (" + text("agent", "id") + ")\n" +      //
         "Project  " + text("project", "name") + " (" + text("project", "id") + ")\n" +  //
         "Folder   " + text("session", "dir") + "\n" +                                   //
         "Views    " + (names.empty() ? std::string("none") : join(names, ", "));
}

// The first case that holds decides the folder line: none set, missing, git folder, git not
// runnable, plain folder. So git details aren't shown for a missing folder. Branch `main` with
// head `0123456789abcdef` shows as `(git, main at 0123456789ab)`.
std::string cli_visibility_context(const Json& data) {
  std::string folder_line;
  const std::string* site = json_text_member(data, "siteFolder");
  if (!site) {
    folder_line = "none set (set one in Visibility to get proposed changes)";
  } else {
    const std::string& dir = *site;
    const Json& folder = member(data, "folder");
    // A folder is missing only when the answer says so.
    if (!JsonFields::read<bool>(member(folder, "exists"), "exists").value_or(true)) {
      folder_line = dir + " (missing)";
    } else if (flag_set(folder, "git")) {
      std::string head = json_text_or(folder, "head", "?");
      // Twelve characters, not bytes: a head that isn't a hash still cuts cleanly.
      folder_line = dir + " (git, " + json_text_or(folder, "branch", "?") + " at " + cut_chars(head, 12) + ")";
    } else if (const std::string* git_error = json_text_member(folder, "gitError")) {
      folder_line = dir + " (git not runnable: " + *git_error + ")";
    } else {
      folder_line = dir + " (not a git folder)";
    }
  }
  std::vector<std::string> declined;
  const Json& list = member(data, "declined");
  if (list.is_array())
    for (const auto& d : list) declined.push_back(json_text(d, "checkId") + " " + json_text(d, "file"));
  return "Project   " + json_text(data, "projectId") + "\n" +           //
         "Website   " + json_text_or(data, "website", "none") + "\n" +  //
         "Folder    " + folder_line + "\n" +                            //
         "Declined  " + (declined.empty() ? std::string("none") : join(declined, ", "));
}

CliFinished cli_image_generate(bool json, bool show_progress, const std::string& panel_url, const std::string& token,
                               const Json& data, const CliWait& wait) {
  const Json& view = member(data, "view");
  const std::string title = json_text_or(view, "title", "Images");
  if (show_progress) progress(wait, json_text_or(data, "message", "Generating in the panel."));
  // Kept as JSON, so the id goes back in each poll with the type it came with.
  const Json view_id = member(view, "id");

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> reported;
  Json job;
  for (;;) {
    std::this_thread::sleep_for(wait.interval);
    auto answer = panel_post(panel_url, token, Json{{"cmd", "image_status"}, {"view", view_id}}, 30);
    if (!answer)
      return cli_fail(json, "network",
                      "Lost the orvanta app (" + answer.error().message + "). Images made so far are in work/images/.",
                      nullptr);
    if (!answered_ok(*answer)) return cli_print_answer_error(json, *answer);
    // Copied, because `answer` ends with this pass of the loop and the job is still needed after
    // it.
    job = member(member(answer->body, "data"), "job");
    std::vector<std::string> files;
    const Json& listed = member(job, "files");
    if (listed.is_array())
      for (const auto& f : listed)
        if (f.is_string()) files.push_back(f.get<std::string>());
    // The length of `reported` marks what was already announced: with one reported and three
    // listed, the second and third are added. This relies on the app appending to the list without
    // reordering it. Names are collected with progress off too, since the final texts use them.
    for (std::size_t i = reported.size(); i < files.size(); ++i) {
      reported.push_back(files[i]);
      if (show_progress)
        progress(wait, std::to_string(reported.size()) + " of " + dump(member(job, "count")) + " ready · " + files[i]);
    }
    if (json_text(job, "state") == "running") {
      // The limit matters only while the job is running, so a finished one is reported however
      // long it took. The steady clock isn't moved by changes to the system time.
      if (std::chrono::steady_clock::now() - start <= wait.limit) continue;
      return cli_fail(json, "timeout", "“" + title + "” is still generating after 30 minutes. Check it with the panel.",
                      Json{{"job", job}, {"view", view}});
    }
    break;
  }

  const std::size_t made = reported.size();
  const std::uint64_t count = count_of(member(job, "count")).value_or(0);
  const std::string files = join(reported, ", ");
  Json details = Json{{"job", job}, {"view", view}};
  const std::string* state = json_text_member(job, "state");
  // A missing job or state also ends the loop, because it isn't `running`. It is caught here so
  // that it isn't reported as a failure of the provider.
  if (!state) return cli_fail(json, "internal", "The panel lost track of these images.", details);
  const std::string st = *state;
  if (st == "done")
    return cli_print_ok(json, details, "Made " + std::to_string(count) + " in the panel as “" + title + "”: " + files);

  const Json& failure = member(job, "failure");
  Json retry_after = nullptr;
  if (auto reset_at = count_of(member(failure, "resetAt"))) {
    std::uint64_t at = *reset_at, now = unix_now_ms();
    // The times are unsigned milliseconds, so a moment already past is caught before the
    // subtraction, which would wrap to a huge wait. 4500 ms ahead gives 4 seconds; without
    // `resetAt` the value stays null.
    retry_after = at <= now ? 0 : (at - now) / 1000;
  }
  const std::string tally = std::to_string(made) + " of " + std::to_string(count);
  std::string code, message;
  if (st == "cancelled") {
    code = "cancelled";
    message = "[orvanta] You cancelled “" + title + "” in the panel. " + tally + " made. Don’t retry unless they ask.";
  } else if (st == "interrupted") {
    code = "interrupted";
    message = "“" + title + "” stopped when orvanta closed. " + tally + " made; nothing was retried.";
  } else {
    // States not named above end here, unknown ones included. With two of four made, the message
    // closes with `2 of 4 made (a.png, b.png).`; with none made, the brackets are left out.
    code = json_text_or(failure, "kind", "provider_error");
    message = json_text_or(failure, "message", "The image request failed.") + " " + tally + " made" +
              (made ? " (" + files + ")" : std::string()) + ".";
  }
  return cli_print_error(json, error_object(code, message, false, std::move(retry_after), std::move(details), "none"));
}

CliFinished cli_visibility_ask(bool json, bool show_progress, const std::string& panel_url, const std::string& token,
                               const Json& data, const CliWait& wait) {
  if (show_progress) progress(wait, json_text_or(data, "message", "Asking."));
  const Json ask_id = member(data, "askId");

  const auto start = std::chrono::steady_clock::now();
  // Empty until the first count is seen, so `0 of 12` is shown once at the start; a plain 0 would
  // suppress it. Later lines come only when the number changes.
  std::optional<std::uint64_t> printed;
  Json status;
  for (;;) {
    std::this_thread::sleep_for(wait.interval);
    auto answer = panel_post(panel_url, token, Json{{"ask", ask_id}, {"cmd", "visibility_ask_status"}}, 30);
    if (!answer)
      return cli_fail(json, "network",
                      "Lost the orvanta app while waiting (" + answer.error().message +
                          "). The ask may still be running: run the same command again to wait for it; that never "
                          "starts a second one.",
                      nullptr);
    if (!answered_ok(*answer)) return cli_print_answer_error(json, *answer);
    status = member(answer->body, "data");
    const std::uint64_t done = count_of(member(status, "done")).value_or(0);
    const bool running = json_text(status, "state") == "running";
    if (running && printed != done) {
      if (show_progress) progress(wait, std::to_string(done) + " of " + dump(member(status, "total")));
      printed = done;
    }
    if (!running) break;
    if (std::chrono::steady_clock::now() - start <= wait.limit) continue;
    // Bypasses cli_fail, which would mark a `timeout` as not retryable. Here running the command
    // again is the right next step, and the error says so in both fields.
    return cli_print_error(
        json, error_object("timeout",
                           "The ask is still running after 30 minutes. Run the same command again to keep waiting; it "
                           "never starts a second ask.",
                           true, nullptr, status, "wait_and_retry"));
  }

  const Json& failure = member(status, "failure");
  if (json_text(status, "state") == "done") {
    // The sentence below ends with the file name and no full stop, so each ending brings its own.
    // `free` is tested first and takes the place of a message about stopping early.
    std::string ending;
    if (flag_set(status, "free"))
      ending = ". No answer came back, so this ask doesn’t count against the limits.";
    else if (const std::string* stopped = json_text_member(failure, "message"))
      ending = ". It stopped early: " + *stopped;
    // The counts are printed as JSON text, so a missing one shows as `null` and the result is
    // still printed.
    return cli_print_ok(json, status,
                        dump(member(status, "total")) + " answers asked: " + dump(member(status, "answered")) +
                            " counted, " + dump(member(status, "mentioned")) + " mention the product. Wrote " +
                            json_text_or(status, "file", "answers.json") + ending);
  }
  // Reached for a state other than `running` or `done`, a missing one included. The whole status
  // goes along as details.
  return cli_print_error(
      json, error_object(json_text_or(failure, "code", "provider_error"),
                         json_text_or(failure, "message", "The ask failed."), false, nullptr, status, "none"));
}

CliFinished cli_send(bool json, bool show_progress, const CliContext& ctx, const CliRequest& request,
                     const CliWait& wait) {
  auto url = ctx.env.find("ORVANTA_PANEL_URL");
  auto token = ctx.env.find("ORVANTA_AGENT_TOKEN");
  // Without either variable there is nothing to contact or no token to send. That is a `usage`
  // error and not `network`, so the reader isn't told to wait and retry.
  if (url == ctx.env.end() || token == ctx.env.end())
    return cli_fail(json, "usage", "Not inside a orvanta session terminal.", nullptr);
  auto answer = panel_post(url->second, token->second, request.body, request.read_timeout_s);
  if (!answer)
    return cli_fail(json, "network",
                    "Can't reach the orvanta app (" + answer.error().message + "). Is the session still open?",
                    nullptr);
  if (!answered_ok(*answer)) return cli_print_answer_error(json, *answer);
  // Refers into `answer`, which therefore has to stay alive until the chosen function returns,
  // through the whole wait in the two loops.
  const Json& data = member(answer->body, "data");
  using Then = CliRequest::Then;
  // There is no default case, so a compiler that warns about unhandled enum values points here
  // when `Then` grows. `Print` leaves the switch for the common ending below.
  switch (request.then) {
    case Then::ImageGenerate:
      return cli_image_generate(json, show_progress, url->second, token->second, data, wait);
    case Then::VisibilityAsk:
      return cli_visibility_ask(json, show_progress, url->second, token->second, data, wait);
    case Then::Session:
      return cli_print_ok(json, data, cli_session_text(data));
    case Then::VisibilityContext:
      return cli_print_ok(json, data, cli_visibility_context(data));
    case Then::Print:
      break;
  }
  return cli_print_ok(json, data, json_text_or(data, "message", "ok"));
}

}  // namespace orvanta
