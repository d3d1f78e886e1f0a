// What the stand-in platforms answer, in order, when a test or a demonstration steers them:
// a JSON object of providers, each with a list of outcomes used up one per platform call (a
// send or a status check) for that provider. A call with nothing left gets the platform's
// ordinary answer. The file is read once at start; a damaged one refuses to start.
//
//   {"threads": ["published", "action_required:rate_limited", "unknown"], "youtube": ["processing"]}
//
// Outcomes:
//   published                 accepted and live (scheduled posts: held until their time)
//   processing                accepted; the platform is still processing it
//   unknown                   the request went out and no clear reply came back
//   failed:<code>             a definite refusal with the platform's code
//   action_required:<reason>  refused before anything was sent (rate_limited, quota, reconnect, …)
//   hang                      no reply at all while the service runs (a send stopped mid-way)
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanta::backend {

struct PlatformOutcome {
  enum class Kind { published, processing, unknown, failed, action_required, hang };
  Kind kind = Kind::published;
  std::string code;  // for failed and action_required
};

// A script's text read into outcomes. Fails with a sentence naming the provider and entry at
// fault: not JSON, not an object of lists, an unknown provider or an unknown outcome.
using PlatformOutcomes = std::map<std::string, std::deque<PlatformOutcome>>;
Result<PlatformOutcomes> platform_script_parse(std::string_view text);
// The same, read from a file.
Result<PlatformOutcomes> platform_script_read(const std::filesystem::path& file);

class PlatformScript {
 public:
  PlatformScript() = default;
  explicit PlatformScript(PlatformOutcomes outcomes) : queue(std::move(outcomes)) {}

  // The next outcome for `provider`, used up; nothing when the script has none left.
  std::optional<PlatformOutcome> next(const std::string& provider);

 private:
  std::mutex mu;
  PlatformOutcomes queue;
};

}  // namespace orvanta::backend
