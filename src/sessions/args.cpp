/*
 * Turns the JSON arguments of session commands into typed records. Each public reader forwards to
 * a static function of the same name ending in `_read_reason`, which tells the accepted forms
 * apart, finds the members and hands each value to one of base's `read_*` functions. `TRY` returns
 * at the first failure, so the order of the reads decides which error a caller sees when several
 * values are wrong. A record is filled in a local and returned only when whole, so a failed read
 * never yields a half-filled one. `arg::runtime` stands apart: it looks the session runtime up in
 * the app's managed state.
 */
#include "sessions/args.h"

#include "base/json_read.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

template <class T>
using Read = Result<T>;

// The members of an object record are found by base's reader and read by the command
// arguments' own, so a failure keeps the sentence commands answer with ("missing field `id`",
// "invalid type: integer `3`, expected a string").
Read<const Json*> required(const JsonFields& obj, const char* key) {
  // A member that is present but null counts as found here, so null is left to the value's own
  // reader and isn't reported as a missing field.
  const Json* m = obj.find(key);
  if (!m) return fail("invalid_input", missing_field(key));
  return m;
}

// Absent and null both read as nothing.
const Json* optional(const JsonFields& obj, const char* key) { return obj.has(key) ? obj.find(key) : nullptr; }

Read<std::string> required_string(const JsonFields& obj, const char* key) {
  auto m = TRY(required(obj, key));
  return read_string(*m);
}

// Only absent and null give nothing; a member of the wrong type is still an error, so a mistyped
// value isn't silently dropped.
Read<std::optional<std::string>> optional_string(const JsonFields& obj, const char* key) {
  const Json* m = optional(obj, key);
  if (!m) return std::optional<std::string>();
  auto s = TRY(read_string(*m));
  return std::optional<std::string>(std::move(s));
}

// An array form that must hold exactly `n` values.
Read<void> exact_length(const Json& arr, std::size_t n, std::string_view what) {
  // Too short and too long get different sentences. With `n` 2 and "struct User", one value is
  // reported against "struct User with 2 elements", while three are reported against "fewer
  // elements in array".
  if (arr.size() < n)
    return fail("invalid_input",
                invalid_length(arr.size(), std::string(what) + " with " + std::to_string(n) + " elements"));
  if (arr.size() > n) return fail("invalid_input", invalid_length(arr.size(), "fewer elements in array"));
  return {};
}

}  // namespace

// `fields` and `keys` run in parallel, and their order is also the order of the array form: index
// 2 is the description in all three. A new member has to go into both lists at the same place, and
// the bounds of 6 below must grow with them.
static Result<ProjectInfo> project_info_read_reason(const Json& v) {
  ProjectInfo p;
  std::string* fields[] = {&p.id, &p.name, &p.description, &p.audience, &p.voice, &p.website};
  static constexpr const char* keys[] = {"id", "name", "description", "audience", "voice", "website"};
  if (v.is_array()) {
    // This limit keeps `fields[i]` inside its array. A shorter array is accepted: two values fill
    // id and name and leave the other four empty, and `[]` gives an empty record.
    if (v.size() > 6) return fail("invalid_input", invalid_length(v.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto s = TRY(read_string(v[i]));
      *fields[i] = std::move(s);
    }
    return p;
  }
  auto object = JsonFields::of(v);
  if (!object) return fail("invalid_input", invalid_type(v, "struct ProjectInfo"));
  for (std::size_t i = 0; i < 6; ++i) {
    const Json* m = object->find(keys[i]);
    if (!m) continue;  // absent reads as empty; null does not
    auto s = TRY(read_string(*m));
    *fields[i] = std::move(s);
  }
  return p;
}

static Result<User> user_read_reason(const Json& v) {
  User u;
  if (v.is_array()) {
    // The length has to be checked before `v[0]` and `v[1]` are touched; past this line both
    // exist.
    TRY(exact_length(v, 2, "struct User"));
    auto id = TRY(read_string(v[0]));
    auto email = TRY(read_string(v[1]));
    u.id = std::move(id);
    u.email = std::move(email);
    return u;
  }
  auto fields = JsonFields::of(v);
  if (!fields) return fail("invalid_input", invalid_type(v, "struct User"));
  auto id = TRY(required_string(*fields, "id"));
  auto email = TRY(required_string(*fields, "email"));
  u.id = std::move(id);
  u.email = std::move(email);
  return u;
}

// Works in two passes: first all six values are located, then they are converted. A missing member
// is therefore reported before any wrong type: an object holding only `apiUrl` as a number fails
// on the missing `accessToken`, not on the number.
static Result<Credentials> credentials_read_reason(const Json& v) {
  // The six values in field order, from either form.
  const Json* values[6];
  static constexpr const char* keys[] = {"apiUrl",          "accessToken", "refreshToken",
                                         "accessExpiresAt", "user",        "sessionId"};
  if (v.is_array()) {
    TRY(exact_length(v, 6, "struct Credentials"));
    for (std::size_t i = 0; i < 6; ++i) values[i] = &v[i];
  } else if (auto fields = JsonFields::of(v)) {
    for (std::size_t i = 0; i < 6; ++i) {
      auto m = TRY(required(*fields, keys[i]));
      values[i] = m;
    }
  } else {
    return fail("invalid_input", invalid_type(v, "struct Credentials"));
  }

  Credentials c;
  // The first three values are plain strings, so `texts[i]` pairs with `values[i]`. The fixed
  // indexes after the loop follow `keys`: 3 is the expiry, 4 the user, 5 the session id.
  // Reordering `keys` means changing these as well.
  std::string* texts[] = {&c.api_url, &c.access_token, &c.refresh_token};
  for (std::size_t i = 0; i < 3; ++i) {
    auto s = TRY(read_string(*values[i]));
    *texts[i] = std::move(s);
  }
  auto at = TRY(read_u64(*values[3]));
  c.access_expires_at = at;
  // The nested user goes through the same reader as a user on its own, so its form is independent
  // of the outer one: an object of credentials may hold its user as a two-element array.
  auto user = TRY(user_read_reason(*values[4]));
  c.user = std::move(user);
  auto sid = TRY(read_string(*values[5]));
  c.session_id = std::move(sid);
  return c;
}

// This record has no array form. `kind` and `agentId` are read independently, and neither both nor
// none of them is refused here, so the caller has to settle which one applies.
static Result<StartAgent> start_agent_read_reason(const Json& v) {
  auto fields = JsonFields::of(v);
  if (!fields) return fail("invalid_input", invalid_type(v, "struct StartAgent"));
  StartAgent req;
  auto kind = TRY(optional_string(*fields, "kind"));
  req.kind = std::move(kind);
  auto agent_id = TRY(optional_string(*fields, "agentId"));
  req.agent_id = std::move(agent_id);
  // `resume`, `cols` and `rows` are assigned only when a value was sent, so absent or null keeps
  // the defaults of `StartAgent`: false, 100 and 30.
  if (const Json* m = optional(*fields, "resume")) {
    auto b = TRY(read_bool(*m));
    req.resume = b;
  }
  auto prompt = TRY(optional_string(*fields, "prompt"));
  req.prompt = std::move(prompt);
  if (const Json* m = optional(*fields, "cols")) {
    auto n = TRY(read_u16(*m));
    req.cols = n;
  }
  if (const Json* m = optional(*fields, "rows")) {
    auto n = TRY(read_u16(*m));
    req.rows = n;
  }
  return req;
}

namespace arg {

// A call without an app and an app without a runtime end in the same refusal, which carries the
// command's name. On success the caller gets shared ownership, so the runtime lives at least as
// long as the returned pointer is held.
ArgDecoder::R<std::shared_ptr<SessionRuntime>> runtime(CallContext& c) {
  std::shared_ptr<SessionRuntime> rt = c.app ? c.app->state().get<SessionRuntime>() : nullptr;
  if (!rt) return std::unexpected(state_not_managed("rt", c.args.command()));
  return rt;
}

}  // namespace arg

Result<ProjectInfo> project_info_read(const Json& v) { return project_info_read_reason(v); }
Result<User> user_read(const Json& v) { return user_read_reason(v); }
Result<Credentials> credentials_read(const Json& v) { return credentials_read_reason(v); }
Result<StartAgent> start_agent_read(const Json& v) { return start_agent_read_reason(v); }

}  // namespace orvanta
