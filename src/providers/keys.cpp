/*
 * Checks pasted keys and custom addresses, asks a provider for its model list to see whether a key
 * works, and turns the outcome into stored records. A test leaves a draft under a random token;
 * adding takes that draft out, writes its key to the keyring and its record to the config. Retest
 * and replace start from a copy of an existing record, ask the provider with no lock held, then
 * take `write_mu` and find the record again before they change it. Drafts are guarded by
 * `drafts_mu`, the config and keyring writes here by `write_mu`.
 */
#include "providers/keys.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/clock.h"
#include "base/random.h"
#include "base/text.h"
#include "providers/catalog.h"
#include "providers/http.h"
#include "providers/list.h"

namespace orvanta {

namespace {

constexpr std::size_t kCustomIdDraws = 64;

// Well-formed UTF-8 without white space (Unicode White_Space) or control characters (C0, DEL, C1).
bool plain_text(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  // Both callers test their size limit first (4096 and 2048 bytes), so the length fits the 32-bit
  // index that ICU works with.
  const auto len = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    // U8_NEXT moves `i` past what it read and gives a negative value for ill-formed bytes, so a
    // cut-off sequence is refused here too. Control characters need their own ranges because some,
    // such as NUL and DEL, are not white space.
    if (c < 0 || u_isUWhiteSpace(c) || c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return false;
  }
  return true;
}

// The sizes are compared first, so std::equal never reads past the end of `b`. The casts matter:
// std::tolower is undefined for a negative char, which a byte above 0x7f can be.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// `rest` is what follows "http://": its host must be this computer.
bool names_this_computer(std::string_view rest) {
  // The authority ends at the first of these characters, or with the text when there is none:
  // "localhost:8080/v1" gives "localhost:8080".
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    // Brackets hold an IPv6 address, whose own colons would otherwise be taken for the start of
    // the port. In "[::1]:8080" the closing bracket is at 4, so the 3 characters from 1 on give
    // "::1".
    auto close = authority.find(']');
    host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (ascii_iequal(host, "localhost")) return true;
  // inet_pton needs a text that ends in NUL, which a view into the middle of a URL doesn't have.
  const std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

// The command code of a failed test's failure when it is answered as an error.
const char* failure_code(std::string_view kind) {
  if (kind == "key_rejected") return "key_rejected";
  if (kind == "limit_reached") return "limit_reached";
  if (kind == "signed_out") return "signed_out";
  if (kind == "unreachable") return "unreachable";
  // Kinds not named above share this general code, so the answer stays within a fixed set.
  return "provider_error";
}

std::string keyring_failure(std::string_view what, const AppError& e) {
  return std::string(what) + kKeyringName + ": " + e.message;
}

Json string_array(const std::vector<std::string>& v) { return Json(v); }

// The pointer goes into `c.providers` and holds only until that vector changes; it is null when no
// record has the id.
Record* record_in(Config& c, std::string_view id) {
  auto it = std::find_if(c.providers.begin(), c.providers.end(), [&](const Record& r) { return r.id == id; });
  return it == c.providers.end() ? nullptr : &*it;
}

std::string record_name(const std::optional<std::string>& typed, std::string_view kind) {
  if (typed) {
    // Trimmed again after cleaning, so that a name of spaces and control characters counts as none.
    std::string name = cut_chars(trim_white_space(sanitize_text(trim_white_space(*typed), false)), kProviderNameChars);
    if (!name.empty()) return name;
  }
  // No name was typed, or cleaning left nothing of it.
  return catalog_display_name(kind);
}

// The target of a stored record's calls.
ProviderTarget record_target(const Record& r, std::optional<std::string> key, Proto protocol) {
  return ProviderTarget{r.name, provider_base_url(r.kind, r.base_url), std::move(key), protocol};
}

}  // namespace

Result<std::string> api_key_check(std::string_view key) {
  std::string_view t = trim_white_space(key);
  if (t.empty()) return fail("usage", kPasteKey);
  // The ends are trimmed by now, so white space found here lies inside the key.
  if (t.size() > kApiKeyMaxBytes || !plain_text(t)) return fail("usage", kNotAKey);
  return std::string(t);
}

Result<std::string> custom_base_url_check(const std::optional<std::string>& base_url) {
  if (!base_url) return fail("usage", kNeedsBaseUrl);
  std::string_view t = trim_white_space(*base_url);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  constexpr std::string_view https = "https://", http = "http://";
  bool ok = false;
  if (t.starts_with(https))
    ok = t.size() > https.size();
  else if (t.starts_with(http))
    ok = t.size() > http.size() && names_this_computer(t.substr(http.size()));
  // Control characters are refused with white space: they would reach the HTTP client as part
  // of the URL.
  if (!ok || t.size() > kBaseUrlMaxBytes || !plain_text(t)) return fail("usage", kBadBaseUrl);
  return std::string(t);
}

Result<std::string> custom_id_new(const Config& config, const std::function<std::string()>& draw) {
  // The draws are bounded so that a source that keeps giving taken ids ends in an error and not in
  // an endless loop.
  for (std::size_t i = 0; i < kCustomIdDraws; ++i) {
    std::string id = "custom-" + (draw ? draw() : random_hex(4));
    bool taken =
        std::any_of(config.providers.begin(), config.providers.end(), [&](const Record& r) { return r.id == id; });
    if (!taken) return id;
  }
  return fail("internal", "No free id was found for the custom endpoint.");
}

Result<OrderedJson> providers_test(ProviderStore& store, const std::string& kind, const std::optional<std::string>& key,
                                   const std::optional<std::string>& base_url,
                                   const std::optional<std::string>& api_style) {
  drafts_prune(store);
  const auto protocol = record_protocol(kind, api_style);
  if (!protocol) return fail("usage", kCantConnect);
  const CatalogEntry* row = catalog_entry_find(kind);
  const bool custom = kind == "custom";
  // A kind without a catalog row counts as needing a key. A custom endpoint may go without one
  // whatever its row says, but a key typed for it is still checked.
  const bool needs_key = row ? row->needs_key : true;

  std::optional<std::string> checked_key;
  if (key && !trim_white_space(*key).empty())
    checked_key = TRY(api_key_check(*key));
  else if (needs_key && !custom)
    return fail("usage", kPasteKey);

  std::optional<std::string> custom_url;
  if (custom) custom_url = TRY(custom_base_url_check(base_url));

  // A catalog provider is always tested at its catalog address.
  ProviderTarget target{catalog_display_name(kind), provider_base_url(kind, custom_url), checked_key, *protocol};
  // A failed listing doesn't end the function: the failure goes into both the reply and the draft,
  // and `providers_add` decides later whether it stands in the way.
  auto listed = provider_models_list(target, row);

  std::string token = random_hex(8);
  // The reply is filled before the draft, which then moves the lists, the failure and the key out
  // of `listed` and `checked_key`. In the other order the reply would read values already moved
  // from.
  OrderedJson reply = OrderedJson::object();
  reply["draft"] = token;
  if (!listed) reply["failure"] = to_ordered_json(listed.error());
  if (listed) reply["imageModels"] = string_array(listed->image_models);
  reply["last4"] = checked_key ? OrderedJson(key_last4(*checked_key)) : OrderedJson(nullptr);
  if (listed) reply["models"] = string_array(listed->models);
  reply["ok"] = listed.has_value();

  ProviderDraft d;
  if (listed) {
    d.models = std::move(listed->models);
    d.image_models = std::move(listed->image_models);
  } else {
    d.failure = std::move(listed.error());
  }
  d.kind = kind;
  d.key = std::move(checked_key);
  d.base_url = std::move(custom_url);
  d.api_style = api_style;
  // The draft's age counts from here, after the provider has answered, so a slow test doesn't
  // shorten its life. The steady clock keeps changes of the system time out of it.
  d.created = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(store.drafts_mu);
    store.drafts.insert_or_assign(token, std::move(d));
  }
  return reply;
}

void providers_discard_draft(ProviderStore& store, const std::string& draft) {
  std::lock_guard lock(store.drafts_mu);
  store.drafts.erase(draft);
}

Result<OrderedJson> providers_add(ProviderStore& store, const std::string& draft,
                                  const std::optional<std::string>& name, const std::vector<std::string>& roles,
                                  const std::optional<std::vector<std::string>>& models) {
  drafts_prune(store);
  ProviderDraft d;
  {
    std::lock_guard lock(store.drafts_mu);
    auto it = store.drafts.find(draft);
    if (it == store.drafts.end()) return fail("not_found", kDraftGone);
    // The draft leaves the map under the lock, so of two adds with one token the second finds
    // nothing. It is gone even when a later step refuses, and the key must then be tested again.
    d = std::move(it->second);
    store.drafts.erase(it);
  }
  // A provider that couldn't be reached or answered with an error says nothing final about the
  // key, so such a draft may go on and becomes an "untested" record. Other failures, such as a
  // rejected key, stop here.
  if (d.failure && d.failure->kind != "unreachable" && d.failure->kind != "provider_error")
    return fail(failure_code(d.failure->kind), d.failure->message);

  // Held to the end of the function. No other holder of this lock can take the chosen id before
  // the record is in, and the undo after a failed save can't remove a key that another add stored
  // under the same id.
  std::lock_guard write(store.write_mu);
  std::string id;
  bool key_stored = false;
  auto changed = providers_update_locked(store, [&](Config& c) -> Status {
    // A catalog provider's id is its kind, so it can be added once; custom endpoints draw an id
    // each, so there can be several.
    id = d.kind == "custom" ? TRY(custom_id_new(c)) : d.kind;
    if (record_in(c, id))
      return fail("conflict", catalog_display_name(d.kind) + " is already added. Replace its key from its details.");

    Record r;
    r.id = id;
    r.kind = d.kind;
    r.name = record_name(name, d.kind);
    r.base_url = d.base_url;
    r.api_style = d.api_style;
    const std::uint64_t now = unix_now_ms();
    if (d.failure) {
      r.status = "untested";
      r.last_error = d.failure;
    } else {
      r.status = "ok";
      r.tested_at = now;
      r.models = d.models;
      r.image_models = d.image_models;
    }
    // Typed ids fill in only when the server listed none. Otherwise just the first one counts, and
    // it moves to the front if the server listed it: with a, b, c listed and c typed, the rotation
    // gives c, a, b.
    if (d.kind == "custom" && models) {
      if (r.models.empty()) {
        r.models = model_list_clean(*models, kCustomModelsMax);
      } else if (!models->empty()) {
        auto chosen = std::find(r.models.begin(), r.models.end(), models->front());
        if (chosen != r.models.end()) std::rotate(r.models.begin(), chosen, chosen + 1);
      }
    }
    // The key is stored after the checks for a free id, and no step after it in this change
    // returns an error. So `key_stored` is enough to tell the code below whether there is a key to
    // take back.
    if (d.key) {
      auto stored = store.secret_store().set(id, *d.key);
      if (!stored) return fail("store", keyring_failure("Couldn’t save the key in ", stored.error()));
      key_stored = true;
      r.last4 = key_last4(*d.key);
    }
    r.added_at = now;

    // Worked out once the models are in the record. A requested role outside this set is passed
    // over without an error, and a granted role replaces whoever held it.
    const auto can = record_capabilities(r);
    for (const auto& role : roles) {
      if (std::find(can.begin(), can.end(), role) == can.end()) continue;
      c.roles[role] =
          Role{id, role_default_model(r, role), role == "image" ? std::optional<std::string>("9:16") : std::nullopt};
    }
    // This comes last because it empties `r`, which the roles above still read.
    c.providers.push_back(std::move(r));
    return {};
  });
  if (!changed) {
    // Only the save can fail once the key is stored: the key goes with the record that wasn't kept.
    if (key_stored) (void)store.secret_store().remove(id);
    return std::unexpected(std::move(changed).error());
  }
  return providers_list_json(store);
}

Result<OrderedJson> providers_retest(ProviderStore& store, const std::string& id) {
  Record r = TRY(provider_record_find(store, id));
  if (record_is_signin(r)) return fail("usage", "A sign-in is checked by using it.");
  const auto protocol = record_protocol(r.kind, r.api_style);
  if (!protocol) return fail("usage", "This provider is checked from its own sheet.");
  auto key = store.secret_store().get(r.id);
  // A record that never had a key is tested without one, also when the keyring can't be asked.
  if (!key && !record_holds_secret(r)) key = std::optional<std::string>();
  // A keyring that answers but holds nothing is no error here: the empty key is passed on to the
  // listing.
  if (!key) return fail("store", keyring_failure("Couldn’t read the key from ", key.error()));

  // No lock is held while the provider is asked.
  auto listed = provider_models_list(record_target(r, std::move(*key), *protocol), catalog_entry_find(r.kind));

  std::lock_guard write(store.write_mu);
  TRY(providers_update_locked(store, [&](Config& c) -> Status {
    // The copy in `r` may be out of date after the wait for the provider, so the record is looked
    // up again and may be gone.
    Record* now_r = record_in(c, id);
    if (!now_r) return fail("not_found", kProviderNotAdded);
    if (listed) {
      now_r->status = "ok";
      now_r->tested_at = unix_now_ms();
      now_r->last_error.reset();
      // An empty listing keeps the models known so far, such as the ids typed for a custom
      // endpoint.
      if (!listed->models.empty()) now_r->models = listed->models;
      now_r->image_models = listed->image_models;
    } else {
      now_r->last_error = listed.error();
      // Only a rejected key marks the record bad. After another failure, such as an unreachable
      // provider, the status stays and only the error is noted.
      if (listed.error().kind == "key_rejected") now_r->status = "bad";
    }
    return {};
  }));
  OrderedJson reply = OrderedJson::object();
  reply["failure"] = listed ? OrderedJson(nullptr) : to_ordered_json(listed.error());
  reply["list"] = providers_list_json(store);
  reply["ok"] = listed.has_value();
  return reply;
}

Result<OrderedJson> providers_replace(ProviderStore& store, const std::string& id, const std::string& key) {
  Record r = TRY(provider_record_find(store, id));
  if (record_is_signin(r)) return fail("usage", "A sign-in has no key. Sign in again instead.");
  const auto protocol = record_protocol(r.kind, r.api_style);
  if (!protocol) return fail("usage", "This provider has no key.");
  const std::string checked = TRY(api_key_check(key));

  auto listed = provider_models_list(record_target(r, checked, *protocol), catalog_entry_find(r.kind));
  if (!listed) {
    // The old key and the record stay as they were.
    OrderedJson reply = OrderedJson::object();
    reply["failure"] = to_ordered_json(listed.error());
    reply["list"] = providers_list_json(store);
    reply["ok"] = false;
    return reply;
  }

  // The key is stored under the write lock, once the record is known to be still there, so a
  // removal that ran meanwhile never leaves a key behind without its record.
  std::lock_guard write(store.write_mu);
  TRY(providers_update_locked(store, [&](Config& c) -> Status {
    Record* now_r = record_in(c, id);
    if (!now_r) return fail("not_found", kProviderNotAdded);
    auto stored = store.secret_store().set(id, checked);
    if (!stored) return fail("store", keyring_failure("Couldn’t save the key in ", stored.error()));
    const std::uint64_t now = unix_now_ms();
    // A key that was never replaced has no `key_at`, so its adding time stands in. With a previous
    // stamp of 5000 and a clock set back to 4000, the new stamp is 5001.
    const std::uint64_t previous = now_r->key_at.value_or(now_r->added_at);
    now_r->last4 = key_last4(checked);
    // Always later than the stamp before it: agents tell key versions apart by it.
    now_r->key_at = std::max(now, previous + 1);
    now_r->status = "ok";
    now_r->tested_at = now;
    now_r->last_error.reset();
    now_r->models = listed->models;
    now_r->image_models = listed->image_models;
    return {};
  }));
  OrderedJson reply = OrderedJson::object();
  reply["list"] = providers_list_json(store);
  reply["ok"] = true;
  return reply;
}

}  // namespace orvanta
