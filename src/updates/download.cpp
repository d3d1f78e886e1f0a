/*
 * Downloads an update package over HTTP into a new file with a random name, reports progress on
 * the way, and checks its minisign signature before handing it out. The transfer's callback writes
 * each piece and keeps the counters and failure flags that are judged once the transfer returns.
 * Until the download is complete a local guard owns the file; after that the returned object does,
 * and either one deletes it when dropped.
 */
#include "updates/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/random.h"
#include "net/http_client.h"
#include "updates/manifest.h"
#include "updates/minisign.h"

namespace orvanta::updates {
namespace {

constexpr std::string_view kPackagePrefix = "package-";
constexpr std::string_view kPackageSuffix = ".zip";

// The first Content-Length header decides, whatever its letter case. Digits must fill the whole
// value: "1000" gives 1000, while "1000 " or "-1" counts as no known length, not as an error.
std::optional<std::uint64_t> content_length(const net::ClientResponse& head) {
  for (const auto& [name, value] : head.headers) {
    if (name.size() != 14 || strncasecmp(name.c_str(), "content-length", 14) != 0) continue;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// The file being written; removed unless it was handed on.
struct PartFile {
  std::filesystem::path path;
  int fd = -1;
  bool kept = false;
  ~PartFile() {
    if (fd >= 0) ::close(fd);
    if (!kept && !path.empty()) ::unlink(path.c_str());
  }
};

// write may take only part of the bytes, so the rest is offered again until none is left. On
// false, errno still holds the cause for the caller.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Rounds down: 1572864 bytes, one and a half MiB, reads "1 MiB".
std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

// The file lives as long as the last shared_ptr to the package, so whoever uses the path must hold
// on to one.
DownloadedPackage::~DownloadedPackage() {
  std::error_code ec;
  std::filesystem::remove(file, ec);  // already gone is as good
}

// Goes by name alone and can't tell a leftover from a package still in use, so it must not run on
// the folder during a download or while a package is held. A missing folder ends the loop at once.
void package_leftovers_remove(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(kPackagePrefix) && name.ends_with(kPackageSuffix) && it->is_regular_file(ec)) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

Result<std::shared_ptr<DownloadedPackage>> package_fetch(const std::string& url, const std::filesystem::path& folder,
                                                         const DownloadReport& report, const DownloadLimits& limits,
                                                         const std::atomic<bool>* cancel) {
  TRY(update_url_check(url));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("io", "the folder for the update package can’t be made: " + ec.message());
  PartFile part;
  for (int attempt = 0; part.fd < 0; ++attempt) {
    part.path = folder / (std::string(kPackagePrefix) + random_hex(8) + std::string(kPackageSuffix));
    // O_EXCL makes a taken name fail with EEXIST instead of opening what is there; a new name is
    // then drawn, up to nine tries in all.
    part.fd = ::open(part.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (part.fd < 0 && (errno != EEXIST || attempt >= 8)) {
      int err = errno;
      // Cleared so that the guard's destructor doesn't unlink a file this call never created.
      part.path.clear();
      return fail("io", std::string("the update package can’t be written: ") + std::strerror(err));
    }
  }

  std::uint64_t received = 0, unreported = 0;
  bool started = false, too_large = false;
  int write_error = 0;
  auto start = [&](const net::ClientResponse* head) {
    if (started) return;
    started = true;
    if (report) report({DownloadEvent::Kind::Started, head ? content_length(*head) : std::nullopt, 0});
  };
  // Progress carries the bytes since the last report, not the total: with a step of 100, two
  // pieces of 60 give one report of 120.
  auto flush_progress = [&] {
    if (unreported == 0) return;
    if (report) report({DownloadEvent::Kind::Progress, std::nullopt, unreported});
    unreported = 0;
  };

  net::ClientSettings settings;
  settings.connect_timeout = limits.connect;
  settings.read_timeout = limits.silence;
  settings.max_body = static_cast<std::size_t>(limits.max_bytes);
  settings.max_error_body = 4096;
  settings.max_redirects = 5;
  settings.same_origin_redirects = true;
  settings.user_agent = update_user_agent(ORVANTA_VERSION);
  net::HttpClient client(settings);
  net::ClientRequest request;
  request.url = url;
  request.headers.emplace_back("Accept", "application/octet-stream");
  request.on_body = [&](const net::ClientResponse& head, std::string_view piece) {
    if (!started) {
      // A size announced past the cap is refused before any of it is taken.
      if (auto length = content_length(head); length && *length > limits.max_bytes) {
        // The flag keeps the reason, since false alone doesn't tell a size refusal from a failed
        // write.
        too_large = true;
        return false;
      }
      start(&head);
    }
    if (!write_all(part.fd, piece)) {
      write_error = errno;
      return false;
    }
    received += piece.size();
    unreported += piece.size();
    if (unreported >= limits.report_step) flush_progress();
    return true;
  };
  auto answer = client.send(request, cancel);
  // The callback's own flags are looked at before the general error, so that the exact cause is
  // the one reported.
  if (too_large || (!answer && answer.error().code == net::kClientTooLarge))
    return fail("too_large", "the update package is larger than " + mib(limits.max_bytes));
  if (write_error) return fail("io", std::string("the update package can’t be written: ") + std::strerror(write_error));
  if (!answer) {
    AppError e = answer.error();
    e.message = "the update package could not be downloaded (" + e.message + ")";
    return fail(std::move(e));
  }
  if (answer->status < 200 || answer->status >= 300)
    return fail("update_download",
                "the update service answered HTTP " + std::to_string(answer->status) + " for the update package");
  // With an empty body the callback may not have run, so Started is sent here; otherwise this does
  // nothing.
  start(&*answer);
  // Catches a short transfer: 900 bytes received of 1000 announced is an error. Without a usable
  // length there is nothing to compare.
  if (auto length = content_length(*answer); length && *length != received)
    return fail("update_download", "the update package ended after " + std::to_string(received) + " of " +
                                       std::to_string(*length) + " bytes");
  // Reports the remainder that never reached report_step, so the Progress amounts add up to
  // received.
  flush_progress();
  // Finished means only that the bytes have arrived: the close below and the signature check in
  // package_download can still fail.
  if (report) report({DownloadEvent::Kind::Finished, std::nullopt, 0});
  // Some file systems report a failed write only at close. The descriptor is reset in either case
  // so the guard won't close it twice.
  if (::close(part.fd) != 0) {
    part.fd = -1;
    return fail("io", std::string("the update package can’t be written: ") + std::strerror(errno));
  }
  part.fd = -1;
  // From here the DownloadedPackage removes the file, no longer the guard.
  part.kept = true;
  return std::make_shared<DownloadedPackage>(part.path, received);
}

// Unlike package_fetch alone, this returns a package only after its signature has been verified
// over the finished file.
Result<std::shared_ptr<DownloadedPackage>> package_download(const std::string& url, std::string_view signature_b64,
                                                            std::string_view public_key_b64,
                                                            const std::filesystem::path& folder,
                                                            const DownloadReport& report, const DownloadLimits& limits,
                                                            const std::atomic<bool>* cancel) {
  auto package = TRY(package_fetch(url, folder, report, limits, cancel));
  // A package that fails its check goes with `package`.
  TRY(minisign_verify_file(package->path(), signature_b64, public_key_b64));
  return package;
}

}  // namespace orvanta::updates
