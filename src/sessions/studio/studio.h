// The video studio: the HyperFrames preview server of one session's video project
// (`work/video`), started, watched and stopped for the session panel, which shows it in a frame.
//
// Locks, in the order they may be held together: the session's shutdown lock, then its studio
// slot (`OpenSession::with_studio`), then a Studio's state lock. The state lock is held while a
// change is reported, so a Studio's events go out in the order of its changes. No process is
// ended and no thread joined under any of them, except that open holds the first two while it
// starts the process (a close waits for the start and then stops what it started).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta {

class SessionRuntime;
class OpenSession;

struct StudioState {
  enum class Kind { Starting, Running, Failed, Exited, Closed };
  Kind kind = Kind::Starting;
  std::string url;                   // running
  std::string error;                 // failed
  std::uint64_t at = 0;              // exited
  std::optional<std::int32_t> code;  // exited: none when it couldn't be read

  static StudioState starting() { return {}; }
  static StudioState running(std::string url);
  static StudioState failed(std::string error);
  static StudioState exited(std::uint64_t at, std::optional<std::int32_t> code);
  static StudioState closed();
};

// {state, url | error | code+at}, keys sorted; "closed" for a closed one.
Json studio_state_json(const StudioState& state);
// Whether `next` may replace `current`: anything replaces starting; exited or closed replace
// running; failed, exited and closed stay.
bool studio_state_replaces(StudioState::Kind current, StudioState::Kind next);

// "http://127.0.0.1:" then a port of at most 65535 (leading zeros allowed), then "/" and anything.
bool studio_url_accepted(std::string_view url);
// The state a line of HyperFrames' output asks for (running or failed); none for a line that
// isn't its report.
std::optional<StudioState> studio_report_read(std::string_view line);

// One running (or ended) Studio; kept in its session's studio slot.
class StudioHandle;

struct StudioOptions {
  // How long HyperFrames has to report before the start fails.
  std::chrono::milliseconds deadline = std::chrono::seconds(30);
  // Where to look for `hyperframes` (and the PATH it gets); the agents' search path when unset.
  std::optional<std::string> search_path;
};

// The page commands. Each fails with not_open "This session isn't open." for a session that
// isn't open; open's own failures run in this order: internal (runtime gone), not_installed,
// no_project, not_found (session closing), studio_failed.
Result<Json> session_studio_open(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id,
                                 const StudioOptions& options = {});
Result<Json> session_studio_close(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id);
Result<Json> session_studio_status(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id,
                                   const StudioOptions& options = {});

// The slot's Studio as the page reads it: its state's JSON, or {"state": "off"} for none or a
// closed one.
Json studio_status_json(OpenSession& session);

// Takes the session's Studio out of its slot and stops it: its process group ended (SIGTERM,
// SIGKILL after 2 s), the state closed (reported when it was starting or running), its threads
// joined. Nothing when the slot is empty.
void studio_stop(OpenSession& session);

// Removes the pid record an earlier run left in a session folder whose session runs no Studio
// now. The process it names is ended only when it is still a HyperFrames preview of this
// session's video folder leading its own process group; any other process is left alone.
void studio_leftover_cleanup(const std::filesystem::path& session_folder);

// "http://127.0.0.1:<port>" of every open session's running Studio: the frames the window
// admits besides the page's own and the sessions' loopback servers.
std::vector<std::string> studio_frame_origins(SessionRuntime& rt);

}  // namespace orvanta
