// The service's side of the HTTP contract: error answers ({error, message, details}), JSON
// answers, strict reading of request bodies and queries, field issues, and times as text.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "net/http_server.h"

namespace orvanta::backend {

// A refused request: the status, a snake_case code, one sentence and the details object.
struct ApiError {
  unsigned status = 400;
  std::string error;
  std::string message;
  Json details = Json::object();
  std::uint64_t retry_after = 0;  // seconds; for 429 and 503, sent as header (and for 429 as body field)
  std::string cause;              // for the service's log only, never sent

  ApiError() = default;
  ApiError(unsigned status, std::string error, std::string message, Json details = Json::object(),
           std::uint64_t retry_after = 0);
  // A failure of the service's own parts (database, hashing, mail): "busy" answers 503 with the
  // wait its details name as `retryAfter`; anything else 500 with a general sentence, its cause
  // kept for the log. Implicit, so TRY passes these failures on from request handlers.
  ApiError(const AppError& e);  // NOLINT(google-explicit-constructor)
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

inline std::unexpected<ApiError> refuse(unsigned status, std::string code, std::string message,
                                        Json details = Json::object()) {
  return std::unexpected(ApiError{status, std::move(code), std::move(message), std::move(details), 0});
}

// One problem with one field of a request: `path` names the field ("name", "cursor").
struct Issue {
  std::string path;
  std::string message;
};

// 400 `invalid_request`: the request's shape is wrong (missing fields, wrong types).
ApiError invalid_request(std::vector<Issue> issues);
// 422 `validation_failed`: well-formed, but values break the limits.
ApiError validation_failed(std::vector<Issue> issues);
ApiError rate_limited(std::uint64_t seconds, std::string message);

net::Response json_response(unsigned status, const Json& body);
net::Response error_response(const ApiError& e);

// The largest JSON body the service reads; larger ones are answered 413.
inline constexpr std::size_t kMaxJsonBody = 1 << 20;

// The body as a JSON object. An empty body counts as `{}` only when `empty_ok`; a body over
// `max` bytes is answered 413.
ApiResult<Json> read_json_object(const net::Request& req, bool empty_ok = false, std::size_t max = kMaxJsonBody);

// Reads the fields of a JSON object, gathering every problem instead of stopping at the first.
class FieldReader {
 public:
  explicit FieldReader(const Json& object) : obj(object) {}
  // A string field; nothing when absent (an issue when `required`) or not a string.
  std::optional<std::string> text(const char* key, bool required);
  // A whole number field in [min, max].
  std::optional<std::int64_t> integer(const char* key, bool required, std::int64_t min, std::int64_t max);
  // Issues for every key that is not one of `known`.
  void only(std::initializer_list<std::string_view> known);
  void add(std::string path, std::string message) { issues.push_back({std::move(path), std::move(message)}); }
  bool ok() const { return issues.empty(); }

  std::vector<Issue> issues;

 private:
  const Json& obj;
};

// A request target split into its path segments (percent-decoded) and query parameters.
struct Target {
  std::string path;  // as sent, without the query
  std::vector<std::string> segments;
  std::vector<std::pair<std::string, std::string>> query;
  bool valid = true;  // false when a segment or parameter does not decode to UTF-8 text

  // The first value of a query parameter.
  std::optional<std::string> param(std::string_view name) const;
};
Target parse_target(std::string_view target);

// A query's whole number of at most `digits` digits, no sign; none for anything else.
std::optional<std::int64_t> whole_number(const std::optional<std::string>& text, std::size_t digits = 9);

// A list's page from the query: `limit` (1 to 100, 25 when absent) and `cursor` (the offset of the
// page's first item); what is wrong with either is added to `issues`.
struct PageAsk {
  std::int64_t limit = 25, offset = 0;
};
PageAsk read_page(const Target& target, std::vector<Issue>& issues);

// Case-folded text, used for e-mail keys and name-prefix search.
std::string fold_case(std::string_view text);

}  // namespace orvanta::backend
