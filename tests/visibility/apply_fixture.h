// A project with a site folder and kept proposals on disk, for the apply and undo tests.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "git_fixture.h"
#include "visibility/apply.h"
#include "visibility/config.h"
#include "visibility/digest.h"
#include "visibility/folders.h"
#include "visibility/proposals.h"

namespace orvanta::testing {

// A version-7 id whose time is 2025-03-04 (UTC).
inline constexpr const char* kSnapshot = "01956106-f200-7abc-8def-0123456789ab";
// The first 48 bits of a version-7 id are milliseconds, so f300 against f200 is 0x100, or 256 ms
// later. The id therefore also sorts after kSnapshot as text.
inline constexpr const char* kNewerSnapshot = "01956106-f300-7abc-8def-0123456789ab";
inline constexpr const char* kProject = "p1";

// What a test states about one change; keep works out the hashes, size and paths from it.
struct ChangeSpec {
  // Also the name of the stored copy below "files", so it must be unique within a proposal.
  std::string id;
  std::string op;  // "modify" or "create"
  std::string file;
  std::string content;
  std::optional<std::string> base;  // the bytes a modification was written against
  // The first one is also written as the change's single checkId; an empty list makes that null.
  std::vector<std::string> checks = {"seo.title"};
};

// Tests usually set the site folder, keep a proposal for it and then apply decisions. All of this
// goes through files below data(), so each step sees what the previous one left on disk.
class ApplyFixture : public GitFixture {
 protected:
  std::filesystem::path data() const { return tmp.path() / "data"; }
  std::filesystem::path vis() const { return *visibility_dir(data(), kProject); }

  void set_site(const std::filesystem::path& folder) {
    VisibilityConfig c;
    c.project_id = kProject;
    // The folder must exist, or canonical throws. keep stores the same resolved form, so the two
    // paths agree even when a test reaches the folder through a link.
    c.site_folder = std::filesystem::canonical(folder).string();
    ASSERT_TRUE(visibility_config_write(data(), c));
  }

  static std::string sha(std::string_view bytes) { return sha256_hex(bytes).value(); }

  // Keeps a proposal as the propose step would, with its stored copies.
  Json keep(const std::filesystem::path& folder, bool git, const std::vector<ChangeSpec>& changes,
            const char* snapshot = kSnapshot, std::uint64_t proposed_at = 1000) {
    auto dir = vis() / "proposals" / snapshot;
    Json list = Json::array();
    for (const auto& c : changes) {
      // The path matches the "content" field below, which is relative to the proposal's folder.
      // Size and hash come from the same bytes, so a test that wants them to disagree must alter
      // the file afterwards.
      write_file(dir / "files" / c.id, c.content);
      list.push_back(Json{{"id", c.id},
                          {"checkIds", c.checks},
                          {"checkId", c.checks.empty() ? Json(nullptr) : Json(c.checks.front())},
                          {"title", "Fix " + c.file},
                          {"op", c.op},
                          {"file", c.file},
                          {"baseSha256", c.base ? Json(sha(*c.base)) : Json(nullptr)},
                          {"content", "files/" + c.id},
                          {"bytes", c.content.size()},
                          {"sha256", sha(c.content)},
                          {"state", "pending"}});
    }
    Json p = {{"v", 1},
              {"projectId", kProject},
              {"snapshotId", snapshot},
              {"sessionId", "s000000000001"},
              {"agentId", "a1"},
              {"proposedAt", proposed_at},
              {"siteFolder", std::filesystem::canonical(folder).string()},
              {"git", git},
              {"branch", nullptr},
              {"head", nullptr},
              {"changes", list}};
    write_file(dir / "proposal.json", p.dump(2));
    // The proposal as first written; kept() reads the current one from disk, with whatever
    // applying has changed.
    return p;
  }

  Json kept(const char* snapshot = kSnapshot) { return proposal_read(data(), kProject, snapshot).value(); }
  std::string digest(const char* snapshot = kSnapshot) { return proposal_review_digest(kept(snapshot)); }

  Result<OrderedJson> apply(const std::vector<Decision>& d, const char* snapshot = kSnapshot) {
    // The digest is computed from the proposal as it is now, so it always fits. A test of an
    // outdated digest has to call apply_decisions itself.
    return apply_decisions(data(), kProject, snapshot, d, digest(snapshot));
  }

  static Decision accept(const std::string& id) { return Decision{id, "accept", std::nullopt}; }
  static Decision decline(const std::string& id) { return Decision{id, "decline", std::nullopt}; }

  // Returns a copy, so editing it leaves the proposal alone; an unknown id gives a JSON null.
  static Json change_of(const Json& proposal, const std::string& id) {
    for (const auto& c : proposal["changes"])
      if (c["id"] == id) return c;
    return nullptr;
  }
};

// Writes larger than `bytes` fail (EFBIG) in this process while it lives; programs started
// through a `git` that raises its own soft limit again are not held to it.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // A write over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write returns an error instead, so this comes before the limit is set.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    // Only the soft limit is lowered. The hard one keeps its old value, so the destructor can
    // raise the limit again without special rights.
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    // Put back after the limit, so the limit is never in force while the signal could still end
    // the process.
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit old_{};
  void (*previous_)(int) = nullptr;
};

}  // namespace orvanta::testing
