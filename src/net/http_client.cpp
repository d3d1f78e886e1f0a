/*
 * Sends HTTP requests through libcurl, with limits on size and silence, cancellation, and
 * redirects checked hop by hop. HttpClient::send calls perform once for each hop; perform makes
 * one transfer with a fresh handle and reports where a redirect points, and redirect_follow
 * rewrites the request for the next hop or refuses it. During a transfer libcurl calls on_header,
 * on_body and on_progress, which note in small structs on perform's stack why they stopped it.
 * perform reads those notes before libcurl's own result code, which can't tell the reasons apart.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string_view>

namespace orvanta::net {
namespace {

void curl_once() {
  // Clients may be constructed on several threads at once; call_once makes the later ones wait
  // until libcurl's global setup is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one transfer's body. The three flags record why on_body stopped it, since libcurl
// reports each case as the same write error.
struct BodySink {
  CURL* curl;
  std::string* body;
  std::size_t cap;
  std::optional<std::size_t> error_cap;
  const ClientRequest* request = nullptr;
  ClientResponse* head = nullptr;
  std::size_t streamed = 0;
  bool over = false;
  bool cut = false;      // an error answer's body was cut at `error_cap`, on purpose
  bool stopped = false;  // the request's own body receiver ended the transfer
};

// Returning fewer bytes than were given makes libcurl end the transfer. A 2xx body goes to the
// request's receiver if it has one, an answer of 400 or above is kept up to error_cap if that is
// set, and the rest is collected in body under cap.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  std::size_t len = size * n;
  if (sink->request->on_body) {
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) {
      // Streamed bytes never enter body, so they are counted separately to hold the same cap.
      if (sink->streamed + len > sink->cap) {
        sink->over = true;
        return 0;
      }
      sink->streamed += len;
      // The receiver looks at the head during the transfer, but perform fills in the status only
      // after it, so it is set here.
      sink->head->status = status;
      if (!sink->request->on_body(*sink->head, std::string_view(data, len))) {
        sink->stopped = true;
        return 0;
      }
      return len;
    }
  }
  if (sink->error_cap) {
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
      // With a cap of 1000 and 900 bytes held, room is 100: a piece of 150 adds 100 and ends the
      // transfer, while one of exactly 100 is taken whole. The min keeps the unsigned subtraction
      // from wrapping.
      std::size_t room = *sink->error_cap - std::min(*sink->error_cap, sink->body->size());
      if (len > room) {
        sink->body->append(data, room);
        sink->cut = true;
        return 0;  // the rest stays unread
      }
      sink->body->append(data, len);
      return len;
    }
  }
  if (sink->body->size() + len > sink->cap) {
    sink->over = true;
    return 0;  // libcurl ends the transfer
  }
  sink->body->append(data, len);
  return len;
}

// Time limits on silence (libcurl has none per read or write) and the cancel flag.
struct Progress {
  const std::atomic<bool>* cancel;
  std::chrono::milliseconds read_limit;
  std::chrono::milliseconds write_limit;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  curl_off_t down = 0;
  curl_off_t up = 0;
  bool cancelled = false;
  bool silent = false;
  bool silent_sending = false;
};

// A non-zero return ends the transfer. libcurl calls this about once a second even when nothing
// moves, so a cancel or a limit may be noticed that much late.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* p = static_cast<Progress*>(user);
  if (p->cancel && p->cancel->load()) {
    p->cancelled = true;
    return 1;
  }
  auto now = std::chrono::steady_clock::now();
  // Movement in either direction restarts the clock. It first starts when Progress is built, so
  // time spent connecting counts as silence too.
  if (dlnow != p->down || ulnow != p->up) {
    p->down = dlnow;
    p->up = ulnow;
    p->last = now;
    return 0;
  }
  // While the request body is still going out the write limit applies, afterwards the read limit.
  const bool sending = ultotal > 0 && ulnow < ultotal;
  auto limit = sending ? p->write_limit : p->read_limit;
  if (now - p->last > limit) {
    p->silent = true;
    p->silent_sending = sending;
    return 1;
  }
  return 0;
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

Result<Origin> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return fail(kClientOther, "could not parse a URL");
  Origin o;
  bool good = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  for (auto [part, out] :
       {std::pair{CURLUPART_SCHEME, &o.scheme}, {CURLUPART_HOST, &o.host}, {CURLUPART_PORT, &o.port}}) {
    char* v = nullptr;
    if (good && curl_url_get(u, part, &v, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) == CURLUE_OK && v) {
      *out = v;
    } else {
      good = false;
    }
    curl_free(v);
  }
  curl_url_cleanup(u);
  if (!good) return fail(kClientRedirect, "a redirect to an address that can't be read");
  // Scheme and host are compared without regard to case, so both are stored in lower case.
  for (auto* s : {&o.scheme, &o.host})
    for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

bool same_text_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Each check that can fail comes before the first change, so a refused redirect leaves the request
// as it was. The target must be absolute: "/path" has no colon, is taken whole as the scheme and
// is refused as unreadable.
Status redirect_follow(ClientRequest& request, long status, const std::string& target) {
  // The scheme first, by hand: a URL of another scheme may not even parse as one of ours.
  std::string scheme = target.substr(0, std::min(target.find(':'), std::size_t{16}));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") {
    bool plain = !scheme.empty() && std::all_of(scheme.begin(), scheme.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    return fail(kClientRedirect,
                plain ? "a redirect to " + scheme + ": was refused" : "a redirect to an address that can't be read");
  }
  auto from = TRY(origin_of(request.url));
  auto to = TRY(origin_of(target));
  if (from.scheme == "https" && to.scheme != "https")
    return fail(kClientRedirect, "a redirect from https to " + to.scheme + " was refused");
  // A step from http to https is allowed but is still another origin, so it loses the credentials
  // as well.
  if (from.scheme != to.scheme || from.host != to.host || from.port != to.port) {
    // Credentials belong to the origin they were given for.
    std::erase_if(request.headers, [](const auto& h) {
      return same_text_ascii_case(h.first, "Authorization") || same_text_ascii_case(h.first, "x-api-key") ||
             same_text_ascii_case(h.first, "x-goog-api-key");
    });
  }
  // As browsers do: 303 always, and 301/302 after a POST, go on as a GET without the body.
  if ((status == 303 && request.method != "HEAD") || ((status == 301 || status == 302) && request.method == "POST")) {
    // The content headers go too, because they describe a body that is no longer sent. A 307 or
    // 308 skips this block and repeats the method and body.
    request.method = "GET";
    request.body.clear();
    std::erase_if(request.headers, [](const auto& h) {
      return same_text_ascii_case(h.first, "Content-Type") || same_text_ascii_case(h.first, "Content-Length");
    });
  }
  request.url = target;
  return {};
}

namespace {

// The answer's head as it comes. libcurl takes a head cut off by the end of the connection, and
// a status line it can't read, as a whole answer with status 200; neither is one.
struct Head {
  std::vector<std::pair<std::string, std::string>>* headers;
  bool status_readable = false;
  bool ended = false;
};

// "HTTP/<version> <three digits>", then the end of the line or white space.
bool status_line_readable(std::string_view line) {
  std::size_t i = line.find_first_of(" \t");
  // "HTTP/" is five characters, so a blank at index 5 or earlier means there is no version. In
  // "HTTP/1.1 200 OK" the blank is at 8 and the digits at 9 to 11; "HTTP/1.1 2000" fails on the
  // character after the third digit.
  if (i == std::string_view::npos || i <= 5) return false;
  i = line.find_first_not_of(" \t", i);
  if (i == std::string_view::npos || line.size() < i + 3) return false;
  for (std::size_t k = i; k < i + 3; ++k)
    if (!std::isdigit(static_cast<unsigned char>(line[k]))) return false;
  return line.size() == i + 3 || std::isspace(static_cast<unsigned char>(line[i + 3]));
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* head = static_cast<Head*>(user);
  auto* headers = head->headers;
  std::string line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after 100 Continue).
    headers->clear();
    head->status_readable = status_line_readable(line);
    head->ended = false;
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    // The blank line is the only proof that the head came in whole; perform refuses an answer
    // without it.
    head->ended = true;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    auto b = value.find_first_not_of(" \t");
    auto e = value.find_last_not_of(" \t\r\n");
    value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
    // A repeated header stays as separate entries in the order received.
    headers->emplace_back(line.substr(0, colon), value);
  }
  return size * n;
}

}  // namespace

HttpClient::HttpClient(ClientSettings settings) : cfg(std::move(settings)) { curl_once(); }

Result<ClientResponse> HttpClient::send(const ClientRequest& request, const std::atomic<bool>* cancel) const {
  // With redirects off, a 3xx answer goes back to the caller as it is.
  if (cfg.max_redirects <= 0) return perform(request, cancel, nullptr);
  // A copy, because redirect_follow rewrites the address, the method, the headers and the body
  // between hops.
  ClientRequest current = request;
  for (long hop = 0;; ++hop) {
    std::string next;
    auto res = TRY(perform(current, cancel, &next));
    // A 3xx answer without a target, such as 304, is also final.
    if (next.empty() || res.status < 300 || res.status >= 400) return res;
    // hop counts the redirects already followed: with a limit of 3, hops 0 to 2 are followed and a
    // fourth redirect fails.
    if (hop >= cfg.max_redirects)
      return fail(kClientRedirect, "more than " + std::to_string(cfg.max_redirects) + " redirects");
    if (cfg.same_origin_redirects) {
      auto from = TRY(origin_of(current.url));
      auto to = TRY(origin_of(next));
      if (from.scheme != to.scheme || from.host != to.host || from.port != to.port)
        return fail(kClientRedirect,
                    "a redirect to another origin (" + to.scheme + "://" + to.host + ":" + to.port + ") was refused");
    }
    TRY(redirect_follow(current, res.status, next));
  }
}

Result<ClientResponse> HttpClient::perform(const ClientRequest& request, const std::atomic<bool>* cancel,
                                           std::string* redirect) const {
  if (cancel && cancel->load()) return fail(kClientCancelled, "cancelled");
  CURL* curl = curl_easy_init();
  if (!curl) return fail(kClientOther, "could not start an HTTP request");
  ClientResponse res;
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // URLs come from settings and answers too: never let one read a local file or speak
  // another protocol.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // CURLOPT_CUSTOMREQUEST changes only the method word; without NOBODY libcurl would wait for a
  // body that a HEAD answer never has.
  if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // These three methods get a body even when it is empty, so a length of 0 is announced. libcurl
  // doesn't copy the bytes, so request.body must stay unchanged until the transfer ends; the
  // explicit size lets it contain zero bytes.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Redirects are followed in `send`, where each hop is checked; libcurl never follows one.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cfg.connect_timeout.count()));
  // A total timeout of zero leaves the transfer without an overall limit; the limits on silence
  // still apply.
  if (cfg.total_timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(cfg.total_timeout.count()));
  Progress progress{cancel, cfg.read_timeout, cfg.write_timeout};
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
  // libcurl leaves the progress callback uncalled by default, and without it neither cancelling
  // nor the silence limits would work.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // Keeps libcurl from using signals for its timeouts, which a program with several threads can't
  // have.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!cfg.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, cfg.user_agent.c_str());
  // An empty proxy turns libcurl's reading of the proxy variables off.
  if (!cfg.use_proxy) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  BodySink sink{curl, &res.body, cfg.max_body, cfg.max_error_body, &request, &res};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // A body taken piece by piece is usually large (a download): fewer, larger pieces.
  if (request.on_body) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  Head head{&res.headers};
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &res.status);
  long os_errno = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  if (redirect) {
    char* location = nullptr;
    // The text belongs to the handle, so it is copied before the cleanup below frees it.
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) *redirect = location;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // The reasons our callbacks noted come before rc, which for them says only that a write failed
  // or a callback aborted.
  if (progress.cancelled || sink.stopped) return fail(kClientCancelled, "cancelled");
  if (sink.over) return fail(kClientTooLarge, "the answer is larger than " + std::to_string(cfg.max_body) + " bytes");
  if (progress.silent)
    return fail(
        app_error_new(kClientTimeout, "no data for too long", progress.silent_sending ? kClientSilentSending : ""));
  // An error body cut at its cap ends in a write error on purpose, and the shortened answer counts
  // as a success.
  if (rc != CURLE_OK && !(sink.cut && rc == CURLE_WRITE_ERROR)) {
    const char* code = kClientOther;
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) code = kClientConnect;
    // A connection attempt that runs out of time ends up here too, so it is reported as a timeout
    // and not as a failed connect.
    if (rc == CURLE_OPERATION_TIMEDOUT) code = kClientTimeout;
    return fail(app_error_new(code, curl_easy_strerror(rc), os_errno ? std::strerror(static_cast<int>(os_errno)) : ""));
  }
  if (!head.ended) return fail(kClientOther, "the answer ended inside its head");
  if (!head.status_readable) return fail(kClientOther, "the answer's status line can't be read");
  return res;
}

}  // namespace orvanta::net
