// One exchange with the orvanta agent in its "ask" or "draft" mode: the request goes in its first
// line, its credential requests are served under leases, every line it reports goes to the
// caller with the handed-out credentials redacted, and a cancel or the time limit stops it.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "providers/leases.h"
#include "providers/store.h"

namespace orvanta {

// `code` is one of the fixed codes below or, for a failure the agent reports, its own code.
struct AskFailure {
  std::string code;
  std::string message;
};

using AskOutcome = std::expected<void, AskFailure>;

// Blocks until the agent has ended, its error output has been relayed and its leftover leases
// are ended; run it on the blocking pool or a thread of its own. `cancelled` is called every
// 50 ms from another thread; `on_line` gets each redacted line on the calling thread, in order.
// Success when a "done" line arrived; otherwise "no_sidecar", "cancelled", "timeout", the
// agent's last "fatal", or "provider_error".
AskOutcome assistants_ask_run(ProviderStore& store, const std::filesystem::path& agent, std::string_view mode,
                              const Json& request, const CredentialTable& table, const std::function<bool()>& cancelled,
                              std::chrono::seconds limit, const std::function<void(const Json&)>& on_line);

}  // namespace orvanta
