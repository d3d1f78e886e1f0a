// Credentials for the orvanta agent: it never reaches the keyring itself but asks the desktop
// ("cred.read", "cred.list", "cred.delete", "cred.modify_begin", "cred.modify_end"), and writes a
// credential back only under a lease: one live lease per credential across every agent process,
// 60 seconds at most. Also the redaction of handed-out credentials from what is logged or kept
// of an agent's output.
//
// Locks: the lease map's lock is taken alone. A lease wait can last 60 s, so lease_begin is never
// called with a provider lock held; a sign-in write takes the write lock, then the config lock.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/redact.h"
#include "providers/agent_config.h"
#include "providers/store.h"

namespace orvanta {

namespace platform {
class Child;
}

// Agent provider id → where its credential lives (key and signin sources only).
using CredentialTable = std::map<std::string, CredentialSource>;

inline constexpr std::chrono::seconds kLeaseLife{60};

// Texts handed to one agent, in the order they were first handed; no repeats.
struct SecretList {
  std::mutex mu;
  SecretSet items;
};

// The ids of the leases handed to one agent process, ended when it finishes.
struct LeaseList {
  std::mutex mu;
  std::vector<std::string> ids;
};
std::shared_ptr<LeaseList> lease_list_new();

// Answers a JSON value, or an error whose code and message go back to the agent as they are.
Result<Json> cred_host_op(ProviderStore& store, const CredentialTable& table, std::string_view op, const Json& request);

// null when the keyring has no entry; `store` "Couldn’t read the key from the system keyring: …"
// when the keyring fails.
Result<Json> credential_read(const ProviderStore& store, const CredentialSource& source);

// Waits while a lease younger than 60 s holds `key`; never call it with a provider lock held.
std::string lease_begin(ProviderStore& store, const std::string& key);
// Removes the lease with that id, if any, and wakes the waiters.
void lease_end(ProviderStore& store, const std::string& lease_id);

// True when a sign-in record of that account was added at exactly `stamp`.
bool signin_is_current(const std::vector<Record>& records, std::string_view account, std::uint64_t stamp);

// One host request line of an assistant ask, served on the calling thread: the answer goes to
// the agent's input as one line (a failed write is dropped), leases join `leases` and the texts
// handed out join `secrets`.
void ask_host_request(ProviderStore& store, const Json& line, const CredentialTable& table, SecretList& secrets,
                      LeaseList& leases, platform::Child& agent);

// Relays an agent's standard error to ours, one line at a time as "orvanta-agent[<tag>]: <line>"
// with the secrets redacted; ends at the end of the stream, a read error or a line that isn't
// UTF-8.
void agent_stderr_relay(int fd, const std::string& tag, SecretList& secrets);

// The reply line to a host request: {"t":"res","id",…} with `result` or `error`.
Json host_reply(const Json& request, const Result<Json>& answer);

}  // namespace orvanta
