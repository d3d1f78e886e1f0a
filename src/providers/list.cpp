/*
 * Builds the provider list from the bottom up: small builders turn one catalog entry, sign-in or
 * record into an object, and providers_list_of gathers the results beside the roles and the
 * keyring name. It works on the Config it is given and takes no lock itself, which lets the update
 * callbacks in roles.cpp call it on the Config handed to them. Callers with only a store go
 * through providers_list_json.
 */
#include "providers/list.h"

namespace orvanta {

namespace {

// Starting from an array makes an empty list come out as [] and not as null.
OrderedJson texts_json(std::span<const std::string_view> list) {
  OrderedJson a = OrderedJson::array();
  for (auto t : list) a.push_back(std::string(t));
  return a;
}

}  // namespace

OrderedJson catalog_row_json(const CatalogEntry& e) {
  OrderedJson o = OrderedJson::object();
  o["id"] = std::string(e.id);
  o["name"] = std::string(e.name);
  o["mono"] = std::string(e.mono);
  o["group"] = std::string(group_name(e.group));
  o["proto"] = std::string(proto_name(e.proto));
  o["base"] = std::string(e.base);
  o["how"] = std::string(e.how);
  o["keyHint"] = std::string(e.key_hint);
  o["keyUrl"] = std::string(e.key_url);
  o["needsKey"] = e.needs_key;
  o["plan"] = e.plan;
  o["can"] = texts_json(e.can);
  o["later"] = texts_json(e.later);
  // An entry without an image protocol still has the key, with null as its value.
  o["image"] = e.image ? OrderedJson(std::string(image_proto_name(*e.image))) : OrderedJson(nullptr);
  o["imageModels"] = texts_json(e.image_models);
  return o;
}

OrderedJson signin_row_json(const SignInEntry& e) {
  OrderedJson o = OrderedJson::object();
  o["id"] = std::string(e.id);
  o["name"] = std::string(e.name);
  o["mono"] = std::string(e.mono);
  o["unofficial"] = e.unofficial;
  o["host"] = std::string(e.host);
  return o;
}

// Finds `usedFor` by looking through the roles for this record's id: with agent and image given to
// p1 and media to p2, the row of p1 gets ["agent","image"]. A record no role names gets [].
OrderedJson provider_row_json(const Record& r, const std::map<std::string, Role>& roles) {
  OrderedJson o = to_ordered_json(r);
  o["can"] = record_capabilities(r);
  OrderedJson used = OrderedJson::array();
  for (const auto& [name, role] : roles)  // the map is in ascending name order
    if (role.provider == r.id) used.push_back(name);
  o["usedFor"] = std::move(used);
  o["connectsTo"] = provider_base_url(r.kind, r.base_url);
  return o;
}

OrderedJson providers_list_of(const Config& c) {
  OrderedJson catalog = OrderedJson::array();
  for (const auto& e : catalog_entries()) catalog.push_back(catalog_row_json(e));
  OrderedJson signins = OrderedJson::array();
  for (const auto& e : signin_entries()) signins.push_back(signin_row_json(e));
  OrderedJson providers = OrderedJson::array();
  for (const auto& r : c.providers) providers.push_back(provider_row_json(r, c.roles));
  OrderedJson roles = OrderedJson::object();
  for (const auto& [name, role] : c.roles) roles[name] = to_ordered_json(role);
  OrderedJson o = OrderedJson::object();
  o["catalog"] = std::move(catalog);
  o["signIns"] = std::move(signins);
  o["providers"] = std::move(providers);
  o["roles"] = std::move(roles);
  o["store"] = kKeyringName;
  return o;
}

OrderedJson providers_list_json(const ProviderStore& store) { return providers_list_of(store.config()); }

}  // namespace orvanta
