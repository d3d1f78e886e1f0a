// The orvanta agent's host: what the desktop does with the agent's event lines, its host requests
// (credentials, tool policy, panel state, product tools), their withdrawal, and the end of its
// process (the chat state released, the token revoked, the exit recorded).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "chat/bridge.h"

namespace orvanta {

class OrvantaAgent;
class OpenSession;
struct SecretList;
struct LeaseList;

// The host of one start of the chat's agent; it holds only a weak reference to the chat.
// `secrets` and `leases` are the bridge's: credential texts handed out are collected into the
// first, leases into the second (ended with the process).
std::shared_ptr<AgentHost> chat_host_new(std::weak_ptr<OrvantaAgent> chat, std::shared_ptr<SecretList> secrets,
                                         std::shared_ptr<LeaseList> leases);

// Serves one host request of the chat's agent of generation `gen`: closed "The tab has
// closed." / "This session has closed." / "The app is shutting down.", unknown_op "Unknown
// request: <op>", or what the served part answers.
Result<Json> sidecar_host_dispatch(const std::shared_ptr<OrvantaAgent>& chat, std::uint64_t gen, const std::string& op,
                                   const Json& line, const std::shared_ptr<std::atomic<bool>>& cancelled,
                                   SecretList* secrets = nullptr, LeaseList* leases = nullptr);

// The answer to "panel.state": {views, forms, jobs} from the session's views in panel order.
Json panel_state_for_agent(const OpenSession& session);

}  // namespace orvanta
