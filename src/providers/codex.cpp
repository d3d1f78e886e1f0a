/*
 * Runs the Codex CLI as a child process and exchanges JSON lines with it, to read the account and
 * to make an image in one turn. A reader thread parses the CLI's output into a shared inbox. The
 * thread that owns the client takes values from there, matches responses by id and parks other
 * values in the pending queue. The handshake in codex_start comes before other requests, and
 * codex_image_turn empties the pending queue before it waits on the inbox, so notifications keep
 * their order. codex_close ends the child, then joins the reader, then frees what the reader was
 * using.
 */
#include "providers/codex.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/json_read.h"
#include "base/text.h"
#include "platform/search_path.h"
#include "providers/store.h"

extern char** environ;

namespace orvanta {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// codex_image_turn keeps one outcome, and a later image replaces an earlier one, hence a single
// use of the tool.
constexpr const char* kDeveloperInstructions =
    "You make images for orvanta. Use your image generation tool exactly once for the user's prompt. Don't run "
    "commands, read or edit files, or ask questions.";

// Wraps the Failure in std::unexpected, so a function returning a ProviderResult of another value
// type can return it directly.
std::unexpected<Failure> failure(std::string_view kind, std::string message) {
  return std::unexpected(failure_with_message(std::string(kind), std::move(message)));
}

// The parent's environment with PATH replaced.
std::vector<std::string> child_env(const std::string& search_path) {
  std::vector<std::string> env;
  // The array ends with a null pointer and can itself be null when the environment was cleared.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // Dropped so that the copy ends up with a single PATH. The equals sign keeps longer names such
    // as PATHS= in the copy.
    if (entry.starts_with("PATH=")) continue;
    env.emplace_back(entry);
  }
  env.push_back("PATH=" + search_path);
  return env;
}

// Parses before it takes the lock, so a client waiting in inbox_take isn't blocked while a long
// image line is parsed.
void inbox_push(CodexInbox& in, std::string_view line) {
  auto value = json_read_strict(line);
  if (!value) return;  // not JSON (an empty line too): skipped
  {
    std::lock_guard lock(in.mu);
    in.values.push_back(std::move(*value));
  }
  in.cv.notify_all();
}

// Reads the CLI's output line by line into the inbox until the end of the stream, a read error,
// a line that isn't UTF-8 or too long, or the client's stop. Polls so that a stop is seen even
// when something outside the group still holds the pipe open.
void reader_run(int fd, std::shared_ptr<CodexInbox> in) {
  std::string buf;
  // Length of the front part of buf known to hold no line feed. A long line arrives in many 8 KiB
  // reads, and this keeps each read from searching it from the start again.
  std::size_t scanned = 0;
  std::vector<char> chunk(kCodexReadBuffer);
  bool ok = true;
  while (ok) {
    {
      std::lock_guard lock(in->mu);
      if (in->stop) break;
    }
    pollfd p{fd, POLLIN, 0};
    // The timeout of 100 ms leads back to the stop check, which bounds how long codex_close waits
    // in its join on a silent pipe.
    int r = ::poll(&p, 1, 100);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) continue;
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // A last line without its line feed still counts.
      if (n == 0 && !buf.empty() && utf8_valid(buf)) inbox_push(*in, buf);
      break;
    }
    buf.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    // With {"a":1}, a line feed and {"b" in buf, the first pass finds nl = 7, pushes 7 bytes and
    // sets start to 8. The next search finds nothing, erase drops 8 bytes, and scanned becomes 4,
    // the length of the unfinished tail.
    for (std::size_t nl; (nl = buf.find('\n', scanned)) != std::string::npos; scanned = start) {
      std::string_view line(buf.data() + start, nl - start);
      start = nl + 1;
      if (!utf8_valid(line)) {
        // The break leaves only the inner loop; the flag is what ends the outer one.
        ok = false;
        break;
      }
      inbox_push(*in, line);
    }
    buf.erase(0, start);
    scanned = buf.size();
    // Finished lines are already erased, so this measures one unfinished line and not the sum of
    // many short ones.
    if (buf.size() > kCodexLineMax) break;
  }
  {
    // Set after the last push on every way out of the loop, so a client that sees it knows that no
    // more values will come.
    std::lock_guard lock(in->mu);
    in->disconnected = true;
  }
  in->cv.notify_all();
}

// The next value of the inbox within `wait`: a value, none (the wait passed) or disconnected.
ProviderResult<std::optional<Json>> inbox_take(CodexInbox& in, milliseconds wait) {
  std::unique_lock lock(in.mu);
  // The predicate covers spurious wakeups and values that arrived before the wait began.
  in.cv.wait_for(lock, wait, [&] { return !in.values.empty() || in.disconnected; });
  // Values go first, even after the reader has ended, so the CLI's last messages are still
  // delivered before the failure.
  if (!in.values.empty()) {
    Json v = std::move(in.values.front());
    in.values.pop_front();
    return std::optional<Json>(std::move(v));
  }
  if (in.disconnected) return failure("unreachable", kCodexStopped);
  return std::optional<Json>();
}

// A request has both a method and an id that isn't null. A notification has no id, and a response
// has no method.
bool is_server_request(const Json& v) {
  const Json* id = json_member(v, "id");
  return json_text_member(v, "method") && id && !id->is_null();
}

bool is_response_to(const Json& v, std::uint64_t id) {
  const Json* method = json_member(v, "method");
  if (!v.is_object() || (method && !method->is_null())) return false;
  const Json* got = json_member(v, "id");
  // The type is checked before get, so an id sent as the string "3" doesn't match request 3.
  return got && got->is_number_unsigned() && got->get<std::uint64_t>() == id;
}

Failure limit_failure(const Json& item_failure) {
  Failure f = failure_new("limit_reached", "Codex’s image limit on your ChatGPT plan is used up.");
  if (const Json* at = json_member(item_failure, "resetsAt")) f.reset_at = codex_reset_ms(*at);
  return f;
}

}  // namespace

// Destroying a thread that is still joinable terminates the program, so the join inside the close
// must happen on every path that drops a client.
CodexClient::~CodexClient() { codex_close(*this); }

ProviderResult<std::unique_ptr<CodexClient>> codex_start(const std::filesystem::path& program,
                                                         const std::string& search_path,
                                                         const std::filesystem::path& cwd,
                                                         milliseconds initialize_limit) {
  platform::ChildSpec spec;
  spec.program = program;
  spec.args = {"app-server"};
  spec.env = child_env(search_path);
  if (!cwd.empty()) spec.cwd = cwd;
  spec.pipe_stderr = false;  // the CLI's own log isn't read
  auto child = platform::Child::start(spec);
  if (!child) {
    // The cause is preferred as the more specific text; the message stands in when it is empty.
    const std::string& why = child.error().cause.empty() ? child.error().message : child.error().cause;
    return failure("unreachable", "Couldn’t start the Codex CLI (" + why + ").");
  }
  auto c = std::make_unique<CodexClient>();
  c->child = std::move(*child);
  c->cwd = cwd;
  c->inbox = std::make_shared<CodexInbox>();
  try {
    // The thread holds its own share of the inbox but only the bare descriptor of the pipe, so the
    // child object has to live until the thread is joined.
    c->reader = std::thread(reader_run, c->child->stdout_fd(), c->inbox);
  } catch (const std::system_error& e) {
    // No thread exists here, so the close skips the join and just ends the child.
    codex_close(*c);
    return failure("unreachable", std::string("Couldn’t start the Codex CLI (") + e.what() + ").");
  }
  Json init = {{"clientInfo", {{"name", "orvanta"}, {"title", "orvanta"}, {"version", "0.1.0"}}},
               {"capabilities", nullptr}};
  // The CLI must answer initialize before it is told "initialized". That second message carries no
  // id, so no response is awaited for it.
  if (auto r = codex_request(*c, "initialize", std::move(init), initialize_limit); !r) {
    codex_close(*c);
    return std::unexpected(r.error());
  }
  if (auto r = codex_send(*c, Json{{"method", "initialized"}}); !r) {
    codex_close(*c);
    return std::unexpected(r.error());
  }
  return c;
}

// Compact JSON escapes line feeds inside strings, so a prompt of several lines still travels as
// one line.
ProviderResult<void> codex_send(CodexClient& c, const Json& value) {
  if (!c.child || c.closed) return failure("unreachable", kCodexStopped);
  // Text that isn't UTF-8 (a folder name, say) is sent with replacement characters rather than
  // refused.
  std::string line = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!c.child->write_line(line)) return failure("unreachable", kCodexStopped);
  return {};
}

ProviderResult<std::optional<Json>> codex_next_message(CodexClient& c, milliseconds wait) {
  if (!c.inbox) return failure("unreachable", kCodexStopped);
  while (true) {
    auto got = TRY(inbox_take(*c.inbox, wait));
    if (!got) return got;
    // Left unanswered, a request could keep the CLI waiting for the rest of the turn. The id is
    // echoed exactly as it came, number or string.
    if (!is_server_request(*got)) return got;
    // The client grants nothing and answers no question; the CLI carries on without.
    Json refusal = {{"id", (*got)["id"]},
                    {"error", {{"code", -32601}, {"message", "orvanta doesn't handle this request."}}}};
    TRY(codex_send(c, refusal));
  }
}

// Sends the request under a fresh id, then reads until the response with that id comes or the time
// is up. A response to an earlier request that timed out lands in the pending queue too, where
// codex_image_turn skips it for having no method.
ProviderResult<Json> codex_request(CodexClient& c, std::string_view method, Json params, milliseconds allowed) {
  std::uint64_t id = c.next_id++;
  TRY(codex_send(c, Json{{"id", id}, {"method", method}, {"params", std::move(params)}}));
  auto deadline = Clock::now() + allowed;
  while (true) {
    auto now = Clock::now();
    if (now >= deadline)
      return failure("unreachable", "The Codex CLI didn’t answer " + std::string(method) + " in time.");
    // Rounded up so that a remainder of 0.4 ms waits 1 ms; rounding down would give 0 and spin
    // until the deadline.
    auto left = std::chrono::ceil<milliseconds>(deadline - now);
    auto got = TRY(codex_next_message(c, left));
    if (!got) continue;
    if (!is_response_to(*got, id)) {
      // The CLI may send a turn's notifications before its answer to turn/start; dropping them
      // here could lose the image.
      c.pending.push_back(std::move(*got));
      continue;
    }
    const Json* error = json_member(*got, "error");
    // An error member that is present but null counts as success.
    if (error && !error->is_null()) {
      const std::string* msg = json_text_member(*error, "message");
      return failure("provider_error", "Codex: " + cut_chars(msg ? *msg : "request failed", 200));
    }
    const Json* result = json_member(*got, "result");
    return result ? *result : Json(nullptr);
  }
}

ProviderResult<Json> codex_account_read(CodexClient& c) {
  Json result = TRY(codex_request(c, "account/read", Json{{"refreshToken", false}}, kCodexRequestLimit));
  const Json* account = json_member(result, "account");
  return account ? *account : Json(nullptr);
}

void codex_close(CodexClient& c) {
  // The flag makes the destructor's call after an explicit close return at once.
  if (c.closed) return;
  c.closed = true;
  if (c.child) {
    c.child->close_stdin();
    // The whole group, the CLI and whatever it started; SIGKILL after for children that ignored
    // the SIGTERM of a CLI that ended.
    c.child->terminate();
    c.child->kill();
  }
  if (c.inbox) {
    {
      // Needed besides the kill: a process outside the group may still hold the pipe open, and
      // then the reader never sees its end.
      std::lock_guard lock(c.inbox->mu);
      c.inbox->stop = true;
    }
    c.inbox->cv.notify_all();
  }
  // The join comes before the reset because the reader still polls the child's descriptor. Closed
  // too early, that number could be reused for another file.
  if (c.reader.joinable()) c.reader.join();
  c.child.reset();
  c.pending.clear();
  c.inbox.reset();
}

Failure codex_error_failure(const Json& error) {
  std::optional<std::string> cls;
  // The class comes either as a plain string or as the first key of an object:
  // {"httpConnectionFailed": {...}} gives "httpConnectionFailed". Any other form leaves cls empty,
  // which equals none of the names below and ends in the general failure.
  if (const Json* info = json_member(error, "codexErrorInfo")) {
    if (info->is_string())
      cls = info->get<std::string>();
    else if (info->is_object() && !info->empty())
      cls = info->begin().key();
  }
  const std::string* msg = json_text_member(error, "message");
  std::string detail = msg ? cut_chars(*msg, 200) : "";
  if (cls == "unauthorized") return failure_new("signed_out", kCodexSignedOut);
  if (cls == "usageLimitExceeded")
    return failure_new("limit_reached", "Codex’s limit on your ChatGPT plan is used up.");
  if (cls == "httpConnectionFailed" || cls == "responseStreamConnectionFailed" || cls == "responseStreamDisconnected")
    return failure_with_message("unreachable",
                                "Codex couldn’t reach OpenAI (" + detail + "). Check your connection and retry.");
  return failure_with_message(
      "provider_error", detail.empty() ? "Codex couldn’t make the image." : "Codex couldn’t make the image: " + detail);
}

ProviderResult<ImageData> codex_read_saved_image(const std::filesystem::path& path) {
  auto unreadable = [](const std::string& why) {
    return failure("provider_error", "Codex saved the image, but orvanta couldn’t read it (" + why + ").");
  };
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return unreadable(std::strerror(errno));
  std::string bytes;
  std::vector<char> chunk(64u << 10);
  bool too_big = false;
  int err = 0;
  while (true) {
    std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
    bytes.append(chunk.data(), n);
    // Checked per chunk, so an oversized file costs at most 64 KiB of reading past the limit. A
    // file of exactly 64 MiB passes.
    if (bytes.size() > kCodexImageFileMax) {
      too_big = true;
      break;
    }
    // A short read means the end of the file or an error, and only ferror tells them apart. The
    // errno is saved before fclose can change it.
    if (n < chunk.size()) {
      if (std::ferror(f)) err = errno ? errno : EIO;
      break;
    }
  }
  std::fclose(f);
  if (too_big) return unreadable("the file is larger than 64 MiB");
  if (err) return unreadable(std::strerror(err));
  // The kind comes from the bytes and not from the file's extension.
  auto kind = image_kind_sniff(bytes);
  if (!kind) return failure("provider_error", "Codex saved a file that isn’t an image.");
  return ImageData{std::move(bytes), std::move(*kind)};
}

ProviderResult<ImageData> codex_decode_image(std::string_view text) {
  auto bytes = base64_decode(trim_white_space(text));
  if (!bytes) return failure("provider_error", "Codex sent an image orvanta can’t read.");
  auto kind = image_kind_sniff(*bytes);
  if (!kind) return failure("provider_error", "Codex sent a file that isn’t an image.");
  return ImageData{std::move(*bytes), std::move(*kind)};
}

std::optional<std::uint64_t> codex_reset_ms(const Json& v) {
  constexpr std::uint64_t kSecondsUpTo = 1'000'000'000'000ULL;
  if (v.is_number_unsigned()) {
    std::uint64_t n = v.get<std::uint64_t>();
    // 1750000000 is taken as seconds and gives 1750000000000, while 1750000000000 is above the
    // bound and stays as it is. The product is at most 10^15, so it can't overflow.
    return n <= kSecondsUpTo ? n * 1000 : n;
  }
  if (v.is_number_integer()) return 0;  // a signed integer here is negative
  if (!v.is_number_float()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  if (d < 0) return 0;
  if (d <= static_cast<double>(kSecondsUpTo)) d *= 1000;
  // 2^64 is the first value that doesn't fit.
  if (d >= 18446744073709551616.0) return std::nullopt;
  // The checks above keep d in range, without which this conversion would be undefined. The
  // fraction is dropped.
  return static_cast<std::uint64_t>(d);
}

// Any shape other than the two named ones, an empty one included, becomes portrait.
std::string codex_shape_words(std::string_view shape) {
  if (shape == "16:9") return "landscape (16:9)";
  if (shape == "1:1") return "square (1:1)";
  return "portrait (9:16)";
}

ProviderResult<ImageData> codex_image_turn(CodexClient& c, const std::string& prompt, const std::string& shape,
                                           const CancelFlag& cancel, milliseconds turn_limit) {
  Json account = TRY(codex_account_read(c));
  if (!account.is_object()) return failure("signed_out", kCodexSignedOut);

  // The thread never asks for approval, which suits a client that refuses every server request.
  Json thread = TRY(codex_request(c, "thread/start",
                                  Json{{"cwd", c.cwd.string()},
                                       {"approvalPolicy", "never"},
                                       {"sandbox", "read-only"},
                                       {"ephemeral", true},
                                       {"developerInstructions", kDeveloperInstructions}},
                                  kCodexThreadLimit));
  std::string thread_id;
  if (const Json* t = json_member(thread, "thread"))
    if (const std::string* id = json_text_member(*t, "id")) thread_id = *id;

  Json input = Json::array({Json{{"type", "text"},
                                 {"text", "Generate one " + codex_shape_words(shape) + " image. Prompt: " + prompt},
                                 {"text_elements", Json::array()}}});
  Json turn = TRY(
      codex_request(c, "turn/start", Json{{"threadId", thread_id}, {"input", std::move(input)}}, kCodexThreadLimit));
  // The turn's id as the CLI gave it; a turn without one matches no completion.
  Json turn_id = nullptr;
  if (const Json* t = json_member(turn, "turn"))
    if (const Json* id = json_member(*t, "id")) turn_id = *id;

  auto deadline = Clock::now() + turn_limit;
  // Holds the image or its failure until the turn's own completion arrives, so the function
  // doesn't return in the middle of a turn.
  std::optional<ProviderResult<ImageData>> outcome;
  while (true) {
    // The flag pointer may be null, which means the turn can't be cancelled. The interrupt's
    // result is ignored and its wait is short, so the answer is "cancelled" even when the CLI
    // doesn't respond.
    if (cancel && cancel->load()) {
      (void)codex_request(c, "turn/interrupt", Json{{"threadId", thread_id}, {"turnId", turn_id}},
                          kCodexInterruptLimit);
      return failure("cancelled", "Cancelled.");
    }
    if (Clock::now() >= deadline) return failure("unreachable", "Codex didn’t finish the image in 5 minutes.");
    Json msg;
    // Parked values arrived before anything still in the inbox, so they are handled first.
    if (!c.pending.empty()) {
      msg = std::move(c.pending.front());
      c.pending.pop_front();
    } else {
      auto got = TRY(codex_next_message(c, kCodexCancelPoll));
      if (!got) continue;
      msg = std::move(*got);
    }
    const std::string* method = json_text_member(msg, "method");
    if (!method) continue;
    const Json* params = json_member(msg, "params");
    if (!params) continue;
    if (*method == "item/completed") {
      const Json* item = json_member(*params, "item");
      if (!item) continue;
      const std::string* type = json_text_member(*item, "type");
      if (!type || *type != "imageGeneration") continue;
      const Json* item_failure = json_member(*item, "failure");
      const std::string* failure_type = item_failure ? json_text_member(*item_failure, "type") : nullptr;
      // The limit is tested first, so it wins over any path or data in the same item. A saved file
      // is preferred to inline Base64.
      if (failure_type && *failure_type == "usageLimitExceeded") {
        outcome = std::unexpected(limit_failure(*item_failure));
      } else if (const std::string* saved = json_text_member(*item, "savedPath")) {
        outcome = codex_read_saved_image(*saved);
      } else if (const std::string* result = json_text_member(*item, "result"); result && !result->empty()) {
        outcome = codex_decode_image(*result);
      }
    } else if (*method == "turn/completed") {
      const Json* t = json_member(*params, "turn");
      const Json* id = t ? json_member(*t, "id") : nullptr;
      // A completion with another id belongs to a different turn and is skipped.
      if (!id || turn_id.is_null() || *id != turn_id) continue;
      // An outcome takes precedence over the status: an image already read is returned even if the
      // turn ends as "failed", and a limit failure keeps its reset time.
      if (outcome) return std::move(*outcome);
      const std::string* status = json_text_member(*t, "status");
      if (status && *status == "interrupted") return failure("cancelled", "Cancelled.");
      if (status && *status == "failed") {
        const Json* error = json_member(*t, "error");
        return std::unexpected(codex_error_failure(error ? *error : Json(nullptr)));
      }
      return failure("provider_error", "Codex finished without making an image. It may have declined the prompt.");
    }
  }
}

ProviderResult<ImageData> codex_generate_image(const std::string& search_path, const std::filesystem::path& cwd,
                                               const std::string& prompt, const std::string& shape,
                                               const CancelFlag& cancel) {
  auto program = platform::find_program_in_path(search_path, "codex");
  if (!program)
    return failure("signed_out",
                   "The Codex CLI isn’t on this computer any more. Choose another provider for image generation.");
  auto client = TRY(codex_start(*program, search_path, cwd));
  auto result = codex_image_turn(*client, prompt, shape, cancel);
  // The result owns its bytes, so it stays valid after the client is closed.
  codex_close(*client);
  return result;
}

}  // namespace orvanta
