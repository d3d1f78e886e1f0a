// A client of the Codex CLI's app-server mode: `codex app-server` as a child process in a group
// of its own, one JSON value per line each way. Every use is short: start, a request or two (the
// account, or one image turn), close. Closing ends the whole process group, so nothing the CLI
// started outlives the client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/child.h"
#include "providers/http.h"
#include "providers/images.h"

namespace orvanta {

inline constexpr std::chrono::seconds kCodexRequestLimit{20};
inline constexpr std::chrono::seconds kCodexThreadLimit{30};
inline constexpr std::chrono::seconds kCodexInterruptLimit{2};
inline constexpr std::chrono::seconds kCodexTurnLimit{300};
// How often the image turn looks at the cancel flag.
inline constexpr std::chrono::milliseconds kCodexCancelPoll{200};
// The reader's buffer, and the longest line it takes (an image sent as Base64 is one line).
inline constexpr std::size_t kCodexReadBuffer = 8u << 10;
inline constexpr std::size_t kCodexLineMax = 96u << 20;
// The largest saved image read back.
inline constexpr std::size_t kCodexImageFileMax = 64u << 20;

inline constexpr const char* kCodexSignedOut =
    "The Codex CLI isn’t signed in. Run codex login in a terminal, then retry.";
inline constexpr const char* kCodexStopped = "The Codex CLI stopped answering.";

// What the reader thread hands the client: parsed values in order, then the end.
struct CodexInbox {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Json> values;
  bool disconnected = false;  // the reader has ended
  bool stop = false;          // the client asks the reader to end
};

// One running Codex CLI, used by the one thread that started it.
class CodexClient {
 public:
  CodexClient() = default;
  CodexClient(const CodexClient&) = delete;
  CodexClient& operator=(const CodexClient&) = delete;
  // Closes when the caller hasn't.
  ~CodexClient();

  std::unique_ptr<platform::Child> child;
  std::shared_ptr<CodexInbox> inbox;
  std::thread reader;
  // Values that came while a request waited for its own response, kept for the image turn.
  std::deque<Json> pending;
  std::uint64_t next_id = 1;
  std::filesystem::path cwd;
  bool closed = false;
};

// Starts `program app-server` with PATH = `search_path` (the rest of the environment inherited)
// in `cwd`, then `initialize` and "initialized". A failure leaves no process behind.
// `initialize_limit` is shortened only by tests.
ProviderResult<std::unique_ptr<CodexClient>> codex_start(
    const std::filesystem::path& program, const std::string& search_path, const std::filesystem::path& cwd,
    std::chrono::milliseconds initialize_limit = kCodexRequestLimit);

// One request; the response's `result` (null when missing). Other values that come meanwhile go
// to the pending queue.
ProviderResult<Json> codex_request(CodexClient& c, std::string_view method, Json params,
                                   std::chrono::milliseconds allowed);

// The next value from the CLI, or none when `wait` passed. Server requests are refused here and
// never returned.
ProviderResult<std::optional<Json>> codex_next_message(CodexClient& c, std::chrono::milliseconds wait);

// Writes the value's compact text and a line feed.
ProviderResult<void> codex_send(CodexClient& c, const Json& value);

// The `account` of `account/read`: null when signed out or missing.
ProviderResult<Json> codex_account_read(CodexClient& c);

// Ends the process group, joins the reader, drops what is left. Harmless twice.
void codex_close(CodexClient& c);

// What a failed turn's `error` object tells the person.
Failure codex_error_failure(const Json& error);

ProviderResult<ImageData> codex_read_saved_image(const std::filesystem::path& path);
ProviderResult<ImageData> codex_decode_image(std::string_view base64);

// A `resetsAt` as milliseconds since the Unix epoch: at most 10^12 is seconds, larger is already
// milliseconds, negative is 0; none for anything that isn't a number, isn't finite or doesn't fit
// 64 bits.
std::optional<std::uint64_t> codex_reset_ms(const Json& value);

// "landscape (16:9)", "square (1:1)" or "portrait (9:16)".
std::string codex_shape_words(std::string_view shape);

// The image turn on a started client: the account must be signed in, then a thread, one turn and
// its image. The caller closes the client.
ProviderResult<ImageData> codex_image_turn(CodexClient& c, const std::string& prompt, const std::string& shape,
                                           const CancelFlag& cancel,
                                           std::chrono::milliseconds turn_limit = kCodexTurnLimit);

// The whole Codex back end of image generation: the program found on `search_path`, a client in
// `cwd`, the turn, the close.
ProviderResult<ImageData> codex_generate_image(const std::string& search_path, const std::filesystem::path& cwd,
                                               const std::string& prompt, const std::string& shape,
                                               const CancelFlag& cancel);

}  // namespace orvanta
