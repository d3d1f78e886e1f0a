/*
 * Takes one start line from a channel and turns it into model calls: either every target is put
 * every question, or the first target alone drafts questions about a brand. ask_main checks the
 * line into an AskRequest, wraps it in a shared Run and starts the channel's handlers, which only
 * raise the stop flag. For an ask, run_ask gives each target a thread that sends its cells and
 * then a report; run_draft sends one draft from the caller's thread. The threads share the
 * channel, the constant request, the stop flag, the done counter and the capture file.
 */
#include "ask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ask_match.h"
#include "base/clock.h"
#include "base/json_read.h"
#include "base/redact.h"
#include "base/text.h"
#include "known_providers.h"
#include "model.h"
#include "oauth.h"

namespace orvanta::agent {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstLineWait = 30s;
// cred.read never waits for a lease, but the desktop may be busy.
constexpr auto kHostWait = 60s;
// A longer list is refused, not cut. This also bounds the threads of a run, as each target gets
// one.
constexpr std::size_t kMaxTargets = 16;
constexpr std::size_t kMaxQuestions = 100;
// A longer question is cut to this length, while a list with too many questions fails the whole
// request.
constexpr std::size_t kMaxQuestionChars = 2000;
constexpr std::size_t kMaxNames = 50;
constexpr std::size_t kMaxNameChars = 300;
constexpr std::size_t kMaxBrandChars = 2000;
// Limits only the text sent in a cell. Matching reads the full answer, so a mention beyond this
// point still counts.
constexpr std::size_t kAnswerKeptChars = 20000;
constexpr std::uint64_t kAnswerMaxTokens = 4096;
// 64 MiB, counted from the start of this run and not from the file's size, so a file appended to
// by several runs can grow larger.
constexpr std::size_t kCaptureMaxBytes = 64u << 20;
constexpr std::size_t kMessageChars = 300;

struct Target {
  std::string assistant_id;
  std::string provider;
  std::string model;
  bool web = false;
  // Changes only how a credential failure is named and worded: signed_out in place of
  // key_rejected.
  bool signin = false;
};

struct Question {
  std::string id;
  std::string text;
};

struct AskRequest {
  Json providers = Json::array();  // definitions of the "ov-" ids
  std::vector<Target> targets;
  std::vector<Question> questions;
  std::vector<std::string> names;
  std::vector<std::string> competitors;
  std::string site;
  Json brand = Json::object();
};

// A missing or null key gives an empty list; any other value that isn't a list is an error.
// Entries that are blank or not text are skipped and don't count towards max: with max 2, the list
// "a", 5, " ", "b", "c" gives "a" and "b".
Result<std::vector<std::string>> text_list(const Json& req, const char* key, std::size_t max) {
  std::vector<std::string> out;
  auto it = req.find(key);
  if (it == req.end() || it->is_null()) return out;
  if (!it->is_array()) return fail("usage", std::string("`") + key + "` isn’t a list");
  for (const auto& v : *it) {
    if (out.size() == max) break;  // the first ones; a longer list is the settings' business
    if (!v.is_string()) continue;
    std::string s(trim_white_space(v.get<std::string>()));
    if (!s.empty()) out.push_back(cut_chars(s, kMaxNameChars));
  }
  return out;
}

// Checks the whole line before any work starts, so one bad target or question fails the request
// and not just its own cells. An ask needs a question but no brand name; a draft needs a name but
// no questions.
Result<AskRequest> request_read(const Json& line, bool draft) {
  AskRequest r;
  if (auto p = line.find("providers"); p != line.end() && p->is_array()) r.providers = *p;
  auto targets = line.find("targets");
  if (targets == line.end() || !targets->is_array() || targets->empty())
    return fail("usage", "there are no assistants to ask");
  if (targets->size() > kMaxTargets) return fail("usage", "there are too many assistants");
  for (const auto& t : *targets) {
    if (!t.is_object()) return fail("usage", "an assistant isn’t an object");
    Target x;
    x.assistant_id = json_text(t, "assistantId");
    x.provider = json_text(t, "provider");
    x.model = json_text(t, "model");
    // Only a JSON true turns this on; the number 1 or the text "true" compares unequal and leaves
    // it off.
    x.web = t.value("web", Json()) == true;
    x.signin = json_text(t, "auth") == "signin";
    if (x.assistant_id.empty() || x.provider.empty() || x.model.empty())
      return fail("usage", "an assistant lacks its id, provider or model");
    r.targets.push_back(std::move(x));
  }
  if (auto q = line.find("questions"); q != line.end() && q->is_array()) {
    if (q->size() > kMaxQuestions) return fail("usage", "there are too many questions");
    for (const auto& v : *q) {
      if (!v.is_object()) return fail("usage", "a question isn’t an object");
      Question x;
      // Fetched as Json because value() with a text default throws when the member has another
      // type. A whole number becomes its decimal text, so 7 and "7" give the same id; any other
      // type leaves the id empty and is refused below.
      const Json id = v.value("id", Json());
      if (id.is_string())
        x.id = id.get<std::string>();
      else if (id.is_number_integer())
        x.id = id.dump();
      const Json text = v.value("text", Json());
      if (text.is_string()) x.text = cut_chars(trim_white_space(text.get<std::string>()), kMaxQuestionChars);
      if (x.id.empty() || x.text.empty()) return fail("usage", "a question lacks its id or text");
      r.questions.push_back(std::move(x));
    }
  }
  if (!draft && r.questions.empty()) return fail("usage", "there are no questions");
  r.names = TRY(text_list(line, "names", kMaxNames));
  r.competitors = TRY(text_list(line, "competitors", kMaxNames));
  if (auto s = line.find("site"); s != line.end() && s->is_string())
    r.site = cut_chars(trim_white_space(s->get<std::string>()), kMaxNameChars);
  if (auto b = line.find("brand"); b != line.end() && b->is_object()) r.brand = *b;
  if (draft && r.names.empty()) return fail("usage", "the brand has no name");
  return r;
}

// The run as a whole: the channel, the stop flag and the counters every target shares.
struct Run {
  Run(LineChannel& c, AskRequest r) : ch(c), req(std::move(r)) {}
  LineChannel& ch;
  // Const, so the workers read it without a lock and may keep references to its targets.
  const AskRequest req;
  std::atomic<bool> stop{false};
  // Counts failed and blocked questions as well as answers, so it reaches total unless the run is
  // stopped.
  std::atomic<std::uint64_t> done{0};
  // Set once in run_ask before the first worker starts, which is why it needs no atomic.
  std::uint64_t total = 0;
  int capture_fd = -1;
  std::mutex capture_mu;
  std::size_t captured = 0;
};

// ORVANTA_ASK_CAPTURE names a file (an absolute path) that gets every raw answer as one JSON
// line, before it is clipped and matched: so whoever runs orvanta can look at what an assistant
// really said when a mention seems wrong. Appended, never read back; bounded per run.
void capture(Run& run, const Json& record) {
  if (run.capture_fd < 0) return;
  // Invalid UTF-8 is replaced, as the default handler would throw on it. Without an indent the
  // dump holds no line breaks, so a record stays on one line.
  std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::lock_guard lock(run.capture_mu);
  // A record that would pass the limit is dropped whole. The file stays open, so a shorter one may
  // still fit later.
  if (run.captured + line.size() > kCaptureMaxBytes) return;
  std::size_t off = 0;
  while (off < line.size()) {
    // A write may take only part of the line, so the loop goes on from off. The lock is held until
    // the whole line is out, which keeps lines of two workers from mixing.
    ssize_t n = ::write(run.capture_fd, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      log_line("ask: the capture file stopped taking answers");
      ::close(run.capture_fd);
      run.capture_fd = -1;
      return;
    }
    off += static_cast<std::size_t>(n);
  }
  run.captured += line.size();
}

// Gives -1, which capture takes as switched off, when the variable is unset or its path isn't
// absolute. O_NOFOLLOW refuses a path whose last part is a symbolic link, and 0600 applies only
// when the file is created here.
int capture_open() {
  const char* path = std::getenv("ORVANTA_ASK_CAPTURE");
  if (!path || path[0] != '/') return -1;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) log_line("ask: can’t open the capture file; answers aren’t captured");
  return fd;
}

// A name in the request's definitions wins over the built-in table; the id itself is the last
// resort, so messages still have something to call the provider.
std::string provider_name(const AskRequest& req, const std::string& id) {
  for (const auto& p : req.providers)
    if (p.is_object() && p.value("id", Json()) == id && p.value("name", Json()).is_string())
      return p["name"].get<std::string>();
  if (const KnownProvider* k = known_provider_find(id)) return k->name;
  return id;
}

Result<ModelEndpoint> endpoint_for(const AskRequest& req, const std::string& id) {
  ModelEndpoint e;
  e.provider_id = id;
  // Ids with this prefix are looked up only in the request's definitions and don't fall through to
  // the built-in table.
  if (id.rfind("ov-", 0) == 0) {
    for (const auto& p : req.providers) {
      if (!p.is_object() || p.value("id", Json()) != id) continue;
      auto api = p.value("api", Json());
      auto kind = api.is_string() ? api_kind_from_text(api.get<std::string>()) : std::nullopt;
      if (!kind) return fail("no_provider", "Its provider speaks an API orvanta doesn’t know.");
      e.api = *kind;
      // A base address that isn't text becomes empty and is not an error here. Trailing slashes
      // are then stripped, so one ending in /v1// ends in /v1.
      auto base = p.value("baseUrl", Json());
      e.base_url = base.is_string() ? base.get<std::string>() : std::string();
      while (!e.base_url.empty() && e.base_url.back() == '/') e.base_url.pop_back();
      return e;
    }
    return fail("no_provider", "Its provider wasn’t described to the agent.");
  }
  const KnownProvider* k = known_provider_find(id);
  if (!k) return fail("no_provider", "orvanta doesn’t know its provider.");
  e.api = k->api;
  e.base_url = known_provider_base_url(*k);
  return e;
}

// A failure kind with its sentence, which names the provider and never holds a key.
struct CellFailure {
  std::string kind;
  std::string message;
};

// An empty kind counts as provider_error, and key_rejected becomes signed_out for a sign-in target
// so that the sentence names the right remedy. Known kinds get a fixed sentence; only the others
// quote the provider. The kind returned is the renamed one, which stops_assistant then judges.
CellFailure failure_from(const ModelFailure& f, const Target& t, const std::string& name, const SecretSet& secrets) {
  std::string kind = f.kind.empty() ? "provider_error" : f.kind;
  if (kind == "key_rejected" && t.signin) kind = "signed_out";
  std::string message;
  if (kind == "key_rejected")
    message = name + " refused the key.";
  else if (kind == "signed_out")
    message = "The " + name + " sign-in has expired. Sign in again in AI providers.";
  else if (kind == "limit_reached")
    message = name + " says its usage limit was reached.";
  else if (kind == "no_credit")
    message = "The " + name + " account is out of credit.";
  else if (kind == "unreachable")
    message = name + " couldn’t be reached.";
  else if (kind == "no_web_search")
    message = name + " offers no web search to orvanta for this model.";
  else if (kind == "cancelled")
    message = "Stopped.";
  else {
    // Redacting comes first, on the text as the provider sent it: cutting or cleaning it before
    // could leave part of a key that no longer matches a collected secret.
    std::string why = cut_chars(sanitize_text(utf8_lossy(redact(f.message, secrets)), false), kMessageChars);
    // With status 503 and the text "busy", a provider named P gives "P answered with an error
    // (503): busy". A status of 0 drops the brackets, and an empty text leaves just a full stop.
    message = name + " answered with an error" + (f.status ? " (" + std::to_string(f.status) + ")" : "") +
              (why.empty() ? "." : ": " + why);
  }
  return {kind, redact(message, secrets)};
}

// Failures after which the next question to the same assistant would fail the same way.
bool stops_assistant(const std::string& kind) {
  // signed_out has to stand beside key_rejected because failure_from has already renamed it. Kinds
  // not listed, such as unreachable or provider_error, leave the next question to be tried.
  return kind == "key_rejected" || kind == "signed_out" || kind == "no_credit" || kind == "limit_reached" ||
         kind == "no_web_search" || kind == "no_provider";
}

// done is read apart from the caller's increment, so with several workers two progress lines can
// carry the same count.
void progress(Run& run) { (void)run.ch.send({{"t", "progress"}, {"done", run.done.load()}, {"total", run.total}}); }

// mentioned and named are false because there was no answer to read; state is what tells this cell
// from an answer that leaves the brand out.
void error_cell(Run& run, const Target& t, const Question& q, const CellFailure& f) {
  (void)run.ch.send({{"t", "cell"},
                     {"assistantId", t.assistant_id},
                     {"questionId", q.id},
                     {"state", "error"},
                     {"mentioned", false},
                     {"named", false},
                     {"model", t.model},
                     {"askedAt", iso_time(unix_now_ms())},
                     {"error", {{"kind", f.kind}, {"message", f.message}}}});
}

// One assistant: its questions in order, one cell each, then its report.
void ask_target(Run& run, const Target& t) {
  // Works in three stages: endpoint and credential, the questions one after the other, the report.
  // A failure in the first stage is kept in blocked and not returned at once, so each question
  // still gets its cell and done still reaches total.
  const AskRequest& req = run.req;
  const std::string name = provider_name(req, t.provider);
  // The credential's texts never leave in a line: a provider may quote the key back.
  SecretSet secrets;
  std::optional<CellFailure> blocked;  // every question of this assistant fails with it
  ModelEndpoint endpoint;
  if (auto e = endpoint_for(req, t.provider); !e) {
    blocked = CellFailure{"no_provider", name + " can’t be reached by orvanta: " + e.error().message};
  } else {
    endpoint = *e;
    auto cred = run.ch.request("cred.read", {{"providerId", t.provider}}, kHostWait, &run.stop);
    if (!cred) {
      // After a stop, a missing credential says nothing about the account, so no failure is
      // recorded for it.
      if (run.stop.load()) return;
      blocked = CellFailure{t.signin ? "signed_out" : "key_rejected",
                            "The " + name + " credential couldn’t be read: " + cred.error().message};
    } else {
      // Collected both before and after the refresh, since the credential that comes back may hold
      // other texts than the one read. Both sets must be known before a provider's words are
      // passed on.
      secrets.collect(*cred);
      endpoint.credential = oauth_credential_fresh(run.ch, t.provider, *cred, &run.stop);
      secrets.collect(endpoint.credential);
    }
  }

  std::uint64_t answered = 0, asked = 0, searched = 0;
  // Kept for the report's reason when no question was answered and nothing blocked the assistant.
  std::optional<CellFailure> first_failure;
  bool stopped_early = false;
  for (const auto& q : req.questions) {
    if (run.stop.load()) return;
    if (blocked) {
      // A blocked question counts as done but not as asked, because no call is made for it.
      error_cell(run, t, q, *blocked);
      ++run.done;
      progress(run);
      continue;
    }
    // Built anew with a single message, so each question is put without the earlier questions and
    // answers, which could colour the reply.
    ModelRequest mr;
    mr.endpoint = endpoint;
    mr.model = t.model;
    ChatMessage question;
    question.role = "user";
    question.text = q.text;
    mr.messages.push_back(std::move(question));
    mr.web_search = t.web;
    mr.max_tokens = kAnswerMaxTokens;
    mr.cancel = &run.stop;
    // Taken before the call, so an answered cell carries the time of the question and not of the
    // reply.
    const std::uint64_t asked_at = unix_now_ms();
    auto reply = model_call(mr);
    // Must come before the reply is looked at: a call ended by the stop would otherwise be counted
    // and sent as a failure.
    if (run.stop.load()) return;
    ++asked;
    Json captured = {{"at", iso_time(asked_at)}, {"assistantId", t.assistant_id},
                     {"questionId", q.id},       {"provider", t.provider},
                     {"model", t.model},         {"web", t.web}};
    if (!reply) {
      CellFailure f = failure_from(reply.error(), t, name, secrets);
      captured["error"] = {{"kind", f.kind}, {"message", f.message}};
      capture(run, captured);
      error_cell(run, t, q, f);
      if (!first_failure) first_failure = f;
      if (stops_assistant(f.kind)) {
        // The remaining questions get this failure with a changed message; the kind stays, as the
        // report gives it as its reason. If 3 of 10 questions are answered and the fourth hits
        // limit_reached, 6 more cells say "Not asked" and the report is limited with asked 4.
        blocked = f;
        blocked->message = "Not asked: " + f.message;
        stopped_early = answered > 0;
      }
    } else {
      // Redacted once here, ahead of the capture, the matching and the cell, so all three work on
      // the same text.
      const std::string text = redact(reply->message.text, secrets);
      std::vector<std::string> urls;
      Json sources = Json::array();
      for (const auto& c : reply->citations) {
        urls.push_back(c.url);
        // The same test that answer_match applies to these addresses, so in an answered cell a
        // source marked own goes with mentioned being true.
        sources.push_back({{"url", c.url}, {"title", c.title}, {"own", host_is_site(url_host(c.url), req.site)}});
      }
      captured["answer"] = text;
      captured["sources"] = sources;
      capture(run, captured);
      // Blank and cut-off answers become failures and are not matched, since a name missing from
      // half an answer proves nothing. The blank test comes first, so a blank reply that also ran
      // out of length is empty_answer. Neither kind blocks the next question.
      std::optional<CellFailure> bad;
      if (trim_white_space(text).empty())
        bad = CellFailure{"empty_answer", name + " sent an empty answer."};
      else if (reply->stop_reason == "length")
        bad = CellFailure{"cut_off", "The answer was cut off before it finished."};
      if (bad) {
        error_cell(run, t, q, *bad);
        if (!first_failure) first_failure = bad;
      } else {
        AnswerMatch m = answer_match(text, req.names, req.site, req.competitors, urls);
        const std::size_t chars = char_count(text);
        Json cell = {{"t", "cell"},
                     {"assistantId", t.assistant_id},
                     {"questionId", q.id},
                     {"state", "answered"},
                     {"mentioned", m.mentioned},
                     {"named", m.named},
                     {"position", m.position},
                     {"others", m.others},
                     {"sources", sources},
                     {"answer", chars > kAnswerKeptChars ? cut_chars(text, kAnswerKeptChars) : text},
                     {"clipped", chars > kAnswerKeptChars},
                     {"answerChars", chars},
                     {"askedAt", iso_time(asked_at)},
                     {"model", t.model},
                     {"searched", t.web}};
        // A zero rank or count means the brand wasn't named, and goes out as null so that it isn't
        // read as a place.
        cell["rank"] = m.rank ? Json(m.rank) : Json();
        cell["of"] = m.of ? Json(m.of) : Json();
        (void)run.ch.send(cell);
        ++answered;
        // Follows the target's setting; the reply isn't examined for whether a search took place.
        if (t.web) ++searched;
      }
    }
    ++run.done;
    progress(run);
  }

  Json report = {{"t", "assistant"}, {"id", t.assistant_id},     {"mode", t.web ? "web" : "knowledge"},
                 {"model", t.model}, {"searched", searched > 0}, {"answered", answered}};
  // Failures that don't block still leave the state at asked: 10 questions with 2 unreachable give
  // asked 10 and answered 8. A block before the first answer gives skipped with asked 0, even if a
  // call was made.
  if (answered > 0 && !stopped_early) {
    report["state"] = "asked";
    report["asked"] = asked;
  } else if (stopped_early) {
    report["state"] = "limited";
    report["asked"] = asked;
    // blocked is set whenever stopped_early is true, so it can be read here without a test.
    report["reason"] = blocked->kind;
  } else {
    report["state"] = "skipped";
    report["asked"] = 0;
    // The block goes before the first failure: one unreachable question followed by key_rejected
    // gives key_rejected.
    report["reason"] = blocked ? blocked->kind : first_failure ? first_failure->kind : "provider_error";
  }
  (void)run.ch.send(report);
}

Json fatal_line(const char* code, const std::string& message) {
  return {{"t", "fatal"}, {"code", code}, {"message", message}};
}

int run_ask(Run& run) {
  // The total is set and the start line sent before a worker exists, so start comes ahead of every
  // cell.
  run.total = run.req.targets.size() * run.req.questions.size();
  (void)run.ch.send({{"t", "start"},
                     {"matchVersion", kMatchVersion},
                     {"total", run.total},
                     {"questions", run.req.questions.size()},
                     {"assistants", run.req.targets.size()}});
  // Each assistant on its own thread: one slow provider doesn't hold the others up.
  std::vector<std::thread> workers;
  // The captured t refers to an element of the request's own list, not to a copy in the loop, and
  // stays valid because the workers are joined before run_ask returns.
  for (const auto& t : run.req.targets) workers.emplace_back([&run, &t] { ask_target(run, t); });
  for (auto& w : workers) w.join();
  // Looked at only after the join, so the closing line follows everything the workers sent. Cells
  // sent before a stop are not taken back.
  if (run.stop.load()) {
    (void)run.ch.send(fatal_line("cancelled", "Stopped."));
    return 1;
  }
  (void)run.ch.send({{"t", "done"}, {"matchVersion", kMatchVersion}, {"done", run.done.load()}, {"total", run.total}});
  return 0;
}

std::string brand_text(const Json& brand, const char* key) {
  const std::string* v = json_text_member(brand, key);
  if (!v) return {};
  return cut_chars(trim_white_space(sanitize_text(*v, true)), kMaxBrandChars);
}

// Questions out of the model's answer: its JSON object when it wrote one, else the lines that
// end with a question mark.
std::pair<Json, Json> draft_parse(const std::string& text) {
  Json questions = Json::array(), competitors = Json::array();
  // Taking the first opening to the last closing brace drops any prose or code fence the model put
  // around its object.
  auto open = text.find('{');
  auto close = text.rfind('}');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    if (auto j = json_read_strict(std::string_view(text).substr(open, close - open + 1)); j && j->is_object()) {
      for (const char* key : {"questions", "competitors"}) {
        auto it = j->find(key);
        if (it == j->end() || !it->is_array()) continue;
        for (const auto& v : *it)
          if (v.is_string()) (std::string(key) == "questions" ? questions : competitors).push_back(v);
      }
      // An object that parses settles it, even with neither list in it. The line search below is
      // only for text that holds no readable object, and finds no competitors.
      return {questions, competitors};
    }
  }
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string line(trim_white_space(
        std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start)));
    // Without another line break the rest is the last line, and start moves to the end to finish
    // the loop.
    start = end == std::string::npos ? text.size() : end + 1;
    // Strips list marks, so "3. Which is best?" becomes "Which is best?". A line of marks alone
    // has no lead, stays as it is and then fails the question mark test.
    auto lead = line.find_first_not_of("-*•0123456789.) ");
    if (lead != std::string::npos) line = line.substr(lead);
    if (!line.empty() && line.back() == '?') questions.push_back(line);
  }
  return {questions, competitors};
}

// Uses only the first target and the first name; request_read has made sure that both exist. There
// are no cells to carry a failure here, so each one ends the run with a fatal line and code 1.
int run_draft(Run& run) {
  const AskRequest& req = run.req;
  const Target& t = req.targets.front();
  const std::string name = provider_name(req, t.provider);
  auto endpoint = endpoint_for(req, t.provider);
  if (!endpoint) {
    (void)run.ch.send(fatal_line("no_provider", name + " can’t be reached by orvanta: " + endpoint.error().message));
    return 1;
  }
  auto cred = run.ch.request("cred.read", {{"providerId", t.provider}}, kHostWait, &run.stop);
  if (!cred) {
    // The stop is tested first so that an interrupted wait is reported as cancelled and not as a
    // bad credential.
    if (run.stop.load()) {
      (void)run.ch.send(fatal_line("cancelled", "Stopped."));
      return 1;
    }
    (void)run.ch.send(fatal_line(t.signin ? "signed_out" : "key_rejected",
                                 "The " + name + " credential couldn’t be read: " + cred.error().message));
    return 1;
  }
  // The credential's texts never leave in a line: a provider may quote the key back.
  SecretSet secrets;
  secrets.collect(*cred);
  endpoint->credential = oauth_credential_fresh(run.ch, t.provider, *cred, &run.stop);
  secrets.collect(endpoint->credential);

  std::string brief = "Brand: " + req.names.front() + "\n";
  for (const auto& [key, label] : {std::pair{"website", "Website"}, std::pair{"audience", "Audience"},
                                   std::pair{"description", "What it offers"}, std::pair{"voice", "Voice"}}) {
    std::string v = brand_text(req.brand, key);
    if (!v.empty()) brief += std::string(label) + ": " + v + "\n";
  }
  ModelRequest mr;
  mr.endpoint = *endpoint;
  mr.model = t.model;
  mr.system =
      "You help a company learn how AI assistants talk about its market. You answer with one JSON "
      "object and nothing else.";
  ChatMessage ask;
  ask.role = "user";
  // The brand is kept out of the questions because an answer readily repeats a name it was given,
  // and a mention would then show little.
  ask.text = brief +
             "\nWrite 10 questions that someone looking to buy what this brand offers might ask an "
             "AI assistant, in their own words. Don't name the brand or its website in them. Also "
             "name up to 5 competitors. Answer with JSON only: "
             "{\"questions\": [\"…\"], \"competitors\": [\"…\"]}";
  mr.messages.push_back(std::move(ask));
  mr.max_tokens = kAnswerMaxTokens;
  mr.cancel = &run.stop;
  auto reply = model_call(mr);
  if (run.stop.load()) {
    (void)run.ch.send(fatal_line("cancelled", "Stopped."));
    return 1;
  }
  if (!reply) {
    CellFailure f = failure_from(reply.error(), t, name, secrets);
    (void)run.ch.send({{"t", "fatal"}, {"code", f.kind}, {"message", f.message}});
    return 1;
  }
  // Redacted before parsing, so neither list can carry a collected secret. Both may come out
  // empty; the draft is still sent and counts as a success.
  auto [questions, competitors] = draft_parse(redact(reply->message.text, secrets));
  (void)run.ch.send({{"t", "draft"}, {"questions", questions}, {"competitors", competitors}});
  (void)run.ch.send({{"t", "done"}, {"matchVersion", kMatchVersion}});
  return 0;
}

}  // namespace

// Answers 2 when the start line is missing or unusable, 1 when the run was cancelled or a draft
// failed, and 0 otherwise. An ask whose cells all failed still gives 0.
int ask_main(LineChannel& ch, bool draft) {
  auto first = ch.read_first(kFirstLineWait);
  // The object test must come first, as value() throws on anything else. A start line with a v
  // other than 1 is refused just like a missing one.
  if (!first || !first->is_object() || first->value("t", Json()) != "init_ask" || first->value("v", Json()) != 1) {
    (void)ch.send(fatal_line("usage", "The ask didn’t get its start line."));
    log_line(draft ? "draft: no init_ask line" : "ask: no init_ask line");
    return 2;
  }
  auto req = request_read(*first, draft);
  if (!req) {
    (void)ch.send(fatal_line("usage", "The ask request isn’t usable: " + req.error().message + "."));
    return 2;
  }
  // Shared with the channel's reader, which may still deliver a line after this returns.
  auto run = std::make_shared<Run>(ch, std::move(*req));
  // "cancel" from the desktop, or the desktop gone: stop soon.
  ch.start(
      [run](Json line) {
        if (line.value("t", Json()) == "cmd" && line.value("op", Json()) == "cancel") run->stop = true;
      },
      [run] { run->stop = true; });
  if (draft) return run_draft(*run);
  // Opened after the draft has branched off, so drafts aren't captured, and before run_ask starts
  // the workers that write to it.
  run->capture_fd = capture_open();
  int code = run_ask(*run);
  // The workers are joined by now. The descriptor is already -1 if a failed write made capture
  // close it.
  if (run->capture_fd >= 0) ::close(run->capture_fd);
  run->capture_fd = -1;
  return code;
}

}  // namespace orvanta::agent
