// Publications written straight into the service's database, standing in for the publisher that
// moves targets through their states, so that what counts them can be checked for every state.
#pragma once

#include <string>
#include <vector>

#include "base/uuid.h"
#include "harness.h"

namespace orvanta::backend::test {

struct TargetRow {
  std::string state;
  std::string destination_id = "00000000-0000-4000-8000-0000000000d1";
  std::string connection_id = "00000000-0000-4000-8000-0000000000c1";
};

// One publication of the content's revision with a target in each given state; its id.
inline std::string insert_publication(const Backend& b, const std::string& project_id, const std::string& content_id,
                                      const std::string& revision_id, const std::vector<TargetRow>& targets,
                                      const std::string& variant_key = "shared") {
  std::string id = new_uuid();
  b.sql(
      "INSERT INTO publications(id, user_id, project_id, content_id, revision_id, variant_key, provider, title, mode, "
      "time_zone, consent_version, version, mutation_id, request_digest, created_at, updated_at) SELECT '" +
      id + "', user_id, id, '" + content_id + "', '" + revision_id + "', '" + variant_key +
      "', 'facebook', 'Launch', 'now', 'UTC', 'v', 1, '" + new_uuid() +
      "', 'd', CAST(strftime('%s','now') AS INTEGER) * 1000, CAST(strftime('%s','now') AS INTEGER) * 1000 "
      "FROM projects WHERE id = '" +
      project_id + "'");
  int position = 0;
  for (const auto& t : targets)
    b.sql(
        "INSERT INTO publication_targets(id, publication_id, position, destination_id, destination_name, "
        "connection_id, provider, state, settings, consent_at, version) VALUES('" +
        new_uuid() + "', '" + id + "', " + std::to_string(position++) + ", '" + t.destination_id + "', 'Acme', '" +
        t.connection_id + "', 'facebook', '" + t.state + "', '{}', CAST(strftime('%s','now') AS INTEGER) * 1000, 1)");
  return id;
}

// Moves every target of the publication to `state`.
inline void set_targets(const Backend& b, const std::string& publication_id, const std::string& state) {
  b.sql("UPDATE publication_targets SET state = '" + state + "' WHERE publication_id = '" + publication_id + "'");
}

}  // namespace orvanta::backend::test
