#include "visibility/digest.h"

#include "base/json_read.h"
#include "base/sha256.h"

namespace orvanta {

namespace {

Json copied(const Json& object, std::string_view key) {
  const Json* m = json_member(object, key);
  return m ? *m : Json(nullptr);
}

}  // namespace

Json misfit_to_json(const Misfit& m) { return Json{{"reason", m.reason}, {"message", m.message}}; }

std::string proposal_review_digest(const Json& proposal) {
  Json rows = Json::array();
  if (const Json* changes = json_member(proposal, "changes"); changes && changes->is_array()) {
    for (const auto& c : *changes) {
      Json row = Json::array();
      for (const char* key : {"id", "file", "op", "baseSha256", "sha256", "state"}) row.push_back(copied(c, key));
      rows.push_back(std::move(row));
    }
  }
  Json top = Json::array();
  for (const char* key : {"snapshotId", "siteFolder", "git", "proposedAt"}) top.push_back(copied(proposal, key));
  top.push_back(std::move(rows));
  // Kept files are read as valid UTF-8, so replacing never changes what is hashed in practice;
  // it only keeps the digest from failing.
  std::string bytes = top.dump(-1, ' ', false, Json::error_handler_t::replace);
  // libcrypto failing to hash leaves a digest no page can hold, so apply refuses as changed.
  return sha256_hex(bytes).value_or(std::string(64, 'x'));
}

}  // namespace orvanta
