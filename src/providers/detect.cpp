#include "providers/detect.h"

#include <cstdlib>
#include <exception>
#include <vector>

#include "base/thread_group.h"
#include "net/http_client.h"
#include "platform/opener.h"
#include "platform/search_path.h"

namespace orvanta {

namespace {

// What one probe found; a probe that failed inside leaves its reason.
struct Probe {
  bool found = false;
  std::string fault;
};

void run_probe(Probe& p, const std::string& url, std::chrono::milliseconds limit) {
  try {
    p.found = local_server_probe(url, limit);
  } catch (const std::exception& e) {
    p.fault = e.what();
  }
}

constexpr std::string_view kTerminalFailure = "Couldn’t open a terminal (";
constexpr std::string_view kTerminalAdvice = "). Open one yourself and run codex login.";

std::unexpected<AppError> terminal_error(const std::string& why) {
  return fail("internal", std::string(kTerminalFailure) + why + std::string(kTerminalAdvice));
}

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Each terminal with the arguments that make it run a program with its own arguments.
struct Terminal {
  const char* name;
  const char* run_flag;
};
constexpr Terminal kTerminals[] = {
    {"x-terminal-emulator", "-e"}, {"gnome-terminal", "--"}, {"konsole", "-e"},
    {"xfce4-terminal", "-x"},      {"xterm", "-e"},
};

}  // namespace

bool local_server_probe(const std::string& url, std::chrono::milliseconds limit) {
  net::ClientSettings s;
  s.connect_timeout = limit;
  s.total_timeout = limit;
  s.max_redirects = 0;
  s.use_proxy = false;
  // The body isn't looked at; a listing of this size is far beyond any local server's.
  s.max_body = 4u << 20;
  net::HttpClient client(s);
  auto answer = client.send({.method = "GET", .url = url, .headers = {}, .body = {}});
  return answer && answer->status > 0 && answer->status < 400;
}

Result<Json> providers_detect(std::string_view search_path, const ProbeTargets& targets) {
  Probe ollama, lmstudio;
  std::optional<std::string> start_failure;
  // The two probes use this call's state, so both are joined here.
  ThreadGroup probes("local server probes", 2);
  Status started = probes.spawn("ollama", [&] { run_probe(ollama, targets.ollama, targets.limit); });
  if (started) started = probes.spawn("lmstudio", [&] { run_probe(lmstudio, targets.lmstudio, targets.limit); });
  if (!started) start_failure = started.error().message;
  // The program search runs while the probes wait on their sockets.
  bool codex = false;
  std::optional<std::string> search_failure;
  try {
    codex = platform::find_program_in_path(search_path, "codex").has_value();
  } catch (const std::exception& e) {
    search_failure = e.what();
  }
  probes.join_fully();

  if (start_failure) return fail("internal", "Detection couldn’t start a probe: " + *start_failure);
  if (search_failure) return fail("internal", "Detection couldn’t search for codex: " + *search_failure);
  for (Probe* p : {&ollama, &lmstudio})
    if (!p->fault.empty()) return fail("internal", "Detection failed: " + p->fault);

  Json found = Json::array();
  if (codex) found.push_back("codex");
  if (ollama.found) found.push_back("ollama");
  if (lmstudio.found) found.push_back("lmstudio");
  return Json{{"found", std::move(found)}};
}

Status providers_open_terminal(std::string_view search_path, std::chrono::milliseconds start_wait) {
  if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) return terminal_error("no display");
  for (const auto& t : kTerminals) {
    auto program = platform::find_program(t.name);
    if (!program) continue;
    // The search path travels as an argument, never as script text; the shell stays open after
    // the sign-in so the person can read what it said.
    std::vector<std::string> args = {
        t.run_flag, "/bin/sh",
        "-c",       "PATH=\"$1\"; export PATH; codex login; exec \"${SHELL:-/bin/sh}\"",
        "sh",       std::string(search_path),
    };
    auto started = platform::launch_detached(*program, args, start_wait);
    if (!started) return terminal_error(started.error().message);
    return {};
  }
  return terminal_error("none of x-terminal-emulator, gnome-terminal, konsole, xfce4-terminal or xterm is installed");
}

Status providers_open_terminal() {
  const char* path = std::getenv("PATH");
  const char* home = std::getenv("HOME");
  return providers_open_terminal(platform::search_path_join(path ? path : "", home ? home : ""));
}

}  // namespace orvanta
