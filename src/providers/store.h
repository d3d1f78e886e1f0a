// The person's AI providers: the records of "providers.json" (no secret in it; keys live in the
// system keyring), the one in-memory ProviderStore every provider operation shares, and the
// small record rules several operations apply.
//
// Lock order: `write_mu` (the provider write lock) before `config_mu`. The config lock is held
// for memory work only, never across file, network or keyring work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/failure.h"
#include "base/error.h"
#include "platform/secret_store.h"
#include "providers/catalog.h"

namespace orvanta {

// The keyring service of provider keys and plan sign-ins, and how every sentence names it.
inline constexpr const char* kProvidersService = "app.orvanta.providers";
inline constexpr const char* kKeyringName = "the system keyring";

inline constexpr const char* kProviderNotAdded = "This provider isn’t added on this computer.";

// One provider the person added. Fields in the file's key order.
struct Record {
  std::string id;
  std::string kind;
  std::string name;
  std::optional<std::string> base_url;
  std::optional<std::string> api_style;  // "chat", "responses" or "anthropic" (custom endpoints)
  std::vector<std::string> models;
  std::vector<std::string> image_models;
  std::optional<std::string> last4;
  std::uint64_t added_at = 0;
  std::optional<std::uint64_t> key_at;
  std::optional<std::uint64_t> tested_at;
  std::string status;  // "untested", "ok" or "bad"
  std::optional<Failure> last_error;
  std::optional<std::string> auth;  // "signin" for a plan sign-in
};

// One role assignment ("agent", "image", "media").
struct Role {
  std::string provider;
  std::optional<std::string> model;
  std::optional<std::string> shape;
};

// The content of providers.json.
struct Config {
  std::uint32_t version = 1;
  std::vector<Record> providers;
  std::map<std::string, Role> roles;  // ascending byte order of the names, as written
  std::optional<std::string> device_id;
};

// ---- the file ----

// Strict: bad JSON, text after the object, a missing required key, a key twice (at any level)
// or a value of the wrong type is an error ("invalid_input" with a short description). Unknown
// keys are skipped.
Result<Config> providers_config_parse(std::string_view text);
// The value of `providers` / `roles`, read by the same rules.
Result<std::vector<Record>> provider_record_deserialize(const Json& value);
Result<std::map<std::string, Role>> role_deserialize(const Json& value);

// The declared key order: `keyAt` and `auth` only when present, the other optional keys null.
OrderedJson to_ordered_json(const Record& r);
OrderedJson to_ordered_json(const Role& r);
// One record or role by the file's rules; `models` and `imageModels` absent or null read as empty.
template <>
Result<Record> from_json<Record>(const JsonFields& m);
template <>
Result<Role> from_json<Role>(const JsonFields& m);
// The file's exact text: two-space indentation, no final line feed.
std::string providers_config_text(const Config& c);

// Writes the whole file through "providers.json.tmp" beside it (flushed, renamed, folder
// flushed). `io` with the system's text when a folder, the write or the rename fails. Changes of
// the store go through providers_update instead, which moves a damaged file aside first.
Status providers_file_write(const std::filesystem::path& path, const Config& c);

// ---- drafts: tested keys waiting to be added ----

inline constexpr std::chrono::seconds kDraftLifetime{900};

struct ProviderDraft {
  // The listing outcome: the two lists, or the failure.
  std::vector<std::string> models;
  std::vector<std::string> image_models;
  std::optional<Failure> failure;
  std::string kind;
  std::optional<std::string> key;
  std::optional<std::string> base_url;
  std::optional<std::string> api_style;
  std::chrono::steady_clock::time_point created;
};

// ---- the store ----

// A credential lease an agent holds to write one credential back.
struct CredentialLease {
  std::string id;
  std::chrono::steady_clock::time_point began;
};

// The running plan sign-in (at most one) and the threads of the flows that ran; defined with
// the sign-in flows.
struct SignInSlot;
std::shared_ptr<SignInSlot> signin_slot_new();

class ProviderStore {
 public:
  // `damaged`: the file at `path` was there but couldn't be read; it is moved aside before the
  // first save, so the person's data is never overwritten.
  ProviderStore(std::filesystem::path path, platform::SecretStore secrets, Config config, bool damaged = false);

  const std::filesystem::path& path() const { return file; }
  const platform::SecretStore& secret_store() const { return secrets; }

  // A copy of the whole Config, taken under the config lock.
  Config config() const;

  // The provider write lock: a lock with no data; whoever changes providers holds it.
  std::mutex write_mu;

  mutable std::mutex config_mu;
  Config cfg;  // guarded by config_mu

  mutable std::mutex drafts_mu;
  std::map<std::string, ProviderDraft> drafts;  // token → draft; guarded by drafts_mu

  // The credential lease map: lease key (a keyring account, or "none:" + provider id) → lease.
  // Its lock is taken alone, never with write_mu or config_mu held and never held while taking
  // them: a lease wait lasts up to 60 s.
  std::mutex leases_mu;
  std::condition_variable leases_cv;
  std::map<std::string, CredentialLease> leases;  // guarded by leases_mu

  // The sign-in slot; its lock is held only to look at, fill or empty it. Destroying the store
  // ends the running sign-in and joins its threads.
  std::shared_ptr<SignInSlot> signin = signin_slot_new();

  // Saves with the write lock held: moves a damaged file aside first when one is pending, then
  // writes. Answers `io` (or `internal`) and leaves memory as it was on failure.
  Status save(const Config& c);

  // True while a damaged file still waits to be moved aside.
  bool damaged_pending() const;

 private:
  std::filesystem::path file;
  platform::SecretStore secrets;
  mutable std::mutex damaged_mu;
  bool damaged = false;
};

// Builds the store from the file at `path`, which is only read. A missing file gives the empty
// Config; one that can't be read gives the empty Config, one line on standard error, and is moved
// aside before the first save.
std::shared_ptr<ProviderStore> providers_store_load(const std::filesystem::path& path, platform::SecretStore secrets);

// The free name a damaged file is moved to: "providers.json.damaged", then "-2", "-3", ….
std::filesystem::path providers_damaged_path(const std::filesystem::path& path);

// The change procedure: takes the write lock, copies the Config, runs `change` on the copy,
// saves it, and only after a good save puts it in place. `after` then runs with the write lock
// still held and the new Config (work that must stay in step with the file, such as deleting a
// key). A failure of `change` or of the save leaves memory and file as they were.
Status providers_update(ProviderStore& store, const std::function<Status(Config&)>& change,
                        const std::function<Status(const Config&)>& after = {});
// The same for a caller that already holds `store.write_mu`.
Status providers_update_locked(ProviderStore& store, const std::function<Status(Config&)>& change,
                               const std::function<Status(const Config&)>& after = {});

// ---- record rules ----

// The roles the record can serve: "agent" and/or "image", in that order.
std::vector<std::string> record_capabilities(const Record& r);
// "image": the first image model; "agent": the first model of a custom endpoint; else nothing.
std::optional<std::string> role_default_model(const Record& r, std::string_view role);
// The last four Unicode characters (the whole key when it has four or fewer).
std::string key_last4(std::string_view key);
// Trimmed, sanitised to one line, cut to 200 characters; empties dropped; the first `limit` kept.
std::vector<std::string> model_list_clean(const std::vector<std::string>& ids, std::size_t limit);
// The protocol of the record's API, OpenAI to Ollama; nothing for Codex, none, or unknown kinds.
std::optional<Proto> record_protocol(std::string_view kind, const std::optional<std::string>& api_style);
// The record's own base URL (even when empty), else the catalog default, else "".
std::string provider_base_url(std::string_view kind, const std::optional<std::string>& base_url);
bool record_is_signin(const Record& r);
// The keyring account of a record's secret: "signin:" + kind for a plan sign-in, else the id.
std::string record_secret_account(const Record& r);
// Whether orvanta put a secret in the keyring for the record: a plan sign-in, or a key (its
// last four characters are kept). Local servers, keyless endpoints and the Codex account have
// none, so their removal and retest don't need a working keyring.
bool record_holds_secret(const Record& r);
std::vector<Record> provider_records_clone(const std::vector<Record>& records);
// A copy of the record, or not_found "This provider isn’t added on this computer.".
Result<Record> provider_record_find(const ProviderStore& store, std::string_view id);

// A failure of now (milliseconds since the Unix epoch) with no status and no reset time.
Failure failure_new(std::string_view kind, std::string_view message);
Failure failure_with_message(std::string kind, std::string message);

// Drops drafts aged 900 seconds or more at `now`.
void drafts_prune(ProviderStore& store, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace orvanta
