/*
 * Holds the provider catalog and the sign-in list to expected values written out by hand, so a
 * change to either table must be made here as well. The first test walks catalog_entries() and
 * kRows side by side by index, so order counts as much as content. The second goes over the same
 * entries and checks addresses and key hints by their shape, with sets and maps naming the
 * exceptions. The last two cover the sign-in rows and the lookups, which must return a pointer
 * into the listed rows themselves, or null for an id that isn't there.
 */
#include "providers/catalog.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvanta {
namespace {

using L = std::vector<std::string>;

// Copies the views into owned strings so a catalog list can be compared with a Row's vector;
// std::span has no == of its own.
L texts(std::span<const std::string_view> s) { return L(s.begin(), s.end()); }

// An expected row as plain text. Groups and protocols are held as the names that group_name,
// proto_name and image_proto_name return, so a changed name fails as well as a changed value.
struct Row {
  // kRows fills these by position and they share one type, so two swapped values still compile and
  // show up only as a failed comparison.
  std::string id, name, mono, group, proto, image;  // image "" = none
  // The two flags are independent: codex has a plan and no key, zai has both, ollama has neither.
  bool needs_key, plan;
  // Compared element by element, so {"image", "agent"} would not match {"agent", "image"}.
  L can, later, image_models;
  std::string how;
};

// The rows copy this string at start-up, and objects in one file are built in the order they are
// defined, so it has to stay above kRows.
const std::string kKey = "API key";

// Position matters: row i is compared with catalog_entries()[i], and LookupsAreExact expects
// openai at index 1. A new provider goes in at the same place as in the catalog.
const Row kRows[] = {
    {"codex",
     "Codex",
     "CX",
     "local",
     "codex",
     "codex",
     false,
     true,
     {"agent", "image"},
     {},
     {"gpt-image"},
     "ChatGPT account · through the Codex CLI"},
    {"openai",
     "OpenAI",
     "OA",
     "popular",
     "openai",
     "openai",
     true,
     false,
     {"agent", "image"},
     {"speech"},
     {"gpt-image-2", "gpt-image-1.5", "gpt-image-1", "gpt-image-1-mini", "dall-e-3"},
     kKey},
    {"anthropic", "Anthropic", "AN", "popular", "anthropic", "", true, false, {"agent"}, {}, {}, kKey},
    {"google",
     "Google AI",
     "GA",
     "popular",
     "gemini",
     "gemini",
     true,
     false,
     {"agent", "image"},
     {"video"},
     {"gemini-3-pro-image-preview", "gemini-2.5-flash-image", "gemini-2.5-flash-image-preview"},
     kKey},
    {"openrouter",
     "OpenRouter",
     "OR",
     "popular",
     "openrouter",
     "openrouter",
     true,
     false,
     {"agent", "image"},
     {},
     {"google/gemini-2.5-flash-image", "openai/gpt-5-image-mini"},
     "API key · hundreds of models"},
    {"deepseek", "DeepSeek", "DS", "popular", "openai", "", true, false, {"agent"}, {}, {}, kKey},
    {"zai", "Z.ai", "Z", "popular", "openai", "", true, true, {"agent"}, {"image"}, {}, "API key or GLM Coding Plan"},
    {"kimi",
     "Moonshot (Kimi)",
     "KI",
     "popular",
     "openai",
     "",
     true,
     true,
     {"agent"},
     {},
     {},
     "API key or Kimi For Coding"},
    {"minimax", "MiniMax", "MM", "popular", "openai", "", true, false, {"agent"}, {"image"}, {}, kKey},
    {"qwen", "Qwen (Alibaba Cloud)", "QW", "popular", "openai", "", true, false, {"agent"}, {"image"}, {}, kKey},
    {"xai",
     "xAI",
     "XA",
     "popular",
     "openai",
     "openai",
     true,
     false,
     {"agent", "image"},
     {},
     {"grok-2-image", "grok-2-image-1212"},
     kKey},
    {"opencode-go",
     "OpenCode Go",
     "OC",
     "popular",
     "openai",
     "",
     true,
     true,
     {"agent"},
     {},
     {},
     "API key · OpenCode subscription"},
    {"ollama", "Ollama", "OL", "local", "ollama", "", false, false, {"agent"}, {}, {}, "Running on this computer"},
    {"lmstudio", "LM Studio", "LM", "local", "openai", "", false, false, {"agent"}, {}, {}, "Running on this computer"},
    {"fal", "fal", "FA", "media", "none", "", true, false, {}, {"image", "video"}, {}, kKey},
    {"replicate", "Replicate", "RP", "media", "none", "", true, false, {}, {"image", "video"}, {}, kKey},
    {"elevenlabs", "ElevenLabs", "EL", "media", "none", "", true, false, {}, {"speech"}, {}, kKey},
    {"mistral", "Mistral", "MI", "more", "openai", "", true, false, {"agent"}, {}, {}, kKey},
    {"groq", "Groq", "GQ", "more", "openai", "", true, false, {"agent"}, {}, {}, kKey},
    {"together", "Together", "TG", "more", "openai", "", true, false, {"agent"}, {}, {}, kKey},
    {"fireworks", "Fireworks", "FW", "more", "openai", "", true, false, {"agent"}, {}, {}, kKey},
    {"cerebras", "Cerebras", "CB", "more", "openai", "", true, false, {"agent"}, {}, {}, kKey},
    {"vercel", "Vercel AI Gateway", "VC", "more", "openai", "", true, false, {"agent"}, {}, {}, kKey},
    {"opencode-zen", "OpenCode Zen", "OZ", "more", "openai", "", true, false, {"agent"}, {}, {}, kKey},
    {"huggingface", "Hugging Face", "HF", "more", "openai", "", true, false, {"agent"}, {}, {}, kKey},
    {"bedrock", "Amazon Bedrock", "AB", "more", "none", "", true, false, {}, {"agent"}, {}, kKey},
    {"azure", "Azure OpenAI", "AZ", "more", "none", "", true, false, {}, {"agent", "image"}, {}, kKey},
};

TEST(Catalog, EveryRowInTableOrder) {
  auto rows = catalog_entries();
  // Has to stop the test on a mismatch: the loop runs to rows.size(), and a longer catalog would
  // read past the end of kRows.
  ASSERT_EQ(rows.size(), std::size(kRows));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A reference, not a copy, because the lookup at the end of the loop is compared with this
    // entry's own address.
    const CatalogEntry& e = rows[i];
    const Row& w = kRows[i];
    SCOPED_TRACE(w.id);
    EXPECT_EQ(e.id, w.id);
    EXPECT_EQ(e.name, w.name);
    EXPECT_EQ(e.mono, w.mono);
    EXPECT_EQ(group_name(e.group), w.group);
    EXPECT_EQ(proto_name(e.proto), w.proto);
    // An entry without an image protocol is turned into "", the form kRows uses, and is never
    // dereferenced.
    EXPECT_EQ(e.image ? std::string(image_proto_name(*e.image)) : "", w.image);
    EXPECT_EQ(e.needs_key, w.needs_key);
    EXPECT_EQ(e.plan, w.plan);
    EXPECT_EQ(texts(e.can), w.can);
    EXPECT_EQ(texts(e.later), w.later);
    EXPECT_EQ(texts(e.image_models), w.image_models);
    EXPECT_EQ(e.how, w.how);
    // Compares addresses, not content. Two rows with the same id would fail here too, since one
    // lookup can't return both.
    EXPECT_EQ(catalog_entry_find(w.id), &e);
  }
}

// Works by exception: an id in none of the tables below must have an https base and a hint ending
// in " → API keys.", so a new cloud provider is checked without an edit here.
TEST(Catalog, BaseUrlsKeyPagesAndHints) {
  const std::set<std::string> no_base = {"codex", "fal", "replicate", "elevenlabs", "bedrock", "azure"};
  const std::set<std::string> no_key_page = {"codex",     "ollama",     "lmstudio", "fal",
                                             "replicate", "elevenlabs", "bedrock",  "azure"};
  // Hints that name no web site are fixed; the others name the console site and the menu item.
  const std::map<std::string, std::string> fixed = {
      {"openai", "From your OpenAI dashboard → API keys."},
      {"anthropic", "From the Claude Console → API keys."},
      {"google", "From Google AI Studio → Get API key."},
      {"minimax", "From the MiniMax platform → API keys."},
      {"qwen", "From Alibaba Cloud Model Studio → API keys."},
      {"vercel", "From your Vercel dashboard → AI Gateway → API keys."},
  };
  // The leading space and arrow belong to the ending, because what is left after cutting it off
  // must be the bare site.
  const std::map<std::string, std::string> menu = {
      {"openrouter", " → Keys."},
      {"huggingface", " → Settings → Access tokens."},
      {"opencode-go", " → your workspace → API keys."},
      {"opencode-zen", " → your workspace → API keys."},
  };
  for (const auto& e : catalog_entries()) {
    std::string id(e.id), base(e.base), hint(e.key_hint), url(e.key_url);
    SCOPED_TRACE(id);
    if (no_base.count(id)) {
      EXPECT_EQ(base, "");
    } else if (id == "ollama") {
      EXPECT_EQ(base, "http://127.0.0.1:11434");
    } else if (id == "lmstudio") {
      EXPECT_EQ(base, "http://127.0.0.1:1234/v1");
    } else {
      // rfind with position 0 can match only at the very start, so this is a prefix test.
      EXPECT_EQ(base.rfind("https://", 0), 0u);
      EXPECT_NE(base.back(), '/') << "a path is appended to the base";
    }
    // Without a key page, hint and link must both be empty; one without the other fails.
    if (no_key_page.count(id)) {
      EXPECT_EQ(hint, "");
      EXPECT_EQ(url, "");
      continue;
    }
    EXPECT_EQ(url.rfind("https://", 0), 0u);
    if (auto f = fixed.find(id); f != fixed.end()) {
      EXPECT_EQ(hint, f->second);
      continue;
    }
    std::string item = menu.count(id) ? menu.at(id) : " → API keys.";
    ASSERT_EQ(hint.rfind("From ", 0), 0u);
    // 5 is the length of "From ". This must hold before the subtractions below: a hint shorter
    // than its ending would wrap around to a huge offset and make substr throw.
    ASSERT_GT(hint.size(), 5 + item.size());
    EXPECT_EQ(hint.substr(hint.size() - item.size()), item);
    // For "From a.b → Keys." the ending is 10 bytes, the arrow taking three of them, so 18 - 5 -
    // 10 leaves the 3 bytes "a.b".
    std::string site = hint.substr(5, hint.size() - 5 - item.size());
    EXPECT_EQ(site.find(' '), std::string::npos) << "a site, not words: " << site;
    EXPECT_NE(site.find('.'), std::string::npos) << site;
  }
}

TEST(Catalog, SignInRows) {
  // Sign-in ids are a list of their own: openai-codex, github-copilot and kimi-coding have no
  // catalog row, and openai is called ChatGPT here.
  struct Want {
    std::string id, name, mono;
    bool unofficial;
  } want[] = {
      {"openai", "ChatGPT", "GP", false},
      {"anthropic", "Claude Pro/Max", "CL", true},
      {"openai-codex", "Codex (ChatGPT plan)", "CX", true},
      {"github-copilot", "GitHub Copilot", "GH", true},
      {"openrouter", "OpenRouter", "OR", false},
      {"xai", "SuperGrok or X Premium", "XA", true},
      {"kimi-coding", "Kimi Code", "KI", true},
  };
  auto rows = signin_entries();
  ASSERT_EQ(rows.size(), std::size(want));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(rows[i].id, want[i].id);
    EXPECT_EQ(rows[i].name, want[i].name);
    EXPECT_EQ(rows[i].mono, want[i].mono);
    EXPECT_EQ(rows[i].unofficial, want[i].unofficial);
    // A domain: no scheme, no path, no spaces.
    std::string host(rows[i].host);
    EXPECT_NE(host.find('.'), std::string::npos);
    // Refusing the colon rules out a port as well as a scheme.
    EXPECT_EQ(host.find_first_of("/: "), std::string::npos) << host;
    EXPECT_EQ(signin_entry_find(want[i].id), &rows[i]);
  }
}

TEST(Catalog, LookupsAreExact) {
  EXPECT_EQ(catalog_entry_find("OpenAI"), nullptr);
  EXPECT_EQ(catalog_entry_find("openai"), &catalog_entries()[1]);
  EXPECT_EQ(catalog_entry_find(""), nullptr);
  EXPECT_EQ(catalog_entry_find("custom"), nullptr);
  EXPECT_EQ(catalog_entry_find("openai "), nullptr);
  EXPECT_EQ(signin_entry_find("Openai-codex"), nullptr);
  // A catalog id, but not a sign-in id; the two lookups don't share their rows.
  EXPECT_EQ(signin_entry_find("codex"), nullptr);
  EXPECT_EQ(catalog_display_name("custom"), "The endpoint");
  EXPECT_EQ(catalog_display_name("kimi"), "Moonshot (Kimi)");
  // It has a sign-in row, yet display names come from the catalog, so it gets the same fallback as
  // an unknown id.
  EXPECT_EQ(catalog_display_name("github-copilot"), "The endpoint");
}

}  // namespace
}  // namespace orvanta
