#include "sessions/panel/page_export.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>

#include "base/base64.h"
#include "base/json_read.h"
#include "base/origin.h"
#include "base/random.h"
#include "platform/child.h"

extern char** environ;

namespace orvanta {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kNotLoaded = "The page didn't finish loading.";
// The browser reads commands on its descriptor 3 and writes answers and events on 4.
constexpr int kBrowserReads = 3;
constexpr int kBrowserWrites = 4;
// A picture of 2560 × 1600 comes as one message; nothing the export needs is larger than this.
constexpr std::size_t kMessageCap = 96u << 20;
constexpr std::chrono::milliseconds kStartLimit{20000};
constexpr std::chrono::milliseconds kCaptureLimit{20000};
constexpr std::chrono::milliseconds kCloseGrace{2000};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::unexpected<AppError> open_failed(const std::string& why) {
  return fail("export", "Couldn't open the page for export: " + why, why);
}

// A waiting step that ran out of time.
constexpr const char* kTimedOut = "timeout";

// The browser's end of the DevTools pipe: JSON texts each ended by a NUL byte.
class DevtoolsPipe {
 public:
  DevtoolsPipe(int to_browser, int from_browser) : out(to_browser), in(from_browser) {}

  Result<std::uint64_t> send(const std::string& method, Json params, const std::string& session = {}) {
    std::uint64_t id = next_id++;
    Json m = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) m["sessionId"] = session;
    std::string text = m.dump();
    text.push_back('\0');
    if (auto w = platform::write_all_fd(out, text); !w) return open_failed("Chromium stopped reading its commands.");
    return id;
  }

  // The next message, or kTimedOut at the deadline; an error when the browser has gone.
  Result<Json> next(Clock::time_point deadline) {
    for (;;) {
      if (auto nul = buf.find('\0', scanned); nul != std::string::npos) {
        auto msg = json_read_strict(std::string_view(buf).substr(0, nul));
        buf.erase(0, nul + 1);
        scanned = 0;
        if (!msg) continue;  // not one of the browser's messages: nothing to act on
        return std::move(*msg);
      }
      scanned = buf.size();
      if (buf.size() > kMessageCap) return open_failed("Chromium sent a message larger than the export allows.");
      auto now = Clock::now();
      if (now >= deadline) return fail(kTimedOut, kNotLoaded);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      pollfd p{in, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;
      char chunk[65536];
      ssize_t n = ::read(in, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return open_failed("Chromium ended before the page was captured.");
      buf.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int out;
  int in;
  std::string buf;
  std::size_t scanned = 0;
  std::uint64_t next_id = 1;
};

// One export's conversation with the browser: the navigation guard and the load signal are
// handled whatever the export waits for.
class ExportRun {
 public:
  ExportRun(DevtoolsPipe& pipe, std::string expected_origin) : pipe(pipe), expected(std::move(expected_origin)) {}

  // Sends a command and waits for its answer, handling events meanwhile.
  Result<Json> call(const std::string& method, Json params, Clock::time_point deadline) {
    auto id = TRY(pipe.send(method, std::move(params), session));
    for (;;) {
      Json msg = TRY(pipe.next(deadline));
      if (auto it = msg.find("id"); it != msg.end() && it->is_number_unsigned() && it->get<std::uint64_t>() == id) {
        if (auto err = msg.find("error"); err != msg.end()) {
          std::string text = err->is_object() ? err->value("message", std::string("no answer")) : "no answer";
          return open_failed("Chromium refused " + method + " (" + text + ").");
        }
        auto result = msg.find("result");
        return result == msg.end() ? Json::object() : *result;
      }
      TRY(handle_event(msg));
    }
  }

  // Handles events until the deadline, or until the page's load event when `until_loaded`.
  Status pump(Clock::time_point deadline, bool until_loaded) {
    while (!(until_loaded && loaded())) {
      auto msg = pipe.next(deadline);
      if (!msg) {
        if (std::string_view(msg.error().code) == kTimedOut && !until_loaded) return {};
        return std::unexpected(std::move(msg.error()));
      }
      TRY(handle_event(*msg));
    }
    return {};
  }

  void attach(std::string session_id, std::string frame_id) {
    session = std::move(session_id);
    main_frame = std::move(frame_id);
  }
  // The navigation whose load the export waits for (the blank page's own load doesn't count).
  void watch_load(std::string loader) { navigation = std::move(loader); }
  bool loaded() const { return !navigation.empty() && finished.contains(navigation); }

 private:
  Status handle_event(const Json& msg) {
    auto method = msg.find("method");
    if (method == msg.end() || !method->is_string()) return {};
    static const Json no_params = Json::object();
    const Json* found = json_member(msg, "params");
    const Json& params = found ? *found : no_params;
    // The page has finished loading at its load event, or when its loading stopped otherwise
    // (a navigation it started and that was refused ends its loading without one).
    if (*method == "Page.lifecycleEvent") {
      if (json_text(params, "name") == "load" && json_text(params, "frameId") == main_frame)
        finished.insert(json_text(params, "loaderId"));
      return {};
    }
    if (*method == "Page.frameNavigated") {
      auto frame = params.find("frame");
      if (frame != params.end() && frame->is_object() && json_text(*frame, "id") == main_frame)
        committed = json_text(*frame, "loaderId");
      return {};
    }
    if (*method == "Page.frameStoppedLoading") {
      if (json_text(params, "frameId") == main_frame && !committed.empty()) finished.insert(committed);
      return {};
    }
    if (*method != "Fetch.requestPaused" || !params.is_object()) return {};
    std::string request_id = json_text(params, "requestId");
    std::string frame = json_text(params, "frameId");
    std::string url;
    if (auto r = params.find("request"); r != params.end() && r->is_object()) url = json_text(*r, "url");
    // Only the page's own navigations are guarded: what it loads inside frames is a resource.
    bool refused = frame == main_frame && url_origin(url).value_or("null") != expected;
    if (refused)
      TRY(pipe.send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Aborted"}}, session));
    else
      TRY(pipe.send("Fetch.continueRequest", {{"requestId", request_id}}, session));
    return {};
  }

  DevtoolsPipe& pipe;
  std::string expected;
  std::string session;
  std::string main_frame;
  std::string navigation;
  std::string committed;           // the loader of the main frame's current document
  std::set<std::string> finished;  // loaders of the main frame that finished loading
};

// The profile folder goes when the export ends, whatever the way.
struct ProfileFolder {
  fs::path path;
  ~ProfileFolder() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec)
      std::fprintf(stderr, "orvanta: could not remove the export profile %s: %s\n", path.c_str(), ec.message().c_str());
  }
};

Result<std::string> run_export(platform::Child& browser, const std::string& url, const std::string& expected_origin,
                               const ExportViewport& vp, const PageExportOptions& options, Clock::time_point started) {
  DevtoolsPipe pipe(browser.extra_fd(kBrowserReads), browser.extra_fd(kBrowserWrites));
  ExportRun run(pipe, expected_origin);
  // The browser's start and the page's set-up have a limit of their own; the load's limit runs
  // from the moment the page is asked to load the address.
  const auto load_deadline = started + kStartLimit;

  Json created = TRY(run.call("Target.createTarget", {{"url", "about:blank"}}, load_deadline));
  std::string target = json_text(created, "targetId");
  Json attached = TRY(run.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, load_deadline));
  // The page's main frame has the target's id.
  run.attach(json_text(attached, "sessionId"), target);
  TRY(run.call("Page.enable", Json::object(), load_deadline));
  TRY(run.call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, load_deadline));
  TRY(run.call("Emulation.setDeviceMetricsOverride",
               {{"width", vp.width}, {"height", vp.height}, {"deviceScaleFactor", vp.scale}, {"mobile", false}},
               load_deadline));
  Json pattern = {{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}};
  TRY(run.call("Fetch.enable", {{"patterns", Json::array({pattern})}}, load_deadline));
  const auto loaded_by = Clock::now() + options.load_limit;
  Json navigated = TRY(run.call("Page.navigate", {{"url", url}}, loaded_by));
  run.watch_load(json_text(navigated, "loaderId"));
  TRY(run.pump(loaded_by, true));

  TRY(run.pump(Clock::now() + options.settle, false));
  Json shot = TRY(run.call("Page.captureScreenshot",
                           {{"format", "png"}, {"fromSurface", true}, {"captureBeyondViewport", false}},
                           Clock::now() + kCaptureLimit));
  auto png = base64_decode(json_text(shot, "data"));
  if (!png || png->empty()) return open_failed("Chromium gave no picture of the page.");
  // Asked to close; whatever is left of the browser is ended by the caller.
  (void)pipe.send("Browser.close", Json::object());
  return std::move(*png);
}

}  // namespace

ExportViewport export_viewport(std::string_view name) {
  if (name == "mobile") return ExportViewport{360, 640, 3};
  return ExportViewport{1280, 800, 2};
}

std::optional<std::string> url_origin(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme = lower_ascii(url.substr(0, colon));
  if (!(scheme[0] >= 'a' && scheme[0] <= 'z')) return std::nullopt;
  for (char c : scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return std::nullopt;
  std::string default_port;
  if (scheme == "http" || scheme == "ws") {
    default_port = "80";
  } else if (scheme == "https" || scheme == "wss") {
    default_port = "443";
  } else if (scheme == "ftp") {
    default_port = "21";
  } else {
    return std::string("null");
  }
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  auto port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (host.empty()) return std::nullopt;
  std::string out = scheme + "://" + lower_ascii(host);
  if (!port.empty()) {
    auto value = port_parse(port, true);
    if (!value) return std::nullopt;
    std::string canonical = std::to_string(*value);
    if (canonical != default_port) out += ":" + canonical;
  }
  return out;
}

Result<std::string> page_export_png(const std::string& url, const std::string& expected_origin,
                                    const ExportViewport& viewport, const PageExportOptions& options) {
  auto origin = url_origin(url);
  if (!origin || *origin == "null" || expected_origin.empty())
    return fail("internal", "The view's address is invalid.");
  if (::access(options.chromium.c_str(), X_OK) != 0)
    return fail("unsupported", "Exporting pages needs Chromium, which isn’t installed on this computer.",
                options.chromium.string());

  const auto started = Clock::now();
  ProfileFolder profile;
  {
    fs::path folder = fs::temp_directory_path() / ("orvanta-export-" + random_hex(6));
    std::error_code ec;
    if (!fs::create_directory(folder, ec) || ec)
      return open_failed("the profile folder " + folder.string() + " couldn’t be made (" +
                         (ec ? ec.message() : std::string("it exists")) + ").");
    profile.path = folder;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  }

  platform::ChildSpec spec;
  spec.program = options.chromium;
  spec.args = {"--headless", "--remote-debugging-pipe", "--user-data-dir=" + profile.path.string(), "--no-first-run",
               "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--disable-extensions", "--disable-default-apps", "--mute-audio", "--noerrdialogs",
               // Nothing is drawn on a screen, and the browser's own omnibox pop-up would only
               // start another renderer while the page loads.
               "--disable-gpu", "--disable-features=WebUIOmniboxPopup", "about:blank"};
  // Chromium won't run its sandbox as root, and stops instead.
  if (::geteuid() == 0) spec.args.insert(spec.args.begin() + 1, "--no-sandbox");
  // Its own temporary files (the profile's lock socket among them) go inside the profile folder,
  // so that removing the folder removes them too, however the browser ended.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::string_view(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
  env.push_back("TMPDIR=" + profile.path.string());
  spec.env = std::move(env);
  spec.pipe_stdin = false;
  spec.pipe_stdout = false;
  spec.pipe_stderr = false;
  spec.extra_pipes = {{kBrowserReads, false}, {kBrowserWrites, true}};
  auto started_browser = platform::Child::start(spec);
  if (!started_browser) return open_failed(started_browser.error().message);
  std::unique_ptr<platform::Child> browser = std::move(*started_browser);

  auto result = run_export(*browser, url, expected_origin, viewport, options, started);
  // The whole group goes, asked to close or not; it is reaped before the profile is removed.
  if (result) browser->wait_for(kCloseGrace);
  browser->kill();
  // Its helpers may still be writing into the profile for a moment after the signal.
  browser->wait_group_gone(kCloseGrace);
  browser.reset();
  if (!result && std::string_view(result.error().code) == kTimedOut) return fail("export", kNotLoaded);
  return result;
}

}  // namespace orvanta
