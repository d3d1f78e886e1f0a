/*
 * Decides whether a package file carries a valid minisign signature from the given public key.
 * `minisign_verify_file` parses the key and the signature text, compares their key ids, and opens
 * the file once. It then checks the package signature, over a BLAKE2b-512 digest or over the
 * file's own bytes, and last the global signature over the trusted comment. Both checks go through
 * `ed25519_holds`. Each step that fails ends the work with a refusal, so success means that both
 * signatures held.
 */
#include "updates/minisign.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/text.h"
#include "platform/spawn.h"

namespace orvanta::updates {

namespace {

// A minisign public key: "Ed", the key id, the Ed25519 key.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
// A signature line: the algorithm ("ED" prehashed, "Ed" over the bytes), the key id, the signature.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
// This line is a bare Ed25519 signature, with no algorithm or key id in front.
constexpr std::size_t kGlobalSignatureBytes = 64;
constexpr std::string_view kUntrusted = "untrusted comment:";
// The closing space belongs to the prefix: its length is cut off to get the comment exactly as
// signed.
constexpr std::string_view kTrusted = "trusted comment: ";

// Every failure here gets the code "signature". The header promises that word in each message too,
// so a new message must contain it.
std::unexpected<AppError> refuse(std::string message, std::string cause = {}) {
  return fail("signature", std::move(message), std::move(cause));
}

// Both fields hold raw bytes, 8 and 32 of them, not text.
struct PublicKey {
  std::string key_id;
  std::string key;
};

struct Signature {
  // Tells which message was signed: the file's digest when true, the file's bytes when false.
  bool prehashed = false;
  std::string key_id;
  std::string signature;
  std::string trusted_comment;
  std::string global_signature;
};

// The lines of a minisign file, line ends (LF or CR LF) taken off.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line end adds no empty line, but blank lines in between are kept, because the parsers
  // find lines by position. The views point into the caller's text.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads the key from the second line and ignores what follows it.
Result<PublicKey> public_key_parse(std::string_view public_key_b64) {
  auto text = base64_decode(trim_white_space(public_key_b64));
  if (!text) return refuse("The public key that checks update signatures isn’t valid Base64.");
  auto lines = lines_of(*text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return refuse("The public key that checks update signatures isn’t a minisign public key file.");
  auto raw = base64_decode(trim_white_space(lines[1]));
  if (!raw) return refuse("The public key that checks update signatures holds a line that isn’t valid Base64.");
  if (raw->size() != kKeyBytes || raw->compare(0, 2, "Ed") != 0)
    return refuse("The public key that checks update signatures isn’t an Ed25519 minisign key.");
  // The size was checked above, so bytes 2 to 9 are the key id and bytes 10 to 41 the key.
  return PublicKey{raw->substr(2, 8), raw->substr(10)};
}

// Checks that all four lines are there before decoding any, so the message can name the first one
// missing. Lines after the fourth are ignored.
Result<Signature> signature_parse(std::string_view signature_b64) {
  auto text = base64_decode(trim_white_space(signature_b64));
  if (!text) return refuse("The update’s signature isn’t valid Base64.");
  auto lines = lines_of(*text);
  if (lines.empty() || !lines[0].starts_with(kUntrusted))
    return refuse("The update’s signature file lacks its untrusted comment line.");
  if (lines.size() < 2 || lines[1].empty()) return refuse("The update’s signature file lacks its signature line.");
  if (lines.size() < 3 || !lines[2].starts_with(kTrusted))
    return refuse("The update’s signature file lacks its trusted comment line.");
  if (lines.size() < 4 || lines[3].empty())
    return refuse("The update’s signature file lacks its global signature line.");

  auto raw = base64_decode(lines[1]);
  if (!raw) return refuse("The update’s signature line isn’t valid Base64.");
  // The fixed offsets below rely on this length: 2 bytes of algorithm, 8 of key id, 64 of
  // signature.
  if (raw->size() != kSignatureBytes) return refuse("The update’s signature line has the wrong length.");
  Signature out;
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm == "ED")
    out.prehashed = true;
  else if (algorithm != "Ed")
    return refuse("The update’s signature uses an algorithm orvanta doesn’t know.");
  out.key_id = raw->substr(2, 8);
  out.signature = raw->substr(10);
  // Not trimmed: spaces at its end are part of what the global signature covers.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global) return refuse("The update’s global signature line isn’t valid Base64.");
  if (global->size() != kGlobalSignatureBytes) return refuse("The update’s global signature has the wrong length.");
  out.global_signature = std::move(*global);
  return out;
}

// Lets the OpenSSL objects be freed on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Whether `signature` is the key's Ed25519 signature of `message`.
bool ed25519_holds(const std::string& key, std::string_view signature, const void* message, std::size_t size) {
  // A key of the wrong length gives null here, which the test below turns into false.
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                        key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing. A failure in OpenSSL gives false as
  // well, so it ends in refusal.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // An empty message still needs a pointer that isn't null.
  static const unsigned char nothing = 0;
  // Only 1 means the signature holds; a mismatch and an error both return something else.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          size ? static_cast<const unsigned char*>(message) : &nothing, size) == 1;
}

// An open descriptor, closed when it goes.
class Fd {
 public:
  // Takes over the descriptor. A negative one is allowed and never closed, so the result of a
  // failed `open` can be wrapped first and tested after.
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left with -1, so the descriptor is closed only once after `package_open` hands
  // it out.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::unexpected<AppError> unreadable(std::string cause) {
  return refuse("The update package couldn’t be read to check its signature.", std::move(cause));
}

Result<Fd> package_open(const std::filesystem::path& file) {
  // From here on the file is read through this descriptor, not its path, so the type check and the
  // reading concern the same file.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return unreadable(platform::errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unreadable(platform::errno_text(errno));
  // A folder also opens for reading without an error, so it has to be turned away here.
  if (!S_ISREG(st.st_mode)) return unreadable("not a regular file");
  return fd;
}

// BLAKE2b-512 of the whole file, read in pieces: a package of any size costs one buffer.
Result<std::array<unsigned char, 64>> blake2b_of(const Fd& fd) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
    return unreadable("BLAKE2b-512 unavailable");
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      // A signal came before any byte was read; nothing is lost by reading again.
      if (errno == EINTR) continue;
      return unreadable(platform::errno_text(errno));
    }
    if (n == 0) break;
    // Only the `n` bytes just read count; the rest of the buffer may hold older data.
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) != 1)
      return unreadable("BLAKE2b-512 failed");
  }
  std::array<unsigned char, 64> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size())
    return unreadable("BLAKE2b-512 failed");
  return digest;
}

// The signature over the file's bytes themselves (minisign's legacy form). Ed25519 reads the
// message whole, so the file is mapped rather than copied into memory.
Result<bool> legacy_holds(const Fd& fd, const PublicKey& key, const Signature& sig) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unreadable(platform::errno_text(errno));
  auto size = static_cast<std::size_t>(st.st_size);
  // `mmap` refuses a length of zero, so an empty file is checked without a mapping.
  if (size == 0) return ed25519_holds(key.key, sig.signature, nullptr, 0);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  // A failed `mmap` returns `MAP_FAILED`, which isn't null.
  if (map == MAP_FAILED) return unreadable(platform::errno_text(errno));
  (void)::madvise(map, size, MADV_SEQUENTIAL);
  // Kept in a variable so that the mapping is released before returning, whatever the answer.
  bool holds = ed25519_holds(key.key, sig.signature, map, size);
  ::munmap(map, size);
  return holds;
}

}  // namespace

// Key and signature are parsed before the file is opened, so malformed text is refused without
// reading the package.
Status minisign_verify_file(const std::filesystem::path& file, std::string_view signature_b64,
                            std::string_view public_key_b64) {
  PublicKey key = TRY(public_key_parse(public_key_b64));
  Signature sig = TRY(signature_parse(signature_b64));
  // Matching ids prove nothing by themselves; this only gives a clearer message than the failed
  // check that another key would lead to.
  if (sig.key_id != key.key_id) return refuse("The update’s signature was made with another key than orvanta’s.");

  Fd fd = TRY(package_open(file));
  bool holds = false;
  if (sig.prehashed) {
    // The signed message is the 64 raw bytes of the digest, not their hexadecimal text.
    auto digest = TRY(blake2b_of(fd));
    holds = ed25519_holds(key.key, sig.signature, digest.data(), digest.size());
  } else {
    holds = TRY(legacy_holds(fd, key, sig));
  }
  if (!holds) return refuse("The update package doesn’t match its signature.");

  // The trusted comment is signed together with the signature, so neither can be swapped.
  std::string signed_comment = sig.signature + sig.trusted_comment;
  // The message is the 64 signature bytes followed directly by the comment: with a comment of 20
  // bytes, 84 in all.
  if (!ed25519_holds(key.key, sig.global_signature, signed_comment.data(), signed_comment.size()))
    return refuse("The update’s signature doesn’t cover its trusted comment.");
  return {};
}

}  // namespace orvanta::updates
