/*
 * Turns raw HTTP input into checked values, and outcomes into HTTP answers, for request handlers
 * to build on. parse_target splits the request target and read_page takes paging values from it;
 * read_json_object yields an object that FieldReader then reads field by field. Problems are
 * gathered as issues, which the caller wraps with invalid_request or validation_failed;
 * error_response turns the resulting ApiError into a response. Nothing here keeps request state
 * between calls.
 */
#include "api.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <ctime>

#include "base/json_read.h"
#include "base/text.h"

namespace orvanta::backend {

namespace {

Json issues_json(const std::vector<Issue>& issues) {
  Json list = Json::array();
  for (const auto& i : issues) list.push_back({{"path", i.path}, {"message", i.message}});
  return list;
}

// The replace handler swaps invalid UTF-8 for U+FFFD; the default handler would throw while an
// answer, perhaps an error answer, is being written.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

ApiError::ApiError(unsigned status, std::string error, std::string message, Json details, std::uint64_t retry_after)
    : status(status),
      error(std::move(error)),
      message(std::move(message)),
      details(std::move(details)),
      retry_after(retry_after) {}

ApiError::ApiError(const AppError& e) : cause(app_error_log_text(e)) {
  if (std::string_view(e.code) == "busy") {
    status = 503;
    error = "service_busy";
    message = e.message;
    retry_after = 1;
    // The wait is at least 1 second: details without an integer `retryAfter` leave it at 1, and 0
    // or a negative number is raised to 1, while 30 stays 30.
    if (e.details && e.details->contains("retryAfter") && (*e.details)["retryAfter"].is_number_integer())
      retry_after =
          static_cast<std::uint64_t>(std::max<std::int64_t>(1, (*e.details)["retryAfter"].get<std::int64_t>()));
    details = Json{{"retryAfter", retry_after}};
    return;
  }
  // The failure's own message stays out of the answer; its text is kept in `cause`, which
  // error_response doesn't copy.
  status = 500;
  error = "internal";
  message = "The service could not complete this request. Try again.";
}

ApiError invalid_request(std::vector<Issue> issues) {
  return ApiError{400, "invalid_request", "Check the request and try again. Nothing was changed.",
                  Json{{"issues", issues_json(issues)}}, 0};
}

ApiError validation_failed(std::vector<Issue> issues) {
  return ApiError{422, "validation_failed", "Check the highlighted fields and try again.",
                  Json{{"issues", issues_json(issues)}}, 0};
}

ApiError rate_limited(std::uint64_t seconds, std::string message) {
  // A wait of 0 would tell the client to retry at once, so it becomes 1 in both the details and
  // the header.
  if (seconds == 0) seconds = 1;
  return ApiError{429, "rate_limited", std::move(message), Json{{"retryAfter", seconds}}, seconds};
}

net::Response json_response(unsigned status, const Json& body) {
  net::Response res;
  res.status = status;
  res.headers.emplace_back("Content-Type", "application/json");
  res.headers.emplace_back("Cache-Control", "no-store");
  res.body = dump(body);
  return res;
}

net::Response error_response(const ApiError& e) {
  Json body = {{"error", e.error}, {"message", e.message}, {"details", e.details}};
  if (e.status == 429) body["retryAfter"] = e.retry_after;
  auto res = json_response(e.status, body);
  // A 503 built without a wait, such as through refuse, has retry_after 0 and so gets no
  // Retry-After header.
  if (e.status == 429 || (e.status == 503 && e.retry_after > 0))
    res.headers.emplace_back("Retry-After", std::to_string(e.retry_after));
  if (e.status == 401) res.headers.emplace_back("WWW-Authenticate", "Bearer");
  return res;
}

ApiResult<Json> read_json_object(const net::Request& req, bool empty_ok, std::size_t max) {
  // Size is checked before parsing, so an oversized body costs no parse.
  if (req.body.size() > max)
    return refuse(413, "body_too_large",
                  "The request body is larger than the service accepts (" + std::to_string(max >> 20) + " MiB).");
  std::string_view body = req.body;
  // These four characters are the whitespace JSON allows, so a body of nothing but line breaks
  // counts as empty too.
  bool blank = body.find_first_not_of(" \t\r\n") == std::string_view::npos;
  if (blank) {
    if (empty_ok) return Json::object();
    return refuse(400, "invalid_request", "The request needs a JSON object as its body.",
                  Json{{"issues", Json::array()}});
  }
  JsonReadOptions options;
  options.max_depth = 32;
  auto parsed = json_read_strict(body, options);
  if (!parsed)
    return refuse(400, "invalid_json", "The request body isn't valid JSON.", Json{{"reason", parsed.error().message}});
  if (!parsed->is_object())
    return refuse(400, "invalid_request", "The request body must be a JSON object.", Json{{"issues", Json::array()}});
  return std::move(*parsed);
}

std::optional<std::string> FieldReader::text(const char* key, bool required) {
  auto it = obj.find(key);
  // An optional null counts as absent, but a required null passes on to the string check and is
  // reported as not being text.
  if (it == obj.end() || (it->is_null() && !required)) {
    if (required) add(key, "This field is required.");
    return std::nullopt;
  }
  if (!it->is_string()) {
    add(key, "This field must be text.");
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<std::int64_t> FieldReader::integer(const char* key, bool required, std::int64_t min, std::int64_t max) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) add(key, "This field is required.");
    return std::nullopt;
  }
  std::int64_t v = 0;
  // Unsigned values are compared before the cast, since is_number_integer is true for them too and
  // 18446744073709551615 would turn into -1 as int64. The comparison needs a `max` of 0 or more.
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max)) {
      add(key, "This number is out of range.");
      return std::nullopt;
    }
    v = static_cast<std::int64_t>(u);
  } else if (it->is_number_integer()) {
    v = it->get<std::int64_t>();
  } else {
    add(key, "This field must be a whole number.");
    return std::nullopt;
  }
  if (v < min || v > max) {
    add(key, "This number is out of range.");
    return std::nullopt;
  }
  return v;
}

void FieldReader::only(std::initializer_list<std::string_view> known) {
  for (const auto& [k, v] : obj.items()) {
    bool found = false;
    for (auto name : known) found = found || name == k;
    if (!found) add(k, "This field is not accepted here.");
  }
}

std::optional<std::string> Target::param(std::string_view name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

std::optional<std::int64_t> whole_number(const std::optional<std::string>& text, std::size_t digits) {
  // The length limit also prevents overflow: 9 digits reach 999,999,999, and int64 holds any
  // 18-digit number but not every 19-digit one. Leading zeros pass, so "007" gives 7.
  if (!text || text->empty() || text->size() > digits) return std::nullopt;
  std::int64_t n = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// A bad value leaves its default in the page, so callers must look at `issues` before using the
// result. An empty `cursor` means the first page, while an empty `limit` is an issue.
PageAsk read_page(const Target& target, std::vector<Issue>& issues) {
  PageAsk page;
  if (auto l = target.param("limit")) {
    auto n = whole_number(l);
    if (!n || *n < 1 || *n > 100)
      issues.push_back({"limit", "Use a whole number from 1 to 100."});
    else
      page.limit = *n;
  }
  if (auto c = target.param("cursor"); c && !c->empty()) {
    auto n = whole_number(c);
    if (!n)
      issues.push_back({"cursor", "This cursor is not valid. Start again from the first page."});
    else
      page.offset = *n;
  }
  return page;
}

Target parse_target(std::string_view target) {
  Target t;
  auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
  auto hash = query.find('#');
  if (hash != std::string_view::npos) query = query.substr(0, hash);
  t.path = std::string(path);
  if (path.empty() || path[0] != '/') t.valid = false;
  // Splitting comes before decoding, so an encoded slash stays inside its segment. "/a" gives one
  // segment, "/a/" gives "a" and an empty one, and "/" gives none.
  std::size_t start = 1;
  while (start <= path.size() && path.size() > 1) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto seg = percent_decode_strict(path.substr(start, end - start), false);
    if (!seg) t.valid = false;
    // An undecodable segment keeps its place as an empty one, so later positions don't shift.
    t.segments.push_back(seg.value_or(""));
    start = end + 1;
  }
  std::size_t pos = 0;
  while (pos < query.size()) {
    auto amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    auto part = query.substr(pos, amp - pos);
    if (!part.empty()) {
      auto eq = part.find('=');
      auto k = percent_decode_strict(part.substr(0, eq), true);
      auto v = eq == std::string_view::npos ? std::optional<std::string>("")
                                            : percent_decode_strict(part.substr(eq + 1), true);
      if (!k || !v)
        t.valid = false;
      else
        t.query.emplace_back(std::move(*k), std::move(*v));
    }
    pos = amp + 1;
  }
  return t;
}

std::string fold_case(std::string_view text) {
  // fromUTF8 puts U+FFFD in place of invalid bytes. Folding can change the length ("ß" becomes
  // "ss"), so keys should be compared only when both sides went through this function.
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace orvanta::backend
