/*
 * Starts an ask of AI assistants for a session and reports on it from shared run objects. A start
 * checks the paths, the website and the chosen assistants, fetches the settings, prepares the
 * output folder, then registers the run and hands the request to a runner. The registry maps a
 * project to its running ask and holds the runs that status calls and the page look up by id. The
 * settings are fetched outside the registry lock, so the conflict and replay checks are repeated
 * under it before registering. A run's changing fields are read under the run's own lock.
 */
#include "visibility/asks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/random.h"
#include "base/text.h"
#include "providers/agent_config.h"
#include "sessions/agents/agent_env.h"
#include "sessions/panel/tool_actions.h"
#include "sessions/runtime.h"
#include "visibility/ask_ledger.h"
#include "visibility/ask_records.h"
#include "visibility/ask_registry.h"
#include "visibility/ask_replay.h"
#include "visibility/ask_runner.h"
#include "visibility/ask_settings.h"
#include "visibility/ask_support.h"
#include "visibility/config.h"
#include "visibility/site_url.h"

namespace fs = std::filesystem;

namespace orvanta {

namespace {

const char* const kClosing = "orvanta is closing.";

PanelReply usage_out() {
  return panel_error_reply("usage", "Give --out <folder> inside this session’s folder (work/…).", 400);
}

PanelReply usage_nothing_asked(const std::string& text) {
  return panel_error_reply("usage", text + " Nothing was asked.", 400);
}

// A path that can't be turned into JSON is given as lossy UTF-8 text, so the reply still has one
// to show.
Json path_json(const fs::path& p) {
  auto j = path_to_json(p);
  return j ? *j : Json(utf8_lossy(p.string()));
}

// Under the registry lock: the reply when the project has a running ask.
std::optional<PanelReply> ask_conflict_check(const OpenSession& session, AskRegistry& reg,
                                             const std::string& project_id, const fs::path& folder) {
  auto it = reg.running.find(project_id);
  if (it == reg.running.end()) return std::nullopt;
  const std::string& id = it->second;
  // Stays null in the refusal when no run in the list carries the running id.
  Json owner = nullptr;
  for (const auto& run : reg.runs) {
    if (run->ask_id != id) continue;
    if (owner.is_null()) owner = run->session_id;
    // Only the same session asking for the same folder is attached to the running ask; another
    // session or another folder gets the conflict below.
    if (run->session_id != session.id || !path_same(run->out, folder)) continue;
    std::uint64_t done = 0;
    {
      // The run's lock is taken here while the caller holds the registry lock. Code that holds a
      // run's lock must therefore not take the registry lock, or the two could deadlock.
      std::lock_guard lock(run->mu);
      done = run->done;
    }
    return panel_ok_reply(Json{{"askId", run->ask_id},
                               {"total", run->total},
                               {"out", path_json(run->out)},
                               {"attached", true},
                               {"message", "This session's ask is still running (" + std::to_string(done) + " of " +
                                               std::to_string(run->total) + " answers); waiting for it."}});
  }
  return panel_error_reply("conflict", "An ask for this project is already running. Wait for it to finish.", 409,
                           Json{{"askId", id}, {"sessionId", owner}});
}

Json ask_request_build(const std::vector<AssistantAvailability>& targets, const AskSettings& settings,
                       const std::string& host) {
  Json providers = Json::array();
  std::vector<std::string> ids;
  Json route_list = Json::array();
  for (const auto& t : targets) {
    // Two targets on one provider give a single providers entry, while each keeps its own route in
    // targets.
    if (t.agent_provider && std::find(ids.begin(), ids.end(), t.agent_provider->id) == ids.end()) {
      ids.push_back(t.agent_provider->id);
      providers.push_back(agent_provider_to_json(*t.agent_provider));
    }
    if (t.route) route_list.push_back(*t.route);
  }
  return Json{{"op", "ask"},
              {"providers", std::move(providers)},
              {"targets", std::move(route_list)},
              {"questions", settings.questions},
              {"names", settings.names},
              {"competitors", settings.competitors},
              {"site", host}};
}

CredentialTable ask_credentials(const std::vector<AssistantAvailability>& targets) {
  CredentialTable table;
  for (const auto& t : targets) {
    // Credentials are keyed by the provider named in the route, so a target without a route or a
    // credential has nothing to add.
    if (t.credential_source.kind == CredentialKind::None || !t.route) continue;
    const std::string* provider = json_text_member(*t.route, "provider");
    if (provider) table.emplace(*provider, t.credential_source);  // the first target naming it wins
  }
  return table;
}

std::string ask_started_message(const std::vector<AssistantAvailability>& targets, std::uint64_t questions,
                                std::uint64_t total) {
  std::string names;
  for (const auto& t : targets) names += (names.empty() ? "" : ", ") + t.name;
  // Targets A and B with 10 questions and a total of 20 give "Asking A, B 10 questions each (20
  // answers)."
  return "Asking " + names + " " + std::to_string(questions) + " question" + (questions == 1 ? "" : "s") + " each (" +
         std::to_string(total) + " answers).";
}

}  // namespace

Json assistants_to_json(const std::vector<AssistantAvailability>& list) {
  Json out = Json::array();
  for (const auto& a : list) out.push_back(Json::parse(assistant_availability_to_json(a).dump()));
  return out;
}

std::variant<fs::path, PanelReply> ask_out_folder_prepare(const fs::path& session_dir, const fs::path& data,
                                                          std::string_view project_id, const fs::path& folder) {
  std::string shown = folder.string();
  struct stat st {};
  // lstat looks at the name itself, so a link is refused even when it leads to a folder. A path
  // that doesn't exist passes and is created below.
  if (::lstat(folder.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)))
    return usage_nothing_asked("--out " + shown + " is a file, not a folder.");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return usage_nothing_asked("Couldn’t make the --out folder " + shown + ": " + ec.message() + ".");
  // Resolved again now that the folder exists: a part that was missing at the first check may have
  // become a link since. Callers must go on with this result, not with the folder they passed in.
  auto prepared = session_inner_path(session_dir, folder.string());
  if (!prepared) return usage_nothing_asked("The --out folder isn’t inside this session’s folder.");
  fs::path answers = *prepared / "answers.json";
  // A missing answers.json or a plain file passes; a folder or a link in its place is refused
  // before any question is asked.
  if (::lstat(answers.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
    return usage_nothing_asked(answers.string() + " is in the way: the answers can only replace a file there.");
  // Creating and removing a real file shows that the folder can be written to before answers are
  // paid for in time and limits. The random name with O_EXCL means no existing file is opened or
  // removed.
  fs::path probe = *prepared / (".answers-" + random_hex(4) + ".tmp");
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || ::close(fd) != 0 || ::unlink(probe.c_str()) != 0) {
    std::string why = std::error_code(errno, std::generic_category()).message();
    return usage_nothing_asked("Can’t write in " + prepared->string() + ": " + why + ".");
  }
  // Failures from here on are internal errors, not usage ones, because the folder the agent named
  // is fine by now.
  auto store = ask_store_dir(data, project_id);
  if (!store)
    return panel_error_reply("internal", "Couldn’t make the folder orvanta keeps answers in: not a project id", 500);
  fs::create_directories(*store, ec);
  if (ec)
    return panel_error_reply("internal", "Couldn’t make the folder orvanta keeps answers in: " + ec.message(), 500);
  return *prepared;
}

PanelReply panel_visibility_ask(const std::shared_ptr<OpenSession>& session, const std::string& agent_id,
                                const Json& args) {
  // The session holds the runtime weakly; this keeps it alive for the whole call, and none means
  // the app is closing.
  auto rt = session->runtime.lock();
  if (!rt) return panel_error_reply("unavailable", kClosing, 503);
  std::string project_id = session_project_id(*session);
  ProjectInfo project = session_project_info(*session);

  if (const std::string* q = json_text_member(args, "questions"))
    if (!session_inner_path(*session, *q)) return usage_out();
  const std::string* out_text = json_text_member(args, "out");
  // A missing out becomes an empty text, which session_inner_path refuses like a blank one.
  auto out = session_inner_path(*session, out_text ? *out_text : std::string());
  if (!out) return usage_out();

  AskRegistry& reg = ask_registry();
  {
    // An early answer for a repeated call, before the slower steps. The lock is let go afterwards,
    // so this result alone doesn't allow a start; the check is made again at registration.
    std::lock_guard lock(reg.mu);
    if (auto r = ask_conflict_check(*session, reg, project_id, *out)) return *r;
  }

  auto site_url = site_url_normalize(project.website);
  if (!site_url)
    return panel_error_reply("no_website",
                             "This project has no website, so there is nothing to look for in the answers. The "
                             "person adds it in the project’s Brand context.",
                             409);
  auto host = site_host_of(*site_url);
  if (!host) return panel_error_reply("no_website", "The project’s website isn’t a web address.", 409);

  auto agent = agent_sidecar_path();
  if (!agent)
    return panel_error_reply("no_sidecar", "This build of orvanta has no orvanta agent to ask the assistants with.",
                             503);

  // Without a readable config the list stays empty, nothing is chosen, and the call ends in the
  // no_provider refusal.
  std::vector<std::string> wanted;
  if (auto config = visibility_config_read(rt->data_dir(), project_id); config && *config)
    wanted = (*config)->assistants;
  auto catalog = agent_catalog_run(agent);
  std::vector<AssistantAvailability> chosen, targets;
  // The order comes from the availability list, not from the config, and a wanted id that isn't in
  // that list is dropped.
  for (auto& a : assistants_availability(rt->providers(), *catalog))
    if (std::find(wanted.begin(), wanted.end(), a.id) != wanted.end()) chosen.push_back(std::move(a));
  // chosen keeps the assistants that can't be asked, for the refusal and the runner; targets holds
  // copies of those that can.
  for (const auto& a : chosen)
    if (a.available) targets.push_back(a);
  if (targets.empty())
    return panel_error_reply("no_provider",
                             chosen.empty() ? "No assistants are chosen for this project. The person picks them in "
                                              "Visibility → AI answers."
                                            : "None of the chosen assistants can be asked on this computer. The "
                                              "person fixes them in AI providers.",
                             409, Json{{"assistants", assistants_to_json(chosen)}});

  // This can wait on the page for up to 20 seconds, so it must not run under the registry lock.
  auto read = answers_settings_read(*session, *rt, project_id, project.name);
  if (auto* r = std::get_if<PanelReply>(&read)) return *r;
  AskSettings settings = std::get<AskSettings>(std::move(read));

  AskReplayKey key{project_id, session->id, agent_id, *out, unix_now_ms(), settings.version, *site_url};
  {
    // Looked up before the limits, so a call that a replay can answer isn't refused because the
    // limits are used up.
    std::lock_guard lock(reg.mu);
    if (auto r = ask_replay_find(rt->data_dir(), reg, key)) return *r;
  }

  std::uint64_t now = unix_now_ms();
  // An early look that spares preparing folders for an ask that would be refused; ask_record_start
  // decides again under the lock.
  if (auto bound = ask_limits_for(rt->data_dir(), project_id, session->id, now)) return ask_limit_reply(*bound, now);

  auto prepared = ask_out_folder_prepare(session->dir, rt->data_dir(), project_id, *out);
  if (auto* r = std::get_if<PanelReply>(&prepared)) return *r;
  fs::path folder = std::get<fs::path>(prepared);

  auto run = std::make_shared<AskRun>();
  {
    // The conflict check, the limit entry and the registration share one hold of the lock, so two
    // calls for the same project can't both start. Conflict and replay are tried again because
    // another ask may have started or ended during the settings fetch.
    std::lock_guard lock(reg.mu);
    if (auto r = ask_conflict_check(*session, reg, project_id, folder)) return *r;
    // The prepared folder and a fresh time replace the earlier values, so the second lookup
    // matches what the run will record.
    key.out = folder;
    key.now = unix_now_ms();
    if (auto r = ask_replay_find(rt->data_dir(), reg, key)) return *r;
    std::uint64_t started_at = unix_now_ms();
    // There are three outcomes: an error when the entry couldn't be written, a limit that refuses
    // the ask, or an empty value when the entry was made.
    auto recorded = ask_record_start(rt->data_dir(), project_id, session->id, started_at);
    if (!recorded) return panel_error_reply("internal", "Couldn’t record the ask: " + recorded.error().message, 500);
    if (*recorded) return ask_limit_reply(**recorded, started_at);

    run->ask_id = "ask" + random_hex(8);
    run->project_id = project_id;
    run->session_id = session->id;
    run->agent_id = agent_id;
    run->user_id = session->with_record([](const SessionMeta& m) { return m.owner_user_id; });
    run->out = folder;
    run->site_url = *site_url;
    run->questions = settings.questions.size();
    // With 3 assistants and 10 questions the total is 30 answers.
    run->total = targets.size() * run->questions;
    // Must be the time given to ask_record_start, because a failed start removes its limit entry
    // by this value.
    run->started_at = started_at;
    run->settings_version = settings.version;
    for (const auto& t : targets) run->slots.push_back({t.id, 0});
    // The two registry changes belong together: lookups take the id from running and then search
    // runs for it. The run is filled in first, so others never see it half set.
    reg.running[project_id] = run->ask_id;
    reg.runs.push_back(run);
  }

  AskRunnerRequest req;
  req.request = ask_request_build(targets, settings, *host);
  req.credentials = ask_credentials(targets);
  // Moved only after ask_request_build has read the settings. The targets are separate copies, so
  // the reply below can still name them.
  req.chosen = std::move(chosen);
  req.settings = std::move(settings);
  req.site_url = *site_url;
  req.site_host = *host;
  req.rt = rt;
  req.providers = rt->providers_handle();
  req.session = session;
  req.run = run;
  req.agent = *agent;
  req.asked_at = unix_now_ms();
  auto spawned = ask_runner_spawn(std::move(req));
  if (!spawned) {
    // No thread for the runner: the ask never started, so it leaves no trace in the limits.
    bool closing = std::string_view(spawned.error().code) == "shutting_down";
    std::string message =
        closing ? std::string(kClosing) : "Too many asks are running on this computer. Try again in a few minutes.";
    {
      // The run can already be found through the registry, so its failure is written under its own
      // lock for status calls. That lock is let go before the registry lock is taken below, which
      // keeps the order used in ask_conflict_check.
      std::lock_guard lock(run->mu);
      run->state = "failed";
      run->free = true;
      run->error = Json{{"code", "unavailable"}, {"message", message}};
      auto removed = asks_remove_entry(rt->data_dir(), project_id, session->id, run->started_at);
      (void)removed;  // an entry left behind only counts against the limits; nothing else reads it
    }
    {
      std::lock_guard lock(reg.mu);
      ask_registry_finish(reg, *run);
    }
    return panel_error_reply("unavailable", message, 503);
  }
  // Sent only once the runner has been started, so a failed start doesn't announce a running ask
  // from here.
  ask_emit(rt, *run);

  return panel_ok_reply(Json{{"askId", run->ask_id},
                             {"total", run->total},
                             {"assistants",
                              [&] {
                                Json ids = Json::array();
                                // Lists the assistants really being asked, not the chosen ones
                                // that are unavailable.
                                for (const auto& t : targets) ids.push_back(t.id);
                                return ids;
                              }()},
                             {"out", path_json(folder)},
                             {"message", ask_started_message(targets, run->questions, run->total)}});
}

PanelReply panel_visibility_ask_status(const std::shared_ptr<OpenSession>& session, const Json& args) {
  if (!session->runtime.lock()) return panel_error_reply("unavailable", kClosing, 503);
  std::string ask = json_text(args, "ask");
  std::shared_ptr<AskRun> run;
  {
    AskRegistry& reg = ask_registry();
    std::lock_guard lock(reg.mu);
    // Both the id and the session must match, so another session's ask gets the same not_found as
    // an unknown id.
    for (const auto& r : reg.runs)
      if (r->ask_id == ask && r->session_id == session->id) {
        run = r;
        break;
      }
  }
  if (!run) return panel_error_reply("not_found", "This session has no such ask.", 404);
  // ask_state_record takes the run's lock itself, so it has to be called before the lock below.
  Json data = ask_state_record(*run);
  std::lock_guard lock(run->mu);
  data["out"] = path_json(run->out);
  // The answer file and its counts appear together, and only once the run has a file.
  if (run->file) {
    data["file"] = path_json(*run->file);
    data["answered"] = run->answered;
    data["mentioned"] = run->mentioned;
  }
  if (run->state != "running") data["free"] = run->free;
  if (run->error) data["failure"] = *run->error;
  return panel_ok_reply(std::move(data));
}

Json ask_running_record(std::string_view project_id) {
  std::shared_ptr<AskRun> run;
  {
    AskRegistry& reg = ask_registry();
    // The shared pointer is copied under the lock, so the run stays alive after the lock is
    // released even if the registry drops it.
    std::lock_guard lock(reg.mu);
    auto it = reg.running.find(std::string(project_id));
    if (it == reg.running.end()) return nullptr;
    for (const auto& r : reg.runs)
      if (r->ask_id == it->second) {
        run = r;
        break;
      }
  }
  // The record is read after the registry lock is let go: the ask's own lock is never taken
  // inside it here, and the registry is never taken inside an ask's lock anywhere.
  return run ? ask_state_record(*run) : Json(nullptr);
}

Result<OrderedJson> visibility_asking(SessionRuntime&, std::string_view project_id) {
  // Goes through text to change the plain value into the ordered type; with no running ask, null
  // stays null.
  return OrderedJson::parse(ask_running_record(project_id).dump());
}

void ask_runners_join() { ask_runner_group_join(); }

}  // namespace orvanta
