/*
 * Maps an error object to a process exit code from 1 to 8, so a failure never exits with 0. The
 * error's text code is looked up in a fixed table first, and the HTTP-like status is read only
 * when that finds nothing.
 */
#include "base/exit_codes.h"

#include <map>
#include <string>

#include "base/json_read.h"

namespace orvanta {

int cli_exit_code(const Json& error) {
  static const std::map<std::string, int, std::less<>> table = {
      {"usage", 2},
      {"declined", 2},
      {"skill_refused", 2},
      {"wrong_project", 2},
      {"rate_mismatch", 2},
      {"answers_invalid", 2},
      {"record_mismatch", 2},
      {"mutation_reused", 2},
      {"proposal_refused", 2},
      {"validation_failed", 2},
      {"payload_too_large", 2},
      {"answers_too_large", 2},
      {"next_steps_missing", 2},
      {"next_steps_invalid", 2},
      {"key_rejected", 3},
      {"authentication_required", 3},
      {"not_found", 4},
      {"conflict", 5},
      {"cancelled", 5},
      {"name_in_use", 5},
      {"unknown_ask", 5},
      {"wrong_session", 5},
      {"site_mismatch", 5},
      {"no_site_folder", 5},
      {"snapshot_limit", 5},
      {"proposal_decided", 5},
      {"project_archived", 5},
      {"audit_already_saved", 5},
      {"limit_reached", 6},
      {"no_website", 7},
      {"signed_out", 7},
      {"no_provider", 7},
      {"no_questions", 7},
      {"settings_invalid", 7},
      {"account_unavailable", 7},
      {"network", 8},
      {"timeout", 8},
      {"unreachable", 8},
      {"interrupted", 1},
      {"provider_error", 1},
  };
  // A known code beats the status: "not_found" with status 500 gives 4. An unknown code falls
  // through, so the same error with an unlisted code and status 409 gives 5.
  if (const std::string* code = json_text_member(error, "code"))
    if (auto it = table.find(*code); it != table.end()) return it->second;
  const Json* status = json_member(error, "status");
  if (!status) return 1;
  // Strict about the type: 404 as an integer counts, while "404" or 404.0 fails the read and gives
  // 1.
  auto n = JsonFields::read<std::uint64_t>(*status, "status");
  if (!n) return 1;
  switch (*n) {
    case 400:
    case 413:
      return 2;
    case 401:
      return 3;
    case 404:
      return 4;
    case 409:
      return 5;
    default:
      return 1;
  }
}

}  // namespace orvanta
