// Finding the agent programs installed on this computer: every catalog program is looked for on
// the agents' search path at once, each found one is asked for its version, and each result is
// reported to the page the moment it is known. The last complete list is kept per runtime for
// the agent views.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_version.h"
#include "base/error.h"

namespace orvanta {

class SessionRuntime;

// One program's detection result.
struct DetectedCli {
  std::string id;
  std::string name;
  std::string cmd;
  std::string mono;
  bool found = false;
  std::optional<std::string> path;     // the found program; none when not found
  std::optional<std::string> version;  // the first line of its --version output, if any
  std::optional<std::string> install;  // the catalog's setup-help link, if any
};

// Its JSON object (keys sorted, as every generic JSON value here).
Json detected_cli_json(const DetectedCli& d);

// What tests inject; the command uses the defaults.
struct DetectOptions {
  std::chrono::milliseconds probe_limit = kVersionProbeLimit;
  // Used instead of the agents' search path when set.
  std::optional<std::string> search_path;
};

// The `sessions_detect` command: {clis: [...] in catalog order, shell: "<file name>"}, with one
// `session://detect` event per program as it finishes. Fails with `internal` only when a
// detection thread can't start or fails.
Result<Json> sessions_detect(const std::shared_ptr<SessionRuntime>& rt, std::optional<bool> refresh);
Result<Json> sessions_detect(const std::shared_ptr<SessionRuntime>& rt, std::optional<bool> refresh,
                             const DetectOptions& options);

// The last completed detection of this runtime, in catalog order; empty before the first.
std::vector<DetectedCli> detection_list(const std::shared_ptr<SessionRuntime>& rt);
// The detected version of the catalog program `kind`, for an agent view; none when unknown.
std::optional<std::string> detected_version(const std::shared_ptr<SessionRuntime>& rt, std::string_view kind);

// The agents' search path of this runtime: probed from the person's login shell on the first
// call and whenever `refresh` is true, otherwise the cached text. Concurrent callers wait for
// one probe.
std::string agent_search_path(const std::shared_ptr<SessionRuntime>& rt, bool refresh);

}  // namespace orvanta
