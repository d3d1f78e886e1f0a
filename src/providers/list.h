// The list object through which the page learns everything it shows about AI providers: the
// catalog, the plan sign-ins, the person's records with what each can do and is used for, the
// roles and the keyring's name. Memory only: no network, keyring or disk.
#pragma once

#include "base/error.h"
#include "providers/catalog.h"
#include "providers/store.h"

namespace orvanta {

OrderedJson catalog_row_json(const CatalogEntry& e);
OrderedJson signin_row_json(const SignInEntry& e);
// The record's own keys, then `can`, `usedFor`, `connectsTo`.
OrderedJson provider_row_json(const Record& r, const std::map<std::string, Role>& roles);
// {catalog, signIns, providers, roles, store} of this Config.
OrderedJson providers_list_of(const Config& c);
// The same of the store's Config, copied under the config lock.
OrderedJson providers_list_json(const ProviderStore& store);

}  // namespace orvanta
