// The argument records of the session commands as the page sends them, their readers, and the
// lookup of the session runtime that every session command starts with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/commands.h"
#include "base/agent_credentials.h"
#include "base/error.h"

namespace orvanta {

class SessionRuntime;

// The project a session belongs to, as the page passes it to `session_create` and
// `session_open`.
struct ProjectInfo {
  std::string id;
  std::string name;
  std::string description;
  std::string audience;
  std::string voice;
  std::string website;
};

// The request of `agent_start`: a new agent of `kind`, or the existing `agent_id` again.
struct StartAgent {
  std::optional<std::string> kind;
  std::optional<std::string> agent_id;
  bool resume = false;
  std::optional<std::string> prompt;
  std::uint16_t cols = 100;
  std::uint16_t rows = 30;
};

// Readers: the record, or "invalid_input" with the reason the value doesn't fit as its message
// (the command layer puts the key and the command around it). Members not named are ignored.
//
// ProjectInfo: an object whose members are strings (absent reads as empty), or an array of at
// most six strings in field order.
Result<ProjectInfo> project_info_read(const Json& v);
// Credentials and User: every member required; also accepted as arrays of exactly their values
// in field order.
Result<User> user_read(const Json& v);
Result<Credentials> credentials_read(const Json& v);
// StartAgent: an object; absent or null members take their defaults.
Result<StartAgent> start_agent_read(const Json& v);

namespace arg {
// The session runtime from the managed state; refused with the `rt` text when missing.
ArgDecoder::R<std::shared_ptr<SessionRuntime>> runtime(CallContext& c);
}  // namespace arg

}  // namespace orvanta
