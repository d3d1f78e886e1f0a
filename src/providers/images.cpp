/*
 * Makes one image from a prompt and delivers it, or a `Failure`, through a channel.
 * image_provider_resolve turns the stored settings into the provider, model, shape and key to use.
 * image_generate_start then runs image_generate_one on a thread, where `generate` builds the
 * request for the image protocol and gets the picture from inline base64 or from a link. The bytes
 * of both kinds are checked by signature before they count as an image. The receiver waits on the
 * ImageChannel, whose slot and flags are guarded by its mutex.
 */
#include "providers/images.h"

#include <algorithm>
#include <exception>
#include <variant>

#include "base/base64.h"
#include "base/text.h"
#include "providers/codex.h"
#include "providers/store.h"

namespace orvanta {
namespace {

const char* const kNoImageProvider =
    "No provider is set up for image generation. Ask the person to choose one in orvanta → Account & settings → AI "
    "providers.";

Failure declined(std::string_view name) {
  return failure_with_message("declined", std::string(name) +
                                              " declined this prompt under its usage policies. Retrying the same "
                                              "prompt won’t help.");
}

// The value at a path of object keys and array indexes, or null when any step is missing.
const Json* at(const Json& j, std::initializer_list<std::variant<const char*, std::size_t>> path) {
  const Json* cur = &j;
  for (const auto& step : path) {
    if (auto* key = std::get_if<const char*>(&step)) {
      if (!cur->is_object()) return nullptr;
      auto it = cur->find(*key);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else {
      std::size_t i = std::get<std::size_t>(step);
      if (!cur->is_array() || cur->size() <= i) return nullptr;
      cur = &(*cur)[i];
    }
  }
  return cur;
}

const std::string* text_at(const Json& j, std::initializer_list<std::variant<const char*, std::size_t>> path) {
  const Json* v = at(j, path);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Turns a shape into the pixel sizes the model family accepts: "16:9" gives 1536x1024 for
// gpt-image and 1792x1024 for dall-e-3. Any shape other than "1:1" and "16:9" is taken as
// portrait. For other models nothing is returned and the request leaves the size out.
std::optional<std::string> openai_size(std::string_view model, std::string_view shape) {
  if (starts_with(model, "gpt-image"))
    return shape == "1:1" ? "1024x1024" : shape == "16:9" ? "1536x1024" : "1024x1536";
  if (starts_with(model, "dall-e-3")) return shape == "1:1" ? "1024x1024" : shape == "16:9" ? "1792x1024" : "1024x1792";
  return std::nullopt;
}

ImageResult generate(const ImageRequest& r) {
  // The values fill ProviderTarget by position, so their order must follow its fields.
  ProviderTarget target{r.name, r.base_url, r.key, r.protocol};
  std::string u = provider_url_base(r.base_url);
  HeaderList headers = provider_auth_headers(target);
  switch (r.image_protocol) {
    case ImageProto::OpenAI: {
      Json body = {{"model", r.model}, {"prompt", r.prompt}, {"n", 1}};
      if (auto size = openai_size(r.model, r.shape)) body["size"] = *size;
      // The gpt-image models answer in base64 by themselves and don't take this field; other
      // models are asked for base64 to spare a second download.
      if (!starts_with(r.model, "gpt-image")) body["response_format"] = "b64_json";
      auto answer = TRY(provider_request(target, "POST", u + "/images/generations", headers, body, r.cancel));
      // Inline data is preferred, and a link is followed only when there is none.
      if (auto* b64 = text_at(answer, {"data", std::size_t{0}, "b64_json"})) return image_data_decode(r.name, *b64);
      if (auto* url = text_at(answer, {"data", std::size_t{0}, "url"})) return image_link_fetch(target, *url, r.cancel);
      return std::unexpected(image_missing(r.name));
    }
    case ImageProto::Gemini: {
      Json body = {
          {"contents", Json::array({{{"parts", Json::array({{{"text", r.prompt}}})}}})},
          {"generationConfig",
           {{"responseModalities", Json::array({"TEXT", "IMAGE"})}, {"imageConfig", {{"aspectRatio", r.shape}}}}}};
      // The model id is part of the URL path here, not of the body, so it is percent-encoded.
      auto answer = TRY(provider_request(target, "POST", u + "/models/" + percent_encode(r.model) + ":generateContent",
                                         headers, body, r.cancel));
      if (const Json* parts = at(answer, {"candidates", std::size_t{0}, "content", "parts"});
          parts && parts->is_array()) {
        // Text parts may come before the picture, so the parts are searched and the first with
        // data is used. Both spellings of the field are accepted.
        for (const auto& part : *parts) {
          const std::string* data = text_at(part, {"inlineData", "data"});
          if (!data) data = text_at(part, {"inline_data", "data"});
          if (data) return image_data_decode(r.name, *data);
        }
      }
      // Without a picture, a block reason on the prompt or one of these finish reasons means a
      // refusal, which tells the person that retrying won't help. Any other ending is reported as
      // a missing image.
      const std::string* finish = text_at(answer, {"candidates", std::size_t{0}, "finishReason"});
      bool blocked = text_at(answer, {"promptFeedback", "blockReason"}) != nullptr ||
                     (finish && (*finish == "SAFETY" || *finish == "PROHIBITED_CONTENT" || *finish == "IMAGE_SAFETY" ||
                                 *finish == "BLOCKLIST"));
      return std::unexpected(blocked ? declined(r.name) : image_missing(r.name));
    }
    case ImageProto::OpenRouter: {
      Json body = {{"model", r.model},
                   {"messages", Json::array({{{"role", "user"}, {"content", r.prompt}}})},
                   {"modalities", Json::array({"image", "text"})},
                   {"image_config", {{"aspect_ratio", r.shape}}}};
      auto answer = TRY(provider_request(target, "POST", u + "/chat/completions", headers, body, r.cancel));
      if (auto* url =
              text_at(answer, {"choices", std::size_t{0}, "message", "images", std::size_t{0}, "image_url", "url"})) {
        // The picture may come as a data: URL, which is decoded in place, or as a link, which is
        // downloaded.
        if (starts_with(*url, "data:")) return image_data_decode(r.name, *url);
        return image_link_fetch(target, *url, r.cancel);
      }
      const std::string* finish = text_at(answer, {"choices", std::size_t{0}, "finish_reason"});
      return std::unexpected(finish && *finish == "content_filter" ? declined(r.name) : image_missing(r.name));
    }
    case ImageProto::Codex:
      // Runs through the Codex program, so the target, URL and headers prepared above aren't used.
      return codex_generate_image(r.search_path, r.session_folder, r.prompt, r.shape, r.cancel);
  }
  // Each case returns, so this is reached only when the protocol matches none of them.
  return std::unexpected(image_missing(r.name));
}

}  // namespace

void ImageChannel::send(ImageResult result) {
  {
    std::lock_guard lock(mu);
    // The first result stays until it is taken: a second one is dropped, as is any that comes
    // after the receiver left.
    if (slot || left) return;
    slot = std::move(result);
  }
  // Notifying after the lock is released lets the woken thread take the mutex at once.
  cv.notify_all();
}

void ImageChannel::close() {
  {
    std::lock_guard lock(mu);
    closed_flag = true;
  }
  cv.notify_all();
}

// Frees a result nobody will collect and makes `send` drop a later one, so a slow request can
// finish on its own without its image being kept.
void ImageChannel::leave() {
  std::lock_guard lock(mu);
  left = true;
  slot.reset();
}

ImageChannel::Received ImageChannel::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu);
  // Wakes on a result or a close, and the predicate absorbs spurious wake-ups. When the limit
  // passes first, the caller gets no result and `closed` false, and may wait again.
  cv.wait_for(lock, limit, [&] { return slot.has_value() || closed_flag; });
  Received r;
  r.closed = closed_flag;
  if (slot) r.result = std::move(slot);
  // A moved-from optional still holds a value, so without this reset the next wait would return an
  // emptied result. `closed_flag` stays set, so later waits return at once.
  slot.reset();
  return r;
}

ProviderResult<ImageProvider> image_provider_resolve(const ProviderStore& store,
                                                     const std::optional<std::string>& shape) {
  // `role` and `rec` point into this local copy, so it has to stay in scope until the end.
  Config cfg = store.config();
  auto role = cfg.roles.find("image");
  // A missing role, a role naming a removed provider and a provider without image support all get
  // the same advice, as choosing a provider solves each of them.
  if (role == cfg.roles.end()) return std::unexpected(failure_new("no_provider", kNoImageProvider));
  auto rec = std::find_if(cfg.providers.begin(), cfg.providers.end(),
                          [&](const Record& r) { return r.id == role->second.provider; });
  if (rec == cfg.providers.end()) return std::unexpected(failure_new("no_provider", kNoImageProvider));
  const CatalogEntry* row = catalog_entry_find(rec->kind);
  if (!row || !row->image) return std::unexpected(failure_new("no_provider", kNoImageProvider));

  auto key = store.secret_store().get(rec->id);
  // Two levels: the outer failure means the keyring couldn't be read, while an empty inner value
  // means it holds no key. The second is an error only for providers that need a key.
  if (!key)
    return std::unexpected(failure_with_message(
        "provider_error", std::string("Couldn’t read the key from ") + kKeyringName + ": " + key.error().message));
  if (row->needs_key && (!*key || (*key)->empty()))
    return std::unexpected(failure_with_message("key_rejected", "The key for " + rec->name + " is missing from " +
                                                                    kKeyringName + ". Replace it in AI providers."));

  ImageProvider p;
  p.id = rec->id;
  p.name = rec->name;
  p.base_url = provider_base_url(rec->kind, rec->base_url);
  // The role's own model wins, then the first image model saved with the provider, then the first
  // in the catalog. When all three are absent the model stays as it was initialised.
  if (role->second.model && !role->second.model->empty())
    p.model = *role->second.model;
  else if (!rec->image_models.empty())
    p.model = rec->image_models.front();
  else if (!row->image_models.empty())
    p.model = std::string(row->image_models.front());
  // The caller's shape wins over the role's, and "9:16" is used when neither is set.
  p.shape = shape ? *shape : role->second.shape.value_or("9:16");
  p.key = std::move(*key);
  p.image_protocol = *row->image;
  p.protocol = row->proto;
  return p;
}

void image_generate_one(ImageRequest request) {
  // A std::expected needs a starting value; this failure stands until `generate` or the handler
  // replaces it.
  ImageResult result = std::unexpected(failure_new("provider_error", "The image request stopped unexpectedly."));
  try {
    result = generate(request);
  } catch (const std::exception& e) {
    // An exception leaving the thread's function would end the whole process, so it becomes an
    // ordinary failure for the receiver.
    result = std::unexpected(failure_with_message(
        "provider_error", request.name + " couldn’t make the image (" + cut_chars(e.what(), 160) + ")."));
  }
  if (request.channel) {
    // The result must go in before the close; the other way round, a waiter could see a closed
    // channel with no result and give up.
    request.channel->send(std::move(result));
    request.channel->close();
  }
}

// The caller owns the thread and must join or detach it, because destroying a joinable std::thread
// ends the process. The lambda is mutable so that the request can be moved on and not copied.
std::thread image_generate_start(ImageRequest request) {
  return std::thread([r = std::move(request)]() mutable { image_generate_one(std::move(r)); });
}

ProviderResult<ImageData> image_data_decode(std::string_view name, std::string_view text) {
  // Accepts bare base64 or a data: URL: the marker is 8 characters long, so
  // "data:image/png;base64,iVBO" leaves "iVBO". The type named in the URL is ignored, and the
  // decoded bytes decide.
  if (auto marker = text.find(";base64,"); marker != std::string_view::npos) text = text.substr(marker + 8);
  text = trim_white_space(text);
  auto bytes = base64_decode(text);
  if (!bytes)
    return std::unexpected(
        failure_with_message("provider_error", std::string(name) + " sent an image orvanta can’t read."));
  auto kind = image_kind_sniff(*bytes);
  if (!kind)
    return std::unexpected(failure_with_message(
        "provider_error", std::string(name) + " sent a file that isn’t a PNG, JPEG or WebP image."));
  return ImageData{std::move(*bytes), std::move(*kind)};
}

ProviderResult<ImageData> image_link_fetch(const ProviderTarget& target, const std::string& url,
                                           const CancelFlag& cancel) {
  // The link comes from the provider's answer, so anything but https, plain http and file links
  // included, is refused before a request is made.
  if (!starts_with(url, "https://"))
    return std::unexpected(
        failure_with_message("provider_error", target.name + " sent an image link orvanta won’t follow."));
  if (cancel && cancel->load()) return std::unexpected(failure_new("cancelled", "Cancelled."));
  net::ClientRequest req;
  // No authentication headers are added, as the link may lead to another host that must not
  // receive the key. There is a single attempt, without the retries of provider_request.
  req.url = url;
  auto res = provider_http_client().send(req, cancel.get());
  if (!res) {
    if (std::string_view(res.error().code) == net::kClientCancelled)
      return std::unexpected(failure_new("cancelled", "Cancelled."));
    return std::unexpected(provider_unreachable(target.name, res.error().message));
  }
  if (res->status >= 400)
    return std::unexpected(provider_unreachable(target.name, "HTTP " + std::to_string(res->status)));
  // An error page sent with status 200 is caught here, since the bytes decide and not the
  // Content-Type.
  auto kind = image_kind_sniff(res->body);
  if (!kind)
    return std::unexpected(failure_with_message("provider_error", target.name + " sent a file that isn’t an image."));
  return ImageData{std::move(res->body), std::move(*kind)};
}

// For an answer that arrived and parsed but held no picture where its protocol puts one.
Failure image_missing(std::string_view name) {
  return failure_with_message("provider_error", std::string(name) + " answered without an image.");
}

// Knows a format by its first bytes and returns the short name stored as the image's kind. Each
// size test must come before its substr, which throws when it starts past the end. In WebP, bytes
// 4 to 7 hold the file's length and are skipped.
std::optional<std::string> image_kind_sniff(std::string_view b) {
  if (b.size() >= 4 && b.substr(0, 4) == std::string_view("\x89PNG", 4)) return "png";
  if (b.size() >= 3 && b.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3)) return "jpg";
  if (b.size() >= 13 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  return std::nullopt;
}

}  // namespace orvanta
