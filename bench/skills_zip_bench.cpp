// The agent-configuration zip reader:
// - reading a zip of about 100 MiB of incompressible data in several entries (the whole of
//   `agent_config_zip_read`: every entry unpacked and checked), against `unzip -t` of the same
//   file, which also unpacks every entry and checks its CRC; the two alternate, their order
//   swapped every round, and the figure is the ratio of the medians (target: at most 1.5);
// - a bomb pick's peak memory: a fresh process runs `skills_import_pick` on a zip of a few
//   hundred KiB whose entries unpack to gigabytes; its peak resident size (getrusage's maxrss of
//   that child, VmHWM as it reports itself) is the figure (target: under 300 MB).
// Usage: orvanta_skills_zip_bench [rounds]     (the child mode is `--pick <file>`)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sessions/runtime.h"
#include "sessions/skills/config_import.h"
#include "sessions/skills/config_zip.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Runs the program and waits; its exit status and peak resident size in KiB.
std::pair<int, long> run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return {-1, 0};
  int status = 0;
  struct rusage use {};
  if (wait4(pid, &status, 0, &use) < 0) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, use.ru_maxrss};
}

class PathChooser : public orvanta::FileChooser {
 public:
  explicit PathChooser(fs::path p) : path(std::move(p)) {}
  orvanta::Result<std::optional<fs::path>> choose(const orvanta::FileChoice&) override { return path; }

 private:
  fs::path path;
};

int pick_child(const fs::path& zip) {
  fs::path data = fs::temp_directory_path() / ("orvanta-zip-bench-data-" + std::to_string(::getpid()));
  auto rt = orvanta::SessionRuntime::create(data, nullptr, nullptr);
  rt->set_file_chooser(std::make_shared<PathChooser>(zip));
  auto picked = orvanta::skills_import_pick(rt);
  std::error_code ec;
  fs::remove_all(data, ec);
  if (!picked) {
    std::fprintf(stderr, "pick failed: %s\n", picked.error().message.c_str());
    return 1;
  }
  bool refused = picked->contains("refusals");
  std::printf("  the pick answered %s\n", refused ? picked->at("refusals").dump().c_str() : "a token (not refused!)");
  // VmHWM is this process's own peak: getrusage's maxrss would carry over the spawning
  // process's peak through exec.
  std::ifstream status("/proc/self/status");
  long kib = 0;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) kib = std::atol(line.c_str() + 6);
  double mb = kib * 1024.0 / 1e6;
  std::printf("  peak resident size of the picking process: %.1f MB (target < 300 MB): %s\n", mb,
              mb < 300 ? "met" : "MISSED");
  return refused ? 0 : 1;
}

std::string big_zip() {
  std::mt19937_64 random(42);
  orvanta::AgentConfigZipWriter writer;
  (void)writer.add("AGENTS.md", "Instructions for the benchmark.");
  // Five shared files of 19 MiB of random bytes: deflate can't shrink them.
  for (int i = 0; i < 5; ++i) {
    std::string bytes(19u << 20, '\0');
    for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      std::uint64_t v = random();
      std::memcpy(bytes.data() + at, &v, 8);
    }
    (void)writer.add("shared/media/part-" + std::to_string(i) + ".bin", std::move(bytes));
  }
  auto done = writer.finish();
  return done ? *done : std::string();
}

std::string bomb_zip() {
  orvanta::AgentConfigZipWriter writer;
  std::string zeros(300u << 20, '\0');
  (void)writer.add("AGENTS.md", zeros);
  (void)writer.add("skills/alpha/SKILL.md", zeros);
  (void)writer.add("shared/a.bin", std::string(150u << 20, '\0'));
  (void)writer.add("shared/b.bin", zeros);
  (void)writer.add("shared/c.bin", std::move(zeros));
  auto done = writer.finish();
  return done ? *done : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--pick") return pick_child(argv[2]);
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  fs::path dir = fs::temp_directory_path() / ("orvanta-zip-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  std::string big = big_zip();
  fs::path big_path = dir / "big.zip";
  write_file(big_path, big);
  std::printf("Reading a zip of %.1f MiB (5 incompressible entries), %d rounds\n", big.size() / 1048576.0, rounds);
  std::string unzip;
  for (const char* p : {"/usr/bin/unzip", "/bin/unzip", "/usr/local/bin/unzip"})
    if (fs::exists(p)) unzip = p;
  std::vector<double> ours, reference;
  for (int r = 0; r < rounds; ++r) {
    auto read_ours = [&] {
      // Opened and read in pieces, as the pick does.
      auto start = Clock::now();
      int fd = ::open(big_path.c_str(), O_RDONLY | O_CLOEXEC);
      auto zip = orvanta::agent_config_zip_read_file(fd);
      ::close(fd);
      ours.push_back(millis(Clock::now() - start));
      if (!zip) std::printf("  refused: %s\n", orvanta::refusal_line(zip.error().front()).c_str());
    };
    auto read_unzip = [&] {
      if (unzip.empty()) return;
      auto start = Clock::now();
      auto [status, rss] = run({unzip, "-t", "-qq", big_path.string()});
      reference.push_back(millis(Clock::now() - start));
      if (status != 0) std::printf("  unzip -t exited with %d\n", status);
    };
    if (r % 2) {
      read_unzip();
      read_ours();
    } else {
      read_ours();
      read_unzip();
    }
  }
  std::printf("  agent_config_zip_read_file (file read included): median %.1f ms\n", median(ours));
  if (unzip.empty()) {
    std::printf("  unzip isn't installed: no reference, no ratio\n");
  } else {
    double ratio = median(ours) / median(reference);
    std::printf("  unzip -t -qq (a process): median %.1f ms\n", median(reference));
    std::printf("  ratio %.2f (target <= 1.5): %s\n", ratio, ratio <= 1.5 ? "met" : "MISSED");
  }

  std::string bomb = bomb_zip();
  fs::path bomb_path = dir / "bomb.zip";
  write_file(bomb_path, bomb);
  std::printf("A bomb pick: %.0f KiB of zip whose entries unpack to 1.35 GiB\n", bomb.size() / 1024.0);
  std::fflush(stdout);
  int status = run({fs::read_symlink("/proc/self/exe").string(), "--pick", bomb_path.string()}).first;
  if (status != 0) std::printf("  the picking process failed (%d)\n", status);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
