// `providers_agent_choices` through a real `orvanta --browser` with a dozen provider records, each
// figure beside a bare /ipc round trip (`plugin:app|version`) of the same run:
// - cold: the first call of a fresh process, which runs the agent program's catalog mode; target
//   under 300 ms. A new orvanta process per round.
// - warm: later calls, answered from the kept catalog; target median under 5 ms. The measured
//   and the reference calls alternate, their order swapped every round.
// The agent program is the built orvanta-agent when it prints a catalog, else the scripted
// stand-in printing a catalog of the same shape at once (the output says which).
// Usage: orvanta_agent_choices_bench [cold rounds] [warm rounds]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "browser_child.h"
#include "loopback_client.h"
#include "providers/agent_program.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using orvanta::Json;

Json record(const std::string& id, const std::string& kind, Json models, Json extra = Json::object()) {
  Json r = {{"id", id},
            {"kind", kind},
            {"name", "Bench " + id},
            {"baseUrl", nullptr},
            {"apiStyle", nullptr},
            {"models", models},
            {"imageModels", Json::array()},
            {"last4", "ab12"},
            {"addedAt", 1700000000000},
            {"testedAt", nullptr},
            {"status", "ok"},
            {"lastError", nullptr}};
  for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
  return r;
}

void seed_providers(const fs::path& file) {
  Json providers = {
      record("openai", "openai", Json::array()),
      record("anthropic", "anthropic", Json::array()),
      record("google", "google", Json::array()),
      record("openrouter", "openrouter", Json::array()),
      record("kimi", "kimi", Json::array()),
      record("deepseek", "deepseek", {"deepseek-chat", "deepseek-reasoner"}),
      record("custom-1", "custom", {"m1", "m2", "m3"}, {{"baseUrl", "https://a.example.com/v1"}, {"apiStyle", "chat"}}),
      record("custom-2", "custom", {"m1"}, {{"baseUrl", "https://b.example.com/v1"}, {"apiStyle", "responses"}}),
      record("custom-3", "custom", {"c1"}, {{"baseUrl", "https://c.example.com/v1"}, {"apiStyle", "anthropic"}}),
      record("ollama", "ollama", {"llama3.1", "qwen2.5"}),
      record("codex", "codex", Json::array()),
      record("signin-anthropic", "anthropic", Json::array(), {{"auth", "signin"}, {"last4", nullptr}}),
  };
  Json roles = {{"agent", {{"provider", "custom-2"}, {"model", "m1"}, {"shape", nullptr}}}};
  fs::create_directories(file.parent_path());
  std::ofstream(file) << Json{{"version", 1}, {"providers", providers}, {"roles", roles}}.dump(2);
}

// A catalog like the agent's: the providers it knows, a dozen models each.
Json stand_in_catalog() {
  Json providers = Json::array();
  for (const char* id : {"openai", "anthropic", "google", "openrouter", "deepseek", "zai", "moonshotai", "minimax",
                         "xai", "opencode-go", "opencode", "mistral", "groq", "together", "fireworks", "cerebras",
                         "vercel-ai-gateway", "huggingface", "openai-codex"}) {
    Json models = Json::array();
    for (int i = 0; i < 12; ++i)
      models.push_back({{"id", std::string(id) + "-model-" + std::to_string(i)},
                        {"name", "Model " + std::to_string(i)},
                        {"contextWindow", 200000},
                        {"maxTokens", 32000},
                        {"reasoning", i % 2 == 0},
                        {"input", {"text", "image"}},
                        {"thinkingLevels", {"low", "medium", "high"}}});
    providers.push_back({{"id", id}, {"name", id}, {"signIn", std::string(id) == "anthropic"}, {"models", models}});
  }
  return {{"t", "catalog"}, {"providers", providers}};
}

void place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

class Ipc {
 public:
  explicit Ipc(const bench::BrowserChild& c) : conn(c.port, c.token) {}
  bench::Answer call(const std::string& cmd) {
    return conn.send(conn.request(Json{{"cmd", cmd}, {"args", Json::object()}}.dump()));
  }

 private:
  bench::IpcConnection conn;
};

// The OpenAI key record offers models only when the catalog came.
bool catalog_used(const std::string& body) {
  Json reply = Json::parse(body, nullptr, false);
  if (!reply.is_object() || !reply["choices"].is_array()) return false;
  for (const auto& c : reply["choices"])
    if (c.value("id", "") == "openai") return c["models"].is_array() && !c["models"].empty();
  return false;
}

bench::BrowserChild start(const fs::path& dir, const fs::path& exe, int round) {
  fs::path data = dir / ("data-" + std::to_string(round));
  seed_providers(data / "com.orvanta.app" / "providers.json");
  return bench::browser_child_start(exe.c_str(), dir / "stderr.txt",
                                    {{"XDG_DATA_HOME", data.string()}, {"HOME", (dir / "home").string()}});
}

}  // namespace

int main(int argc, char** argv) {
  const int cold_rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const int warm_rounds = argc > 2 ? std::atoi(argv[2]) : 300;
  signal(SIGPIPE, SIG_IGN);

  char tmpl[] = "/tmp/orvanta-agent-choices-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir(tmpl);
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "home");
  const fs::path exe = dir / "bin" / "orvanta";
  place(ORVANTA_EXE, exe);

  // The real agent when it prints a catalog the desktop reads.
  std::string which = "the built orvanta-agent";
  if (orvanta::agent_catalog_run(fs::path(ORVANTA_AGENT_EXE))->empty()) {
#ifdef ORVANTA_AGENT_SCRIPT
    which = "the scripted stand-in (orvanta-agent prints no catalog yet)";
    place(ORVANTA_AGENT_SCRIPT, dir / "bin" / "orvanta-agent");
    std::ofstream(dir / "bin" / "orvanta-agent.script.json")
        << Json{{"catalog", Json::array({{{"write", stand_in_catalog()}}})}}.dump();
#else
    std::fprintf(stderr, "orvanta-agent prints no catalog and the stand-in isn't built\n");
    return 1;
#endif
  } else {
    place(ORVANTA_AGENT_EXE, dir / "bin" / "orvanta-agent");
  }
  std::printf("agent program: %s\n", which.c_str());
  std::printf("load average at start: %s\n", bench::load_average().c_str());

  int status = 0;
  // ---- cold: the first call of a fresh process ----
  std::vector<double> cold, cold_ref;
  std::size_t reply_bytes = 0;
  for (int i = 0; i < cold_rounds; ++i) {
    bench::BrowserChild app = start(dir, exe, i);
    if (app.port == 0) {
      std::fprintf(stderr, "orvanta didn't start in browser mode\n");
      bench::browser_child_stop(app);
      return 1;
    }
    {
      Ipc ipc(app);
      // The reference first: it also opens the connection, so the measured call doesn't pay that.
      auto t0 = Clock::now();
      bool ref_ok = ipc.call("plugin:app|version").status == 200;
      cold_ref.push_back(bench::micros(Clock::now() - t0));
      t0 = Clock::now();
      auto a = ipc.call("providers_agent_choices");
      cold.push_back(bench::micros(Clock::now() - t0));
      reply_bytes = a.body.size();
      if (!ref_ok || a.status != 200 || !catalog_used(a.body)) {
        std::fprintf(stderr, "round %d: the catalog wasn't used (%d %s)\n", i, a.status, a.body.substr(0, 300).c_str());
        status = 1;
      }
    }
    bench::browser_child_stop(app);
  }
  double c_med = bench::quantile(cold, 0.5), c_max = cold.empty() ? 0 : cold.back();
  double cr_med = bench::quantile(cold_ref, 0.5);
  std::printf(
      "providers_agent_choices cold (first call of a fresh process, catalog run included, %d rounds, %zu bytes): "
      "median %.0f µs, slowest %.0f µs; bare /ipc round trip in the same processes: median %.0f µs; "
      "target < 300 ms: %s\n",
      cold_rounds, reply_bytes, c_med, c_max, cr_med, c_max < 300000 ? "met" : "MISSED");

  // ---- warm: answered from the kept catalog ----
  bench::BrowserChild app = start(dir, exe, cold_rounds);
  if (app.port == 0) {
    std::fprintf(stderr, "orvanta didn't start in browser mode\n");
    bench::browser_child_stop(app);
    return 1;
  }
  {
    Ipc ipc(app);
    ipc.call("providers_agent_choices");  // the catalog run, not counted
    std::vector<double> warm, ref;
    bool failed = false;
    for (int i = 0; i < warm_rounds && !failed; ++i) {
      for (int k = 0; k < 2; ++k) {
        bool measured = (i % 2 == 0) == (k == 0);
        auto t0 = Clock::now();
        auto a = ipc.call(measured ? "providers_agent_choices" : "plugin:app|version");
        (measured ? warm : ref).push_back(bench::micros(Clock::now() - t0));
        if (a.status != 200) failed = true;
      }
    }
    if (failed) {
      std::fprintf(stderr, "a warm call failed\n");
      status = 1;
    }
    double w_med = bench::quantile(warm, 0.5), r_med = bench::quantile(ref, 0.5);
    std::printf(
        "providers_agent_choices warm (%d rounds): median %.0f µs, p90 %.0f µs; bare /ipc round trip: median %.0f µs, "
        "p90 %.0f µs; ratio %.2f; target median < 5 ms: %s\n",
        warm_rounds, w_med, bench::quantile(warm, 0.9), r_med, bench::quantile(ref, 0.9),
        r_med > 0 ? w_med / r_med : 0.0, w_med < 5000 ? "met" : "MISSED");
  }
  bench::browser_child_stop(app);
  std::printf("load average at end: %s\n", bench::load_average().c_str());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
