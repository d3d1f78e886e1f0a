// The desktop's end of one running orvanta agent: its pipes, the line protocol (commands and
// their acks, host requests and their replies, withdrawals, events), its threads and its end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanta {

namespace platform {
class Child;
}

class OrvantaAgent;
struct SecretList;
struct LeaseList;

// What the bridge hands to its owner (the chat's host, one per start).
class AgentHost {
 public:
  virtual ~AgentHost() = default;
  // A line that is neither ack, req nor cancel; on the reader thread, in order.
  virtual void event(std::uint64_t gen, const Json& line) = 0;
  // Serves one host request; a value or an error (code and message).
  virtual Result<Json> request(std::uint64_t gen, const std::string& op, const Json& line,
                               const std::shared_ptr<std::atomic<bool>>& cancelled) = 0;
  // A request was withdrawn: by the agent (ended false) or by the end of its output (ended true).
  virtual void cancel(std::uint64_t gen, const std::string& op, const Json& line, bool ended) = 0;
  // The agent's output has ended and its process has exited.
  virtual void ended(std::uint64_t gen, bool exit_known, std::int32_t exit_code, bool shutdown_requested) = 0;
};

// The next generation number of this process (the first bridge gets 1).
std::uint64_t bridge_next_gen();

class AgentBridge;

inline constexpr std::chrono::seconds kBridgeCallLimit{30};

// The bridge of a started agent process (`host` mode, all three streams piped). Nothing runs
// yet: the caller writes the init line first, then starts the threads.
std::shared_ptr<AgentBridge> bridge_new(std::uint64_t gen, std::unique_ptr<platform::Child> process);

// Starts the reader, the four workers and the standard-error drain. The reader is the last of
// them to end: it joins the others once the agent's output has ended and the host was told.
void bridge_threads_start(const std::shared_ptr<AgentBridge>& bridge, std::shared_ptr<AgentHost> host);

// The credential texts handed to this agent through its cred.* replies: whatever is shown or
// logged of its output is redacted with them (base/redact.h).
std::shared_ptr<SecretList> bridge_secrets(const AgentBridge& bridge);
// The leases handed to this agent; ended when its process ends.
std::shared_ptr<LeaseList> bridge_leases(const AgentBridge& bridge);

// Sends one command and waits up to 30 s for its ack: the result, or not_running "The orvanta
// agent has stopped.", timeout "The orvanta agent didn’t answer in time.", or the agent's error.
Result<Json> bridge_call(const std::shared_ptr<AgentBridge>& bridge, std::string_view op, const Json& params);
// The same with another limit: for tests only; the product always waits kBridgeCallLimit.
Result<Json> bridge_call(const std::shared_ptr<AgentBridge>& bridge, std::string_view op, const Json& params,
                         std::chrono::milliseconds limit);

// One JSON value as one line; fails with "the sidecar has stopped" once the pipe is closed.
Status bridge_write_line(AgentBridge& bridge, const Json& value);

// Whether the bridge's reader still runs (the process hasn't ended).
bool bridge_alive(const AgentBridge& bridge);
std::uint64_t bridge_gen(const AgentBridge& bridge);

// Ends the process at once; an exited process isn't an error.
void bridge_kill(AgentBridge& bridge);

// Ends one bridge in order: "shutdown", up to 3 s, kill, up to 2 s.
void bridge_stop(const std::shared_ptr<AgentBridge>& bridge);

// Waits until the bridge's reader (and with it every thread of the bridge) has ended. Does
// nothing when called on one of the bridge's own threads.
void bridge_join(AgentBridge& bridge);

// Ends the chat's current bridge in order ("shutdown", 3 s, kill, 2 s); answers the busy flag
// as it was when the shutdown began. Nothing without a bridge.
bool bridge_shutdown(OrvantaAgent& chat);

// bridge_shutdown under the chat's lifecycle lock: session close and agent removal.
void chat_bridge_detach(OrvantaAgent& chat);

}  // namespace orvanta
