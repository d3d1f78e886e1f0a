#include "outbox.h"

#include <sys/stat.h>

#include "api.h"
#include "base/random.h"
#include "platform/files.h"
#include "work_count.h"

namespace orvanta::backend {

namespace {
constexpr std::size_t kMaxQueued = 256;
}

Result<std::filesystem::path> outbox_write(const std::filesystem::path& dir, const Mail& mail) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("mail", "The message could not be filed.", "create " + dir.string() + ": " + ec.message());
  // Messages carry one-time links: only the owner may read them.
  ::chmod(dir.c_str(), 0700);
  std::string name = std::to_string(mail.now_ms) + "-" + random_hex(4) + ".eml";
  std::string text;
  text += "To: " + mail.to + "\r\n";
  text += "From: orvanta <no-reply@orvanta.invalid>\r\n";
  text += "Subject: " + mail.subject + "\r\n";
  text += "Date: " + iso_time(mail.now_ms) + "\r\n";
  text += "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  text += mail.body;
  auto path = dir / name;
  if (auto err = platform::write_atomic(path, text, 0600))
    return fail("mail", "The message could not be filed.", "write " + path.string() + ": " + err.message());
  return path;
}

Outbox::Outbox(std::filesystem::path d, std::function<void(std::string_view)> n)
    : dir(std::move(d)), note(std::move(n)), writer([this] { write_loop(); }) {}

Outbox::~Outbox() {
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  wake.notify_all();
  writer.join();
}

Status Outbox::send(Mail mail) {
  work_note(&WorkCount::mails);
  {
    std::lock_guard lock(mu);
    if (queue.size() >= kMaxQueued)
      return fail(AppError{"busy", "Too many messages are waiting to be sent. Try again in a moment.",
                           Json{{"retryAfter", 5}}, false, "outbox: queue full"});
    queue.push_back(std::move(mail));
  }
  wake.notify_one();
  return {};
}

void Outbox::write_loop() {
  std::unique_lock lock(mu);
  for (;;) {
    wake.wait(lock, [&] { return stopping || !queue.empty(); });
    if (queue.empty()) return;
    Mail mail = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    if (!mail.to.empty()) {
      auto path = outbox_write(dir, mail);
      if (path)
        note("mail: \"" + mail.subject + "\" written to " + path->string());
      else
        note("mail: \"" + mail.subject + "\" not written: " + app_error_log_text(path.error()));
    }
    lock.lock();
  }
}

}  // namespace orvanta::backend
