// Plan sign-ins: the orvanta agent runs in its "login" mode and does the sign-in itself (pages,
// device codes, questions); the desktop supervises it, relays its progress to the page as
// "provider://signin", carries the person's answers and a cancel back, serves its credential
// requests under leases, and once it reports done checks that a token arrived and records the
// provider. At most one sign-in runs; starting another cancels it.
//
// Every thread of a flow is owned: the flow's reader joins its error relay and request threads
// when the agent's output ends; the store's sign-in slot joins the reader, the deadline and
// cancel-grace threads (at the next start, and at signin_shutdown or the store's end).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/events.h"
#include "base/error.h"
#include "providers/store.h"

namespace orvanta {

inline constexpr std::chrono::seconds kSignInDeadline{1200};
inline constexpr const char* kSignInEnded = "That sign-in has already ended.";

// What a flow tells the rest of the application.
struct SignInHooks {
  // Receives every provider://signin payload (redacted).
  std::shared_ptr<EventSink> sink;
  // Called once per flow after the provider was recorded.
  std::function<void()> provider_changed;
  // For tests: a deadline shorter than 20 minutes.
  std::chrono::milliseconds deadline = kSignInDeadline;
};

// Starts the agent at `agent` (none: "no_sidecar") for the sign-in table's `provider`; answers
// the flow id.
Result<std::string> signin_start(ProviderStore& store, const std::optional<std::filesystem::path>& agent,
                                 std::string_view provider, SignInHooks hooks);
// Sends "login_input" with the prompt id and the answer.
Status signin_input(ProviderStore& store, std::string_view flow, const std::string& prompt, const std::string& value);
// Sends "login_cancel"; an agent that doesn't end within 3 s is terminated.
Status signin_cancel(ProviderStore& store, std::string_view flow);
// The id of the running sign-in's flow; empty when none runs.
std::string signin_running(ProviderStore& store);
// Ends the running sign-in at once and joins every thread of every flow. For application exit.
void signin_shutdown(ProviderStore& store);

}  // namespace orvanta
