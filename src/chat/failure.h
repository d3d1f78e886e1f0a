// Failed model calls of the orvanta agent, as the page shows them: the provider's raw error text
// turned into a failure object ({kind, message, provider, status?}) naming the provider as the
// person knows it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/redact.h"

namespace orvanta {

class ProviderStore;
struct Record;

// Adds `failure` to a transcript entry whose first model message stopped with "error"; leaves
// every other entry as it is. `store` names the provider (none: the catalog's name, else the
// agent's id). Texts handed to the agent as credentials are replaced by "[redacted]" in the
// failure's message and in the message's error text. Never fails.
void chat_failure_classify(Json& entry, const ProviderStore* store, const SecretSet& secrets = {});

// Whether the agent's provider id names this record: its kind's agent id, "ov-" + its id, or the
// kind of a plan sign-in.
bool provider_name_matches(std::string_view name, const Record& record);

// Appends the ASCII digits at the start of `text` to `out`.
void take_leading_digits(std::string_view text, std::string& out);

}  // namespace orvanta
