/*
 * Turns a command's result or error into the text, stream and exit code to use, and looks up
 * parsed option values. JSON output puts success and failure alike on one line of `out`, told
 * apart by `ok`. Text output sends errors to `err`, stripped of control characters, while a
 * success's text goes to `out` as the command built it.
 */
#include <string>

#include "base/exit_codes.h"
#include "base/json_read.h"
#include "base/text.h"
#include "cli.h"

namespace orvanta::cli {

Json cli_error(std::string code, std::string message, Json details, Json status) {
  return Json{{"code", std::move(code)},
              {"details", std::move(details)},
              {"message", std::move(message)},
              {"status", std::move(status)}};
}

// Invalid UTF-8 in a string is replaced instead of making dump throw, so the answer line can still
// be printed.
std::string json_line(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Printed print_done(bool json, const Done& done) {
  Printed p;
  // In text, "a" and "a\n" both print as "a\n", and an empty text prints "ok".
  if (json)
    p.out = json_line(Json{{"data", done.data}, {"ok", true}}) + "\n";
  else
    p.out = done.text.empty() ? "ok\n" : done.text + (done.text.ends_with('\n') ? "" : "\n");
  return p;
}

namespace {

// A server's words on a terminal: no escape sequences or other control characters.
std::string terminal_text(std::string_view s) { return sanitize_text(utf8_lossy(s), false); }

}  // namespace

Printed print_error(bool json, const Json& error) {
  Printed p;
  p.exit_code = cli_exit_code(error);
  if (json) {
    p.out = json_line(Json{{"error", error}, {"ok", false}}) + "\n";
    return p;
  }
  p.err = "error: " + terminal_text(json_text_or(error, "code", "internal")) + ": " +
          terminal_text(json_text(error, "message")) + "\n";
  // Field issues come as {path, message} from the service, or as plain texts.
  const Json* details = json_member(error, "details");
  const Json* issues = details ? json_member(*details, "issues") : nullptr;
  if (issues && issues->is_array())
    for (const auto& issue : *issues) {
      if (issue.is_string()) {
        p.err += "  - " + terminal_text(issue.get<std::string>()) + "\n";
      } else if (issue.is_object()) {
        std::string path = json_text(issue, "path");
        p.err += "  - " + (path.empty() ? "" : terminal_text(path) + ": ") +
                 terminal_text(json_text(issue, "message")) + "\n";
      }
    }
  return p;
}

std::optional<std::string> Words::value(const std::string& name) const {
  auto it = values.find(name);
  // A repeated option takes its last value: a then b gives b.
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

const std::vector<std::string>& Words::all(const std::string& name) const {
  // Static, because the caller gets a reference that must outlive this call.
  static const std::vector<std::string> none;
  auto it = values.find(name);
  return it == values.end() ? none : it->second;
}

}  // namespace orvanta::cli
