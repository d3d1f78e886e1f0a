/*
 * Answers an agent's requests for credentials, which are kept in the keyring. A request goes from
 * `ask_host_request` through `cred_host_op` to a read, a list or a change in two steps: begin
 * takes a lease on the account and gives the current credential, end writes a new one if asked and
 * gives the lease back. Leases sit in the store under `leases_mu`, one per account at a time, and
 * lapse after a fixed time, so an agent that never finishes can't block the others for good.
 * Secrets in the answers are collected so that the stderr relay can redact them.
 */
#include "providers/leases.h"

#include <algorithm>
#include <cstdio>

#include "base/json_read.h"
#include "base/random.h"
#include "base/text.h"
#include "platform/child.h"
#include "providers/agent_program.h"

namespace orvanta {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLeaseExpired = "That credential lease has expired.";

// A lease whose age is exactly `kLeaseLife` is over, which agrees with the >= test in
// `lease_begin`.
bool lease_live(const CredentialLease& lease, Clock::time_point now) { return now - lease.began < kLeaseLife; }

// The lease with that id while it is live: its key.
std::optional<std::string> lease_key_live(ProviderStore& store, const std::string& lease_id) {
  if (lease_id.empty()) return std::nullopt;
  std::lock_guard lock(store.leases_mu);
  auto now = Clock::now();
  // The map is keyed by account while the agent knows only the lease id, so the entries are
  // searched.
  for (const auto& [key, lease] : store.leases)
    if (lease.id == lease_id && lease_live(lease, now)) return key;
  return std::nullopt;
}

// The pointer goes into `table`, which must outlive it; null when no usable source has the
// account.
const CredentialSource* source_of_account(const CredentialTable& table, const std::string& account) {
  for (const auto& [id, source] : table)
    if (source.kind != CredentialKind::None && source.account && *source.account == account) return &source;
  return nullptr;
}

// Callers hold `write_mu`. The answer is read back from the keyring, so the agent gets it in the
// same form as from a plain read.
Result<Json> keyring_write(ProviderStore& store, const CredentialSource& source, const std::string& secret) {
  auto stored = store.secret_store().set(*source.account, secret);
  if (!stored) return fail("store", stored.error().message);
  return credential_read(store, source);
}

// A key goes back only while its record still holds the key the agent was given; the write lock
// keeps a replace or a removal from slipping in between the check and the write.
Result<Json> key_write(ProviderStore& store, const CredentialSource& source, const Json& credential) {
  if (!credential.is_object() || json_text(credential, "type") != "api_key" || json_text(credential, "key").empty())
    return fail("unsupported", "Only an API key can be stored for this provider.");
  std::lock_guard write(store.write_mu);
  // Stays false when the record is gone or the source has no stamp, so both refuse the write.
  bool current = false;
  {
    // `config_mu` is needed only for the look at the records and is released before the keyring is
    // written. If the agent was given the key stamped 5000 and a replace has since set 5001, the
    // stamps differ and the old key can't overwrite the new one.
    std::lock_guard cfg(store.config_mu);
    for (const auto& r : store.cfg.providers)
      if (r.id == *source.account && !record_is_signin(r))
        current = source.stamp && r.key_at.value_or(r.added_at) == *source.stamp;
  }
  if (!current) return fail("changed", "This key was replaced or removed in AI providers.");
  return keyring_write(store, source, credential["key"].get<std::string>());
}

Result<Json> signin_write(ProviderStore& store, const CredentialSource& source, const Json& credential) {
  if (!credential.is_object() || json_text(credential, "type") != "oauth" || json_text(credential, "access").empty())
    return fail("unsupported", "Only a sign-in can be stored here.");
  std::lock_guard write(store.write_mu);
  // A missing stamp and a stamp of 0 both skip the look at the records; any other must belong to a
  // sign-in that is still there.
  if (source.stamp.value_or(0) != 0) {
    bool current = false;
    {
      std::lock_guard cfg(store.config_mu);
      current = signin_is_current(store.cfg.providers, *source.account, *source.stamp);
    }
    if (!current) return fail("signed_out", "This sign-in was signed out or replaced in AI providers.");
  }
  // The whole object is stored as JSON text, which `credential_read` parses again.
  return keyring_write(store, source, credential.dump());
}

Result<Json> modify_end(ProviderStore& store, const CredentialTable& table, const Json& request) {
  std::string lease_id = json_text(request, "lease");
  auto key = lease_key_live(store, lease_id);
  if (!key) return fail("lease", kLeaseExpired);
  const CredentialSource* source = source_of_account(table, *key);
  // Stays null when no source in the table uses the leased account: nothing is read or written
  // then, but the lease still ends.
  Result<Json> credential = Json(nullptr);
  if (source) {
    auto w = request.find("write");
    // Only a real JSON true asks for a write. Anything else gives the lease back and answers the
    // credential as it is stored.
    bool write = w != request.end() && w->is_boolean() && w->get<bool>();
    if (write) {
      auto c = request.find("credential");
      Json given = c == request.end() ? Json(nullptr) : *c;
      credential =
          source->kind == CredentialKind::Key ? key_write(store, *source, given) : signin_write(store, *source, given);
    } else {
      credential = credential_read(store, *source);
    }
  }
  // The lease ends before the outcome is looked at, so a refused write doesn't keep others waiting
  // until it lapses.
  lease_end(store, lease_id);
  if (!credential) return std::unexpected(credential.error());
  return Json{{"credential", std::move(*credential)}};
}

Result<Json> modify_begin(ProviderStore& store, const CredentialTable& table, const Json& request) {
  std::string provider = json_text(request, "providerId");
  auto it = table.find(provider);
  if (it == table.end() || it->second.kind == CredentialKind::None || !it->second.account) {
    // A provider without a credential gets a lease too, so the agent can go through the same two
    // steps for it.
    std::string lease = lease_begin(store, "none:" + provider);
    return Json{{"credential", nullptr}, {"lease", lease}};
  }
  // The lease comes before the read: whoever had to wait then sees what the holder before it
  // wrote.
  std::string lease = lease_begin(store, *it->second.account);
  auto credential = credential_read(store, it->second);
  if (!credential) {
    // The agent gets no lease id with an error, so it couldn't end this lease itself.
    lease_end(store, lease);
    return std::unexpected(credential.error());
  }
  return Json{{"credential", std::move(*credential)}, {"lease", lease}};
}

Result<Json> cred_list(ProviderStore& store, const CredentialTable& table) {
  Json out = Json::array();
  for (const auto& [id, source] : table) {
    if (source.kind == CredentialKind::None) continue;
    // One failed read ends the whole list with its error, while an account with nothing stored is
    // just left out.
    Json credential = TRY(credential_read(store, source));
    if (credential.is_null()) continue;
    auto type = credential.is_object() ? credential.find("type") : credential.end();
    out.push_back(Json{{"providerId", id}, {"type", type != credential.end() ? *type : Json(nullptr)}});
  }
  return out;
}

}  // namespace

std::shared_ptr<LeaseList> lease_list_new() { return std::make_shared<LeaseList>(); }

Result<Json> credential_read(const ProviderStore& store, const CredentialSource& source) {
  if (source.kind == CredentialKind::None || !source.account) return Json(nullptr);
  auto got = store.secret_store().get(*source.account);
  if (!got)
    return fail("store", std::string("Couldn’t read the key from ") + kKeyringName + ": " + got.error().message);
  // The outer result tells whether the keyring could be read, the inner optional whether it holds
  // anything for the account.
  if (!*got) return Json(nullptr);
  if (source.kind == CredentialKind::Key) return Json{{"key", **got}, {"type", "api_key"}};
  // With false as the last argument a broken text gives a discarded value and no exception. Such a
  // text, or one that isn't an "oauth" object, counts as no credential.
  Json parsed = Json::parse(**got, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || json_text(parsed, "type") != "oauth") return Json(nullptr);
  return parsed;
}

std::string lease_begin(ProviderStore& store, const std::string& key) {
  std::unique_lock lock(store.leases_mu);
  // Each wake-up looks the account up again, because another waiter may have taken it first and
  // the map may have changed. `until` is a copy for that reason. The wait also ends by itself when
  // the lease runs out.
  for (;;) {
    auto it = store.leases.find(key);
    if (it == store.leases.end()) break;
    auto until = it->second.began + kLeaseLife;
    if (Clock::now() >= until) break;
    store.leases_cv.wait_until(lock, until);
  }
  std::string id = "l-" + random_hex(8);
  // This replaces a lapsed lease of the account, whose id is then no longer found, so its holder
  // can't finish a late change.
  store.leases[key] = CredentialLease{id, Clock::now()};
  return id;
}

void lease_end(ProviderStore& store, const std::string& lease_id) {
  {
    std::lock_guard lock(store.leases_mu);
    std::erase_if(store.leases, [&](const auto& entry) { return entry.second.id == lease_id; });
  }
  // Waiters for all accounts share one condition variable; waking just one could pick a thread
  // that waits for another account.
  store.leases_cv.notify_all();
}

Result<Json> cred_host_op(ProviderStore& store, const CredentialTable& table, std::string_view op,
                          const Json& request) {
  if (op == "cred.read") {
    auto it = table.find(json_text(request, "providerId"));
    if (it == table.end()) return Json(nullptr);
    return credential_read(store, it->second);
  }
  if (op == "cred.list") return cred_list(store, table);
  if (op == "cred.delete") return fail("unsupported", "Keys and sign-ins are removed in AI providers.");
  if (op == "cred.modify_begin") return modify_begin(store, table, request);
  if (op == "cred.modify_end") return modify_end(store, table, request);
  return fail("unknown_op", "Unknown request: " + std::string(op));
}

bool signin_is_current(const std::vector<Record>& records, std::string_view account, std::uint64_t stamp) {
  // The account must be "signin:" plus the record's kind and the stamp its adding time, so a later
  // sign-in of the same kind with another time doesn't match.
  return std::any_of(records.begin(), records.end(), [&](const Record& r) {
    return record_is_signin(r) && "signin:" + r.kind == account && r.added_at == stamp;
  });
}

void agent_stderr_relay(int fd, const std::string& tag, SecretList& secrets) {
  platform::LineReader reader(fd, 8 * 1024);
  while (auto line = reader.next()) {
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (!utf8_valid(*line)) return;
    std::string out;
    {
      // The lock covers the redaction, since `ask_host_request` adds to the same list. The write
      // to stderr comes after it, in one call for the whole line.
      std::lock_guard lock(secrets.mu);
      out = "orvanta-agent[" + tag + "]: " + redact(*line, secrets.items) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stderr);
  }
}

Json host_reply(const Json& request, const Result<Json>& answer) {
  // The request's id goes back unchanged, whatever its JSON type, so the agent can match the
  // reply; it is null when there was none.
  Json id = nullptr;
  if (request.is_object())
    if (auto it = request.find("id"); it != request.end()) id = *it;
  if (answer) return Json{{"id", id}, {"ok", true}, {"result", *answer}, {"t", "res"}};
  return Json{{"error", {{"code", answer.error().code}, {"message", answer.error().message}}},
              {"id", id},
              {"ok", false},
              {"t", "res"}};
}

void ask_host_request(ProviderStore& store, const Json& line, const CredentialTable& table, SecretList& secrets,
                      LeaseList& leases, platform::Child& agent) {
  auto answer = cred_host_op(store, table, json_text(line, "op"), line);
  if (answer) {
    if (answer->is_object()) {
      auto lease = answer->find("lease");
      if (lease != answer->end() && lease->is_string()) {
        std::lock_guard lock(leases.mu);
        leases.ids.push_back(lease->get<std::string>());
      }
    }
    // The secrets are noted before the reply is sent, so the relay already knows a key by the time
    // the agent could print it.
    std::lock_guard lock(secrets.mu);
    secrets.items.collect(*answer);
  }
  (void)agent_stdin_write(agent, host_reply(line, answer));
}

}  // namespace orvanta
