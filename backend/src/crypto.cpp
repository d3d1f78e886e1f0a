#include "crypto.h"

#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

#include "base/base64.h"
#include "base/compare.h"
#include "base/random.h"
#include "base/sha256.h"
#include "work_count.h"

namespace orvanta::backend {

namespace {

// N = 2^14, r = 8: 16 MiB; p = 2 runs it twice for 65-170 ms per hash on this machine's cores.
// Each worker keeps its block between hashes (mapping 16 MiB afresh doubles a hash's cost where
// page faults are dear) and hands it back once the hashers are idle.
constexpr unsigned kLogN = 14;
constexpr unsigned kR = 8;
constexpr unsigned kP = 2;
constexpr std::size_t kHashLen = 32;
constexpr std::uint64_t kMaxMem = 64ull << 20;

// How long the hashers stay idle before their freed memory is handed back.
constexpr auto kTrimAfter = std::chrono::milliseconds(500);
// Allocator settings while hashing: blocks under 32 MiB come from the threads' arenas (never a
// mapping of their own), and free memory at an arena's top stays until the idle trim.
constexpr int kMmapThreshold = 32 << 20;
constexpr int kHoldThreshold = 64 << 20;
constexpr int kTrimThreshold = 128 << 10;

// Serialises the idle trims, which lower the trim threshold for a moment.
std::mutex trim_mu;

// Returns the free top of the calling thread's arena, where its last hash block sits, and every
// free page of the other arenas. malloc_trim alone leaves the tops of the threads' own arenas;
// a free that ends at the top releases it once the top is over the trim threshold.
void return_hash_memory() {
  std::lock_guard lock(trim_mu);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  ::free(::malloc(static_cast<std::size_t>(kTrimThreshold) * 2));
  ::mallopt(M_TRIM_THRESHOLD, kHoldThreshold);
  ::malloc_trim(0);
}
// The salt of the stand-in verification; the work is what counts, not the result.
constexpr std::string_view kDummySalt = "orvanta-dummy-16";

bool scrypt(std::string_view password, std::string_view salt, unsigned log_n, unsigned r, unsigned p,
            std::string& out) {
  out.assign(kHashLen, '\0');
  int ok =
      EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                     1ull << log_n, r, p, kMaxMem, reinterpret_cast<unsigned char*>(out.data()), out.size());
  return ok == 1;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

bool parse_small(std::string_view s, unsigned max, unsigned& out) {
  if (s.empty() || s.size() > 3) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > max) return false;
  out = v;
  return true;
}

}  // namespace

std::string new_token() { return random_hex(32); }

// Owns its inputs and output, so a caller that stops waiting leaves nothing dangling.
struct PasswordHasher::Job {
  std::string password, salt;
  unsigned log_n = kLogN, r = kR, p = kP;
  std::string out;
  bool started = false;
  bool done = false;
  bool ok = false;
  std::condition_variable finished;
};

PasswordHasher::PasswordHasher(Limits l) : limits(l) {
  // Fixed thresholds also stop glibc from moving them as blocks come and go.
  ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kHoldThreshold);
  if (limits.workers == 0) limits.workers = std::max(1u, std::thread::hardware_concurrency());
  if (limits.queue == 0) limits.queue = 32 * static_cast<std::size_t>(limits.workers);
  for (unsigned i = 0; i < limits.workers; ++i) wakes.push_back(std::make_unique<std::condition_variable>());
  for (unsigned i = 0; i < limits.workers; ++i) workers.emplace_back([this, i] { work_loop(i); });
}

PasswordHasher::~PasswordHasher() {
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  for (auto& w : wakes) w->notify_all();
  for (auto& t : workers) t.join();
}

void PasswordHasher::work_loop(unsigned self) {
  bool holding = false;  // this worker's arena may hold a hash block
  auto& wake = *wakes[self];
  std::unique_lock lock(mu);
  for (;;) {
    if (queue.empty() && !stopping) {
      idle.push_back(self);
      // Woken or not, the loop looks at the queue again (a job another worker took leaves
      // this one to wait anew, listed as idle).
      bool timed_out = wake.wait_for(lock, kTrimAfter) == std::cv_status::timeout;
      if (auto at = std::find(idle.begin(), idle.end(), self); at != idle.end()) idle.erase(at);
      if (timed_out && queue.empty() && !stopping) {
        // All hashers idle a moment: give this worker's hashing memory back to the system, once.
        if (holding && std::chrono::steady_clock::now() - last_hash >= kTrimAfter) {
          holding = false;
          lock.unlock();
          return_hash_memory();
          lock.lock();
        }
      }
      continue;
    }
    if (queue.empty()) return;  // stopping, nothing left
    auto job = std::move(queue.front());
    queue.pop_front();
    job->started = true;
    lock.unlock();
    auto t0 = std::chrono::steady_clock::now();
    bool ok = scrypt(job->password, job->salt, job->log_n, job->r, job->p, job->out);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    lock.lock();
    average_ms = 0.8 * average_ms + 0.2 * ms;
    last_hash = std::chrono::steady_clock::now();
    holding = true;
    job->ok = ok;
    job->done = true;
    job->finished.notify_all();
  }
}

Status PasswordHasher::run(const std::shared_ptr<Job>& job) {
  work_note(&WorkCount::hashes);
  std::unique_lock lock(mu);
  auto busy = [&] {
    auto wait = static_cast<std::uint64_t>(
        std::ceil(static_cast<double>(queue.size() + 1) * average_ms / limits.workers / 1000.0));
    return fail(AppError{"busy", "The service is busy signing people in. Try again in a moment.",
                         Json{{"retryAfter", std::max<std::uint64_t>(1, wait)}}, false,
                         "password hashing: " + std::to_string(queue.size()) + " waiting"});
  };
  if (stopping) return fail("busy", "The service is stopping.");
  if (queue.size() >= limits.queue) return busy();
  queue.push_back(job);
  // The worker idle the shortest time takes it: one client's sign-ins one after another keep
  // to one warm worker instead of faulting in a block on each.
  if (!idle.empty()) {
    wakes[idle.back()]->notify_one();
    idle.pop_back();
  }
  if (!job->finished.wait_for(lock, limits.wait, [&] { return job->started; })) {
    // Still queued at the end of its wait: it leaves the queue unstarted.
    queue.erase(std::find(queue.begin(), queue.end(), job));
    return busy();
  }
  // A started hash ends within its own cost, well inside this bound.
  if (!job->finished.wait_for(lock, limits.wait + std::chrono::seconds(30), [&] { return job->done; }))
    return fail("internal", "Password hashing did not finish.", "password hashing: no answer from a worker");
  return {};
}

Result<std::string> PasswordHasher::hash(std::string_view password) {
  auto job = std::make_shared<Job>();
  job->password = password;
  job->salt.assign(16, '\0');
  random_fill(reinterpret_cast<std::uint8_t*>(job->salt.data()), job->salt.size());
  TRY(run(job));
  if (!job->ok) return fail("internal", "Password hashing failed.", "scrypt refused its parameters");
  return "scrypt$" + std::to_string(kLogN) + "$" + std::to_string(kR) + "$" + std::to_string(kP) + "$" +
         base64url_encode(job->salt) + "$" + base64url_encode(job->out);
}

Result<bool> PasswordHasher::verify(std::string_view password, std::string_view stored) {
  auto parts = split(stored, '$');
  if (parts.size() != 6 || parts[0] != "scrypt") return false;
  auto job = std::make_shared<Job>();
  if (!parse_small(parts[1], 20, job->log_n) || !parse_small(parts[2], 32, job->r) ||
      !parse_small(parts[3], 16, job->p))
    return false;
  auto salt = base64url_decode(parts[4]);
  auto expected = base64url_decode(parts[5]);
  if (!salt || !expected || expected->size() != kHashLen) return false;
  job->salt = std::move(*salt);
  job->password = password;
  TRY(run(job));
  // Parameters scrypt refuses (over its memory bound) make a malformed hash: no match.
  return job->ok && constant_time_equal(job->out, *expected);
}

Status PasswordHasher::dummy_verify(std::string_view password) {
  auto job = std::make_shared<Job>();
  job->password = password;
  job->salt = kDummySalt;
  return run(job);
}

Result<bool> pkce_s256_matches(std::string_view verifier, std::string_view challenge) {
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  for (char c : verifier) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (!unreserved) return false;
  }
  return constant_time_equal(base64url_encode(TRY(sha256(verifier))), challenge);
}

}  // namespace orvanta::backend
