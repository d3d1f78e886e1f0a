// Media identities over HTTP against the real service: registration and its retries, uploads
// checked by signature, size and fingerprint, uploads in progress, publishing copies and their
// release, and what another account can reach.
#include <gmock/gmock.h>

#include "media_fixture.h"

namespace orvanta::backend::test {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

// The derived class gives the suite its name, and each test gets a new fixture with its own
// service, account and project. That is why counts of stored files start from zero in every test.
class Media : public MediaFixture {};

// One upload to try. The bytes are registered with their true size and digest, so a refusal can
// only come from their leading bytes disagreeing with the registered type.
struct SignatureCase {
  const char* name;
  std::string bytes;
  const char* registered;  // the type the file was registered as
  long status;
  const char* error;
};

// Each case registers its own asset and uploads to it once. The refused types include near
// relatives of the accepted ones, which share the container format and differ only in the brand or
// DocType inside it.
TEST_F(Media, UploadsAreCheckedBySignatureAgainstTheRegisteredType) {
  std::string text = media_bytes("hello, this is only text\n");
  // The length is passed explicitly because the text holds zero bytes, where a plain C string
  // would end. The literal is split before "ftyp" because f is a hex digit and would be read as
  // part of the \x18 escape.
  std::string heic =
      media_bytes(std::string("\x00\x00\x00\x18"
                              "ftypheic\x00\x00\x00\x00mif1heic",
                              24));
  // An ftyp box like that of an mp4, but its only brand is "qt  ", both as the major brand and in
  // the compatible list, so finding "ftyp" alone must not be enough.
  std::string quicktime =
      media_bytes(std::string("\x00\x00\x00\x14"
                              "ftypqt  \x00\x00\x00\x00qt  ",
                              20));
  // The major brand and the first compatible brand are unknown, and only the last entry, mp42, is
  // accepted. A check that stopped at the first compatible brand would refuse this file.
  std::string mp4_by_compatible =
      media_bytes(std::string("\x00\x00\x00\x18"
                              "ftypXYZ1\x00\x00\x00\x00XYZ2mp42",
                              24));
  // The same EBML start as a webm file, with another DocType. Lengths carry a marker bit, so 0x88
  // means the 8 bytes of "matroska" and 0x8f the 15 bytes of the whole header body (4 + 3 + 8).
  std::string matroska = media_bytes(std::string("\x1a\x45\xdf\xa3\x8f\x42\x86\x81\x01\x42\x82\x88matroska", 20));
  // The DocType is declared 6 bytes long (0x86) and holds "webm" plus two zero bytes. The trailing
  // zeros have to be ignored in the comparison.
  std::string webm_padded =
      media_bytes(std::string("\x1a\x45\xdf\xa3\x8d\x42\x86\x81\x01\x42\x82\x86webm\x00\x00", 18));
  std::vector<SignatureCase> cases = {
      {"jpeg", jpeg_file(), "image/jpeg", 200, ""},
      {"png", png_file(), "image/png", 200, ""},
      {"webp", webp_file(), "image/webp", 200, ""},
      {"mp4 by its major brand", mp4_file(), "video/mp4", 200, ""},
      {"mp4 by a compatible brand", mp4_by_compatible, "video/mp4", 200, ""},
      {"webm", webm_file(), "video/webm", 200, ""},
      {"webm with a padded DocType", webm_padded, "video/webm", 200, ""},
      {"text named as a video", text, "video/mp4", 422, "media_signature_mismatch"},
      {"png registered as jpeg", png_file(), "image/jpeg", 422, "media_signature_mismatch"},
      {"heic is no mp4", heic, "video/mp4", 422, "media_signature_mismatch"},
      {"quicktime is no mp4", quicktime, "video/mp4", 422, "media_signature_mismatch"},
      {"matroska is no webm", matroska, "video/webm", 422, "media_signature_mismatch"},
      {"webp registered as png", webp_file(), "image/png", 422, "media_signature_mismatch"},
  };
  // Uploads accepted so far, which is also how many files the media folder must hold. It reaches 7
  // and stays there through the six refusals.
  std::size_t kept = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = asset(c.bytes, c.registered);
    // A new registration is at version 1, which is what put sends by default. An accepted upload
    // moves the record to 2, a refused one leaves it at 1.
    auto a = put(m["id"], c.bytes);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.error(), c.error);
    auto after = get("/media/" + m["id"].get<std::string>()).body;
    if (c.status == 200) {
      ++kept;
      EXPECT_EQ(after["state"], "accessible");
      EXPECT_EQ(after["version"], 2);
      EXPECT_EQ(get("/media/" + m["id"].get<std::string>() + "/file").raw, c.bytes);
    } else {
      EXPECT_EQ(after["state"], "local_only");
      EXPECT_EQ(after["version"], 1);
    }
    // Checked after each case, so a refused upload that leaves a partial or temporary file behind
    // fails under its own name.
    EXPECT_THAT(stored_files(), SizeIs(kept));
  }
}

TEST_F(Media, UploadsOfAnotherSizeOrFingerprintStoreNothing) {
  auto file = png_file();
  auto m = asset(file, "image/png");
  std::string id = m["id"];
  std::string same_size_other_bytes = file;
  // Flipping one bit of the last byte keeps the size and the signature as registered, so only the
  // digest can tell the difference.
  same_size_other_bytes.back() ^= 1;
  // The registered size is 4096 bytes, so the short and long bodies are 4095 and 4097. All cases
  // go to the same record, each at version 1.
  struct Case {
    const char* name;
    std::string body;
    const char* error;
  } cases[] = {
      {"empty", "", "media_size_mismatch"},
      {"one byte short", file.substr(0, file.size() - 1), "media_size_mismatch"},
      {"one byte more", file + "x", "media_size_mismatch"},
      {"other bytes of the same size", same_size_other_bytes, "media_digest_mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = put(id, c.body);
    EXPECT_EQ(a.status, 422) << a.raw;
    EXPECT_EQ(a.error(), c.error);
    EXPECT_THAT(stored_files(), IsEmpty());
    EXPECT_EQ(get("/media/" + id).body["state"], "local_only");
  }
  // The right bytes still go through at version 1, so the four refusals neither locked the record
  // nor moved its version.
  EXPECT_EQ(put(id, file).status, 200);
}

TEST_F(Media, AFileOf64MiBIsTakenAndOneByteMoreIsRefusedBeforeItsBody) {
  // Only the 16 signature bytes are taken from the small file and the pattern fills the rest, up
  // to exactly 67108864 bytes. The limit is inclusive.
  std::string big = media_bytes(png_file().substr(0, 16), 64u << 20);
  auto m = asset(big, "image/png");
  auto a = put(m["id"], big);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["state"], "accessible");

  // The digest is computed over the longer bytes too, so the size, 67108865, is the only thing
  // wrong with this registration.
  Json over = registration(big + "x", "image/png", "Too big");
  auto refused = register_asset(over);
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body["details"]["issues"][0]["path"], "size");

  // The declared length alone is enough to refuse: the body is never read.
  auto other = asset(png_file(), "image/png", "Other");
  // Nothing but the head is sent, with a Content-Length one byte past the limit. A server that
  // waited for the body would leave answer() to run into its 60 second receive timeout and return
  // 0 instead of 413.
  HalfUpload upload(b.listen_port(), "/media/" + other["id"].get<std::string>() + "/file?version=1",
                    std::string((64u << 20) + 1, 'x'), 0, token);
  EXPECT_EQ(upload.answer(), 413);
  // The one file is the 64 MiB upload from above.
  EXPECT_THAT(stored_files(), SizeIs(1));
  EXPECT_EQ(get("/media/" + other["id"].get<std::string>()).body["state"], "local_only");
}

// The client chooses the id, so it doubles as the key for retries: 201 when the record is made,
// 200 when the same request comes again.
TEST_F(Media, ARegistrationRetriedWithItsIdAnswersTheSameRecord) {
  auto file = jpeg_file();
  Json body = registration(file, "image/jpeg");
  auto first = register_media(body);
  ASSERT_EQ(first.status, 201) << first.raw;
  EXPECT_EQ(first.body["state"], "local_only");
  EXPECT_EQ(first.body["inLibrary"], false);
  // Keys in another order and the digest in capitals are the same registration.
  Json again = Json::parse(body.dump());
  // The digest is compared without regard to case, so a client that writes its hex in capitals
  // still gets its record back.
  again["sha256"] = [&] {
    std::string s = body["sha256"];
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  auto second = register_media(again);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body["id"], first.body["id"]);
  // An equal creation time shows that the first record was returned and not a new one written over
  // it.
  EXPECT_EQ(second.body["createdAt"], first.body["createdAt"]);

  // One field differs under the same id, so answering with the old record would hide that this
  // request was never carried out.
  Json changed = body;
  changed["size"] = file.size() + 1;
  EXPECT_EQ(register_media(changed).error(), "mutation_reused");
  // The same id as an asset is another request.
  Json as_asset = body;
  // The name is what an asset registration has beyond a media one; the id, size and digest stay
  // the same.
  as_asset["name"] = "Logo";
  EXPECT_EQ(register_asset(as_asset).error(), "mutation_reused");
  // Another account can't take the id, nor learn more than that it is taken.
  std::string other = b.sign_up("other@example.com")["accessToken"];
  // The second account registers in a project of its own, so the clash is over the id alone and
  // not over access to the owner's project.
  auto theirs = b.call("POST", "/projects", Json{{"name", "Theirs"}}, other);
  auto taken = b.call("POST", "/projects/" + theirs.body["id"].get<std::string>() + "/media", body, other);
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.error(), "mutation_reused");
  EXPECT_FALSE(taken.raw.find(body["sha256"].get<std::string>()) != std::string::npos);
}

TEST_F(Media, BadRegistrationsAndPathsAreRefusedAndStoreNothing) {
  auto file = png_file();
  // Builds a valid registration with a new id on every call, so each case below has one thing
  // wrong and can't be refused for a reused id.
  auto good = [&] { return registration(file, "image/png"); };
  // Bodies are raw text because some aren't valid requests at all. A wrong shape (type, unknown
  // field, malformed id) answers 400; a well-formed request with a value that isn't accepted
  // answers 422.
  struct Case {
    const char* name;
    std::string body;
    long status;
    const char* error;
  } cases[] = {
      {"not json", "{", 400, "invalid_json"},
      {"a list", "[]", 400, "invalid_request"},
      {"id not a uuid",
       [&] {
         auto r = good();
         r["id"] = "../../etc";
         return r.dump();
       }(),
       400, "invalid_request"},
      {"size as text",
       [&] {
         auto r = good();
         r["size"] = "12";
         return r.dump();
       }(),
       400, "invalid_request"},
      {"unknown field",
       [&] {
         auto r = good();
         r["path"] = "/tmp/x";
         return r.dump();
       }(),
       400, "invalid_request"},
      {"gif",
       [&] {
         auto r = good();
         r["mimeType"] = "image/gif";
         return r.dump();
       }(),
       422, "validation_failed"},
      {"empty file",
       [&] {
         auto r = good();
         r["size"] = 0;
         return r.dump();
       }(),
       422, "validation_failed"},
      {"short digest",
       [&] {
         auto r = good();
         r["sha256"] = "abc";
         return r.dump();
       }(),
       422, "validation_failed"},
      {"blank name",
       [&] {
         auto r = good();
         r["originalName"] = "  ";
         return r.dump();
       }(),
       422, "validation_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = b.call_raw("POST", "/projects/" + project + "/media", c.body, token);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.error(), c.error);
  }
  // A malformed id is a bad request, unlike a well-formed id the account can't reach, which
  // answers 404.
  EXPECT_EQ(get("/media/not-an-id").status, 400);
  EXPECT_EQ(b.call_raw("PUT", "/media/not-an-id/file?version=1", file, token).status, 400);
  // This list shows media registered outside the assets, so an empty one means that none of the
  // refused registrations left a record.
  EXPECT_EQ(get("/projects/" + project + "/media/unlisted").body["items"], Json::array());
  EXPECT_THAT(stored_files(), IsEmpty());
}

TEST_F(Media, UploadsNeedTheCurrentVersion) {
  auto file = webp_file();
  auto m = asset(file, "image/webp");
  std::string id = m["id"];
  // Version 2 is ahead of the record, which is still at 1. Any version but the current one
  // conflicts, and the answer carries the latest record so that the client can go on from it.
  auto stale = put(id, file, 2);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.error(), "version_conflict");
  EXPECT_EQ(stale.body["details"]["latest"]["version"], 1);
  EXPECT_EQ(stale.body["details"]["latest"]["state"], "local_only");
  // Sent with call_raw because put always adds a version to the path.
  auto missing = b.call_raw("PUT", "/media/" + id + "/file", file, token);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body["details"]["issues"][0]["path"], "version");
  EXPECT_THAT(stored_files(), IsEmpty());
  ASSERT_EQ(put(id, file, 1).status, 200);
  // The same bytes again at the old version (an answer that was lost) change nothing.
  auto retried = put(id, file, 1);
  EXPECT_EQ(retried.status, 200);
  // Still 2 and not 3: the retry is recognised by its bytes, although version 1 is out of date by
  // now.
  EXPECT_EQ(retried.body["version"], 2);
  EXPECT_THAT(stored_files(), SizeIs(1));
}

TEST_F(Media, AnUploadInProgressIsNeverOverwritten) {
  auto file = mp4_file();
  auto m = asset(file, "video/mp4");
  std::string id = m["id"];
  std::string path = "/media/" + id + "/file?version=1";
  // Sends 2048 of the 4096 bytes and keeps the connection open, which holds the record in its
  // transferring state for as long as the test needs.
  HalfUpload first(b.listen_port(), path, file, file.size() / 2, token);
  Json seen;
  // Without this wait the second upload could reach the service before the first one has been
  // taken up, and win.
  eventually([&] {
    seen = get("/media/" + id).body;
    return seen["state"] == "transferring";
  });
  ASSERT_EQ(seen["state"], "transferring");
  EXPECT_TRUE(seen["retryAfter"].is_string());

  // The same bytes and the same version as the first upload, so the only ground for refusing is
  // that a transfer is under way.
  auto second = put(id, file);
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.error(), "media_transfer_active");
  EXPECT_EQ(second.body["details"]["retryAfter"], seen["retryAfter"]);
  EXPECT_EQ(second.body["details"]["latest"]["state"], "transferring");

  // Sends the other 2048 bytes. The 200 shows that the refused attempt did not disturb the upload
  // it ran into.
  EXPECT_EQ(first.finish(), 200);
  auto done = get("/media/" + id).body;
  EXPECT_EQ(done["state"], "accessible");
  EXPECT_TRUE(done["retryAfter"].is_null());
  EXPECT_THAT(stored_files(), SizeIs(1));
}

TEST_F(Media, AnUploadCutOffShowsAsFailedAndCanBeSentAgain) {
  auto file = webm_file();
  auto m = asset(file, "video/webm");
  std::string id = m["id"];
  {
    HalfUpload cut(b.listen_port(), "/media/" + id + "/file?version=1", file, 100, token);
    // The upload has to be under way before it is cut. Dropped earlier, the connection could close
    // before the service had marked anything as transferring, and there would be nothing to fail.
    eventually([&] { return get("/media/" + id).body["state"] == "transferring"; });
    cut.drop();
  }
  Json seen;
  // The failure shows only once the service has noticed the closed connection, so it is polled
  // for.
  eventually([&] {
    seen = get("/media/" + id).body;
    return seen["state"] == "failed";
  });
  EXPECT_EQ(seen["state"], "failed");
  EXPECT_TRUE(seen["failure"].is_string());
  EXPECT_THAT(stored_files(), IsEmpty());
  // The version is taken from the failed record rather than assumed to be 1, so the test doesn't
  // depend on how many steps the cut transfer went through.
  auto again = put(id, file, seen["version"]);
  EXPECT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(get("/media/" + id).body["state"], "accessible");
}

TEST_F(Media, AnUploadWithoutTheOwnersSignInDoesNotCountAsOne) {
  auto file = png_file();
  auto m = asset(file, "image/png");
  std::string id = m["id"];
  std::string other = b.sign_up("other@example.com")["accessToken"];
  // Both send 10 bytes of the body and hold back the rest. The first carries another account's
  // token, the second no Authorization header at all.
  HalfUpload foreign(b.listen_port(), "/media/" + id + "/file?version=1", file, 10, other);
  HalfUpload anonymous(b.listen_port(), "/media/" + id + "/file?version=1", file, 10, "");
  // The owner's own upload goes through while theirs are still arriving.
  auto mine = put(id, file);
  // Had either of the two marked the record as transferring, this would be refused with
  // media_transfer_active.
  EXPECT_EQ(mine.status, 200) << mine.raw;
  EXPECT_EQ(foreign.finish(), 404);
  EXPECT_EQ(anonymous.finish(), 401);
  EXPECT_EQ(get("/media/" + id).body["state"], "accessible");
  EXPECT_THAT(stored_files(), SizeIs(1));
}

TEST_F(Media, AnotherAccountsMediaIsNotFound) {
  auto file = jpeg_file();
  auto m = media(file, "image/jpeg");
  std::string id = m["id"];
  // A publishing copy is taken only for media that saved content uses, so the post comes first.
  // The upload then leaves a real file and version 2 for the other account to try for.
  post_using({id});
  ASSERT_EQ(put(id, file, 1, "publication-file").status, 200);
  std::string other = b.sign_up("other@example.com")["accessToken"];
  // The answer is 404 and not a refusal of access, the same status a removed id gives, so it
  // doesn't confirm that the media exists.
  for (const std::string& path : {"/media/" + id, "/media/" + id + "/file", "/media/" + id + "/usage"}) {
    SCOPED_TRACE(path);
    auto a = get(path, other);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.error(), "media_not_found");
  }
  // Version 2 is the current one here and in the DELETE below, so the 404 can't be a version
  // conflict in disguise.
  EXPECT_EQ(put(id, file, 2, "publication-file", other).status, 404);
  EXPECT_EQ(b.call("DELETE", "/media/" + id, Json{{"version", 2}}, other).status, 404);
  EXPECT_EQ(get("/projects/" + project + "/media/unlisted", other).status, 404);
  EXPECT_THAT(stored_files(), SizeIs(1));
  EXPECT_EQ(get("/media/" + id).body["version"], 2);
}

TEST_F(Media, PublishingCopiesAreOnlyForMediaThatSavedContentUses) {
  auto file = png_file();
  auto m = media(file, "image/png");
  std::string id = m["id"];
  // The version is right and the bytes match, so what is missing is a post that uses the media.
  auto refused = put(id, file, 1, "publication-file");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.error(), "media_not_in_content");
  EXPECT_THAT(stored_files(), IsEmpty());
  // The library's own upload is for assets only.
  EXPECT_EQ(put(id, file, 1, "file").error(), "media_not_in_assets");

  post_using({id});
  // The call that was refused above now passes, still at version 1: neither the refusals nor the
  // new reference moved the version.
  auto kept = put(id, file, 1, "publication-file");
  ASSERT_EQ(kept.status, 200) << kept.raw;
  EXPECT_EQ(kept.body["state"], "accessible");
  EXPECT_EQ(get("/media/" + id + "/file").raw, file);
  auto file_answer = get("/media/" + id + "/file");
  EXPECT_EQ(file_answer.header("Content-Type"), "image/png");
  // Tells browsers to keep to the declared type instead of guessing one from the bytes of an
  // uploaded file.
  EXPECT_EQ(file_answer.header("X-Content-Type-Options"), "nosniff");
}

// Four copies, one for each way the rule can go: settled long enough ago, still held, settled too
// recently, and never published. Their ages are written straight into the database, since the test
// can't wait for days.
TEST_F(Media, PublishingCopiesAreReleasedSevenDaysAfterTheirPublicationSettled) {
  auto a_file = png_file(), b_file = jpeg_file(), c_file = webp_file(), d_file = mp4_file();
  std::string settled = media(a_file, "image/png")["id"];
  std::string sending = media(b_file, "image/jpeg")["id"];
  std::string recent = media(c_file, "image/webp")["id"];
  std::string unpublished = media(d_file, "video/mp4")["id"];
  post_using({settled, sending, recent, unpublished});
  ASSERT_EQ(put(settled, a_file, 1, "publication-file").status, 200);
  ASSERT_EQ(put(sending, b_file, 1, "publication-file").status, 200);
  ASSERT_EQ(put(recent, c_file, 1, "publication-file").status, 200);
  ASSERT_EQ(put(unpublished, d_file, 1, "publication-file").status, 200);
  ASSERT_THAT(stored_files(), SizeIs(4));
  // In milliseconds, like the stored times. It is 64 bits wide because 30 days is 2592000000 ms,
  // more than a signed 32-bit number holds.
  constexpr std::int64_t day = 24 * 3600 * 1000;
  auto now = static_cast<std::int64_t>(unix_now_ms());
  auto ago = [&](std::int64_t ms) { return std::to_string(now - ms); };
  // The rows are changed while the service is down, so the release on the next start is the first
  // to see them.
  b.stop();
  // Settled one minute more than seven days ago, just over the line.
  b.sql("UPDATE media SET stored_at = " + ago(30 * day) + ", publication_settled_at = " + ago(7 * day + 60000) +
        " WHERE id = '" + settled + "'");
  // Held by a publication that is still sending: kept whatever its times.
  b.sql("UPDATE media SET stored_at = " + ago(30 * day) +
        ", publication_holds = 1, publication_settled_at = " + ago(30 * day) + " WHERE id = '" + sending + "'");
  // Uploaded 30 days ago but settled only 6 days ago: once there is a settling time, it decides
  // and not the age of the upload.
  b.sql("UPDATE media SET stored_at = " + ago(30 * day) + ", publication_settled_at = " + ago(6 * day) +
        " WHERE id = '" + recent + "'");
  // Never taken by a publication within seven days of its upload.
  b.sql("UPDATE media SET stored_at = " + ago(8 * day) + " WHERE id = '" + unpublished + "'");
  b.start();  // the release runs as the service starts
  for (const auto& id : {settled, unpublished}) {
    auto r = get("/media/" + id).body;
    EXPECT_EQ(r["state"], "local_only") << id;
    // The upload moved the version from 1 to 2 and the release from 2 to 3. The record itself
    // stays and only its file goes.
    EXPECT_EQ(r["version"], 3);
    EXPECT_EQ(get("/media/" + id + "/file").status, 404);
  }
  for (const auto& id : {sending, recent}) EXPECT_EQ(get("/media/" + id).body["state"], "accessible") << id;
  EXPECT_THAT(stored_files(), SizeIs(2));
  // Released, it is uploaded again from the original when it is published.
  EXPECT_EQ(put(settled, a_file, 3, "publication-file").status, 200);
}

TEST_F(Media, UnusedMediaOutsideAssetsCanBeRemoved) {
  auto used_file = png_file(), free_file = jpeg_file();
  std::string used = media(used_file, "image/png")["id"];
  std::string unused = media(free_file, "image/jpeg")["id"];
  auto post = post_using({used});
  ASSERT_EQ(put(used, used_file, 1, "publication-file").status, 200);
  // Registered as an asset and never uploaded. It must stay out of the unlisted media below, which
  // counts two.
  auto lib = asset(webp_file(), "image/webp");

  auto listed = get("/projects/" + project + "/media/unlisted").body["items"];
  ASSERT_THAT(listed, SizeIs(2));
  for (const auto& row : listed) {
    // Rows are told apart by id, so the test doesn't rely on the order of the list.
    bool is_used = row["id"] == used;
    EXPECT_EQ(row["references"], is_used ? 1 : 0);
    EXPECT_EQ(row["posts"], is_used ? 1 : 0);
  }
  auto usage = get("/media/" + used + "/usage").body;
  ASSERT_THAT(usage["items"], SizeIs(1));
  EXPECT_EQ(usage["items"][0]["contentTitle"], "Launch");
  EXPECT_EQ(usage["items"][0]["variantKey"], "shared");
  EXPECT_EQ(usage["items"][0]["current"], true);
  EXPECT_EQ(usage["items"][0]["altText"], "A logo");

  // The upload took this record to version 2, so the version is current and the refusal comes from
  // the post that uses it.
  auto referenced = b.call("DELETE", "/media/" + used, Json{{"version", 2}}, token);
  EXPECT_EQ(referenced.error(), "media_referenced");
  EXPECT_EQ(b.call("DELETE", "/media/" + lib["id"].get<std::string>(), Json{{"version", 1}}, token).error(),
            "media_is_library_asset");
  // This record was never uploaded and is still at version 1, so 2 is refused even though nothing
  // else stands in the way of removing it.
  EXPECT_EQ(b.call("DELETE", "/media/" + unused, Json{{"version", 2}}, token).error(), "version_conflict");
  auto removed = b.call("DELETE", "/media/" + unused, Json{{"version", 1}}, token);
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body["cleanupPending"], false);
  EXPECT_EQ(get("/media/" + unused).status, 404);

  // Deleting the post leaves the file unused; its stored copy goes with it.
  ASSERT_EQ(b.call("DELETE", "/content/" + post["id"].get<std::string>(),
                   Json{{"version", 1}, {"internalTitle", "Launch"}}, token)
                .status,
            200);
  // Version 2 still holds: deleting the post freed the media without changing its record.
  auto gone = b.call("DELETE", "/media/" + used, Json{{"version", 2}}, token);
  EXPECT_EQ(gone.status, 200) << gone.raw;
  // The folder held only this copy, as neither the asset nor the unused media was ever uploaded.
  EXPECT_THAT(stored_files(), IsEmpty());
}

TEST_F(Media, TheMediaFolderIsTheOwnersAlone) {
  auto st = std::filesystem::status(b.data() / "media");
  // The mask keeps just the read, write and execute bits, so the folder must be exactly 0700 while
  // a set-group-id or sticky bit would not matter.
  EXPECT_EQ(st.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace orvanta::backend::test
