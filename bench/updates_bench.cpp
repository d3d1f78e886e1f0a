// Update packages, once downloaded:
// - verifying the minisign signature of a 100 MB package (`minisign_verify_file`: the file read
//   and hashed with BLAKE2b-512, the signature and the trusted comment's checked) against
//   Debian's `minisign -V` of the same file and signature; the two alternate, their order swapped
//   every round, and the figure is the ratio of the medians (target: at most 1.5);
// - installing a package of about 100 MB (five files and some skills, every file unpacked,
//   flushed to the disk and renamed into place) over an installation; the figure is the median
//   time (target: under 1 s), with `cp -r` of the same files unpacked, in the same rounds, as the
//   reference (cp flushes nothing, so it is the floor rather than a like-for-like figure).
// Usage: orvanta_updates_bench [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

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

#include "base/base64.h"
#include "updates/minisign.h"
#include "updates/package_install.h"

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
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string random_bytes(std::size_t n, std::mt19937_64& random) {
  std::string bytes(n, '\0');
  for (std::size_t at = 0; at + 8 <= n; at += 8) {
    std::uint64_t v = random();
    std::memcpy(bytes.data() + at, &v, 8);
  }
  return bytes;
}

// Runs the program with its output thrown away; its exit status.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void verify_bench(const fs::path& dir, int rounds) {
  std::mt19937_64 random(7);
  fs::path package = dir / "package.zip";
  write_file(package, random_bytes(100'000'000, random));
  fs::path pub = dir / "key.pub", sec = dir / "key.sec", sig = dir / "package.zip.minisig";
  if (run({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}) != 0 ||
      run({"minisign", "-S", "-s", sec.string(), "-m", package.string(), "-x", sig.string()}) != 0) {
    std::printf("  minisign couldn't make a key or sign: no figure\n");
    return;
  }
  std::string signature = orvanta::base64_encode(read_file(sig));
  std::string key = orvanta::base64_encode(read_file(pub));
  std::printf("Verifying a 100 MB package's minisign signature, %d rounds\n", rounds);
  std::vector<double> ours, reference;
  for (int r = 0; r < rounds; ++r) {
    auto verify_ours = [&] {
      auto start = Clock::now();
      auto checked = orvanta::updates::minisign_verify_file(package, signature, key);
      ours.push_back(millis(Clock::now() - start));
      if (!checked) std::printf("  refused: %s\n", checked.error().message.c_str());
    };
    auto verify_minisign = [&] {
      auto start = Clock::now();
      int status = run({"minisign", "-V", "-q", "-p", pub.string(), "-m", package.string(), "-x", sig.string()});
      reference.push_back(millis(Clock::now() - start));
      if (status != 0) std::printf("  minisign -V exited with %d\n", status);
    };
    if (r % 2) {
      verify_minisign();
      verify_ours();
    } else {
      verify_ours();
      verify_minisign();
    }
  }
  double ratio = median(ours) / median(reference);
  std::printf("  minisign_verify_file: median %.1f ms; minisign -V (a process): median %.1f ms\n", median(ours),
              median(reference));
  std::printf("  verify: ratio %.2f (target <= 1.5): %s\n", ratio, ratio <= 1.5 ? "met" : "MISSED");
}

void install_bench(const fs::path& dir, int rounds) {
  std::mt19937_64 random(11);
  // The installation's files, unpacked: what cp copies and what the package holds.
  fs::path files = dir / "files";
  std::vector<std::pair<std::string, std::size_t>> sizes = {{"orvanta", 60'000'000},
                                                            {"orvanta-window.so", 25'000'000},
                                                            {"orvanta-agent", 8'000'000},
                                                            {"orvanta-cli", 6'000'000}};
  for (const auto& [name, size] : sizes) write_file(files / name, random_bytes(size, random));
  for (int i = 0; i < 20; ++i)
    write_file(files / "skills" / ("skill-" + std::to_string(i)) / "SKILL.md", std::string(4000, 'a' + i % 26));

  fs::path package = dir / "update.zip";
  int error = 0;
  zip_t* za = zip_open(package.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& entry : fs::recursive_directory_iterator(files)) {
    if (!entry.is_regular_file()) continue;
    std::string name = fs::relative(entry.path(), files).string();
    zip_source_t* source = zip_source_file(za, entry.path().c_str(), 0, -1);
    zip_int64_t index = zip_file_add(za, name.c_str(), source, 0);
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     (name.starts_with("skills/") ? 0100644u : 0100755u) << 16);
  }
  if (!za || zip_close(za) != 0) {
    std::printf("  the package couldn't be written: no figure\n");
    return;
  }
  std::printf("Installing a package of %.1f MB over an installation, %d rounds\n", fs::file_size(package) / 1e6,
              rounds);
  fs::path install = dir / "install";
  fs::copy(files, install, fs::copy_options::recursive);
  std::vector<double> ours, reference;
  for (int r = 0; r < rounds; ++r) {
    // Each starts with nothing left to write back: on ext4 a flush also writes out what the other
    // one left dirty, which would be counted against whichever ran second.
    auto install_ours = [&] {
      ::sync();
      auto start = Clock::now();
      auto done = orvanta::updates::package_install(package, install);
      ours.push_back(millis(Clock::now() - start));
      if (!done) std::printf("  failed: %s\n", done.error().cause.c_str());
    };
    auto copy_files = [&] {
      fs::path copy = dir / "copy";
      std::error_code ec;
      fs::remove_all(copy, ec);
      ::sync();
      auto start = Clock::now();
      int status = run({"cp", "-r", files.string(), copy.string()});
      reference.push_back(millis(Clock::now() - start));
      if (status != 0) std::printf("  cp exited with %d\n", status);
    };
    if (r % 2) {
      copy_files();
      install_ours();
    } else {
      install_ours();
      copy_files();
    }
  }
  double ms = median(ours);
  std::printf("  package_install: median %.1f ms; cp -r of the same files (a process): median %.1f ms\n", ms,
              median(reference));
  std::printf("  install: median %.0f ms (target < 1000 ms): %s\n", ms, ms < 1000 ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  fs::path dir = fs::temp_directory_path() / ("orvanta-updates-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  verify_bench(dir, rounds);
  install_bench(dir, rounds);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
