// The in-session command line's side of the loopback wire: one panel request per connection,
// the printers of its answers (JSON or text), the exit code by error class, and the two loops
// that wait for work the desktop runs on (images, visibility asks).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/exit_codes.h"
#include "sessions/cli/cli.h"

namespace orvanta {

// An answer as read: the status from the status line (0 when it can't be read) and the body
// (null when it isn't JSON).
struct PanelAnswer {
  std::uint16_t status = 0;
  Json body;
};

// Posts `request` to /api/panel of the session's server. Only "http://127.0.0.1:<port>" is ever
// contacted; anything else is the error "bad panel URL". A failure's message is the error text
// the caller puts into its sentence.
Result<PanelAnswer> panel_post(const std::string& panel_url, const std::string& token, const Json& request,
                               int read_timeout_s);

CliFinished cli_print_ok(bool json, const Json& data, const std::string& text);
CliFinished cli_print_error(bool json, const Json& error);
// A local error: status null, retryable only for `network`, next action by code.
CliFinished cli_fail(bool json, const std::string& code, const std::string& message, Json details);

// An answer that isn't a success: the desktop's error object (its status filled in from the
// HTTP status when missing), else `internal` naming the HTTP status.
CliFinished cli_print_answer_error(bool json, const PanelAnswer& answer);

// The text output of `session` and of `visibility context`.
std::string cli_session_text(const Json& data);
std::string cli_visibility_context(const Json& data);

// How the waiting loops wait. Only tests choose other values; the command line always uses the
// defaults.
struct CliWait {
  std::chrono::milliseconds interval{700};
  std::chrono::milliseconds limit{std::chrono::minutes(30)};
  // Receives each progress line without its line feed; unset: standard error, at once.
  std::function<void(std::string_view)> progress_line;
};

CliFinished cli_image_generate(bool json, bool progress, const std::string& panel_url, const std::string& token,
                               const Json& data, const CliWait& wait = {});
CliFinished cli_visibility_ask(bool json, bool progress, const std::string& panel_url, const std::string& token,
                               const Json& data, const CliWait& wait = {});

// Sends a built request and finishes as the command needs: printed, or waited for.
CliFinished cli_send(bool json, bool progress, const CliContext& ctx, const CliRequest& request,
                     const CliWait& wait = {});

}  // namespace orvanta
