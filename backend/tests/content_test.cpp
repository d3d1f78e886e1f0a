// Content over real HTTP: the record and its revisions, field checks, retried saves, version
// checks, the type lock, the list with its filters and cursors, the lifecycle with what blocks
// it, checking a copy, and one account never seeing another's.
#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

#include "content_fixture.h"
#include "publication_rows.h"

namespace orvanta::backend::test {
namespace {

using BackendContent = ContentFixture;

// Exercises the content endpoints through ContentFixture, on a new account and project for each
// test. A record has a version and a current revision, and a save sends back the version it read,
// so the tests pass the newest answer on as the next item and keep an old one where they want a
// conflict. Publication rows and some times are written straight into the database to reach a
// wanted state. Where a table lists steps, later rows rely on what earlier ones left behind.
const std::string kMedia1 = "6f1c2a7e-3b4d-4c5e-8f90-a1b2c3d4e5f6";
const std::string kMedia2 = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Follows one item from its creation to version 8, comparing the record, the revision list and
// single revisions on the way. A second item then checks that list rows agree with the record.
TEST_F(BackendContent, SavesAddRevisionsAndAnEarlierCopyComesBackAsTheNewest) {
  Json variants{
      {"shared", {{"body", "Launch day"}, {"media", {{{"mediaId", kMedia1}, {"altText", "A box"}}}}}},
      {"tiktok", {{"body", "Launch day #tools"}, {"media", Json::array()}, {"linkUrl", " https://a.example "}}}};
  auto a = create(Json{{"internalTitle", "  Launch  "},
                       {"contentType", "post"},
                       {"variants", variants},
                       {"mutationId", new_uuid()},
                       {"labels", {"Series:One", "launch"}}});
  ASSERT_EQ(a.status, 201) << a.raw;
  const Json& c = a.body;
  EXPECT_EQ(c["projectId"], project);
  EXPECT_EQ(c["version"], 1);
  // The name was sent with two spaces on either side and is stored trimmed.
  EXPECT_EQ(c["internalTitle"], "Launch");
  EXPECT_EQ(c["contentType"], "post");
  EXPECT_EQ(c["contentTypeSource"], "chosen");
  // Labels come back in lower case and sorted, so neither the case nor the order in which they
  // were sent is kept.
  EXPECT_EQ(c["labels"], (Json{"launch", "series:one"}));
  // The thumbnail comes from the medium of the shared copy; the tiktok copy has none.
  EXPECT_EQ(c["thumbMediaId"], kMedia1);
  EXPECT_EQ(c["currentRevision"]["number"], 1);
  EXPECT_EQ(c["currentRevisionId"], c["currentRevision"]["id"]);
  EXPECT_EQ(c["currentRevision"]["variants"]["tiktok"]["linkUrl"], "https://a.example");
  // An optional field that wasn't sent is left out of the copy, not stored as null.
  EXPECT_FALSE(c["currentRevision"]["variants"]["shared"].contains("publicTitle"));
  EXPECT_TRUE(c["archivedAt"].is_null());
  EXPECT_TRUE(c["reviews"].empty());
  EXPECT_EQ(c["reviewRecorded"], false);
  std::string path = "/content/" + c["id"].get<std::string>();
  // A read gives exactly what the create answered, which lets other tests compare whole records.
  EXPECT_EQ(get(path).body, c);

  // Seven saves in all; then the copy of version 3 is saved again as version 8.
  Json item = c;
  // The create was version 1, so i from 2 to 7 makes six more. Each save has to start from the
  // last answer, because sending version 1 again would be a conflict. Version 3 gets the name
  // Launch v3, which is looked for below.
  for (int i = 2; i <= 7; ++i) {
    auto s = save(
        item, {{"internalTitle", "Launch v" + std::to_string(i)}, {"variants", shared("Copy " + std::to_string(i))}});
    ASSERT_EQ(s.status, 200) << s.raw;
    item = s.body;
  }
  EXPECT_EQ(item["version"], 7);
  EXPECT_EQ(item["currentRevision"]["number"], 7);
  EXPECT_EQ(item["contentType"], "post") << "a save without a type keeps the chosen one";
  // shared() sends an empty media list, so the thumbnail went away with the medium.
  EXPECT_TRUE(item["thumbMediaId"].is_null());

  std::vector<std::int64_t> numbers;
  std::string third;
  std::string before;
  // Follows nextBefore until it is null: with a limit of 3 the seven revisions come as 7 6 5, then
  // 4 3 2, then 1. The bound of ten pages keeps a cursor that doesn't move on from looping
  // forever.
  for (int pages = 0; pages < 10; ++pages) {
    auto list = get(path + "/revisions?limit=3" + (before.empty() ? "" : "&before=" + before));
    ASSERT_EQ(list.status, 200) << list.raw;
    for (const auto& r : list.body["items"]) {
      numbers.push_back(r["number"]);
      // A single revision is read by its id, not its number, so the id is picked up from the list.
      if (r["number"] == 3) third = r["id"];
      EXPECT_TRUE(r["internalTitle"].is_string());
    }
    if (list.body["nextBefore"].is_null()) break;
    before = list.body["nextBefore"];
  }
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{7, 6, 5, 4, 3, 2, 1}));
  auto v3 = get(path + "/revisions/" + third);
  ASSERT_EQ(v3.status, 200) << v3.raw;
  EXPECT_EQ(v3.body["internalTitle"], "Launch v3");
  // Bringing back an old copy is an ordinary save on the newest record, at version 7. It adds
  // revision 8 with the same variants under a new id, and revision 3 stays where it was.
  auto restored = save(item, {{"internalTitle", v3.body["internalTitle"]}, {"variants", v3.body["variants"]}});
  ASSERT_EQ(restored.status, 200) << restored.raw;
  EXPECT_EQ(restored.body["currentRevision"]["number"], 8);
  EXPECT_EQ(restored.body["currentRevision"]["variants"], v3.body["variants"]);
  EXPECT_NE(restored.body["currentRevisionId"], third);
  EXPECT_EQ(get(path + "/revisions?limit=25").body["items"].size(), 8u);
  // The id is well formed but belongs to no revision, so the answer names the revision as missing
  // and not the request as invalid.
  EXPECT_EQ(get(path + "/revisions/" + new_uuid()).error(), "revision_not_found");

  // A list row carries the same values as the record, whatever characters the name holds.
  Json tricky = make("Tricky \"quoted\" \\ back\nslash\t\x01 \u00e9\U0001F600", {{"labels", {"b", "a:z"}}});
  auto rows = get("/projects/" + project + "/content?search=tricky").body["items"];
  ASSERT_EQ(rows.size(), 1u);
  for (const char* key :
       {"id", "projectId", "version", "contentType", "contentTypeSource", "labels", "currentRevisionId",
        "internalTitle", "thumbMediaId", "reviewRecorded", "archivedAt", "sessionId", "createdAt", "updatedAt"})
    EXPECT_EQ(rows[0][key], tricky[key]) << key;
  EXPECT_EQ(rows[0]["currentRevision"]["number"], 1);
  EXPECT_EQ(rows[0]["currentRevision"]["internalTitle"], tricky["internalTitle"]);
}

// Merges one change at a time into a valid draft, so a refusal can be laid to that change. In the
// table, 422 goes with names, copies and links that have the right shape but break a limit, and
// 400 with wrong types, unknown fields and bad ids or labels.
TEST_F(BackendContent, FieldChecksNameTheFieldAndStoreNothing) {
  // Puts a shared copy into a variants object; more adds further copies beside it, known or
  // unknown.
  auto v = [](Json shared_copy, Json more = Json::object()) {
    Json vs{{"shared", std::move(shared_copy)}};
    vs.update(more);
    return vs;
  };
  auto copy = [](Json fields) {
    Json c{{"body", "x"}, {"media", Json::array()}};
    // An empty pair of braces arrives here as a null Json, not as an empty object, and update
    // throws when given anything but an object. The check lets copy({}) mean the plain valid copy.
    if (fields.is_object()) c.update(fields);
    return c;
  };
  // Makes n media with fresh ids, each with a description of alt characters.
  auto media = [](int n, std::size_t alt = 0) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back({{"mediaId", new_uuid()}, {"altText", std::string(alt, 'a')}});
    return list;
  };
  // A null path marks a body that is expected to be stored, so no issue is looked for.
  struct Case {
    const char* what;
    Json changes;  // merged into a valid body
    long status;
    const char* path;
  };
  // Limits are tried on both sides: 120 and 121 characters for a name, 10,000 and 10,001 for a
  // caption, 300 and 301 for a title, 1,000 and 1,001 for a description, ten and eleven media.
  // version is an unknown field here because a create doesn't take one.
  const Case cases[] = {
      {"name of 120", {{"internalTitle", std::string(120, 'n')}}, 201, nullptr},
      {"name of 121", {{"internalTitle", std::string(121, 'n')}}, 422, "internalTitle"},
      {"blank name", {{"internalTitle", "   "}}, 422, "internalTitle"},
      {"caption of 10,000", {{"variants", v(copy({{"body", std::string(10000, 'c')}}))}}, 201, nullptr},
      {"caption of 10,001", {{"variants", v(copy({{"body", std::string(10001, 'c')}}))}}, 422, "variants.shared.body"},
      {"blank caption, no media", {{"variants", v(copy({{"body", " \n "}}))}}, 422, "variants.shared.body"},
      {"blank caption with media", {{"variants", v(copy({{"body", ""}, {"media", media(1)}}))}}, 201, nullptr},
      {"limits on a channel copy",
       {{"variants", v(copy({}), {{"threads", copy({{"publicTitle", std::string(301, 't')}})}})}},
       422,
       "variants.threads.publicTitle"},
      {"title of 300", {{"variants", v(copy({{"publicTitle", std::string(300, 't')}}))}}, 201, nullptr},
      {"link of another scheme",
       {{"variants", v(copy({{"linkUrl", "ftp://a.example"}}))}},
       422,
       "variants.shared.linkUrl"},
      {"link without scheme", {{"variants", v(copy({{"linkUrl", "a.example"}}))}}, 422, "variants.shared.linkUrl"},
      {"ten media", {{"variants", v(copy({{"media", media(10, 1000)}}))}}, 201, nullptr},
      {"eleven media", {{"variants", v(copy({{"media", media(11)}}))}}, 422, "variants.shared.media"},
      {"description of 1,001", {{"variants", v(copy({{"media", media(1, 1001)}}))}}, 422, "variants.shared.media"},
      {"no shared copy", {{"variants", {{"tiktok", copy({})}}}}, 400, "variants.shared"},
      {"unknown copy", {{"variants", v(copy({}), {{"x", copy({})}})}}, 400, "variants.x"},
      {"copy not an object", {{"variants", v("text")}}, 400, "variants.shared"},
      {"body not text", {{"variants", v(copy({{"body", 5}}))}}, 400, "variants.shared.body"},
      {"medium id not a uuid",
       {{"variants", v(copy({{"media", {{{"mediaId", "../etc"}}}}}))}},
       400,
       "variants.shared.media.0.mediaId"},
      {"unknown field of a copy", {{"variants", v(copy({{"colour", "red"}}))}}, 400, "variants.shared.colour"},
      {"variants not an object", {{"variants", Json::array()}}, 400, "variants"},
      {"unknown type", {{"contentType", "reel"}}, 400, "contentType"},
      {"mutation id not a uuid", {{"mutationId", "retry-1"}}, 400, "mutationId"},
      {"unknown field", {{"version", 1}}, 400, "version"},
      {"labels not a list", {{"labels", "launch"}}, 400, "labels"},
      {"a label with a space", {{"labels", {"ok", "two words"}}}, 400, "labels.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new draft for each case brings a new mutationId. With a shared one, the cases after the
    // first stored body would be refused as reused.
    Json body = draft("Post");
    body.update(c.changes);
    auto a = create(body);
    // The raw answer is cut to 300 characters because it may repeat a caption of 10,000.
    EXPECT_EQ(a.status, c.status) << a.raw.substr(0, 300);
    if (c.path) {
      ASSERT_TRUE(a.body["details"]["issues"].is_array()) << a.raw.substr(0, 300);
      EXPECT_EQ(a.body["details"]["issues"][0]["path"], c.path) << a.raw.substr(0, 300);
    }
  }
  // Merging can add or replace a key but not take one away, so the missing field is tried outside
  // the table.
  Json missing = draft("Post");
  missing.erase("mutationId");
  EXPECT_EQ(create(missing).body["details"]["issues"][0]["path"], "mutationId");
  // Counts the cases expected to be stored, five in this table. One refused body that was stored
  // after all would make the list longer than that.
  std::size_t made = 0;
  for (const auto& c : cases) made += c.status == 201 ? 1 : 0;
  EXPECT_EQ(get("/projects/" + project + "/content?status=all&limit=100").body["items"].size(), made);
}

// Sends broken bodies and ids that carry marker texts, then looks for those markers in the
// server's log.
TEST_F(BackendContent, BadBodiesAndIdsAreRefusedClearlyAndNeverLogged) {
  std::string list = "/projects/" + project + "/content";
  struct Case {
    const char* what;
    std::string method, path, body;
    long status;
    const char* error;
  };
  // 1 << 20 is 1,048,576 characters, and the JSON around them takes the body just past one
  // mebibyte.
  const std::string big = "{\"internalTitle\":\"" + std::string(1 << 20, 'x') + "\"}";
  // The shape of an id is checked before it is looked up: a malformed one answers 400, and a
  // well-formed one that nobody has answers 404. Duplicate keys count as broken JSON, so neither
  // of the two values is silently picked.
  const Case cases[] = {
      {"not JSON", "POST", list, "{\"internalTitle\": secret-body-marker", 400, "invalid_json"},
      {"an array", "POST", list, "[\"secret-body-marker\"]", 400, "invalid_request"},
      {"a string", "POST", list, "\"secret-body-marker\"", 400, "invalid_request"},
      {"empty", "POST", list, "", 400, "invalid_request"},
      {"duplicate keys", "POST", list, "{\"internalTitle\":\"a\",\"internalTitle\":\"b\"}", 400, "invalid_json"},
      {"too large", "POST", list, big, 413, "body_too_large"},
      {"content id not a uuid", "GET", "/content/secret-path-marker", "", 400, "invalid_request"},
      {"content id with a quote", "PUT", "/content/1'%20OR%201=1", "{}", 400, "invalid_request"},
      {"revision id not a uuid", "GET", "/content/" + new_uuid() + "/revisions/7", "", 400, "invalid_request"},
      {"project id not an id", "GET", "/projects/x'--/content", "", 400, "invalid_request"},
      {"variant not known", "GET", "/content/" + new_uuid() + "/revisions/" + new_uuid() + "/variants/x/readiness", "",
       400, "invalid_request"},
      {"unknown content", "GET", "/content/" + new_uuid(), "", 404, "content_not_found"},
      {"unknown project", "GET", "/projects/" + std::string(32, 'a') + "/content", "", 404, "project_not_found"},
      {"wrong method", "PATCH", "/content/" + new_uuid(), "{}", 405, "method_not_allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Sends the text exactly as written. A Json value couldn't hold the unfinished object or the
    // doubled key.
    auto a = b.call_raw(c.method, c.path, c.body, token, {{"Content-Type", "application/json"}});
    EXPECT_EQ(a.status, c.status) << a.raw.substr(0, 300);
    EXPECT_EQ(a.error(), c.error);
    EXPECT_TRUE(a.body["message"].is_string());
  }
  // The marker goes into a body that is accepted as well, so the log is checked after a successful
  // save and not just after refusals.
  auto saved = create(draft("Kept", "secret-body-marker"));
  ASSERT_EQ(saved.status, 201);
  // The one item is the save just above; none of the refused bodies left anything behind.
  EXPECT_EQ(get(list + "?status=all").body["items"].size(), 1u);
  EXPECT_EQ(get("/health").status, 200);
  std::string log = b.log();
  // Shows first that requests do reach the log. Without this, an empty log would pass the two
  // checks that follow.
  EXPECT_THAT(log, ::testing::HasSubstr("POST /projects/" + project + "/content 201"));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("secret-body-marker")));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(token)));
}

TEST_F(BackendContent, ARetriedSaveAnswersTheFirstAnswerAndAnotherBodyIsRefused) {
  Json body = draft("Once");
  auto first = create(body);
  ASSERT_EQ(first.status, 201) << first.raw;
  // The same body, its keys in another order.
  std::string reordered = "{\"mutationId\":\"" + body["mutationId"].get<std::string>() +
                          "\",\"variants\":" + body["variants"].dump() + ",\"internalTitle\":\"Once\"}";
  // Written out as text so that the keys go out in this order. The whole first answer comes back,
  // its 201 included, so a retry is matched by what the body says and not by its bytes.
  auto again = b.call_raw("POST", "/projects/" + project + "/content", reordered, token);
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.body, first.body);
  Json other = body;
  other["internalTitle"] = "Twice";
  // The same id with another name is refused. Answering with the first record would hide that the
  // new name wasn't stored.
  auto reused = create(other);
  EXPECT_EQ(reused.status, 409);
  EXPECT_EQ(reused.error(), "mutation_reused");
  EXPECT_EQ(get("/projects/" + project + "/content").body["items"].size(), 1u);

  // An update retried after it went through answers the same revision, without a second one.
  Json put{{"version", 1}, {"internalTitle", "Once more"}, {"variants", shared("New")}, {"mutationId", new_uuid()}};
  std::string path = "/content/" + first.body["id"].get<std::string>();
  auto saved = b.call("PUT", path, put, token);
  ASSERT_EQ(saved.status, 200) << saved.raw;
  // The answer is kept with the data, so a retry after a restart is still recognised.
  b.stop();
  b.start();
  // The item is at version 2 by now while put still says 1. The retry therefore has to be
  // recognised before the version is checked, or it would answer a conflict.
  auto retried = b.call("PUT", path, put, token);
  EXPECT_EQ(retried.status, 200);
  EXPECT_EQ(retried.body, saved.body);
  EXPECT_EQ(get(path).body["version"], 2);
  // One revision from the create and one from the update; the retry added none.
  EXPECT_EQ(get(path + "/revisions").body["items"].size(), 2u);
  // The create's id used for an update is another request.
  Json reuse_create = put;
  // Sets the version to the current one, so the refusal can come from the reused id alone.
  reuse_create["version"] = 2;
  reuse_create["mutationId"] = body["mutationId"];
  EXPECT_EQ(b.call("PUT", path, reuse_create, token).error(), "mutation_reused");
  // Ids are kept per account: another account may use the same one.
  std::string other_token = b.sign_up("other@example.com")["accessToken"];
  auto theirs = b.call("POST", "/projects", Json{{"name", "Theirs"}}, other_token);
  // Sends the very body of the first create, mutationId included, to the other account's project.
  auto made = b.call("POST", "/projects/" + theirs.body["id"].get<std::string>() + "/content", body, other_token);
  EXPECT_EQ(made.status, 201) << made.raw;
  EXPECT_NE(made.body["id"], first.body["id"]);
}

// Eight threads each send the same create and a label of their own. The creates share one
// mutationId and have to end in one item, while the label changes all have to survive.
TEST_F(BackendContent, RetriesAndLabelChangesSentAtOnceSaveEachOnce) {
  Json body = draft("Sent from many");
  Json item = make("Labelled");
  std::string labels = "/content/" + item["id"].get<std::string>() + "/labels";
  constexpr int kAtOnce = 8;
  // Sized before the threads start, and each thread writes just the slot of its own index, so no
  // lock is needed. Appending from the threads would be a data race.
  std::vector<Answer> creates(kAtOnce), adds(kAtOnce);
  std::vector<std::thread> threads;
  // The lambda takes i by value, because the loop goes on changing it while the threads run.
  for (int i = 0; i < kAtOnce; ++i)
    threads.emplace_back([&, i] {
      creates[static_cast<std::size_t>(i)] = create(body);
      adds[static_cast<std::size_t>(i)] = b.call("POST", labels, Json{{"add", {"label-" + std::to_string(i)}}}, token);
    });
  // The answers may be read once the threads have been joined, not before.
  for (auto& t : threads) t.join();
  // The retries answer 201 like the first create, so it is the equal ids that show a single item
  // was made.
  for (const auto& a : creates) {
    EXPECT_EQ(a.status, 201) << a.raw;
    EXPECT_EQ(a.body["id"], creates[0].body["id"]);
  }
  for (const auto& a : adds) EXPECT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(get("/projects/" + project + "/content?search=sent").body["items"].size(), 1u);
  // Eight labels mean that no change overwrote another. The label calls send no version, so none
  // of them could be turned away as stale.
  EXPECT_EQ(get("/content/" + item["id"].get<std::string>()).body["labels"].size(), std::size_t{kAtOnce});
}

// Keeps one item at version 2 and sends each kind of change as if version 1 were still current.
TEST_F(BackendContent, StaleVersionsAreRefusedWithTheLatestRecord) {
  Json item = make("Post");
  std::string path = "/content/" + item["id"].get<std::string>();
  auto saved = save(item, {{"internalTitle", "Newer"}});
  ASSERT_EQ(saved.status, 200);
  struct Case {
    const char* what;
    std::string method, path;
    Json body;
  };
  // The delete gives the current name, Newer, so nothing but its version is out of date.
  const Case cases[] = {
      {"save", "PUT", path,
       Json{{"version", 1}, {"internalTitle", "Mine"}, {"variants", shared("x")}, {"mutationId", new_uuid()}}},
      {"archive", "POST", path + "/archive", Json{{"version", 1}}},
      {"delete", "DELETE", path, Json{{"version", 1}, {"internalTitle", "Newer"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = b.call(c.method, c.path, c.body, token);
    EXPECT_EQ(a.status, 409) << a.raw;
    EXPECT_EQ(a.error(), "version_conflict");
    // The conflict carries the whole current record, so a client can show it without reading
    // again.
    EXPECT_EQ(a.body["details"]["latest"], saved.body);
  }
  EXPECT_EQ(get(path).body, saved.body);
  // Text, a fraction, zero and null are refused as malformed before any comparison. The text 2
  // matches the current version in all but type, so no conversion takes place.
  for (const Json& version : {Json("2"), Json(2.5), Json(0), Json(nullptr)}) {
    auto a = save(saved.body, {{"version", version}});
    EXPECT_EQ(a.status, 400) << a.raw;
    EXPECT_EQ(a.body["details"]["issues"][0]["path"], "version");
  }
}

// Starts without a type, chooses one, then adds a published row and tries to change the type
// again.
TEST_F(BackendContent, TheTypeIsChosenOrInferredAndLockedOncePublished) {
  Json inferred = make("Inferred");
  EXPECT_TRUE(inferred["contentType"].is_null());
  EXPECT_EQ(inferred["contentTypeSource"], "inferred");
  auto chosen = save(inferred, {{"contentType", "video"}});
  ASSERT_EQ(chosen.status, 200);
  EXPECT_EQ(chosen.body["contentType"], "video");
  EXPECT_EQ(chosen.body["contentTypeSource"], "chosen");
  EXPECT_EQ(chosen.body["currentRevision"]["contentType"], "video");

  std::string id = chosen.body["id"];
  // Writes the publication with one published target straight into the database. From here on the
  // item's type can't change.
  insert_publication(b, project, id, chosen.body["currentRevisionId"], {{"published"}});
  auto locked = save(chosen.body, {{"contentType", "post"}});
  EXPECT_EQ(locked.status, 409);
  EXPECT_EQ(locked.error(), "content_type_locked");
  EXPECT_EQ(locked.body["details"]["latest"]["contentType"], "video");
  EXPECT_EQ(locked.body["details"]["latest"]["contentTypeSource"], "chosen");
  // A finished publication counts as history, not as an active job.
  EXPECT_EQ(get("/content/" + id + "/impact").body["publicationImpact"]["historyJobs"], 1);
  // The copy can still change, with the same type or none given.
  EXPECT_EQ(save(chosen.body, {{"contentType", "video"}, {"internalTitle", "Same type"}}).status, 200);
  // Reads the record again because the save just above moved its version on. Leaving the type out
  // keeps video.
  EXPECT_EQ(save(get("/content/" + id).body, {{"internalTitle", "No type"}}).body["contentType"], "video");
}

// Makes seven posts with overlapping names and labels, gives them fixed times, then compares whole
// walks through the list with the expected titles.
TEST_F(BackendContent, TheListFiltersByStatusSearchAndEveryLabelAndWalksPages) {
  struct Post {
    const char* title;
    std::vector<std::string> labels;
  };
  const Post posts[] = {
      {"Alpha one", {"launch", "series:a"}},   {"alpha two", {"launch"}}, {"Beta", {"series:a"}}, {"Gamma", {}},
      {"Alpine", {"launch", "series:a", "x"}}, {"Delta", {"launch"}},     {"Epsilon", {}}};
  std::map<std::string, std::string> ids;
  // The times run from 1000 for Alpha one to 7000 for Epsilon.
  int order = 0;
  for (const auto& p : posts) {
    ids[p.title] = make(p.title, {{"labels", p.labels}})["id"];
    // Distinct times, in the order made, so the expected order does not hang on the clock.
    b.sql("UPDATE content SET updated_at = " + std::to_string(1000 * ++order) + " WHERE id = '" + ids[p.title] + "'");
  }
  // Saving moves an item to the front; archiving hides it from the active list.
  Json delta = get("/content/" + ids["Delta"]).body;
  // The name stays the same, yet the save still counts and sets a current time, later than the
  // fixed ones.
  ASSERT_EQ(save(delta, {{"internalTitle", "Delta"}}).status, 200);
  Json gamma = get("/content/" + ids["Gamma"]).body;
  ASSERT_EQ(b.call("POST", "/content/" + ids["Gamma"] + "/archive", Json{{"version", gamma["version"]}}, token).status,
            200);

  // Collects the titles of all pages by following nextCursor, for twenty pages at most so that a
  // stuck cursor can't loop forever. It uses EXPECT because ASSERT needs a function that returns
  // nothing.
  auto titles = [&](const std::string& query) {
    std::vector<std::string> out;
    std::string cursor;
    for (int pages = 0; pages < 20; ++pages) {
      auto a = get("/projects/" + project + "/content?" + query + (cursor.empty() ? "" : "&cursor=" + cursor));
      EXPECT_EQ(a.status, 200) << a.raw;
      for (const auto& c : a.body["items"]) out.push_back(c["internalTitle"]);
      if (a.body["nextCursor"].is_null()) break;
      cursor = a.body["nextCursor"];
    }
    return out;
  };
  using V = std::vector<std::string>;
  // Newest first: Delta leads through its save, then Epsilon at 7000, Alpine at 5000, Beta at
  // 3000, alpha two at 2000 and Alpha one at 1000. Gamma is archived and missing. With a limit of
  // 2 this crosses two page borders, so a cursor that skipped or repeated a row would show.
  EXPECT_EQ(titles("status=active&limit=2"), (V{"Delta", "Epsilon", "Alpine", "Beta", "alpha two", "Alpha one"}));
  EXPECT_EQ(titles("status=archived"), V{"Gamma"});
  // Gamma was archived after Delta was saved, so archiving moves an item to the front as well.
  EXPECT_EQ(titles("status=all&limit=1"), (V{"Gamma", "Delta", "Epsilon", "Alpine", "Beta", "alpha two", "Alpha one"}));
  // For the filters just the matching titles count, not their order.
  auto set_of = [&](const std::string& q) {
    auto t = titles(q);
    return std::set<std::string>(t.begin(), t.end());
  };
  using S = std::set<std::string>;
  // The search text is trimmed and its case ignored: a space and ALP find Alpha one, alpha two and
  // Alpine. The limit of 1 checks that the filter holds from page to page.
  EXPECT_EQ(set_of("search=%20ALP&limit=1"), (S{"Alpha one", "alpha two", "Alpine"}));
  EXPECT_EQ(set_of("search=alpha%20t"), (S{"alpha two"}));
  EXPECT_EQ(set_of("label=launch"), (S{"Alpha one", "alpha two", "Alpine", "Delta"}));
  // An item needs every label asked for. Beta has just series:a and Delta just launch, so Alpha
  // one and Alpine are left; the label in capitals is matched in lower case.
  EXPECT_EQ(set_of("label=launch&label=SERIES:A&limit=1"), (S{"Alpha one", "Alpine"}));
  EXPECT_EQ(set_of("label=series:a&label=launch&label=x"), (S{"Alpine"}));
  // A label given twice counts once. If the matches were compared with a count of two, nothing
  // would be found.
  EXPECT_EQ(set_of("label=launch&label=launch&search=alpha"), (S{"Alpha one", "alpha two"}));
  EXPECT_EQ(set_of("label=nothing"), S{});
  // Alpha one and Alpine have both labels but no b in their names, and Beta has the b but not
  // launch, so the filters together leave nothing.
  EXPECT_EQ(set_of("status=all&label=launch&label=series:a&search=b"), S{});

  auto row = get("/projects/" + project + "/content?search=Alpine").body["items"][0];
  EXPECT_EQ(row["labels"], (Json{"launch", "series:a", "x"}));
  EXPECT_EQ(row["currentRevision"]["number"], 1);
  EXPECT_EQ(row["reviewRecorded"], false);

  struct Bad {
    const char* query;
    const char* path;
  };
  // Labels may be repeated in the query, so the issue names the position as well: label.0 is the
  // first one given.
  for (const auto& c : {Bad{"status=deleted", "status"}, Bad{"limit=0", "limit"}, Bad{"limit=101", "limit"},
                        Bad{"cursor=%21%21", "cursor"}, Bad{"cursor=WyJhIiwiYiJd", "cursor"},
                        Bad{"label=two%20words", "label.0"}, Bad{"label=a:b:c", "label.0"}}) {
    SCOPED_TRACE(c.query);
    auto a = get("/projects/" + project + "/content?" + c.query);
    EXPECT_EQ(a.status, 400) << a.raw;
    EXPECT_EQ(a.body["details"]["issues"][0]["path"], c.path);
  }
}

// Takes one item through being published, archived, restored and deleted, with the refusals that
// belong to each state.
TEST_F(BackendContent, ArchiveRestoreAndDeleteFollowTheImpact) {
  Json item = make("Launch");
  std::string id = item["id"];
  std::string path = "/content/" + id;
  // Asks again on each call, since the counts change as the test goes on.
  auto project_impact = [&] { return get("/projects/" + project + "/impact").body; };
  EXPECT_EQ(project_impact()["related"][0], (Json{{"kind", "content"}, {"count", 1}}));
  auto refused = b.call("DELETE", "/projects/" + project, Json{{"version", 1}, {"name", "Acme"}}, token);
  EXPECT_EQ(refused.error(), "project_dependencies") << "a project with content can't be deleted";

  std::vector<std::string> jobs;
  for (int i = 0; i < 2; ++i)
    jobs.push_back(insert_publication(b, project, id, item["currentRevisionId"], {{"sending"}}));
  // One request beside two jobs keeps the two counts apart, so mixing them up would show in the
  // impact.
  b.sql("UPDATE content SET publication_requests = 1 WHERE id = '" + id + "'");
  auto impact = get(path + "/impact");
  ASSERT_EQ(impact.status, 200);
  EXPECT_EQ(impact.body["content"]["currentRevision"]["internalTitle"], "Launch");
  EXPECT_EQ(impact.body["publicationImpact"],
            (Json{{"activeJobs", 2}, {"historyJobs", 0}, {"publicationRequests", 1}}));
  // Two active jobs make one blocker, not one each.
  ASSERT_EQ(impact.body["blockers"].size(), 1u);
  EXPECT_EQ(impact.body["blockers"][0]["code"], "content_publishing_active");
  EXPECT_EQ(project_impact()["publicationImpact"]["activeJobs"], 2);

  // before runs just ahead of the step's call and prepares the state for it. An empty error stands
  // for a step that succeeds.
  struct Step {
    const char* what;
    std::string method, path;
    Json body;
    long status;
    const char* error;
    std::function<void()> before = nullptr;
  };
  // The rows run in order on the same item. A refused step leaves the version alone, archive takes
  // it from 1 to 2 and restore from 2 to 3, which is the version the delete sends. Adding or
  // moving a successful step shifts the versions in the rows after it.
  const Step steps[] = {
      {"archive while publishing", "POST", path + "/archive", {{"version", 1}}, 409, "content_dependencies"},
      {"delete while publishing",
       "DELETE",
       path,
       {{"version", 1}, {"internalTitle", "Launch"}},
       409,
       "content_dependencies"},
      {"restore an active one",
       "POST",
       path + "/restore",
       {{"version", 1}},
       409,
       "content_already_active",
       [&] {
         // Ends both jobs so that the archive in the next step isn't blocked. This step itself is
         // refused because the item was never archived.
         for (const auto& job : jobs) set_targets(b, job, "cancelled");
       }},
      {"archive", "POST", path + "/archive", {{"version", 1}}, 200, ""},
      {"archive again", "POST", path + "/archive", {{"version", 2}}, 409, "content_already_archived"},
      {"save archived",
       "PUT",
       path,
       {{"version", 2}, {"internalTitle", "x"}, {"variants", shared("x")}, {"mutationId", new_uuid()}},
       409,
       "content_archived"},
      {"labels of archived", "POST", path + "/labels", {{"add", {"x"}}}, 409, "content_archived"},
      {"restore in an archived project",
       "POST",
       path + "/restore",
       {{"version", 2}},
       409,
       "project_archived",
       [&] {
         // Archiving takes the project from version 1 to 2. The item can't come back while its
         // project is archived.
         b.call("POST", "/projects/" + project + "/archive", Json{{"version", 1}}, token);
       }},
      {"restore",
       "POST",
       path + "/restore",
       {{"version", 2}},
       200,
       "",
       [&] {
         // Brings the project back first, or the item's restore would be refused as before. The
         // project is then at version 3, which its delete at the end has to send.
         b.call("POST", "/projects/" + project + "/restore", Json{{"version", 2}}, token);
       }},
      {"delete, other case", "DELETE", path, {{"version", 3}, {"internalTitle", "launch"}}, 422, "validation_failed"},
      {"delete, no name", "DELETE", path, {{"version", 3}}, 400, "invalid_request"},
      {"delete", "DELETE", path, {{"version", 3}, {"internalTitle", "Launch"}}, 200, ""},
      {"read deleted", "GET", path, nullptr, 404, "content_not_found"},
      {"delete again", "DELETE", path, {{"version", 3}, {"internalTitle", "Launch"}}, 404, "content_not_found"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.before) s.before();
    // A null body, as in the step that reads the deleted item, means that no body is sent.
    auto a = b.call(s.method, s.path, s.body.is_null() ? std::nullopt : std::optional<Json>(s.body), token);
    EXPECT_EQ(a.status, s.status) << a.raw;
    EXPECT_EQ(a.error(), s.error);
    // error is a const char*, so one side is made a std::string to compare text and not addresses.
    if (s.error == std::string("content_dependencies")) {
      EXPECT_EQ(a.body["details"]["blockers"].size(), 1u);
    }
    if (s.status == 200 && s.method == "POST") {
      // One comparison covers both ways: archivedAt has to be null after a restore and set after
      // an archive.
      EXPECT_EQ(a.body["archivedAt"].is_null(), s.path.ends_with("restore"));
    }
  }
  EXPECT_EQ(project_impact()["related"][0]["count"], 0);
  EXPECT_EQ(get(path + "/revisions").status, 404);
  // The same delete was refused as long as the project had content; now the count is zero and it
  // goes through.
  EXPECT_EQ(b.call("DELETE", "/projects/" + project, Json{{"version", 3}, {"name", "Acme"}}, token).status, 200);
}

// Reads a copy's readiness, sends the check with the version and token from that answer, and then
// changes the item to see when an earlier reading stops being accepted.
TEST_F(BackendContent, ACheckNeedsTheCopyAsReadAndIsRecordedOnce) {
  Json item = make("Post", {{"variants",
                             {{"shared", {{"body", "Hi"}, {"media", Json::array()}}},
                              {"threads", {{"body", "Hi threads"}, {"media", Json::array()}}}}}});
  std::string id = item["id"];
  std::string rev = item["currentRevisionId"];
  // Both the readiness and the review path start from here, so a revision and a copy are named the
  // same way for each.
  auto base = [&](const std::string& r, const std::string& key) {
    return "/content/" + id + "/revisions/" + r + "/variants/" + key;
  };
  auto ready = get(base(rev, "threads") + "/readiness");
  ASSERT_EQ(ready.status, 200) << ready.raw;
  EXPECT_EQ(ready.body["ready"], true);
  EXPECT_EQ(ready.body["version"], 1);
  EXPECT_EQ(ready.body["internalTitle"], "Post");
  EXPECT_EQ(ready.body["copy"]["body"], "Hi threads");
  EXPECT_TRUE(ready.body["blockers"].empty());
  EXPECT_TRUE(ready.body["review"].is_null());
  std::string token1 = ready.body["dependencyToken"];
  EXPECT_EQ(get(base(rev, "threads") + "/readiness").body["dependencyToken"], token1) << "stable while nothing changes";
  // The shared copy of the same revision has a token of its own, so a reading of one copy can't be
  // used to check another.
  EXPECT_NE(get(base(rev, "shared") + "/readiness").body["dependencyToken"], token1);
  // tiktok is a known key, but this item has just a shared and a threads copy. That differs from
  // the unknown key x, which is refused as an invalid request.
  EXPECT_EQ(get(base(rev, "tiktok") + "/readiness").error(), "variant_not_found");

  auto send = [&](const std::string& r, const std::string& key, Json body) {
    return b.call("POST", base(r, key) + "/review", body, token);
  };
  struct Bad {
    const char* what;
    Json body;
    const char* path;
  };
  // Each body has one thing wrong or missing and is otherwise acceptable, so the path has to name
  // that one field.
  for (const auto& c :
       {Bad{"not acknowledged", {{"version", 1}, {"dependencyToken", token1}, {"acknowledged", false}}, "acknowledged"},
        Bad{"no token", {{"version", 1}, {"acknowledged", true}}, "dependencyToken"},
        Bad{"no version", {{"dependencyToken", token1}, {"acknowledged", true}}, "version"}}) {
    SCOPED_TRACE(c.what);
    auto a = send(rev, "threads", c.body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["details"]["issues"][0]["path"], c.path);
  }
  // The version is current here, so the token alone causes the refusal.
  EXPECT_EQ(send(rev, "threads", {{"version", 1}, {"dependencyToken", "forged"}, {"acknowledged", true}}).error(),
            "review_dependencies_changed");

  Json good{{"version", 1}, {"dependencyToken", token1}, {"acknowledged", true}};
  auto reviewed = send(rev, "threads", good);
  ASSERT_EQ(reviewed.status, 201) << reviewed.raw;
  EXPECT_EQ(reviewed.body["variantKey"], "threads");
  EXPECT_EQ(reviewed.body["revisionId"], rev);
  EXPECT_TRUE(reviewed.body["reviewedAt"].is_string());
  // A repeated check answers 200 instead of 201 with the same record, so sending it twice is
  // harmless and reviewedAt doesn't move.
  auto twice = send(rev, "threads", good);
  EXPECT_EQ(twice.status, 200);
  EXPECT_EQ(twice.body, reviewed.body);
  EXPECT_EQ(get(base(rev, "threads") + "/readiness").body["review"], reviewed.body);
  Json now = get("/content/" + id).body;
  ASSERT_EQ(now["reviews"].size(), 1u);
  EXPECT_EQ(now["reviews"][0]["variantKey"], "threads");
  EXPECT_EQ(now["reviewRecorded"], true);
  EXPECT_EQ(now["version"], 1) << "a check is not a save";
  EXPECT_EQ(get("/projects/" + project + "/content").body["items"][0]["reviewRecorded"], true);

  // A readiness read before a save no longer vouches for the copy.
  auto shared_ready = get(base(rev, "shared") + "/readiness").body;
  // The save changes just the internal name, but it makes a new revision and takes the version
  // from 1 to 2.
  ASSERT_EQ(save(now, {{"internalTitle", "Changed"}}).status, 200);
  // Both the version and the token are out of date now. The answer speaks of the dependencies, so
  // these are compared before the version.
  auto changed = send(rev, "shared",
                      {{"version", 1}, {"dependencyToken", shared_ready["dependencyToken"]}, {"acknowledged", true}});
  EXPECT_EQ(changed.status, 409);
  EXPECT_EQ(changed.error(), "review_dependencies_changed");
  EXPECT_EQ(changed.body["details"]["latest"]["version"], 2);
  EXPECT_EQ(get("/content/" + id).body["reviewRecorded"], false) << "checks belong to the revision they were made on";

  // Archived and restored: the same dependencies, but the version the check read is stale.
  now = get("/content/" + id).body;
  std::string rev2 = now["currentRevisionId"];
  auto before_archive = get(base(rev2, "shared") + "/readiness").body;
  ASSERT_EQ(b.call("POST", "/content/" + id + "/archive", Json{{"version", 2}}, token).status, 200);
  auto archived = get(base(rev2, "shared") + "/readiness").body;
  EXPECT_EQ(archived["ready"], false);
  EXPECT_EQ(archived["blockers"][0]["code"], "content_archived");
  // Version and token are both as just read, which leaves the blocker as the reason for the
  // refusal.
  auto not_ready =
      send(rev2, "shared", {{"version", 3}, {"dependencyToken", archived["dependencyToken"]}, {"acknowledged", true}});
  EXPECT_EQ(not_ready.error(), "content_not_ready");
  ASSERT_EQ(b.call("POST", "/content/" + id + "/restore", Json{{"version", 3}}, token).status, 200);
  // Archiving and restoring took the version from 2 to 4 without a new revision. The token read
  // before still fits, so this time it is the version that is found stale.
  auto stale_version = send(
      rev2, "shared", {{"version", 2}, {"dependencyToken", before_archive["dependencyToken"]}, {"acknowledged", true}});
  EXPECT_EQ(stale_version.error(), "version_conflict");

  // A chosen video needs a title on the shared copy.
  Json video = make("Clip", {{"contentType", "video"}});
  // make sends a shared copy with a body and no publicTitle. The save is accepted all the same;
  // the missing title shows up when readiness is asked for.
  auto no_title = get("/content/" + video["id"].get<std::string>() + "/revisions/" +
                      video["currentRevisionId"].get<std::string>() + "/variants/shared/readiness");
  EXPECT_EQ(no_title.body["ready"], false);
  EXPECT_EQ(no_title.body["blockers"][0]["code"], "public_title_required");
}

// Sends the owner's real ids with another account's token to the item's and the project's
// endpoints.
TEST_F(BackendContent, OtherAccountsSeeNothing) {
  Json item = make("Private", {{"labels", {"secret"}}});
  std::string id = item["id"];
  std::string rev = item["currentRevisionId"];
  std::string path = "/content/" + id;
  std::string other = b.sign_up("other@example.com")["accessToken"];
  struct Case {
    std::string method, path;
    std::optional<Json> body;
    const char* error;
  };
  // The bodies are well formed and carry the current version and name, so a 404 here comes from
  // the account and not from a faulty request. It is the same answer as for ids that don't exist,
  // so the other account can't tell that the item is there.
  const Case cases[] = {
      {"GET", path, std::nullopt, "content_not_found"},
      {"PUT", path,
       Json{{"version", 1}, {"internalTitle", "Taken"}, {"variants", shared("x")}, {"mutationId", new_uuid()}},
       "content_not_found"},
      {"DELETE", path, Json{{"version", 1}, {"internalTitle", "Private"}}, "content_not_found"},
      {"GET", path + "/impact", std::nullopt, "content_not_found"},
      {"GET", path + "/revisions", std::nullopt, "content_not_found"},
      {"GET", path + "/revisions/" + rev, std::nullopt, "content_not_found"},
      {"POST", path + "/archive", Json{{"version", 1}}, "content_not_found"},
      {"POST", path + "/labels", Json{{"add", {"mine"}}}, "content_not_found"},
      {"GET", path + "/revisions/" + rev + "/variants/shared/readiness", std::nullopt, "content_not_found"},
      {"POST", path + "/revisions/" + rev + "/variants/shared/review",
       Json{{"version", 1}, {"dependencyToken", "x"}, {"acknowledged", true}}, "content_not_found"},
      {"GET", "/projects/" + project + "/content", std::nullopt, "project_not_found"},
      {"GET", "/projects/" + project + "/content/labels", std::nullopt, "project_not_found"},
      {"POST", "/projects/" + project + "/content", draft("Theirs"), "project_not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto a = b.call(c.method, c.path, c.body, other);
    EXPECT_EQ(a.status, 404) << a.raw;
    EXPECT_EQ(a.error(), c.error);
    // A conflict shows the owner the latest record; here that would hand the content to someone
    // else.
    EXPECT_FALSE(a.body["details"].contains("latest"));
  }
  // The whole record is unchanged, so the update, delete, archive and label calls above had no
  // effect.
  EXPECT_EQ(get(path).body, item);
  EXPECT_EQ(b.call("GET", path, std::nullopt, "").status, 401);
}

}  // namespace
}  // namespace orvanta::backend::test
