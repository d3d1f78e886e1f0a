// The window's side of the bridge: the orvanta-app: scheme serves the page's files and takes the
// page's calls (POST /ipc), answered as browser mode answers them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sessions/runtime.h"
#include "sessions/studio/studio.h"
#include "shell/browser_bridge.h"
#include "shell/embedded_page.h"
#include "shell/window_internal.h"

namespace orvanta::shell {
namespace {

constexpr std::string_view kIpcPath = "/ipc";

struct Answer {
  unsigned status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

Answer json_answer(unsigned status, std::string body) {
  return Answer{status, "application/json", {{"Cache-Control", "no-store"}}, std::move(body)};
}

// The same JSON-string rejection the command layer makes (bytes that aren't UTF-8 replaced).
Answer rejection(const std::string& text) { return json_answer(400, Reply::reject_text(text).text); }

Answer empty_answer(unsigned status) { return Answer{status, "text/plain", {{"Cache-Control", "no-store"}}, {}}; }

void finish(WebKitURISchemeRequest* request, Answer answer) {
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_set_content_type(headers, answer.content_type.c_str(), nullptr);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

Answer answer_of(Reply r) {
  switch (r.kind) {
    case Reply::Kind::Value:
      return json_answer(200, std::move(r.text));
    case Reply::Kind::Reject:
      return json_answer(400, std::move(r.text));
    case Reply::Kind::Bytes:
      return Answer{200, "application/octet-stream", {{"Cache-Control", "no-store"}}, std::move(r.text)};
  }
  return empty_answer(500);
}

// The request body, whole; nothing when it is larger than the bridge takes or can't be read.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  if (!in) return body;
  char buf[64 * 1024];
  bool ok = true;
  for (;;) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, &error);
    if (n < 0) {
      g_clear_error(&error);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (body.size() + static_cast<std::size_t>(n) > kIpcBodyCap) {
      ok = false;
      break;
    }
    body.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(in);
  if (!ok) return std::nullopt;
  return body;
}

// Whether a request comes from the page of orvanta's own origin. Requests of another origin
// always carry Origin (a sandboxed frame's is "null"); WebKit leaves it out of the page's own
// same-origin requests, which then name the page in Referer.
bool from_app_origin(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return false;
  if (const char* origin = soup_message_headers_get_one(headers, "Origin")) return origin == kAppOrigin;
  const char* referer = soup_message_headers_get_one(headers, "Referer");
  return referer && std::string_view(referer).starts_with(std::string(kAppOrigin) + "/");
}

// Host and raw (still percent-encoded) path of an orvanta-app: URI.
struct AppUri {
  std::string host, path;
};

std::optional<AppUri> parse_app_uri(const char* uri) {
  if (!uri) return std::nullopt;
  GError* error = nullptr;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, &error);
  if (!parsed) {
    g_clear_error(&error);
    return std::nullopt;
  }
  AppUri out;
  if (const char* h = g_uri_get_host(parsed)) out.host = h;
  if (const char* p = g_uri_get_path(parsed)) out.path = p;
  g_uri_unref(parsed);
  return out;
}

bool in_origin(std::string_view uri, std::string_view origin) {
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

// Frames inside the page may show the page's own origin (or a blank document of it), and the
// loopback servers of the sessions open at the moment of the load, whose view files agents show
// in the session panel, and the sessions' running Studios (their video preview servers). Their
// origins are exact ("http://127.0.0.1:<port>", followed by the path), so another port, a longer
// host or user information never passes.
bool frame_uri_allowed(std::string_view uri, MainWindow::Impl* window) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  if (in_origin(uri, kAppOrigin)) return true;
  if (!window || !uri.starts_with("http://127.0.0.1:")) return false;
  auto runtime = window->app.state().get<SessionRuntime>();
  if (!runtime) return false;
  for (const auto& origin : session_loopback_origins(*runtime))
    if (in_origin(uri, origin)) return true;
  for (const auto& origin : studio_frame_origins(*runtime))
    if (in_origin(uri, origin)) return true;
  return false;
}
}  // namespace

void MainWindow::Impl::serve(WebKitURISchemeRequest* request) {
  auto uri = parse_app_uri(webkit_uri_scheme_request_get_uri(request));
  if (!uri || uri->host != "app") {
    finish(request, empty_answer(404));
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view m = method ? method : "GET";
  if (uri->path == kIpcPath) {
    if (m != "POST") {
      auto a = empty_answer(405);
      a.headers.emplace_back("Allow", "POST");
      finish(request, std::move(a));
      return;
    }
    serve_ipc(request);
    return;
  }
  if (m != "GET" && m != "HEAD") {
    auto a = empty_answer(405);
    a.headers.emplace_back("Allow", "GET, HEAD");
    finish(request, std::move(a));
    return;
  }
  serve_file(request, uri->path);
}

void MainWindow::Impl::serve_ipc(WebKitURISchemeRequest* request) {
  // Only the page of orvanta's own origin may call: a frame or page of any other origin (an
  // outside site, a sandboxed frame) is refused before its call is read.
  if (!from_app_origin(request)) {
    finish(request, empty_answer(403));
    return;
  }
  auto body = read_body(request);
  if (!body) {
    finish(request, empty_answer(413));
    return;
  }
  auto parsed = ipc_parse_call(*body);
  if (!parsed) {
    finish(request, rejection(parsed.error().message));
    return;
  }
  Invocation inv = std::move(*parsed);
  // The reply may come on any thread; WebKit is answered on the main thread, once.
  g_object_ref(request);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  inv.reply = [request, answered](Reply r) {
    if (answered->exchange(true)) return;
    run_on_main_thread([request, answer = answer_of(std::move(r))]() mutable {
      finish(request, std::move(answer));
      g_object_unref(request);
    });
  };
  ipc_call(app, plugins, grants, std::move(inv), CallOrigin{std::string(kMainWindow), true});
}

void MainWindow::Impl::serve_file(WebKitURISchemeRequest* request, const std::string& path) {
  auto file = page_serve(page, path);
  if (!file) {
    finish(request, empty_answer(404));
    return;
  }
  if (file->mime == "text/html") page_add_api_origin(file->body, app.api_origin());
  Answer a{200, file->mime, {{"X-Content-Type-Options", "nosniff"}}, std::move(file->body)};
  if (file->mime == "text/html") {
    a.headers.emplace_back("Cache-Control", "no-store");
    // The bridge's calls go through the window's own scheme, so it joins connect-src.
    for (auto& h : page_security_headers(app.api_origin(), "orvanta-app:")) a.headers.push_back(std::move(h));
  }
  finish(request, std::move(a));
}

namespace {

void window_scheme_request_impl(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<std::shared_ptr<MainWindow::Impl*>*>(data);
  if (!**self) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "orvanta’s window is closing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  (**self)->serve(request);
}

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, MainWindow::Impl* window) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  WebKitURIRequest* req = webkit_response_policy_decision_get_request(response);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  if (uri && frame_uri_allowed(uri, window)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace
void window_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  window_scheme_request_impl(request, data);
}

gboolean window_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data) {
  auto* self = static_cast<std::shared_ptr<MainWindow::Impl*>*>(data);
  return decide_policy(decision, type, self ? *self->get() : nullptr);
}

}  // namespace orvanta::shell
