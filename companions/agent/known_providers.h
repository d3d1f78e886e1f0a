// The providers the agent knows by itself: their API style, base URL and models (a table
// compiled in), which of them it can sign in to with a plan, and the catalog line built from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "model.h"

namespace orvanta::agent {

struct KnownModel {
  std::string id;
  std::string name;
  std::uint64_t context_window = 0;
  std::uint64_t max_tokens = 0;
  bool reasoning = false;
  std::vector<std::string> input;            // "text", "image"
  std::vector<std::string> thinking_levels;  // empty for models without a thinking mode
};

struct KnownProvider {
  std::string id;  // the agent's provider id ("openai", "moonshotai", …, and plan ids)
  std::string name;
  ApiKind api = ApiKind::OpenAICompletions;
  std::string base_url;
  std::vector<KnownModel> models;
};

const std::vector<KnownProvider>& known_providers();
const KnownProvider* known_provider_find(const std::string& id);

// Whether this build can sign in to the plan: its provider publishes a standard OAuth flow for
// other applications and this build carries orvanta's client registration for it.
bool plan_sign_in_available(const std::string& id);

// {"t":"catalog","providers":[{"id","name","signIn","models":[…]}]}.
Json catalog_line();

// The base URL to use for a known provider. Only a test that starts the agent itself can move
// it: the variable ORVANTA_AGENT_TEST_ENDPOINTS ({"<id>":"<base url>"}), which the desktop never
// passes (it clears the environment of every agent it starts).
std::string known_provider_base_url(const KnownProvider& p);

}  // namespace orvanta::agent
