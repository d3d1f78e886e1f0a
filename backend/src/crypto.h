// Secrets of the service: password hashes (scrypt, memory-hard, bounded), random tokens and their
// digests (only digests are stored), and the PKCE S256 check.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/sha256.h"

namespace orvanta::backend {

// A new random token (64 lower-case hexadecimal digits, 256 bits).
std::string new_token();
// What the store keeps of a token: its raw SHA-256 digest.
inline Result<std::string> token_digest(std::string_view token) { return sha256(token); }

// Password hashing (scrypt, 16 MiB per hash) on a fixed set of workers, one per core: at most
// that many hashes run at once, however many requests ask. Others wait in a bounded queue, and
// past its bound or its wait they are refused "busy" (details: retryAfter seconds). Each worker
// reuses its hashing memory while busy; once the hashers have been idle a moment, the freed
// memory goes back to the system.
struct HashLimits {
  unsigned workers = 0;                   // 0: one per core
  std::size_t queue = 0;                  // waiting hashes; 0: 32 per worker
  std::chrono::milliseconds wait{10000};  // longest wait for a worker before "busy"
};

class PasswordHasher {
 public:
  using Limits = HashLimits;
  explicit PasswordHasher(Limits limits = {});
  ~PasswordHasher();  // joins the workers
  PasswordHasher(const PasswordHasher&) = delete;

  // "scrypt$<log2 N>$<r>$<p>$<salt>$<hash>" (Base64url parts). Costs 65-170 ms on a current core.
  Result<std::string> hash(std::string_view password);
  // Constant-time comparison against a stored hash; false for anything malformed.
  Result<bool> verify(std::string_view password, std::string_view stored);
  // The same work as a verification, for sign-ins of unknown accounts and accounts without a
  // password, so the answer's time tells nothing.
  Status dummy_verify(std::string_view password);

  unsigned worker_count() const { return static_cast<unsigned>(workers.size()); }

 private:
  struct Job;
  Status run(const std::shared_ptr<Job>& job);
  void work_loop(unsigned self);

  Limits limits;
  std::mutex mu;                                                // guards everything below
  std::vector<std::unique_ptr<std::condition_variable>> wakes;  // one per worker
  std::vector<unsigned> idle;                                   // waiting workers, the latest to wait last
  std::deque<std::shared_ptr<Job>> queue;
  bool stopping = false;
  double average_ms = 100;
  std::chrono::steady_clock::time_point last_hash;  // when the latest hash ended
  std::vector<std::thread> workers;
};

// True when the verifier is 43-128 unreserved characters whose S256 challenge is `challenge`.
Result<bool> pkce_s256_matches(std::string_view verifier, std::string_view challenge);

}  // namespace orvanta::backend
