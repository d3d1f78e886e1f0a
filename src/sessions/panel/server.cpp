#include "sessions/panel/server.h"

#include <charconv>
#include <limits>

#include "base/compare.h"
#include "base/json_read.h"
#include "base/random.h"
#include "base/text.h"
#include "base/thread_group.h"
#include "base/thread_pool.h"
#include "platform/open_file.h"
#include "sessions/panel/views.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

std::pair<std::string, std::string> static_header(const char* name, std::string value) {
  return {name, std::move(value)};
}

net::Response http_text_response(unsigned status, std::string text) {
  net::Response r;
  r.status = status;
  r.headers = {static_header("Content-Type", "text/plain; charset=utf-8"), static_header("Cache-Control", "no-store")};
  r.body = std::move(text);
  return r;
}

net::Response http_json_response(const PanelReply& reply) {
  net::Response r;
  r.status = reply.status;
  r.headers = {static_header("Content-Type", "application/json"), static_header("Cache-Control", "no-store")};
  r.body = reply.body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

// A bound of a Range header: digits with an optional leading "+".
std::optional<std::uint64_t> range_number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The one byte range a Range header asks for within a file of `len` bytes, or nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> byte_range(const std::optional<std::string>& header,
                                                                  std::optional<std::uint64_t> len) {
  if (!header || !len || *len == 0) return std::nullopt;
  std::string_view v = *header;
  if (v.substr(0, 6) != "bytes=") return std::nullopt;
  v.remove_prefix(6);
  if (v.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view start_s = trim_white_space(v.substr(0, dash));
  std::string_view end_s = trim_white_space(v.substr(dash + 1));
  std::optional<std::uint64_t> start, end;
  if (!start_s.empty() && !(start = range_number(start_s))) return std::nullopt;
  if (!end_s.empty() && !(end = range_number(end_s))) return std::nullopt;
  std::uint64_t L = *len, first, last;
  if (start && end) {
    first = *start;
    last = std::min(*end, L - 1);
  } else if (start) {
    first = *start;
    last = L - 1;
  } else if (end) {
    first = *end > L ? 0 : L - *end;
    last = L - 1;
  } else {
    return std::nullopt;
  }
  if (first >= L || last < first) return std::nullopt;
  return std::make_pair(first, last);
}

// Streams `count` bytes (all when unknown) of an opened file.
std::function<void(net::StreamWriter&)> file_stream(std::shared_ptr<platform::OpenFile> file,
                                                    std::optional<std::uint64_t> count) {
  return [file, count](net::StreamWriter& w) {
    char buf[65536];
    std::uint64_t left = count.value_or(std::numeric_limits<std::uint64_t>::max());
    while (left > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buf));
      long n = file->read(buf, want);
      if (n <= 0) return;
      if (!w.write(std::string_view(buf, static_cast<std::size_t>(n)))) return;
      left -= static_cast<std::uint64_t>(n);
    }
  };
}

// Panel requests larger than this are never taken for a command that waits: those carry a few
// paths, and the body is read on the server's one I/O thread.
constexpr std::size_t kWaitingProbeBytes = 65536;

}  // namespace

// Where the session's requests run: the four workers, and the capped threads of the commands that
// wait on the page. The server calls `answer_inline` and then `run` for each request, one after
// the other on its one I/O thread, so the lane chosen for a request is handed from one to the
// other in `next_waiting` and nothing else touches it.
struct PanelLanes {
  ThreadPool workers{0, kPanelWorkers, 256};
  // A short join: a save still waiting for the page when the session closes is left to end on
  // its own (the process joins it at exit) rather than holding up the close.
  ThreadGroup waiting{"waiting panel commands", kPanelWaitingMax, std::chrono::milliseconds(2000)};
  bool next_waiting = false;

  bool run(std::function<void()> job) {
    if (next_waiting) {
      next_waiting = false;
      return waiting.spawn("panel command", std::move(job)).has_value();
    }
    return workers.post(std::move(job)).has_value();
  }

  void shutdown() {
    workers.shutdown();
    waiting.close();
    waiting.join();
  }
};

bool panel_command_waits(const net::Request& req) {
  if (req.method != "POST" || req.body.size() > kWaitingProbeBytes) return false;
  std::string_view target = req.target;
  if (target.substr(0, target.find_first_of("?#")) != "/api/panel") return false;
  auto value = json_read_strict(req.body);
  if (!value || !value->is_object()) return false;
  // The dispatcher takes "command" when "cmd" is missing or null; so does this.
  const Json* cmd = json_member(*value, "cmd");
  if (!cmd || cmd->is_null()) cmd = json_member(*value, "command");
  if (!cmd || !cmd->is_string()) return false;
  const auto& name = cmd->get_ref<const std::string&>();
  return name == "visibility_save" || name == "visibility_ask";
}

std::string_view view_content_type(const fs::path& file) {
  std::string name = file.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return "application/octet-stream";
  std::string ext = name.substr(dot + 1);
  if (!utf8_valid(ext)) return "application/octet-stream";
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  static const std::pair<const char*, const char*> table[] = {{"html", "text/html; charset=utf-8"},
                                                              {"htm", "text/html; charset=utf-8"},
                                                              {"js", "text/javascript; charset=utf-8"},
                                                              {"mjs", "text/javascript; charset=utf-8"},
                                                              {"css", "text/css; charset=utf-8"},
                                                              {"txt", "text/plain; charset=utf-8"},
                                                              {"md", "text/plain; charset=utf-8"},
                                                              {"json", "application/json"},
                                                              {"svg", "image/svg+xml"},
                                                              {"png", "image/png"},
                                                              {"jpg", "image/jpeg"},
                                                              {"jpeg", "image/jpeg"},
                                                              {"gif", "image/gif"},
                                                              {"webp", "image/webp"},
                                                              {"avif", "image/avif"},
                                                              {"mp4", "video/mp4"},
                                                              {"m4v", "video/mp4"},
                                                              {"webm", "video/webm"},
                                                              {"mov", "video/quicktime"},
                                                              {"mp3", "audio/mpeg"},
                                                              {"wav", "audio/wav"},
                                                              {"m4a", "audio/mp4"},
                                                              {"ttf", "font/ttf"},
                                                              {"otf", "font/otf"},
                                                              {"woff", "font/woff"},
                                                              {"woff2", "font/woff2"}};
  for (const auto& [e, type] : table)
    if (ext == e) return type;
  return "application/octet-stream";
}

net::Response static_file_response(const net::Request& req, const fs::path& file, const fs::path& allowed_root) {
  auto opened = platform::OpenFile::open(file);
  if (!opened) return http_text_response(404, "not found");
  // The path was checked before it was opened; check what was opened, so a folder swapped for a
  // link in between can't lead outside the session's folders.
  auto real = opened->real_path();
  if (!real || !path_within(*real, allowed_root) || !opened->regular()) return http_text_response(404, "not found");
  auto file_ptr = std::make_shared<platform::OpenFile>(std::move(*opened));
  std::optional<std::uint64_t> len = file_ptr->size();

  net::Response r;
  r.headers = {static_header("Content-Type", std::string(view_content_type(file))),
               static_header("Cache-Control", "no-store"), static_header("X-Content-Type-Options", "nosniff"),
               static_header("Referrer-Policy", "no-referrer"), static_header("Accept-Ranges", "bytes")};
  bool head = req.method == "HEAD";
  std::optional<std::uint64_t> count = len;
  if (auto range = byte_range(req.header("Range"), len)) {
    if (!file_ptr->seek(range->first)) return http_text_response(500, "read failed");
    r.status = 206;
    count = range->second - range->first + 1;
    r.headers.push_back(static_header("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                           std::to_string(range->second) + "/" + std::to_string(*len)));
  } else {
    r.status = 200;
  }
  // Streamed from the open file; the length goes out as a header of ours since a streamed answer
  // carries none of the server's.
  if (count) r.headers.push_back(static_header("Content-Length", std::to_string(*count)));
  if (head)
    r.stream = [](net::StreamWriter&) {};
  else
    r.stream = file_stream(file_ptr, count);
  return r;
}

net::Response panel_server_handle(const net::Request& req, PanelCommands& handler, std::uint16_t port,
                                  std::string_view view_key, BodyState body, bool waiting_full) {
  auto host = req.header("Host");
  if (!host || *host != "127.0.0.1:" + std::to_string(port)) return http_text_response(421, "wrong host");

  std::string_view target = req.target;
  std::string_view path = target.substr(0, target.find_first_of("?#"));

  // Only a panel command has a body to speak of; any other request whose body couldn't be taken
  // is refused as a whole.
  if (path != "/api/panel" && body == BodyState::Unreadable)
    return http_text_response(400, "Could not read the request.");
  if (path != "/api/panel" && body == BodyState::TooLarge) return http_text_response(413, "The request is too large.");

  if (path == "/api/panel") {
    if (req.method != "POST") return http_json_response(panel_error_reply("method_not_allowed", "Use POST.", 405));
    auto auth = req.header("Authorization");
    std::optional<std::string> agent;
    if (auth && auth->size() > 7 && auth->compare(0, 7, "Bearer ") == 0)
      agent = handler.agent_for_token(std::string_view(*auth).substr(7));
    if (!agent)
      return http_json_response(
          panel_error_reply("authentication_required", "Not an agent of this orvanta session.", 401));
    if (body == BodyState::Unreadable)
      return http_json_response(panel_error_reply("usage", "Could not read the request.", 400));
    if (body == BodyState::TooLarge || req.body.size() > kPanelBodyCap)
      return http_json_response(panel_error_reply("payload_too_large", "The request is larger than 256 KB.", 413));
    JsonReadOptions options;
    options.max_depth = 128;
    auto value = json_read_strict(req.body, options);
    if (!value) return http_json_response(panel_error_reply("usage", "The request body is not JSON.", 400));
    if (waiting_full)
      return http_json_response(panel_error_reply(
          "busy",
          "This session already has " + std::to_string(kPanelWaitingMax) +
              " commands waiting for the orvanta app (saves and asks); try again once one has answered.",
          503));
    PanelReply reply;
    try {
      reply = handler.panel_command_dispatch(*agent, std::move(*value));
    } catch (const std::exception& ex) {
      reply = panel_error_reply("internal", std::string("The command failed: ") + ex.what(), 500);
    }
    return http_json_response(reply);
  }

  if (path.substr(0, 3) == "/v/") {
    std::string_view rest = path.substr(3);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return http_text_response(404, "not found");
    if (!constant_time_equal(rest.substr(0, slash), view_key)) return http_text_response(403, "forbidden");
    if (req.method != "GET" && req.method != "HEAD") return http_text_response(405, "method not allowed");
    std::string decoded = percent_decode(rest.substr(slash + 1));
    if (!utf8_valid(decoded)) return http_text_response(404, "not found");
    fs::path folder = handler.session_folder();
    auto file = view_page_path(folder, decoded);
    if (!file) return http_text_response(404, "not found");
    std::error_code ec;
    std::string first = decoded.substr(0, decoded.find('/'));
    fs::path root = fs::canonical(folder / first, ec);
    if (ec) return http_text_response(404, "not found");
    return static_file_response(req, *file, root);
  }
  return http_text_response(404, "not found");
}

LoopbackServer::~LoopbackServer() {
  if (http) http->stop();
  // The server's requests run on the lanes: once it has stopped, no more come, and those still
  // running end (a waiting one within the group's join limit) before the server goes.
  if (lanes) lanes->shutdown();
  http.reset();
}

Result<std::unique_ptr<LoopbackServer>> loopback_server_start(std::shared_ptr<PanelCommands> handler) {
  auto server = std::make_unique<LoopbackServer>();
  server->view_key = random_hex(16);
  server->stop = std::make_shared<std::atomic<bool>>(false);
  // The port is known only once bound, and the handler needs it; it reads it from here.
  auto port_cell = std::make_shared<std::atomic<std::uint16_t>>(0);
  std::string key = server->view_key;
  net::ServerOptions options;
  options.max_body = kPanelBodyCap;
  options.too_large = [handler, port_cell, key](const net::Request& req) {
    return panel_server_handle(req, *handler, port_cell->load(), key, BodyState::TooLarge);
  };
  // A body that can't be read still gets the Host check first, then the panel's own answer;
  // a view request has no body, so only its Host and path matter.
  options.unreadable = [handler, port_cell, key](const net::Request& req) {
    return panel_server_handle(req, *handler, port_cell->load(), key, BodyState::Unreadable);
  };
  server->lanes = std::make_shared<PanelLanes>();
  PanelLanes* lanes = server->lanes.get();
  options.handler_threads = kPanelWorkers;
  options.run_handler = [lanes](std::function<void()> job) { return lanes->run(std::move(job)); };
  // A command that waits on the page gets a waiting place of its own, or, with none free, passes
  // the rules on a worker and is refused there: either way no worker waits.
  options.answer_inline = [lanes, handler, port_cell, key](const net::Request& req) -> net::InlineOutcome {
    if (!panel_command_waits(req)) return {};
    if (lanes->waiting.live() < kPanelWaitingMax) {
      lanes->next_waiting = true;
      return {};
    }
    return {std::nullopt, [handler, port_cell, key, req] {
              return panel_server_handle(req, *handler, port_cell->load(), key, BodyState::Read, true);
            }};
  };
  auto bound = net::loopback_bind(options);
  if (!bound) return fail("io", bound.error().message, bound.error().cause);
  server->http = std::move(*bound);
  server->port = server->http->port();
  port_cell->store(server->port);
  // Requests that were sent before the stop are answered like any other.
  server->http->serve([handler, port = server->port, key](const net::Request& req) {
    return panel_server_handle(req, *handler, port, key);
  });
  return server;
}

void loopback_server_stop(LoopbackServer& server) {
  server.stop->store(true);
  if (server.http) server.http->stop();
}

}  // namespace orvanta
