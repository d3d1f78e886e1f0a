// Site changes through a real `orvanta --browser`, as the page calls them: the folder check, an
// apply refused as stale and then carried out into a plain folder, and an undo, each answer and
// refusal in the form the page reads.
#include <gtest/gtest.h>

#include <fstream>

#include "base/error.h"
#include "base/sha256.h"
#include "integration/orvanta_process.h"
#include "support/temp_dir.h"
#include "visibility/digest.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::OrvantaProcess;
using testing::read_all;
using testing::TempDir;

// Plants a finished proposal directly in the app's data folder, with no agent involved, and takes
// it through a refused apply, a successful one and an undo. The text of index.html decides each
// outcome: "edited" does not hash to baseSha256 and is refused, "old" does and becomes "new", and
// the undo brings "old" back. Each step starts from the state the one before left on disk, so they
// can't be reordered.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(VisibilitySiteProcess, ThePageChecksAppliesAndUndoes) {
  TempDir tmp;
  const fs::path site = tmp.path() / "site";
  write(site / "index.html", "old");
  OrvantaProcess app(tmp.path() / "data");
  ASSERT_TRUE(app.ready()) << app.stdout_line() << app.stderr_text();
  // Keeps the status beside the body for calls that are expected to be refused; ipc_ok serves
  // those that must succeed.
  auto call = [&](const std::string& cmd, const Json& args) {
    auto a = testing::ipc_call(app, cmd, args);
    return std::pair{a.status, Json::parse(a.body, nullptr, false)};
  };

  auto [status, inspected] = call("visibility_folder_inspect", {{"path", site.string()}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(inspected, Json({{"exists", true}, {"git", false}, {"branch", nullptr}, {"head", nullptr}}));
  auto [bad_status, relative] = call("visibility_folder_inspect", {{"path", "site"}});
  EXPECT_EQ(bad_status, 400);
  EXPECT_EQ(relative, Json({{"code", "invalid"}, {"message", "Choose the folder with its full path."}}));

  testing::ipc_ok(app, "visibility_config_set", {{"projectId", "p1"}, {"automationId", nullptr}, {"siteFolder", site}});
  const std::string snapshot = "01956106-f200-7abc-8def-0123456789ab";
  // The folder is named after the snapshot id, which must match the snapshotId in the manifest and
  // in the calls below.
  const fs::path kept =
      tmp.path() / "data" / "com.orvanta.app" / "projects" / "p1" / "visibility" / "proposals" / snapshot;
  auto sha = [](const std::string& s) { return sha256_hex(s).value(); };
  // The new text is stored under the change's id, "title", not under the name of the site file it
  // replaces.
  write(kept / "files" / "title", "new");
  Json proposal = {{"v", 1},
                   {"projectId", "p1"},
                   {"snapshotId", snapshot},
                   {"proposedAt", 5},
                   {"siteFolder", fs::canonical(site).string()},
                   {"git", false},
                   {"changes",
                    {{{"id", "title"},
                      {"checkIds", {"seo.title"}},
                      {"op", "modify"},
                      {"file", "index.html"},
                      {"baseSha256", sha("old")},
                      {"sha256", sha("new")},
                      {"state", "pending"}}}}};
  write(kept / "proposal.json", proposal.dump(2));
  // Computed from the same object that was written out, so any edit to proposal has to come before
  // both lines or the digest sent would belong to other contents.
  const std::string digest = proposal_review_digest(proposal);

  // Edited since the audit: stale, with the change listed in the details.
  write(site / "index.html", "edited");
  const Json decisions = Json::array({{{"changeId", "title"}, {"decision", "accept"}}});
  auto [stale_status, stale] =
      call("visibility_apply",
           {{"projectId", "p1"}, {"snapshotId", snapshot}, {"decisions", decisions}, {"digest", digest}});
  EXPECT_EQ(stale_status, 400);
  EXPECT_EQ(stale["code"], "stale");
  EXPECT_EQ(stale["details"]["changes"][0]["message"], "index.html changed since the audit.");

  // With the audited text back, the hash matches again. The same decisions and digest are sent a
  // second time, so this also shows that the stale refusal left the proposal open to be applied.
  write(site / "index.html", "old");
  Json applied =
      testing::ipc_ok(app, "visibility_apply",
                      {{"projectId", "p1"}, {"snapshotId", snapshot}, {"decisions", decisions}, {"digest", digest}});
  EXPECT_EQ(applied["kind"], "write");
  EXPECT_EQ(applied["accepted"], Json::array({"title"}));
  EXPECT_EQ(read_all(site / "index.html"), "new");

  Json undone =
      testing::ipc_ok(app, "visibility_undo", {{"projectId", "p1"}, {"snapshotId", snapshot}, {"changeId", "title"}});
  EXPECT_EQ(undone["file"], "index.html");
  EXPECT_EQ(read_all(site / "index.html"), "old");
  // The first undo used up the applied change, so asking again must be refused with its own code.
  auto [again_status, again] =
      call("visibility_undo", {{"projectId", "p1"}, {"snapshotId", snapshot}, {"changeId", "title"}});
  EXPECT_EQ(again_status, 400);
  EXPECT_EQ(again["code"], "undo_unavailable");
}

}  // namespace
}  // namespace orvanta
