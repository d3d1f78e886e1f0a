/*
 * Keeps each connection's and destination's tokens as a small JSON text in the keyring, and the
 * refused marks in a JSON file of their own. A load builds the account name, fetches the text,
 * parses it and compares its `stored_at` with the mark under that name. Storing and deleting
 * change the keyring first and clear the mark afterwards. The marks file, the map of renewal locks
 * and the bearer ties each have their own mutex, so work on one doesn't hold up the others.
 */
#include "channels/store.h"

#include <cstdio>
#include <limits>
#include <system_error>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/origin.h"
#include "base/random.h"
#include "base/text.h"
#include "platform/files.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

net::ClientSettings transport_settings() {
  net::ClientSettings s;
  s.connect_timeout = std::chrono::seconds(10);
  s.read_timeout = std::chrono::seconds(120);
  s.write_timeout = std::chrono::seconds(60);
  s.total_timeout = std::chrono::milliseconds(0);
  s.max_redirects = 0;
  // The broker reads at most 8 MiB of an answer: 2xx bodies it cuts itself, error bodies the
  // client cuts; the margin lets the broker's own cut come first.
  s.max_body = (8u << 20) + (1u << 20);
  s.max_error_body = 8u << 20;
  return s;
}

// The keyring takes more, but a record this size means something sent far more than tokens.
constexpr std::size_t kMaxRecordBytes = 2048;
constexpr std::size_t kBearerTiesKept = 256;

// Bytes that aren't valid UTF-8 are replaced, where the library's default would throw.
std::string compact(const OrderedJson& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A non-negative integer, however it was made (parsed text holds them unsigned, values built
// in code may hold them signed); fractions and negative numbers are not.
std::optional<std::uint64_t> unsigned_of(const Json& v) {
  // The unsigned test has to come first: the library also counts unsigned values as integers, and
  // one above the signed range, such as 18446744073709551615, would read as -1 and be turned down.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The pointer looks into `obj` and is good only while that object lives unchanged.
const std::string* text_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::optional<Json> object_of(std::string_view text) {
  auto parsed = json_read_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

bool version_one(const Json& obj) {
  auto it = obj.find("v");
  // An unreadable version gives none, which never equals 1, so "1" as text, 1.0 and -1 are all
  // turned down.
  return it != obj.end() && unsigned_of(*it) == 1u;
}

// Looks the record's name up in the marks, afresh from the file.
bool refused_now(ChannelTokenStore& store, const std::string& account, std::uint64_t stored_at) {
  std::lock_guard lock(store.refused_mutex());
  auto marks = channels_refused_load(store.refused_path());
  auto it = marks.find(account);
  // Equality, not order, decides: a mark of 500 refuses the record stored at 500 but not its
  // replacement stored at 700.
  return it != marks.end() && it->second == stored_at;
}

// The caller must hold the refused mutex, from before it loaded `marks`.
void save_or_say(ChannelTokenStore& store, const std::map<std::string, std::uint64_t>& marks) {
  // Every caller goes on without the marks it meant to save, so the person who reads the
  // output at least learns that a lost authorization may be tried again.
  if (auto saved = channels_refused_save(store.refused_path(), marks); !saved)
    std::fprintf(stderr, "channels: could not save the refused marks: %s\n", app_error_log_text(saved.error()).c_str());
}

// A record as read from the keyring (its text, or none stored) under the account `name`.
template <class R, class Parse>
LoadOutcome<R> loaded(ChannelTokenStore& store, const std::string& name, const std::optional<std::string>& text,
                      Parse parse) {
  LoadOutcome<R> out;
  if (!text) return out;
  std::optional<R> record = parse(*text);
  // Text that can't be parsed is treated like no entry at all, so the caller sees Missing rather
  // than an error.
  if (!record) return out;
  out.kind = refused_now(store, name, record->stored_at) ? LoadKind::Refused : LoadKind::Found;
  out.record = std::move(*record);
  return out;
}

// An invalid name keeps its own error code, while a keyring failure becomes
// `channel_store_unavailable`; the probe tells "missing" from "unavailable" by that difference.
template <class R, class Parse>
Result<LoadOutcome<R>> load(ChannelTokenStore& store, const std::string& user_id, EntryKind kind, const std::string& id,
                            Parse parse) {
  auto name = TRY(channels_entry_name(store.api_origin(), user_id, kind, id));
  auto got = store.secret_store().get(name);
  if (!got) return std::unexpected(channel_store_unavailable(got.error()));
  return loaded<R>(store, name, *got, parse);
}

Status store_text(ChannelTokenStore& store, const std::string& name, const std::string& text) {
  // Tested before the write, so an oversized record leaves the earlier entry as it was. Exactly
  // 2048 bytes still pass.
  if (text.size() > kMaxRecordBytes)
    return fail("channel_store_value_too_large",
                "This channel’s tokens are too large for this computer’s credential store.");
  if (auto set = store.secret_store().set(name, text); !set)
    return std::unexpected(channel_store_unavailable(set.error()));
  // Cleared only after the write has succeeded. If the mark went first and the write then failed,
  // the old refused record would look usable again.
  channels_refused_clear(store, name);
  return {};
}

}  // namespace

BackendTransport::BackendTransport() : http(transport_settings()) {}

std::string ChannelTokenStore::normal_origin(std::string given) {
  auto normal = api_origin_parse(given);
  return normal ? std::move(*normal) : std::move(given);
}

// The map's mutex is held only to find the slot; the caller locks the returned mutex afterwards,
// so a slow renewal of one connection doesn't block the others. Slots must not be erased while in
// use, or a later caller would get a different mutex for the same account and renew alongside the
// first.
std::shared_ptr<std::mutex> ChannelTokenStore::refresh_lock(const std::string& account) {
  std::lock_guard lock(locks_mu);
  auto& slot = locks[account];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::optional<std::string> ChannelTokenStore::bearer_user(const std::string& bearer_digest,
                                                          std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(ties_mu);
  auto it = ties.find(bearer_digest);
  if (it == ties.end()) return std::nullopt;
  // A time before the tie was made would give a negative age and pass as fresh, so it drops the
  // tie as well. A tie answers at 4 minutes 59 seconds and is gone at 5 minutes.
  if (now - it->second.at >= kBearerUserLife || now < it->second.at) {
    ties.erase(it);
    return std::nullopt;
  }
  return it->second.user_id;
}

void ChannelTokenStore::bearer_user_keep(const std::string& bearer_digest, std::string user_id,
                                         std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(ties_mu);
  // Bearers are renewed every few minutes; old ones go rather than pile up.
  if (ties.size() >= kBearerTiesKept) {
    // Expired ties go first. If 256 or more are still left, all are dropped, which bounds the map
    // at the cost of forgetting fresh ties, and those then read as unknown.
    std::erase_if(ties, [&](const auto& e) { return now - e.second.at >= kBearerUserLife; });
    if (ties.size() >= kBearerTiesKept) ties.clear();
  }
  // Keeping a known digest again replaces its user id and restarts its five minutes.
  ties[bearer_digest] = Tie{std::move(user_id), now};
}

std::string_view entry_kind_text(EntryKind kind) {
  return kind == EntryKind::Connection ? "connection" : "destination";
}

bool channels_user_id_valid(std::string_view text) {
  if (text.empty() || text.size() > 200) return false;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 33 || b > 126 || c == '|') return false;
  }
  return true;
}

// The origin is normalised here too, so a differently written form of one origin leads to the same
// entry. The kind is part of the name, so a connection and a destination with the same id don't
// collide.
Result<std::string> channels_entry_name(const std::string& origin, const std::string& user_id, EntryKind kind,
                                        const std::string& id) {
  auto normal = api_origin_parse(origin);
  if (!normal) return fail("channels_invalid_request", "The API origin must be http(s).");
  if (!channels_user_id_valid(user_id)) return fail("channels_invalid_request", "Not a user id.");
  if (!channels_user_id_valid(id))
    return fail("channels_invalid_request", "Not a " + std::string(entry_kind_text(kind)) + " id.");
  return *normal + "|" + user_id + "|" + std::string(entry_kind_text(kind)) + "|" + id;
}

std::string connection_text(const Connection& c) {
  OrderedJson j = OrderedJson::object();
  j["v"] = c.v;
  j["provider"] = c.provider;
  j["accessToken"] = c.access_token;
  // An absent value is written as null, which connection_parse reads back as none.
  j["refreshToken"] = c.refresh_token ? OrderedJson(*c.refresh_token) : OrderedJson();
  j["expiresAt"] = c.expires_at ? OrderedJson(*c.expires_at) : OrderedJson();
  j["storedAt"] = c.stored_at;
  return compact(j);
}

std::string destination_text(const Destination& d) {
  OrderedJson j = OrderedJson::object();
  j["v"] = d.v;
  j["provider"] = d.provider;
  j["connectionId"] = d.connection_id;
  j["token"] = d.token;
  j["storedAt"] = d.stored_at;
  return compact(j);
}

std::optional<Connection> connection_parse(std::string_view text) {
  auto obj = object_of(text);
  // A record of any other version is treated as unusable, not converted, so a change of format
  // needs its own reading here or existing entries read as missing.
  if (!obj || !version_one(*obj)) return std::nullopt;
  const std::string* provider = text_of(*obj, "provider");
  const std::string* access = text_of(*obj, "accessToken");
  auto stored = obj->find("storedAt");
  // `storedAt` is required because refused marks and forced renewals recognise a record by it.
  if (!provider || provider->empty() || !access || access->empty() || stored == obj->end()) return std::nullopt;
  Connection c;
  c.provider = *provider;
  c.access_token = *access;
  auto at = unsigned_of(*stored);
  if (!at) return std::nullopt;
  c.stored_at = *at;
  // Absent and null both mean none, but a value of the wrong type rejects the whole record.
  if (auto r = obj->find("refreshToken"); r != obj->end() && !r->is_null()) {
    if (!r->is_string()) return std::nullopt;
    c.refresh_token = r->get<std::string>();
  }
  if (auto e = obj->find("expiresAt"); e != obj->end() && !e->is_null()) {
    auto exp = unsigned_of(*e);
    // Dropping just the bad value would leave a token that seems never to expire, so an expiry of
    // -5 or "5" makes the record unusable.
    if (!exp) return std::nullopt;
    c.expires_at = *exp;
  }
  return c;
}

std::optional<Destination> destination_parse(std::string_view text) {
  auto obj = object_of(text);
  if (!obj || !version_one(*obj)) return std::nullopt;
  const std::string* provider = text_of(*obj, "provider");
  const std::string* connection = text_of(*obj, "connectionId");
  const std::string* token = text_of(*obj, "token");
  auto stored = obj->find("storedAt");
  // The connection id has to meet the same rule as the ids in account names, or no entry could be
  // looked up with it.
  if (!provider || provider->empty() || !connection || !channels_user_id_valid(*connection) || !token ||
      token->empty() || stored == obj->end())
    return std::nullopt;
  auto at = unsigned_of(*stored);
  if (!at) return std::nullopt;
  // Filled by position: provider, connection id and token are all strings, so reordering the
  // fields of Destination would still compile and mix them up.
  return Destination{1, *provider, *connection, *token, *at};
}

// An empty access token is accepted here, unlike in connection_parse, so the caller has to check
// for it as channels_refresh_answer does.
std::optional<Grant> grant_read(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  const std::string* access = text_of(v, "accessToken");
  if (!access) return std::nullopt;
  Grant g;
  g.access_token = *access;
  if (auto r = v.find("refreshToken"); r != v.end() && !r->is_null()) {
    if (!r->is_string()) return std::nullopt;
    g.refresh_token = r->get<std::string>();
  }
  if (auto e = v.find("expiresAt"); e != v.end() && !e->is_null()) {
    auto exp = unsigned_of(*e);
    if (!exp) return std::nullopt;
    g.expires_at = *exp;
  }
  return g;
}

Connection connection_from_grant(const Grant& grant, const std::string& provider,
                                 std::optional<std::string> fallback_refresh) {
  Connection c;
  c.provider = provider;
  c.access_token = grant.access_token;
  // With "r1" as the fallback, a grant holding "r2" gives "r2", while one with an empty or absent
  // refresh token keeps "r1". Without the fallback, a backend that doesn't send the token again
  // would end all later renewals.
  c.refresh_token =
      grant.refresh_token && !grant.refresh_token->empty() ? grant.refresh_token : std::move(fallback_refresh);
  // The expiry isn't carried over from the old record: it belonged to the old access token, and a
  // grant without one gives a token that counts as never expiring.
  c.expires_at = grant.expires_at;
  // The fresh time is what sets this record apart from the one it replaces, both for refused marks
  // and for a forced renewal.
  c.stored_at = unix_now_ms();
  return c;
}

Result<LoadOutcome<Connection>> channels_connection_load(ChannelTokenStore& store, const std::string& user_id,
                                                         const std::string& connection_id) {
  return load<Connection>(store, user_id, EntryKind::Connection, connection_id, connection_parse);
}

Result<LoadOutcome<Destination>> channels_destination_load(ChannelTokenStore& store, const std::string& user_id,
                                                           const std::string& destination_id) {
  return load<Destination>(store, user_id, EntryKind::Destination, destination_id, destination_parse);
}

// All names are built before the keyring is asked, so one invalid id fails the whole batch without
// a lookup. A keyring failure likewise fails the batch, while an absent or unparsable record
// affects only its own place.
Result<RecordsLoaded> channels_records_load(ChannelTokenStore& store, const std::string& user_id,
                                            const std::vector<std::string>& connection_ids,
                                            const std::vector<std::string>& destination_ids) {
  std::vector<std::string> names;
  for (const auto& id : connection_ids)
    names.push_back(TRY(channels_entry_name(store.api_origin(), user_id, EntryKind::Connection, id)));
  for (const auto& id : destination_ids)
    names.push_back(TRY(channels_entry_name(store.api_origin(), user_id, EntryKind::Destination, id)));
  RecordsLoaded out;
  if (names.empty()) return out;
  auto got = store.secret_store().get_many(names);
  if (!got) return std::unexpected(channel_store_unavailable(got.error()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Connection names were added first, so the index tells the kinds apart: with 2 connections
    // and 3 destinations, 0 and 1 are connections and 2 to 4 are destinations. The answers must
    // match `names` in order and number.
    if (i < connection_ids.size())
      out.connections.push_back(loaded<Connection>(store, names[i], (*got)[i], connection_parse));
    else
      out.destinations.push_back(loaded<Destination>(store, names[i], (*got)[i], destination_parse));
  }
  return out;
}

Status channels_store_connection(ChannelTokenStore& store, const std::string& user_id, const std::string& connection_id,
                                 const Connection& c) {
  auto name = TRY(channels_entry_name(store.api_origin(), user_id, EntryKind::Connection, connection_id));
  return store_text(store, name, connection_text(c));
}

Status channels_store_destination(ChannelTokenStore& store, const std::string& user_id,
                                  const std::string& destination_id, const Destination& d) {
  auto name = TRY(channels_entry_name(store.api_origin(), user_id, EntryKind::Destination, destination_id));
  return store_text(store, name, destination_text(d));
}

Status channels_entry_delete(ChannelTokenStore& store, const std::string& user_id, EntryKind kind,
                             const std::string& id) {
  auto name = TRY(channels_entry_name(store.api_origin(), user_id, kind, id));
  // If removal fails, the function returns before the mark is cleared, so a refused record that is
  // still stored stays refused.
  if (auto removed = store.secret_store().remove(name); !removed)
    return std::unexpected(channel_store_unavailable(removed.error()));
  channels_refused_clear(store, name);
  return {};
}

void channels_entry_refuse(ChannelTokenStore& store, const std::string& user_id, const std::string& connection_id,
                           std::uint64_t stored_at) {
  auto name = channels_entry_name(store.api_origin(), user_id, EntryKind::Connection, connection_id);
  // There is no result to report through, so an invalid name simply leaves no mark.
  if (!name) return;
  // Held from load to save; otherwise two refusals at the same moment could each load the old
  // file, and the later save would lose the other's mark.
  std::lock_guard lock(store.refused_mutex());
  auto marks = channels_refused_load(store.refused_path());
  // An account has one mark at most, and a newer refusal replaces the older one.
  marks[*name] = stored_at;
  save_or_say(store, marks);
}

// Takes the refused mutex itself, so it must not be called with that mutex held: it isn't
// recursive.
void channels_refused_clear(ChannelTokenStore& store, const std::string& account) {
  std::lock_guard lock(store.refused_mutex());
  auto marks = channels_refused_load(store.refused_path());
  // Most stores and deletions find no mark, and returning here spares them a rewrite of the file.
  if (marks.erase(account) == 0) return;
  save_or_say(store, marks);
}

std::map<std::string, std::uint64_t> channels_refused_load(const fs::path& path) {
  std::map<std::string, std::uint64_t> marks;
  auto text = platform::read_file(path);
  if (!text) return marks;
  auto obj = object_of(*text);
  if (!obj || !version_one(*obj)) return marks;
  auto entries = obj->find("entries");
  if (entries == obj->end() || !entries->is_object()) return marks;
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    auto at = unsigned_of(it.value());
    // One bad value discards every mark, including those already read, so the result is either the
    // whole file or nothing.
    if (!at) return {};
    marks[it.key()] = *at;
  }
  return marks;
}

Status channels_refused_save(const fs::path& path, const std::map<std::string, std::uint64_t>& marks) {
  std::error_code ec;
  if (marks.empty()) {
    fs::remove(path, ec);  // a file that stays only keeps marks that no record still matches
    return {};
  }
  // Names sort in byte order in both maps, and "entries" comes before "v".
  Json entries = Json::object();
  for (const auto& [name, at] : marks) entries[name] = at;
  Json file = Json{{"entries", std::move(entries)}, {"v", 1}};
  std::string bytes = file.dump(-1, ' ', false, Json::error_handler_t::replace);
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("io", "could not create " + path.parent_path().string() + ": " + ec.message());
  // The temporary file sits in the target's own directory because a rename can't replace a file
  // across file systems. The random part keeps writers from sharing one temporary file.
  fs::path temp = path.parent_path() / (path.filename().string() + "." + random_hex(6) + ".tmp");
  // A true `written` means an error here, the reverse of the Status tests elsewhere.
  if (auto written = platform::write_replace(temp, path, bytes); written)
    return fail("io", "could not write " + path.string() + ": " + written.message());
  return {};
}

// Only the cause's message survives, cut to 160 characters; its code is replaced by the one that
// the probe compares against, so the two must change together.
AppError channel_store_unavailable(const AppError& cause) {
  return app_error_new("channel_store_unavailable",
                       "Couldn’t read this computer’s credential store (" + cut_chars(cause.message, 160) + ").");
}

}  // namespace orvanta
