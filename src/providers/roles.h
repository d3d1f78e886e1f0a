// Changes of providers that talk to no provider: giving or taking a role, removing a provider
// with its stored key, and signing out of a plan.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "providers/store.h"

namespace orvanta {

inline constexpr const char* kSignInNotHere = "This sign-in isn’t on this computer.";

// Gives `role` to the provider (nothing: takes it away) and answers the list object.
Result<OrderedJson> providers_set_role(ProviderStore& store, const std::string& role,
                                       const std::optional<std::string>& provider,
                                       const std::optional<std::string>& model,
                                       const std::optional<std::string>& shape);

// Removes the record and its roles, saves, then deletes its key: {cleared, list}. A failed save
// deletes nothing; a failed delete after a good save answers `store`.
Result<OrderedJson> provider_remove_stored(ProviderStore& store, const std::string& id);

}  // namespace orvanta
