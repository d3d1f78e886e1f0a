/*
 * Exercises the image back ends from sniffing bytes up to resolving a provider from the stored
 * config. The first tests call the pure helpers directly with literal bytes and text. The
 * ImageBackEnds tests then build a request, start it on its own thread against a local fake
 * provider, read the one result from the request's channel, and inspect the log of what the fake
 * received. The ImageResolve tests need no server: they build a store from a hand-made config and
 * check the provider, model, shape and key that come out. Failures are compared as one "kind:
 * message" string, so a change of wording fails these tests too.
 */
#include "providers/images.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/base64.h"
#include "base/random.h"
#include "fake_provider.h"
#include "providers/store.h"
#include "support/process_env.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using testing::fake_gif_bytes;
using testing::fake_png_bytes;
using testing::FakeProvider;
using testing::FakeProviderOptions;

const char* kKey = "sk-image-key-5678";
// The length is passed because the fifth byte is zero; built from the bare literal, the string
// would stop after four bytes.
const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
// Sixteen bytes with zeros inside the RIFF size field, so the length has to be given here as well.
const std::string kWebp = std::string("RIFF\x24\x00\x00\x00WEBPVP8 ", 16);

// Joins kind and message so that a single comparison, or a single table column, covers both.
std::string describe(const Failure& f) { return f.kind + ": " + f.message; }

// The rows sit on either side of each limit: four bytes make a PNG and three don't, three make a
// JPEG and two don't, and "RIFF….WEBP" needs a thirteenth byte to count as WebP. Letters are
// case-sensitive, and a RIFF file of another form, such as WAVE, is refused.
TEST(ImageKindSniff, FirstBytesDecide) {
  struct Case {
    std::string bytes;
    std::optional<std::string> kind;
  } cases[] = {
      {fake_png_bytes(), "png"},
      {std::string("\x89PNG", 4), "png"},
      {std::string("\x89PN", 3), std::nullopt},
      {std::string("\x89png", 4), std::nullopt},
      {kJpeg, "jpg"},
      {std::string("\xFF\xD8\xFF", 3), "jpg"},
      {std::string("\xFF\xD8", 2), std::nullopt},
      {kWebp, "webp"},
      {std::string("RIFF\0\0\0\0WEBPV", 13), "webp"},
      {std::string("RIFF\0\0\0\0WEBP", 12), std::nullopt},
      {std::string("RIFF\0\0\0\0WAVEfmt ", 16), std::nullopt},
      {fake_gif_bytes(), std::nullopt},
      {"<html>", std::nullopt},
      {"", std::nullopt},
  };
  // The input is binary, so a failing row is printed as Base64.
  for (const auto& c : cases) EXPECT_EQ(image_kind_sniff(c.bytes), c.kind) << base64_encode(c.bytes);
}

// Two failures are kept apart: text that doesn't decode, and text that decodes to something other
// than the three accepted kinds. Empty text is valid Base64 for zero bytes, so it lands in the
// second group. Blanks around the Base64 are tolerated, a newline inside it isn't. The kind comes
// from the bytes, not the label: a JPEG marked application/octet-stream still gives "jpg".
TEST(ImageDataDecode, Base64AndDataUrls) {
  const std::string png64 = base64_encode(fake_png_bytes());
  const std::string cant_read = "provider_error: P sent an image orvanta can’t read.";
  const std::string not_image = "provider_error: P sent a file that isn’t a PNG, JPEG or WebP image.";
  struct Case {
    std::string text;
    std::optional<std::string> kind;  // none: fails with `failure`
    std::string failure;
  } cases[] = {
      {png64, "png", ""},
      {"  " + png64 + "\n", "png", ""},
      {"data:image/png;base64," + png64, "png", ""},
      {"data:image/png;base64, " + png64 + " ", "png", ""},
      {"data:application/octet-stream;base64," + base64_encode(kJpeg), "jpg", ""},
      {base64_encode(kWebp), "webp", ""},
      {base64_encode(fake_gif_bytes()), std::nullopt, not_image},
      {"data:image/gif;base64," + base64_encode(fake_gif_bytes()), std::nullopt, not_image},
      {"", std::nullopt, not_image},
      {"!!not*base64!!", std::nullopt, cant_read},
      {png64.substr(0, png64.size() - 2), std::nullopt, cant_read},  // padding missing
      {png64.substr(0, 8) + "=" + png64.substr(9), std::nullopt, cant_read},
      {png64.substr(0, 40) + "\n" + png64.substr(40), std::nullopt, cant_read},
      {"data:image/png," + png64, std::nullopt, cant_read},              // not Base64-marked: the whole text
      {std::string(png64).replace(4, 1, "-"), std::nullopt, cant_read},  // the URL alphabet
  };
  for (const auto& c : cases) {
    auto got = image_data_decode("P", c.text);
    if (c.kind) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << describe(got.error());
      EXPECT_EQ(got->kind, *c.kind);
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(describe(got.error()), c.failure) << c.text;
    }
  }
  // The table compares kinds alone; this checks that the decoded bytes come back unchanged.
  auto png = image_data_decode("P", png64);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->bytes, fake_png_bytes());
}

TEST(ImageMissing, Sentence) {
  auto f = image_missing("OpenAI");
  EXPECT_EQ(describe(f), "provider_error: OpenAI answered without an image.");
  // No HTTP code is attached, because this failure is about what the answer held and not about its
  // status.
  EXPECT_FALSE(f.status.has_value());
}

// Gives each test its own fake provider. request() fills in a complete request aimed at that fake,
// and run() carries it through to its single result.
class ImageBackEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeProviderOptions o;
    o.key = kKey;
    auto f = FakeProvider::start(o);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use a
    // null fake.
    ASSERT_TRUE(f.has_value()) << f.error().message;
    fake = std::move(*f);
  }
  // The path is appended to the fake's origin and so selects the scripted behaviour, for example
  // "/image/gif/v1" for an answer holding a GIF. The key matches the one the fake was started
  // with; a test that wants a rejection overwrites it.
  ImageRequest request(ImageProto image, const std::string& path, const std::string& model, const std::string& shape) {
    ImageRequest r;
    r.name = "Imagery";
    r.base_url = fake->origin() + path;
    r.key = kKey;
    // Gemini and OpenRouter map to their namesakes; the remaining values, Codex among them, fall
    // through to OpenAI.
    r.protocol = image == ImageProto::Gemini       ? Proto::Gemini
                 : image == ImageProto::OpenRouter ? Proto::OpenRouter
                                                   : Proto::OpenAI;
    r.image_protocol = image;
    r.model = model;
    r.shape = shape;
    r.prompt = "a lighthouse at dusk";
    // The flag and the channel are shared pointers, so a test can keep its own copy and still
    // reach them once the request has been moved into the thread.
    r.cancel = std::make_shared<std::atomic<bool>>(false);
    r.channel = std::make_shared<ImageChannel>();
    return r;
  }
  // Runs the request on its own thread, as the image job does, and takes its one result.
  ImageResult run(ImageRequest r) {
    // Taken before the move below, which leaves r.channel empty.
    auto channel = r.channel;
    std::thread t = image_generate_start(std::move(r));
    std::optional<ImageResult> result;
    bool closed = false;
    auto until = std::chrono::steady_clock::now() + 30s;
    // Goes on after the result has arrived, until the channel closes; stopping at the first result
    // would let a second one pass unnoticed.
    while (!closed && std::chrono::steady_clock::now() < until) {
      // A round that brings neither a result nor the close just goes round again, up to the
      // deadline.
      auto got = channel->wait(100ms);
      if (got.result) {
        EXPECT_FALSE(result.has_value()) << "a second result";
        result = std::move(got.result);
      }
      closed = got.closed;
    }
    // Destroying a thread that is still joinable terminates the process, so the join comes before
    // the returns.
    t.join();
    EXPECT_TRUE(closed);
    // A missing result becomes a failure of kind "test", which callers report as a mismatch
    // instead of reading an empty optional.
    if (!result) return std::unexpected(failure_new("test", "no result"));
    return std::move(*result);
  }
  std::unique_ptr<FakeProvider> fake;
};

// The shape turns into a size that depends on the model family: "16:9" is 1536x1024 for gpt-image
// models and 1792x1024 for dall-e-3, while another model gets no size at all. In these rows the
// gpt-image requests leave out response_format and the others ask for b64_json.
TEST_F(ImageBackEnds, OpenAIImagesApiBodiesAndAnswers) {
  struct Case {
    const char* what;
    std::string path;
    std::string model;
    std::string shape;
    // Empty means the body must not contain a size field.
    std::optional<std::string> size;
    // Whether the body must carry response_format.
    bool response_format;
    std::string outcome;  // "png" or the failure
  } cases[] = {
      {"gpt-image, wide", "/v1", "gpt-image-1", "16:9", "1536x1024", false, "png"},
      {"gpt-image, square", "/v1", "gpt-image-1.5", "1:1", "1024x1024", false, "png"},
      {"gpt-image, tall", "/v1", "gpt-image-1-mini", "9:16", "1024x1536", false, "png"},
      {"dall-e-3, tall", "/v1", "dall-e-3", "9:16", "1024x1792", true, "png"},
      {"dall-e-3, wide", "/v1", "dall-e-3", "16:9", "1792x1024", true, "png"},
      {"another model: no size", "/v1", "grok-2-image", "1:1", std::nullopt, true, "png"},
      {"a data URL", "/image/data-url/v1", "gpt-image-1", "1:1", "1024x1024", false, "png"},
      {"a plain-http link", "/image/http-link/v1", "gpt-image-1", "1:1", "1024x1024", false,
       "provider_error: Imagery sent an image link orvanta won’t follow."},
      {"no image", "/image/none/v1", "gpt-image-1", "1:1", "1024x1024", false,
       "provider_error: Imagery answered without an image."},
      {"a GIF", "/image/gif/v1", "gpt-image-1", "1:1", "1024x1024", false,
       "provider_error: Imagery sent a file that isn’t a PNG, JPEG or WebP image."},
      {"broken Base64", "/image/bad-b64/v1", "gpt-image-1", "1:1", "1024x1024", false,
       "provider_error: Imagery sent an image orvanta can’t read."},
      {"refused by policy", "/image/blocked/v1", "gpt-image-1", "1:1", "1024x1024", false,
       "declined: Imagery declined this prompt under its usage policies. Retrying the same prompt won’t help."},
  };
  for (const auto& c : cases) {
    // Clears the log so that the count below covers this row alone.
    fake->forget();
    auto got = run(request(ImageProto::OpenAI, c.path, c.model, c.shape));
    EXPECT_EQ(got ? got->kind : describe(got.error()), c.outcome) << c.what;
    if (got) EXPECT_EQ(got->bytes, fake_png_bytes()) << c.what;
    auto seen = fake->seen_ending("/images/generations");
    // Also guards seen[0], which would be out of range on an empty log.
    ASSERT_EQ(seen.size(), 1u) << c.what;
    EXPECT_EQ(seen[0].request.method, "POST");
    EXPECT_EQ(seen[0].request.header("authorization"), std::string("Bearer ") + kKey);
    Json body = Json::parse(seen[0].request.body);
    EXPECT_EQ(body["model"], c.model) << c.what;
    EXPECT_EQ(body["prompt"], "a lighthouse at dusk");
    EXPECT_EQ(body["n"], 1);
    // Presence is tested first, so an absent size compares equal to an empty optional.
    EXPECT_EQ(body.contains("size") ? std::optional<std::string>(body["size"]) : std::nullopt, c.size) << c.what;
    EXPECT_EQ(body.contains("response_format"), c.response_format) << c.what;
    if (c.response_format) EXPECT_EQ(body["response_format"], "b64_json");
  }
}

// Here the model travels in the URL and not in the checked body fields, the key goes in
// x-goog-api-key, and the shape is passed on as it stands. The snake and data-url paths must still
// end in a PNG.
TEST_F(ImageBackEnds, GeminiBodiesAndAnswers) {
  struct Case {
    std::string path;
    std::string outcome;
  } cases[] = {
      {"/v1beta", "png"},
      {"/image/snake/v1beta", "png"},
      {"/image/data-url/v1beta", "png"},
      {"/image/none/v1beta", "provider_error: Imagery answered without an image."},
      {"/image/blocked/v1beta",
       "declined: Imagery declined this prompt under its usage policies. Retrying the same prompt won’t help."},
  };
  for (const auto& c : cases) {
    fake->forget();
    auto got = run(request(ImageProto::Gemini, c.path, "gemini-2.5-flash-image", "16:9"));
    EXPECT_EQ(got ? got->kind : describe(got.error()), c.outcome) << c.path;
    // Takes the whole log, not a filtered part, so an extra request to any other path fails the
    // row too.
    auto seen = fake->seen();
    ASSERT_EQ(seen.size(), 1u) << c.path;
    EXPECT_EQ(seen[0].request.target, c.path + "/models/gemini-2.5-flash-image:generateContent");
    EXPECT_EQ(seen[0].request.header("x-goog-api-key"), kKey);
    EXPECT_FALSE(seen[0].request.header("authorization").has_value());
    Json body = Json::parse(seen[0].request.body);
    EXPECT_EQ(body["contents"][0]["parts"][0]["text"], "a lighthouse at dusk");
    EXPECT_EQ(body["generationConfig"]["responseModalities"], Json::array({"TEXT", "IMAGE"}));
    EXPECT_EQ(body["generationConfig"]["imageConfig"]["aspectRatio"], "16:9");
  }

  // A model id stays one path segment.
  fake->forget();
  (void)run(request(ImageProto::Gemini, "/v1beta", "../../x?y", "1:1"));
  auto seen = fake->seen();
  ASSERT_EQ(seen.size(), 1u);
  // "/" becomes %2F and "?" becomes %3F while dots stay. Unescaped, the slashes would add segments
  // to the path and the question mark would cut it short and start a query.
  EXPECT_EQ(seen[0].request.target, "/v1beta/models/..%2F..%2Fx%3Fy:generateContent");
}

// Image output requested through a chat endpoint: the prompt is one user message, and the shape is
// sent unchanged as image_config.aspect_ratio.
TEST_F(ImageBackEnds, ChatCompletionsWithImages) {
  struct Case {
    std::string path;
    std::string outcome;
  } cases[] = {
      {"/api/v1", "png"},
      {"/image/gif/api/v1", "provider_error: Imagery sent a file that isn’t a PNG, JPEG or WebP image."},
      {"/image/http-link/api/v1", "provider_error: Imagery sent an image link orvanta won’t follow."},
      {"/image/none/api/v1", "provider_error: Imagery answered without an image."},
      {"/image/blocked/api/v1",
       "declined: Imagery declined this prompt under its usage policies. Retrying the same prompt won’t help."},
  };
  for (const auto& c : cases) {
    fake->forget();
    auto got = run(request(ImageProto::OpenRouter, c.path, "google/gemini-2.5-flash-image", "1:1"));
    EXPECT_EQ(got ? got->kind : describe(got.error()), c.outcome) << c.path;
    auto seen = fake->seen_ending("/chat/completions");
    ASSERT_EQ(seen.size(), 1u) << c.path;
    Json body = Json::parse(seen[0].request.body);
    EXPECT_EQ(body["model"], "google/gemini-2.5-flash-image");
    // Compares the whole array, so an added system message or an extra field would fail.
    EXPECT_EQ(body["messages"], Json::parse(R"([{"role":"user","content":"a lighthouse at dusk"}])"));
    EXPECT_EQ(body["modalities"], Json::array({"image", "text"}));
    EXPECT_EQ(body["image_config"]["aspect_ratio"], "1:1");
  }
}

// The provider's own sentence is appended when there is one: the plain 503 ends in "Scripted
// status 503.", while the HTML variant of 502 stops at the code. 429 and 401 get kinds of their
// own, limit_reached and key_rejected; the other rows are provider_error.
TEST_F(ImageBackEnds, HttpFailuresAreClassifiedAndPostsNotRetried) {
  struct Case {
    std::string path;
    std::optional<std::string> key;
    std::string outcome;
  } cases[] = {
      {"/status/503/v1", kKey, "provider_error: Imagery answered 503: Scripted status 503."},
      {"/status/502/html/v1", kKey, "provider_error: Imagery answered 502."},
      {"/status/429/v1", kKey, "limit_reached: Imagery’s limit for this key is used up (429): Scripted status 429."},
      {"/v1", "sk-wrong",
       "key_rejected: Imagery rejected the key (401). Check it was copied whole and hasn’t been revoked."},
      {"/html/v1", kKey, "provider_error: Imagery sent an answer orvanta can’t read."},
  };
  for (const auto& c : cases) {
    fake->forget();
    auto r = request(ImageProto::OpenAI, c.path, "gpt-image-1", "1:1");
    r.key = c.key;
    auto got = run(std::move(r));
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(describe(got.error()), c.outcome);
    // Exactly one request: a POST may have been carried out before its failure came back, so
    // repeating it could make a second image.
    EXPECT_EQ(fake->seen().size(), 1u) << c.path;
  }
}

TEST_F(ImageBackEnds, CancelBeforeAndDuringARequest) {
  auto before = request(ImageProto::OpenAI, "/v1", "gpt-image-1", "1:1");
  // Set before the thread starts, so the request must end as cancelled without the fake seeing
  // anything.
  before.cancel->store(true);
  auto got = run(std::move(before));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(describe(got.error()), "cancelled: Cancelled.");
  EXPECT_TRUE(fake->seen().empty());

  // A silent provider: the job stops waiting at once; the thread still ends, with its one result.
  auto during = request(ImageProto::OpenAI, "/silent/v1", "gpt-image-1", "1:1");
  // Both pointers are copied here because the request is moved into the thread two lines down.
  auto cancel = during.cancel;
  auto channel = during.channel;
  std::thread t = image_generate_start(std::move(during));
  // Waits until the request has reached the fake; cancelling earlier would only repeat the first
  // half of the test.
  ASSERT_TRUE(testing::eventually([&] { return !fake->seen().empty(); }));
  cancel->store(true);
  ImageChannel::Received last;
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!last.closed && std::chrono::steady_clock::now() < until) {
    auto r = channel->wait(100ms);
    // Stored across rounds, since the close may be reported by a later wait than the result.
    if (r.result) last.result = std::move(r.result);
    last.closed = r.closed;
  }
  t.join();
  EXPECT_TRUE(last.closed);
  // Two layers: the optional says whether a result arrived, the expected inside it whether that
  // result is an image or a failure.
  ASSERT_TRUE(last.result.has_value());
  ASSERT_FALSE(last.result->has_value());
  EXPECT_EQ(describe(last.result->error()), "cancelled: Cancelled.");
}

TEST_F(ImageBackEnds, AReceiverThatLeftGetsNothing) {
  auto r = request(ImageProto::OpenAI, "/v1", "gpt-image-1", "1:1");
  auto channel = r.channel;
  // Leaving before the thread starts fixes the order, so the outcome doesn't depend on timing.
  channel->leave();
  std::thread t = image_generate_start(std::move(r));
  t.join();
  // The thread has been joined, so nothing more can arrive and a zero wait is enough to read the
  // final state: closed, with no result.
  auto got = channel->wait(0ms);
  EXPECT_TRUE(got.closed);
  EXPECT_FALSE(got.result.has_value());
}

TEST_F(ImageBackEnds, CodexIsLookedForOnTheSearchPath) {
  testing::TempDir dir;
  auto r = request(ImageProto::Codex, "", "gpt-image", "1:1");
  // This directory is never created, so the search path has nowhere to find the program.
  r.search_path = (dir.path() / "empty").string();
  // Passes a copy, which leaves r usable for the second run.
  auto missing = run(r);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(describe(missing.error()),
            "signed_out: The Codex CLI isn’t on this computer any more. Choose another provider for image generation.");

  auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  // The temporary stream closes at the end of the statement, so the script is fully written before
  // it is made executable and started; Linux can refuse to run a file that is still open for
  // writing.
  std::ofstream(bin / "codex") << "#!/bin/sh\nexit 0\n";
  ::chmod((bin / "codex").c_str(), 0755);
  // Two entries joined by a colon; the missing first one must not stop the search from reaching
  // the second.
  r.search_path = (dir.path() / "empty").string() + ":" + bin.string();
  // The copy given to the first run shared the old channel, which is closed by now, so the second
  // run needs a new one.
  r.channel = std::make_shared<ImageChannel>();
  auto present = run(r);
  ASSERT_FALSE(present.has_value());
  // Found and started; a program that ends at once never answers initialize.
  EXPECT_EQ(describe(present.error()), "unreachable: The Codex CLI stopped answering.");
  EXPECT_TRUE(fake->seen().empty());
}

// A link is refused on its scheme: plain http, ftp and a link with no scheme all fail, and so does
// HTTPS in capitals. The empty log afterwards shows that the link pointing at the fake was turned
// down before a request went out.
TEST_F(ImageBackEnds, LinkFetchOnlyOverHttps) {
  ProviderTarget t{"Imagery", fake->origin(), std::string(kKey), Proto::OpenAI};
  for (std::string url : {fake->origin() + "/files/image.png", std::string("HTTPS://127.0.0.1/files/image.png"),
                          std::string("ftp://127.0.0.1/image.png"), std::string("//127.0.0.1/image.png")}) {
    // A null cancel pointer is accepted and means this fetch can't be cancelled.
    auto got = image_link_fetch(t, url, nullptr);
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(describe(got.error()), "provider_error: Imagery sent an image link orvanta won’t follow.") << url;
  }
  EXPECT_TRUE(fake->seen().empty());

  // With the flag already set the answer is "cancelled", not the "unreachable" a connection
  // attempt might have given.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  auto cancelled = image_link_fetch(t, "https://127.0.0.1:1/x.png", cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(describe(cancelled.error()), "cancelled: Cancelled.");

  // The fake speaks plain HTTP: an https link to it fails its handshake, which is "unreachable".
  auto got = run(request(ImageProto::OpenAI, "/image/link/v1", "gpt-image-1", "1:1"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, "unreachable") << got.error().message;
  // Just the start is compared, because the detail in the brackets comes from the failed
  // connection.
  EXPECT_TRUE(got.error().message.starts_with("Couldn’t reach Imagery (")) << got.error().message;
  // The key is meant for the provider's API, and a link may point to another host, so no request
  // under /files may carry it.
  for (const auto& s : fake->seen())
    EXPECT_FALSE(s.request.header("authorization") && s.request.target.starts_with("/files"));
}

// ---- resolving the image provider ----

Record record(const std::string& id, const std::string& kind, const std::string& name) {
  Record r;
  r.id = id;
  r.kind = kind;
  r.name = name;
  r.status = "ok";
  r.added_at = 1;
  return r;
}

// Builds stores on a temporary providers.json and a keyring service of their own, so the tests
// stay apart from real settings.
class ImageResolve : public ::testing::Test {
 protected:
  // Takes the config by value, so a test can change its own copy and build another store from it.
  std::shared_ptr<ProviderStore> store_with(Config c) {
    return std::make_shared<ProviderStore>(dir.path() / "providers.json", platform::SecretStore(service), std::move(c));
  }
  // Checks just for a session bus address; it doesn't ask whether a keyring answers there.
  bool have_keyring() const { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }
  // Keyring entries outlive the process, so they are removed here, which GoogleTest does even
  // after a failed assertion. The accounts are the provider ids, and removing one that was never
  // stored is ignored.
  void TearDown() override {
    if (!have_keyring()) return;
    platform::SecretStore s(service);
    for (const char* a : {"openai", "google", "codex", "custom-00000001"}) (void)s.remove(a);
  }
  testing::TempDir dir;
  // The random suffix keeps two runs on the same machine from sharing entries.
  std::string service = "app.orvanta.providers.images-test-" + random_hex(4);
};

// Five configs end in the same failure: no role, a role naming a provider that isn't listed, a
// custom provider, a provider without image support, and an agent role alone. Each one holds an
// OpenAI record, so a listed provider is never picked unless the image role names it.
TEST_F(ImageResolve, NoUsableImageRole) {
  const std::string no_provider =
      "no_provider: No provider is set up for image generation. Ask the person to choose one in orvanta → Account & "
      "settings → AI providers.";
  Config none;
  none.providers = {record("openai", "openai", "OpenAI")};
  Config removed = none;
  removed.roles["image"] = Role{"google", std::nullopt, std::nullopt};
  Config custom = none;
  custom.providers.push_back(record("custom-00000001", "custom", "Mine"));
  custom.roles["image"] = Role{"custom-00000001", std::nullopt, std::nullopt};
  Config no_images = none;
  no_images.providers.push_back(record("anthropic", "anthropic", "Anthropic"));
  no_images.roles["image"] = Role{"anthropic", std::nullopt, std::nullopt};
  Config agent_only = none;
  agent_only.roles["agent"] = Role{"openai", std::nullopt, std::nullopt};
  for (const Config* c : {&none, &removed, &custom, &no_images, &agent_only}) {
    auto got = image_provider_resolve(*store_with(*c), std::nullopt);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(describe(got.error()), no_provider);
  }
}

TEST_F(ImageResolve, AKeyringReadThatFailsIsSaid) {
  // An account the keyring refuses before it is asked: a failing read, whatever the machine has.
  Config c;
  // The same string serves as record id and role target; if they differed, the lookup would end in
  // no_provider before the keyring was read.
  std::string id(600, 'o');
  Record r = record(id, "openai", "OpenAI");
  c.providers = {r};
  c.roles["image"] = Role{id, std::nullopt, std::nullopt};
  auto got = image_provider_resolve(*store_with(c), std::nullopt);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, "provider_error");
  EXPECT_TRUE(got.error().message.starts_with("Couldn’t read the key from the system keyring: "))
      << got.error().message;
  // Longer than the prefix, so some reason must follow it.
  EXPECT_GT(got.error().message.size(), std::string("Couldn’t read the key from the system keyring: ").size());
}

// Shows the order of choice. The model comes from the role, then the record's first image model,
// then the catalog. The shape comes from the caller, then the role, then "9:16". A role of
// dall-e-3 at 16:9 with a caller asking for 1:1 thus gives dall-e-3 at 1:1.
TEST_F(ImageResolve, ModelShapeAndKeyFromRoleRecordAndCatalog) {
  if (!have_keyring()) GTEST_SKIP() << "no D-Bus session (scripts/test provides one)";
  // Uses the same service name as the stores, so keys set here are the ones the resolver finds.
  platform::SecretStore keys(service);

  Config c;
  Record openai = record("openai", "openai", "My OpenAI");
  Record google = record("google", "google", "Google AI");
  google.image_models = {"gemini-2.5-flash-image"};
  Record codex = record("codex", "codex", "Codex");
  c.providers = {openai, google, codex};

  // A needed key that isn't stored.
  c.roles["image"] = Role{"openai", std::nullopt, std::nullopt};
  // Has to run before the keys are stored below. The message uses the record's name, "My OpenAI",
  // not its id.
  auto missing = image_provider_resolve(*store_with(c), std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(describe(missing.error()),
            "key_rejected: The key for My OpenAI is missing from the system keyring. Replace it in AI providers.");

  ASSERT_TRUE(keys.set("openai", "sk-openai-1"));
  ASSERT_TRUE(keys.set("google", "g-key-2"));
  struct Case {
    Role role;
    // The shape passed by the caller; empty leaves the choice to the role.
    std::optional<std::string> shape;
    std::string id, model, shape_out, base;
    // Empty for Codex, which must resolve without a key.
    std::optional<std::string> key;
    ImageProto image;
    Proto proto;
  } cases[] = {
      // No model anywhere on the record: the catalog's first.
      {{"openai", std::nullopt, std::nullopt},
       std::nullopt,
       "openai",
       "gpt-image-2",
       "9:16",
       std::string(catalog_entry_find("openai")->base),
       "sk-openai-1",
       ImageProto::OpenAI,
       Proto::OpenAI},
      {{"openai", "dall-e-3", "16:9"},
       std::nullopt,
       "openai",
       "dall-e-3",
       "16:9",
       std::string(catalog_entry_find("openai")->base),
       "sk-openai-1",
       ImageProto::OpenAI,
       Proto::OpenAI},
      // The caller's shape wins over the role's.
      {{"openai", "dall-e-3", "16:9"},
       "1:1",
       "openai",
       "dall-e-3",
       "1:1",
       std::string(catalog_entry_find("openai")->base),
       "sk-openai-1",
       ImageProto::OpenAI,
       Proto::OpenAI},
      // The record's first image model before the catalog's.
      {{"google", std::nullopt, "1:1"},
       std::nullopt,
       "google",
       "gemini-2.5-flash-image",
       "1:1",
       std::string(catalog_entry_find("google")->base),
       "g-key-2",
       ImageProto::Gemini,
       Proto::Gemini},
      // Codex needs no key.
      {{"codex", std::nullopt, std::nullopt},
       std::nullopt,
       "codex",
       "gpt-image",
       "9:16",
       "",
       std::nullopt,
       ImageProto::Codex,
       Proto::Codex},
  };
  for (const auto& k : cases) {
    // Replaces the role left by the previous row; the records stay the same throughout.
    c.roles["image"] = k.role;
    auto got = image_provider_resolve(*store_with(c), k.shape);
    ASSERT_TRUE(got.has_value()) << k.id << ": " << describe(got.error());
    EXPECT_EQ(got->id, k.id);
    EXPECT_EQ(got->model, k.model) << k.id;
    EXPECT_EQ(got->shape, k.shape_out) << k.id;
    EXPECT_EQ(got->base_url, k.base) << k.id;
    EXPECT_EQ(got->key, k.key) << k.id;
    EXPECT_EQ(got->image_protocol, k.image) << k.id;
    EXPECT_EQ(got->protocol, k.proto) << k.id;
  }
  // The config still holds the last row's role, Codex, so this checks that the record's name is
  // carried over.
  EXPECT_EQ(image_provider_resolve(*store_with(c), std::nullopt)->name, "Codex");
}

}  // namespace
}  // namespace orvanta
