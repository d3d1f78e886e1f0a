// The orvanta agent program as the desktop sees it: its catalog (the providers and models it
// knows by itself), run once per application run and kept; the environment every start of it
// receives; the reader of its JSON lines and the writer of lines to it; and the test telling chat
// models from image, audio and other models.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvanta {

namespace platform {
class Child;
class LineReader;
}  // namespace platform

// One model of the agent's catalog.
struct CatalogModel {
  std::string id;
  std::string name;
  std::uint64_t context_window = 0;
  std::uint64_t max_tokens = 0;
  bool reasoning = false;
  std::vector<std::string> input;
  std::vector<std::string> thinking_levels;
  bool operator==(const CatalogModel&) const = default;
};

// One provider of the agent's catalog.
struct CatalogProvider {
  std::string id;
  std::string name;
  bool sign_in = false;
  std::vector<CatalogModel> models;
  bool operator==(const CatalogProvider&) const = default;
};

using CatalogProviders = std::vector<CatalogProvider>;

// Strict: a provider or model is an object (unknown keys skipped, every key optional) or an array
// of its values in declared order (missing trailing values take their defaults). A key given
// twice (only a text reader can see that; json_read_strict refuses it), a value of the wrong type,
// a negative or fractional size, or more array values than keys is `invalid_input`.
Result<CatalogModel> catalog_model_read(const Json& v);
Result<CatalogProvider> catalog_provider_read(const Json& v);
// The `providers` value of a catalog line; null and anything but an array fail.
Result<CatalogProviders> catalog_providers_read(const Json& v);
// The catalog from the whole standard output of a catalog run: the first line that is a JSON
// object with `t` "catalog" decides; other lines are skipped. Fails when there is none or its
// `providers` doesn't read.
Result<CatalogProviders> catalog_output_read(std::string_view bytes);

inline constexpr std::chrono::seconds kCatalogDeadline{10};
inline constexpr std::chrono::seconds kCatalogRetryAfter{10};

// The agent's catalog, run at most once per process when it succeeds (and at most every 10 s
// while it fails); empty when the program is missing or its catalog couldn't be had. Concurrent
// callers wait for the one run in progress. Never fails.
std::shared_ptr<const CatalogProviders> agent_catalog_run(const std::optional<std::filesystem::path>& agent);

// For tests: forget the cached catalog, or move the last failure `by` into the past (so the
// retry rule is tried without waiting for it).
void agent_catalog_cache_reset_for_test();
void agent_catalog_failure_age_for_test(std::chrono::steady_clock::duration by);

// HOME, PATH, TMPDIR, LANG, USER, SHELL as this process has them, in that order; unset ones left
// out, empty ones kept. The whole environment of every agent start, beside what a mode adds.
std::vector<std::pair<std::string, std::string>> agent_env_passthrough();
// The same as NAME=value entries, the form a child's environment takes.
std::vector<std::string> agent_env_entries();

// The next line that is a JSON object (others are skipped); none at the end of the stream or on
// a read error.
std::optional<Json> agent_read_json_line(platform::LineReader& reader);
// The same over one line of text: the object, or none.
std::optional<Json> agent_json_object_of(std::string_view line);

// Keeps `value` in `slot` when it is an object whose `t` is "draft"; drops anything else.
void draft_line_keep(std::optional<Json>& slot, const Json& value);

// True unless one of the id's words (runs of ASCII letters, lower-cased) names a kind of model
// that isn't a chat model: image, embedding, audio, moderation, search and the like.
bool model_is_chat(std::string_view id);

// Writes the value's compact JSON and a line feed in one write to the agent's input; an error
// with the text "ended" when the input is closed already, `invalid_input` for text that isn't
// UTF-8 (nothing is written then).
Status agent_stdin_write(platform::Child& child, const Json& value);

}  // namespace orvanta
