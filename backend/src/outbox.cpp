#include "outbox.h"

#include <sys/stat.h>

#include "api.h"
#include "base/random.h"
#include "platform/files.h"

namespace orvanta::backend {

std::optional<std::filesystem::path> outbox_write(const std::filesystem::path& dir, std::string_view to,
                                                  std::string_view subject, std::string_view body,
                                                  std::uint64_t now_ms) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::nullopt;
  // Messages carry one-time links: only the owner may read them.
  ::chmod(dir.c_str(), 0700);
  std::string name = std::to_string(now_ms) + "-" + random_hex(4) + ".eml";
  std::string text;
  text += "To: " + std::string(to) + "\r\n";
  text += "From: orvanta <no-reply@orvanta.invalid>\r\n";
  text += "Subject: " + std::string(subject) + "\r\n";
  text += "Date: " + iso_time(now_ms) + "\r\n";
  text += "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  text += body;
  auto path = dir / name;
  if (platform::write_atomic(path, text)) return std::nullopt;
  return path;
}

}  // namespace orvanta::backend
