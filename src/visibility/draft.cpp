#include "visibility/draft.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>

#include "base/json_read.h"
#include "base/text.h"
#include "providers/agent_program.h"
#include "providers/ask_run.h"
#include "sessions/agents/agent_env.h"
#include "sessions/runtime.h"
#include "visibility/next_steps.h"
#include "visibility/site_url.h"

namespace orvanta {

namespace {

constexpr std::chrono::seconds kDraftLimit{45};
constexpr std::size_t kQuestionMin = 5;
constexpr std::size_t kQuestionMax = 300;
constexpr std::size_t kCompetitorMax = 80;

std::string clean(std::string_view text, bool keep_newlines, std::size_t limit) {
  std::string s = sanitize_text(text, keep_newlines);
  return cut_chars(trim_white_space(s), limit);
}

std::string brand_field(const Json& brand, const char* key, bool keep_newlines, std::size_t limit) {
  const std::string* v = json_text_member(brand, key);
  return v ? clean(*v, keep_newlines, limit) : std::string();
}

// A one-line text as the filters take it: control characters out, line feeds as spaces, trimmed.
std::string clean_line(const std::string& text) { return std::string(trim_white_space(sanitize_text(text, false))); }

bool alnum_at(std::string_view text, int32_t at, bool before) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  UChar32 c = 0;
  if (before) {
    if (at <= 0) return false;
    U8_PREV(bytes, 0, at, c);
  } else {
    if (at >= n) return false;
    U8_NEXT(bytes, at, n, c);
  }
  return c >= 0 && u_isalnum(c);
}

AppError draft_failed(std::string message, std::string_view reason) {
  return visibility_error_new("draft_failed", std::move(message), Json{{"reason", reason}});
}

}  // namespace

DraftBrand draft_brand_clean(const Json& brand) {
  DraftBrand b;
  b.name = brand_field(brand, "name", false, 80);
  b.website = brand_field(brand, "website", true, 300);
  b.audience = brand_field(brand, "audience", true, 2000);
  b.description = brand_field(brand, "description", true, 2000);
  b.voice = brand_field(brand, "voice", true, 2000);
  return b;
}

Json draft_brand_to_json(const DraftBrand& b) {
  Json out = Json{{"name", b.name}};
  for (const auto& [key, value] : {std::pair{"website", &b.website},
                                   {"audience", &b.audience},
                                   {"description", &b.description},
                                   {"voice", &b.voice}})
    if (!value->empty()) out[key] = *value;
  return out;
}

bool mentions_word(std::string_view text, std::string_view name) {
  std::string hay = text_lower_unicode(text);
  std::string needle = text_lower_unicode(name);
  if (needle.empty()) return false;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
    auto start = static_cast<int32_t>(at);
    auto end = static_cast<int32_t>(at + needle.size());
    if (!alnum_at(hay, start, true) && !alnum_at(hay, end, false)) return true;
  }
  return false;
}

std::vector<std::string> draft_questions_filter(const Json& questions, const std::vector<std::string>& brand_names) {
  std::vector<std::string> kept, kept_lower;
  if (!questions.is_array()) return kept;
  for (const auto& q : questions) {
    if (kept.size() >= kDraftQuestionsMax) break;
    if (!q.is_string()) continue;
    std::string text = clean_line(q.get_ref<const std::string&>());
    std::size_t n = char_count(text);
    if (n < kQuestionMin || n > kQuestionMax) continue;
    bool branded = false;
    for (const auto& name : brand_names) branded = branded || mentions_word(text, name);
    if (branded) continue;
    std::string lower = text_lower_unicode(text);
    if (std::find(kept_lower.begin(), kept_lower.end(), lower) != kept_lower.end()) continue;
    kept.push_back(std::move(text));
    kept_lower.push_back(std::move(lower));
  }
  return kept;
}

std::vector<std::string> draft_competitors_filter(const Json& competitors,
                                                  const std::vector<std::string>& brand_names) {
  std::vector<std::string> kept, kept_lower, brands_lower;
  for (const auto& b : brand_names) brands_lower.push_back(text_lower_unicode(b));
  if (!competitors.is_array()) return kept;
  for (const auto& c : competitors) {
    if (kept.size() >= kDraftCompetitorsMax) break;
    if (!c.is_string()) continue;
    std::string text = clean_line(c.get_ref<const std::string&>());
    if (text.empty() || char_count(text) > kCompetitorMax) continue;
    std::string lower = text_lower_unicode(text);
    if (std::find(brands_lower.begin(), brands_lower.end(), lower) != brands_lower.end()) continue;
    if (std::find(kept_lower.begin(), kept_lower.end(), lower) != kept_lower.end()) continue;
    kept.push_back(std::move(text));
    kept_lower.push_back(std::move(lower));
  }
  return kept;
}

Result<OrderedJson> brand_questions_draft(ProviderStore& store, const std::optional<std::filesystem::path>& agent,
                                          const std::vector<AssistantAvailability>& assistants,
                                          std::string_view project_id, const Json& brand,
                                          std::string_view assistant_id) {
  if (trim_white_space(project_id).empty()) return fail(visibility_error_new("invalid", "That isn’t a project."));
  const AssistantAvailability* chosen = nullptr;
  for (const auto& a : assistants)
    if (a.id == assistant_id) chosen = &a;
  if (!chosen) return fail(draft_failed("That isn’t an assistant orvanta asks.", "no_provider"));
  DraftBrand cleaned = draft_brand_clean(brand);
  if (cleaned.name.empty())
    return fail(visibility_error_new("invalid", "The brand needs a name to draft questions from."));
  if (!chosen->route || !chosen->available)
    return fail(
        draft_failed(chosen->name + " can’t be asked on this computer. Fix it in AI providers.", "no_provider"));
  if (!agent) return fail(draft_failed("This build of orvanta has no orvanta agent to draft with.", "no_sidecar"));

  // The raw website, as the person typed it, names the site; the cleaned one goes to the agent.
  std::optional<std::string> host;
  if (const std::string* website = json_text_member(brand, "website"))
    if (auto address = site_url_normalize(*website)) host = site_host_of(*address);

  Json providers = Json::array();
  if (chosen->agent_provider) providers.push_back(agent_provider_to_json(*chosen->agent_provider));
  Json request = {{"op", "draft"},
                  {"providers", std::move(providers)},
                  {"targets", Json::array({*chosen->route})},
                  {"questions", Json::array()},
                  {"names", Json::array({cleaned.name})},
                  {"competitors", Json::array()},
                  {"site", host ? Json(*host) : Json(nullptr)},
                  {"brand", draft_brand_to_json(cleaned)}};
  CredentialTable lent;
  if (chosen->credential_source.kind != CredentialKind::None)
    if (const std::string* provider = json_text_member(*chosen->route, "provider"))
      lent[*provider] = chosen->credential_source;

  Json draft;
  auto ran = assistants_ask_run(
      store, *agent, "draft", request, lent, [] { return false; }, kDraftLimit,
      [&draft](const Json& line) {
        if (line.is_object() && json_text(line, "t") == "draft") draft = line;
      });
  if (!ran) {
    if (ran.error().code == "usage") return fail(visibility_error_new("invalid", ran.error().message));
    return fail(draft_failed(ran.error().message, ran.error().code));
  }

  std::vector<std::string> brand_names = {cleaned.name};
  if (host) brand_names.push_back(*host);
  const Json* questions = json_member(draft, "questions");
  const Json* competitors = json_member(draft, "competitors");
  auto kept_questions = draft_questions_filter(questions ? *questions : Json(), brand_names);
  if (kept_questions.empty())
    return fail(draft_failed("The draft held no usable questions. Write your own, or try again.", "draft_failed"));
  OrderedJson out = OrderedJson::object();
  out["questions"] = kept_questions;
  out["competitors"] = draft_competitors_filter(competitors ? *competitors : Json(), brand_names);
  out["assistantId"] = chosen->id;
  return out;
}

Result<OrderedJson> visibility_draft(SessionRuntime& rt, std::string_view project_id, const Json& brand,
                                     std::string_view assistant_id) {
  if (trim_white_space(project_id).empty()) return fail(visibility_error_new("invalid", "That isn’t a project."));
  auto agent = agent_sidecar_path();
  auto catalog = agent_catalog_run(agent);
  auto assistants = assistants_availability(rt.providers(), *catalog);
  return brand_questions_draft(rt.providers(), agent, assistants, project_id, brand, assistant_id);
}

}  // namespace orvanta
