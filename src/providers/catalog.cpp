/*
 * Holds two fixed tables, the providers reached by key or on this computer and the sign-ins, with
 * lookups by id and the text names of the protocol and group enums. The tables are constant and
 * live as long as the program, so the pointers and spans handed out stay valid and need no lock.
 * An id may be in both tables, as "openai" is, with a different display name in each. A caller
 * must therefore know which sort of credential it holds before it picks a lookup.
 */
#include "providers/catalog.h"

#include <array>

namespace orvanta {

namespace {

using sv = std::string_view;

// The rows keep spans into these arrays rather than copies, so the arrays must have static
// storage; a temporary list in a row would dangle.
constexpr std::array<sv, 0> kNone{};
constexpr std::array<sv, 1> kAgent{"agent"};
constexpr std::array<sv, 2> kAgentImage{"agent", "image"};
constexpr std::array<sv, 1> kSpeech{"speech"};
constexpr std::array<sv, 1> kVideo{"video"};
constexpr std::array<sv, 1> kImage{"image"};
constexpr std::array<sv, 2> kImageVideo{"image", "video"};

constexpr std::array<sv, 1> kCodexImages{"gpt-image"};
// Within a row, a non-empty image model list goes together with an image protocol and with "image"
// among the current abilities. The three need to change together.
constexpr std::array<sv, 5> kOpenAIImages{"gpt-image-2", "gpt-image-1.5", "gpt-image-1", "gpt-image-1-mini",
                                          "dall-e-3"};
constexpr std::array<sv, 3> kGoogleImages{"gemini-3-pro-image-preview", "gemini-2.5-flash-image",
                                          "gemini-2.5-flash-image-preview"};
constexpr std::array<sv, 2> kOpenRouterImages{"google/gemini-2.5-flash-image", "openai/gpt-5-image-mini"};
constexpr std::array<sv, 2> kXaiImages{"grok-2-image", "grok-2-image-1212"};

constexpr sv kApiKey = "API key";

// A row reached with an OpenAI-compatible API and a key, listed under "more".
constexpr CatalogEntry more(sv id, sv name, sv mono, sv base, sv hint, sv url) {
  // Members are filled by position, so reordering CatalogEntry means changing this helper,
  // later_only and every row written out in full.
  return CatalogEntry{id,    name,  mono,          base,         kApiKey,     hint, url,  kAgent,
                      kNone, kNone, Proto::OpenAI, std::nullopt, Group::More, true, false};
}

// A row the catalog lists for what it will do later: no base URL, no key page.
constexpr CatalogEntry later_only(sv id, sv name, sv mono, Group group, std::span<const sv> later) {
  // The current abilities are empty and `later` goes into the column after them. Proto::None
  // matches the empty base URL: there is nothing to call yet.
  return CatalogEntry{id,    name,  mono,        "",           kApiKey, "",   "",   kNone,
                      later, kNone, Proto::None, std::nullopt, group,   true, false};
}

// The two ability columns are what works now and what is to come: openai has agent and image now,
// speech later. Chat and image protocols are set separately, so xai uses the OpenAI one for both
// while anthropic has no image protocol. Base URLs carry their version path and no trailing slash,
// but the path differs: zai ends in /v4, google in /v1beta, and ollama stops at the port because
// it has its own protocol, unlike lmstudio with /v1. The array size must be raised when a row is
// added.
const std::array<CatalogEntry, 27> kCatalog{{
    {"codex", "Codex", "CX", "", "ChatGPT account · through the Codex CLI", "", "", kAgentImage, kNone, kCodexImages,
     Proto::Codex, ImageProto::Codex, Group::Local, false, true},
    {"openai", "OpenAI", "OA", "https://api.openai.com/v1", kApiKey, "From your OpenAI dashboard → API keys.",
     "https://platform.openai.com/api-keys", kAgentImage, kSpeech, kOpenAIImages, Proto::OpenAI, ImageProto::OpenAI,
     Group::Popular, true, false},
    {"anthropic", "Anthropic", "AN", "https://api.anthropic.com/v1", kApiKey, "From the Claude Console → API keys.",
     "https://console.anthropic.com/settings/keys", kAgent, kNone, kNone, Proto::Anthropic, std::nullopt,
     Group::Popular, true, false},
    {"google", "Google AI", "GA", "https://generativelanguage.googleapis.com/v1beta", kApiKey,
     "From Google AI Studio → Get API key.", "https://aistudio.google.com/app/apikey", kAgentImage, kVideo,
     kGoogleImages, Proto::Gemini, ImageProto::Gemini, Group::Popular, true, false},
    {"openrouter", "OpenRouter", "OR", "https://openrouter.ai/api/v1", "API key · hundreds of models",
     "From openrouter.ai → Keys.", "https://openrouter.ai/settings/keys", kAgentImage, kNone, kOpenRouterImages,
     Proto::OpenRouter, ImageProto::OpenRouter, Group::Popular, true, false},
    {"deepseek", "DeepSeek", "DS", "https://api.deepseek.com/v1", kApiKey, "From platform.deepseek.com → API keys.",
     "https://platform.deepseek.com/api_keys", kAgent, kNone, kNone, Proto::OpenAI, std::nullopt, Group::Popular, true,
     false},
    {"zai", "Z.ai", "Z", "https://api.z.ai/api/paas/v4", "API key or GLM Coding Plan", "From z.ai → API keys.",
     "https://z.ai/manage-apikey/apikey-list", kAgent, kImage, kNone, Proto::OpenAI, std::nullopt, Group::Popular, true,
     true},
    {"kimi", "Moonshot (Kimi)", "KI", "https://api.moonshot.ai/v1", "API key or Kimi For Coding",
     "From platform.moonshot.ai → API keys.", "https://platform.moonshot.ai/console/api-keys", kAgent, kNone, kNone,
     Proto::OpenAI, std::nullopt, Group::Popular, true, true},
    {"minimax", "MiniMax", "MM", "https://api.minimax.io/v1", kApiKey, "From the MiniMax platform → API keys.",
     "https://platform.minimax.io/user-center/basic-information/interface-key", kAgent, kImage, kNone, Proto::OpenAI,
     std::nullopt, Group::Popular, true, false},
    {"qwen", "Qwen (Alibaba Cloud)", "QW", "https://dashscope-intl.aliyuncs.com/compatible-mode/v1", kApiKey,
     "From Alibaba Cloud Model Studio → API keys.", "https://modelstudio.console.alibabacloud.com/?tab=model#/api-key",
     kAgent, kImage, kNone, Proto::OpenAI, std::nullopt, Group::Popular, true, false},
    {"xai", "xAI", "XA", "https://api.x.ai/v1", kApiKey, "From console.x.ai → API keys.", "https://console.x.ai",
     kAgentImage, kNone, kXaiImages, Proto::OpenAI, ImageProto::OpenAI, Group::Popular, true, false},
    {"opencode-go", "OpenCode Go", "OC", "https://opencode.ai/zen/go/v1", "API key · OpenCode subscription",
     "From opencode.ai → your workspace → API keys.", "https://opencode.ai/auth", kAgent, kNone, kNone, Proto::OpenAI,
     std::nullopt, Group::Popular, true, true},
    {"ollama", "Ollama", "OL", "http://127.0.0.1:11434", "Running on this computer", "", "", kAgent, kNone, kNone,
     Proto::Ollama, std::nullopt, Group::Local, false, false},
    {"lmstudio", "LM Studio", "LM", "http://127.0.0.1:1234/v1", "Running on this computer", "", "", kAgent, kNone,
     kNone, Proto::OpenAI, std::nullopt, Group::Local, false, false},
    later_only("fal", "fal", "FA", Group::Media, kImageVideo),
    later_only("replicate", "Replicate", "RP", Group::Media, kImageVideo),
    later_only("elevenlabs", "ElevenLabs", "EL", Group::Media, kSpeech),
    more("mistral", "Mistral", "MI", "https://api.mistral.ai/v1", "From console.mistral.ai → API keys.",
         "https://console.mistral.ai/api-keys"),
    more("groq", "Groq", "GQ", "https://api.groq.com/openai/v1", "From console.groq.com → API keys.",
         "https://console.groq.com/keys"),
    more("together", "Together", "TG", "https://api.together.xyz/v1", "From api.together.ai → API keys.",
         "https://api.together.ai/settings/api-keys"),
    more("fireworks", "Fireworks", "FW", "https://api.fireworks.ai/inference/v1", "From fireworks.ai → API keys.",
         "https://fireworks.ai/account/api-keys"),
    more("cerebras", "Cerebras", "CB", "https://api.cerebras.ai/v1", "From cloud.cerebras.ai → API keys.",
         "https://cloud.cerebras.ai/platform"),
    more("vercel", "Vercel AI Gateway", "VC", "https://ai-gateway.vercel.sh/v1",
         "From your Vercel dashboard → AI Gateway → API keys.", "https://vercel.com/dashboard/ai-gateway"),
    more("opencode-zen", "OpenCode Zen", "OZ", "https://opencode.ai/zen/v1",
         "From opencode.ai → your workspace → API keys.", "https://opencode.ai/auth"),
    more("huggingface", "Hugging Face", "HF", "https://router.huggingface.co/v1",
         "From huggingface.co → Settings → Access tokens.", "https://huggingface.co/settings/tokens"),
    later_only("bedrock", "Amazon Bedrock", "AB", Group::More, kAgent),
    later_only("azure", "Azure OpenAI", "AZ", Group::More, kAgentImage),
}};

// Ids here are kinds of sign-in records and need not match the catalog: "openai", "anthropic",
// "openrouter" and "xai" are in both tables, while "openai-codex", "github-copilot" and
// "kimi-coding" are only here. The fourth value is a bare host name, not a full URL as in
// kCatalog.
const std::array<SignInEntry, 7> kSignIns{{
    {"openai", "ChatGPT", "GP", "chatgpt.com", false},
    {"anthropic", "Claude Pro/Max", "CL", "claude.ai", true},
    {"openai-codex", "Codex (ChatGPT plan)", "CX", "auth.openai.com", true},
    {"github-copilot", "GitHub Copilot", "GH", "github.com", true},
    {"openrouter", "OpenRouter", "OR", "openrouter.ai", false},
    {"xai", "SuperGrok or X Premium", "XA", "accounts.x.ai", true},
    {"kimi-coding", "Kimi Code", "KI", "www.kimi.com", true},
}};

}  // namespace

// Gives the rows in table order without copying them.
std::span<const CatalogEntry> catalog_entries() { return kCatalog; }
std::span<const SignInEntry> signin_entries() { return kSignIns; }

// Compares exactly, case included, and returns the first match, so a repeated id would hide the
// later row. An unknown id gives null, which callers must check; credential_label then uses the
// record's own name.
const CatalogEntry* catalog_entry_find(std::string_view id) {
  for (const auto& e : kCatalog)
    if (e.id == id) return &e;
  return nullptr;
}

// Searches the sign-ins alone: "codex" gives null here although the catalog has it, and
// "openai-codex" is the other way round.
const SignInEntry* signin_entry_find(std::string_view id) {
  for (const auto& e : kSignIns)
    if (e.id == id) return &e;
  return nullptr;
}

// Only the catalog is searched, so a kind known just as a sign-in, such as "github-copilot", also
// gets the general wording. Its capital letter suits the start of a sentence.
std::string catalog_display_name(std::string_view kind) {
  if (const auto* e = catalog_entry_find(kind)) return std::string(e->name);
  return "The endpoint";
}

std::string_view proto_name(Proto p) {
  // There is no default case, so a compiler that checks enum switches can point out a newly added
  // protocol that has no name yet.
  switch (p) {
    case Proto::OpenAI:
      return "openai";
    case Proto::Anthropic:
      return "anthropic";
    case Proto::Gemini:
      return "gemini";
    case Proto::OpenRouter:
      return "openrouter";
    case Proto::Ollama:
      return "ollama";
    case Proto::Codex:
      return "codex";
    case Proto::None:
      return "none";
  }
  // Reached only for a value outside the enumerators; it keeps the function from ending without a
  // return.
  return "none";
}

// There is no "none" here, unlike proto_name: a row without image support holds an empty optional,
// so the caller must test that before asking for a name.
std::string_view image_proto_name(ImageProto p) {
  switch (p) {
    case ImageProto::OpenAI:
      return "openai";
    case ImageProto::Gemini:
      return "gemini";
    case ImageProto::OpenRouter:
      return "openrouter";
    case ImageProto::Codex:
      return "codex";
  }
  return "openai";
}

std::string_view group_name(Group g) {
  switch (g) {
    case Group::Popular:
      return "popular";
    case Group::Media:
      return "media";
    case Group::Local:
      return "local";
    case Group::More:
      return "more";
  }
  // A value outside the enumerators is treated as the general "more" group, so the caller still
  // gets a known group name.
  return "more";
}

}  // namespace orvanta
