/*
 * Turns a message into an .eml file without making the sender wait. send() moves the message into
 * the queue of a one-thread pool and returns; the pool's thread later runs file(), which calls
 * outbox_write() and passes the outcome to `note`, because by then send() has already returned.
 */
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
  // A folder that already exists is no error here, so this can run before each write.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("mail", "The message could not be filed.", "create " + dir.string() + ": " + ec.message());
  // Messages carry one-time links: only the owner may read them.
  ::chmod(dir.c_str(), 0700);
  // The random part keeps two messages of the same millisecond from sharing a name.
  std::string name = std::to_string(mail.now_ms) + "-" + random_hex(4) + ".eml";
  std::string text;
  text += "To: " + mail.to + "\r\n";
  text += "From: orvanta <no-reply@orvanta.invalid>\r\n";
  text += "Subject: " + mail.subject + "\r\n";
  text += "Date: " + iso_time(mail.now_ms) + "\r\n";
  // The second line break makes the empty line that ends the headers; the body must follow it.
  text += "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  text += mail.body;
  auto path = dir / name;
  if (auto err = platform::write_atomic(path, text, 0600))
    return fail("mail", "The message could not be filed.", "write " + path.string() + ": " + err.message());
  return path;
}

Outbox::Outbox(std::filesystem::path d, std::function<void(std::string_view)> n)
    : dir(std::move(d)), note(std::move(n)), writer(1, 1, kMaxQueued) {}

Outbox::~Outbox() { writer.shutdown(); }

Status Outbox::send(Mail mail) {
  // Noted before the post, so a message refused as busy is noted too.
  work_note(&WorkCount::mails);
  // The task holds a bare `this`, so the Outbox must outlive it; the destructor's shutdown sees to
  // that.
  auto queued = writer.post([this, mail = std::move(mail)] { file(mail); });
  if (!queued)
    return fail(AppError{"busy", "Too many messages are waiting to be sent. Try again in a moment.",
                         Json{{"retryAfter", 5}}, false, std::string("outbox: ") + queued.error().code});
  return {};
}

void Outbox::file(const Mail& mail) {
  if (mail.to.empty()) return;
  auto path = outbox_write(dir, mail);
  if (path)
    note("mail: \"" + mail.subject + "\" written to " + path->string());
  else
    note("mail: \"" + mail.subject + "\" not written: " + app_error_log_text(path.error()));
}

}  // namespace orvanta::backend
