// The AI providers orvanta knows: the catalog of providers reached with a key (or running on
// this computer) and the table of plan sign-ins. Both are constant.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvanta {

// Protocol of a provider's API; the numbers are the catalog's protocol byte.
enum class Proto : std::uint8_t {
  OpenAI = 0,
  Anthropic = 1,
  Gemini = 2,
  OpenRouter = 3,
  Ollama = 4,
  Codex = 5,
  None = 6
};

// How a provider makes images.
enum class ImageProto : std::uint8_t { OpenAI = 0, Gemini = 1, OpenRouter = 2, Codex = 3 };

// Where the page lists a provider.
enum class Group : std::uint8_t { Popular = 0, Media = 1, Local = 2, More = 3 };

struct CatalogEntry {
  std::string_view id;
  std::string_view name;
  std::string_view mono;
  std::string_view base;  // empty: no default base URL
  std::string_view how;
  std::string_view key_hint;  // empty when the row has none
  std::string_view key_url;   // empty when the row has none
  std::span<const std::string_view> can;
  std::span<const std::string_view> later;
  std::span<const std::string_view> image_models;
  Proto proto = Proto::None;
  std::optional<ImageProto> image;
  Group group = Group::More;
  bool needs_key = true;
  bool plan = false;
};

struct SignInEntry {
  std::string_view id;
  std::string_view name;
  std::string_view mono;
  std::string_view host;
  bool unofficial = false;
};

// The tables in their order.
std::span<const CatalogEntry> catalog_entries();
std::span<const SignInEntry> signin_entries();

// Exact, case-sensitive match on the id; nothing when there is no such row.
const CatalogEntry* catalog_entry_find(std::string_view id);
const SignInEntry* signin_entry_find(std::string_view id);

// The catalog name of the kind, or "The endpoint" for a kind without a row (custom endpoints).
std::string catalog_display_name(std::string_view kind);

// The names the page and the list use: "openai", "anthropic", … "none"; "popular", …;
// image protocols "openai", "gemini", "openrouter", "codex".
std::string_view proto_name(Proto p);
std::string_view image_proto_name(ImageProto p);
std::string_view group_name(Group g);

}  // namespace orvanta
