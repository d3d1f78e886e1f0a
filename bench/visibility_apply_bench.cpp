// Committing accepted site changes: `apply_decisions` committing 20 changes in a repository of
// 5,000 files, against the part of it no commit can do without (`git worktree add --detach`
// and `git worktree remove` of the same repository). The two alternate, their order swapped
// every round; the figure is the difference of the medians (target: at most 1 s).
// Usage: orvanta_visibility_apply_bench [rounds]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "visibility/apply.h"
#include "visibility/config.h"
#include "visibility/digest.h"
#include "visibility/folders.h"
#include "visibility/git_runner.h"
#include "visibility/proposals.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvanta::Json;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy; with an even number of rounds it picks the upper of the two middle values.
// The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Covers two kinds of failure: git_run giving no result, where its own error is printed, and git
// exiting with a non-zero code, where git's error output is. The first argument names the command
// in the message, so args must not be empty.
bool git_ok(const fs::path& dir, const std::vector<std::string>& args) {
  auto r = orvanta::git_run(dir, args);
  if (!r || r->code != 0) {
    std::fprintf(stderr, "git %s failed: %s\n", args.front().c_str(), r ? r->err.c_str() : r.error().message.c_str());
    return false;
  }
  return true;
}

std::string sha(const std::string& bytes) { return orvanta::sha256_hex(bytes).value(); }

// A proposal of 20 modifications, one snapshot per round (a new day each, so branch names stay free).
void keep_proposal(const fs::path& data, const fs::path& site, const std::string& snapshot) {
  fs::path dir = *orvanta::visibility_dir(data, "bench") / "proposals" / snapshot;
  Json changes = Json::array();
  for (int i = 0; i < 20; ++i) {
    std::string id = "c" + std::to_string(i);
    // The first page of each of the folders d0 to d19, so the 20 changes fall in 20 different
    // folders.
    std::string file = "d" + std::to_string(i) + "/f0.html";
    // Naming the snapshot makes the new content differ from round to round.
    std::string content = "<p>changed in " + snapshot + "</p>";
    write_file(dir / "files" / id, content);
    // baseSha256 is computed from the text main writes into the page, not from the file on disk,
    // so the two expressions must stay the same.
    changes.push_back(Json{{"id", id},
                           {"checkIds", {"seo.x"}},
                           {"title", "Change " + id},
                           {"op", "modify"},
                           {"file", file},
                           {"baseSha256", sha("<p>" + file + "</p>")},
                           {"sha256", sha(content)},
                           {"state", "pending"}});
  }
  // siteFolder is put in canonical form here and in the configuration main writes, so both hold
  // the same path.
  Json p = {{"v", 1},
            {"projectId", "bench"},
            {"snapshotId", snapshot},
            {"proposedAt", 1},
            {"git", true},
            {"siteFolder", fs::canonical(site).string()},
            {"changes", changes}};
  write_file(dir / "proposal.json", p.dump(2));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char tmpl[] = "/tmp/orvanta-apply-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  fs::path root = tmpl;
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  fs::path site = root / "site", data = root / "data";
  fs::create_directories(site);
  // 50 folders of 100 pages each make the 5,000 files.
  for (int d = 0; d < 50; ++d)
    for (int f = 0; f < 100; ++f) {
      std::string file = "d" + std::to_string(d) + "/f" + std::to_string(f) + ".html";
      write_file(site / file, "<p>" + file + "</p>");
    }
  // HOME now points into the temporary folder and the system configuration is off, so the commit
  // needs a name and address set in the repository itself. The || chain stops at the first command
  // that fails.
  if (!git_ok(site, {"init", "-q", "-b", "main"}) || !git_ok(site, {"config", "user.name", "Bench"}) ||
      !git_ok(site, {"config", "user.email", "bench@example.com"}) || !git_ok(site, {"add", "-A"}) ||
      !git_ok(site, {"commit", "-q", "-m", "5,000 files"}))
    return 1;
  // apply_decisions gets only the data folder and the project id, so the configuration that ties
  // "bench" to the site is written before the first round.
  orvanta::VisibilityConfig c;
  c.project_id = "bench";
  c.site_folder = fs::canonical(site).string();
  if (!orvanta::visibility_config_write(data, c)) return 1;

  std::vector<double> apply_ms, worktree_ms;
  // The reference cost. A detached worktree needs no branch name, and removing it each time frees
  // the same path for the next round.
  auto run_worktree = [&] {
    fs::path w = root / "bare-worktree";
    auto start = Clock::now();
    if (!git_ok(site, {"worktree", "add", "-q", "--detach", w.string(), "HEAD"}) ||
        !git_ok(site, {"worktree", "remove", "--force", w.string()}))
      std::exit(1);
    worktree_ms.push_back(millis(Clock::now() - start));
  };
  auto run_apply = [&](int round) {
    // The id starts with the 48-bit millisecond time in hex, split into its upper 32 and lower 16
    // bits: round 0, 1700000000000, gives 018bcfe5-6800-7000-8000-000000000000. Its 36 characters
    // fit the buffer.
    char snapshot[64];
    // Version-7 ids a day apart: each round commits on a branch of its own date.
    std::snprintf(snapshot, sizeof snapshot, "%08llx-%04llx-7000-8000-000000000000",
                  static_cast<unsigned long long>((1700000000000ULL + round * 86400000ULL) >> 16),
                  static_cast<unsigned long long>((1700000000000ULL + round * 86400000ULL) & 0xffff));
    keep_proposal(data, site, snapshot);
    std::vector<orvanta::Decision> decisions;
    // Accepts all of c0 to c19, the ids keep_proposal wrote.
    for (int i = 0; i < 20; ++i) decisions.push_back({"c" + std::to_string(i), "accept", std::nullopt});
    // The digest is taken from the proposal as read back from disk. This and writing the proposal
    // happen before the clock starts, so only apply_decisions is timed.
    auto digest = orvanta::proposal_review_digest(*orvanta::proposal_read(data, "bench", snapshot));
    auto start = Clock::now();
    auto r = orvanta::apply_decisions(data, "bench", snapshot, decisions, digest);
    apply_ms.push_back(millis(Clock::now() - start));
    if (!r) {
      std::fprintf(stderr, "apply failed: %s\n", r.error().message.c_str());
      std::exit(1);
    }
  };
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      run_worktree();
      run_apply(i);
    } else {
      run_apply(i);
      run_worktree();
    }
  }
  double a = median(apply_ms), w = median(worktree_ms);
  std::printf("apply of 20 changes, 5,000 files: median %.1f ms\n", a);
  std::printf("worktree add + remove alone:      median %.1f ms\n", w);
  std::printf("difference: %.1f ms (target: at most 1000 ms)\n", a - w);
  std::error_code ec;
  fs::remove_all(root, ec);
  // Exits with 0 when the difference is within the target, exactly 1000 ms included, and with 2
  // when it is over; 1 is kept for a setup step or round that failed. Medians of 900 and 150 ms
  // differ by 750 and give 0.
  return a - w <= 1000 ? 0 : 2;
}
