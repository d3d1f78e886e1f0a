// Fetching an update package to a file of its own and checking its minisign signature before
// anyone may install it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanta::updates {

// How a download goes, as the page hears it: `Started` (with the announced size, if any), then
// `Progress` with the bytes taken since the last report, then `Finished`.
struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started
  std::uint64_t chunk_length = 0;               // Progress
};
using DownloadReport = std::function<void(const DownloadEvent&)>;

struct DownloadLimits {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds silence{60000};  // longest wait for the next bytes
  std::uint64_t max_bytes = std::uint64_t{512} << 20;
  // Progress is reported once this many bytes have come since the last report (and at the end),
  // so a large package doesn't become hundreds of thousands of events.
  std::uint64_t report_step = 256u << 10;
};

// A downloaded, verified package: its file is removed when the last holder lets it go.
class DownloadedPackage {
 public:
  DownloadedPackage(std::filesystem::path file, std::uint64_t size) : file(std::move(file)), bytes(size) {}
  ~DownloadedPackage();
  DownloadedPackage(const DownloadedPackage&) = delete;
  DownloadedPackage& operator=(const DownloadedPackage&) = delete;

  const std::filesystem::path& path() const { return file; }
  std::uint64_t size() const { return bytes; }

 private:
  std::filesystem::path file;
  std::uint64_t bytes;
};

// Fetches `url` (https, or http on this computer; redirects only within its origin) into a new
// file in `folder`, reporting as it goes, then verifies it against `signature_b64` with
// `public_key_b64`. Any failure removes the file: a truncated, oversized or badly signed package
// never reaches anyone. `cancel`, when set by another thread, ends the download.
Result<std::shared_ptr<DownloadedPackage>> package_download(const std::string& url, std::string_view signature_b64,
                                                            std::string_view public_key_b64,
                                                            const std::filesystem::path& folder,
                                                            const DownloadReport& report,
                                                            const DownloadLimits& limits = {},
                                                            const std::atomic<bool>* cancel = nullptr);

// The download alone, unverified (for `package_download`, and to measure the transfer by itself).
Result<std::shared_ptr<DownloadedPackage>> package_fetch(const std::string& url, const std::filesystem::path& folder,
                                                         const DownloadReport& report,
                                                         const DownloadLimits& limits = {},
                                                         const std::atomic<bool>* cancel = nullptr);

// Removes packages an earlier run left in `folder` (the files `package_download` makes there).
void package_leftovers_remove(const std::filesystem::path& folder);

}  // namespace orvanta::updates
