// Mail, kept on this machine: no mail server exists here, so each message is written as a file
// to the outbox folder of the data folder, where the person (or a test) picks it up. Requests
// hand messages over and go on; one writer thread files them, so a request's time doesn't
// depend on the disk, nor on whether it had anyone to write to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/thread_pool.h"

namespace orvanta::backend {

struct Mail {
  std::string to;  // empty: nobody to write to; handed over all the same, then dropped
  std::string subject;
  std::string body;
  std::uint64_t now_ms = 0;
};

// Writes one message; the file's path.
Result<std::filesystem::path> outbox_write(const std::filesystem::path& dir, const Mail& mail);

class Outbox {
 public:
  // `note` gets one line per message filed or failed (never its text).
  Outbox(std::filesystem::path dir, std::function<void(std::string_view)> note);
  ~Outbox();  // files what is queued, then joins the writer
  Outbox(const Outbox&) = delete;

  // Queues a message; "busy" when 256 are already waiting.
  Status send(Mail mail);

 private:
  void file(const Mail& mail);

  std::filesystem::path dir;
  std::function<void(std::string_view)> note;
  // One writer, files messages in the order they came; last, so it ends before what it uses.
  ThreadPool writer;
};

}  // namespace orvanta::backend
