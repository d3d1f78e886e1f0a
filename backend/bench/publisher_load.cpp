// Load driver for the simulated publisher: 1,000 publications to one Threads account made over
// HTTP one after another, then the time until the publisher settled every target (each sent and
// published). The reference, measured in the same run, is the create calls alone: the time the
// service took to answer them while the publisher worked beside it.
//
//   publisher_bench [--posts 1000]
#include <cstring>
#include <regex>

#include "load_driver.h"

namespace {

using namespace orvanta::bench_load;

// Percent-encodes every byte outside letters, digits and - _ . ~, so "a b" becomes "a%20b". The
// unsigned loop variable keeps bytes above 127 valid for isalnum and two digits long in hex.
std::string form_escape(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// The browser's side of the stand-in consent page: open it, then Allow.
void consent(const std::string& base, const Json& attempt, const std::string& account) {
  Client page(base);
  std::string url = attempt["authorizeUrl"];
  // send() puts the base in front of its path, so the base is cut from the absolute URL first.
  if (page.send("GET", url.substr(base.size()), "") != 200) throw std::runtime_error("consent page: " + page.body);
  std::smatch m;
  // The page carries a hex value that the form must send back. `m` points into page.body, so
  // `page` must not send again before m[1] is read.
  if (!std::regex_search(page.body, m, std::regex("name=\"form\" value=\"([0-9a-f]+)\"")))
    throw std::runtime_error("no consent form");
  // Takes everything after "state=" to the end of the URL, so it has to be the last parameter
  // there.
  std::string state = url.substr(url.find("state=") + 6);
  std::string form =
      "state=" + form_escape(state) + "&form=" + m[1].str() + "&step=allow&account=" + form_escape(account) + "&pages=";
  // A handle of its own, because Client::send labels its payload as JSON and this post is a form.
  CURL* curl = curl_easy_init();
  std::string target = base + "/social/consent/" + attempt["id"].get<std::string>(), body;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  // Setting the fields also makes the request a POST; `form` has to live until the perform call.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // Stays 0 when the transfer itself fails, so the check below catches that as well as a refusal.
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (status != 200) throw std::runtime_error("consent answer: " + body);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

// Walks the whole chain before timing anything: account, project, linked Threads account, content,
// preflight. Most steps need an id, version or token from an earlier answer, so their order is
// fixed.
int main(int argc, char** argv) {
  int posts = 1000;
  // Arguments are read in pairs. Text that isn't a number becomes 0 and is raised to 1.
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--posts") == 0) posts = std::max(1, std::min(100000, std::atoi(argv[i + 1])));
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Service svc;
  Client c(svc.base);
  // The send is an argument, so it has finished by the time the message reads c.body.
  auto must = [&](long got, long want, const char* what) {
    if (got != want) throw std::runtime_error(std::string(what) + ": " + c.body);
  };
  const std::string creds = R"({"email":"publisher@example.com","password":"bench password 1"})";
  must(c.send("POST", "/auth/native/register", creds), 201, "register");
  must(c.send("POST", "/auth/native/password", creds), 200, "sign-in");
  std::string token = c.json()["accessToken"];
  must(c.send("POST", "/projects", R"({"name":"Bench"})", token), 201, "project");
  std::string project = c.json()["id"];

  // One Threads account, linked to the project.
  must(c.send("POST", "/social/attempts", R"({"provider":"threads"})", token), 201, "attempt");
  // Kept as a copy, since the next send overwrites the answer in `c`.
  Json attempt = c.json();
  std::string attempt_path = "/social/attempts/" + attempt["id"].get<std::string>();
  consent(svc.base, attempt, "Dana");
  must(c.send("GET", attempt_path + "/candidates?limit=100", "", token), 200, "candidates");
  Json selected = Json::array(), found = c.json();
  // Selects every candidate on the page, handing back the version it was listed with.
  for (const auto& k : found["items"])
    selected.push_back(Json{{"remoteId", k["remoteId"]}, {"expectedVersion", k["expectedVersion"]}});
  // Read again after consent, so that confirm carries the attempt's present version.
  must(c.send("GET", attempt_path, "", token), 200, "attempt");
  Json confirm{{"expectedVersion", c.json()["version"]}, {"selected", selected}, {"projectId", project}};
  must(c.send("POST", attempt_path + "/confirm", confirm.dump(), token), 200, "confirm");
  must(c.send("POST", attempt_path + "/handoff", "{}", token), 200, "handoff");
  Json handoff = c.json();
  // An object keyed by connection id, holding the access token and expiry from the handoff;
  // preflight and the publications both send it.
  Json credentials{{"connections",
                    {{handoff["connection"]["id"].get<std::string>(),
                      {{"accessToken", handoff["connection"]["grant"]["accessToken"]},
                       {"expiresAt", handoff["connection"]["grant"]["expiresAt"]}}}}}};
  must(c.send("GET", "/social/destinations?projectId=" + project + "&provider=threads", "", token), 200, "list");
  std::string destination = c.json()["items"][0]["destination"]["id"];

  Json post{{"internalTitle", "Bench"},
            {"variants", {{"shared", {{"body", "Bench"}, {"media", Json::array()}}}}},
            {"mutationId", "00000000-0000-4000-8000-000000000000"}};
  must(c.send("POST", "/projects/" + project + "/content", post.dump(), token), 201, "content");
  Json content = c.json();
  Json settings{{"format", "text"}, {"text", "Bench"}, {"replyControl", "everyone"}, {"altText", Json::array()}};
  Json check{{"contentId", content["id"]}, {"revisionId", content["currentRevision"]["id"]},
             {"variantKey", "shared"},     {"destinationId", destination},
             {"settings", settings},       {"credentials", credentials}};
  must(c.send("POST", "/social/preflight", check.dump(), token), 200, "preflight");
  // `c` still holds the preflight answer here, and its dependencyToken is read before another send
  // replaces it. The settings are the same object that preflight was given.
  Json publication{
      {"contentId", content["id"]},
      {"revisionId", content["currentRevision"]["id"]},
      {"variantKey", "shared"},
      {"targets",
       {{{"destinationId", destination}, {"settings", settings}, {"dependencyToken", c.json()["dependencyToken"]}}}},
      {"consent", {{"textVersion", "threads-post-2026-10-16"}, {"accepted", true}}},
      {"mode", "now"},
      {"timeZone", "UTC"},
      {"credentials", credentials}};

  // Both figures count from here, so the settled time includes the create calls.
  auto start = Clock::now();
  std::string last;
  for (int i = 0; i < posts; ++i) {
    // 24 fixed characters, 12 digits and the ending zero make 37. Counting from i + 1 gives
    // ...000000000001 first, apart from the all-zero id of the content above.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i + 1);
    // Only this field changes between publications; a fresh id makes each one a separate request.
    publication["mutationId"] = id;
    must(c.send("POST", "/projects/" + project + "/publications", publication.dump(), token), 201, "publication");
    last = c.json()["id"];
  }
  double creates = seconds_since(start);
  // The worker sends in the order targets were queued: the last one settled means all did.
  for (;;) {
    must(c.send("GET", "/publications/" + last, "", token), 200, "read");
    // Only "published" ends the wait; a target that stays in another state runs into the limit
    // below.
    if (c.json()["targets"][0]["state"] == "published") break;
    // The 120 s also count from the first create, not from the start of this wait.
    if (seconds_since(start) > 120) throw std::runtime_error("not settled after 120 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  double settled = seconds_since(start);
  // The wait above looked at the last publication only, so this counts them all, in pages of up to
  // 100: 1,000 publications take at least 10 reads.
  std::size_t published = 0;
  std::string cursor;
  do {
    must(c.send("GET", "/projects/" + project + "/publications?limit=100" + (cursor.empty() ? "" : "&cursor=" + cursor),
                "", token),
         200, "list");
    Json page = c.json();
    for (const auto& p : page["items"])
      if (p["targets"][0]["state"] == "published") ++published;
    // A nextCursor that isn't a string leaves the cursor empty, which ends the loop.
    cursor = page["nextCursor"].is_string() ? page["nextCursor"].get<std::string>() : "";
  } while (!cursor.empty());
  // A single target in another state fails the run before a figure is printed.
  if (published != static_cast<std::size_t>(posts))
    throw std::runtime_error("only " + std::to_string(published) + " published");
  // The rate divides by the settled time: 1,000 targets in 4 s print as 250/s.
  std::printf(
      "publisher: %d targets settled in %.2f s (%.0f/s, target under 10 s); reference: the %d create calls alone "
      "%.2f s\n",
      posts, settled, posts / settled, posts, creates);
  curl_global_cleanup();
  return 0;
}
