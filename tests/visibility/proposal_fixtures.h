// Kept proposals written straight into a data folder, for the tests of what reads them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.h"
#include "base/json_read.h"
#include "support/temp_dir.h"
#include "visibility/proposals.h"

namespace orvanta::testing {

inline void file_put(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// A version-7 UUID whose time is `ms` and whose tail is `n`: text order is time order.
inline std::string snapshot_at(std::uint64_t ms, unsigned n = 0) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08llx-%04llx-7000-8000-%012x", static_cast<unsigned long long>(ms >> 16),
                static_cast<unsigned long long>(ms & 0xffff), n);
  return buf;
}

// A change record as a proposal keeps it, in state `state`.
inline Json change_json(std::string id, std::string state, std::string file = "index.html", unsigned points = 5) {
  KeptChange c;
  c.id = id;
  c.check_ids = {"seo.title"};
  c.title = "Title " + id;
  c.summary = "s";
  c.why = "w";
  c.what = "x";
  c.impact = "high";
  c.points = points;
  c.op = "create";
  c.file = std::move(file);
  c.bytes = 1;
  c.sha256 = std::string(64, 'a');
  Json j = kept_change_to_json(c);
  j["state"] = std::move(state);
  return j;
}

inline Json proposal_json(std::string project, std::string snapshot, std::uint64_t proposed_at, Json changes) {
  KeptProposal p;
  p.project_id = std::move(project);
  p.snapshot_id = std::move(snapshot);
  p.session_id = "s0123456789ab";
  p.agent_id = "claude";
  p.proposed_at = proposed_at;
  p.site_folder = "/site";
  Json j = kept_proposal_to_json(p);
  j["changes"] = std::move(changes);
  return j;
}

// Writes `proposal` as `<data>/projects/<project>/visibility/proposals/<snapshot>/proposal.json`.
inline std::filesystem::path proposal_put(const std::filesystem::path& data, const Json& proposal) {
  auto folder =
      proposal_path(data, proposal["projectId"].get<std::string>()).value() / proposal["snapshotId"].get<std::string>();
  file_put(folder / "proposal.json", json_pretty(proposal));
  return folder;
}

}  // namespace orvanta::testing
