// Site changes at their largest: the review state of a git site folder whose newest proposal has
// 20 pending and 25 decided changes, next to the 20 `git cat-file blob HEAD:<file>` runs that its
// fit checks can't do with fewer (aim: at most 3 times those); and keeping a proposal of 20
// changes of 256 KiB each (aim: under 500 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/clock.h"
#include "base/sha256.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "visibility/config.h"
#include "visibility/git_runner.h"
#include "visibility/proposals.h"
#include "visibility/site_commands.h"
#include "visibility/site_panel.h"

namespace {

using namespace orvanta;
namespace fs = std::filesystem;

// Drops each event, so neither the review state nor the proposals pay for delivering them.
struct NullSink : EventSink {
  void emit(std::string_view, Json) override {}
};

// Creates missing parent folders and replaces an existing file. Binary mode keeps the bytes as
// given, so sizes and hashes computed from the string hold for the file. The temporary stream
// closes at the end of the statement, so the next step can already read the file.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// `name` must end in XXXXXX for mkdtemp. The path is made canonical so that a symlink in the
// temporary folder's path can't make it differ from a resolved path to the same place.
fs::path temp_folder(const char* name) {
  std::string tmpl = (fs::temp_directory_path() / name).string();
  return fs::canonical(mkdtemp(tmpl.data()));
}

// Lays the time out as a version 7 UUID: the upper 32 of its 48 bits, then the lower 16, then
// fixed digits. 1700000000000 gives "018bcfe5-6800-7000-8000-000000000001". Later times sort later
// as text, and two calls in the same millisecond give the same id.
std::string snapshot_at(std::uint64_t ms) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08llx-%04llx-7000-8000-000000000001", static_cast<unsigned long long>(ms >> 16),
                static_cast<unsigned long long>(ms & 0xffff));
  return buf;
}

// The result depends on `i` alone, so the fixture can call it again to get exactly the bytes it
// committed.
std::string page(int i) {
  return "<html><title>Page " + std::to_string(i) + "</title>" + std::string(4000, 'x') + "</html>\n";
}

// Passes a user name and email on the command line, so a commit works on a machine with no git
// identity set. A failure aborts the whole run, because figures from a half-made repository would
// mean nothing.
void git(const fs::path& site, const std::string& args) {
  std::string cmd = "git -C '" + site.string() + "' -c user.name=b -c user.email=b@b " + args + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) std::abort();
}

// Builds a committed site of 45 pages and one kept proposal that modifies each of them, written
// straight to disk in the stored form instead of being proposed through a session. Both review
// benchmarks use it, so they work on the same pages.
struct ReviewFixture {
  ReviewFixture() {
    dir = temp_folder("orvanta-bench-review-XXXXXX");
    site = dir / "site";
    for (int i = 0; i < 45; ++i) write_file(site / ("page" + std::to_string(i) + ".html"), page(i));
    git(site, "init -q");
    git(site, "add .");
    git(site, "commit -qm pages");
    rt = SessionRuntime::create(dir / "data", std::make_shared<NullSink>(), nullptr);
    VisibilityConfig c;
    c.project_id = "p1";
    c.site_folder = site.string();
    (void)visibility_config_write(dir / "data", c);

    const std::string snapshot = snapshot_at(unix_now_ms());
    const fs::path kept = proposal_path(dir / "data", "p1").value() / snapshot;
    KeptProposal p;
    p.project_id = "p1";
    p.snapshot_id = snapshot;
    p.session_id = "s000000000001";
    p.agent_id = "a1";
    p.proposed_at = unix_now_ms();
    p.site_folder = site.string();
    p.git = true;
    p.branch = "main";
    for (int i = 0; i < 45; ++i) {
      KeptChange k;
      k.id = "c" + std::to_string(i);
      k.check_ids = {"seo.title"};
      k.title = k.summary = k.why = k.what = "t";
      k.impact = "low";
      k.op = "modify";
      k.file = "page" + std::to_string(i) + ".html";
      // The hash of the page as committed, so each change still fits the file at HEAD.
      k.base_sha256 = sha256_hex(page(i)).value();
      std::string content = page(i) + "<!-- better -->\n";
      // The size and hash describe the new content, which is stored under the change's id; the
      // three have to agree.
      k.bytes = content.size();
      k.sha256 = sha256_hex(content).value();
      write_file(kept / "files" / k.id, content);
      p.changes.push_back(k);
    }
    Json record = kept_proposal_to_json(p);
    // Changes 0 to 19 keep the state they were written with. Of the 25 from 20 to 44, the 13 even
    // ones become accepted and the 12 odd ones declined, and only the accepted ones get an
    // `applied` entry.
    for (int i = 20; i < 45; ++i) {
      record["changes"][i]["state"] = i % 2 ? "declined" : "accepted";
      record["changes"][i]["decidedAt"] = 1;
      if (i % 2 == 0)
        record["changes"][i]["applied"] = Json{{"kind", "commit"}, {"branch", "b"}, {"commit", "c"}, {"at", 1}};
    }
    write_file(kept / "proposal.json", json_pretty(record));
  }
  ~ReviewFixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir, site;
  std::shared_ptr<SessionRuntime> rt;
};

void BM_ReviewState45Changes(benchmark::State& state) {
  ReviewFixture f;
  for (auto _ : state) {
    auto r = visibility_state(*f.rt, "p1");
    // Exactly 20 pending shows that the decisions patched into the record were read back.
    if (!r || (*r)["pending"] != 20) state.SkipWithError("the review state failed");
    benchmark::DoNotOptimize(r);
  }
}
// Real time is used because git runs in child processes, whose work doesn't show in this process's
// own CPU time.
BENCHMARK(BM_ReviewState45Changes)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// The reference: the blob reads the 20 pending fit checks can't go without.
void BM_GitCatFile20(benchmark::State& state) {
  ReviewFixture f;
  for (auto _ : state) {
    // Pages 0 to 19 are the files of the pending changes, read one after another with one git run
    // each.
    for (int i = 0; i < 20; ++i) {
      auto r = git_run(f.site, {"cat-file", "blob", "HEAD:page" + std::to_string(i) + ".html"});
      benchmark::DoNotOptimize(r);
    }
  }
}
BENCHMARK(BM_GitCatFile20)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_Propose20Changes256KiB(benchmark::State& state) {
  const fs::path dir = temp_folder("orvanta-bench-propose-XXXXXX");
  const fs::path site = dir / "site";
  fs::create_directories(site);
  auto rt = SessionRuntime::create(dir / "data", std::make_shared<NullSink>(), nullptr);
  VisibilityConfig c;
  c.project_id = "p1";
  c.site_folder = site.string();
  (void)visibility_config_write(dir / "data", c);
  ProjectInfo project;
  project.id = "p1";
  project.name = "Acme";
  auto snap = session_create(rt, "u1", project, "Bench", "http://127.0.0.1:8780");
  auto session = *session_lookup_open(rt, (*snap)["id"].get<std::string>());
  // The proposal folder lies inside the session's own work folder, and its full path is what the
  // propose call receives.
  const fs::path folder = session->dir / "work" / "visibility" / "bench" / "proposal";
  Json changes = Json::array();
  for (int i = 0; i < 20; ++i) {
    const std::string id = "c" + std::to_string(i);
    // 262144 bytes is 256 KiB, so the 20 files come to 5 MiB. Each is filled with its own letter,
    // from 'a' to 't', so no two have the same content or hash.
    write_file(folder / "files" / id, std::string(262144, static_cast<char>('a' + i)));
    changes.push_back(Json{{"id", id},
                           {"checkIds", {"seo.title"}},
                           {"title", "Page " + id},
                           {"summary", "s"},
                           {"why", "w"},
                           {"what", "x"},
                           {"impact", "low"},
                           {"points", 1},
                           {"op", "create"},
                           {"file", "new/" + id + ".html"},
                           {"content", "files/" + id}});
  }
  // Written once with one snapshot id, so every iteration proposes the same folder again and
  // preparing it isn't timed.
  write_file(
      folder / "proposal.json",
      Json{{"v", 1}, {"projectId", "p1"}, {"snapshotId", snapshot_at(unix_now_ms())}, {"changes", changes}}.dump());
  for (auto _ : state) {
    // Calls the panel handler directly, so the figure has no HTTP or connection cost in it.
    PanelReply r = panel_visibility_propose(session, "a1", {{"folder", folder.string()}});
    if (r.status != 200) state.SkipWithError(r.body.dump().c_str());
  }
  sessions_close_all(rt);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_Propose20Changes256KiB)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace
