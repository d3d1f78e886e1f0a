/*
 * Loads providers.json into a Config, holds it in one shared ProviderStore and writes the whole
 * file again for a change. When reading or parsing fails, the store starts empty with a damaged
 * mark, and the first save renames the old file before it writes. A change runs on a copy under
 * write_mu, is saved, and only then replaces cfg under config_mu, so memory never runs ahead of
 * the file. Small helpers near the end derive a record's roles, protocol, base URL and keyring
 * account from its fields.
 */
#include "providers/store.h"

#include <cstdio>
#include <limits>
#include <system_error>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/text.h"
#include "platform/files.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

template <class T>
OrderedJson or_null(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// Nothing is done with the damaged file before the first save, so a person who notices the
// message can still put it right by hand while orvanta runs.
void damaged_report(const std::string& why) {
  // The reason can quote the file itself, for example a role name in an error path, so it is
  // turned into valid UTF-8 and sanitised before it is printed.
  std::string line = sanitize_text(utf8_lossy(why), false);
  std::fprintf(stderr, "orvanta: providers.json couldn’t be read (%s); starting with no AI providers.\n", line.c_str());
}

}  // namespace

// ---- the file ----

template <>
Result<Record> from_json<Record>(const JsonFields& m) {
  // The first TRY that fails returns its error, so a caller gets a full record or none. The values
  // of kind, apiStyle and status are taken as they are; only their type matters here.
  Record r;
  r.id = TRY(m.get<std::string>("id"));
  r.kind = TRY(m.get<std::string>("kind"));
  r.name = TRY(m.get<std::string>("name"));
  r.base_url = TRY(m.get_opt<std::string>("baseUrl"));
  r.api_style = TRY(m.get_opt<std::string>("apiStyle"));
  r.models = TRY(m.get_opt<std::vector<std::string>>("models")).value_or(std::vector<std::string>());
  r.image_models = TRY(m.get_opt<std::vector<std::string>>("imageModels")).value_or(std::vector<std::string>());
  r.last4 = TRY(m.get_opt<std::string>("last4"));
  r.added_at = TRY(m.get<std::uint64_t>("addedAt"));
  r.key_at = TRY(m.get_opt<std::uint64_t>("keyAt"));
  r.tested_at = TRY(m.get_opt<std::uint64_t>("testedAt"));
  r.status = TRY(m.get<std::string>("status"));
  if (auto f = TRY(m.object_opt("lastError"))) r.last_error = TRY(from_json<Failure>(*f));
  r.auth = TRY(m.get_opt<std::string>("auth"));
  return r;
}

template <>
Result<Role> from_json<Role>(const JsonFields& m) {
  Role r;
  r.provider = TRY(m.get<std::string>("provider"));
  r.model = TRY(m.get_opt<std::string>("model"));
  r.shape = TRY(m.get_opt<std::string>("shape"));
  return r;
}

Result<std::vector<Record>> provider_record_deserialize(const Json& value) {
  if (!value.is_array()) return fail("invalid_input", "providers: not an array");
  std::vector<Record> out;
  out.reserve(value.size());
  // One bad entry fails the whole list. Its index goes into the path, so an error in the third
  // record names providers[2].
  for (std::size_t i = 0; i < value.size(); ++i)
    out.push_back(TRY(from_json<Record>(TRY(JsonFields::of(value[i], "providers[" + std::to_string(i) + "]")))));
  return out;
}

Result<std::map<std::string, Role>> role_deserialize(const Json& value) {
  if (!value.is_object()) return fail("invalid_input", "roles: not an object");
  std::map<std::string, Role> out;
  for (auto it = value.begin(); it != value.end(); ++it)
    out[it.key()] = TRY(from_json<Role>(TRY(JsonFields::of(it.value(), "roles." + it.key()))));
  return out;
}

Result<Config> providers_config_parse(std::string_view text) {
  // A role named twice keeps its later entry; any other repeated key makes the file damaged.
  JsonReadOptions options;
  options.later_key_wins_in = {{"roles"}};
  auto doc = TRY(json_read_strict(text, options));
  if (!doc.is_object()) return fail("invalid_input", "not a JSON object");
  auto m = TRY(JsonFields::of(doc, "providers.json"));
  Config c;
  // The result is looked at before TRY so that any failure but a missing key gets one fixed
  // message; a missing key keeps the reader's own error.
  auto version = m.get<std::uint32_t>("version");
  if (!version && version.error().cause != "missing")
    return fail("invalid_input", m.path_of("version") + ": not an unsigned 32-bit integer");
  c.version = TRY(std::move(version));
  if (const Json* p = m.find("providers")) c.providers = TRY(provider_record_deserialize(*p));
  if (const Json* r = m.find("roles")) c.roles = TRY(role_deserialize(*r));
  c.device_id = TRY(m.get_opt<std::string>("deviceId"));
  return c;
}

OrderedJson to_ordered_json(const Record& r) {
  OrderedJson o = OrderedJson::object();
  o["id"] = r.id;
  o["kind"] = r.kind;
  o["name"] = r.name;
  o["baseUrl"] = or_null(r.base_url);
  o["apiStyle"] = or_null(r.api_style);
  o["models"] = r.models;
  o["imageModels"] = r.image_models;
  o["last4"] = or_null(r.last4);
  o["addedAt"] = r.added_at;
  if (r.key_at) o["keyAt"] = *r.key_at;
  o["testedAt"] = or_null(r.tested_at);
  o["status"] = r.status;
  o["lastError"] = r.last_error ? to_ordered_json(*r.last_error) : OrderedJson(nullptr);
  if (r.auth) o["auth"] = *r.auth;
  return o;
}

OrderedJson to_ordered_json(const Role& r) {
  OrderedJson o = OrderedJson::object();
  o["provider"] = r.provider;
  o["model"] = or_null(r.model);
  o["shape"] = or_null(r.shape);
  return o;
}

// The text is built from the Config alone, so keys the parser skipped are gone after the next
// save. A new field needs both a writer and a reader to survive a save and a load.
std::string providers_config_text(const Config& c) {
  OrderedJson o = OrderedJson::object();
  o["version"] = c.version;
  OrderedJson list = OrderedJson::array();
  for (const auto& r : c.providers) list.push_back(to_ordered_json(r));
  o["providers"] = std::move(list);
  OrderedJson roles = OrderedJson::object();
  for (const auto& [name, role] : c.roles) roles[name] = to_ordered_json(role);  // the map keeps byte order
  o["roles"] = std::move(roles);
  if (c.device_id) o["deviceId"] = *c.device_id;
  return json_pretty(o);
}

Status providers_file_write(const fs::path& path, const Config& c) {
  std::string text;
  try {
    text = providers_config_text(c);
  } catch (const std::exception& ex) {
    return fail("internal", ex.what());
  }
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("io", ec.message(), "create " + path.parent_path().string());
  }
  // The temporary file sits beside the target because a rename can replace a file in one step only
  // within one file system. Both branches add .tmp to the full name.
  fs::path temp = path;
  if (path.extension() == ".json")
    temp.replace_extension(".json.tmp");
  else
    temp += ".tmp";
  // A temporary file left by an interrupted save is ours to replace; the write below creates its
  // file new and never follows a link.
  if (fs::is_regular_file(fs::symlink_status(temp, ec)) || fs::is_symlink(fs::symlink_status(temp, ec)))
    fs::remove(temp, ec);
  if (auto err = platform::write_replace(temp, path, text)) return fail("io", err.message(), "write " + path.string());
  return {};
}

fs::path providers_damaged_path(const fs::path& path) {
  fs::path first = path;
  first += ".damaged";
  std::error_code ec;
  // symlink_status doesn't follow links, so a link whose target is gone still counts as a taken
  // name. With .damaged and .damaged-2 present, the answer is .damaged-3.
  if (!fs::exists(fs::symlink_status(first, ec))) return first;
  for (unsigned n = 2;; ++n) {
    fs::path next = path;
    next += ".damaged-" + std::to_string(n);
    if (!fs::exists(fs::symlink_status(next, ec))) return next;
  }
}

// ---- the store ----

ProviderStore::ProviderStore(fs::path path, platform::SecretStore secrets, Config config, bool damaged)
    : cfg(std::move(config)), file(std::move(path)), secrets(std::move(secrets)), damaged(damaged) {}

Config ProviderStore::config() const {
  std::lock_guard lock(config_mu);
  return cfg;
}

bool ProviderStore::damaged_pending() const {
  std::lock_guard lock(damaged_mu);
  return damaged;
}

Status ProviderStore::save(const Config& c) {
  {
    std::lock_guard lock(damaged_mu);
    if (damaged) {
      std::error_code ec;
      auto st = fs::symlink_status(file, ec);
      if (fs::exists(st)) {
        fs::path aside = providers_damaged_path(file);
        fs::rename(file, aside, ec);
        if (ec) return fail("io", ec.message(), "move " + file.string() + " aside");
      }
      // Reached only when the move worked or there was nothing to move. A failed rename returns
      // above with the flag still set, so the next save tries the move again instead of writing
      // over the file.
      damaged = false;
    }
  }
  return providers_file_write(file, c);
}

std::shared_ptr<ProviderStore> providers_store_load(const fs::path& path, platform::SecretStore secrets) {
  Config config;
  bool damaged = false;
  auto text = platform::read_file(path);
  if (!text) {
    // A missing file is a normal first start and sets no mark. Other read errors, such as a denied
    // permission, do, because the content may still be there and must not be replaced.
    if (text.error() != std::errc::no_such_file_or_directory) {
      damaged = true;
      damaged_report(text.error().message());
    }
  } else if (auto parsed = providers_config_parse(*text)) {
    config = std::move(*parsed);
  } else {
    damaged = true;
    damaged_report(parsed.error().message);
  }
  return std::make_shared<ProviderStore>(path, std::move(secrets), std::move(config), damaged);
}

Status providers_update_locked(ProviderStore& store, const std::function<Status(Config&)>& change,
                               const std::function<Status(const Config&)>& after) {
  Config copy = store.config();
  TRY(change(copy));
  TRY(store.save(copy));
  {
    std::lock_guard lock(store.config_mu);
    // Copied, not moved, because after still reads copy below.
    store.cfg = copy;
  }
  // A failure of after is returned, but file and memory already hold the new Config by then, so an
  // error from here doesn't prove that nothing changed.
  if (after) TRY(after(copy));
  return {};
}

Status providers_update(ProviderStore& store, const std::function<Status(Config&)>& change,
                        const std::function<Status(const Config&)>& after) {
  // Held from the copy to the end of after, so two changes can't start from the same Config and
  // lose one another's work. The mutex isn't recursive: change and after must not call this
  // function for the same store.
  std::lock_guard write(store.write_mu);
  return providers_update_locked(store, change, after);
}

// ---- record rules ----

std::vector<std::string> record_capabilities(const Record& r) {
  if (record_is_signin(r)) return {"agent"};
  std::vector<std::string> out;
  const CatalogEntry* row = catalog_entry_find(r.kind);
  bool agent = r.kind == "custom";
  if (row)
    for (auto c : row->can)
      if (c == "agent") agent = true;
  if (agent) out.emplace_back("agent");
  // Images need a catalog row that offers them and, except for codex, at least one image model in
  // the record. A kind without a row gets no image role even when image_models is filled.
  if (row && row->image && (r.kind == "codex" || !r.image_models.empty())) out.emplace_back("image");
  return out;
}

std::optional<std::string> role_default_model(const Record& r, std::string_view role) {
  if (role == "image" && !r.image_models.empty()) return r.image_models.front();
  if (role == "agent" && r.kind == "custom" && !r.models.empty()) return r.models.front();
  return std::nullopt;
}

std::string key_last4(std::string_view key) {
  std::size_t n = char_count(key);
  if (n <= 4) return std::string(key);
  // Step back over four code points from the end (continuation bytes are 10xxxxxx).
  std::size_t i = key.size();
  // For abcdé, six bytes long, i steps to 5 (a continuation byte, not counted), then to 4, 3, 2
  // and 1, and the substring from 1 is bcdé.
  for (int left = 4; left > 0 && i > 0;) {
    --i;
    if ((static_cast<unsigned char>(key[i]) & 0xC0) != 0x80) --left;
  }
  return std::string(key.substr(i));
}

std::vector<std::string> model_list_clean(const std::vector<std::string>& ids, std::size_t limit) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    // The limit counts kept names, not inputs: with a limit of 1, a blank followed by a and b
    // gives a. Duplicates are kept.
    if (out.size() >= limit) break;
    std::string clean = cut_chars(sanitize_text(trim_white_space(id), false), 200);
    if (!clean.empty()) out.push_back(std::move(clean));
  }
  return out;
}

std::optional<Proto> record_protocol(std::string_view kind, const std::optional<std::string>& api_style) {
  if (kind == "custom") {
    if (api_style == "chat" || api_style == "responses") return Proto::OpenAI;
    if (api_style == "anthropic") return Proto::Anthropic;
    return std::nullopt;
  }
  const CatalogEntry* row = catalog_entry_find(kind);
  if (!row || row->proto == Proto::Codex || row->proto == Proto::None) return std::nullopt;
  return row->proto;
}

std::string provider_base_url(std::string_view kind, const std::optional<std::string>& base_url) {
  if (base_url) return *base_url;
  if (const CatalogEntry* row = catalog_entry_find(kind)) return std::string(row->base);
  return {};
}

bool record_is_signin(const Record& r) { return r.auth && *r.auth == "signin"; }

// Plan sign-ins are filed by kind, so records of one kind share one secret. Changing either form
// would cut records off from secrets already stored under it.
std::string record_secret_account(const Record& r) { return record_is_signin(r) ? "signin:" + r.kind : r.id; }

bool record_holds_secret(const Record& r) { return record_is_signin(r) || r.last4.has_value(); }

std::vector<Record> provider_records_clone(const std::vector<Record>& records) { return records; }

Result<Record> provider_record_find(const ProviderStore& store, std::string_view id) {
  std::lock_guard lock(store.config_mu);
  // Searches cfg directly and copies just the match. Calling config() here would lock config_mu a
  // second time on the same thread.
  for (const auto& r : store.cfg.providers)
    if (r.id == id) return r;
  return fail("not_found", kProviderNotAdded);
}

Failure failure_new(std::string_view kind, std::string_view message) {
  return failure_with_message(std::string(kind), std::string(message));
}

Failure failure_with_message(std::string kind, std::string message) {
  Failure f;
  f.kind = std::move(kind);
  f.message = std::move(message);
  f.at = unix_now_ms();
  return f;
}

void drafts_prune(ProviderStore& store, std::chrono::steady_clock::time_point now) {
  // The caller must not hold drafts_mu already. Ages come from the steady clock, so setting the
  // system time neither ages nor renews a draft.
  std::lock_guard lock(store.drafts_mu);
  std::erase_if(store.drafts, [&](const auto& entry) { return now - entry.second.created >= kDraftLifetime; });
}

}  // namespace orvanta
