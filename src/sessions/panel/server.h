// Each open session's loopback HTTP server on 127.0.0.1: agents post panel commands to
// `/api/panel` with their bearer token, and the panel loads view files from `/v/<key>/...`.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_server.h"

namespace orvanta {

class PanelCommands;
struct PanelLanes;

// The largest panel request body.
inline constexpr std::size_t kPanelBodyCap = 262144;

// The session's workers: view files and every panel command that answers at once.
inline constexpr std::size_t kPanelWorkers = 4;
// Panel commands that wait on the page for an account call (a save up to 90 s, the ask's settings
// read up to 20 s) run on threads of their own, at most this many at once, so they never hold
// the workers; past it such a command is refused with `busy`.
inline constexpr std::size_t kPanelWaitingMax = 8;

// The running server of one session: stopped and dropped when the session shuts down.
struct LoopbackServer {
  std::shared_ptr<PanelLanes> lanes;  // outlives `http`, whose requests it runs
  std::unique_ptr<net::HttpServer> http;
  std::string view_key;
  std::shared_ptr<std::atomic<bool>> stop;
  std::uint16_t port = 0;
  ~LoopbackServer();
};

// Binds 127.0.0.1 with a port the system picks and serves the session's requests. The handler is
// held for as long as the server runs.
Result<std::unique_ptr<LoopbackServer>> loopback_server_start(std::shared_ptr<PanelCommands> handler);

// Sets the stop flag and closes the listener; requests already sent or in progress are answered
// (within the server's stop deadline) before the connections close.
void loopback_server_stop(LoopbackServer& server);

// What became of a request's body before the rules saw it.
enum class BodyState { Read, TooLarge, Unreadable };

// Whether a request is a panel command that waits on the page (`visibility_save`,
// `visibility_ask`), judged from its body alone; a request that isn't one, or can't be read as
// one, takes the workers and meets the usual rules there.
bool panel_command_waits(const net::Request& req);

// One request through the session's rules (exposed for tests). `body`: whether the body was read,
// was over the cap and not read, or could not be read. `waiting_full`: a command that waits on the
// page found every waiting place taken; it passes the rules and is then refused with `busy`.
net::Response panel_server_handle(const net::Request& req, PanelCommands& handler, std::uint16_t port,
                                  std::string_view view_key, BodyState body = BodyState::Read,
                                  bool waiting_full = false);

// A view file answer: content type by extension, the fixed headers, one byte range when asked.
net::Response static_file_response(const net::Request& req, const std::filesystem::path& file,
                                   const std::filesystem::path& allowed_root);

// The Content-Type of a file name's extension.
std::string_view view_content_type(const std::filesystem::path& file);

}  // namespace orvanta
