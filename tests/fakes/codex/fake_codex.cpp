// A scripted stand-in for the Codex CLI: `codex --version` prints a version line, and
// `codex app-server` speaks its line protocol on standard input and output, as a behaviour file
// tells it. The program is built as `codex` in a folder of its own; tests link or copy it where a
// search path finds it.
//
// The behaviour file is "fake-codex.json" in the folder of the program as started (argument 0,
// so a link counts where it lies), else "$HOME/.fake-codex.json"; without one the CLI is signed
// in to a "plus" plan. Every line the fake receives is appended to "<behaviour file>.log", its own
// process id to "<behaviour file>.pids" and those of the children it leaves running to
// "<behaviour file>.children". Keys, all optional:
//
//   "version"          text printed for --version (default "codex-cli 0.0.0-fake")
//   "silent"           true: never answer anything (initialize waits in vain)
//   "exitAfter"        a method: exit right after answering it
//   "account"          the account object, or null when signed out
//                      (default {"type": "chatgpt", "planType": "plus"})
//   "rateLimits"       the `rateLimits` value of account/rateLimits/read (default: a primary window)
//   "errors"           {method: error object}: answer that method with the error
//   "before"           {method: [line, …]}: lines written before the method's answer; a JSON value
//                      is written compact, a text verbatim ("$ID" becomes the request's id)
//   "answerRaw"        {method: [line, …]}: these lines instead of the answer
//   "turn"             [message, …] written after the turn/start answer; {"delayMs": N} pauses;
//                      "$TURN" in any text becomes the turn id, "$THREAD" the thread id
//   "interrupt"        "complete" (answer, then turn/completed "interrupted") or "silent" (default)
//   "children"         N: start N children (in the fake's own group) that ignore SIGTERM and run
//                      until killed
//   "ignoreTerm"       true: the fake itself ignores SIGTERM
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

fs::path behaviour_path;
Json behaviour = Json::object();

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

void log_line(const std::string& suffix, const std::string& line) {
  if (behaviour_path.empty()) return;
  std::ofstream(behaviour_path.string() + suffix, std::ios::app) << line << "\n";
}

void emit_text(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A scripted line: text verbatim, anything else compact; the placeholders filled.
void emit_scripted(const Json& line, const std::string& id, const std::string& thread, const std::string& turn) {
  std::string text = line.is_string() ? line.get<std::string>() : line.dump();
  replace_all(text, "$ID", id);
  replace_all(text, "$THREAD", thread);
  replace_all(text, "$TURN", turn);
  emit_text(text);
}

const Json* script_for(const char* key, const std::string& method) {
  auto it = behaviour.find(key);
  if (it == behaviour.end() || !it->is_object()) return nullptr;
  auto m = it->find(method);
  return m == it->end() ? nullptr : &*m;
}

void start_children(int n) {
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      signal(SIGTERM, SIG_IGN);
      for (;;) pause();
    }
    if (pid > 0) log_line(".children", std::to_string(pid));
  }
}

Json default_result(const std::string& method) {
  if (method == "initialize") return Json{{"userAgent", "fake-codex/0.0.0"}};
  if (method == "account/read") {
    Json account =
        behaviour.contains("account") ? behaviour["account"] : Json{{"type", "chatgpt"}, {"planType", "plus"}};
    return Json{{"account", account}, {"requiresOpenaiAuth", true}};
  }
  if (method == "account/rateLimits/read") {
    Json limits = behaviour.contains("rateLimits")
                      ? behaviour["rateLimits"]
                      : Json{{"primary", {{"usedPercent", 12}, {"windowDurationMins", 300}, {"resetsAt", 1700000000}}}};
    return Json{{"rateLimits", limits}};
  }
  if (method == "thread/start") return Json{{"thread", {{"id", "thr-1"}}}};
  if (method == "turn/start")
    return Json{{"turn", {{"id", "turn-1"}, {"status", "inProgress"}, {"items", Json::array()}}}};
  if (method == "turn/interrupt") return Json::object();
  return nullptr;
}

void run_turn(const std::string& thread, const std::string& turn) {
  auto it = behaviour.find("turn");
  if (it == behaviour.end() || !it->is_array()) return;
  for (const auto& step : *it) {
    if (step.is_object() && step.size() == 1 && step.contains("delayMs")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step["delayMs"].get<int>()));
      continue;
    }
    emit_scripted(step, "", thread, turn);
  }
}

int app_server() {
  log_line(".pids", std::to_string(getpid()));
  if (behaviour.value("ignoreTerm", false)) signal(SIGTERM, SIG_IGN);
  if (behaviour.contains("children")) start_children(behaviour["children"].get<int>());
  const bool silent = behaviour.value("silent", false);
  const std::string exit_after = behaviour.value("exitAfter", "");
  std::string line;
  while (std::getline(std::cin, line)) {
    log_line(".log", line);
    if (silent) continue;
    Json msg = Json::parse(line, nullptr, false);
    if (!msg.is_object() || !msg.contains("method") || !msg["method"].is_string() || !msg.contains("id")) continue;
    const std::string method = msg["method"].get<std::string>();
    const Json id = msg["id"];
    const std::string id_text = id.dump();
    if (const Json* before = script_for("before", method); before && before->is_array())
      for (const auto& l : *before) emit_scripted(l, id_text, "thr-1", "turn-1");
    if (const Json* raw = script_for("answerRaw", method); raw && raw->is_array()) {
      for (const auto& l : *raw) emit_scripted(l, id_text, "thr-1", "turn-1");
    } else if (const Json* error = script_for("errors", method)) {
      emit_text(Json{{"id", id}, {"error", *error}}.dump());
    } else {
      Json result = default_result(method);
      if (result.is_null() && method != "turn/interrupt")
        emit_text(Json{{"id", id}, {"error", {{"code", -32601}, {"message", "unknown method " + method}}}}.dump());
      else
        emit_text(Json{{"id", id}, {"result", result}}.dump());
    }
    if (method == "turn/start") run_turn("thr-1", "turn-1");
    if (method == "turn/interrupt" && behaviour.value("interrupt", "silent") == "complete")
      emit_text(Json{{"method", "turn/completed"},
                     {"params", {{"threadId", "thr-1"}, {"turn", {{"id", "turn-1"}, {"status", "interrupted"}}}}}}
                    .dump());
    if (!exit_after.empty() && method == exit_after) return 0;
  }
  return 0;
}

void load_behaviour(const char* argv0) {
  std::vector<fs::path> candidates;
  fs::path self(argv0);
  if (self.has_parent_path()) candidates.push_back(self.parent_path() / "fake-codex.json");
  if (const char* home = std::getenv("HOME")) candidates.push_back(fs::path(home) / ".fake-codex.json");
  for (const auto& c : candidates) {
    std::ifstream in(c);
    if (!in) continue;
    std::stringstream s;
    s << in.rdbuf();
    Json j = Json::parse(s.str(), nullptr, false);
    if (j.is_object()) behaviour = std::move(j);
    behaviour_path = c;
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  load_behaviour(argv[0]);
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << behaviour.value("version", "codex-cli 0.0.0-fake") << std::endl;
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "app-server") return app_server();
  std::cerr << "usage: codex app-server | codex --version\n";
  return 2;
}
