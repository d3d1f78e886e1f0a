// Mail, kept on this machine: no mail server exists here, so each message is written as a file
// to the outbox folder of the data folder, where the person (or a test) picks it up. Requests
// hand messages over and go on; one writer thread files them, so a request's time doesn't
// depend on the disk, nor on whether it had anyone to write to.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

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
  void write_loop();

  std::filesystem::path dir;
  std::function<void(std::string_view)> note;
  std::mutex mu;  // guards queue and stopping
  std::condition_variable wake;
  std::deque<Mail> queue;
  bool stopping = false;
  std::thread writer;
};

}  // namespace orvanta::backend
