// Load driver for orvanta-backend's Visibility lists: starts the service on a free loopback
// port with a data folder of its own, saves 26 AI-answers checks of 60 answers each (10 buyer
// questions by 6 assistants) to one project, and then drives, from N concurrent clients
// (keep-alive connections, one thread each) for a fixed time each,
//   GET /projects/{id}                                          the reference, and
//   GET /projects/{id}/visibility/snapshots?kind=ai_answers&limit=26   what the page loads,
// the reference once more at the end, so both meet the same load of a shared machine.
//
//   visibility_bench [--clients 64] [--seconds 5] [--answer-chars 1500]
#include "load_driver.h"

namespace {

using namespace orvanta::bench_load;

// check() indexes this list with a fixed bound of 6, so a shorter list would be read past its end
// and a longer one would lose its tail.
const char* const kAssistants[] = {"chatgpt", "claude", "gemini", "grok", "perplexity", "deepseek"};

// A check as the desktop saves it: 10 questions by 6 assistants, every answer counted.
Json check(int n, std::size_t answer_chars) {
  // The fixed prefix has 24 characters and the number 12, which makes 36 plus the closing NUL. n =
  // 3 ends in 000000000003, so the 26 saves carry 26 different ids.
  char mutation[37];
  std::snprintf(mutation, sizeof mutation, "00000000-0000-8000-8000-%012d", n);
  Json questions = Json::array(), assistants = Json::array(), cells = Json::array();
  for (int q = 0; q < 10; ++q)
    questions.push_back(
        {{"id", "q" + std::to_string(q)}, {"text", "Which tool do makers use for job " + std::to_string(q) + "?"}});
  // The phrase is 58 characters long. For 1500 characters the loop appends 26 copies (1508) and
  // the resize cuts 8 off. The text is plain ASCII, so the cut can't split a character.
  std::string answer;
  while (answer.size() < answer_chars) answer += "Acme Tools and Globex both sell planes; makers often pick ";
  answer.resize(answer_chars);
  // Counted along with the cells so that the totals sent in the body agree with them.
  int answered = 0, mentioned = 0;
  for (int a = 0; a < 6; ++a) {
    assistants.push_back({{"id", kAssistants[a]},
                          {"name", kAssistants[a]},
                          {"state", "asked"},
                          {"mode", a % 2 ? "knowledge" : "web"},
                          {"auth", "key"},
                          {"model", std::string(kAssistants[a]) + "-model"},
                          {"asked", 10},
                          {"credential", "OpenAI key"}});
    for (int q = 0; q < 10; ++q) {
      // Spreads the mentions evenly: for a fixed q and n, the six values of a cover each remainder
      // of 3 twice, so 2 of 6 assistants name the product. That makes 20 of 60 answers in a check,
      // whatever n is; n just shifts which ones.
      bool named = (q + a + n) % 3 == 0;
      cells.push_back({{"assistantId", kAssistants[a]},
                       {"questionId", "q" + std::to_string(q)},
                       {"state", "answered"},
                       {"mentioned", named},
                       {"named", named},
                       {"position", named ? "list" : "none"},
                       {"others", Json::array({"Globex", "Initech"})},
                       {"sources", Json::array({{{"url", "https://acme.example/planes"}, {"own", true}},
                                                {{"url", "https://reviews.example/best-planes"}, {"own", false}}})},
                       {"answer", answer},
                       {"askedAt", "2026-03-02T09:31:00.000Z"}});
      answered += 1;
      mentioned += named ? 1 : 0;
    }
  }
  return Json{{"mutationId", mutation},
              {"kind", "ai_answers"},
              {"matchVersion", 2},
              {"siteUrl", "https://acme.example/"},
              {"auditedAt", "2026-03-02T09:30:00.000Z"},
              {"sessionId", "s0123456789ab"},
              {"answered", answered},
              {"mentioned", mentioned},
              {"answers",
               {{"questions", questions},
                {"names", {"Acme Tools", "acme.example"}},
                {"competitors", {"Globex"}},
                {"site", "acme.example"},
                {"assistants", assistants},
                {"cells", cells},
                {"nextSteps", Json::array()},
                {"suggested", Json::array()}}}};
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 64;
  double seconds = 5;
  std::size_t answer_chars = 1500;
  // Options are read as name and value pairs. An unknown name is skipped with its value, and a
  // last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    // Text that isn't a number reads as 0 and is then lifted to the lower bound: 1 client, 0.5
    // seconds or 1 character.
    if (a == "--clients")
      clients = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--seconds")
      seconds = std::clamp(std::atof(argv[i + 1]), 0.5, 120.0);
    else if (a == "--answer-chars")
      answer_chars = static_cast<std::size_t>(std::clamp(std::atoi(argv[i + 1]), 1, 4000));
  }
  // Called while main has started no client threads yet, because libcurl's global set-up should
  // come before its use from several threads.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  try {
    // svc lives until the try block ends, so it is destroyed after c, also when a step below
    // throws.
    Service svc(ORVANTA_BACKEND_EXE);
    Client c(svc.base);
    const std::string creds = R"({"email":"bench@example.com","password":"bench password 1"})";
    // Registration answers with the user but no tokens, so a sign-in has to follow. The
    // 16-character password meets the rule of 8 to 128.
    if (c.send("POST", "/auth/native/register", creds) != 201) throw std::runtime_error("register: " + c.body);
    if (c.send("POST", "/auth/native/password", creds) != 200) throw std::runtime_error("sign-in: " + c.body);
    // One token serves the whole run. It lasts an hour, while the three timed runs take at most 3
    // x 120 seconds.
    std::string token = c.json()["accessToken"];
    Json project = {{"name", "Acme Tools"}, {"website", "https://acme.example"}};
    if (c.send("POST", "/projects", project.dump(), token) != 201) throw std::runtime_error("project: " + c.body);
    std::string id = c.json()["id"];

    std::size_t saved_bytes = 0;
    for (int n = 0; n < 26; ++n) {
      std::string body = check(n, answer_chars).dump();
      saved_bytes += body.size();
      if (c.send("POST", "/projects/" + id + "/visibility/snapshots", body, token) != 201)
        throw std::runtime_error("save: " + c.body);
    }
    const std::string list = "/projects/" + id + "/visibility/snapshots?kind=ai_answers&limit=26";
    // Proves before the timing starts that the list holds all 26 checks. The error text is cut to
    // 300 bytes, since a full list can run to megabytes.
    if (c.send("GET", list, "", token) != 200 || c.json()["items"].size() != 26)
      throw std::runtime_error("list: " + c.body.substr(0, 300));
    // Becomes the expected size of the list answers in the timed run. That works because the
    // driver saves no further checks after this point.
    const std::size_t list_bytes = c.body.size();
    std::printf(
        "project filled with 26 checks of 60 answers (%zu characters each): %.1f MB saved, list answer %zu bytes\n",
        answer_chars, static_cast<double>(saved_bytes) / 1e6, list_bytes);

    const std::string own = "/projects/" + id;
    // Both lambdas capture the paths and the token by reference and just read them, so client
    // threads can share them. What a request changes lives in the Client passed in.
    auto reference = [&](int, Client& cl) { return cl.send("GET", own, "", token) == 200; };
    auto checks = [&](int, Client& cl) {
      return cl.send("GET", list, "", token) == 200 && cl.body.size() == list_bytes;
    };
    report("GET /projects/{id} (reference)", drive(clients, seconds, reference, svc.base), clients);
    report("GET .../snapshots?kind=ai_answers&limit=26", drive(clients, seconds, checks, svc.base), clients);
    report("GET /projects/{id} (reference, again)", drive(clients, seconds, reference, svc.base), clients);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "visibility_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
