/*
 * Sends bearer-authenticated requests to the backend and turns each reply into a status and a
 * parsed body. Both senders go through exchange(), which caps the answer and describes a failure
 * as plain text; the store-level calls turn that text into `channels_unreachable`. Those calls
 * check the store's origin before sending, because the senders themselves take whatever URL they
 * are given. channels_bearer_tie also keeps the user it learns in the store, so a repeated check
 * can be settled without a request.
 */
#include "channels/transport.h"

#include <string_view>

#include "base/json_read.h"
#include "base/origin.h"
#include "base/sha256.h"
#include "base/text.h"
#include "channels/store.h"

namespace orvanta {

namespace {

std::string failure_text(const std::string& method, const std::string& url, const AppError& e) {
  std::string text = method + " " + url + ": " + e.message;
  if (!e.cause.empty()) text += " (" + e.cause + ")";
  return text;
}

std::expected<BackendAnswer, std::string> exchange(const BackendTransport& transport, const std::string& method,
                                                   const std::string& url, const std::string& bearer,
                                                   const Json* body) {
  net::ClientRequest req;
  req.method = method;
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + bearer}, {"Accept", "application/json"}};
  // A null `body` is how the GET comes through here: it gets neither a content type nor a payload.
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    // With `replace`, text that isn't valid UTF-8 goes out with substitute characters; the default
    // handler would throw.
    req.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // A 2xx body is taken here up to the cap and the rest left unread; error bodies are cut by the
  // client at the same size. What was cut is still an answer, read as far as it goes.
  std::string taken;
  long status = 0;
  bool cut = false;
  req.on_body = [&](const net::ClientResponse& head, std::string_view piece) {
    status = head.status;
    // This can't wrap, since `taken` never grows past the cap. With 10 bytes of room, a 25-byte
    // piece gives its first 10 and stops the transfer; a piece of exactly 10 stops it too, with
    // `cut` set although nothing of that piece was lost.
    std::size_t room = kBackendAnswerMaxBytes - taken.size();
    if (piece.size() >= room) {
      taken.append(piece.substr(0, room));
      cut = true;
      return false;
    }
    taken.append(piece);
    return true;
  };
  auto sent = transport.client().send(req);
  net::ClientResponse res;
  if (sent) {
    res = std::move(*sent);
    // `status` is still 0 if the callback never ran, and the client's own body then stays in
    // place.
    if (status >= 200 && status < 300) res.body = std::move(taken);
  } else if (cut && sent.error().code == std::string_view(net::kClientCancelled)) {
    // Stopping in the callback comes back as a cancel error, so the answer is rebuilt from what
    // the callback saw. A cancel without `cut` remains a failure.
    res.status = status;
    res.body = std::move(taken);
  } else {
    return std::unexpected(failure_text(method, url, sent.error()));
  }
  if (res.body.size() > kBackendAnswerMaxBytes) res.body.resize(kBackendAnswerMaxBytes);
  if (!utf8_valid(res.body))
    return std::unexpected(method + " " + url + ": invalid data (the answer isn’t UTF-8 text)");
  BackendAnswer answer;
  answer.status = static_cast<std::uint16_t>(res.status);
  // JSON that doesn't parse, for example because it was cut, is no failure: the body stays null
  // and the status still reaches the caller.
  if (auto parsed = json_read_strict(res.body)) answer.body = std::move(*parsed);
  return answer;
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (host.substr(0, 4) != "127.") return false;
  for (char c : host)
    if (c != '.' && (c < '0' || c > '9')) return false;
  return true;
}

std::string unreachable_message(const std::string& failure) {
  return "Couldn’t reach orvanta (" + cut_chars(failure, 120) + "). Check your connection and retry.";
}

}  // namespace

std::expected<BackendAnswer, std::string> backend_transport_send(const BackendTransport& transport,
                                                                 const std::string& url, const std::string& bearer,
                                                                 const Json& body) {
  return exchange(transport, "POST", url, bearer, &body);
}

std::expected<BackendAnswer, std::string> backend_transport_get(const BackendTransport& transport,
                                                                const std::string& url, const std::string& bearer) {
  return exchange(transport, "GET", url, bearer, nullptr);
}

Status channels_origin_safe(const std::string& origin) {
  auto normal = api_origin_parse(origin);
  if (!normal) return fail("channels_invalid_request", "The API origin must be http(s).");
  if (normal->starts_with("https://")) return {};
  std::string_view authority = std::string_view(*normal).substr(7);
  std::string_view host = authority;
  // An IPv6 address has colons of its own, so it is cut after the bracket: "[::1]:8080" gives
  // "[::1]". Cutting at the first colon would leave just "[".
  if (authority.starts_with('['))
    host = authority.substr(0, authority.find(']') + 1);
  else
    host = authority.substr(0, authority.find(':'));
  if (loopback_host(host)) return {};
  return fail("channels_invalid_request", "Channel tokens travel only over https, or http to this computer.");
}

Result<BackendAnswer> channels_http_post(const ChannelTokenStore& store, const std::string& bearer,
                                         const std::string& path, const Json& body) {
  TRY(channels_origin_safe(store.api_origin()));
  auto origin = api_origin_parse(store.api_origin()).value_or(store.api_origin());
  auto sent = backend_transport_send(store.backend(), origin + path, bearer, body);
  if (!sent) return fail("channels_unreachable", unreachable_message(sent.error()));
  return std::move(*sent);
}

std::string backend_error_code(const Json& body) {
  // An answer whose body didn't parse is null and ends here, with an empty code.
  if (!body.is_object()) return {};
  auto it = body.find("error");
  if (it == body.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object()) return json_text(*it, "code");
  return {};
}

std::optional<std::string> backend_error_connection_id(const Json& body) {
  const Json* details = json_member(body, "details");
  if (!details) return std::nullopt;
  const std::string* id = json_text_member(*details, "connectionId");
  if (!id) return std::nullopt;
  return *id;
}

Result<std::optional<BackendAnswer>> channels_bearer_tie(ChannelTokenStore& store, const std::string& bearer,
                                                         const std::string& user_id) {
  TRY(channels_origin_safe(store.api_origin()));
  // The store is keyed by this digest, so it isn't handed the bearer itself.
  auto digest = TRY(sha256_hex(bearer));
  // Taken before the request and used for both lookup and keeping, so the time spent waiting for
  // the answer counts toward the entry's age.
  auto now = std::chrono::steady_clock::now();
  if (auto known = store.bearer_user(digest, now)) {
    if (*known != user_id) return fail("channels_invalid_request", "Not a user id.");
    return std::optional<BackendAnswer>();
  }
  auto origin = api_origin_parse(store.api_origin()).value_or(store.api_origin());
  auto got = backend_transport_get(store.backend(), origin + "/auth/me", bearer);
  if (!got) return fail("channels_unreachable", unreachable_message(got.error()));
  // Returned before anything is kept, so a refusal isn't remembered and the next check asks the
  // backend again.
  if (got->status < 200 || got->status >= 300) return std::optional<BackendAnswer>(std::move(*got));
  const std::string* id = json_text_member(got->body, "id");
  if (!id) return fail("channels_bad_answer", "orvanta sent an account this app can’t read.");
  // Kept before the comparison, because whose bearer it is holds whichever user was asked about.
  // If a bearer of "u1" is checked against "u2", the check fails, yet a later one against "u1" can
  // pass from the store.
  store.bearer_user_keep(digest, *id, now);
  if (*id != user_id) return fail("channels_invalid_request", "Not a user id.");
  return std::optional<BackendAnswer>();
}

}  // namespace orvanta
