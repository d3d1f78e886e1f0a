/*
 * Turns the JSON arguments of the channel commands into records and finds the token store those
 * commands work on. A reader checks the type of the value first, fills a fresh record member by
 * member, and stops at the first thing that doesn't fit, so a half-filled record is not returned.
 * The request reader passes its `needs` member to the reader of that record, which applies its own
 * list of known members.
 */
#include "channels/args.h"

#include "channels/store.h"

namespace orvanta {

namespace {

// Refuses the first member not in `known`: a misspelt member of a token-carrying request would
// otherwise go out without what the page meant to send.
Status only_known(const Json& obj, const std::vector<std::string_view>& known) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool found = false;
    for (auto k : known) found = found || it.key() == k;
    if (!found) return fail("invalid_input", unknown_field(it.key(), known));
  }
  return {};
}

}  // namespace

static Result<Needs> needs_read_reason(const Json& v) {
  if (!v.is_object()) return fail("invalid_input", invalid_type(v, "struct Needs"));
  TRY(only_known(v, {"connections", "destinations"}));
  Needs n;
  // An absent member leaves the list empty. A null one is not treated as absent here: it goes to
  // read_strings like any other value.
  if (auto it = v.find("connections"); it != v.end()) {
    auto ids = TRY(read_strings(*it));
    n.connections = std::move(ids);
  }
  if (auto it = v.find("destinations"); it != v.end()) {
    auto ids = TRY(read_strings(*it));
    n.destinations = std::move(ids);
  }
  return n;
}

static Result<CallRequest> call_request_read_reason(const Json& v) {
  if (!v.is_object()) return fail("invalid_input", invalid_type(v, "struct CallRequest"));
  TRY(only_known(v, {"method", "path", "bearer", "userId", "needs", "body"}));
  CallRequest r;
  static constexpr const char* required[] = {"method", "path", "bearer", "userId"};
  // Runs parallel to `required`: index 3 reads "userId" into r.user_id. Both arrays and the loop
  // bound must change together, or a value lands in the wrong field.
  std::string* fields[] = {&r.method, &r.path, &r.bearer, &r.user_id};
  for (std::size_t i = 0; i < 4; ++i) {
    auto it = v.find(required[i]);
    if (it == v.end()) return fail("invalid_input", missing_field(required[i]));
    auto s = TRY(read_string(*it));
    *fields[i] = std::move(s);
  }
  if (auto it = v.find("needs"); it != v.end() && !it->is_null()) {
    auto n = TRY(needs_read_reason(*it));
    r.needs = std::move(n);
  }
  // The type isn't checked here: an array passes this reader, and channels_call refuses it later.
  if (auto it = v.find("body"); it != v.end() && !it->is_null()) r.body = *it;
  return r;
}

static Result<ConnRef> conn_ref_read_reason(const Json& v) {
  // The short form: "abc" reads as the id "abc" with no provider.
  if (v.is_string()) return ConnRef{v.get<std::string>(), std::nullopt};
  if (!v.is_object())
    return fail("invalid_input", invalid_type(v, "a connection id or an object with `id` and `provider`"));
  ConnRef ref;
  auto id = v.find("id");
  if (id == v.end()) return fail("invalid_input", missing_field("id"));
  auto s = TRY(read_string(*id));
  ref.id = std::move(s);
  if (auto p = v.find("provider"); p != v.end() && !p->is_null()) {
    auto provider = TRY(read_string(*p));
    ref.provider = std::move(provider);
  }
  return ref;
}

namespace arg {

ArgDecoder::R<std::shared_ptr<ChannelTokenStore>> channel_store(CallContext& c) {
  // No app and no managed store both end as a null pointer, so one check covers them.
  std::shared_ptr<ChannelTokenStore> ch = c.app ? c.app->state().get<ChannelTokenStore>() : nullptr;
  if (!ch) return std::unexpected(state_not_managed("ch", c.args.command()));
  return ch;
}

}  // namespace arg

Result<Needs> needs_read(const Json& v) { return needs_read_reason(v); }
Result<CallRequest> call_request_read(const Json& v) { return call_request_read_reason(v); }
Result<ConnRef> conn_ref_read(const Json& v) { return conn_ref_read_reason(v); }

}  // namespace orvanta
