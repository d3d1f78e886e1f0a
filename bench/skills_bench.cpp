// The skills overview of a large project: 200 skills over the three roots (some shadowing
// others) and 10,000 files in the shared folder. The screens ask for it on every visit; the aim
// is under 150 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sessions/runtime.h"
#include "sessions/skills/skills_config.h"

namespace {

using namespace orvanta;
namespace fs = std::filesystem;

struct NullSink : EventSink {
  void emit(std::string_view, Json) override {}
};

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string skill_md(int i) {
  return "---\nname: skill-" + std::to_string(i) + "\ndescription: Does task number " + std::to_string(i) +
         " of the project, as the person asked.\nargument-hint: <what>\n---\n\n# Steps\n\n" + std::string(2000, 'x') +
         "\n";
}

// The fixture for one run of the benchmark function: built before the timed loop starts, so
// writing over 10,000 files isn't counted, and deleted again afterwards.
struct Project {
  Project() {
    std::string tmpl = (fs::temp_directory_path() / "orvanta-bench-skills-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer.
    dir = mkdtemp(tmpl.data());
    rt = SessionRuntime::create(dir / "data", std::make_shared<NullSink>(), nullptr);
    fs::path builtin = dir / "builtin";
    fs::path personal = dir / "data" / "agent" / "skills";
    fs::path project = dir / "data" / "projects" / "p1";
    // 200 skills: 100 in the project, 60 personal (20 of them shadowed), 40 built in (10 shadowed).
    for (int i = 0; i < 100; ++i)
      write_file(project / "skills" / ("skill-" + std::to_string(i)) / "SKILL.md", skill_md(i));
    // Numbers 80 to 99 also exist in the project; 100 to 139 are new names.
    for (int i = 80; i < 140; ++i) write_file(personal / ("skill-" + std::to_string(i)) / "SKILL.md", skill_md(i));
    // Numbers 130 to 139 repeat personal ones. That makes 200 files but 170 distinct names, so the
    // check for 200 entries below counts shadowed copies too.
    for (int i = 130; i < 170; ++i) write_file(builtin / ("skill-" + std::to_string(i)) / "SKILL.md", skill_md(i));
    for (int i = 0; i < 10000; ++i)
      write_file(project / "shared" / ("folder-" + std::to_string(i % 50)) / ("file-" + std::to_string(i) + ".md"),
                 "notes");
    // One name found only in the project and one found only among the built-in skills, so the off
    // list touches two roots.
    write_file(project / "config.json", R"({"skills": {"off": ["skill-3", "skill-150"]}})");
    rt->set_builtin_skills(builtin);
  }
  ~Project() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  std::shared_ptr<SessionRuntime> rt;
};

void BM_SkillsConfig200Skills10000SharedFiles(benchmark::State& state) {
  Project p;
  for (auto _ : state) {
    auto r = skills_config(p.rt, "u1", "p1");
    // A wrong count ends the run with an error, so an incomplete overview is never reported as a
    // fast one. Changing the fixture's numbers means changing these as well.
    if (!r || (*r)["skills"].size() != 200 || (*r)["shared"]["files"] != 10000) state.SkipWithError("overview failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SkillsConfig200Skills10000SharedFiles)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
