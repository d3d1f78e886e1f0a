/*
 * Holds the built-in table of model providers, with the base URL, wire protocol and models of
 * each, and answers lookups on it. The table is built once, on the first call of
 * known_providers(), and is only read after that. The lookup by id and the catalog line both go
 * through that one table, so a row added in build_table reaches both. The catalog line tells the
 * models and the sign-in flag but neither the base URL nor the protocol. The base URL is asked for
 * separately, because an environment variable can replace it per provider at run time.
 */
#include "known_providers.h"

#include <cstdlib>

#include "base/json_read.h"

namespace orvanta::agent {

namespace {

using Levels = std::vector<std::string>;

// An empty list is not the same as a list holding "none". Empty means there is no level to choose,
// while "none" in kGpt54 is itself a level that can be chosen. These lists are globals filled at
// program start and build_table reads them, so known_providers() must not be called from another
// file's static initializer, which might run before they exist.
const Levels kNoLevels{};
const Levels kLowMediumHigh{"low", "medium", "high"};
// Differs from kGpt54 at both ends: the lowest level here is "minimal" rather than "none", and
// there is no "xhigh". Moving a model from one list to the other therefore changes which level
// names are offered for it.
const Levels kGpt5{"minimal", "low", "medium", "high"};
const Levels kGpt54{"none", "low", "medium", "high", "xhigh"};
const Levels kLowHigh{"low", "high"};

// Every model takes text, so the helpers below only choose whether "image" is added.
const std::vector<std::string> kText{"text"};
const std::vector<std::string> kTextImage{"text", "image"};

KnownModel chat(std::string id, std::string name, std::uint64_t context, std::uint64_t max_tokens, bool image = false) {
  // The fields are filled by position, so a change of member order in KnownModel must be followed
  // here and in thinking(). The two token counts are both plain integers, and swapping them would
  // compile without a word. A chat model gets reasoning false and an empty level list:
  // "deepseek-chat" becomes 128000 context, 8192 output, false, text only, no levels.
  return KnownModel{std::move(id), std::move(name), context, max_tokens, false, image ? kTextImage : kText, {}};
}

// A model with a thinking mode; `levels` empty when the API has no knob for it (it always thinks).
KnownModel thinking(std::string id, std::string name, std::uint64_t context, std::uint64_t max_tokens, bool image,
                    const Levels& levels) {
  // Reasoning is true even when levels is empty, so the flag and the list have to be read
  // together. "grok-4" gives true with no levels, "grok-3-mini" gives true with "low" and "high".
  return KnownModel{std::move(id), std::move(name), context, max_tokens, true, image ? kTextImage : kText, levels};
}

// Rows keep the order written here, and the catalog line repeats it. Provider ids must stay
// unique, since the lookup stops at the first match and a second row with the same id could not be
// found. Model ids need to be unique only within their provider: "glm-4.6" appears under several.
// Context and output limits belong to the provider and model together, so they must not be copied
// from one row to another.
std::vector<KnownProvider> build_table() {
  using A = ApiKind;
  std::vector<KnownProvider> t;
  // The levels differ by model generation here: the 5.4 and 5.5 models use kGpt54, the gpt-5 pair
  // kGpt5, and o4-mini the plain three. gpt-4.1 is the one model in this row without a thinking
  // mode.
  t.push_back({"openai",
               "OpenAI",
               A::OpenAIResponses,
               "https://api.openai.com/v1",
               {
                   thinking("gpt-5.5", "GPT-5.5", 1050000, 128000, true, kGpt54),
                   thinking("gpt-5.4", "GPT-5.4", 1050000, 128000, true, kGpt54),
                   thinking("gpt-5.4-mini", "GPT-5.4 mini", 400000, 128000, true, kGpt54),
                   thinking("gpt-5", "GPT-5", 400000, 128000, true, kGpt5),
                   thinking("gpt-5-mini", "GPT-5 mini", 400000, 128000, true, kGpt5),
                   thinking("o4-mini", "o4-mini", 200000, 100000, true, kLowMediumHigh),
                   chat("gpt-4.1", "GPT-4.1", 1047576, 32768, true),
               }});
  // The one row that speaks the Anthropic Messages protocol. Claude models under other providers
  // are listed with those providers' protocols and limits instead.
  t.push_back({"anthropic",
               "Anthropic",
               A::AnthropicMessages,
               "https://api.anthropic.com/v1",
               {
                   thinking("claude-sonnet-4-6", "Claude Sonnet 4.6", 200000, 64000, true, kLowMediumHigh),
                   thinking("claude-opus-4-6", "Claude Opus 4.6", 200000, 64000, true, kLowMediumHigh),
                   thinking("claude-sonnet-4-5", "Claude Sonnet 4.5", 200000, 64000, true, kLowMediumHigh),
                   thinking("claude-opus-4-5", "Claude Opus 4.5", 200000, 64000, true, kLowMediumHigh),
                   thinking("claude-haiku-4-5", "Claude Haiku 4.5", 200000, 64000, true, kLowMediumHigh),
                   thinking("claude-opus-4-1", "Claude Opus 4.1", 200000, 32000, true, kLowMediumHigh),
               }});
  // The one row with the Google protocol. The version segment belongs to the base URL, here
  // "v1beta" rather than "v1".
  t.push_back({"google",
               "Google AI",
               A::GoogleGenerative,
               "https://generativelanguage.googleapis.com/v1beta",
               {
                   thinking("gemini-2.5-pro", "Gemini 2.5 Pro", 1048576, 65536, true, kLowMediumHigh),
                   thinking("gemini-3.1-pro-preview", "Gemini 3.1 Pro (preview)", 1048576, 65536, true, kLowMediumHigh),
                   thinking("gemini-3-flash-preview", "Gemini 3 Flash (preview)", 1048576, 65536, true, kLowMediumHigh),
                   thinking("gemini-2.5-flash", "Gemini 2.5 Flash", 1048576, 65536, true, kLowMediumHigh),
                   thinking("gemini-2.5-flash-lite", "Gemini 2.5 Flash-Lite", 1048576, 65536, true, kLowMediumHigh),
               }});
  // The part before the slash is a piece of the model id and is kept whole; nothing in this file
  // splits it. Limits and levels are this provider's own: Claude Sonnet 4.5 has a 1000000 context
  // here against 200000 in the "anthropic" row, and gpt-5 has three levels here against four in
  // the "openai" row.
  t.push_back({"openrouter",
               "OpenRouter",
               A::OpenAICompletions,
               "https://openrouter.ai/api/v1",
               {
                   thinking("anthropic/claude-sonnet-4.5", "Claude Sonnet 4.5", 1000000, 64000, true, kLowMediumHigh),
                   thinking("openai/gpt-5", "GPT-5", 400000, 128000, true, kLowMediumHigh),
                   thinking("google/gemini-2.5-pro", "Gemini 2.5 Pro", 1048576, 65536, true, kLowMediumHigh),
                   thinking("x-ai/grok-4", "Grok 4", 256000, 64000, true, kNoLevels),
                   chat("deepseek/deepseek-chat-v3.1", "DeepSeek V3.1", 163840, 65536),
                   chat("moonshotai/kimi-k2-0905", "Kimi K2 0905", 262144, 65536),
                   thinking("z-ai/glm-4.6", "GLM 4.6", 202752, 65536, false, kNoLevels),
                   chat("qwen/qwen3-coder", "Qwen3 Coder", 262144, 65536),
               }});
  // Thinking is chosen by model id in this row, not by a level: one id is a chat model, the other
  // a thinking one with an empty level list.
  t.push_back({"deepseek",
               "DeepSeek",
               A::OpenAICompletions,
               "https://api.deepseek.com/v1",
               {
                   chat("deepseek-chat", "DeepSeek Chat", 128000, 8192),
                   thinking("deepseek-reasoner", "DeepSeek Reasoner", 128000, 65536, false, kNoLevels),
               }});
  // Only glm-4.5v takes images, and it has the smallest limits of the row.
  t.push_back({"zai",
               "Z.ai",
               A::OpenAICompletions,
               "https://api.z.ai/api/paas/v4",
               {
                   thinking("glm-4.6", "GLM-4.6", 200000, 128000, false, kNoLevels),
                   thinking("glm-4.5", "GLM-4.5", 131072, 98304, false, kNoLevels),
                   thinking("glm-4.5-air", "GLM-4.5-Air", 131072, 98304, false, kNoLevels),
                   thinking("glm-4.5v", "GLM-4.5V", 65536, 16384, true, kNoLevels),
               }});
  t.push_back({"moonshotai",
               "Moonshot (Kimi)",
               A::OpenAICompletions,
               "https://api.moonshot.ai/v1",
               {
                   chat("kimi-k2-0905-preview", "Kimi K2 0905", 262144, 32768),
                   chat("kimi-k2-turbo-preview", "Kimi K2 Turbo", 262144, 32768),
                   thinking("kimi-k2-thinking", "Kimi K2 Thinking", 262144, 32768, false, kNoLevels),
               }});
  t.push_back({"minimax",
               "MiniMax",
               A::OpenAICompletions,
               "https://api.minimax.io/v1",
               {
                   thinking("MiniMax-M2", "MiniMax M2", 204800, 131072, false, kNoLevels),
                   thinking("MiniMax-M1", "MiniMax M1", 1000000, 40000, false, kNoLevels),
               }});
  // Grok 4 Fast is two ids with the same limits, one thinking and one not, so switching its
  // reasoning means switching models. grok-3-mini is the only user of kLowHigh.
  t.push_back({"xai",
               "xAI",
               A::OpenAICompletions,
               "https://api.x.ai/v1",
               {
                   thinking("grok-4", "Grok 4", 256000, 64000, true, kNoLevels),
                   thinking("grok-4-fast-reasoning", "Grok 4 Fast", 2000000, 30000, true, kNoLevels),
                   chat("grok-4-fast-non-reasoning", "Grok 4 Fast (no reasoning)", 2000000, 30000, true),
                   thinking("grok-code-fast-1", "Grok Code Fast", 256000, 10000, false, kNoLevels),
                   thinking("grok-3-mini", "Grok 3 mini", 131072, 8192, false, kLowHigh),
               }});
  // A separate provider from "opencode" below, with its own id and a different base path, though
  // both list "glm-4.6" and "kimi-k2" with equal limits.
  t.push_back({"opencode-go",
               "OpenCode Go",
               A::OpenAICompletions,
               "https://opencode.ai/zen/go/v1",
               {
                   thinking("glm-4.6", "GLM-4.6", 204800, 131072, false, kNoLevels),
                   chat("kimi-k2", "Kimi K2", 262144, 32768),
               }});
  t.push_back({"opencode",
               "OpenCode Zen",
               A::OpenAICompletions,
               "https://opencode.ai/zen/v1",
               {
                   chat("qwen3-coder", "Qwen3 Coder", 262144, 65536),
                   chat("kimi-k2", "Kimi K2", 262144, 32768),
                   thinking("glm-4.6", "GLM-4.6", 204800, 131072, false, kNoLevels),
                   thinking("grok-code", "Grok Code Fast", 256000, 10000, false, kNoLevels),
               }});
  t.push_back({"mistral",
               "Mistral",
               A::OpenAICompletions,
               "https://api.mistral.ai/v1",
               {
                   chat("mistral-medium-latest", "Mistral Medium", 131072, 32768, true),
                   chat("mistral-large-latest", "Mistral Large", 131072, 32768, true),
                   chat("devstral-medium-latest", "Devstral Medium", 131072, 32768),
                   chat("codestral-latest", "Codestral", 256000, 32768),
                   thinking("magistral-medium-latest", "Magistral Medium", 131072, 40000, false, kNoLevels),
                   chat("mistral-small-latest", "Mistral Small", 131072, 32768, true),
               }});
  // The gpt-oss models may write 65536 tokens here, while the other rows that list gpt-oss-120b
  // give it 32768.
  t.push_back({"groq",
               "Groq",
               A::OpenAICompletions,
               "https://api.groq.com/openai/v1",
               {
                   thinking("openai/gpt-oss-120b", "GPT-OSS 120B", 131072, 65536, false, kLowMediumHigh),
                   thinking("openai/gpt-oss-20b", "GPT-OSS 20B", 131072, 65536, false, kLowMediumHigh),
                   chat("moonshotai/kimi-k2-instruct-0905", "Kimi K2 0905", 262144, 16384),
                   chat("llama-3.3-70b-versatile", "Llama 3.3 70B", 131072, 32768),
                   thinking("qwen/qwen3-32b", "Qwen3 32B", 131072, 40960, false, kNoLevels),
               }});
  t.push_back({"together",
               "Together",
               A::OpenAICompletions,
               "https://api.together.xyz/v1",
               {
                   chat("moonshotai/Kimi-K2-Instruct-0905", "Kimi K2 0905", 262144, 32768),
                   chat("deepseek-ai/DeepSeek-V3.1", "DeepSeek V3.1", 131072, 32768),
                   chat("Qwen/Qwen3-Coder-480B-A35B-Instruct-FP8", "Qwen3 Coder 480B", 262144, 65536),
                   thinking("openai/gpt-oss-120b", "GPT-OSS 120B", 131072, 32768, false, kLowMediumHigh),
                   thinking("zai-org/GLM-4.6", "GLM-4.6", 202752, 32768, false, kNoLevels),
               }});
  // Model ids are full paths here, with "p" where the shown name has a dot: "deepseek-v3p1" is
  // DeepSeek V3.1 and "glm-4p6" is GLM-4.6.
  t.push_back(
      {"fireworks",
       "Fireworks",
       A::OpenAICompletions,
       "https://api.fireworks.ai/inference/v1",
       {
           chat("accounts/fireworks/models/kimi-k2-instruct-0905", "Kimi K2 0905", 262144, 32768),
           chat("accounts/fireworks/models/deepseek-v3p1", "DeepSeek V3.1", 163840, 32768),
           chat("accounts/fireworks/models/qwen3-coder-480b-a35b-instruct", "Qwen3 Coder 480B", 262144, 32768),
           thinking("accounts/fireworks/models/gpt-oss-120b", "GPT-OSS 120B", 131072, 32768, false, kLowMediumHigh),
           thinking("accounts/fireworks/models/glm-4p6", "GLM-4.6", 202752, 32768, false, kNoLevels),
       }});
  t.push_back({"cerebras",
               "Cerebras",
               A::OpenAICompletions,
               "https://api.cerebras.ai/v1",
               {
                   thinking("gpt-oss-120b", "GPT-OSS 120B", 131072, 32768, false, kLowMediumHigh),
                   thinking("zai-glm-4.6", "GLM-4.6", 131072, 40000, false, kNoLevels),
                   chat("qwen-3-235b-a22b-instruct-2507", "Qwen3 235B Instruct", 131072, 32768),
                   chat("llama-3.3-70b", "Llama 3.3 70B", 131072, 32768),
               }});
  // Some ids equal those of the "openrouter" row but carry other values:
  // "anthropic/claude-sonnet-4.5" has a 200000 context and no levels here. A model id therefore
  // says nothing without its provider id.
  t.push_back({"vercel-ai-gateway",
               "Vercel AI Gateway",
               A::OpenAICompletions,
               "https://ai-gateway.vercel.sh/v1",
               {
                   thinking("anthropic/claude-sonnet-4.5", "Claude Sonnet 4.5", 200000, 64000, true, kNoLevels),
                   thinking("openai/gpt-5", "GPT-5", 400000, 128000, true, kLowMediumHigh),
                   thinking("google/gemini-2.5-pro", "Gemini 2.5 Pro", 1048576, 65536, true, kNoLevels),
                   thinking("xai/grok-4", "Grok 4", 256000, 64000, true, kNoLevels),
                   chat("deepseek/deepseek-v3.1", "DeepSeek V3.1", 163840, 32768),
                   chat("moonshotai/kimi-k2", "Kimi K2", 131072, 16384),
               }});
  t.push_back({"huggingface",
               "Hugging Face",
               A::OpenAICompletions,
               "https://router.huggingface.co/v1",
               {
                   thinking("openai/gpt-oss-120b", "GPT-OSS 120B", 131072, 32768, false, kLowMediumHigh),
                   chat("moonshotai/Kimi-K2-Instruct-0905", "Kimi K2 0905", 262144, 16384),
                   chat("deepseek-ai/DeepSeek-V3.1", "DeepSeek V3.1", 131072, 16384),
                   chat("Qwen/Qwen3-Coder-480B-A35B-Instruct", "Qwen3 Coder 480B", 262144, 65536),
                   thinking("zai-org/GLM-4.6", "GLM-4.6", 202752, 32768, false, kNoLevels),
               }});
  // Plans signed in to with an account rather than a key. "openai", "anthropic", "openrouter" and
  // "xai" are above; their plan sign-ins use the same models.
  t.push_back({"openai-codex",
               "Codex (ChatGPT plan)",
               A::OpenAIResponses,
               "https://chatgpt.com/backend-api/codex",
               {
                   thinking("gpt-5.5", "GPT-5.5", 400000, 128000, true, kGpt54),
                   thinking("gpt-5.4", "GPT-5.4", 400000, 128000, true, kGpt54),
                   thinking("gpt-5-codex", "GPT-5 Codex", 400000, 128000, true, kLowMediumHigh),
               }});
  // Every model in this row has a 128000 context, well below some direct rows: gpt-4.1 has 1047576
  // under "openai". The base URL has no version segment.
  t.push_back({"github-copilot",
               "GitHub Copilot",
               A::OpenAICompletions,
               "https://api.githubcopilot.com",
               {
                   chat("gpt-4.1", "GPT-4.1", 128000, 16384, true),
                   thinking("gpt-5-mini", "GPT-5 mini", 128000, 64000, true, kNoLevels),
                   thinking("claude-sonnet-4.5", "Claude Sonnet 4.5", 128000, 16000, true, kNoLevels),
                   thinking("gemini-2.5-pro", "Gemini 2.5 Pro", 128000, 64000, true, kNoLevels),
               }});
  t.push_back({"kimi-coding",
               "Kimi Code",
               A::OpenAICompletions,
               "https://api.kimi.com/coding/v1",
               {
                   thinking("kimi-for-coding", "Kimi for Coding", 262144, 32768, false, kNoLevels),
               }});
  return t;
}

// Takes off trailing slashes only, however many there are, so "v1//" becomes "v1" and an inner
// slash stays. The empty test must come first, because back() on an empty string is undefined; a
// string of slashes alone ends up empty.
std::string strip_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

// The match is exact and case-sensitive. Any other text, the empty string included, gives nullopt,
// so a caller has to handle an unknown kind rather than get a default one.
std::optional<ApiKind> api_kind_from_text(const std::string& text) {
  if (text == "openai-completions") return ApiKind::OpenAICompletions;
  if (text == "openai-responses") return ApiKind::OpenAIResponses;
  if (text == "anthropic-messages") return ApiKind::AnthropicMessages;
  if (text == "google-generative-ai") return ApiKind::GoogleGenerative;
  return std::nullopt;
}

const std::vector<KnownProvider>& known_providers() {
  // A function-local static is built on the first call, and the language makes that safe when
  // several threads call at once. It is const and lives until the program ends, so references and
  // pointers into it stay valid.
  static const std::vector<KnownProvider> table = build_table();
  return table;
}

const KnownProvider* known_provider_find(const std::string& id) {
  // The loop variable must stay a reference: the address of a copy would dangle once the loop
  // moved on. The pointer returned belongs to the table and must not be freed.
  for (const auto& p : known_providers())
    if (p.id == id) return &p;
  // An unknown id is an ordinary answer, so callers must test for null before use.
  return nullptr;
}

// plan_sign_in_available lives with the sign-in flows' endpoint table (oauth.cpp).

Json catalog_line() {
  // Starts as an explicit array so that it would be written as [] and not null if there were
  // nothing to add.
  Json providers = Json::array();
  for (const auto& p : known_providers()) {
    // A fresh array for each provider, since it is moved away at the end of each round. As an
    // example, "deepseek-chat" gives contextWindow 128000, maxTokens 8192, reasoning false, input
    // ["text"] and thinkingLevels []. An empty thinkingLevels occurs with reasoning true as well,
    // so the reader needs both fields.
    Json models = Json::array();
    for (const auto& m : p.models)
      models.push_back({{"id", m.id},
                        {"name", m.name},
                        {"contextWindow", m.context_window},
                        {"maxTokens", m.max_tokens},
                        {"reasoning", m.reasoning},
                        {"input", m.input},
                        {"thinkingLevels", m.thinking_levels}});
    // signIn is not stored in the table; it is asked for by provider id each time the line is
    // built.
    providers.push_back(
        {{"id", p.id}, {"name", p.name}, {"signIn", plan_sign_in_available(p.id)}, {"models", std::move(models)}});
  }
  // The "t" field names the kind of line.
  return Json{{"t", "catalog"}, {"providers", std::move(providers)}};
}

// Looks for a replacement in the environment first and falls back to the table's URL at any step
// that fails: variable unset or empty, text that does not parse, a value that is not an object, no
// entry for this provider, or an entry that is not a non-empty string. One provider can thus be
// redirected while the rest keep their own URLs.
std::string known_provider_base_url(const KnownProvider& p) {
  // Read again on every call, so nothing is cached. The null test must precede *raw, since getenv
  // gives null for an unset variable.
  if (const char* raw = std::getenv("ORVANTA_AGENT_TEST_ENDPOINTS"); raw && *raw) {
    if (auto table = json_read_strict(raw); table && table->is_object()) {
      auto it = table->find(p.id);
      // The order of the tests matters: the iterator may be used only once it is known not to be
      // end, and the text may be taken only once the value is known to be a string.
      if (it != table->end() && it->is_string() && !it->get<std::string>().empty())
        return strip_slashes(it->get<std::string>());
    }
  }
  // Both ways out strip slashes, so callers get the same form of URL whichever source it came
  // from.
  return strip_slashes(p.base_url);
}

}  // namespace orvanta::agent
