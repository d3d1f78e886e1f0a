// Drafting buyer questions for a project with one AI assistant through the orvanta agent: the
// brand's description goes out, up to ten unbranded questions and five competitors come back.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "providers/assistants.h"

namespace orvanta {

class SessionRuntime;
class ProviderStore;

inline constexpr std::size_t kDraftQuestionsMax = 10;
inline constexpr std::size_t kDraftCompetitorsMax = 5;

// The brand's fields cleaned for the agent (control characters out, trimmed, cut in code points);
// empty fields are left out of the request.
struct DraftBrand {
  std::string name;                                   // line feeds made spaces, 80
  std::string website, audience, description, voice;  // line feeds kept, 300 / 2000 / 2000 / 2000
};
DraftBrand draft_brand_clean(const Json& brand);
Json draft_brand_to_json(const DraftBrand& b);

// Whether `text` holds `name` as a whole word, both compared lower-cased: no letter or digit
// right before or after an occurrence.
bool mentions_word(std::string_view text, std::string_view name);

// The agent's questions and competitors as the page may show them: cleaned, within their
// lengths, free of the brand's names (the cleaned name and the site host), without repeats.
std::vector<std::string> draft_questions_filter(const Json& questions, const std::vector<std::string>& brand_names);
std::vector<std::string> draft_competitors_filter(const Json& competitors, const std::vector<std::string>& brand_names);

// The draft itself, given where the agent is and what each assistant can do on this computer.
Result<OrderedJson> brand_questions_draft(ProviderStore& store, const std::optional<std::filesystem::path>& agent,
                                          const std::vector<AssistantAvailability>& assistants,
                                          std::string_view project_id, const Json& brand,
                                          std::string_view assistant_id);

// The page's `visibility_draft`: finds the agent and the assistants' availability, then drafts.
Result<OrderedJson> visibility_draft(SessionRuntime& rt, std::string_view project_id, const Json& brand,
                                     std::string_view assistant_id);

}  // namespace orvanta
