// What publications weigh in impacts, on the real service: each target state counts a job as
// active or finished for the content, the project and the account, jobs on their way or held by
// the platform block archiving and deleting, a post that reached its platform keeps its type, and
// a file an active publication sends can't leave the library.
#include <gtest/gtest.h>

#include "publication_rows.h"
#include "publishing_fixture.h"

namespace orvanta::backend::test {
namespace {

class PublicationImpact : public PublishingFixture {
 protected:
  // Keeps the service's order. Tests compare whole lists, so an extra blocker or a changed order
  // fails them too.
  std::vector<std::string> blocker_codes(const Json& impact) const {
    std::vector<std::string> out;
    for (const auto& b : impact["blockers"]) out.push_back(b["code"]);
    return out;
  }
  Answer act(const std::string& method, const std::string& path, const Json& body) const {
    return b.call(method, path, body, token);
  }
  // A save of the item that only changes its type.
  Answer retype(const std::string& id, const std::string& type) const {
    // Reads the item first, so that the save carries its current version and repeats its title and
    // variants unchanged. The fresh mutationId makes each call a save of its own.
    Json item = get("/content/" + id).body;
    return act("PUT", "/content/" + id,
               Json{{"version", item["version"]},
                    {"internalTitle", item["internalTitle"]},
                    {"variants", item["currentRevision"]["variants"]},
                    {"contentType", type},
                    {"mutationId", new_uuid()}});
  }
  // Takes the first Facebook destination of the project, so a page has to be linked before this is
  // called.
  std::string connection_of_page() const {
    return get("/social/destinations?projectId=" + project + "&provider=facebook")
        .body["items"][0]["destination"]["connectionId"];
  }
};

// The three flags vary independently. An "unknown" job is active and may have reached the
// platform, yet blocks nothing; a "published" one is finished but still locks the content type.
struct StateCase {
  const char* state;
  bool active;  // the job still needs work or an answer
  bool sent;    // the platform has the post, or may have it
  bool going;   // on its way or held by the platform: archiving can't call it back
};

// Puts one job per state on a new content item and checks it from the content, the project and the
// account, then tries to change the item's type. All cases share one project and one page, so each
// has to leave no active job behind.
TEST_F(PublicationImpact, EachTargetStateCountsTheJobAsActiveOrFinishedEverywhere) {
  const StateCase cases[] = {
      {"queued", true, false, false},          {"dispatching", true, false, true},
      {"action_required", true, false, false}, {"sending", true, true, true},
      {"processing", true, true, true},        {"scheduled_on_platform", true, true, true},
      {"unknown", true, true, false},          {"published", false, true, false},
      {"failed", false, false, false},         {"cancelled", false, false, false},
  };
  auto page = linked("facebook");
  std::string connection = connection_of_page();
  // Jobs left by earlier cases. They count as history for the project but not for the next case's
  // new content item.
  std::int64_t finished_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    Json item = content_with({});
    std::string id = item["id"];
    // The job is placed in its state directly, so no case depends on a publishing run to get
    // there.
    insert_publication(b, project, id, item["currentRevisionId"], {{c.state, page.destination, connection}});

    auto content = get("/content/" + id + "/impact");
    ASSERT_EQ(content.status, 200) << content.raw;
    EXPECT_EQ(content.body["publicationImpact"]["activeJobs"], c.active ? 1 : 0);
    EXPECT_EQ(content.body["publicationImpact"]["historyJobs"], c.active ? 0 : 1);
    // Being active is not enough to block: a "queued" job gives activeJobs 1 and an empty blocker
    // list.
    EXPECT_EQ(blocker_codes(content.body),
              c.going ? std::vector<std::string>{"content_publishing_active"} : std::vector<std::string>{});

    auto whole = get("/projects/" + project + "/impact").body;
    EXPECT_EQ(whole["publicationImpact"]["activeJobs"], c.active ? 1 : 0);
    // At "published", the eighth case, seven jobs are already finished and this one adds to them,
    // so 8 is expected. At "action_required", the third, the job is active and the count stays at
    // 2.
    EXPECT_EQ(whole["publicationImpact"]["historyJobs"], finished_before + (c.active ? 0 : 1));
    EXPECT_EQ(blocker_codes(whole),
              c.going ? std::vector<std::string>{"project_publishing_active"} : std::vector<std::string>{});

    auto account = get("/social/connections/" + connection + "/impact");
    ASSERT_EQ(account.status, 200) << account.raw;
    // The same account serves every case, so this would exceed 1 if an earlier target were still
    // active.
    EXPECT_EQ(account.body["publicationImpact"]["activeTargets"], c.active ? 1 : 0);

    auto retyped = retype(id, "video");
    // A refused change must also leave the stored type as it was, which is null for these items.
    if (c.sent) {
      EXPECT_EQ(retyped.error(), "content_type_locked") << retyped.raw;
      EXPECT_TRUE(get("/content/" + id).body["contentType"].is_null());
    } else {
      EXPECT_EQ(retyped.status, 200) << retyped.raw;
    }

    // The next case starts with nothing active; this job stays in the project's history.
    b.sql("UPDATE publication_targets SET state = 'cancelled' WHERE state = '" + std::string(c.state) + "'");
    // Counts every case, active or not, because the update above has just turned its job into a
    // finished one.
    ++finished_before;
  }
}

// Counts jobs with several targets, then follows them through deleting a post and archiving the
// project.
TEST_F(PublicationImpact, JobsAreCountedOncePerPublicationAndOutliveTheirContent) {
  auto page = linked("facebook");
  std::string connection = connection_of_page();
  Json first = content_with({});
  Json second = content_with({});
  auto on = [&](const char* state) { return TargetRow{state, page.destination, connection}; };
  std::string rev1 = first["currentRevisionId"], rev2 = second["currentRevisionId"];
  // Two finished targets make one finished job. In the next job a single "sending" target keeps
  // the whole job active although the other is published. With the cancelled job on the second
  // post, the project has 1 active and 2 finished.
  insert_publication(b, project, first["id"], rev1, {on("published"), on("failed")});
  std::string sending = insert_publication(b, project, first["id"], rev1, {on("published"), on("sending")});
  insert_publication(b, project, second["id"], rev2, {on("cancelled")});

  auto jobs = [&](const std::string& path) { return get(path).body["publicationImpact"]; };
  const std::string first_path = "/content/" + first["id"].get<std::string>() + "/impact";
  const std::string second_path = "/content/" + second["id"].get<std::string>() + "/impact";
  EXPECT_EQ(jobs(first_path)["activeJobs"], 1);
  EXPECT_EQ(jobs(first_path)["historyJobs"], 1);
  EXPECT_EQ(jobs(second_path)["historyJobs"], 1);
  EXPECT_EQ(jobs("/projects/" + project + "/impact")["activeJobs"], 1);
  EXPECT_EQ(jobs("/projects/" + project + "/impact")["historyJobs"], 2);
  // Of the five targets on this account, only the "sending" one is active.
  EXPECT_EQ(get("/social/connections/" + connection + "/impact").body["publicationImpact"]["activeTargets"], 1)
      << "targets are counted on the account, jobs on the content";

  auto removed =
      act("DELETE", "/content/" + second["id"].get<std::string>(), Json{{"version", 1}, {"internalTitle", "Launch"}});
  // This delete goes through because the post's only job is cancelled. The first post's delete is
  // refused further down while its target is still sending.
  ASSERT_EQ(removed.status, 200) << removed.raw;
  EXPECT_EQ(jobs("/projects/" + project + "/impact")["historyJobs"], 2) << "a deleted post's jobs stay in history";

  // Has to run while the job is still sending. The same request with the same version succeeds at
  // the end, so the refusal left the project's version alone.
  auto archive = act("POST", "/projects/" + project + "/archive", Json{{"version", 1}});
  EXPECT_EQ(archive.error(), "project_dependencies") << archive.raw;
  EXPECT_EQ(archive.body["details"]["blockers"][0]["code"], "project_publishing_active");
  EXPECT_EQ(
      act("DELETE", "/content/" + first["id"].get<std::string>(), Json{{"version", 1}, {"internalTitle", "Launch"}})
          .error(),
      "content_dependencies");

  // Ends the last active job: history goes from 2 to 3, and nothing holds back the archive any
  // more.
  set_targets(b, sending, "published");
  EXPECT_EQ(jobs("/projects/" + project + "/impact")["historyJobs"], 3);
  EXPECT_EQ(act("POST", "/projects/" + project + "/archive", Json{{"version", 1}}).status, 200);
}

TEST_F(PublicationImpact, AFileAnActivePublicationSendsStaysInTheLibrary) {
  std::string png = png_file();
  // Registration describes the file by size and hash; the test doesn't send the bytes in this
  // request.
  Json registration{{"id", new_uuid()},   {"originalName", "logo.png"}, {"mimeType", "image/png"},
                    {"size", png.size()}, {"sha256", sha_hex(png)},     {"name", "Logo"}};
  auto asset = act("POST", "/projects/" + project + "/assets", registration);
  ASSERT_EQ(asset.status, 201) << asset.raw;
  std::string id = asset.body["id"];
  // Using the file in a post accounts for "asset_referenced"; the job in "processing" adds
  // "asset_publishing".
  Json item = content_with({id});
  std::string job = insert_publication(b, project, item["id"], item["currentRevisionId"], {{"processing"}});

  auto impact = get("/assets/" + id + "/impact");
  ASSERT_EQ(impact.status, 200) << impact.raw;
  EXPECT_EQ(blocker_codes(impact.body), (std::vector<std::string>{"asset_referenced", "asset_publishing"}));

  // A failed job lifts only the publishing blocker. The post still uses the file, so the reference
  // blocker remains.
  set_targets(b, job, "failed");
  EXPECT_EQ(blocker_codes(get("/assets/" + id + "/impact").body), std::vector<std::string>{"asset_referenced"});
}

}  // namespace
}  // namespace orvanta::backend::test
