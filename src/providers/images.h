// Image generation with the person's image provider: which provider makes images now, and one
// image made with it, on a thread of its own that hands exactly one result over a channel.
// Back ends: the OpenAI images API, Gemini's generateContent, chat completions that return
// images, and a turn of the Codex CLI (providers/codex.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "providers/catalog.h"
#include "providers/http.h"

namespace orvanta {

class ProviderStore;

// The provider that makes images now, from the role "image".
struct ImageProvider {
  std::string id;
  std::string name;
  std::string base_url;
  std::string model;  // the role's, else the record's first image model, else the catalog's, else ""
  std::string shape;  // the caller's, else the role's, else "9:16"
  std::optional<std::string> key;
  ImageProto image_protocol = ImageProto::OpenAI;
  Proto protocol = Proto::OpenAI;  // chooses the authentication headers
};

// One image: its bytes and kind ("png", "jpg" or "webp").
struct ImageData {
  std::string bytes;
  std::string kind;
};

using ImageResult = ProviderResult<ImageData>;

// Hands one image result from the thread that makes it to the thread that waits for it. It
// holds at most one result; the sender closes it when done, so a receiver can tell a thread that
// ended without a result from one still at work.
class ImageChannel {
 public:
  // Keeps the first result; later ones, and any once the receiver has left, are dropped.
  void send(ImageResult result);
  // The sender is done; `wait` answers at once from now on.
  void close();
  // The receiver stops waiting (cancel): a result that comes later is dropped.
  void leave();

  struct Received {
    std::optional<ImageResult> result;  // the result, once it is there
    bool closed = false;                // the sender is done (with or without a result)
  };
  // Waits up to `limit` for the result or the close.
  Received wait(std::chrono::milliseconds limit);

 private:
  std::mutex mu;
  std::condition_variable cv;
  std::optional<ImageResult> slot;
  bool closed_flag = false;
  bool left = false;
};

// Everything one image needs.
struct ImageRequest {
  std::string name;
  std::string base_url;
  std::optional<std::string> key;
  Proto protocol = Proto::OpenAI;
  ImageProto image_protocol = ImageProto::OpenAI;
  std::string model;
  std::string shape;
  std::string prompt;
  CancelFlag cancel;
  std::shared_ptr<ImageChannel> channel;
  // For the Codex CLI: the agents' search path and the session folder.
  std::string search_path;
  std::filesystem::path session_folder;
};

// The image provider with its key, or the `Failure` ("no_provider", "provider_error" when the
// keyring can't be read, "key_rejected" when a needed key is missing). `shape` is used as given.
ProviderResult<ImageProvider> image_provider_resolve(const ProviderStore& store,
                                                     const std::optional<std::string>& shape);

// Makes one image and sends exactly one result on the request's channel, then closes it. Meant
// to run on a thread of its own (`image_generate_start`); it never waits for the receiver.
void image_generate_one(ImageRequest request);
// Starts `image_generate_one` on a new thread, which the caller joins. With the cancel flag set
// the thread ends within about a second even when the provider is silent.
std::thread image_generate_start(ImageRequest request);

// The image in a Base64 text or a data URL (what follows ";base64,"), or the `Failure`.
ProviderResult<ImageData> image_data_decode(std::string_view name, std::string_view text);
// Downloads an https image link a provider answered (no key sent, no retries, at most 64 MiB).
ProviderResult<ImageData> image_link_fetch(const ProviderTarget& target, const std::string& url,
                                           const CancelFlag& cancel);
// Kind "provider_error": "{name} answered without an image.".
Failure image_missing(std::string_view name);
// "png", "jpg", "webp" by the first bytes, or nothing.
std::optional<std::string> image_kind_sniff(std::string_view bytes);

}  // namespace orvanta
