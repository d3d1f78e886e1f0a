// The tool policy's decision in-process: a three-segment shell command (lexer, rules, read-only
// checks, the digest and the lock) beside a call the dispatch allows at once, in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "chat/chat_state.h"
#include "chat/session_policy.h"

namespace {

using namespace orvanta;
namespace fs = std::filesystem;

struct PolicyBench {
  fs::path dir;
  SessionToolPolicy policy{nullptr};
  HostCallContext ctx;
  PolicyBench() {
    std::string tmpl = (fs::temp_directory_path() / "orvanta-bench-policy-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    ctx.session_id = "s1";
    ctx.agent_id = "a0000b1";
    ctx.session_dir = dir;
    ctx.gen = 1;
  }
  ~PolicyBench() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Decide decide(std::string tool, Json args) {
  Decide d;
  d.call_id = "call-1";
  d.tool = std::move(tool);
  d.args = std::move(args);
  return d;
}

void BM_PolicyDecideThreeSegments(benchmark::State& state) {
  PolicyBench b;
  Decide d = decide("bash", Json{{"command", "ls -la | grep foo && cat notes.txt"}});
  if (b.policy.policy_decide(b.ctx, d).kind != PolicyVerdict::Kind::Allow) state.SkipWithError("not allowed");
  for (auto _ : state) benchmark::DoNotOptimize(b.policy.policy_decide(b.ctx, d));
}
BENCHMARK(BM_PolicyDecideThreeSegments);

// The reference: the same decide path (lock, state, digest, dispatch) for a tool that is allowed
// without any rule work.
void BM_PolicyDecideTrivial(benchmark::State& state) {
  PolicyBench b;
  Decide d = decide("task", Json{{"prompt", "look around"}});
  for (auto _ : state) benchmark::DoNotOptimize(b.policy.policy_decide(b.ctx, d));
}
BENCHMARK(BM_PolicyDecideTrivial);

}  // namespace
