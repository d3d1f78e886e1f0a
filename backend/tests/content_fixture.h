// One account with one project, and the calls the content tests make on it.
#pragma once

#include <string>

#include "base/uuid.h"
#include "harness.h"

namespace orvanta::backend::test {

// Signs up one account, makes one project and keeps the token and project id that the helpers put
// into their calls. SetUp runs before each test and throws if the project isn't made. draft builds
// a body, create posts it, make insists on a 201 and returns the record, and save builds an update
// from such a record.
class ContentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    token = b.sign_up("owner@example.com")["accessToken"];
    auto p = b.call("POST", "/projects", Json{{"name", "Acme"}}, token);
    if (p.status != 201) throw std::runtime_error(p.raw);
    project = p.body["id"];
  }

  static Json shared(const std::string& body) { return Json{{"shared", {{"body", body}, {"media", Json::array()}}}}; }
  // A body for POST /projects/{id}/content.
  static Json draft(const std::string& title, const std::string& body = "Hello", Json extra = Json::object()) {
    // A new mutationId on each call makes two drafts two separate requests. extra replaces whole
    // top-level keys, so a variants given there drops the shared copy built here.
    Json d{{"internalTitle", title}, {"variants", shared(body)}, {"mutationId", new_uuid()}};
    d.update(extra);
    return d;
  }
  Answer create(const Json& body) const { return b.call("POST", "/projects/" + project + "/content", body, token); }
  // A new post's record; fails the test when it isn't made.
  Json make(const std::string& title, Json extra = Json::object()) const {
    auto a = create(draft(title, "Hello", std::move(extra)));
    if (a.status != 201) throw std::runtime_error(a.raw);
    return a.body;
  }
  Answer get(const std::string& path) const { return b.call("GET", path, std::nullopt, token); }
  // Sends the version held in item, so an outdated record leads to a version conflict. Name and
  // copies carry over unless changes replaces them; the content type isn't sent unless changes has
  // it.
  Answer save(const Json& item, Json changes) const {
    Json body{{"version", item["version"]},
              {"internalTitle", item["internalTitle"]},
              {"variants", item["currentRevision"]["variants"]},
              {"mutationId", new_uuid()}};
    body.update(changes);
    return b.call("PUT", "/content/" + item["id"].get<std::string>(), body, token);
  }

  Backend b;
  std::string token;
  std::string project;
};

}  // namespace orvanta::backend::test
