// A project's Assets over HTTP against the real service: the library list, names, archive and
// restore, deletion with its blockers and confirmation, promotion of media, and the project's
// impact and lifecycle as assets change them.
#include <gmock/gmock.h>

#include "media_fixture.h"

namespace orvanta::backend::test {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

// Adds two short helpers to the media fixture; both work on the fixture's own project and
// signed-in account.
class Assets : public MediaFixture {
 protected:
  Answer act(const std::string& method, const std::string& path, const Json& body) const {
    return b.call(method, path, body, token);
  }
  // Returns the names of one page in the order the service gave them, without following the
  // cursor. A status other than 200 throws, so a refused list can't pass for an empty one.
  std::vector<std::string> names(const std::string& query) const {
    std::vector<std::string> out;
    auto a = get("/projects/" + project + "/assets" + query);
    if (a.status != 200) throw std::runtime_error(a.raw);
    for (const auto& item : a.body["items"]) out.push_back(item["name"]);
    return out;
  }
};

TEST_F(Assets, TheLibraryListsByNameWithSearchStatusAndPages) {
  // The name is appended to the image bytes, so the three PNG files differ in content as well as
  // in name.
  for (const char* name : {"Logo dark", "banner", "Logo light", "Team photo"})
    asset(png_file() + name, "image/png", name);
  auto archived = asset(jpeg_file(), "image/jpeg", "Logo old");
  ASSERT_EQ(act("POST", "/assets/" + archived["id"].get<std::string>() + "/archive", Json{{"version", 1}}).status, 200);
  media(webp_file(), "image/webp");  // not in the library

  // The order ignores case: by byte value "Logo dark" would come before "banner", as capitals sort
  // below small letters. The archived asset and the plain media are both left out by default.
  EXPECT_THAT(names(""), ::testing::ElementsAre("banner", "Logo dark", "Logo light", "Team photo"));
  EXPECT_THAT(names("?search=logo"), ::testing::ElementsAre("Logo dark", "Logo light"));
  EXPECT_THAT(names("?status=archived"), ::testing::ElementsAre("Logo old"));
  // "LOGO " matches whether or not the service trims it, since all three names hold "logo"
  // followed by a space. The third match is the archived "Logo old".
  EXPECT_THAT(names("?status=all&search=LOGO%20"), SizeIs(3));
  // Four active assets with a limit of 3 make pages of 3 and 1. The cursor is text while more
  // follows and null on the last page.
  auto first = get("/projects/" + project + "/assets?limit=3").body;
  ASSERT_THAT(first["items"], SizeIs(3));
  ASSERT_TRUE(first["nextCursor"].is_string());
  auto second = get("/projects/" + project + "/assets?limit=3&cursor=" + first["nextCursor"].get<std::string>()).body;
  ASSERT_THAT(second["items"], SizeIs(1));
  EXPECT_EQ(second["items"][0]["name"], "Team photo");
  EXPECT_TRUE(second["nextCursor"].is_null());
  // An unknown status or an unreadable cursor is refused, rather than read as no filter or as the
  // first page.
  EXPECT_EQ(get("/projects/" + project + "/assets?status=old").status, 400);
  EXPECT_EQ(get("/projects/" + project + "/assets?cursor=zzz").status, 400);
}

TEST_F(Assets, NamesHaveOneTo120CodePoints) {
  std::string at_limit;
  // Each "é" is two bytes in UTF-8, so the 120 characters take 240 bytes. A limit counted in bytes
  // would refuse the first case.
  for (int i = 0; i < 120; ++i) at_limit += "é";
  struct Case {
    const char* label;
    std::string name;
    long status;
  } cases[] = {{"120 code points", at_limit, 201},
               {"121 code points", at_limit + "e", 422},
               {"blank", "   ", 422},
               {"trimmed to fit", "  " + at_limit + "  ", 201}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto a = register_asset(registration(png_file() + c.label, "image/png", c.name));
    EXPECT_EQ(a.status, c.status) << a.raw;
    if (c.status == 422) EXPECT_EQ(a.body["details"]["issues"][0]["message"], "Use an asset name of 1–120 characters.");
    // Both accepted cases must give back the same name. The padded one is 124 code points as sent,
    // so the spaces have to go before the length is counted.
    if (c.status == 201) EXPECT_EQ(a.body["name"], at_limit);
  }
  auto made = asset(png_file(), "image/png", "Logo");
  // Renaming keeps the same limit as registering: this name is 121 code points long.
  auto renamed = act("PUT", "/assets/" + made["id"].get<std::string>(), Json{{"version", 1}, {"name", at_limit + "x"}});
  EXPECT_EQ(renamed.status, 422);
}

TEST_F(Assets, RenameArchiveAndRestoreCarryTheAssetsVersion) {
  auto file = png_file();
  auto made = asset(file, "image/png", "Logo");
  std::string id = made["id"];
  // The asset has two counters. Here `version` moves with rename, archive and restore, and
  // `mediaVersion` with an upload; a request must carry the one that belongs to what it changes.
  EXPECT_EQ(made["version"], 1);
  EXPECT_EQ(made["mediaVersion"], 1);
  auto renamed = act("PUT", "/assets/" + id, Json{{"version", 1}, {"name", " Logo 2026 "}});
  ASSERT_EQ(renamed.status, 200) << renamed.raw;
  EXPECT_EQ(renamed.body["name"], "Logo 2026");
  EXPECT_EQ(renamed.body["version"], 2);
  EXPECT_EQ(renamed.body["mediaVersion"], 1);

  // The rename above moved the version to 2, so a save based on 1 is refused and brings the
  // current asset with it.
  auto stale = act("PUT", "/assets/" + id, Json{{"version", 1}, {"name", "Other"}});
  EXPECT_EQ(stale.error(), "version_conflict");
  EXPECT_EQ(stale.body["details"]["latest"]["name"], "Logo 2026");

  ASSERT_EQ(act("POST", "/assets/" + id + "/archive", Json{{"version", 2}}).status, 200);
  // Version 3 is the right one after the first archive, so this refusal comes from the asset's
  // state and not from a stale version.
  EXPECT_EQ(act("POST", "/assets/" + id + "/archive", Json{{"version", 3}}).error(), "asset_already_archived");
  auto upload = put(id, file, 1);
  EXPECT_EQ(upload.error(), "asset_archived");
  EXPECT_THAT(stored_files(), IsEmpty());
  auto restored = act("POST", "/assets/" + id + "/restore", Json{{"version", 3}});
  EXPECT_EQ(restored.body["archived"], false);
  // The very upload refused above now passes with media version 1, since neither the refusal nor
  // the archive and restore moved that counter.
  EXPECT_EQ(put(id, file, 1).status, 200);
  auto now = get("/assets/" + id).body;
  EXPECT_EQ(now["state"], "accessible");
  EXPECT_EQ(now["mediaVersion"], 2);
  // Rename made it 2, archive 3 and restore 4. The refused calls and the upload added nothing.
  EXPECT_EQ(now["version"], 4);
}

TEST_F(Assets, DeletingNeedsTheExactNameAndNoRetainedReferences) {
  auto file = jpeg_file();
  auto made = asset(file, "image/jpeg", "Logo");
  std::string id = made["id"];
  ASSERT_EQ(put(id, file, 1).status, 200);
  auto post = post_using({id});
  // An earlier revision keeps the reference after the current one drops the file.
  Json without = post["currentRevision"]["variants"];
  // Only the media list is emptied; the rest of the variants is sent back as it was. The save
  // makes a second revision, and the first still names the file.
  without["shared"]["media"] = Json::array();
  auto saved =
      act("PUT", "/content/" + post["id"].get<std::string>(),
          Json{{"version", 1}, {"internalTitle", "Launch"}, {"variants", without}, {"mutationId", new_uuid()}});
  ASSERT_EQ(saved.status, 200) << saved.raw;

  // The one reference left comes from revision 1, which is no longer current, and it is still
  // enough to block deletion.
  auto impact = get("/assets/" + id + "/impact").body;
  EXPECT_EQ(impact["references"], 1);
  ASSERT_THAT(impact["usage"]["items"], SizeIs(1));
  EXPECT_EQ(impact["usage"]["items"][0]["current"], false);
  EXPECT_EQ(impact["usage"]["items"][0]["revisionNumber"], 1);
  EXPECT_EQ(impact["blockers"][0]["code"], "asset_referenced");

  // The confirmation is compared with case: "logo" doesn't confirm "Logo". The asset's version is
  // still 1, because neither the upload nor the use in a post moved it.
  EXPECT_EQ(act("DELETE", "/assets/" + id, Json{{"version", 1}, {"name", "logo"}}).status, 422);
  auto blocked = act("DELETE", "/assets/" + id, Json{{"version", 1}, {"name", "Logo"}});
  EXPECT_EQ(blocked.error(), "asset_referenced");
  EXPECT_THAT(stored_files(), SizeIs(1));

  // Deleting the post takes its revisions along, which lifts the last reference. It needs version
  // 2 because the save above raised it from 1.
  ASSERT_EQ(
      act("DELETE", "/content/" + post["id"].get<std::string>(), Json{{"version", 2}, {"internalTitle", "Launch"}})
          .status,
      200);
  auto deleted = act("DELETE", "/assets/" + id, Json{{"version", 1}, {"name", "Logo"}});
  EXPECT_EQ(deleted.status, 200) << deleted.raw;
  // With nothing left to clean up, the stored file must be gone by the time the answer arrives, as
  // checked below.
  EXPECT_EQ(deleted.body["cleanupPending"], false);
  EXPECT_EQ(get("/assets/" + id).status, 404);
  EXPECT_THAT(stored_files(), IsEmpty());
}

TEST_F(Assets, MediaIsPromotedIntoTheLibraryKeepingItsCopy) {
  auto file = png_file();
  std::string id = media(file, "image/png")["id"];
  post_using({id});
  ASSERT_EQ(put(id, file, 1, "publication-file").status, 200);
  // Until it is promoted, media can't be reached as an asset, even with a stored copy.
  EXPECT_EQ(get("/assets/" + id).status, 404);

  auto promoted = act("POST", "/projects/" + project + "/assets/" + id, Json{{"name", " Hero "}});
  ASSERT_EQ(promoted.status, 200) << promoted.raw;
  EXPECT_EQ(promoted.body["name"], "Hero");
  // The state is accessible without another upload: promotion takes over the copy stored for
  // publishing.
  EXPECT_EQ(promoted.body["state"], "accessible");
  EXPECT_EQ(get("/media/" + id).body["inLibrary"], true);
  // Promoting again under the same name succeeds, so a client may repeat the call. A different
  // name is refused and doesn't act as a rename.
  EXPECT_EQ(act("POST", "/projects/" + project + "/assets/" + id, Json{{"name", "Hero"}}).status, 200);
  EXPECT_EQ(act("POST", "/projects/" + project + "/assets/" + id, Json{{"name", "Other"}}).error(), "asset_exists");
  EXPECT_THAT(get("/projects/" + project + "/media/unlisted").body["items"], IsEmpty());

  // In the library the copy is no publishing copy: the release leaves it.
  b.stop();
  // Edited while the service is stopped. A storage time of 0 makes the copy as old as can be, so
  // it can't outlive the restart merely by being recent.
  b.sql("UPDATE media SET stored_at = 0 WHERE id = '" + id + "'");
  b.start();
  EXPECT_EQ(get("/media/" + id).body["state"], "accessible");
  EXPECT_THAT(stored_files(), SizeIs(1));
}

TEST_F(Assets, TheProjectCountsItsAssetsAndItsArchiveFreezesThem) {
  auto made = asset(png_file(), "image/png", "Logo");
  std::string id = made["id"];
  media(jpeg_file(), "image/jpeg");
  auto impact = get("/projects/" + project + "/impact").body;
  // The JPEG registered as plain media isn't counted; only the library asset is.
  for (const auto& r : impact["related"])
    if (r["kind"] == "assets") EXPECT_EQ(r["count"], 1);
  // Version 1 is still current, as the archive call below shows, so what stands in the way here is
  // the asset.
  EXPECT_EQ(act("DELETE", "/projects/" + project, Json{{"version", 1}, {"name", "Acme"}}).error(),
            "project_dependencies");

  ASSERT_EQ(act("POST", "/projects/" + project + "/archive", Json{{"version", 1}}).status, 200);
  // Registering, uploading and renaming are all refused through the project's state, though the
  // asset itself was never archived.
  EXPECT_EQ(register_asset(registration(webp_file(), "image/webp", "New")).error(), "project_archived");
  EXPECT_EQ(put(id, png_file(), 1).error(), "project_archived");
  EXPECT_EQ(act("PUT", "/assets/" + id, Json{{"version", 1}, {"name", "X"}}).error(), "project_archived");
  EXPECT_THAT(stored_files(), IsEmpty());
  EXPECT_EQ(get("/assets/" + id).status, 200);  // still readable
}

TEST_F(Assets, AnotherAccountsAssetIsNotFound) {
  auto made = asset(png_file(), "image/png", "Logo");
  std::string id = made["id"];
  std::string other = b.sign_up("other@example.com")["accessToken"];
  // A foreign asset answers 404, just like one that doesn't exist, so the answer doesn't reveal
  // that the id is in use.
  EXPECT_EQ(get("/assets/" + id, other).status, 404);
  EXPECT_EQ(get("/assets/" + id + "/impact", other).status, 404);
  EXPECT_EQ(get("/projects/" + project + "/assets", other).status, 404);
  EXPECT_EQ(b.call("PUT", "/assets/" + id, Json{{"version", 1}, {"name", "Mine"}}, other).status, 404);
  EXPECT_EQ(b.call("DELETE", "/assets/" + id, Json{{"version", 1}, {"name", "Logo"}}, other).status, 404);
  EXPECT_EQ(b.call("POST", "/assets/" + id + "/archive", Json{{"version", 1}}, other).status, 404);
  // Read again by its owner to show that the refused rename and deletion left the asset as it was.
  EXPECT_EQ(get("/assets/" + id).body["name"], "Logo");
}

}  // namespace
}  // namespace orvanta::backend::test
