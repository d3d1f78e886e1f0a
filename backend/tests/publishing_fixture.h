// One account with one project, accounts of each platform linked to it, saved content with
// media, and the preflight request for one target.
#pragma once

#include <string>
#include <vector>

#include "media_fixture.h"
#include "social_fixture.h"

namespace orvanta::backend::test {

// Builds the state a publishing test starts from by calling the service's own HTTP routes:
// linked() signs in and links an account, registered() and content_with() store media and content,
// and ask() joins content and account into the preflight body for the route that path_for() picks.
// The helpers that prepare state throw std::runtime_error with the raw answer on an unexpected
// result, so a failed step stops the test there instead of showing up as a later mismatch. They
// share the project and token inherited from the base fixture.
class PublishingFixture : public SocialFixture {
 protected:
  // A connected account of `provider` linked to the project: its destination id and credentials.
  struct Account {
    std::string destination;
    Json credentials;
  };
  // The steps depend on each other: confirm() ties the sign-in to the project, handoff() yields
  // the credentials, and only then is the destination id read back from the list for this project
  // and provider. The first item is taken, so with two accounts of one provider the list's order
  // decides which is returned.
  Account linked(const std::string& provider) const {
    Json a = signed_in(provider, "Dana", provider == "facebook" ? "Acme" : "");
    auto c = confirm(a, all_of(candidates(a)), Json{{"projectId", project}});
    if (c.status != 200) throw std::runtime_error(c.raw);
    auto h = handoff(a);
    if (h.status != 200) throw std::runtime_error(h.raw);
    auto list = get("/social/destinations?projectId=" + project + "&provider=" + provider);
    if (list.body["items"].empty()) throw std::runtime_error(list.raw);
    return Account{list.body["items"][0]["destination"]["id"], credentials(h.body)};
  }
  Json registered(const std::string& bytes, const std::string& type) const {
    // The file extension is what follows the slash, so "image/png" is named "file.png".
    Json registration{{"id", new_uuid()},
                      {"originalName", "file." + type.substr(type.find('/') + 1)},
                      {"mimeType", type},
                      {"size", bytes.size()},
                      {"sha256", sha_hex(bytes)}};
    auto r = post("/projects/" + project + "/media", registration);
    if (r.status != 201) throw std::runtime_error(r.raw);
    return r.body;
  }
  // Media keep the order of `media_ids`. A new mutation id per call makes a second identical call
  // a new save, not a retry.
  Json content_with(const std::vector<std::string>& media_ids, const std::string& body = "Hello") const {
    Json media = Json::array();
    for (const auto& id : media_ids) media.push_back(Json{{"mediaId", id}, {"altText", "A logo"}});
    auto a =
        post("/projects/" + project + "/content", Json{{"internalTitle", "Launch"},
                                                       {"variants", {{"shared", {{"body", body}, {"media", media}}}}},
                                                       {"mutationId", new_uuid()}});
    if (a.status != 201) throw std::runtime_error(a.raw);
    return a.body;
  }
  // The publishing copy of a media that saved content uses.
  void upload(const Json& media, const std::string& bytes) const {
    auto a =
        b.call_raw("PUT", "/media/" + media["id"].get<std::string>() + "/publication-file?version=1", bytes, token);
    if (a.status != 200) throw std::runtime_error(a.raw);
  }
  static Json ask(const Json& content, const Account& to, Json extra = Json::object()) {
    Json body{{"contentId", content["id"]},
              {"revisionId", content["currentRevision"]["id"]},
              {"variantKey", "shared"},
              {"destinationId", to.destination},
              {"credentials", to.credentials}};
    // Replaces whole top-level keys, so `extra` can override a field above as well as add one such
    // as settings.
    body.update(extra);
    return body;
  }
  static std::string path_for(const std::string& provider) {
    return provider == "tiktok" ? "/social/tiktok/preflight" : "/social/preflight";
  }
  static std::vector<std::string> codes(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& b : answer["blockers"]) out.push_back(b["code"]);
    return out;
  }
};

}  // namespace orvanta::backend::test
