// One account with one project, and the steps of connecting a social account: starting an
// attempt, answering the stand-in consent page in the browser's place, choosing, confirming and
// taking the handoff.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/uuid.h"
#include "harness.h"

namespace orvanta::backend::test {

// What a consent page offers: its form's one-time token, and the whole page.
struct ConsentPage {
  long status = 0;
  std::string form;
  std::string html;
};

class SocialFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    token = b.sign_up("owner@example.com")["accessToken"];
    auto p = b.call("POST", "/projects", Json{{"name", "Acme"}}, token);
    if (p.status != 201) throw std::runtime_error(p.raw);
    project = p.body["id"];
  }

  Answer post(const std::string& path, const Json& body = Json::object(), const std::string& as = "") const {
    return b.call("POST", path, body, as.empty() ? token : as);
  }
  Answer get(const std::string& path, const std::string& as = "") const {
    return b.call("GET", path, std::nullopt, as.empty() ? token : as);
  }

  // A new attempt; fails the test when it isn't made.
  Json start(const std::string& provider, Json extra = Json::object()) const {
    Json body{{"provider", provider}};
    body.update(extra);
    auto a = post("/social/attempts", body);
    if (a.status != 201) throw std::runtime_error(a.raw);
    return a.body;
  }
  // The path and state of an attempt's authorizeUrl on this service.
  std::string consent_path(const Json& attempt) const {
    std::string url = attempt["authorizeUrl"];
    if (url.rfind(b.base(), 0) != 0) throw std::runtime_error("authorizeUrl elsewhere: " + url);
    return url.substr(b.base().size());
  }
  static std::string state_of(const Json& attempt) {
    std::string url = attempt["authorizeUrl"];
    return url.substr(url.find("state=") + 6);
  }
  ConsentPage open(const std::string& path) const {
    auto a = b.call_raw("GET", path, "");
    ConsentPage p{a.status, "", a.raw};
    std::smatch m;
    if (std::regex_search(a.raw, m, std::regex("name=\"form\" value=\"([0-9a-f]+)\""))) p.form = m[1];
    return p;
  }
  // The browser sending the consent form.
  Answer answer(const Json& attempt, const std::string& form, const std::string& step, const std::string& account,
                const std::string& pages = "") const {
    std::string body = form_encode(
        {{"state", state_of(attempt)}, {"form", form}, {"step", step}, {"account", account}, {"pages", pages}});
    return b.call_raw("POST", "/social/consent/" + attempt["id"].get<std::string>(), body, "",
                      {{"Content-Type", "application/x-www-form-urlencoded"}});
  }
  // Start → consent page → Allow: the attempt waits for the choice.
  Json signed_in(const std::string& provider, const std::string& account, const std::string& pages = "",
                 Json extra = Json::object()) const {
    Json a = start(provider, std::move(extra));
    auto page = open(consent_path(a));
    auto done = answer(a, page.form, "allow", account, pages);
    if (done.status != 200) throw std::runtime_error("consent: " + done.raw);
    return a;
  }
  Json attempt(const Json& a) const { return get("/social/attempts/" + a["id"].get<std::string>()).body; }
  Json candidates(const Json& a) const {
    return get("/social/attempts/" + a["id"].get<std::string>() + "/candidates?limit=100").body["items"];
  }
  Answer confirm(const Json& a, Json selected, Json extra = Json::object()) const {
    Json body{{"expectedVersion", attempt(a)["version"]}, {"selected", std::move(selected)}};
    body.update(extra);
    return post("/social/attempts/" + a["id"].get<std::string>() + "/confirm", body);
  }
  // Every candidate chosen.
  static Json all_of(const Json& items) {
    Json out = Json::array();
    for (const auto& c : items)
      out.push_back(Json{{"remoteId", c["remoteId"]}, {"expectedVersion", c["expectedVersion"]}});
    return out;
  }
  Answer handoff(const Json& a, const std::string& as = "") const {
    return post("/social/attempts/" + a["id"].get<std::string>() + "/handoff", Json::object(), as);
  }
  // A whole connection: its handoff answer.
  Json connect(const std::string& provider, const std::string& account, const std::string& pages = "") const {
    Json a = signed_in(provider, account, pages);
    auto c = confirm(a, all_of(candidates(a)));
    if (c.status != 200) throw std::runtime_error("confirm: " + c.raw);
    auto h = handoff(a);
    if (h.status != 200) throw std::runtime_error("handoff: " + h.raw);
    return h.body;
  }
  // The credentials a call carries for a handed-off connection and its Pages.
  static Json credentials(const Json& handoff_answer, bool pages = true) {
    Json c{{"connections",
            {{handoff_answer["connection"]["id"].get<std::string>(),
              {{"accessToken", handoff_answer["connection"]["grant"]["accessToken"]},
               {"expiresAt", handoff_answer["connection"]["grant"]["expiresAt"]}}}}}};
    if (pages)
      for (const auto& d : handoff_answer["destinations"])
        c["destinations"][d["destinationId"].get<std::string>()] = Json{{"token", d["token"]}};
    return c;
  }

  Backend b;
  std::string token;
  std::string project;
};

}  // namespace orvanta::backend::test
