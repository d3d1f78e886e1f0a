// Browser mode: the page served on 127.0.0.1 with the IPC bridge beside it.
//   POST /ipc            Authorization: Bearer <token>, body {"cmd", "args"}
//   GET  /ipc/events     ?token=<token>, a Server-Sent-Events stream of every event
// A wrong Host answers 421, a foreign Origin 403, a wrong or missing token 401.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/http_server.h"
#include "shell/embedded_page.h"
#include "shell/shell.h"

namespace orvanta::shell {

// The largest /ipc body the bridge takes; larger ones answer 413.
inline constexpr std::size_t kIpcBodyCap = 32 * 1024 * 1024;

class BrowserBridge {
 public:
  static Result<std::unique_ptr<BrowserBridge>> bind(AppHandle& app, const PluginSet& plugins, const GrantTable& grants,
                                                     const PageFiles& page, std::uint16_t port = 0);
  ~BrowserBridge();

  // Starts answering; calls made before this wait in the connection queue.
  void start();
  void stop();

  std::uint16_t port() const { return server->port(); }
  const std::string& token() const { return secret; }
  // "http://127.0.0.1:<port>/#token=<token>"
  std::string page_url() const;

  net::Response handle(const net::Request& req);

 private:
  BrowserBridge(AppHandle& app, const PluginSet& plugins, const GrantTable& grants, const PageFiles& page)
      : app(app), plugins(plugins), grants(grants), page(page) {}
  net::Response route(const net::Request& req);
  net::Response call(const net::Request& req);
  net::Response events(const net::Request& req);
  net::Response page_file(const net::Request& req);
  bool token_ok(std::string_view given) const;

  AppHandle& app;
  const PluginSet& plugins;
  const GrantTable& grants;
  const PageFiles& page;
  std::unique_ptr<net::HttpServer> server;
  std::string secret;
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
  std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace orvanta::shell
