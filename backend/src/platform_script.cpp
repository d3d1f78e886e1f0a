/*
 * Reads a script of platform answers and deals them out one at a time. platform_script_read()
 * loads the file and passes its text to platform_script_parse(), which turns entries into outcomes
 * through outcome_of() and stops at the first bad one, so a script is taken whole or not at all.
 * The resulting map goes into a PlatformScript, whose next() consumes it.
 */
#include "platform_script.h"

#include <fstream>
#include <sstream>

#include "base/json_read.h"

namespace orvanta::backend {

namespace {

// Takes 1 to 64 characters, so "failed:" without a code is refused, and so is "failed:Quota" for
// its capital.
bool is_code(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::optional<PlatformOutcome> outcome_of(std::string_view text) {
  using K = PlatformOutcome::Kind;
  if (text == "published") return PlatformOutcome{K::published, ""};
  if (text == "processing") return PlatformOutcome{K::processing, ""};
  if (text == "unknown") return PlatformOutcome{K::unknown, ""};
  if (text == "hang") return PlatformOutcome{K::hang, ""};
  for (auto [prefix, kind] : {std::pair{std::string_view("failed:"), K::failed},
                              std::pair{std::string_view("action_required:"), K::action_required}}) {
    // The prefix is compared first because taking the rest of a shorter text would throw.
    // "failed:quota" gives the kind failed with the code "quota".
    if (text.substr(0, prefix.size()) == prefix && is_code(text.substr(prefix.size())))
      return PlatformOutcome{kind, std::string(text.substr(prefix.size()))};
  }
  return std::nullopt;
}

}  // namespace

Result<PlatformOutcomes> platform_script_parse(std::string_view text) {
  auto bad = [](std::string sentence) { return fail("invalid_input", std::move(sentence)); };
  auto json = json_read_strict(text);
  if (!json) return bad("The platform script is not valid JSON: " + json.error().message + ".");
  if (!json->is_object()) return bad("The platform script must be a JSON object of providers.");
  PlatformOutcomes out;
  for (const auto& [provider, list] : json->items()) {
    if (provider != "threads" && provider != "facebook" && provider != "tiktok" && provider != "youtube")
      return bad("The platform script names an unknown provider \"" + provider +
                 "\" (use threads, facebook, tiktok or youtube).");
    if (!list.is_array()) return bad("The platform script's \"" + provider + "\" must be a list of outcomes.");
    // An empty list still makes a queue, which next() treats like a missing provider.
    auto& queue = out[provider];
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::optional<PlatformOutcome> o;
      // An entry that isn't text leaves `o` empty and is refused like an unknown word.
      if (list[i].is_string()) o = outcome_of(list[i].get<std::string>());
      if (!o)
        return bad("The platform script's \"" + provider + "\"[" + std::to_string(i) +
                   "] is not a known outcome (published, processing, unknown, failed:<code>, "
                   "action_required:<reason> or hang).");
      queue.push_back(std::move(*o));
    }
  }
  return out;
}

Result<PlatformOutcomes> platform_script_read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("invalid_input", "The platform script " + file.string() + " can't be read.");
  std::stringstream ss;
  ss << in.rdbuf();
  return platform_script_parse(ss.str());
}

std::optional<PlatformOutcome> PlatformScript::next(const std::string& provider) {
  // Held across the lookup and the removal, so two threads can't take the same outcome.
  std::lock_guard lock(mu);
  auto it = queue.find(provider);
  if (it == queue.end() || it->second.empty()) return std::nullopt;
  // Moved out before pop_front(), which destroys the element.
  auto o = std::move(it->second.front());
  it->second.pop_front();
  return o;
}

}  // namespace orvanta::backend
