// A scripted stand-in of orvanta-agent, for the protocol edge cases the real agent can't be made
// to show (late exits, silence, hangs, odd lines, sign-in and ask exchanges).
//
// Tests put it beside a copy (or hard link) of orvanta as "orvanta-agent". The desktop clears the
// agent's environment, so the script is read from "orvanta-agent.script.json" in the folder of
// this program's own file (/proc/self/exe: copy or hard-link it, a symbolic link would lead back
// to the build folder). The script is one JSON object:
//
//   {"catalog": [step, …], "login": [step, …], "ask": [...], "draft": [...], "host": [...],
//    "log": true}
//
// The single argument picks the step list; a mode the script doesn't name exits 2 with a line on
// standard error. With "log" true, every run appends JSON lines to "orvanta-agent.log" beside
// itself: {"t":"start","mode":…,"args":[…],"env":{…},"pid":…} first, then {"t":"in","line":…}
// for every line read from standard input (parsed when it is JSON, else the text), and
// {"t":"eof"} when the input ended. Tests read it to see what the desktop wrote and passed.
//
// Steps, run in order (after the last one the program exits 0):
//   {"write": <value>}          one compact JSON line on standard output; strings of the form
//                               "${name}" or "${name.key.key}" are replaced by a saved value
//   {"raw": "text"}             the text and a line feed on standard output, as it stands
//   {"rawNoNewline": "text"}    the text alone (for a last line without a line feed)
//   {"stderr": "text"}          the text and a line feed on standard error
//   {"rawBytes": n}             n bytes "x" and a line feed on standard output (a huge line)
//   {"sleep": ms}
//   {"expect": {k: v, …}, "save": "name", "timeoutMs": ms}
//                               reads input lines until a JSON object whose members include
//                               every k with the value v (other lines are skipped); saved under
//                               "name" when asked. The input ending first exits 3; the time
//                               limit passing first exits 4
//   {"req": {…}, "save": "name"}
//                               writes {"t":"req", …} (give it an "id") and reads input until
//                               the "res" with that id; saved under "name" when asked
//   {"waitEnd": true}           reads input to its end
//   {"ignoreTerm": true}        SIGTERM does nothing from now on (only SIGKILL ends it)
//   {"grandchild": ms}          forks a process of the same group that sleeps ms holding the
//                               standard streams; its pid is logged as {"t":"grandchild","pid"}
//   {"exit": code}              exits at once with that code
//   {"hang": true}              sleeps until killed
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path self_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

fs::path g_log;
bool g_logging = false;

void log_line(const Json& v) {
  if (!g_logging) return;
  std::ofstream out(g_log, std::ios::app | std::ios::binary);
  out << v.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void out_raw(const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(1, s.data() + off, s.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::exit(5);  // the reader went away
    }
    off += static_cast<std::size_t>(n);
  }
}

void err_raw(const std::string& s) {
  std::string line = s + "\n";
  (void)!::write(2, line.data(), line.size());
}

// Standard input, line by line, with an optional time limit per line.
class Input {
 public:
  // The next line; none at the end. `timed_out` is set when the limit passed first.
  std::optional<std::string> next(std::optional<std::chrono::milliseconds> limit, bool& timed_out) {
    timed_out = false;
    auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
    for (;;) {
      auto nl = buf.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        record(line);
        return line;
      }
      if (ended) {
        if (!buf.empty()) {
          std::string line = std::move(buf);
          buf.clear();
          record(line);
          return line;
        }
        return std::nullopt;
      }
      int wait_ms = -1;
      if (limit) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          timed_out = true;
          return std::nullopt;
        }
        wait_ms = static_cast<int>(left.count());
      }
      pollfd p{0, POLLIN, 0};
      int r = ::poll(&p, 1, wait_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) continue;
      char chunk[4096];
      ssize_t n = ::read(0, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended = true;
        log_line({{"t", "eof"}});
        continue;
      }
      buf.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  static void record(const std::string& line) {
    Json parsed = Json::parse(line, nullptr, false);
    log_line({{"t", "in"}, {"line", parsed.is_discarded() ? Json(line) : parsed}});
  }

  std::string buf;
  bool ended = false;
};

std::map<std::string, Json> g_saved;

// "${name}" or "${name.a.b}" → the saved value (null when missing); other values unchanged.
Json substitute(const Json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > 3 && s.rfind("${", 0) == 0 && s.back() == '}') {
      std::string path = s.substr(2, s.size() - 3);
      std::stringstream parts(path);
      std::string part;
      std::getline(parts, part, '.');
      auto it = g_saved.find(part);
      if (it == g_saved.end()) return nullptr;
      const Json* cur = &it->second;
      while (std::getline(parts, part, '.')) {
        if (!cur->is_object() || !cur->contains(part)) return nullptr;
        cur = &(*cur)[part];
      }
      return *cur;
    }
    return v;
  }
  if (v.is_object()) {
    Json o = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = substitute(it.value());
    return o;
  }
  if (v.is_array()) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(substitute(e));
    return a;
  }
  return v;
}

bool matches(const Json& line, const Json& pattern) {
  if (!line.is_object() || !pattern.is_object()) return false;
  for (auto it = pattern.begin(); it != pattern.end(); ++it) {
    auto f = line.find(it.key());
    if (f == line.end() || *f != it.value()) return false;
  }
  return true;
}

int run(const Json& steps) {
  Input in;
  for (const auto& step : steps) {
    if (!step.is_object()) {
      err_raw("orvanta-agent (script): a step is not an object");
      return 2;
    }
    if (step.contains("write")) {
      out_raw(substitute(step["write"]).dump() + "\n");
    } else if (step.contains("raw")) {
      out_raw(step["raw"].get<std::string>() + "\n");
    } else if (step.contains("rawNoNewline")) {
      out_raw(step["rawNoNewline"].get<std::string>());
    } else if (step.contains("rawBytes")) {
      std::string big(step["rawBytes"].get<std::size_t>(), 'x');
      big += '\n';
      out_raw(big);
    } else if (step.contains("stderr")) {
      err_raw(step["stderr"].get<std::string>());
    } else if (step.contains("sleep")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep"].get<long>()));
    } else if (step.contains("expect") || step.contains("req")) {
      Json want;
      if (step.contains("req")) {
        Json req = substitute(step["req"]);
        req["t"] = "req";
        out_raw(req.dump() + "\n");
        want = {{"t", "res"}, {"id", req.value("id", Json(nullptr))}};
      } else {
        want = step["expect"];
      }
      std::optional<std::chrono::milliseconds> limit;
      if (step.contains("timeoutMs")) limit = std::chrono::milliseconds(step["timeoutMs"].get<long>());
      for (;;) {
        bool timed_out = false;
        auto line = in.next(limit, timed_out);
        if (timed_out) return 4;
        if (!line) return 3;
        Json v = Json::parse(*line, nullptr, false);
        if (v.is_discarded() || !matches(v, want)) continue;
        if (step.contains("save")) g_saved[step["save"].get<std::string>()] = v;
        break;
      }
    } else if (step.contains("waitEnd")) {
      bool timed_out = false;
      while (in.next(std::nullopt, timed_out)) {}
    } else if (step.contains("ignoreTerm")) {
      ::signal(SIGTERM, SIG_IGN);
    } else if (step.contains("grandchild")) {
      long ms = step["grandchild"].get<long>();
      pid_t pid = ::fork();
      if (pid == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        _exit(0);
      }
      log_line({{"t", "grandchild"}, {"pid", pid}});
    } else if (step.contains("exit")) {
      return step["exit"].get<int>();
    } else if (step.contains("hang")) {
      for (;;) ::pause();
    } else {
      err_raw("orvanta-agent (script): unknown step " + step.dump());
      return 2;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  fs::path dir = self_dir();
  std::ifstream file(dir / "orvanta-agent.script.json", std::ios::binary);
  if (!file) {
    err_raw("orvanta-agent (script): no orvanta-agent.script.json beside the program");
    return 2;
  }
  std::stringstream text;
  text << file.rdbuf();
  Json script = Json::parse(text.str(), nullptr, false);
  if (script.is_discarded() || !script.is_object()) {
    err_raw("orvanta-agent (script): the script is not a JSON object");
    return 2;
  }
  g_logging = script.value("log", false);
  g_log = dir / "orvanta-agent.log";
  std::string mode = argc > 1 ? argv[1] : "";
  Json args = Json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  Json env = Json::object();
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  log_line({{"t", "start"}, {"mode", mode}, {"args", args}, {"env", env}, {"pid", ::getpid()}});
  if (!script.contains(mode) || !script[mode].is_array()) {
    err_raw("orvanta-agent (script): no steps for the mode \"" + mode + "\"");
    return 2;
  }
  try {
    return run(script[mode]);
  } catch (const std::exception& ex) {
    err_raw(std::string("orvanta-agent (script): bad step: ") + ex.what());
    return 2;
  }
}
