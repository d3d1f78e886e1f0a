// The envelope of every panel command answer and tool answer: an HTTP status and a JSON body,
// {"data", "ok": true} or {"error": {...}, "ok": false}.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "sessions/store/record.h"

namespace orvanta {

struct PanelReply {
  std::uint16_t status = 200;
  Json body;
};

PanelReply panel_ok_reply(Json data);
PanelReply panel_error_reply(std::string code, std::string message, std::uint16_t status, Json details = nullptr);
// A failed provider call: the kind as code, a status from the kind, the seconds until its limit
// resets when it has a reset time.
PanelReply panel_failure_reply(const Failure& failure, Json details = nullptr);
// The status a provider failure kind answers with.
std::uint16_t panel_failure_status(std::string_view kind);

}  // namespace orvanta
